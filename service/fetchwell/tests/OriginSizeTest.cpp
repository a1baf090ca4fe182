// The origin's own word on a file's size, asked when the query hub has none: nginx on
// loopback over HTTP and HTTPS (its CA trusted or not), redirects, a server that hides
// the length from HEAD, missing files and addresses that are no origin's.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "NginxFixture.h"
#include "service/fetchwell/OriginSize.h"

using fwservice::OriginFileSize;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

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

}  // namespace
#endif
