// DataFile on the real file-system thread: the choice of the next batch, batches of
// at most 127 blocks, the cache reads and the withdrawals while a batch is written.
#include "engine/data_manager/file/DataFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dm_file_fixture.h"
#include "engine/data_manager/file/data_errno.h"
#include "runtime/platform/wyr_errno.h"

namespace {

using namespace dm_test;

struct Batch {
  int32_t result;
  uint64_t pos, length;
  uint32_t count, pending;
};

class Owner : public IDataFileOwner {
 public:
  void respOpenDataFile(int32_t result, const std::string&) override { opens.push_back(result); }
  void respDataFileWrite(int32_t result, TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t position,
                         uint64_t length, uint32_t pending, const std::string&) override {
    batches.push_back(Batch{result, position, length, count, pending});
    if (keep) {
      for (uint32_t i = 0; i < count; ++i) {
        kept.push_back(const_cast<char*>(entries[i].data));
        entries[i].data = nullptr;
      }
    }
    if (chain && file != nullptr) file->reqWrite();
  }
  std::vector<int32_t> opens;
  std::vector<Batch> batches;
  std::vector<char*> kept;
  bool keep = false;
  bool chain = false;
  DataFile* file = nullptr;
};

class DataFileTest : public DownloadThreadTest {
 protected:
  void SetUp() override {
    DownloadThreadTest::SetUp();
    before_stop_ = [this] {
      file_.reset();
      for (char* b : owner_.kept) data_memory_free_buffer(b);
      owner_.kept.clear();
    };
  }
  void Make(bool open = true) {
    On([&] {
      file_ = std::make_unique<DataFile>(dir_.file("data.bin"), &owner_);
      owner_.file = file_.get();
      if (open) {
        ASSERT_EQ(file_->reqOpen(false, false), SUCCESS);
      }
    });
  }
  // Caches [pos, pos + len) for each pair.
  void Cache(const std::vector<range>& blocks) {
    On([&] {
      for (const range& r : blocks)
        file_->cacheWrite(PatternBuffer(r.pos, static_cast<uint32_t>(r.length)), r.pos, static_cast<uint32_t>(r.length));
    });
  }
  std::unique_ptr<DataFile> file_;
  Owner owner_;
};

struct PriorityCase {
  const char* name;
  std::vector<range> cache;
  uint64_t start;  // where the next batch begins
  uint64_t length;
};

const PriorityCase kPriorityCases[] = {
    {"longest_run_wins", {{0, 10}, {20, 10}, {30, 10}}, 20, 20},
    {"fewer_than_three_blocks_start_lowest", {{0, 10}, {20, 10}}, 0, 10},
    {"no_run_of_two_starts_lowest", {{0, 10}, {20, 10}, {40, 10}}, 0, 10},
    {"earliest_of_equal_runs", {{0, 5}, {10, 5}, {15, 5}, {30, 5}, {35, 5}}, 10, 10},
    {"one_run_from_the_start", {{0, 10}, {10, 10}, {20, 10}}, 0, 30},
};

class DataFilePriority : public DataFileTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(DataFilePriority, ChoosesTheBatch) {
  const PriorityCase& c = GetParam();
  Make();
  Cache(c.cache);
  On([&] {
    auto it = file_->GetPriorityWriteToFileIterator();
    ASSERT_NE(it, file_->GetCache().end());
    EXPECT_EQ(it->second.pos, c.start);
    ASSERT_EQ(file_->reqWrite(), SUCCESS);
    EXPECT_EQ(file_->reqWrite(), DM_ERR_AF_BUSY);  // one batch at a time
  });
  ASSERT_TRUE(Eventually([&] { return owner_.batches.size() == 1; }, "the batch"));
  On([&] {
    EXPECT_EQ(owner_.batches[0].pos, c.start);
    EXPECT_EQ(owner_.batches[0].length, c.length);
    EXPECT_EQ(owner_.batches[0].result, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(All, DataFilePriority, ::testing::ValuesIn(kPriorityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, TwoHundredContiguousBlocksGoAsBatchesOf127And73) {
  Make();
  std::vector<range> blocks;
  for (uint64_t i = 0; i < 200; ++i) blocks.emplace_back(i * 100, 100);
  Cache(blocks);
  owner_.chain = true;
  On([&] {
    EXPECT_EQ(file_->GetWriteFileBlockNum(), 200u);
    ASSERT_EQ(file_->reqWrite(), SUCCESS);
    EXPECT_EQ(file_->GetWriteFileBlockNum(), 74u);  // 73 cached, one range in flight
  });
  ASSERT_TRUE(Eventually([&] { return owner_.batches.size() == 2; }, "two batches"));
  On([&] {
    EXPECT_EQ(owner_.batches[0].count, 127u);
    EXPECT_EQ(owner_.batches[0].pending, 73u);
    EXPECT_EQ(owner_.batches[1].count, 73u);
    EXPECT_EQ(owner_.batches[1].pos, 12700u);
    EXPECT_EQ(owner_.batches[1].pending, 0u);
    EXPECT_EQ(file_->GetLastDataPos(), 20000u);
  });
  std::string data = fsys_read_file(dir_.file("data.bin"));
  EXPECT_EQ(data.size(), 20000u);
  EXPECT_TRUE(MatchesPattern(data, 0));
}

TEST_F(DataFileTest, OwnerMayKeepTheBatchBuffers) {
  Make();
  Cache({{0, 64}, {64, 64}});
  owner_.keep = true;
  On([&] { ASSERT_EQ(file_->reqWrite(), SUCCESS); });
  ASSERT_TRUE(Eventually([&] { return owner_.batches.size() == 1; }, "the batch"));
  On([&] {
    ASSERT_EQ(owner_.kept.size(), 2u);
    EXPECT_TRUE(MatchesPattern(std::string(owner_.kept[1], 64), 64));  // still readable
  });
  EXPECT_EQ(BlocksOut(), 2u);
}

TEST_F(DataFileTest, AsynchronousOpenReportsToTheOwner) {
  Make(false);
  On([&] { ASSERT_EQ(file_->reqOpen(true, true), SUCCESS); EXPECT_TRUE(file_->IsIOBusy()); });
  ASSERT_TRUE(Eventually([&] { return owner_.opens.size() == 1; }, "the open"));
  On([&] {
    EXPECT_EQ(owner_.opens[0], 0);
    EXPECT_TRUE(file_->IsOpened());
    EXPECT_FALSE(file_->IsIOBusy());
    EXPECT_EQ(file_->reqOpen(true, false), SUCCESS);  // already open
  });
}

TEST_F(DataFileTest, WriteRefusals) {
  Make(false);
  On([&] {
    file_->cacheWrite(PatternBuffer(0, 8), 0, 8);
    EXPECT_EQ(file_->reqWrite(), DM_ERR_AF_NOT_OPEN);
    ASSERT_EQ(file_->reqOpen(false, false), SUCCESS);
    file_->CancelIOAndData();
    EXPECT_EQ(file_->reqWrite(), DM_ERR_AF_BAD_ARG);  // empty cache
  });
  EXPECT_EQ(BlocksOut(), 0u);
}

TEST_F(DataFileTest, CacheDataComesFromTheCacheAndTheBatchInFlight) {
  Make();
  FileSystemGate gate;
  Cache({{0, 10}, {10, 10}, {40, 10}});
  On([&] {
    gate.Hold(fs_);
    ASSERT_EQ(file_->reqWrite(), SUCCESS);  // [0, 20) in flight, [40, 50) cached
    std::vector<char> buf(45, 'x');
    RangeQueue got = file_->getCacheData(buf.data(), 5, 45);
    EXPECT_TRUE(got.IsEqual(RangeQueue(std::vector<range>{range(5, 15), range(40, 10)})));
    EXPECT_TRUE(MatchesPattern(std::string(buf.data(), 15), 5));
    EXPECT_EQ(buf[20], 'x');
    EXPECT_TRUE(MatchesPattern(std::string(buf.data() + 35, 10), 40));
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return owner_.batches.size() == 1; }, "the batch"));
}

TEST_F(DataFileTest, CancelDataDropsOverlappingCachedBlocksAndNamesTheRest) {
  Make();
  FileSystemGate gate;
  Cache({{0, 10}, {10, 10}, {40, 10}, {60, 10}});
  On([&] {
    gate.Hold(fs_);
    ASSERT_EQ(file_->reqWrite(), SUCCESS);  // [0, 20) in flight
    std::vector<range> rest = file_->CancelData(range(45, 20));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], range(0, 20));
    EXPECT_EQ(file_->GetWriteFileBlockNum(), 1u);
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return owner_.batches.size() == 1; }, "the batch"));
  EXPECT_EQ(BlocksOut(), 0u);
}

TEST_F(DataFileTest, CancelIOAndDataWhileTheBatchIsOnTheFileSystemThread) {
  Make();
  FileSystemGate gate;
  Cache({{0, 4096}, {4096, 4096}, {20000, 100}});
  On([&] {
    gate.Hold(fs_);
    ASSERT_EQ(file_->reqWrite(), SUCCESS);
  });
  gate.WaitHeld();
  On([&] {
    file_->CancelIOAndData();
    EXPECT_FALSE(file_->IsIOBusy());
    EXPECT_EQ(file_->GetWriteFileBlockNum(), 0u);
  });
  // The withdrawn batch still owns its two buffers until its answer: nothing is freed
  // while the file-system thread may write from them.
  EXPECT_EQ(BlocksOut(), 2u);
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return BlocksHeld() == 0; }, "the batch's buffers"));
  On([&] { EXPECT_TRUE(owner_.batches.empty()); });
}

TEST_F(DataFileTest, DestroyedWhileWritingLeaksNothing) {
  Make();
  FileSystemGate gate;
  Cache({{0, 100}, {100, 100}, {300, 100}});
  On([&] {
    gate.Hold(fs_);
    ASSERT_EQ(file_->reqWrite(), SUCCESS);
    file_.reset();
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return BlocksHeld() == 0; }, "the buffers"));
  On([&] { EXPECT_TRUE(owner_.batches.empty()); });
}

}  // namespace
