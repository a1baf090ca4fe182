// The command line and the service program over the real task layer and engine, for
// sources that cannot deliver: an HTTPS certificate that is not trusted or names
// another host, an FTP login refused (our FTP server and vsftpd), a refused port, a
// host that does not resolve, a bad Content-Length, bad chunking, a head that never
// ends, a body cut short. The service runs without reachable hubs, as in a fresh home,
// so nothing can add a source: each download fails with the source's own code and
// its text. A failure through the engine's no-source or no-data time-outs (minutes,
// codes 111136 and 111176) would show another code, so no row needs a wall-clock bound
// of its own; the runner's deadline only keeps a hang from blocking the run.
// Also: a task that never got a byte leaves nothing in the folder, and a file replaced
// on the server mid-download ends as the new file.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FtpFake.h"
#include "HostileOrigin.h"
#include "NginxFixture.h"
#include "TestFiles.h"
#include "VsftpdFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "net_test_util.h"

using fakes::ServiceHome;
using http_fakes::FtpFake;
using http_fakes::FtpFakeOptions;
using http_fakes::HostileOrigin;
using http_fakes::NginxFixture;
using http_fakes::NginxOptions;
using http_fakes::VsftpdFixture;
using http_fakes::VsftpdOptions;
using After = HostileOrigin::After;

namespace {

constexpr int kExitFailed = 4;

// Keeps the servers of one row alive and sets what the service's TLS trusts.
struct Peers {
  NginxFixture nginx;
  std::unique_ptr<HostileOrigin> hostile;
  std::unique_ptr<FtpFake> ftp;
  std::unique_ptr<VsftpdFixture> vsftpd;
  std::unique_ptr<net_test::RefusingPort> refusing;
  std::optional<std::string> trust;  // CA file for the service's TLS (SSL_CERT_FILE)
};

struct FailureRow {
  const char* name;
  // Starts the row's server; the URL to get, "" when the server is not available.
  std::function<std::string(Peers&)> start;
  int32_t code;
  const char* text;
};

std::string StartHttps(Peers& p, const std::string& host) {
  if (!NginxFixture::Available()) return "";
  NginxOptions o;
  o.https = true;
  o.listenAddresses = {"127.0.0.1", "127.0.0.2"};
  o.locations = {http_fakes::NginxLocation{"/files/"}};
  if (!p.nginx.AddFile("/files/a.bin", std::string(4096, 'a')) || !p.nginx.Start(o)) return "";
  return "https://" + host + ":" + std::to_string(p.nginx.port()) + "/files/a.bin";
}

std::string StartHostile(Peers& p, HostileOrigin::Reply reply) {
  p.hostile = std::make_unique<HostileOrigin>();
  p.hostile->Script({std::move(reply)});
  return p.hostile->Url("/a.bin");
}

const std::string kHead = "HTTP/1.1 200 OK\r\n";

std::vector<FailureRow> Rows() {
  return {
      {"CertificateNotTrusted", [](Peers& p) { return StartHttps(p, "127.0.0.1"); }, 111180,
       "certificate not trusted"},
      {"CertificateForAnotherHost",
       [](Peers& p) {
         std::string url = StartHttps(p, "127.0.0.2");
         p.trust = p.nginx.CaFile();
         return url;
       },
       111181, "certificate for another host"},
      {"FtpLoginRefused",
       [](Peers& p) {
         FtpFakeOptions o;
         o.files["/a.bin"] = std::string(4096, 'f');
         o.refuseLogin = true;
         p.ftp = std::make_unique<FtpFake>(o);
         return p.ftp->Url("/a.bin");
       },
       530, "login refused"},
      {"VsftpdLoginRefused",
       [](Peers& p) -> std::string {
         if (!VsftpdFixture::Available()) return "";
         p.vsftpd = std::make_unique<VsftpdFixture>();
         if (!p.vsftpd->AddFile("a.bin", std::string(4096, 'v')) || !p.vsftpd->Start(VsftpdOptions{})) return "";
         // An anonymous-only server refuses every other user.
         return "ftp://nobody:wrong@127.0.0.1:" + std::to_string(p.vsftpd->port()) + "/a.bin";
       },
       530, "login refused"},
      {"RefusedPort",
       [](Peers& p) {
         p.refusing = std::make_unique<net_test::RefusingPort>();
         return "http://127.0.0.1:" + std::to_string(p.refusing->port()) + "/a.bin";
       },
       111182, "connection refused"},
      {"HostDoesNotResolve", [](Peers&) { return std::string("http://no-such-host.invalid/a.bin"); }, 119203,
       "host name does not resolve"},
      {"BadContentLength",
       [](Peers& p) {
         return StartHostile(p, HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Length: 12abc"}, "hello, world"));
       },
       119243, "bad Content-Length"},
      {"BadChunking",
       [](Peers& p) {
         return StartHostile(p, [](int fd, const HostileOrigin::Request&, int) {
           HostileOrigin::Write(fd, kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n");
           return After::Close;
         });
       },
       119213, "bad chunked body"},
      {"HeadOfTwoMebibytes",
       [](Peers& p) {
         return StartHostile(p, [](int fd, const HostileOrigin::Request&, int) {
           std::string head = kHead;
           while (head.size() < 2 * 1024 * 1024) head += "X-Filler: " + std::string(1000, 'x') + "\r\n";
           HostileOrigin::Write(fd, head);
           return After::Close;
         });
       },
       199200, "response head too long"},
      {"BodyCutShort",
       [](Peers& p) {
         return StartHostile(p, [](int fd, const HostileOrigin::Request&, int) {
           HostileOrigin::Write(fd, kHead + "Content-Length: 100000\r\n\r\n");
           return After::Close;
         });
       },
       111175, "server closed the connection"},
  };
}

class CliSourceFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(CliSourceFailure, FailsWithTheSourcesCodeAndText) {
  const FailureRow& row = GetParam();
  Peers peers;
  const std::string url = row.start(peers);
  if (url.empty()) GTEST_SKIP() << "the server of this row is not installed";
  std::optional<std::string> savedTrust;
  if (const char* v = getenv("SSL_CERT_FILE")) savedTrust = v;
  if (peers.trust) setenv("SSL_CERT_FILE", peers.trust->c_str(), 1);
  CliRun r;
  {
    ServiceHome home(FW_FETCHWELLD);
    r = RunCli({"get", "--dir", home.path() + "/out", url});
  }
  if (savedTrust) setenv("SSL_CERT_FILE", savedTrust->c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(r.exit, kExitFailed) << r.out << r.err;
  const std::string says = "failed: " + std::to_string(row.code) + " (" + row.text + ")";
  EXPECT_NE(r.err.find(says), std::string::npos) << "expected \"" << says << "\"\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(All, CliSourceFailure, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The text between the first from and the next to (or, without one, other) after it,
// spaces trimmed; empty when from is not there.
std::string Between(const std::string& text, const std::string& from, const std::string& to,
                    const std::string& other = "") {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "";
  const size_t begin = at + from.size();
  size_t end = text.find(to, begin);
  if (end == std::string::npos && !other.empty()) end = text.find(other, begin);
  if (end == std::string::npos) return "";
  std::string out = text.substr(begin, end - begin);
  out.erase(0, out.find_first_not_of(' '));
  return out;
}

// A wait's time left as the command line words it: "12 s" or "4:48" (at most the
// no-data time-out of 300 s).
bool IsWaitText(const std::string& t) {
  auto digits = [](const std::string& d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (t.size() > 2 && t.compare(t.size() - 2, 2, " s") == 0) return digits(t.substr(0, t.size() - 2));
  return t.size() == 4 && t[1] == ':' && t[0] >= '0' && t[0] <= '5' && digits(t.substr(2));
}

// The origin tells the size and then sends nothing (the pipe's receive times out),
// and answers 503 from then on (failures worth trying again): while the task waits,
// neither the target nor its record is in the folder, as no byte has come. Checked
// once the origin has been asked again, long after the first answer told the
// size, and with the task paused. The list says the task waits, with the origin's
// last failure (the receive time-out or the 503).
TEST(CliNoByteYet, LeavesNothingInTheFolder) {
  HostileOrigin origin;
  origin.Script({HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Length: 100000"}, ""),
                 HostileOrigin::Answer("HTTP/1.1 503 Busy", {"Content-Length: 0"}, "", After::Close)});
  ServiceHome home(FW_FETCHWELLD);
  const std::string dir = home.path() + "/out";
  bool asked = false;
  std::vector<std::string> names;
  CliRun list, paused, info, json;
  CliRun first = RunCli({"get", "--dir", dir, origin.Url("/n.bin")}, false, "running", [&] {
    asked = net_test::WaitUntil([&] { return origin.Requests().size() >= 2; }, 120);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    // The only task of this home: its id opens the list's line ("[1] ..."), which
    // says why it waits once the task layer's next look at the task has seen the
    // failure.
    net_test::WaitUntil([&] {
      list = RunCli({"list"});
      return list.out.find("waiting: ") != std::string::npos;
    }, 60);
    const size_t open = list.out.find('['), close = list.out.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      const std::string id = list.out.substr(open + 1, close - open - 1);
      info = RunCli({"info", id});
      json = RunCli({"info", id, "--json"});
      paused = RunCli({"pause", id});
    }
  });
  ASSERT_TRUE(asked) << origin.Requests().size() << "\n" << first.out << first.err;
  EXPECT_EQ(paused.exit, 0) << paused.out << paused.err;
  EXPECT_TRUE(names.empty()) << names.size() << " entries, first " << (names.empty() ? "" : names[0]);
  EXPECT_NE(list.out.find("running  waiting: 1"), std::string::npos) << list.out;
  // With the time left of the wait: the origin's next try or the task's time-out (at
  // most the no-data time-out of 300 s), in words on the line and in info, raw in JSON.
  EXPECT_TRUE(IsWaitText(Between(list.out, "), ", " left"))) << list.out;
  EXPECT_TRUE(IsWaitText(Between(info.out, "wait left", " (next try or time-out)"))) << info.out;
  const std::string raw = Between(json.out, "\"wait_left_ms\":", ",", "}");
  ASSERT_FALSE(raw.empty()) << json.out;
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; })) << json.out;
  EXPECT_LE(std::stoull(raw), 300000u) << json.out;
}

// The file is replaced on the server after the first half came (the connection was
// cut there): the next answer carries another Last-Modified and other bytes. The
// download starts over on the new file and ends with its bytes alone.
TEST(CliReplacedFile, EndsWithTheNewFile) {
  const std::string before = http_fakes::MakeFile(200000, 41), after = http_fakes::MakeFile(200000, 42);
  HostileOrigin origin;
  origin.SetConcurrent();
  origin.Script({HostileOrigin::Answer("HTTP/1.1 200 OK",
                                       {"Content-Length: " + std::to_string(before.size()),
                                        "Last-Modified: Mon, 07 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"},
                                       before.substr(0, before.size() / 2), After::Close),
                 HostileOrigin::Serve(after, {"Last-Modified: Tue, 08 Dec 2026 11:00:00 GMT"})});
  ServiceHome home(FW_FETCHWELLD);
  const std::string dir = home.path() + "/out";
  CliRun r = RunCli({"get", "--dir", dir, origin.Url("/r.bin")});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  std::ifstream in(dir + "/r.bin", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), after.size());
  EXPECT_TRUE(got == after) << "the file on disk is not the new one" << (got.compare(0, before.size() / 2, before, 0, before.size() / 2) == 0 ? " (it starts with the old one)" : "");
}

}  // namespace
#endif
