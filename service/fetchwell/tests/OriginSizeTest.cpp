// The origin's own word on a file's size, asked when the query hub has none: nginx on
// loopback over HTTP and HTTPS (its CA trusted or not), redirects, a server that hides
// the length from HEAD, missing files and addresses that are no origin's; FTP and FTPS
// against the FTP fake and vsftpd.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FtpFake.h"
#include "NginxFixture.h"
#include "VsftpdFixture.h"
#include "scoped_env.h"
#include "service/fetchwell/OriginSize.h"

using fwservice::OriginFileSize;
using http_fakes::FtpFake;
using http_fakes::FtpFakeOptions;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using http_fakes::VsftpdFixture;
using http_fakes::VsftpdOptions;

namespace {

constexpr int kTimeoutMs = 10000;

class OriginSize : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  }
  // "/files/" as it is; "/go" redirects to "/files/a.bin", "/far" through "/go";
  // "/hidden/" answers HEAD with no length (as a generated body is).
  bool Start(NginxFixture* nginx, bool https) {
    NginxOptions o;
    o.https = https;
    NginxLocation files{"/files/"}, go{"= /go"}, far{"= /far"}, hidden{"/hidden/"};
    go.directives = {"return 302 /files/a.bin;"};
    far.directives = {"return 301 go;"};
    hidden.root = "www";
    hidden.directives = {"if ($request_method = HEAD) { return 200; }"};
    o.locations = {files, go, far, hidden};
    return nginx->AddFile("/files/a.bin", std::string(123457, 'a')) &&
           nginx->AddFile("/hidden/h.bin", std::string(4321, 'h')) && nginx->Start(o);
  }
};

TEST_F(OriginSize, HttpAnswersTheSizeTheServerStates) {
  NginxFixture nginx;
  ASSERT_TRUE(Start(&nginx, false));
  struct Row {
    std::string url;
    uint64_t size;
  } rows[] = {
      {nginx.Url("/files/a.bin"), 123457},
      {nginx.Url("/go"), 123457},      // a redirect, whole path
      {nginx.Url("/far"), 123457},     // relative, then another
      {nginx.Url("/hidden/h.bin"), 4321},  // HEAD without a length: the first byte's range
      {nginx.Url("/files/none.bin"), 0},
      {nginx.Url("/files/a.bin#part"), 123457},
      {"http://127.0.0.1:1/a.bin", 0},  // nobody listens
      {"http://127.0.0.1:0/a.bin", 0},
      {"http://127.0.0.1:99999/a.bin", 0},
      {"gopher://127.0.0.1/a.bin", 0},
      {"http:///a.bin", 0},
      {"http://127.0.0.1:" + std::to_string(nginx.port()) + "/files/a.bin\r\nX: y", 0},  // would split the request
  };
  for (const Row& r : rows) EXPECT_EQ(OriginFileSize(r.url, kTimeoutMs), r.size) << r.url;
}

TEST_F(OriginSize, HttpsNeedsATrustedCertificate) {
  NginxFixture nginx;
  ASSERT_TRUE(Start(&nginx, true));
  const std::string url = nginx.Url("/files/a.bin");
  ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
  const char* old = getenv("SSL_CERT_FILE");
  const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(OriginFileSize(url, kTimeoutMs), 0u);  // not trusted
  setenv("SSL_CERT_FILE", nginx.CaFile().c_str(), 1);
  EXPECT_EQ(OriginFileSize(url, kTimeoutMs), 123457u);
  if (saved) setenv("SSL_CERT_FILE", saved->c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

// The FTP fake: SIZE in binary mode (a server that refuses it in ASCII mode), the path
// from the login folder as written decoded, then as written; replies cut byte by byte
// or spread over lines; what tells no size gives 0, and nothing that would split a
// command is ever sent.
TEST(OriginSizeFtp, TheFtpFakeTellsItsSizeOverSize) {
  const std::string bytes(98765, 'f');
  struct Row {
    const char* name;
    void (*setup)(FtpFakeOptions&);
    std::string path;
    uint64_t size;
  } rows[] = {
      {"plain", [](FtpFakeOptions&) {}, "/a.bin", 98765},
      {"size_needs_binary", [](FtpFakeOptions& o) { o.sizeNeedsBinary = true; }, "/a.bin", 98765},
      {"replies_cut_byte_by_byte", [](FtpFakeOptions& o) { o.splitReplies = true; }, "/a.bin", 98765},
      {"multi_line_replies", [](FtpFakeOptions& o) { o.multiLineReplies = true; }, "/a.bin", 98765},
      {"decoded_name", [](FtpFakeOptions&) {}, "/a%20b.bin", 98765},
      {"name_as_written_second", [](FtpFakeOptions&) {}, "/c%2541.bin", 98765},
      {"missing_file", [](FtpFakeOptions&) {}, "/none.bin", 0},
      {"size_not_implemented", [](FtpFakeOptions& o) { o.sizeUnsupported = true; }, "/a.bin", 0},
      {"login_refused", [](FtpFakeOptions& o) { o.refuseLogin = true; }, "/a.bin", 0},
      {"not_an_ftp_server", [](FtpFakeOptions& o) { o.oddGreeting = true; }, "/a.bin", 0},
      {"a_line_end_in_the_path", [](FtpFakeOptions&) {}, "/a.bin%0D%0ADELE%20a.bin", 0},
      {"no_path", [](FtpFakeOptions&) {}, "/", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FtpFakeOptions o;
    o.files = {{"a.bin", bytes}, {"a b.bin", bytes}, {"c%2541.bin", bytes}};
    r.setup(o);
    FtpFake ftp(o);
    EXPECT_EQ(OriginFileSize(ftp.Url(r.path), kTimeoutMs), r.size);
    for (const std::string& c : ftp.Commands()) EXPECT_EQ(c.find("DELE"), std::string::npos) << c;
  }
  // The login of the URL, else anonymous; and no data connection.
  FtpFakeOptions o;
  o.files = {{"a.bin", bytes}};
  FtpFake ftp(o);
  EXPECT_EQ(OriginFileSize("ftp://bob:s%40cret@127.0.0.1:" + std::to_string(ftp.port()) + "/a.bin", kTimeoutMs), 98765u);
  EXPECT_EQ(OriginFileSize(ftp.Url("/a.bin"), kTimeoutMs), 98765u);
  const std::vector<std::string> sent = ftp.Commands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "PASS s@cret"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "USER anonymous"), sent.end());
  for (const std::string& c : sent) {
    EXPECT_NE(c.rfind("PASV", 0), 0u) << c;
    EXPECT_NE(c.rfind("RETR", 0), 0u) << c;
  }
  // FTPS to a server that refuses AUTH TLS: no login goes out in plain text.
  FtpFakeOptions refusing;
  refusing.files = {{"a.bin", bytes}};
  refusing.refuseAuth = true;
  FtpFake plain(refusing);
  EXPECT_EQ(OriginFileSize("ftps://127.0.0.1:" + std::to_string(plain.port()) + "/a.bin", kTimeoutMs), 0u);
  for (const std::string& c : plain.Commands()) EXPECT_NE(c.rfind("USER", 0), 0u) << c;
}

// vsftpd, anonymous over FTP, and over FTPS with its certificate trusted or not.
TEST(OriginSizeFtp, VsftpdTellsItsSizeOverFtpAndFtps) {
  if (!VsftpdFixture::Available()) GTEST_SKIP() << "vsftpd is not installed";
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "ftps" : "ftp");
    VsftpdFixture server;
    VsftpdOptions o;
    o.tls = tls;
    ASSERT_TRUE(server.AddFile("dir/v f.bin", std::string(54321, 'v')));
    ASSERT_TRUE(server.Start(o));
    const std::string url = server.Url("/dir/v%20f.bin");
    if (tls) {
      ScopedEnv untrusted("SSL_CERT_FILE", nullptr);
      EXPECT_EQ(OriginFileSize(url, kTimeoutMs), 0u) << "a certificate not trusted";
    }
    const std::string ca = tls ? server.CaFile() : std::string();
    ScopedEnv trusted("SSL_CERT_FILE", tls ? &ca : nullptr);
    EXPECT_EQ(OriginFileSize(url, kTimeoutMs), 54321u) << server.Log();
    EXPECT_EQ(OriginFileSize(server.Url("/dir/none.bin"), kTimeoutMs), 0u);
  }
}

}  // namespace
#endif
