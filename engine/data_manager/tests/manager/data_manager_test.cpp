// P2spDataManager over the real file-system and checker threads: the end-to-end
// correction of a corrupted block from a mirror, the edge cases of booking and the
// sets, and the error-block decisions.
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "dm_manager_fixture.h"
#include "engine/data_manager/file/DownloadFileJob.h"
#include "fake_stat.h"
#include "runtime/identity/Setting.h"
#include "stat/TaskStatModule.h"

namespace dm_manager_test {
namespace {

constexpr uint64_t kBs = 262144;

class ErrorBlockEndToEnd : public DataManagerTest, public ::testing::WithParamInterface<uint32_t> {};

// An origin and two mirrors; one mirror flips a byte of one block. The block fails
// verification, the mirror is blamed, the block is fetched again and the file ends
// byte-exact with the reference ids.
TEST_P(ErrorBlockEndToEnd, BadMirrorBlamedBlockFetchedAgainFileExact) {
  const uint64_t size = 9 * kBs + 1234;
  const std::string content = MakeContent(size, 1);
  const Reference ref = MakeReference(content, kBs);
  std::string bad = content;
  bad[7 * kBs + 1000] ^= 0x40;
  index_.bcid = ref.bcid;
  index_.level = GetParam();
  FakeResource &origin = Source(RCF_ORIGIN), &mirrorA = Source(RCF_MIRROR), &mirrorB = Source(RCF_MIRROR);
  Make(size, true);
  On([&] {
    Deliver(&origin, content, 0, 3 * kBs);
    Deliver(&mirrorA, content, 3 * kBs, 3 * kBs);
    Deliver(&mirrorB, bad, 6 * kBs, size - 6 * kBs);
  });
  const range block7(7 * kBs, kBs);
  ASSERT_TRUE(Eventually([&] { return mirrorB.m_errorBlockCount == 1; }, "the mirror blamed"));
  On([&] {
    EXPECT_TRUE(mirrorB.m_errorBlocks.IsInnerRange(block7));
    EXPECT_EQ(mirrorA.m_errorBlockCount, 0);
    EXPECT_EQ(origin.m_errorBlockCount, 0);
    EXPECT_FALSE(dm_->GetDownloadFile().GetRecvedRanges().IsRangeRelevant(block7)) << "to be fetched again";
    ErrorRangeMap* map = nullptr;
    dm_->GetErrorRangeMap(&map);
    ASSERT_EQ(map->count(block7), 1u);
    EXPECT_EQ(map->at(block7).m_failCount, 1u);
    if (GetParam() == 100) {
      EXPECT_EQ(task_.hasErrorBlock, 1);
      EXPECT_TRUE(task_.errorBlocks.empty());
    } else {
      // Below level 100 the task hears the culprit and drops it.
      ASSERT_EQ(task_.errorBlocks.size(), 1u);
      EXPECT_EQ(task_.errorBlocks[0].first, &mirrorB);
      EXPECT_EQ(task_.errorBlocks[0].second, block7);
    }
    EXPECT_TRUE(task_.finishes.empty());
    Deliver(&origin, content, block7.pos, block7.length);
  });
  ASSERT_TRUE(Eventually([&] { return !task_.finishes.empty(); }, "the finish"));
  On([&] {
    EXPECT_EQ(task_.finishes[0], 0) << task_.lastText;
    std::string cid, gcid;
    ASSERT_EQ(dm_->GetCheckInfo(cid, gcid), 0);
    EXPECT_EQ(cid, ref.cid);
    EXPECT_EQ(gcid, ref.gcid);
  });
  EXPECT_EQ(ReadFile(path_), content);
}

INSTANTIATE_TEST_SUITE_P(GcidLevel, ErrorBlockEndToEnd, ::testing::Values(100u, 0u));

// Without hub digests a file of sources finishes with every id calculated once.
TEST_F(DataManagerTest, FinishesWithIdsWithoutHubDigests) {
  const uint64_t size = 3 * kBs + 17;
  const std::string content = MakeContent(size, 2);
  const Reference ref = MakeReference(content, kBs);
  FakeResource &origin = Source(RCF_ORIGIN);
  {
    // Its pieces come as pipes reading 64 KiB at a time: the memory path holds them all.
    Json::Value reads;
    reads["P2P"]["http_pipe_buffer_max"] = 65536;
    Setting::CreateInstance()->SetContent(reads);
    Make(size, true);
    Setting::ReleaseInstance();
  }
  On([&] { Deliver(&origin, content, 0, size); });
  ASSERT_TRUE(Eventually([&] { return !task_.finishes.empty(); }, "the finish"));
  On([&] {
    EXPECT_EQ(task_.finishes[0], 0);
    std::string cid, gcid, bcid;
    ASSERT_EQ(dm_->GetCheckInfo(cid, gcid, bcid), 0);
    EXPECT_EQ(bcid, ref.bcid);
    EXPECT_EQ(gcid, ref.gcid);
    EXPECT_EQ(cid, ref.cid);
    EXPECT_EQ(dm_->GetTaskChecker()->GetBcidChecker()->BytesReadBack(), 0u) << "hashed from the writes";
  });
  EXPECT_EQ(ReadFile(path_), content);
}

// A crash can leave the data file shorter than the record claims, cut inside a block
// that was already checked. The resumed task fetches the rest and completes with the
// reference ids; the cut block is hashed again.
TEST_F(DataManagerTest, ResumeOverADataFileCutInsideABlockCompletes) {
  const uint64_t size = 4 * kBs + 17;
  const std::string content = MakeContent(size, 7);
  const Reference ref = MakeReference(content, kBs);
  index_.bcid = ref.bcid;
  FakeResource &origin = Source(RCF_ORIGIN);
  Make(size, true);
  On([&] { Deliver(&origin, content, 0, 3 * kBs); });
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().GetCheckedRanges().IsContain(RangeQueue(range(0, 3 * kBs))); },
                         "three blocks checked"));
  On([&] { dm_->Stop(); });
  ASSERT_TRUE(Eventually([&] { return !dm_->GetDownloadFile().IsSaving(); }, "the last save"));
  On([&] { dm_.reset(); });
  ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(kBs + 1000)), 0);

  On([&] {
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, true, &index_);
    dm_->Init();
    dm_->SetFileName(path_);
    dm_->LoadCfg(false);
    dm_->SetTaskSize(size);
    EXPECT_TRUE(dm_->GetDownloadFile().GetWritedRanges().IsEqual(RangeQueue(range(0, kBs + 1000))));
  });
  ASSERT_TRUE(CompleteFrom([&](uint64_t p, uint64_t n) { Deliver(&origin, content, p, n); }, "the resumed finish"));
  On([&] {
    EXPECT_EQ(task_.finishes[0], 0) << task_.lastText;
    std::string cid, gcid, bcid;
    ASSERT_EQ(dm_->GetCheckInfo(cid, gcid, bcid), 0);
    EXPECT_EQ(bcid, ref.bcid);
    EXPECT_EQ(gcid, ref.gcid);
  });
  EXPECT_EQ(ReadFile(path_), content);
}

TEST_F(DataManagerTest, UncompleteRanges) {
  Make(1000, false);
  FakeResource &origin = Source(RCF_ORIGIN);
  std::string content = MakeContent(1000, 3);
  On([&] {
    Deliver(&origin, content, 0, 100);
    Deliver(&origin, content, 500, 100);
    RangeQueue out;
    dm_->GetUncompleteRangeQueue(out);
    ASSERT_EQ(out.RangeQueueSize(), 2u);
    EXPECT_EQ(out.Ranges()[0], range(100, 400));
    EXPECT_EQ(out.Ranges()[1], range(600, 400));
    dm_->ResetTaskSize();
    dm_->GetUncompleteRangeQueue(out);
    EXPECT_EQ(out.RangeQueueSize(), 0u) << "size unknown";
  });
}

TEST_F(DataManagerTest, NewBytesBookedBySourceClass) {
  const uint64_t size = 4 * kBs;
  std::string content = MakeContent(size, 4);
  FakeResource &origin = Source(RCF_ORIGIN), &mirror = Source(RCF_MIRROR), &anti = Source(RCF_ANTIHACK);
  Make(size, false);
  On([&] {
    Deliver(&origin, content, 0, kBs);
    Deliver(&origin, content, 0, kBs);  // a duplicate adds nothing
    EXPECT_EQ(dm_->GetOriginRanges().AllRangeLength(), kBs);
    Deliver(&mirror, content, kBs, 1000);
    Deliver(&mirror, content, 2 * kBs, 1000);
    ASSERT_EQ(dm_->GetResRanges().size(), 1u);
    EXPECT_EQ(dm_->GetResRanges().at(&mirror).AllRangeLength(), 2000u);
    Deliver(&anti, content, 3 * kBs, 500);
    EXPECT_EQ(dm_->GetAntiResRanges().at(&anti).AllRangeLength(), 500u);
    EXPECT_EQ(dm_->GetResRanges().count(&anti), 0u);
    std::string cid, gcid;
    EXPECT_EQ(dm_->GetCheckInfo(cid, gcid), -1);
  });
}

// InvalidOrigin and InvalidMultiSource drop their bytes from every set, so the file
// cannot finish on them.
TEST_F(DataManagerTest, InvalidOriginAndMultiSourceDropFromEverySet) {
  const uint64_t size = 5 * kBs;  // the last block never comes: the file stays open
  std::string content = MakeContent(size, 5);
  FakeResource &origin = Source(RCF_ORIGIN), &mirror = Source(RCF_MIRROR);
  Make(size, false);
  On([&] {
    Deliver(&origin, content, 0, 2 * kBs);
    Deliver(&mirror, content, 2 * kBs, 2 * kBs);
  });
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().GetCalcedRanges().AllRangeLength() == 4 * kBs; },
                         "the blocks calculated"));
  On([&] {
    dm_->InvalidOrigin();
    auto& f = dm_->GetDownloadFile();
    for (const RangeQueue* set : {&f.GetRecvedRanges(), &f.GetWritedRanges(), &f.GetCalcedRanges()})
      EXPECT_FALSE(set->IsRangeRelevant(range(0, 2 * kBs)));
    EXPECT_TRUE(f.GetRecvedRanges().IsInnerRange(range(2 * kBs, 2 * kBs)));
    Deliver(&origin, content, 0, kBs);
  });
  // Writes into dropped bytes that the saved record still claims wait for the next save.
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().GetRecvedRanges().IsInnerRange(range(0, kBs)); },
                         "the origin's block again"));
  On([&] {
    auto& f = dm_->GetDownloadFile();
    dm_->InvalidMultiSource();
    EXPECT_TRUE(f.GetRecvedRanges().IsInnerRange(range(0, kBs)));
    for (const RangeQueue* set : {&f.GetRecvedRanges(), &f.GetWritedRanges(), &f.GetCalcedRanges()})
      EXPECT_FALSE(set->IsRangeRelevant(range(2 * kBs, 2 * kBs)));
  });
}

// Try-fix mode, block size 262,144: written [0, 1,000,000), origin [0, 300,000): the
// untrusted part is extended to 1,048,576 and removed from all four sets.
TEST_F(DataManagerTest, TryFixDropsUntrustedToTheBlockBoundary) {
  const uint64_t size = 2000000;
  std::string content = MakeContent(size, 6);
  FakeResource &origin = Source(RCF_ORIGIN), &mirror = Source(RCF_MIRROR);
  Make(size, false);
  On([&] {
    Deliver(&origin, content, 0, 300000);
    Deliver(&mirror, content, 300000, 700000);
  });
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().GetWritedRanges().AllRangeLength() == 1000000; },
                         "the writes"));
  On([&] {
    dm_->OnLoadCfg(0, true);
    EXPECT_TRUE(dm_->IsTryFixMode());
    dm_->DropUntrustDataAtTryFixMode();
    auto& f = dm_->GetDownloadFile();
    EXPECT_EQ(f.GetRecvedRanges().Bound().end(), 300000u) << "the origin's bytes stay";
    EXPECT_FALSE(f.GetCalcedRanges().IsRangeRelevant(range(262144, 262144))) << "whole blocks leave";
    for (const RangeQueue* set : {&f.GetRecvedRanges(), &f.GetWritedRanges(), &f.GetCalcedRanges(),
                                  &f.GetCheckedRanges()})
      EXPECT_FALSE(set->IsRangeRelevant(range(300000, 1048576 - 300000)));
  });
}

// Holds the file-system thread in the first flush (of a record save or of the finish)
// once armed, so that the jobs posted meanwhile stay on that thread until Release.
class FileSystemThreadGate {
 public:
  explicit FileSystemThreadGate(bool armed = true) {
    {
      std::lock_guard<std::mutex> lk(lock_);
      held_ = false;
      open_ = false;
      armed_ = armed;
    }
    SetDataSyncForTest(&Sync);
  }
  void Arm() {
    std::lock_guard<std::mutex> lk(lock_);
    armed_ = true;
  }
  bool Held() {
    std::lock_guard<std::mutex> lk(lock_);
    return held_;
  }
  ~FileSystemThreadGate() {
    Release();
    SetDataSyncForTest(nullptr);
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lk(lock_);
    return changed_.wait_for(lk, std::chrono::seconds(30), [] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  static int Sync(int fd) {
    {
      std::unique_lock<std::mutex> lk(lock_);
      if (!armed_)
        return fdatasync(fd);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lk, [] { return open_; });
    }
    return fdatasync(fd);
  }
  static inline std::mutex lock_;
  static inline std::condition_variable changed_;
  static inline bool held_ = false;
  static inline bool open_ = false;
  static inline bool armed_ = true;
};

// A mirror's bytes still on the file-system thread when the mirror is abandoned land
// there all the same, before the origin's bytes that replace them. The block is hashed
// over the origin's bytes alone: it checks out and nobody is blamed.
TEST_F(DataManagerTest, BytesDroppedWhileBeingWrittenAreNotHashed) {
  const uint64_t size = 2 * kBs;
  const std::string content = MakeContent(size, 12);
  std::string bad = content;
  for (uint64_t i = 0; i < 65536; i += 4096)
    bad[i] ^= 0x5A;
  const Reference ref = MakeReference(content, kBs);
  index_.bcid = ref.bcid;
  index_.level = 0;
  FakeResource &origin = Source(RCF_ORIGIN), &mirror = Source(RCF_MIRROR);
  FileSystemThreadGate gate;
  // The file is there before any byte, so a record save can hold the file-system
  // thread before the first write reaches it.
  Make(size, true, true);
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().IsOpened(); }, "the open"));
  On([&] { dm_->GetDownloadFile().saveCfg(); });
  ASSERT_TRUE(gate.WaitHeld()) << "no record save flushed the data file";
  On([&] {
    Deliver(&mirror, bad, 0, 65536);  // waits on the file-system thread
    dm_->AbandonRecvedData(&mirror);
    EXPECT_FALSE(dm_->GetDownloadFile().GetRecvedRanges().IsRangeRelevant(range(0, 65536)));
    Deliver(&origin, content, 0, 65536);
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().GetWritedRanges().IsInnerRange(range(0, 65536)); },
                         "the origin's bytes written"));
  On([&] { Deliver(&origin, content, 65536, size - 65536); });
  ASSERT_TRUE(CompleteFrom([&](uint64_t p, uint64_t n) { Deliver(&origin, content, p, n); }, "the finish"));
  On([&] {
    EXPECT_EQ(task_.finishes.back(), 0) << task_.lastText;
    EXPECT_EQ(origin.m_errorBlockCount, 0) << "the origin blamed for the mirror's dropped bytes";
    EXPECT_EQ(mirror.m_errorBlockCount, 0);
    EXPECT_TRUE(task_.errorBlocks.empty());
    EXPECT_EQ(task_.wholeOrigin, 0) << "the origin's good block failed its check";
    EXPECT_EQ(task_.hasErrorBlock, 0);
  });
  EXPECT_EQ(ReadFile(path_), content);
}

// ---- Error-block decisions, driven by verification failures given directly.

class ErrorBlocks : public DataManagerTest {
 protected:
  void Fail(const range& block) { dm_->OnCheckBcidResult(block, 0); }
};

TEST_F(ErrorBlocks, FifthFailureOfOneBlockAtLevel100EndsTheTask) {
  index_.level = 100;
  Make(8 * kBs, false);
  On([&] {
    for (int i = 0; i < 5; ++i)
      Fail(range(i * kBs, kBs));
    EXPECT_TRUE(task_.finishes.empty()) << "five different blocks";
    for (int i = 0; i < 4; ++i)
      Fail(range(7 * kBs, kBs));
    EXPECT_TRUE(task_.finishes.empty()) << "four failures of one block";
    Fail(range(7 * kBs, kBs));
    ASSERT_EQ(task_.finishes.size(), 1u);
    EXPECT_EQ(task_.finishes[0], 111179);
  });
}

TEST_F(ErrorBlocks, WholeInOneMirrorBlamesItSplitBlamesNeither) {
  index_.level = 100;
  const uint64_t size = 4 * kBs;
  std::string content = MakeContent(size, 7);
  FakeResource &a = Source(RCF_MIRROR), &b = Source(RCF_MIRROR);
  Make(size, false);
  On([&] {
    Deliver(&a, content, 0, kBs);
    Deliver(&a, content, kBs, kBs / 2);
    Deliver(&b, content, kBs + kBs / 2, kBs / 2);
    Fail(range(0, kBs));
    EXPECT_EQ(a.m_errorBlockCount, 1);
    EXPECT_TRUE(a.m_errorBlocks.IsInnerRange(range(0, kBs)));
    Fail(range(kBs, kBs));
    EXPECT_EQ(a.m_errorBlockCount, 1);
    EXPECT_EQ(b.m_errorBlockCount, 0);
    ErrorRangeMap* map = nullptr;
    dm_->GetErrorRangeMap(&map);
    EXPECT_EQ(map->at(range(kBs, kBs)).m_resSet.size(), 2u);
  });
}

TEST_F(ErrorBlocks, WholeOriginBlockBelowLevel100KeepsOnlyOriginBytes) {
  index_.level = 0;
  const uint64_t size = 4 * kBs;
  std::string content = MakeContent(size, 8);
  FakeResource &origin = Source(RCF_ORIGIN), &mirror = Source(RCF_MIRROR);
  Make(size, false);
  On([&] {
    Deliver(&origin, content, 0, 2 * kBs);
    Deliver(&mirror, content, 2 * kBs, 2 * kBs);
    Fail(range(0, kBs));
    EXPECT_EQ(task_.wholeOrigin, 1);
    auto& f = dm_->GetDownloadFile();
    EXPECT_FALSE(f.GetRecvedRanges().IsRangeRelevant(range(2 * kBs, 2 * kBs))) << "the mirror's bytes go";
    EXPECT_TRUE(f.GetRecvedRanges().IsInnerRange(range(kBs, kBs))) << "the origin's other bytes stay";
    ErrorRangeMap* map = nullptr;
    dm_->GetErrorRangeMap(&map);
    EXPECT_TRUE(map->empty());
  });
}

TEST_F(ErrorBlocks, OriginOverFiveErrorsIsDropped) {
  index_.level = 100;
  std::string content = MakeContent(2 * kBs, 9);
  FakeResource &origin = Source(RCF_ORIGIN);
  origin.m_errorBlockCount = 5;
  Make(2 * kBs, false);
  On([&] {
    Deliver(&origin, content, 0, kBs);
    Fail(range(0, kBs));
    EXPECT_EQ(origin.m_errorBlockCount, 6);
    EXPECT_EQ(task_.originTooMuch, 1);
  });
}

TEST_F(ErrorBlocks, AntiHijackAndAntiHttpsCountAsMulti) {
  FakeStat stat;
  index_.level = 100;
  std::string content = MakeContent(2 * kBs, 10);
  FakeResource &hijack = Source(RCF_ANTIHACK), &https = Source(RCF_ANTIHTTPS);
  int32_t id = 0;
  On([&] {
    id = zvdownloadlib::TaskStat().GenerateReportId("task");
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, id, false, &index_);
    dm_->Init();
    dm_->SetFileName(path_);
    dm_->SetTaskSize(2 * kBs);
    Deliver(&hijack, content, 0, kBs / 2);
    Deliver(&https, content, kBs / 2, kBs / 2);
    Fail(range(0, kBs));
    dm_.reset();
  });
  EXPECT_EQ(stat.Value("task", "AntiMultiResErrorCount"), 1u);
  EXPECT_EQ(stat.Value("task", "CheckErrorNum"), 1u);
}

// Block checks that end while the finish is on the file-system thread (the hub's
// digests came a moment after the task found its file whole) change nothing: the
// finish was decided on the bytes as they are, and it is heard once, as a success.
// Taken into account, the failures dropped ranges of a file being moved into place,
// asked for other sources and, at the fifth, ended the task a second time.
TEST_F(ErrorBlocks, ChecksEndingDuringTheFinishLeaveItAlone) {
  index_.level = 100;
  const uint64_t size = 2 * kBs + 5;
  const std::string content = MakeContent(size, 11);
  FakeResource& origin = Source(RCF_ORIGIN);
  FileSystemThreadGate gate(false);
  {
    // No save on an interval: once the first bytes' record has landed, the next flush
    // on the file-system thread is the finish's.
    Json::Value s;
    s["task_config"]["update_interval"] = -1;
    Setting::CreateInstance()->SetContent(s);
    Make(size, false, true);
    Setting::ReleaseInstance();
  }
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().IsOpened(); }, "the open"));
  On([&] { Deliver(&origin, content, 0, 65536); });
  ASSERT_TRUE(Eventually(
      [&] {
        auto& f = dm_->GetDownloadFile();
        return f.GetWritedRanges().IsInnerRange(range(0, 65536)) && !f.IsSaving();
      },
      "the first bytes and their record"));
  gate.Arm();
  On([&] { Deliver(&origin, content, 65536, size - 65536); });
  ASSERT_TRUE(Eventually([&] { return dm_->GetDownloadFile().IsFinishBegun() && gate.Held(); }, "the finish held"));
  On([&] {
    ASSERT_TRUE(task_.finishes.empty());
    for (int i = 0; i < 5; ++i)
      Fail(range(0, kBs));
    const auto& f = dm_->GetDownloadFile();
    EXPECT_TRUE(f.GetWritedRanges().IsInnerRange(range(0, size))) << "ranges dropped from a finishing file";
    EXPECT_EQ(task_.hasErrorBlock, 0);
    EXPECT_TRUE(task_.finishes.empty()) << "ended while its finish was in flight";
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return !task_.finishes.empty(); }, "the finish"));
  On([&] {
    ASSERT_EQ(task_.finishes.size(), 1u);
    EXPECT_EQ(task_.finishes[0], 0) << task_.lastText;
  });
  EXPECT_EQ(ReadFile(path_), content);
}

}  // namespace
}  // namespace dm_manager_test
