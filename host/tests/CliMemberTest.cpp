// The command line's member commands against the service program over the tests' task
// layer, which writes every call it gets to a journal file: login (the token from the
// standard input only), logout, accelerate, trial, add --accelerate and the member line
// of info.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "host/cli/FetchwellCli.h"

using fakes::ServiceHome;
using namespace fwhost;

namespace {

// The value mixes letters and digits with a hyphen, a dot and an underscore, so a login that took
// letters and digits alone would fail these tests. The check on refused logins searches for its
// first four characters, so the two have to change together.
constexpr char kToken[] = "Tk9e-member.SECRET_41";

// Each test works in its own ServiceHome and makes that folder the current one. Commands go
// through RunCli, and Calls then reads from the journal what reached the task layer, so a test can
// compare what the user was told with what the service was asked to do.
class CliMember : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test's body but not TearDown. cwd_ starts zero-filled, so
    // after a failed getcwd the chdir in TearDown gets an empty path and reports a failure of its
    // own.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(home_.path().c_str()), 0);
    journal_ = home_.path() + "/journal";
    // Set before the test's first command, so a service which that command starts inherits the
    // journal's path.
    setenv("FETCHWELL_FAKE_JOURNAL", journal_.c_str(), 1);
  }
  // Members are destroyed after TearDown, so the process has already left the folder of home_ when
  // home_ goes away.
  void TearDown() override {
    unsetenv("FETCHWELL_FAKE_JOURNAL");
    EXPECT_EQ(chdir(cwd_), 0);
  }
  // The journal's lines starting with prefix.
  std::vector<std::string> Calls(const std::string& prefix) {
    // Opened anew for each call, so lines added since the last one are seen. Without a journal
    // file the read fails at once and the result is empty, which is what a test expecting no calls
    // compares with.
    std::ifstream in(journal_);
    std::vector<std::string> out;
    std::string line;
    // rfind with position 0 can match at the start of the line and nowhere else.
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  ServiceHome home_{FW_FETCHWELLD_FAKE};
  std::string journal_;
  char cwd_[4096] = {};
};

TEST_F(CliMember, LoginTakesTheTokenFromTheStandardInputAndLogoutForgetsTheUser) {
  CliRun r = RunCli({"login", "--user", "42", "--vip-type", "2"}, false, "", {}, std::string(kToken) + "\n");
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("logged in as user 42"), std::string::npos) << r.out;
  // Both streams are joined, so the token may show up in neither; the journal is where it has to
  // arrive.
  EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos);
  // user, jump key, member type, level, then the session (the token).
  EXPECT_EQ(Calls("user_info"), std::vector<std::string>{"user_info 42 0 2 0 [" + std::string(kToken) + "]"});

  CliRun out = RunCli({"logout"});
  EXPECT_EQ(out.exit, kExitOk) << out.out << out.err;
  // The journal still holds the login's line, so logout's is the second. It is the same call with
  // user 0 and no bracketed session.
  std::vector<std::string> calls = Calls("user_info");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "user_info 0 0 0 0");
}

TEST_F(CliMember, ALoginWithoutAUsableTokenOrUserSendsNothing) {
  // Every row exits with the usage code, so the text in says is what tells one refusal from
  // another. The row too_long sends 5000 characters against a limit of 4 KiB, which is 4096.
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* says;
  } cases[] = {
      {"no_input", {"login", "--user", "42"}, "", "no token"},
      {"empty_line", {"login", "--user", "42"}, "\n", "no token"},
      {"space_inside", {"login", "--user", "42"}, "two words\n", "printable"},
      {"too_long", {"login", "--user", "42"}, std::string(5000, 'a') + "\n", "4 KiB"},
      {"no_user", {"login"}, std::string(kToken) + "\n", "--user"},
      {"user_zero", {"login", "--user", "0"}, std::string(kToken) + "\n", "--user"},
      {"token_as_argument", {"login", "--user", "42", kToken}, std::string(kToken) + "\n", "extra"},
  };
  for (const auto& c : cases) {
    CliRun r = RunCli(c.args, false, "", {}, c.input);
    EXPECT_EQ(r.exit, kExitUsage) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
    // Searching for the first four characters finds a token that is quoted in part as well. This
    // matters most for token_as_argument, where the refused extra argument is the token itself.
    EXPECT_EQ(r.err.find("Tk9e"), std::string::npos) << c.name;
  }
  // Checked once after the loop: a call sent by any of the rows would still be in the journal.
  EXPECT_TRUE(Calls("user_info").empty());
}

TEST_F(CliMember, OnATerminalTheTokenIsAskedForAndNotEchoed) {
  CliRun r = RunCli({"login", "--user", "42"}, true, "", {}, std::string(kToken) + "\n", "member token: ");
  EXPECT_EQ(r.exit, kExitOk) << r.out;
  EXPECT_NE(r.out.find("logged in as user 42"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
  // Without --vip-type the member type arrives as 0, where the login with type 2 sent 2.
  EXPECT_EQ(Calls("user_info"), std::vector<std::string>{"user_info 42 0 0 0 [" + std::string(kToken) + "]"});
}

TEST_F(CliMember, AccelerateAndTrialCallTheServicePerTask) {
  ASSERT_EQ(RunCli({"add", "http://h/member/a.bin"}).exit, kExitOk);
  ASSERT_EQ(RunCli({"add", "http://h/member/b.bin"}).exit, kExitOk);
  // Ids 1 and 2 are the tasks added above, in that order; 99 was never added. In
  // accelerate_unknown_and_known the unknown id sends no call, yet task 1 still gets its own and
  // the exit code reports the refusal.
  struct {
    const char* name;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> calls;  // the member calls the service got
    const char* says;
  } cases[] = {
      {"accelerate_two", {"accelerate", "1", "2"}, kExitOk, {"vip_start 1", "vip_start 2"}, "member acceleration asked"},
      {"accelerate_stop", {"accelerate", "2", "--stop"}, kExitOk, {"vip_stop 2"}, "stopped"},
      {"accelerate_unknown_and_known", {"accelerate", "99", "1"}, kExitRefused, {"vip_start 1"}, "no such task"},
      {"trial_check", {"trial", "check", "1"}, kExitOk, {"vip_check 1"}, "trial query asked"},
      {"trial_start", {"trial", "start", "1"}, kExitOk, {"vip_try 1"}, "trial started"},
      {"trial_restart", {"trial", "restart", "1"}, kExitOk, {"vip_restart 1"}, "trial restarted"},
      {"trial_end", {"trial", "end", "1"}, kExitOk, {"vip_timeup 1"}, "trial ended"},
      {"trial_unknown_task", {"trial", "start", "99"}, kExitRefused, {}, "no such task"},
      {"trial_unknown_step", {"trial", "go", "1"}, kExitUsage, {}, "go"},
      {"accelerate_no_ids", {"accelerate"}, kExitUsage, {}, "ids"},
  };
  for (const auto& c : cases) {
    // The journal grows from row to row, so a row's own calls are the lines after this count. The
    // first row counts 0 and keeps both its lines; accelerate_stop counts 2 and keeps the third.
    const size_t before = Calls("vip_").size();
    CliRun r = RunCli(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
    std::vector<std::string> calls = Calls("vip_");
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// A refusal of the service is said and ends the command with 1 (the tests' task layer
// refuses the member calls of tasks outside "/member/").
TEST_F(CliMember, ARefusedAccelerationIsSaid) {
  ASSERT_EQ(RunCli({"add", "http://h/run/a.bin"}).exit, kExitOk);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"accelerate", "1"}, {"trial", "start", "1"}, {"trial", "check", "1"}}) {
    CliRun r = RunCli(args);
    EXPECT_EQ(r.exit, kExitRefused) << args[0] << "\n" << r.out << r.err;
  }
  // The same refusal reached through add: the command ends with the refusal's code and gives the
  // reason on the standard error.
  CliRun r = RunCli({"add", "http://h/run/b.bin", "--accelerate"});
  EXPECT_EQ(r.exit, kExitRefused) << r.out << r.err;
  EXPECT_NE(r.err.find("member acceleration refused"), std::string::npos) << r.err;
}

TEST_F(CliMember, AddWithAccelerateAsksAtOnceAndInfoNamesTheMemberState) {
  CliRun add = RunCli({"add", "http://h/member/c.bin", "--accelerate"});
  ASSERT_EQ(add.exit, kExitOk) << add.out << add.err;
  EXPECT_EQ(Calls("vip_"), std::vector<std::string>{"vip_start 1"});
  CliRun info = RunCli({"info", "1"});
  // The line breaks in the searched text make the member state a whole line with nothing before or
  // after it.
  EXPECT_NE(info.out.find("\nmember: accelerating (5)\n"), std::string::npos) << info.out;
  // The option stands before the id here and after it in the table of member calls; both orders
  // are accepted.
  ASSERT_EQ(RunCli({"accelerate", "--stop", "1"}).exit, kExitOk);
  info = RunCli({"info", "1"});
  EXPECT_NE(info.out.find("\nmember: none (0)\n"), std::string::npos) << info.out;
}

}  // namespace
