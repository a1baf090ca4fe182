// The command line and the service program over the real task layer and engine,
// downloading from nginx on loopback: whole files end with the origin's bytes (also
// when nginx labels them "text/plain"), a missing one or one behind a redirect loop
// fails, a paused download resumes to the origin's bytes, and a second "get" of the
// same source carries its task on.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FtpFake.h"
#include "NginxFixture.h"
#include "VsftpdFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "fakes/file_bytes.h"
#include "scoped_env.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

namespace {

using fakes::RandomBytes;
using fakes::ReadFile;
using fakes::Sha256;

constexpr int kExitOk = 0, kExitRefused = 1, kExitNoService = 3, kExitFailed = 4, kExitInterrupted = 130;

class CliDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  }
  // nginx with "/files/" as configured and "/plain/" answering every file as
  // "text/plain" (what nginx sends without a types map); the access log holds each
  // request's range and the bytes sent.
  // "/loop" and "/loop2" redirect to each other; "/go/abs" and "/go/rel" redirect to
  // "/files/d.bin" and "/files/c.bin" (nginx sends the first Location whole, the second
  // relative as written).
  bool StartNginx(const std::string& limitRate = "") {
    NginxOptions o;
    o.accessLogFormat = "$request|$http_range|$status|$body_bytes_sent";
    NginxLocation files;
    files.path = "/files/";
    files.limitRate = limitRate;
    NginxLocation plain;
    plain.path = "/plain/";
    plain.root = "www";
    plain.directives = {"types { }", "default_type text/plain;"};
    NginxLocation loop{"= /loop"}, loop2{"= /loop2"};
    loop.directives = {"return 302 /loop2;"};
    loop2.directives = {"return 302 /loop;"};
    NginxLocation abs{"= /go/abs"}, rel{"= /go/rel"};
    abs.directives = {"return 301 /files/d.bin;"};
    rel.directives = {"return 307 ../files/c.bin;"};
    o.locations = {files, plain, loop, loop2, abs, rel};
    return nginx_.Start(o);
  }
  std::string Dir() const { return home_.path() + "/out"; }

  ServiceHome home_{FW_FETCHWELLD};
  NginxFixture nginx_;
};

TEST_F(CliDownload, GetEndsWithTheOriginsBytes) {
  const std::string bytes = RandomBytes(4 * 1024 * 1024 + 11, 3);
  ASSERT_TRUE(nginx_.AddFile("/files/a.bin", bytes));
  ASSERT_TRUE(nginx_.AddFile("/plain/b.bin", bytes));
  ASSERT_TRUE(nginx_.AddFile("/files/c.bin", bytes));
  ASSERT_TRUE(nginx_.AddFile("/files/d.bin", bytes));
  const std::string none, one = "x";
  ASSERT_TRUE(nginx_.AddFile("/files/empty.bin", none));
  ASSERT_TRUE(nginx_.AddFile("/files/one.bin", one));
  ASSERT_TRUE(StartNginx());
  struct Case {
    const char* path;
    const char* name;  // the file the download makes: a redirect's target names it
    const std::string& bytes;
  };
  for (const Case& c : {Case{"/files/a.bin", "a.bin", bytes}, Case{"/plain/b.bin", "b.bin", bytes},
                        Case{"/go/abs", "d.bin", bytes}, Case{"/go/rel", "c.bin", bytes},
                        Case{"/files/empty.bin", "empty.bin", none}, Case{"/files/one.bin", "one.bin", one}}) {
    CliRun r = RunCli({"get", "--dir", Dir(), nginx_.Url(c.path)});
    EXPECT_EQ(r.exit, kExitOk) << c.path << "\n" << r.out << r.err;
    EXPECT_TRUE(std::ifstream(Dir() + "/" + c.name).good()) << c.path;
    EXPECT_EQ(Sha256(ReadFile(Dir() + "/" + c.name)), Sha256(c.bytes)) << c.path << "\n" << r.out << r.err;
  }
}

// A file the origin cannot give, missing or behind a redirect loop, fails the download
// with a code saying so (the loop within the resource's redirect budget, not a hang).
TEST_F(CliDownload, FileTheOriginCannotGiveFails) {
  ASSERT_TRUE(StartNginx());
  for (const char* path : {"/files/none.bin", "/loop"}) {
    CliRun r = RunCli({"get", "--dir", Dir(), nginx_.Url(path)});
    EXPECT_EQ(r.exit, kExitFailed) << path << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("failed: 111136 (not found at its address, or redirected in a loop)"), std::string::npos)
        << path << "\n" << r.err;
  }
  size_t redirects = 0;
  for (const std::string& line : nginx_.AccessLines())
    if (line.find("GET /loop") == 0) ++redirects;
  EXPECT_LE(redirects, 21u) << nginx_.AccessLog();
}

// Interrupted part way (nginx sends slowly), then resumed in another call: the task
// finishes with the origin's bytes, and the resumed requests name ranges.
TEST_F(CliDownload, InterruptedThenResumedEndsWithTheOriginsBytes) {
  const std::string bytes = RandomBytes(3 * 1024 * 1024 + 5, 4);
  ASSERT_TRUE(nginx_.AddFile("/files/r.bin", bytes));
  // nginx lets each request send a second's worth at once, and the engine asks in
  // ranges of 256 KiB: a cap below that keeps the download going past the first
  // progress lines, also on a slow (sanitized) build.
  ASSERT_TRUE(StartNginx("128k"));
  CliRun first = RunCli({"get", "--dir", Dir(), nginx_.Url("/files/r.bin")}, false, "ETA");
  ASSERT_EQ(first.exit, kExitInterrupted) << first.out << first.err;
  const std::string says = "fetchwell resume ";
  const size_t at = first.err.find(says);
  ASSERT_NE(at, std::string::npos) << first.err;
  const size_t digits = first.err.find_first_not_of("0123456789", at + says.size());
  const std::string id = first.err.substr(at + says.size(), digits - at - says.size());
  const size_t before = nginx_.AccessLog().size();
  ASSERT_EQ(RunCli({"resume", id}).exit, kExitOk);
  CliRun rest = RunCli({"follow", id});
  EXPECT_EQ(rest.exit, kExitOk) << rest.out << rest.err;
  EXPECT_EQ(Sha256(ReadFile(Dir() + "/r.bin")), Sha256(bytes));
  EXPECT_NE(nginx_.AccessLog().substr(before).find("|bytes="), std::string::npos) << nginx_.AccessLog();
}

// A file of the same name already in the folder is kept as it was: the download takes
// the next free name.
TEST_F(CliDownload, AnExistingFileIsKeptAndTheDownloadTakesAFreeName) {
  const std::string bytes = RandomBytes(100 * 1024 + 3, 7);
  ASSERT_TRUE(nginx_.AddFile("/files/e.bin", bytes));
  ASSERT_TRUE(StartNginx());
  ASSERT_TRUE(std::filesystem::create_directories(Dir()));
  { std::ofstream(Dir() + "/e.bin") << "mine"; }
  CliRun r = RunCli({"get", "--dir", Dir(), nginx_.Url("/files/e.bin")});
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(ReadFile(Dir() + "/e.bin"), "mine");
  EXPECT_EQ(Sha256(ReadFile(Dir() + "/e(1).bin")), Sha256(bytes)) << r.out << r.err;
}

// A second "get" of a source that is downloading into the same folder follows that
// task; both end with the origin's bytes, in one file. Into another folder it is refused.
TEST_F(CliDownload, SecondGetOfTheSameSourceFollowsItsTask) {
  const std::string bytes = RandomBytes(1024 * 1024 + 7, 5);
  ASSERT_TRUE(nginx_.AddFile("/files/t.bin", bytes));
  ASSERT_TRUE(StartNginx("128k"));
  const std::string url = nginx_.Url("/files/t.bin");
  CliRun second, elsewhere;
  CliRun first = RunCli({"get", "--dir", Dir(), url}, false, "ETA", [&] {
    elsewhere = RunCli({"get", "--dir", Dir() + "/other", url});
    second = RunCli({"get", "--dir", Dir(), url});
  });
  EXPECT_EQ(first.exit, kExitOk) << first.out << first.err;
  EXPECT_EQ(second.exit, kExitOk) << second.out << second.err;
  EXPECT_NE(second.out.find("continuing task"), std::string::npos) << second.out;
  EXPECT_EQ(elsewhere.exit, kExitRefused) << elsewhere.out << elsewhere.err;
  EXPECT_EQ(Sha256(ReadFile(Dir() + "/t.bin")), Sha256(bytes));
  EXPECT_FALSE(std::ifstream(Dir() + "/t(1).bin").good());
}

// The service killed mid-download, then the same "get" again: the task is resumed from
// what reached the disk (ranges asked) and ends with the origin's bytes.
TEST_F(CliDownload, GetAfterTheServiceWasKilledResumes) {
  const std::string bytes = RandomBytes(1024 * 1024 + 9, 6);
  ASSERT_TRUE(nginx_.AddFile("/files/k.bin", bytes));
  ASSERT_TRUE(StartNginx("128k"));
  const std::string url = nginx_.Url("/files/k.bin");
  CliRun first = RunCli({"get", "--dir", Dir(), url}, false, "ETA", [&] {
    const pid_t pid = home_.ServicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ServiceHome::WaitGone(pid));
  });
  ASSERT_EQ(first.exit, kExitNoService) << first.out << first.err;
  const size_t before = nginx_.AccessLog().size();
  CliRun again = RunCli({"get", "--dir", Dir(), url});
  EXPECT_EQ(again.exit, kExitOk) << again.out << again.err;
  EXPECT_EQ(Sha256(ReadFile(Dir() + "/k.bin")), Sha256(bytes));
  EXPECT_FALSE(std::ifstream(Dir() + "/k(1).bin").good());
  EXPECT_NE(nginx_.AccessLog().substr(before).find("|bytes="), std::string::npos) << nginx_.AccessLog();
}

// A finished file deleted by hand: the list says "file missing" (not completed), and
// the same "get" fetches it again instead of refusing the finished task.
TEST_F(CliDownload, AFinishedFileDeletedByHandIsFetchedAgain) {
  const std::string bytes = RandomBytes(200 * 1024 + 1, 8);
  ASSERT_TRUE(nginx_.AddFile("/files/m.bin", bytes));
  ASSERT_TRUE(StartNginx());
  const std::string url = nginx_.Url("/files/m.bin");
  CliRun first = RunCli({"get", "--dir", Dir(), url});
  ASSERT_EQ(first.exit, kExitOk) << first.out << first.err;
  ASSERT_EQ(std::remove((Dir() + "/m.bin").c_str()), 0);
  CliRun list = RunCli({"list"});
  EXPECT_NE(list.out.find("file missing"), std::string::npos) << list.out;
  CliRun info = RunCli({"info", "1"});
  EXPECT_NE(info.out.find("state              file missing"), std::string::npos) << info.out;
  // The service says so itself (its task layer looked when the task was read), beside
  // the catalogue's state, which its rule keeps at completed for a whole file.
  CliRun raw = RunCli({"info", "1", "--json"});
  EXPECT_NE(raw.out.find("\"file_missing\":true"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("\"DSKeyTaskInfoTaskState\":3"), std::string::npos) << raw.out;
  CliRun again = RunCli({"get", "--dir", Dir(), url});
  EXPECT_EQ(again.exit, kExitOk) << again.out << again.err;
  EXPECT_NE(again.out.find("its file is missing; downloading it again"), std::string::npos) << again.out;
  EXPECT_EQ(Sha256(ReadFile(Dir() + "/m.bin")), Sha256(bytes)) << again.out << again.err;
  // The task now downloaded is the one listed, completed.
  CliRun after = RunCli({"list"});
  EXPECT_EQ(after.out.find("file missing"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("completed"), std::string::npos) << after.out;
}

// The play address of a downloaded file names the task and the file, not the folder;
// a player's HEAD probe gets the file's length, and a read gets the origin's bytes.
TEST_F(CliDownload, ThePlayAddressNamesTheTaskAndFileAndAnswersHead) {
  const std::string bytes = RandomBytes(300 * 1024 + 3, 9);
  ASSERT_TRUE(nginx_.AddFile("/files/v.bin", bytes));
  ASSERT_TRUE(StartNginx());
  CliRun got = RunCli({"--json", "get", "--dir", Dir(), nginx_.Url("/files/v.bin")});
  ASSERT_EQ(got.exit, kExitOk) << got.out << got.err;
  const size_t at = got.out.find("{\"id\":");
  ASSERT_NE(at, std::string::npos) << got.out;
  const std::string id = std::to_string(std::stoul(got.out.substr(at + 6)));
  CliRun play = RunCli({"play-url", id});
  ASSERT_EQ(play.exit, kExitOk) << play.out << play.err;
  const std::string url = play.out.substr(0, play.out.find('\n'));
  EXPECT_NE(url.find("/" + id + "/0/v.bin"), std::string::npos) << url;
  EXPECT_EQ(url.find("out"), std::string::npos) << url;  // the folder's name
  EXPECT_EQ(url.find("%2F"), std::string::npos) << url;
  auto run = [](const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char b[4096];
      size_t n = 0;
      while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
      ::pclose(f);
    }
    return out;
  };
  const std::string head = run("curl -s -I --max-time 30 '" + url + "'");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_TRUE(run("curl -s -f --max-time 60 '" + url + "'") == bytes);
}

// "size" with no query hub answering (none is reachable here) asks the origin, and
// says so; a file the origin does not have has no size.
TEST_F(CliDownload, SizeAsksTheOriginWhenNoHubAnswers) {
  ASSERT_TRUE(nginx_.AddFile("/files/s.bin", std::string(54321, 's')));
  ASSERT_TRUE(nginx_.AddFile("/files/d.bin", std::string(99, 'd')));  // where "/go/abs" leads
  ASSERT_TRUE(StartNginx());
  CliRun r = RunCli({"size", nginx_.Url("/files/s.bin")});
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("54321 (53.0 KiB), from the origin server"), std::string::npos) << r.out << r.err;
  CliRun json = RunCli({"--json", "size", nginx_.Url("/go/abs")});
  EXPECT_NE(json.out.find("\"from\":\"origin\""), std::string::npos) << json.out;
  CliRun none = RunCli({"size", nginx_.Url("/files/none.bin")});
  EXPECT_EQ(none.exit, kExitRefused) << none.out << none.err;
  EXPECT_NE(none.out.find("size unknown"), std::string::npos) << none.out;
}

// An ftp:// or ftps:// address: the service asks the FTP server (the query hub takes no
// ftps address at all) and says the size came from the origin.
TEST(CliSize, FtpAndFtpsOriginsTellTheirSize) {
  http_fakes::FtpFakeOptions o;
  o.files = {{"f.bin", std::string(77777, 'f')}};
  http_fakes::FtpFake ftp(o);
  std::unique_ptr<http_fakes::VsftpdFixture> vsftpd;
  std::string ca;
  if (http_fakes::VsftpdFixture::Available()) {
    vsftpd = std::make_unique<http_fakes::VsftpdFixture>();
    http_fakes::VsftpdOptions tls;
    tls.tls = true;
    ASSERT_TRUE(vsftpd->AddFile("s.bin", std::string(4321, 's')));
    ASSERT_TRUE(vsftpd->Start(tls));
    ca = vsftpd->CaFile();
  }
  // The service this home starts trusts the FTPS server's certificate.
  ScopedEnv trust("SSL_CERT_FILE", vsftpd ? &ca : nullptr);
  ServiceHome home(FW_FETCHWELLD);
  CliRun r = RunCli({"size", ftp.Url("/f.bin")});
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("77777 (76.0 KiB), from the origin server"), std::string::npos) << r.out << r.err;
  CliRun none = RunCli({"size", ftp.Url("/none.bin")});
  EXPECT_EQ(none.exit, kExitRefused) << none.out << none.err;
  if (!vsftpd) GTEST_SKIP() << "vsftpd is not installed: the FTPS row did not run";
  CliRun json = RunCli({"--json", "size", vsftpd->Url("/s.bin")});
  EXPECT_NE(json.out.find("\"filesize\":4321,\"from\":\"origin\""), std::string::npos) << json.out << json.err;
}

}  // namespace
#endif
