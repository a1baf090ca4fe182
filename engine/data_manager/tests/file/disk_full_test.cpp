// A full disk: the write fails with 111085 and the system's text, the record saved
// before stays intact and claims only bytes on the disk, and once space is freed
// the resumed download completes exactly.
#include <gtest/gtest.h>

#include <fstream>

#include "dm_download_fixture.h"
#include "engine/data_manager/file/data_errno.h"
#include "tmpfs_mount.h"

namespace {

using namespace dm_test;

class DiskFullTest : public DownloadFileTest {
 protected:
  // Hands over every missing byte in 64 KiB blocks until the file job ends or all is
  // written.
  void WriteMissing(uint64_t size) {
    On([&] {
      RangeQueue missing;
      RangeSubRangeQueue(range(0, size), file_->GetRecvedRanges(), missing);
      for (const range& m : missing.Ranges())
        for (uint64_t pos = m.pos; pos < m.end(); pos += 65536)
          Write(pos, static_cast<uint32_t>(std::min<uint64_t>(65536, m.end() - pos)));
    });
  }
};

TEST_F(DiskFullTest, FailsWithTheSystemTextAndResumesAfterSpaceIsFreed) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "1m");
  const uint64_t size = 700 * 1024;
  fsys_write_file(mnt.file("filler"), std::string(600 * 1024, 'f'));
  std::string target = mnt.file("movie.bin");
  MakeAt(target);
  On([&] { file_->SetFileSize(size); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened() && !file_->IsSaving(); }, "the open"));
  On([&] { for (uint64_t pos = 0; pos < 128 * 1024; pos += 65536) Write(pos, 65536); });
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == 128 * 1024 && !file_->IsIOBusy(); },
                         "the first blocks"));
  On([&] { EXPECT_TRUE(file_->saveCfg()); });
  ASSERT_TRUE(Eventually([&] { return !file_->IsSaving(); }, "a record with the first blocks"));
  WriteMissing(size);
  ASSERT_TRUE(Eventually([&] { return !listener_.finishes.empty(); }, "the failure"));
  On([&] {
    EXPECT_EQ(listener_.finishes[0], DM_ERR_FILE_VANISHED);
    EXPECT_FALSE(listener_.last_text.empty());
    EXPECT_TRUE(file_->saveCfg());  // the stopping task's save: it must not claim the failed batch
  });
  ASSERT_TRUE(Eventually([&] { return !file_->IsSaving() && !file_->IsIOBusy(); }, "quiet"));
  On([&] { file_.reset(); });

  // What the record claims is on the disk.
  MakeAt(target);
  RangeQueue claimed;
  On([&] {
    file_->loadCfg(true);
    EXPECT_EQ(listener_.loads.at(0), 0);
    claimed = file_->GetWritedRanges();
  });
  EXPECT_GE(claimed.AllRangeLength(), 128u * 1024);
  EXPECT_LT(claimed.AllRangeLength(), size);
  std::string data = fsys_read_file(target);
  for (const range& r : claimed.Ranges())
    EXPECT_TRUE(MatchesPattern(data.substr(r.pos, r.length), r.pos)) << r.pos;

  // Space freed: the resumed download completes exactly.
  ASSERT_EQ(unlink(mnt.file("filler").c_str()), 0);
  On([&] { file_->SetFileSize(size); });
  WriteMissing(size);
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == size && !file_->IsIOBusy(); },
                         "the rest written"));
  On([&] {
    CalculateAll();
    file_->onCheckResult();
  });
  ASSERT_TRUE(Eventually([&] { return file_->IsFinished(); }, "the finish"));
  data = fsys_read_file(target);
  ASSERT_EQ(data.size(), size);
  EXPECT_TRUE(MatchesPattern(data, 0));
  EXPECT_FALSE(fsys_exists(mnt.file(".movie.bin.js")));
  Finish();
}

}  // namespace
