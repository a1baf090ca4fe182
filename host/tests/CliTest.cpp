// The command line against the service program over the tests' task layer.
#include <gtest/gtest.h>
#include <json/json.h>

#include <limits>
#include <sstream>

#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "host/cli/FetchwellCli.h"
#include "host/cli/TaskText.h"

using fakes::ServiceHome;
using namespace fwhost;

namespace {

class Cli : public ::testing::Test {
 protected:
  ServiceHome home_{FW_FETCHWELLD_FAKE};
};

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* says;  // a text of its output (either stream)
};

TEST_F(Cli, ExitCodes) {
  const ExitCase cases[] = {
      {"done", {"get", "http://h/done/a.bin"}, kExitOk, "100.0%"},
      {"duplicate", {"get", "http://h/done/a.bin"}, kExitRefused, "-6001"},
      {"failed", {"get", "http://h/fail/b.bin"}, kExitFailed, "HTTP 404"},
      {"unknown_kind", {"add", "gopher://h/x"}, kExitUsage, "kind"},
      {"usage", {"pause"}, kExitUsage, "ids"},
      {"no_such_task", {"pause", "99"}, kExitRefused, "no such task"},
      {"size", {"size", "http://h/s"}, kExitOk, "10000"},
      {"size_refused", {"size", "gopher://h/s"}, kExitRefused, "unknown"},
      {"limit", {"limit", "100", "-1"}, kExitOk, "ok"},
      {"limit_refused", {"limit", "-5"}, kExitRefused, "-1"},
      {"max_tasks", {"max-tasks", "2"}, kExitOk, "ok"},
      {"play_url", {"play-url", "1"}, kExitOk, "http://127.0.0.1:1/1/0"},
      {"play_url_no_such_file", {"play-url", "1", "7"}, kExitRefused, "no play address"},
      {"play_url_usage", {"play-url"}, kExitUsage, "id"},
  };
  for (const ExitCase& c : cases) {
    CliRun r = RunCli(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

TEST_F(Cli, NoServiceExitsThree) {
  setenv("FETCHWELL_SERVICE", "/nonexistent/fetchwelld", 1);
  CliRun r = RunCli({"list"});
  EXPECT_EQ(r.exit, kExitNoService) << r.err;
}

TEST_F(Cli, JsonLinesParse) {
  ASSERT_EQ(RunCli({"add", "http://h/done/j.bin"}).exit, 0);
  ASSERT_EQ(RunCli({"add", "http://h/run/k.bin"}).exit, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "list"}, {"--json", "get", "http://h/done/l.bin"},
        {"info", "1", "--json"}, {"--json", "pause", "1", "2"}}) {
    CliRun r = RunCli(args);
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
      Json::Value v;
      Json::CharReaderBuilder b;
      std::string errs;
      std::istringstream in(line);
      EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs) && v.isObject()) << line;
      ++n;
    }
    EXPECT_GT(n, 0) << args[1];
  }
}

TEST_F(Cli, CtrlCPausesAndSaysHowToResume) {
  CliRun r = RunCli({"get", "http://h/run/c.bin"}, false, "running");
  EXPECT_EQ(r.exit, kExitInterrupted) << r.out << r.err;
  EXPECT_NE(r.err.find("fetchwell resume 1"), std::string::npos) << r.err;
  CliRun list = RunCli({"list"});
  EXPECT_NE(list.out.find("paused"), std::string::npos) << list.out;
}

TEST_F(Cli, ATerminalGetsARedrawnBarAPipePlainLines) {
  ASSERT_EQ(RunCli({"add", "http://h/run/t.bin"}).exit, 0);
  CliRun tty = RunCli({"follow", "1"}, true, "running");
  EXPECT_NE(tty.out.find("\r[1]"), std::string::npos) << tty.out;
  CliRun pipe = RunCli({"get", "http://h/done/p.bin"});
  EXPECT_EQ(pipe.out.find('\r'), std::string::npos);
}

TEST(TaskText, KindsOfAddresses) {
  struct {
    const char* text;
    int kind;
  } cases[] = {
      {"http://h/a", 0},  {"HTTPS://h/a", 0}, {"ftp://h/a", 0}, {"ftps://h/a", 0},
      {"ed2k://|file|a|1|ABCDEF|/", 2}, {"magnet:?xt=urn:btih:abc", 4},
      {"0123456789ABCDEF0123456789abcdef01234567", 3}, {"/no/such.torrent", -1},
      {"gopher://h", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskKindOf(c.text), c.kind) << c.text;
}

TEST(TaskText, CodesAndProgress) {
  EXPECT_EQ(CodeText(-6001), "-6001 (a task for the same source exists)");
  EXPECT_EQ(CodeText(130404), "130404 (HTTP 404)");
  TaskView t;
  t.id = 3;
  t.size = 2048;
  t.done = 1024;
  t.speed = 512;
  t.state = 1;
  EXPECT_EQ(ProgressLine(t), "[3]  50.0%  1.0 KiB / 2.0 KiB  512 B/s  ETA 0:02  running");
  // A size not known yet is "?"; an empty file once done has size 0, not an unknown one.
  TaskView empty;
  empty.id = 4;
  EXPECT_EQ(ProgressLine(empty), "[4]   0.0%  0 B / ?  0 B/s  queued");
  empty.state = 3;
  EXPECT_EQ(ProgressLine(empty), "[4] 100.0%  0 B / 0 B  0 B/s  completed");
  EXPECT_EQ(ToJson(fwipc::IpcValue(std::numeric_limits<double>::quiet_NaN())), "null");
}

}  // namespace
