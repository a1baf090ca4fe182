// The rotating log: lines, rotation by size with the file numbers shifting up, and the
// folder and file checks that keep other users from steering the lines elsewhere.
#include "Hearthkit/utils/Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/HkHomeFixture.h"

namespace {

// Uses lstat, not stat, so a symbolic link counts as present even when its target is missing, and
// the check never follows one out of the log folder.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class LogTest : public ::testing::Test {
 protected:
  // Must name the folder a default-constructed Log writes to. The tests below plant and read files
  // through file(n) and never hand Log a path.
  std::string dir() const { return home_.state() + "/velmora_logs"; }
  std::string file(int n) const { return dir() + "/logfile-" + std::to_string(n) + ".log"; }
  HkHomeFixture home_;
};

TEST_F(LogTest, DefaultFolderIsTheUsersStateFolderMadeWithItsParents) {
  // Set before the Log is built, because the folder is looked at right after construction. The
  // stat below runs before the first write, so the constructor itself must have made the folder
  // and its missing parents.
  home_.Set("XDG_STATE_HOME", home_.home() + "/deep/state");
  Log log;
  EXPECT_EQ(log.directory(), home_.home() + "/deep/state/velmora_logs");
  EXPECT_EQ(log.name(), "logfile");
  EXPECT_EQ(log.maxFileSize(), 5120u);
  EXPECT_EQ(log.maxFileCount(), 4);
  struct stat st {};
  ASSERT_EQ(stat(log.directory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  log.write("first");
  std::string body = fsys_read_file(log.directory() + "/logfile-0.log");
  EXPECT_EQ(body.rfind("[", 0), 0u);
  EXPECT_NE(body.find("]: first\n"), std::string::npos);
  // The first newline is also the last character, so the body holds one line and it is terminated.
  EXPECT_EQ(body.find('\n'), body.size() - 1) << "exactly one line";
  ASSERT_EQ(stat((log.directory() + "/logfile-0.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, WithoutStateHomeTheFolderIsUnderHome) {
  home_.Set("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(Log::defaultDirectory(), home_.home() + "/.local/state/velmora_logs");
}

// One rotation case: the limits, the files on disk before a single write, and the files expected
// after it. Sizes are in KiB. A number missing from `after` must not exist on disk.
struct RotationRow {
  const char* label;
  uint64_t maxFileSize;
  long maxFileCount;
  std::map<int, std::string> before;  // file number -> content
  std::map<int, std::string> after;   // file number -> content prefix; others absent
};

class LogRotation : public LogTest, public ::testing::WithParamInterface<RotationRow> {};

TEST_P(LogRotation, ShiftsTheRunFromZeroAndDropsTheFileNumberedCount) {
  const RotationRow& row = GetParam();
  Log log;
  log.setMaxFileSize(row.maxFileSize);
  log.setMaxFileCount(row.maxFileCount);
  for (auto& [n, content] : row.before) fsys_write_file(file(n), content);
  // The line is appended first and the size is checked afterwards. With a limit of 1, 1000 bytes
  // plus a line of about 30 pass 1024, so file 0 becomes file 1 with the new line at its end, and
  // no file 0 is left until the next write.
  log.write("x");
  // Goes past 4, the highest number a row expects, so a file shifted too far is noticed as well.
  for (int n = 0; n <= 6; ++n) {
    auto it = row.after.find(n);
    if (it == row.after.end()) {
      EXPECT_FALSE(Exists(file(n))) << "file " << n;
    } else {
      ASSERT_TRUE(Exists(file(n))) << "file " << n;
      // Compares only the start, since the written line follows the old content and its bracketed
      // part is not fixed.
      EXPECT_EQ(fsys_read_file(file(n)).rfind(it->second, 0), 0u) << "file " << n;
    }
  }
}

const std::string k1000(1000, 'a');  // a line of about 30 bytes takes it to 1 KiB
const std::string k900(900, 'a');

// The shift covers the unbroken run of numbers from 0, and the file that would take the number
// maxFileCount is dropped. In GapEndsTheShift 0 and 1 move up, the missing 2 ends the run, and 3
// stays put. In RunLongerThanCountShiftsWhole the count is 2: 0 becomes 1, "b" would become 2 and
// is deleted, while "c" and "d" still move to 3 and 4.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogRotation,
    ::testing::Values(
        RotationRow{"FirstWriteNoRotation", 5120, 4, {}, {{0, "["}}},
        RotationRow{"ReachingOneKiBRotates", 1, 4, {{0, k1000}}, {{1, k1000}}},
        RotationRow{"BelowOneKiBStays", 1, 4, {{0, k900}}, {{0, k900}}},
        RotationRow{"CountOneDropsTheOldContent", 1, 1, {{0, k1000}}, {}},
        RotationRow{"GapEndsTheShift", 1, 4, {{0, k1000}, {1, "b"}, {3, "d"}},
                    {{1, k1000}, {2, "b"}, {3, "d"}}},
        RotationRow{"OldestBeyondCountDeleted", 1, 3, {{0, k1000}, {1, "b"}, {2, "c"}},
                    {{1, k1000}, {2, "b"}}},
        RotationRow{"RunLongerThanCountShiftsWhole", 1, 2,
                    {{0, k1000}, {1, "b"}, {2, "c"}, {3, "d"}},
                    {{1, k1000}, {3, "c"}, {4, "d"}}},
        RotationRow{"SizeZeroNeverRotates", 0, 4, {{0, k1000}}, {{0, k1000}}},
        RotationRow{"CountZeroNeverRotates", 1, 0, {{0, k1000}}, {{0, k1000}}},
        // 2^54 KiB does not fit in 64 bits: the threshold saturates instead of
        // wrapping to 0, which would rotate on every write.
        RotationRow{"HugeSizeSaturates", uint64_t{1} << 54, 4, {{0, k1000}}, {{0, k1000}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Pins the order of append and rotate: the line that crosses the limit goes away with the old
// file, and the one after it opens a new file 0.
TEST_F(LogTest, NextWriteAfterARotationStartsANewFile) {
  Log log;
  log.setMaxFileSize(1);
  fsys_write_file(file(0), k1000);
  log.write("rotates");
  log.write("fresh");
  std::string body = fsys_read_file(file(0));
  EXPECT_NE(body.find("]: fresh\n"), std::string::npos);
  EXPECT_EQ(body.find("rotates"), std::string::npos);
  EXPECT_NE(fsys_read_file(file(1)).find("]: rotates\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersLoseAndInterleaveNoLine) {
  Log log;
  // Zero turns rotation off, so all 800 lines (4 threads of 200) must end up in file 0, where they
  // can be counted.
  log.setMaxFileSize(0);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.write("t" + std::to_string(t) + " " + std::string(300, 'z'));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(fsys_read_file(file(0)));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // Each message ends in 300 z's, so another writer's text landing inside a line spoils its
    // tail. A line shorter than 300 characters makes substr throw, which also fails the test.
    EXPECT_EQ(line.substr(line.size() - 300), std::string(300, 'z'));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Each row plants something in or as the folder; the write must put the text nowhere.
struct PlantRow {
  // `victim` is a folder outside the log folder holding an empty file named target. The rows about
  // permissions and ownership do not use it.
  const char* label;
  void (*plant)(const std::string& dir, const std::string& victim);
};

class LogRefuses : public LogTest, public ::testing::WithParamInterface<PlantRow> {};

TEST_P(LogRefuses, WritesNothingThroughAPlantedPath) {
  const std::string victim = home_.scratch("victim");
  std::filesystem::create_directories(victim);
  fsys_write_file(victim + "/target", "");
  Log log;
  // The Log already exists and has made its folder. Replacing that folder now means the check has
  // to happen at the write; one made only in the constructor would miss the plant.
  std::filesystem::remove_all(dir());
  GetParam().plant(dir(), victim);
  log.write("secret");
  EXPECT_EQ(fsys_read_file(victim + "/target"), "");
  EXPECT_FALSE(Exists(victim + "/logfile-0.log"));
  struct stat st {};
  // lstat again, so a planted link is not read through. A regular file 0 may exist, but the text
  // must not be in it.
  if (lstat(file(0).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(fsys_read_file(file(0)).find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogRefuses,
    ::testing::Values(
        PlantRow{"SymlinkedCurrentFile",
                 [](const std::string& dir, const std::string& victim) {
                   mkdir(dir.c_str(), 0700);
                   ASSERT_EQ(symlink((victim + "/target").c_str(), (dir + "/logfile-0.log").c_str()), 0);
                 }},
        PlantRow{"SymlinkedFolder",
                 [](const std::string& dir, const std::string& victim) {
                   ASSERT_EQ(symlink(victim.c_str(), dir.c_str()), 0);
                 }},
        PlantRow{"FolderWritableByAll",
                 [](const std::string& dir, const std::string&) {
                   mkdir(dir.c_str(), 0700);
                   // The umask can clear bits from the mode given to mkdir; chmod sets the group
                   // and other write bits exactly.
                   chmod(dir.c_str(), 0777);
                 }},
        PlantRow{"FolderWritableByGroup",
                 [](const std::string& dir, const std::string&) {
                   mkdir(dir.c_str(), 0700);
                   chmod(dir.c_str(), 0770);
                 }},
        PlantRow{"FolderOfAnotherUser",
                 [](const std::string& dir, const std::string&) {
                   mkdir(dir.c_str(), 0700);
                   if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
                   ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
                 }}),
    [](const auto& info) { return std::string(info.param.label); });

// ZVLog takes a string as well as a number, and neither call may print to standard output or
// create the log folder.
TEST(ZVLogTest, WritesNothing) {
  HkHomeFixture home;
  testing::internal::CaptureStdout();
  ZVLog(std::string("message"), "file.cpp", "function", 12);
  ZVLog(42, "file.cpp", "function", 13);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(Exists(home.state() + "/velmora_logs"));
}

}  // namespace
