// Kill -9: a writer program downloads a pattern in random order (short save interval,
// tail file on) and is killed at random moments; after each kill the record loads,
// every byte it claims (written and tail sets) is the pattern's, and the resumed
// download finally completes exactly.
#include <gtest/gtest.h>

#include <fstream>

#include "dm_download_fixture.h"
#include "kill9_harness.h"

namespace {

using namespace dm_test;

constexpr uint64_t kSize = 6 * 1024 * 1024 + 12345;

std::string ReadAt(const std::string& path, uint64_t pos, uint64_t len) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(pos));
  std::string s(len, '\0');
  f.read(&s[0], static_cast<std::streamsize>(len));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

class Kill9Test : public DownloadFileTest {
 protected:
  // Reopens what the writer left: false (with failures recorded) when a claimed byte
  // is not the pattern's.
  bool Reopen(int round) {
    std::string target = dir_.file("pattern.bin");
    if (fsys_exists(target)) return true;  // finished: checked at the end
    Make("pattern.bin", 1);
    int32_t code = -1;
    RangeQueue written, tail;
    int64_t tailPos = -1;
    On([&] {
      file_->loadCfg(false);
      code = listener_.loads.empty() ? -1 : listener_.loads[0];
      written = file_->GetWritedRanges();
      tail = file_->GetTailFile().GetWritedRange();
      tailPos = file_->GetTailFile().GetTailPos();
      file_.reset();
    });
    if (code == DM_ERR_NO_DATA_FILE_CODE) return true;  // killed before the first record
    EXPECT_EQ(code, 0) << "round " << round;
    if (code != 0) return false;
    std::string data = target + ".zvtd";
    for (const range& r : written.Ranges()) {
      std::string got = ReadAt(data, r.pos, r.length);
      EXPECT_EQ(got.size(), r.length) << "round " << round;
      if (!MatchesPattern(got, r.pos)) {
        ADD_FAILURE() << "round " << round << ": written [" << r.pos << ", " << r.end() << ") is not the pattern";
        return false;
      }
    }
    for (const range& r : tail.Ranges()) {
      std::string got = ReadAt(target + ".tail", r.pos - static_cast<uint64_t>(tailPos), r.length);
      if (!MatchesPattern(got, r.pos)) {
        ADD_FAILURE() << "round " << round << ": tail [" << r.pos << ", " << r.end() << ") is not the pattern";
        return false;
      }
    }
    ++checked_rounds_;
    return true;
  }
  static constexpr int32_t DM_ERR_NO_DATA_FILE_CODE = 111143;
  int checked_rounds_ = 0;
};

TEST_F(Kill9Test, RecordNeverClaimsBytesThatAreNotOnDisk) {
  const std::string program = FW_HELPER_PATTERN_WRITER;
  auto args = [&](int round) {
    return std::vector<std::string>{dir_.path(), std::to_string(kSize), std::to_string(1000 + round)};
  };
  int rounds = kill9::Rounds(program, kill9::BudgetMs(3), 42, 5, 250, args,
                             [&](int round, const kill9::RunEnd& end) {
                               EXPECT_TRUE(end.started);
                               if (!end.killed) {
                                 EXPECT_EQ(end.exit_code, 0) << "round " << round;
                                 return false;  // it finished first
                               }
                               return Reopen(round);
                             });
  EXPECT_GT(rounds, 0);
  // The last run resumes and completes.
  kill9::RunEnd last = kill9::SpawnAndWait(program, args(rounds), 60000);
  ASSERT_FALSE(last.killed) << "the resumed download did not finish in time";
  ASSERT_EQ(last.exit_code, 0);
  std::string data = fsys_read_file(dir_.file("pattern.bin"));
  ASSERT_EQ(data.size(), kSize);
  EXPECT_TRUE(MatchesPattern(data, 0));
  EXPECT_FALSE(fsys_exists(dir_.file("pattern.bin.zvtd")));
  EXPECT_FALSE(fsys_exists(dir_.file(".pattern.bin.js")));
  EXPECT_FALSE(fsys_exists(dir_.file("pattern.bin.tail")));
  RecordProperty("rounds", rounds);
  RecordProperty("checked_rounds", checked_rounds_);
}

}  // namespace
