// tavTailFile: the decision through its settings, the side file on the real
// file-system thread, the merge into the data file and the failure path.
#include "engine/data_manager/file/tavTailFile.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <memory>

#include "dm_file_fixture.h"
#include "engine/data_manager/file/DataFile.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/WyrAsynEventManager.h"

namespace {

using namespace dm_test;

// The download file as the tail file sees it: a received set, a size, a real data
// file, and reads served from the tail's cache and side file on a later loop turn.
class Owner : public ITailFileOwner, public IDataFileOwner {
 public:
  const RangeQueue& TailReceivedSet() const override { return received; }
  void TailDropReceived(const RangeQueue& r) override { received -= r; }
  uint64_t TailFileSize() const override { return size; }
  DataFile* TailDataFile() override { return data.get(); }
  void TailStartDataWrite() override {
    if (data != nullptr && !data->IsIOBusy() && data->GetWriteFileBlockNum() > 0) data->reqWrite();
  }
  int64_t TailRead(char* buffer, int64_t position, int64_t length, CompleteCallback cb, void* user) override {
    struct ReadEvent : IAsynEvent {
      Owner* owner;
      CompleteParam p;
      void Run() override {
        range want(p.position, p.length);
        p.filled = owner->tail->getCacheData(p.buffer, want.pos, want.length);
        std::ifstream f(owner->tail->GetPath(), std::ios::binary);
        RangeQueue fromFile;
        owner->tail->GetWritedRange().SameTo(want, fromFile);
        for (const range& r : fromFile.Ranges()) {
          f.seekg(static_cast<std::streamoff>(owner->tail->FileOffset(r.pos)));
          f.read(p.buffer + (r.pos - want.pos), static_cast<std::streamsize>(r.length));
          if (f) p.filled += r;
        }
        owner->reads++;
        p.callback(&p);
      }
    };
    auto* e = new ReadEvent();
    e->owner = this;
    e->p.buffer = buffer;
    e->p.position = position;
    e->p.length = length;
    e->p.callback = cb;
    e->p.user = user;
    e->p.request_id = ++next_id;
    events.BindEvent(e);
    return static_cast<int64_t>(next_id);
  }
  void TailCancelRead(uint64_t) override { events.Clear(); }
  bool TailSaveCfg() override {
    ++saves;
    return true;
  }
  void respOpenDataFile(int32_t, const std::string&) override {}
  void respDataFileWrite(int32_t result, TAG_WYR_FS_WRITEV_INFO*, uint32_t, uint64_t position, uint64_t length,
                         uint32_t, const std::string&) override {
    if (result == 0) written += range(position, length);
    TailStartDataWrite();
  }

  RangeQueue received, written;
  uint64_t size = ~uint64_t{0};
  std::unique_ptr<DataFile> data;
  tavTailFile* tail = nullptr;
  WyrAsynEventManager events;
  uint64_t next_id = 0;
  int saves = 0, reads = 0;
};

struct DecisionCase {
  const char* name;
  uint64_t size;
  int64_t tailPos;    // expected; -1 when the tail stays off
  int64_t finishPos;
};

const DecisionCase kDecisions[] = {
    {"mib200_never_tails", 209715200, -1, -1},
    {"mib1000", 1048576000, 1027604480, 734003200},
    {"mib400_two_percent", 419430400, 411041792, 293601280},
    {"exactly_min_strategy", 314572800, 308281344, 220200960},
};

class TailDecision : public DownloadThreadTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(TailDecision, PositionsFromTheSize) {
  const DecisionCase& c = GetParam();
  On([&] {
    Owner owner;
    owner.size = c.size;
    tavTailFile tail(&owner, kTaskId);
    tail.setState(tavTailFile::kWaiting);
    EXPECT_FALSE(tail.check(0, 1000));
    if (c.tailPos < 0) {
      EXPECT_EQ(tail.getState(), tavTailFile::kOff);
      return;
    }
    EXPECT_EQ(tail.getState(), tavTailFile::kActive);
    EXPECT_EQ(tail.GetTailPos(), c.tailPos);
    EXPECT_EQ(tail.GetFinishPos(), c.finishPos);
    // A block a byte after TailPos goes to the tail; one at TailPos belongs to the
    // head, and as it passes FinishPos it starts the merge.
    EXPECT_TRUE(tail.check(static_cast<uint64_t>(c.tailPos) + 1, 100));
    EXPECT_FALSE(tail.check(static_cast<uint64_t>(c.tailPos), 100));
    EXPECT_GE(tail.getState(), tavTailFile::kMerging);
  });
}

INSTANTIATE_TEST_SUITE_P(All, TailDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadThreadTest, TailStaysOffWhenTheHeadIsPastTheFinishPoint) {
  On([&] {
    Owner owner;
    owner.size = 1048576000;
    owner.received = RangeQueue(range(0, 800000000));
    tavTailFile tail(&owner, kTaskId);
    tail.setState(tavTailFile::kWaiting);
    EXPECT_FALSE(tail.check(800000000, 100));
    EXPECT_EQ(tail.getState(), tavTailFile::kOff);
  });
}

TEST_F(DownloadThreadTest, HeadBlockPastFinishMergesTheTailIntoTheDataFile) {
  PlaySettings settings(1000, 4000, 50);
  Owner owner;
  std::unique_ptr<tavTailFile> tail;
  before_stop_ = [&] { tail.reset(); owner.data.reset(); };
  const uint64_t size = 10000;  // TailPos 10000 - min(4000, 200) = 9800, FinishPos 5000
  On([&] {
    owner.size = size;
    owner.data = std::make_unique<DataFile>(dir_.file("f"), &owner);
    ASSERT_EQ(owner.data->reqOpen(false, false), 0);
    tail = std::make_unique<tavTailFile>(&owner, kTaskId);
    tail->SetPath(dir_.file("f.tail"));
    owner.tail = tail.get();
    tail->setState(tavTailFile::kWaiting);
    for (uint64_t pos = 9800; pos < size; pos += 50) {
      ASSERT_TRUE(tail->check(pos + 1, 49)) << pos;
      tail->reqWrite(PatternBuffer(pos + 1, 49), pos + 1, 49);
      owner.received += range(pos + 1, 49);
    }
    EXPECT_EQ(tail->GetTailPos(), 9800);
    EXPECT_EQ(tail->GetFinishPos(), 5000);
  });
  ASSERT_TRUE(Eventually([&] { return tail->GetWritedRange().AllRangeLength() == 4 * 49 && !tail->IsWriting(); },
                         "the side file's writes"));
  EXPECT_TRUE(fsys_exists(dir_.file("f.tail")));
  On([&] {
    // Two of the blocks are still to be written when the merge starts.
    tail->reqWrite(PatternBuffer(9851 + 49, 1), 9900, 1);
    owner.received += range(9900, 1);
    ASSERT_FALSE(tail->check(4990, 20));
    EXPECT_EQ(tail->getState(), tavTailFile::kMerging);
  });
  ASSERT_TRUE(Eventually([&] { return tail->getState() == tavTailFile::kMerged; }, "the merge"));
  ASSERT_TRUE(Eventually([&] { return owner.written.AllRangeLength() == 4 * 49 + 1; }, "the data file's writes"));
  EXPECT_FALSE(fsys_exists(dir_.file("f.tail")));
  std::string data = fsys_read_file(dir_.file("f"));
  ASSERT_EQ(data.size(), size);
  for (uint64_t pos = 9800; pos < size; pos += 50)
    EXPECT_TRUE(MatchesPattern(data.substr(pos + 1, 49), pos + 1)) << pos;
  On([&] { EXPECT_FALSE(tail->check(9990, 5)); });  // after the merge every block goes to the data file
  Finish();
}

TEST_F(DownloadThreadTest, SideFileThatCannotBeOpenedFailsTheTailAndForgetsItsBytes) {
  PlaySettings settings(1000, 4000, 50);
  On([&] {
    Owner owner;
    owner.size = 10000;
    owner.data = std::make_unique<DataFile>(dir_.file("f"), &owner);
    ASSERT_EQ(owner.data->reqOpen(false, false), 0);
    tavTailFile tail(&owner, kTaskId);
    owner.tail = &tail;
    tail.SetPath(dir_.file("no/such/dir/f.tail"));
    tail.setState(tavTailFile::kWaiting);
    ASSERT_TRUE(tail.check(9900, 100));
    owner.received += range(9900, 100);
    tail.reqWrite(PatternBuffer(9900, 100), 9900, 100);
    EXPECT_EQ(tail.getState(), tavTailFile::kFailed);
    EXPECT_EQ(tail.GetTailPos(), -1);
    // The cached block moved to the data file; nothing stays in the tail.
    EXPECT_EQ(owner.data->GetWriteFileBlockNum(), 1u);
    EXPECT_TRUE(tail.GetWritedRange().Ranges().empty());
    EXPECT_FALSE(tail.check(9950, 10));
    owner.data.reset();
  });
}

TEST_F(DownloadThreadTest, CancelDataWithdrawsTheSideFileWrite) {
  PlaySettings settings(1000, 4000, 50);
  FileSystemGate gate;
  Owner owner;
  std::unique_ptr<tavTailFile> tail;
  before_stop_ = [&] { tail.reset(); };
  On([&] {
    owner.size = 10000;
    tail = std::make_unique<tavTailFile>(&owner, kTaskId);
    tail->SetPath(dir_.file("f.tail"));
    owner.tail = tail.get();
    tail->setState(tavTailFile::kWaiting);
    gate.Hold(fs_);
    ASSERT_TRUE(tail->check(9900, 50));
    tail->reqWrite(PatternBuffer(9900, 50), 9900, 50);
    tail->reqWrite(PatternBuffer(9950, 50), 9950, 50);
    EXPECT_TRUE(tail->IsWriting());
    tail->CancelData(range(9900, 10));
    std::vector<char> buf(100);
    EXPECT_TRUE(tail->getCacheData(buf.data(), 9900, 100).IsEqual(RangeQueue(range(9950, 50))));
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return tail->GetWritedRange().IsEqual(RangeQueue(range(9950, 50))); },
                         "the second block in the side file"));
  Finish();
}

}  // namespace
