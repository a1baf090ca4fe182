// The command line against the service program over the tests' task layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <json/json.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <limits>
#include <sstream>

#include "cli_runner.h"
#include "engine/data_manager/file/data_errno.h"
#include "engine/http_sources/model/http_errno.h"
#include "engine/task_manager/TaskErrors.h"
#include "runtime/platform/wyr_code_text.h"
#include "runtime/platform/wyr_errno.h"
#include "service/fetchwell/DSKey.h"
#include "service/tavm/tavm.h"
#include "fakes/ServiceHome.h"
#include "host/cli/FetchwellCli.h"
#include "host/cli/TaskText.h"

using fakes::ServiceHome;
using namespace fwhost;

namespace {

// Each test has a ServiceHome of its own, so the first task a test adds has id 1, and the tests
// write such ids out as plain numbers.
class Cli : public ::testing::Test {
 protected:
  // Downloads without a folder go into the current one: the test's own.
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(home_.path().c_str()), 0);
  }
  // Runs before home_ is destroyed, so the process is no longer in that folder by then, and the
  // next test starts from the folder this one found.
  void TearDown() override { EXPECT_EQ(chdir(cwd_), 0); }

  ServiceHome home_{FW_FETCHWELLD_FAKE};
  char cwd_[4096] = {};
};

// One command with the exit code it must end with and a text it must print. The code alone would
// not tell two refusals or two usage errors apart.
struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* says;  // a text of its output (either stream)
};

TEST_F(Cli, ExitCodes) {
  // The rows share one service and run in order. The row duplicate repeats the address that done
  // has just added, and play_url asks for task 1, which done created, so moving or removing done
  // breaks both. In size, 10000 bytes divided by 1024 is 9.77, shown as 9.8 KiB.
  const ExitCase cases[] = {
      {"done", {"get", "http://h/done/a.bin"}, kExitOk, "100.0%"},
      {"duplicate", {"get", "http://h/done/a.bin"}, kExitRefused, "-6001"},
      {"failed", {"get", "http://h/fail/b.bin"}, kExitFailed, "HTTP 404"},
      {"unknown_kind", {"add", "gopher://h/x"}, kExitUsage, "kind"},
      {"usage", {"pause"}, kExitUsage, "ids"},
      {"no_such_task", {"pause", "99"}, kExitRefused, "no such task"},
      {"size", {"size", "http://h/s"}, kExitOk, "10000 (9.8 KiB), from the query hub"},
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
  // Set after home_ was made, so this is the path the command finds. Nothing exists there, so no
  // service can be started and the command has to end with the code for that.
  setenv("FETCHWELL_SERVICE", "/nonexistent/fetchwelld", 1);
  CliRun r = RunCli({"list"});
  EXPECT_EQ(r.exit, kExitNoService) << r.err;
}

// Task 1 is a completed download and task 2 a running one, so list and pause each meet both. The
// option --json is given before the command in some rows and after its arguments in another.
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
    // Each line is parsed by itself, so one JSON value spread over several lines would fail here,
    // as would a plain text line between the objects.
    while (std::getline(lines, line)) {
      Json::Value v;
      Json::CharReaderBuilder b;
      std::string errs;
      std::istringstream in(line);
      EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs) && v.isObject()) << line;
      ++n;
    }
    // Without this count a command that printed nothing would pass, since the loop above would
    // have checked no line.
    EXPECT_GT(n, 0) << args[1];
  }
}

TEST_F(Cli, CtrlCPausesAndSaysHowToResume) {
  // The command is interrupted once its output shows "running", so the task exists and has started
  // by then.
  CliRun r = RunCli({"get", "http://h/run/c.bin"}, false, "running");
  EXPECT_EQ(r.exit, kExitInterrupted) << r.out << r.err;
  EXPECT_NE(r.err.find("fetchwell resume 1"), std::string::npos) << r.err;
  // A second command asks the service itself, which shows that the pause took effect there and was
  // not just announced by the first one.
  CliRun list = RunCli({"list"});
  EXPECT_NE(list.out.find("paused"), std::string::npos) << list.out;
}

// follow asks again as soon as the service tells of a change of state, and at its
// pace besides, which alone sees a change that came without an event (a removal).
// The pace of an hour leaves the event as the only way the pause could be seen.
TEST_F(Cli, FollowSeesAChangeWhenTheServiceTellsOfItAndAtItsPaceBesides) {
  // The first row sets a pace and the second leaves the environment alone, so it runs at the
  // default pace. An exit with kExitInterrupted is also what follow gives when another command
  // paused the task, not just after Ctrl-C.
  struct Case {
    const char* name;
    std::vector<std::string> change;  // a second command's, once follow shows "running"
    std::vector<std::pair<std::string, std::string>> env;
    int exit;
    const char* says;
  };
  const Case cases[] = {
      {"a_pause_is_told_of", {"pause"}, {{"FETCHWELL_FOLLOW_ASK_MS", "3600000"}}, kExitInterrupted, "was paused"},
      {"a_removal_is_seen_at_the_pace", {"remove"}, {}, kExitRefused, "no such task"},
  };
  // Counts along with the ids the service gives out: the first row's task is 1 and the second's is
  // 2. A failed add would put the two out of step, so the add below is checked with ASSERT.
  int id = 0;
  for (const Case& c : cases) {
    const std::string task = std::to_string(++id);
    ASSERT_EQ(RunCli({"add", "http://h/run/" + std::string(c.name)}).exit, kExitOk) << c.name;
    std::vector<std::string> change = c.change;
    change.push_back(task);
    // Keeps -1 when the second command never ran, so the check below also fails if follow did not
    // get as far as "running".
    int change_exit = -1;
    // The second command has to run while follow is still watching. The lambda writes to
    // change_exit by reference, and the value is read after RunCli has returned.
    CliRun r = RunCli({"follow", task}, false, "running", [&] { change_exit = RunCli(change).exit; }, std::nullopt,
                      "", c.env);
    EXPECT_EQ(change_exit, kExitOk) << c.name;
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

TEST_F(Cli, ATerminalGetsARedrawnBarAPipePlainLines) {
  ASSERT_EQ(RunCli({"add", "http://h/run/t.bin"}).exit, 0);
  CliRun tty = RunCli({"follow", "1"}, true, "running");
  // The carriage return takes the cursor back to the start of the line, so the next state
  // overwrites the last one. In a pipe it would run the states together into one long line, so
  // there it must be absent.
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
      {"0123456789ABCDEF0123456789abcdef01234567", 3}, {"cid://0123456789ABCDEF0123456789abcdef01234567", 3},
      {"cid://0123", -1}, {"/no/such.torrent", -1},
      {"gopher://h", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskKindOf(c.text), c.kind) << c.text;
}

TEST(TaskText, TheServiceGetsAContentIdAsItsFortyDigits) {
  struct {
    const char* text;
    const char* source;
  } cases[] = {
      {"cid://0123456789ABCDEF0123456789abcdef01234567", "0123456789ABCDEF0123456789abcdef01234567"},
      {"CID://0123456789ABCDEF0123456789abcdef01234567", "0123456789ABCDEF0123456789abcdef01234567"},
      {"0123456789ABCDEF0123456789abcdef01234567", "0123456789ABCDEF0123456789abcdef01234567"},
      {"http://h/cid://a", "http://h/cid://a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskSourceText(TaskKindOf(c.text), c.text), c.source) << c.text;
}

TEST(TaskText, CodesAndProgress) {
  // CodeText puts the number first and the text in parentheses. An HTTP failure carries the status
  // in its last three digits: 130404 has a known phrase for 404, while 130499 has none and shows
  // the bare status. A code without an entry still prints its number.
  EXPECT_EQ(CodeText(-6001), "-6001 (a task for the same source exists)");
  EXPECT_EQ(CodeText(130404), "130404 (HTTP 404, not found)");
  EXPECT_EQ(CodeText(130499), "130499 (HTTP 499)");
  EXPECT_EQ(CodeText(111085), "111085 (disk full)");
  EXPECT_EQ(CodeText(424242), "424242 (error without a text)");
  TaskView t;
  t.id = 3;
  t.size = 2048;
  t.done = 1024;
  t.speed = 512;
  t.state = 1;
  // 1024 of 2048 bytes are 50.0%, and the remaining 1024 bytes at 512 B/s take 2 seconds, hence
  // ETA 0:02.
  EXPECT_EQ(ProgressLine(t), "[3]  50.0%  1.0 KiB / 2.0 KiB  512 B/s  ETA 0:02  running");
  // A size not known yet is "?"; an empty file once done has size 0, not an unknown one.
  TaskView empty;
  empty.id = 4;
  // With a speed of 0 there is nothing to divide by, so the line has no ETA. The state was not
  // set, and its default reads as queued.
  EXPECT_EQ(ProgressLine(empty), "[4]   0.0%  0 B / ?  0 B/s  queued");
  // From here the state alone changes: completed turns 0 of 0 bytes into 100.0% and the unknown
  // size "?" into 0 B.
  empty.state = 3;
  EXPECT_EQ(ProgressLine(empty), "[4] 100.0%  0 B / 0 B  0 B/s  completed");
  // A trashed task says so, in both forms.
  empty.deleted = 1;
  // Being in the trash is separate from the state, so "completed" stays and the trash is added
  // after it.
  EXPECT_EQ(ProgressLine(empty), "[4] 100.0%  0 B / 0 B  0 B/s  completed  in the trash");
  EXPECT_NE(ProgressJson(empty).find("\"trashed\":true"), std::string::npos) << ProgressJson(empty);
  // JSON has no way to write a NaN, so it becomes null; otherwise the line would no longer parse.
  EXPECT_EQ(ToJson(fwipc::IpcValue(std::numeric_limits<double>::quiet_NaN())), "null");
}

// A running task waiting on its origin's last failure says how long the wait has left,
// rounded up to the second, read from the dictionary's wait entry.
TEST(TaskText, AWaitSaysItsCodeAndTheTimeLeft) {
  // Rounding up means 0 s is shown only when nothing is left: 1 ms already reads 1 s, and 2001 ms
  // reads 3 s. The minute form is chosen after rounding, so 59001 ms becomes 60 s and reads 1:00.
  // 288000 ms are 288 s, which is 4 minutes and 48 seconds.
  const struct {
    uint64_t ms;
    const char* words;
  } rows[] = {{0, "0 s"}, {1, "1 s"}, {2000, "2 s"}, {2001, "3 s"}, {59000, "59 s"}, {59001, "1:00"}, {288000, "4:48"}};
  for (const auto& r : rows) EXPECT_EQ(WaitText(r.ms), r.words) << r.ms;
  // A running state together with an error code and a wait is what makes the line say "waiting".
  // The 5500 ms are shown as 6 s in the text forms and stay 5500 in the JSON.
  fwipc::IpcDict d{{DSKeyTaskInfoTaskId, fwipc::IpcValue(uint64_t{5})},
                   {DSKeyTaskInfoTaskState, fwipc::IpcValue(uint32_t{1})},
                   {DSKeyTaskInfoErrorCode, fwipc::IpcValue(int32_t{130503})},
                   {kTaskInfoWaitLeftMs, fwipc::IpcValue(uint64_t{5500})}};
  TaskView t;
  // ASSERT, because a view that could not be read would make the checks below fail for a reason
  // that has nothing to do with waiting.
  ASSERT_TRUE(ReadTaskView(fwipc::IpcValue(d), &t));
  EXPECT_EQ(ProgressLine(t), "[5]   0.0%  0 B / ?  0 B/s  running  waiting: 130503 (HTTP 503, service unavailable), 6 s left");
  EXPECT_NE(ProgressJson(t).find("\"wait_left_ms\":5500"), std::string::npos) << ProgressJson(t);
  const std::vector<std::string> lines = InfoLines(fwipc::IpcValue(d));
  // find compares whole lines, so the padding after the name and the note in parentheses have to
  // match as well.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "wait left          6 s (next try or time-out)"), lines.end());
  // Without the entry (a service that does not send it, or no wait) the line is as before.
  d.erase(kTaskInfoWaitLeftMs);
  // Reads into the same t, which still holds 5500 from before. The -1 below shows that
  // ReadTaskView resets the field when the entry is absent. It has to differ from 0, which is a
  // real wait with no time left.
  ASSERT_TRUE(ReadTaskView(fwipc::IpcValue(d), &t));
  EXPECT_EQ(t.wait_left_ms, -1);
  EXPECT_EQ(ProgressJson(t).find("wait_left_ms"), std::string::npos);
}

// Every code a task can end with or a command can answer has a text of its own (the
// HTTP statuses all read "HTTP N"); a code outside the families has none.
TEST(TaskText, EveryCodeAUserCanMeetHasAText) {
  // Most codes are given by their constants, so the test follows a changed value; those written as
  // plain numbers have to be kept in step by hand.
  const int64_t codes[] = {
      // the task layer
      TAVM_ERR_ARGUMENT, TAVM_ERR_NO_MEMORY, TAVM_ERR_NO_TASK, TAVM_ERR_MKDIR, TAVM_ERR_TORRENT_PATH,
      TAVM_ERR_ENGINE, TAVM_ERR_NOT_COMPLETED, TAVM_ERR_KIND, TAVM_ERR_SUFFIX, TAVM_ERR_BAD_NAME,
      TAVM_ERR_NO_PLAY_URL, TAVM_ERR_LINK_DECODE, TAVM_ERR_LINK_TOO_LONG, TAVM_ERR_NAME_TOO_LONG, TAVM_ERR_RENAME,
      TAVM_ERR_TORRENT_MISSING, TAVM_ERR_SAME_SOURCE, TAVM_ERR_SAME_IN_GROUP,
      // the engine API and the task manager
      ZV_ERR_TASK_NOT_EXIST, ZV_ERR_TASK_FULL, ZV_ERR_INVALID_PARAM, ZV_ERR_SCHEMA_NOT_SUPPORT,
      ZV_ERR_FILE_NAME_TOO_LONG, ZV_ERR_PATH_COMPONENT_TOO_LONG, ZV_ERR_FULL_PATH_TOO_LONG, ZV_ERR_SAME_PATH_EXISTS,
      ZV_ERR_NO_FILE_NAME, ZV_ERR_SPEED_LIMIT_TOO_LOW, ZV_ERR_TORRENT_UNREADABLE, ZV_ERR_LINK_DECODE_FAILED,
      ZV_ERR_PLAY_SERVER_UNAVAILABLE, ZV_ERR_PLAY_BAD_PATH,
      // how a single-file task ends: its own codes, the data side's, the network's
      111136, 111148, 111149, 111151, 111156, 111176, DM_ERR_FILE_VANISHED, DM_ERR_WRITE_FAILED,
      DM_ERR_OPEN_FAILED, DM_ERR_SIZE_CHANGED, DM_ERR_FILE_TOO_LARGE, DM_ERR_INDEX_REFUSED, DM_ERR_URL_MISMATCH,
      WYR_ERR_NO_MEMORY, WYR_ERR_DNS_NO_ADDRESS, WYR_ERR_MKDIR, WYR_ERR_PATH_TOO_LONG, WYR_ERR_TLS_HANDSHAKE,
      WYR_ERR_SOCKET, WYR_ERR_CONNECT, WYR_ERR_PEER_CLOSED, 111180, 111181, 111182,
      // the sources' final failures
      HTTP_ERR_DNS_FAILED, HTTP_ERR_DNS_TIMEOUT, HTTP_ERR_CONNECT_FAILED, HTTP_ERR_CONNECT_TIMEOUT,
      HTTP_ERR_RECV_FAILED, HTTP_ERR_RECV_TIMEOUT, HTTP_ERR_CHUNK_BAD_SIZE, HTTP_ERR_CHUNK_EMPTY_SIZE,
      HTTP_ERR_CHUNK_LINE_TOO_LONG, HTTP_ERR_TOO_MANY_REDIRECTS, HTTP_ERR_PROXY_AUTH, HTTP_ERR_BAD_REDIRECT,
      HTTP_ERR_EMPTY_BODY, HTTP_ERR_SEND_TIMEOUT, HTTP_ERR_REQUEST_REFUSED, HTTP_ERR_GZIP_REFUSED,
      HTTP_ERR_STATUS_BASE + 401, HTTP_ERR_STATUS_BASE + 503, HTTP_ERR_STATUS_BASE + 418,
  };
  for (int64_t code : codes) {
    // The table is asked directly and then through CodeText, so a missing entry is caught both at
    // its source and in what the user would read. An empty text counts as missing.
    const char* text = wyr_code_text(code);
    EXPECT_TRUE(text != nullptr && *text != '\0') << code;
    EXPECT_EQ(CodeText(code).find("without a text"), std::string::npos) << CodeText(code);
  }
  // Null is how the table says it has no text, and CodeText answers such a code with "error
  // without a text". 130000 carries no HTTP status, so it does not count as one of them.
  EXPECT_EQ(wyr_code_text(424242), nullptr);
  EXPECT_EQ(wyr_code_text(130000), nullptr);
}

// "info" lines: names, units, codes with texts and stored times in local time; a key
// it does not know keeps its raw value.
TEST(TaskText, InfoLinesReadAsAUserReadsThem) {
  const char* tz = getenv("TZ");
  // The value is copied before setenv, which may overwrite or move the storage getenv pointed to.
  // After this line tz is used just to tell whether the variable was set at all.
  const std::string saved = tz != nullptr ? tz : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again; local time conversions are not all required to do that by
  // themselves.
  tzset();
  // Holds one entry for each way of showing a value: plain, named, size, speed, code, time and yes
  // or no. Both addresses carry a user name and a password, which must not show up in the lines.
  // The last key is one InfoLines does not know.
  fwipc::IpcDict d{{DSKeyTaskInfoTaskId, fwipc::IpcValue(uint64_t{7})},
                   {DSKeyTaskInfoTaskState, fwipc::IpcValue(uint32_t{4})},
                   {DSKeyTaskInfoTaskType, fwipc::IpcValue(int32_t{0})},
                   {DSKeyTaskInfoFileName, fwipc::IpcValue("a.iso")},
                   {DSKeyTaskInfoURL, fwipc::IpcValue("https://bob:pw@example.org/a.iso")},
                   {DSKeyTaskInfoRefURL, fwipc::IpcValue("http://bob:pw@example.org/list")},
                   {DSKeyTaskInfoFileSize, fwipc::IpcValue(uint64_t{3 << 20})},
                   {DSKeyTaskInfoDownloadDataSize, fwipc::IpcValue(uint64_t{512})},
                   {DSKeyTaskInfoAllDonwloadSpeed, fwipc::IpcValue(uint64_t{2048})},
                   {DSKeyTaskInfoErrorCode, fwipc::IpcValue(int32_t{111085})},
                   {DSKeyTaskInfoStartTime, fwipc::IpcValue(int32_t{1767225600})},
                   {DSKeyTaskInfoFinishedTime, fwipc::IpcValue(int32_t{0})},
                   {DSKeyTaskInfoIsDeleted, fwipc::IpcValue(int32_t{1})},
                   {"SomethingNew", fwipc::IpcValue(int32_t{5})}};
  const std::vector<std::string> lines = InfoLines(fwipc::IpcValue(d));
  // The zone is put back before the checks, so a failing one cannot leave UTC behind for later
  // tests. A variable that was not set before is removed, since an empty TZ is not the same as
  // none.
  if (tz != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // Compared as a whole, so the order, the padding and the number of lines count too. 3 << 20 is
  // 3145728 bytes, or 3.0 MiB; 1767225600 seconds are the first second of 2026 in UTC; a finishing
  // time of 0 means not finished and reads "-".
  const std::vector<std::string> want = {
      "id                 7",
      "name               a.iso",
      "address            https://example.org/a.iso",
      "referrer           http://example.org/list",
      "kind               URL",
      "state              failed",
      "result             111085 (disk full)",
      "size               3.0 MiB (3145728 bytes)",
      "downloaded         512 B",
      "speed              2.0 KiB/s",
      "added              2026-01-01 00:00:00 UTC",
      "finished           -",
      "in the trash       yes",
      "SomethingNew       5",
  };
  EXPECT_EQ(lines, want);
}

TEST(TaskText, FoldersCompareInOneNormalForm) {
  FsysTempDir tmp;
  const std::string dir = tmp.path() + "/dl";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Makes a second name for the same folder, so the comparison below also covers a path that leads
  // there through a symbolic link.
  ASSERT_EQ(symlink(dir.c_str(), (tmp.path() + "/link").c_str()), 0);
  // The expected form comes from NormalFolder itself and not from dir, because the temporary
  // folder may lie behind a symbolic link of its own.
  const std::string want = NormalFolder(dir);
  // The folder is named dl, so ending in 'l' means the form has no trailing slash.
  EXPECT_EQ(want.back(), 'l');
  // The folder x in one of the paths is never made, so ".." has to be resolved even when the part
  // before it does not exist.
  for (const std::string& same : {dir + "/", dir + "/.", dir + "/./", tmp.path() + "/x/../dl",
                                  tmp.path() + "//dl//", tmp.path() + "/link"})
    EXPECT_EQ(NormalFolder(same), want) << same;
  EXPECT_NE(NormalFolder(tmp.path() + "/other"), want);
  // The root is the one path whose slash must stay, as nothing would be left without it.
  EXPECT_EQ(NormalFolder("/"), "/");
}

// The command line over the real task layer (its fake engine below): the task layer
// takes a call for any id, so the command line itself names the unknown ones.
class CliOverTheTaskLayer : public ::testing::Test {
 protected:
  // The id "add" reports.
  uint32_t Add(const std::string& url, const std::vector<std::string>& more = {}) {
    // The additional options go after the address, so a test can pass --dir without writing out
    // the whole command.
    std::vector<std::string> args{"add", url};
    args.insert(args.end(), more.begin(), more.end());
    CliRun r = RunCli(args);
    EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
    const std::string says = "added task ";
    const size_t at = r.out.find(says);
    // Ids start at 1, so 0 can stand for "no id reported". If the output ends right after the
    // words, the index is the string's size and reads the null character, which is no digit. The
    // cast is needed because isdigit is undefined for negative char values.
    if (at == std::string::npos || !isdigit(static_cast<unsigned char>(r.out[at + says.size()]))) return 0;
    return static_cast<uint32_t>(std::stoul(r.out.substr(at + says.size())));
  }
  // Gives the path and nothing more; each test that uses it makes the folder first.
  std::string Dir() const { return home_.path() + "/dl"; }

  ServiceHome home_{FW_FETCHWELLD_TAVM};
};

TEST_F(CliOverTheTaskLayer, IdsStartAtOneAndUnknownIdsAreNamedAndRefused) {
  ASSERT_EQ(mkdir(Dir().c_str(), 0700), 0);
  const uint32_t id = Add("http://127.0.0.1:9/a.bin", {"--dir", Dir()});
  EXPECT_EQ(id, 1u);
  const std::string known = std::to_string(id);
  // Rows with 999 leave the known task alone; the last four build on each other. The mixed row
  // pauses the known task, so the next pause finds it already paused. The first resume starts it,
  // and the second has nothing left to change. Reordering them changes the expected texts.
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> says;
  } rows[] = {
      {{"pause", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"resume", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"trash", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"restore", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"remove", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"remove", "--delete-files", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"info", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"follow", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      {{"play-url", "999"}, kExitRefused, {"task 999: -3 (no such task)"}},
      // A known id beside unknown ones is still done; each unknown one is named.
      {{"pause", "998", known, "999"}, kExitRefused,
       {"task 998: -3 (no such task)", "task " + known + ": paused", "task 999: -3 (no such task)"}},
      {{"pause", known}, kExitOk, {"task " + known + ": already paused (nothing changed)"}},
      {{"resume", known}, kExitOk, {"task " + known + ": resumed"}},
      {{"resume", known}, kExitOk, {"task " + known + ": already running (nothing changed)"}},
  };
  for (const Row& row : rows) {
    CliRun r = RunCli(row.args);
    EXPECT_EQ(r.exit, row.exit) << row.args[0] << " " << row.args.back() << "\n" << r.out << r.err;
    for (const std::string& says : row.says)
      EXPECT_NE((r.out + r.err).find(says), std::string::npos) << says << "\n" << r.out << r.err;
    // No row removes a task, so the word must not appear; for the two remove rows this shows that
    // a removal is not reported for an id the service does not have.
    EXPECT_EQ((r.out + r.err).find("removed"), std::string::npos) << r.out << r.err;
  }
  // After all the refused commands, both forms of remove among them, the known task is still in
  // the list.
  EXPECT_NE(RunCli({"list"}).out.find("[" + known + "]"), std::string::npos);
}

TEST_F(CliOverTheTaskLayer, TrashIsShownAndASecondTrashOrRestoreChangesNothing) {
  ASSERT_EQ(mkdir(Dir().c_str(), 0700), 0);
  const std::string id = std::to_string(Add("http://127.0.0.1:9/t.bin", {"--dir", Dir()}));
  // The steps run on one task, each from the state the step before left. Repeating trash or
  // restore is a success with its own wording, not a refusal, so scripts can repeat either one.
  struct Step {
    std::vector<std::string> args;
    std::string says;
    bool listed_in_trash;
  } steps[] = {
      {{"trash", id}, "task " + id + ": in the trash", true},
      {{"trash", id}, "task " + id + ": already in the trash (nothing changed)", true},
      {{"restore", id}, "task " + id + ": restored", false},
      {{"restore", id}, "task " + id + ": not in the trash (nothing changed)", false},
  };
  for (const Step& s : steps) {
    CliRun r = RunCli(s.args);
    EXPECT_EQ(r.exit, kExitOk) << s.says << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(s.says), std::string::npos) << s.says << "\n" << r.out << r.err;
    CliRun list = RunCli({"list"});
    // Compares two truth values, so one line checks that the mark is there after trash and gone
    // after restore.
    EXPECT_EQ(list.out.find("in the trash") != std::string::npos, s.listed_in_trash) << s.says << "\n" << list.out;
    CliRun json = RunCli({"--json", "list"});
    // There is a single task, so finding one value of "trashed" is enough to know the other is not
    // reported.
    EXPECT_NE(json.out.find(s.listed_in_trash ? "\"trashed\":true" : "\"trashed\":false"), std::string::npos)
        << json.out;
  }
  // In info the trash line stays after a restore and changes to "no", while list drops its mark.
  CliRun info = RunCli({"info", id});
  EXPECT_NE(info.out.find("in the trash       no"), std::string::npos) << info.out;
}

// A task added without a folder (the current one) is the same folder as "$PWD" given
// by hand, with or without a trailing '/': "get" carries it on instead of refusing.
TEST_F(CliOverTheTaskLayer, TheCurrentFolderAndItsPathAreOneFolder) {
  ASSERT_EQ(mkdir(Dir().c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The command inherits the test's current folder, so the add below, given no --dir, puts the
  // task into Dir().
  ASSERT_EQ(chdir(Dir().c_str()), 0);
  const uint32_t id = Add("http://127.0.0.1:9/c.bin");
  // Back to the first folder before the downloads start, so the match below can come from --dir
  // alone and not from the folder the test stands in.
  ASSERT_EQ(chdir(cwd), 0);
  // With id 0 the loop would search for "continuing task 0" and hide that it was the add that
  // failed.
  ASSERT_NE(id, 0u);
  for (const std::string& dir : {Dir(), Dir() + "/", Dir() + "/./"}) {
    // The download is interrupted as soon as it says it is continuing, which is why the expected
    // exit is kExitInterrupted. The task survives the interruption, so the next spelling of the
    // folder finds the same id again.
    CliRun r = RunCli({"get", "--dir", dir, "http://127.0.0.1:9/c.bin"}, false, "continuing task");
    EXPECT_NE(r.out.find("continuing task " + std::to_string(id)), std::string::npos) << dir << "\n" << r.out << r.err;
    EXPECT_EQ(r.exit, kExitInterrupted) << dir << "\n" << r.out << r.err;
  }
  // The same address with a different folder is not the same download, so it is refused instead of
  // being carried on in the wrong place.
  CliRun other = RunCli({"get", "--dir", home_.path(), "http://127.0.0.1:9/c.bin"});
  EXPECT_EQ(other.exit, kExitRefused) << other.out << other.err;
}

TEST_F(CliOverTheTaskLayer, LimitZeroIsRefusedWithTheRange) {
  // Zero is tried as the first limit and then as the second beside a valid first one, so each
  // value has to be checked on its own.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"limit", "0"}, {"limit", "100", "0"}}) {
    CliRun r = RunCli(args);
    EXPECT_EQ(r.exit, kExitRefused) << r.out << r.err;
    EXPECT_NE(r.err.find("give -1 for no limit, or 1 to"), std::string::npos) << r.err;
  }
  // The same first value with -1 as the second goes through, which shows that the refusal above
  // was due to the zero.
  EXPECT_EQ(RunCli({"limit", "100", "-1"}).exit, kExitOk);
}

}  // namespace
