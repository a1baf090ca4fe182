// AsynFile on the real file-system thread: the in-flight list, the order of answers,
// the gathered-write batch and the release of write buffers.
#include "engine/data_manager/file/AsynFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dm_file_fixture.h"
#include "engine/data_manager/file/data_errno.h"
#include "runtime/platform/wyr_errno.h"

namespace {

using namespace dm_test;

struct Heard {
  int owner;
  int32_t kind;
  int32_t result;
};

std::vector<Heard>* g_heard = nullptr;

void Record(int32_t result, AsynFile*, AsynFileOp& op, void*) {
  g_heard->push_back(Heard{*static_cast<int*>(op.owner), op.kind, result});
}

class AsynFileTest : public DownloadThreadTest {
 protected:
  void SetUp() override {
    DownloadThreadTest::SetUp();
    g_heard = &heard_;
    before_stop_ = [this] { file_.reset(); };
  }
  void TearDown() override {
    DownloadThreadTest::TearDown();
    g_heard = nullptr;
  }
  // Makes the file and opens it synchronously on the download thread.
  void OpenSync(const std::string& name = "f.bin") {
    On([&] {
      file_ = std::make_unique<AsynFile>(dir_.file(name));
      ASSERT_EQ(file_->SyncOpen(), SUCCESS);
    });
  }
  std::unique_ptr<AsynFile> file_;
  std::vector<Heard> heard_;
  int a_ = 1, b_ = 2, c_ = 3;
};

TEST_F(AsynFileTest, OpensAsynchronouslyAndRefusesWhileOpening) {
  uint64_t id = 0;
  On([&] {
    file_ = std::make_unique<AsynFile>(dir_.file("a.bin"));
    ASSERT_EQ(file_->OpenFileImpl(&id, &a_, 0, Record), SUCCESS);
    EXPECT_EQ(file_->GetState(), AsynFile::kOpening);
    uint64_t other = 0;
    EXPECT_EQ(file_->OpenFileImpl(&other, &a_, 0, Record), DM_ERR_AF_BAD_ARG);
  });
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1; }, "the open's answer"));
  On([&] {
    EXPECT_EQ(heard_[0].result, 0);
    EXPECT_TRUE(file_->IsOpened());
    EXPECT_FALSE(file_->IsIOExecuting());
    uint64_t other = 0;
    EXPECT_EQ(file_->OpenFileImpl(&other, &a_, 0, Record), DM_ERR_AF_HAS_FD);
  });
}

TEST_F(AsynFileTest, FailedOpenReturnsToNeverOpenedWithTheErrorText) {
  uint64_t id = 0;
  On([&] {
    file_ = std::make_unique<AsynFile>(dir_.file("missing/dir/a.bin"));
    ASSERT_EQ(file_->OpenFileImpl(&id, &a_, 0, Record), SUCCESS);
  });
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1; }, "the open's answer"));
  On([&] {
    EXPECT_EQ(heard_[0].result, 1);
    EXPECT_EQ(file_->GetState(), AsynFile::kNeverOpened);
    EXPECT_FALSE(file_->GetLastSystemErrorInfo().empty());
  });
}

TEST_F(AsynFileTest, RefusalsBeforePosting) {
  On([&] {
    AsynFile f(dir_.file("x"));
    char buf[4] = {};
    uint64_t id = 0;
    EXPECT_EQ(f.ReadImpl(buf, 0, 4, &id, &a_, Record), DM_ERR_AF_NOT_OPEN);
    EXPECT_EQ(f.ReadImpl(nullptr, 0, 4, &id, &a_, Record), DM_ERR_AF_BAD_ARG);
    EXPECT_EQ(f.CommitWriteVData(0, buf, 4), DM_ERR_AF_NOT_OPEN);
    EXPECT_EQ(f.FlushWriteVDataImpl(&id, &a_, Record), DM_ERR_AF_NOT_OPEN);
    EXPECT_EQ(f.CloseImpl(&id, &a_, Record), DM_ERR_AF_BAD_ARG);
    EXPECT_EQ(f.SyncClose(), DM_ERR_AF_BAD_ARG);
    AsynFile empty("");
    EXPECT_EQ(empty.OpenFileImpl(&id, &a_, 0, Record), DM_ERR_AF_HAS_FD);
  });
}

TEST_F(AsynFileTest, GatheredBatchKeepsItsPiecesContiguous) {
  OpenSync();
  On([&] {
    char* p1 = PatternBuffer(0, 10);
    char* p2 = PatternBuffer(10, 10);
    char* gap = PatternBuffer(30, 10);
    ASSERT_EQ(file_->CommitWriteVData(0, p1, 10), SUCCESS);
    EXPECT_EQ(file_->CommitWriteVData(30, gap, 10), -1);  // a gap after the batch end
    EXPECT_EQ(file_->BatchCount(), 1u);
    EXPECT_EQ(file_->CommitWriteVData(20, p2, 0), DM_ERR_AF_BAD_ARG);
    ASSERT_EQ(file_->CommitWriteVData(10, p2, 10), SUCCESS);
    data_memory_free_buffer(gap);
    uint64_t id = 0;
    ASSERT_EQ(file_->FlushWriteVDataImpl(&id, &a_, Record), SUCCESS);
    EXPECT_EQ(file_->BatchCount(), 0u);
    EXPECT_EQ(file_->FlushWriteVDataImpl(&id, &a_, Record), DM_ERR_AF_BAD_ARG);
  });
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1; }, "the batch's answer"));
  EXPECT_EQ(heard_[0].result, 0);
  EXPECT_EQ(BlocksOut(), 0u);
  EXPECT_TRUE(MatchesPattern(fsys_read_file(dir_.file("f.bin")), 0));
  EXPECT_EQ(fsys_read_file(dir_.file("f.bin")).size(), 20u);
}

TEST_F(AsynFileTest, BatchHoldsAtMost128Pieces) {
  OpenSync();
  On([&] {
    for (uint32_t i = 0; i < WYR_WRITEV_MAX_ENTRIES; ++i)
      ASSERT_EQ(file_->CommitWriteVData(i, PatternBuffer(i, 1), 1), SUCCESS);
    char* extra = PatternBuffer(128, 1);
    EXPECT_EQ(file_->CommitWriteVData(128, extra, 1), DM_ERR_AF_BATCH_FULL);
    data_memory_free_buffer(extra);
  });
  // The destructor releases the unflushed batch's buffers.
}

TEST_F(AsynFileTest, FindObjectByOpIdForgetsEveryOlderOperation) {
  OpenSync();
  FileSystemGate gate;
  std::vector<uint64_t> ids(3);
  On([&] {
    gate.Hold(fs_);
    char* bufs[3];
    for (int i = 0; i < 3; ++i) {
      bufs[i] = PatternBuffer(i * 10, 10);
      ASSERT_EQ(file_->WriteImpl(i * 10, bufs[i], 10, &ids[i], i == 0 ? &a_ : i == 1 ? &b_ : &c_, Record), SUCCESS);
    }
    EXPECT_EQ(file_->OpCount(), 3u);
    EXPECT_EQ(file_->FindObjectByOpId(ids[2] + 1000), nullptr);  // unknown: nothing changes
    EXPECT_EQ(file_->OpCount(), 3u);
    EXPECT_EQ(file_->FindObjectByOpId(ids[2]), &c_);
    EXPECT_EQ(file_->OpCount(), 0u);
  });
  gate.Release();
  // None of the three is listed any more: their answers find no owner and only
  // release the buffers.
  ASSERT_TRUE(Eventually([&] { return BlocksHeld() == 0; }, "the writes' buffers"));
  On([&] { EXPECT_TRUE(heard_.empty()); });
}

TEST_F(AsynFileTest, AnswersComeInPostingOrderAcrossOwnersAndKinds) {
  OpenSync();
  FileSystemGate gate;
  std::vector<char> readBuf(64);
  On([&] {
    gate.Hold(fs_);
    uint64_t id = 0;
    int* owners[] = {&a_, &b_, &c_};
    for (int round = 0; round < 30; ++round) {
      int* owner = owners[round % 3];
      if (round % 2 == 0) {
        ASSERT_EQ(file_->WriteImpl(round * 8, PatternBuffer(round * 8, 8), 8, &id, owner, Record), SUCCESS);
      } else {
        ASSERT_EQ(file_->ReadImpl(readBuf.data(), 0, 8, &id, owner, Record), SUCCESS);
      }
    }
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 30; }, "thirty answers"));
  On([&] {
    for (int round = 0; round < 30; ++round) {
      EXPECT_EQ(heard_[round].owner, round % 3 + 1) << round;
      EXPECT_EQ(heard_[round].kind, round % 2 == 0 ? AsynFileOp::kWrite : AsynFileOp::kRead) << round;
    }
    EXPECT_FALSE(file_->IsIOExecuting());
  });
}

TEST_F(AsynFileTest, WithdrawnWriteReleasesItsBufferAndCallsNoOwner) {
  OpenSync();
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    uint64_t keep = 0, drop = 0;
    ASSERT_EQ(file_->WriteImpl(0, PatternBuffer(0, 16), 16, &drop, &a_, Record), SUCCESS);
    ASSERT_EQ(file_->WriteImpl(16, PatternBuffer(16, 16), 16, &keep, &b_, Record), SUCCESS);
    EXPECT_EQ(file_->Cancel(drop, nullptr), SUCCESS);
    EXPECT_EQ(file_->OpCount(), 1u);
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1 && BlocksHeld() == 0; }, "one answer, buffers back"));
  On([&] { EXPECT_EQ(heard_[0].owner, 2); });
}

TEST_F(AsynFileTest, CancelByObjectWithdrawsOnlyThatOwner) {
  OpenSync();
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    uint64_t id = 0;
    ASSERT_EQ(file_->WriteImpl(0, PatternBuffer(0, 8), 8, &id, &a_, Record), SUCCESS);
    ASSERT_EQ(file_->WriteImpl(8, PatternBuffer(8, 8), 8, &id, &b_, Record), SUCCESS);
    ASSERT_EQ(file_->WriteImpl(16, PatternBuffer(16, 8), 8, &id, &a_, Record), SUCCESS);
    file_->CancelByObject(&a_);
    EXPECT_EQ(file_->OpCount(), 1u);
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1 && BlocksHeld() == 0; }, "b's answer"));
  On([&] { EXPECT_EQ(heard_[0].owner, 2); });
}

TEST_F(AsynFileTest, DestroyedWithOperationsInFlightHearsNothingAndLeaksNothing) {
  OpenSync();
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    uint64_t id = 0;
    ASSERT_EQ(file_->CommitWriteVData(0, PatternBuffer(0, 8), 8), SUCCESS);
    ASSERT_EQ(file_->FlushWriteVDataImpl(&id, &a_, Record), SUCCESS);
    ASSERT_EQ(file_->CommitWriteVData(8, PatternBuffer(8, 8), 8), SUCCESS);  // never flushed
    file_.reset();
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return BlocksHeld() == 0; }, "the buffers"));
  On([&] { EXPECT_TRUE(heard_.empty()); });
}

TEST_F(AsynFileTest, CloseImplThenStateClosed) {
  OpenSync();
  On([&] {
    uint64_t id = 0;
    ASSERT_EQ(file_->CloseImpl(&id, &a_, Record), SUCCESS);
    EXPECT_EQ(file_->GetState(), AsynFile::kClosing);
    EXPECT_EQ(file_->CloseImpl(&id, &a_, Record), DM_ERR_AF_BAD_ARG);
  });
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1; }, "the close"));
  On([&] {
    EXPECT_EQ(file_->GetState(), AsynFile::kClosed);
    EXPECT_EQ(file_->GetOpenFd(), 0u);
  });
}

TEST_F(AsynFileTest, ReadsRangesBackToBack) {
  std::string content;
  for (int i = 0; i < 100; ++i) content.push_back(PatternByte(i));
  fsys_write_file(dir_.file("f.bin"), content);
  OpenSync();
  std::vector<char> buf(30);
  On([&] {
    RangeQueue rq(std::vector<range>{range(10, 10), range(50, 20)});
    uint64_t id = 0;
    ASSERT_EQ(file_->ReadRangesImpl(buf.data(), 30, rq, &id, &a_, Record), SUCCESS);
  });
  ASSERT_TRUE(Eventually([&] { return heard_.size() == 1; }, "the read"));
  EXPECT_EQ(heard_[0].result, 0);
  EXPECT_EQ(std::string(buf.data(), 10), content.substr(10, 10));
  EXPECT_EQ(std::string(buf.data() + 10, 20), content.substr(50, 20));
}

}  // namespace
