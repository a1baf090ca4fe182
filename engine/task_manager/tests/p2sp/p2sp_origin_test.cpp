// How far the single-file task trusts its origin: the size rules of the origin's first
// answer against what the index knows, the small size held back until the hub says,
// and the index events that narrow the task to its origin or mark what the insert
// report must tell. The origin is the silent loopback listener of the sources
// fixture; its first answer is handed to the task as the dispatcher would.
#include <gtest/gtest.h>

#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "p2sp/p2sp_sources_fixture.h"

namespace p2sp_test {
namespace {

class P2spOrigin : public P2spSources {
 protected:
  // Starts a task; with index_size set the identity is given with that size and level.
  P2spTask* Start(uint64_t index_size, uint32_t level, bool resumed) {
    P2spTask* task = Make(OriginUrl(), "f.bin", resumed ? ZV_CREATE_TASK_MODE_CONTINUE : ZV_CREATE_TASK_MODE_NEW);
    OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
    // A resumed task starts its dispatcher once the record's load has been answered.
    EXPECT_TRUE(RunUntil([&] { return task->GetDispatcher()->getOriginRes(false) != nullptr; }, 20, 1));
    if (index_size != 0) {
      OnCaller([&] { task->SetIndexDirect(kCid, kGcid, kBcid, true, index_size, level); });
      EXPECT_TRUE(RunUntil([&] { return task->IndexInfo().IsComplete(); }, 20, 1));
    }
    Settle();
    return task;
  }
  // The posted notices run before the test reads.
  void Settle() {
    for (int i = 0; i < 5; ++i) OnCaller([] {});
  }
  void FirstAnswer(P2spTask* task, bool ok, uint64_t size) {
    OnCaller([&] {
      IResource* origin = task->GetDispatcher()->getOriginRes(false);
      ASSERT_NE(origin, nullptr);
      task->OnOriginFirstResponse(origin, ok, size, false);
    });
    Settle();
  }
  bool HasOrigin(P2spTask* task) {
    bool has = false;
    OnCaller([&] { has = task->GetDispatcher()->getOriginRes(false) != nullptr; });
    return has;
  }
  uint64_t TaskSize(P2spTask* task) {
    uint64_t size = 0;
    OnCaller([&] { size = task->GetDataManager()->GetDownloadFile().GetFileSize(); });
    return size;
  }
  void ShrinkSetHoldsTheOrigin() { SetSetting("special_domain", "size_shrink", "nowhere.test;127.0.0.1"); }
};

constexpr uint64_t kUnknown = DownloadFile::kUnknownSize;

// ---- The origin's first answer ----

struct OriginSizeCase {
  const char* name;
  uint64_t indexSize;  // 0: the index knows no size
  uint32_t level;      // GCID level of the identity
  bool ok;             // the first answer gave a size
  uint64_t originSize;
  bool resumed;
  bool inShrinkSet;    // the origin's host is in "special_domain"/"size_shrink"
  // What follows:
  uint64_t shrinkStat;  // "OriginSizeShrink"
  bool originKept;
  bool originOnly;
  uint64_t pending;
  uint64_t taskSize;  // the data manager's size afterwards
};

class P2spOriginSize : public P2spOrigin, public ::testing::WithParamInterface<OriginSizeCase> {};

TEST_P(P2spOriginSize, FollowsTheSizeRules) {
  const OriginSizeCase& c = GetParam();
  if (c.inShrinkSet)
    ShrinkSetHoldsTheOrigin();
  P2spTask* task = Start(c.indexSize, c.level, c.resumed);
  // A mirror beside the origin, to see whether the task narrows to its origin.
  OnCaller([&] {
    task->QueryServerResourceCallBack(
        0, {ServerResource{"http://127.0.0.1:" + std::to_string(origin_.port()) + "/m.bin", "", 0, 1}});
  });
  FirstAnswer(task, c.ok, c.originSize);
  EXPECT_EQ(Stat("OriginSizeShrink"), c.shrinkStat);
  EXPECT_EQ(HasOrigin(task), c.originKept);
  OnCaller([&] {
    EXPECT_EQ(task->IsOnlyUseOrigin(), c.originOnly);
    EXPECT_EQ(task->GetPendingOriginSize(), c.pending);
    EXPECT_EQ(task->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING);
  });
  EXPECT_EQ(TaskSize(task), c.taskSize);
  if (c.originOnly) {
    EXPECT_EQ(Sources(task, RCF_MIRROR), 0u) << "a source beside the origin was kept";
  }
}

constexpr uint64_t kMiB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    All, P2spOriginSize,
    ::testing::Values(
        // 1048576 / 1024 = 1024 > 1023: shrunk. The index then takes the origin's word
        // for a new task and narrows it to the origin.
        OriginSizeCase{"ShrunkNewTask", kMiB, 10, true, 1023, false, false, 3, true, true, 0, 1023},
        // A resumed task no longer trusts a shrunk origin: it goes, the hub's size stays.
        OriginSizeCase{"ShrunkResumedTask", kMiB, 10, true, 1023, true, false, 3, false, false, 0, kMiB},
        OriginSizeCase{"NotShrunkAt1024", kMiB, 10, true, 1024, false, false, 1, true, true, 0, 1024},
        OriginSizeCase{"NotShrunkButOnAShrinkHost", kMiB, 10, true, 1024, false, true, 2, false, false, 0, kMiB},
        OriginSizeCase{"TheHubsSize", kMiB, 10, true, kMiB, false, false, 1, true, false, 0, kMiB},
        // A small size with no index size is held back on a shrink host only.
        OriginSizeCase{"SmallHeldOnAShrinkHost", 0, 0, true, 4096, false, true, 6, true, false, 4096, kUnknown},
        OriginSizeCase{"SmallTakenElsewhere", 0, 0, true, 4096, false, false, 5, true, false, 0, 4096},
        OriginSizeCase{"LargeWithoutIndexSize", 0, 0, true, 20000, false, true, 0, true, false, 0, 20000},
        // Level 100 skips the shrink rules; the index refuses another size, so the
        // origin goes.
        OriginSizeCase{"Level100OtherSize", kMiB, 100, true, 1023, false, false, 0, false, false, 0, kMiB},
        // No size in the first answer: everything but the origin goes.
        OriginSizeCase{"NoSizeInTheAnswer", kMiB, 10, false, 0, false, false, 0, true, true, 0, kUnknown},
        OriginSizeCase{"NoSizeLevel100", kMiB, 100, false, 0, false, false, 0, true, false, 0, kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A small size held back ----

struct PendingCase {
  const char* name;
  int how;  // 0 the hub's answer, 1 the hub's failure, 2 the tick 8 s after the start
  uint64_t hubSize;
  bool originKept;
  uint64_t taskSize;
};

class P2spPendingSize : public P2spOrigin, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(P2spPendingSize, IsResolvedByTheFirstOfHubAnswerHubFailureAndTick) {
  const PendingCase& c = GetParam();
  ShrinkSetHoldsTheOrigin();
  P2spTask* task = Start(0, 0, false);
  FirstAnswer(task, true, 4096);
  OnCaller([&] { ASSERT_EQ(task->GetPendingOriginSize(), 4096u); });
  switch (c.how) {
    case 0:
      OnCaller([&] {
        task->SetIndexDirect(kCid, kGcid, kBcid, true, c.hubSize, 10);
        task->OnIndexInfoFromHub("bin", 0, 0, 0, 0);
      });
      break;
    case 1:
      OnCaller([&] { task->OnIndexInfoFromHubFail(QUERY_INDEX_FAILED); });
      break;
    default:
      Advance(8500);
      break;
  }
  Settle();
  OnCaller([&] { EXPECT_EQ(task->GetPendingOriginSize(), 0u); });
  EXPECT_EQ(HasOrigin(task), c.originKept);
  EXPECT_EQ(TaskSize(task), c.taskSize);
}

INSTANTIATE_TEST_SUITE_P(All, P2spPendingSize,
                         ::testing::Values(PendingCase{"HubAgrees", 0, 4096, true, 4096},
                                           PendingCase{"HubDisagrees", 0, 8192, false, 8192},
                                           PendingCase{"HubFails", 1, 0, true, 4096},
                                           PendingCase{"TickAfterEightSeconds", 2, 0, true, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Index events ----

struct IncompleteCase {
  const char* name;
  uint32_t missing;  // 8 no CID, 4 no GCID, 2 no BCID
  uint32_t flags;    // insert-report flags set
};

class P2spIndexIncomplete : public P2spOrigin, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(P2spIndexIncomplete, MarksWhatTheInsertReportTells) {
  P2spTask* task = Start(0, 0, false);
  uint32_t before = 0, after = 0;
  OnCaller([&] {
    before = task->GetInsertFlags();
    task->OnUrlHubIndexIncomplete(GetParam().missing);
    after = task->GetInsertFlags();
  });
  EXPECT_EQ(after & ~before, GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(All, P2spIndexIncomplete,
                         ::testing::Values(IncompleteCase{"NoBcid", 2, 8}, IncompleteCase{"NoGcid", 4, 1},
                                           IncompleteCase{"NoCid", 8, 1}, IncompleteCase{"Nothing", 14, 9},
                                           IncompleteCase{"None", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2spOrigin, AnIndexSizeTheOriginDisagreesWithNarrowsTheTaskToItsOrigin) {
  P2spTask* task = Start(kSize, 10, false);
  OnCaller([&] {
    task->QueryServerResourceCallBack(
        0, {ServerResource{"http://127.0.0.1:" + std::to_string(origin_.port()) + "/m.bin", "", 0, 1}});
  });
  ASSERT_EQ(Sources(task, RCF_MIRROR), 1u);
  OnCaller([&] {
    task->NotifyIndexInfoChange(INDEX_CHANGE_ORIGIN_SIZE_DIFF);
    EXPECT_TRUE(task->IsOnlyUseOrigin());
    EXPECT_EQ(task->GetControlMask(), 1u);
    EXPECT_NE(task->GetInsertFlags() & 4u, 0u);
  });
  EXPECT_EQ(Sources(task, RCF_MIRROR), 0u);
  EXPECT_TRUE(HasOrigin(task));
}

TEST_F(P2spOrigin, TheHubsAnswerSetsTheAntiHijackStateAndTheSuffixFlag) {
  P2spTask* task = Start(kSize, 10, false);
  OnCaller([&] {
    task->OnIndexInfoFromHub("", 0, 0, 0, 0);
    EXPECT_EQ(task->GetAntiState(), 0);
    EXPECT_NE(task->GetInsertFlags() & 16u, 0u) << "an answer without a suffix";
    task->OnIndexInfoFromHub("bin", 2, 0, 0, 0);
    EXPECT_EQ(task->GetAntiState(), 1);
    EXPECT_EQ(task->GetInsertFlags() & 16u, 0u);
  });
  // A hub failure of another size marks the insert report too; the task goes on from
  // its origin.
  OnCaller([&] {
    task->OnIndexInfoFromHubFail(QUERY_INDEX_SIZE_DISAGREES);
    EXPECT_NE(task->GetInsertFlags() & 4u, 0u);
    EXPECT_EQ(task->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING);
  });
}

}  // namespace
}  // namespace p2sp_test
