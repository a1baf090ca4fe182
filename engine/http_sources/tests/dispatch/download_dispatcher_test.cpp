#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PipeThread.h"
#include "dispatch_fakes.h"
#include "engine/data_manager/manager/IDataManager.h"
#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/task_manager/IP2spTaskForDispatch.h"
#include "engine/task_manager/TaskInfoRecords.h"

using namespace dispatch_test;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

class FakeTask : public IP2spTaskForDispatch {
 public:
  int32_t GetTaskType() override { return type; }
  void NotifyTaskFinish(int32_t code, const std::string&) override { finished.push_back(code); }
  void OnNeedMoreResource() override { moreAsked.push_back(g_ms); }
  void RetryQueryDcdnResource() override {}
  void OnRecvBytes(IResource*, const range&) override {}
  void OnOriginFirstResponse(IResource*, bool, uint64_t, bool) override { originResponses++; }
  void OnOriginPipeConnState(bool) override {}
  void OnHttpGetHeader(uint64_t) override {}
  void AbandonResourceExpectOrigin() override {}
  void ResetFilesizeByCompress(uint64_t) override {}
  int32_t type = 1;
  std::vector<int32_t> finished;
  std::vector<uint64_t> moreAsked;
  int originResponses = 0;
};

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    auto registry = std::make_unique<FakeResources>();
    resources = registry.get();
    dispatcher = std::make_unique<P2spDownloadDispatcher>(data, &task, &index, 1, 0, std::move(registry), clock);
  }
  void Sized(uint64_t size, uint64_t received = 0) {
    index.SetSize(size);
    data.size = size;
    if (received)
      data.received = RangeQueue(range(0, received));
    dispatcher->UpdateDispatchInfo();
  }

  TestClock clock;
  FakeIndexInfo index;
  FakeDataManager data;
  FakeTask task;
  FakeResources* resources;
  std::unique_ptr<P2spDownloadDispatcher> dispatcher;
};

struct TimeoutCase {
  const char* name;
  uint64_t size, received;
  int32_t base;
  uint32_t expect;
};
const TimeoutCase kTimeoutCases[] = {
    {"size unknown: the base", 0, 0, 180, 180},
    {"100 MiB, nothing received: 180 + 46", 100 * MiB, 0, 180, 226},
    {"1 GiB, half received: (180 + 240) x 1.5", 1024 * MiB, 512 * MiB, 180, 630},
    {"512 MiB exactly: 240 more", 512 * MiB, 0, 60, 300},
    {"1 TiB all received: doubled without overflow", 1ull << 40, 1ull << 40, 180, 840},
};
class TimeoutTable : public Dispatcher, public ::testing::WithParamInterface<TimeoutCase> {};
TEST_P(TimeoutTable, CalcTimeoutTime) {
  const TimeoutCase& c = GetParam();
  if (c.size)
    Sized(c.size, c.received);
  dispatcher->UpdateTimeoutTime();
  EXPECT_EQ(dispatcher->CalcTimeoutTime(c.base), c.expect) << c.name;
}
INSTANTIATE_TEST_SUITE_P(All, TimeoutTable, ::testing::ValuesIn(kTimeoutCases));

TEST_F(Dispatcher, TimeoutsHaveFloorsAndBitTorrentSubTasksWaitLonger) {
  Sized(100 * MiB);
  dispatcher->UpdateTimeoutTime();
  EXPECT_EQ(dispatcher->NoRecvTimeout(), 300);
  EXPECT_EQ(dispatcher->NoPipeTimeout(), 288);
  task.type = kP2spTaskTypeBtSubTask;
  dispatcher->UpdateTimeoutTime();
  EXPECT_EQ(dispatcher->NoRecvTimeout(), 600);
  EXPECT_EQ(dispatcher->NoPipeTimeout(), 600);
}

TEST_F(Dispatcher, FinishedTaskDispatchesNothingAndNeverTimesOut) {
  Sized(10 * MiB, 10 * MiB);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(dispatcher->IsNeedDispatch());
    clock.Advance(1000);
  }
  EXPECT_TRUE(task.finished.empty());
}

TEST_F(Dispatcher, NoPipeForTheTimeoutFailsWith111136) {
  Sized(100 * MiB);
  // Ticks every second, no pipe ever: the first check starts both clocks.
  for (int s = 0; s <= 288 && task.finished.empty(); ++s) {
    dispatcher->IsNeedDispatch();
    clock.Advance(1000);
  }
  ASSERT_EQ(task.finished.size(), 1u);
  EXPECT_EQ(task.finished[0], 111136);
}

TEST_F(Dispatcher, NoDataForTheTimeoutFailsWith111176) {
  Sized(100 * MiB);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  ASSERT_TRUE(dispatcher->GetConnectDispatcher()->OpenPipe(origin, nullptr));  // a pipe that never delivers
  int ticks = 0;
  for (; ticks <= 400 && task.finished.empty(); ++ticks) {
    dispatcher->IsNeedDispatch();
    clock.Advance(1000);
  }
  ASSERT_EQ(task.finished.size(), 1u);
  EXPECT_EQ(task.finished[0], 111176);
  EXPECT_EQ(ticks, 301);
}

// While the origin waits after a failed pipe, the wait left is the time until its next
// pipe or the task's time-out, whichever comes first; ticking on, that is when the pipe
// opens or the task fails, and not a tick earlier.
struct WaitRow {
  const char* name;
  int64_t failures;       // the origin's failure count at the failure
  int secondsBefore;      // ticks with the pipe open and no data before the failure
  bool tryUnderway;       // the pipe does not fail: another try is already under way
  uint64_t expectLeftMs;
  int32_t endsWith;       // 0: the next pipe opens; else the task fails with the code
};
const WaitRow kWaitRows[] = {
    {"one_failure_next_try_in_2_s", 1, 0, false, 2000, 0},
    {"three_failures_next_try_in_6_s", 3, 0, false, 6000, 0},
    {"no_data_time_out_comes_first", 3, 298, false, 2000, 111176},
    {"try_under_way_only_the_time_out", 1, 10, true, 290000, 111176},
};
class WaitLeft : public Dispatcher, public ::testing::WithParamInterface<WaitRow> {};
TEST_P(WaitLeft, EndsAtTheOriginsNextTryOrTheTimeOut) {
  const WaitRow& row = GetParam();
  clock.Set((g_ms / 1000 + 1) * 1000);  // on a whole second, as the time-outs count
  Sized(100 * MiB);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  EXPECT_EQ(dispatcher->WaitLeftMs(origin), 0) << "a source never tried is tried at the next tick";
  IDataPipe* pipe = nullptr;
  ASSERT_TRUE(dispatcher->GetConnectDispatcher()->OpenPipe(origin, &pipe));
  dispatcher->IsNeedDispatch();  // starts both time-outs
  for (int s = 0; s < row.secondsBefore; ++s) {
    clock.Advance(1000);
    dispatcher->IsNeedDispatch();
  }
  if (!row.tryUnderway) {
    origin->m_errorCount = row.failures;
    dispatcher->OnFailed(pipe, 130503);
    ASSERT_EQ(origin->m_pipeCount, 0);
  }
  const int64_t left = dispatcher->WaitLeftMs(origin);
  EXPECT_EQ(left, static_cast<int64_t>(row.expectLeftMs));
  clock.Advance(400);
  EXPECT_EQ(dispatcher->WaitLeftMs(origin), static_cast<int64_t>(row.expectLeftMs) - 400) << "it counts down";
  clock.Advance(600);
  const uint64_t due = g_ms - 1000 + row.expectLeftMs;
  const int created = origin->created;
  auto ended = [&] { return row.endsWith == 0 ? origin->created > created : !task.finished.empty(); };
  while (g_ms < due) {
    dispatcher->DoDispatch(true);
    ASSERT_FALSE(ended()) << "ended " << (due - g_ms) << " ms early";
    ASSERT_TRUE(task.finished.empty()) << "failed with " << task.finished[0] << " before its wait ended";
    clock.Advance(1000);
  }
  EXPECT_EQ(dispatcher->WaitLeftMs(origin), 0);
  dispatcher->DoDispatch(true);
  ASSERT_TRUE(ended()) << "nothing happened when the wait ran out";
  if (row.endsWith != 0) {
    EXPECT_EQ(task.finished[0], row.endsWith);
  }
}
INSTANTIATE_TEST_SUITE_P(All, WaitLeft, ::testing::ValuesIn(kWaitRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatcher, ClockGapRestartsBothTimeouts) {
  Sized(100 * MiB);
  for (int s = 0; s < 250; ++s) {
    dispatcher->IsNeedDispatch();
    clock.Advance(1000);
  }
  clock.Advance(11000);  // the tick stood still for 11 s
  EXPECT_TRUE(dispatcher->IsNeedDispatch());
  for (int s = 0; s < 200; ++s) {
    dispatcher->IsNeedDispatch();
    clock.Advance(1000);
  }
  EXPECT_TRUE(task.finished.empty()) << "a pause of the tick failed the task";
}

TEST_F(Dispatcher, AsksForMoreSourcesAfterTwoSecondsThenEveryThirty) {
  Sized(100 * MiB);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  ASSERT_TRUE(dispatcher->GetConnectDispatcher()->OpenPipe(origin, nullptr));
  const uint64_t start = g_ms;
  for (int s = 0; s <= 70; ++s) {
    dispatcher->IsNeedDispatch();
    clock.Advance(1000);
  }
  ASSERT_EQ(task.moreAsked.size(), 3u);
  EXPECT_EQ(task.moreAsked[0] - start, 2000u);
  EXPECT_EQ(task.moreAsked[1] - task.moreAsked[0], 30000u);
  EXPECT_EQ(task.moreAsked[2] - task.moreAsked[1], 30000u);
}

TEST_F(Dispatcher, SynchronousForcedDispatchAtMostEvery200ms) {
  Sized(10 * MiB);
  dispatcher->ForceDispatcher(false);
  const int after = data.refreshes;
  clock.Advance(150);
  dispatcher->ForceDispatcher(false);
  EXPECT_EQ(data.refreshes, after);
  clock.Advance(50);
  dispatcher->ForceDispatcher(false);
  EXPECT_GT(data.refreshes, after);
}

TEST_F(Dispatcher, TickSpacingAndStop) {
  Sized(10 * MiB);
  dispatcher->StartDispatcher(1000);
  dispatcher->DoDispatch(false);
  int n = data.refreshes;
  clock.Advance(900);
  dispatcher->DoDispatch(false);
  EXPECT_EQ(data.refreshes, n);  // too early
  clock.Advance(90);
  dispatcher->DoDispatch(false);
  EXPECT_GT(data.refreshes, n);  // up to 20 ms early is a tick
  dispatcher->StopDispatcher();
  n = data.refreshes;
  clock.Advance(5000);
  dispatcher->DoDispatch(true);
  EXPECT_EQ(data.refreshes, n);
  EXPECT_TRUE(dispatcher->Stopped());
}

TEST_F(Dispatcher, SameStrategyKeepsThePairAndItsPipes) {
  Sized(10 * MiB);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  IConnectDispatcher* connect = dispatcher->GetConnectDispatcher();
  ASSERT_TRUE(connect->OpenPipe(origin, nullptr));
  dispatcher->SetStrategyType(DOWNLOAD_STRATEGY_COMMON);
  EXPECT_EQ(dispatcher->GetConnectDispatcher(), connect);
  EXPECT_EQ(dispatcher->Info().pipeInfos.size(), 1u);
  dispatcher->SetStrategyType(DOWNLOAD_STRATEGY_TORRENT_FETCH);  // nothing registered: no pair
  EXPECT_EQ(dispatcher->GetConnectDispatcher(), nullptr);
  dispatcher->DoDispatch(true);  // and a tick does nothing
}

TEST_F(Dispatcher, FileNotExistFailsABrowserTaskAndDropsTheSourceOtherwise) {
  Sized(10 * MiB);
  FakeResource* mirror = resources->Add(RCF_MIRROR);
  IDataPipe* pipe = nullptr;
  ASSERT_TRUE(dispatcher->GetConnectDispatcher()->OpenPipe(mirror, &pipe));
  dispatcher->OnFileNotExist(pipe);
  EXPECT_TRUE(mirror->m_abandoned);
  EXPECT_TRUE(mirror->m_failFlags & RES_FAIL_NOT_EXIST);
  EXPECT_TRUE(task.finished.empty());

  dispatcher->SetStrategyType(DOWNLOAD_STRATEGY_BROWSER);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  ASSERT_TRUE(dispatcher->GetConnectDispatcher()->OpenPipe(origin, &pipe));
  dispatcher->OnFileNotExist(pipe);
  ASSERT_EQ(task.finished.size(), 1u);
  EXPECT_EQ(task.finished[0], 111149);
}

TEST_F(Dispatcher, MirrorOfAnotherSizeIsDropped) {
  Sized(10 * MiB);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  FakeResource* mirror = resources->Add(RCF_MIRROR);
  dispatcher->OnFirstPipeGetResInfo(origin, true, 10 * MiB, false);
  EXPECT_EQ(task.originResponses, 1);
  dispatcher->OnFirstPipeGetResInfo(mirror, true, 10 * MiB, false);
  EXPECT_FALSE(mirror->m_abandoned);
  dispatcher->OnFirstPipeGetResInfo(mirror, true, 10 * MiB + 1, false);
  EXPECT_TRUE(mirror->m_abandoned);
  EXPECT_TRUE(mirror->m_failFlags & RES_FAIL_SIZE_DIFFERS);
  ASSERT_EQ(data.abandonedFrom.size(), 1u);
  EXPECT_EQ(data.abandonedFrom[0], mirror);
}

TEST_F(Dispatcher, PipeEventsKeepTheBookkeeping) {
  Sized(10 * MiB);
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  FakeResource* mirror = resources->Add(RCF_MIRROR);
  IDataPipe *a = nullptr, *b = nullptr;
  IConnectDispatcher* connect = dispatcher->GetConnectDispatcher();
  ASSERT_TRUE(connect->OpenPipe(origin, &a));
  ASSERT_TRUE(connect->OpenPipe(mirror, &b));
  dispatcher->OnRecvData(a, range(0, 1000));
  dispatcher->OnRecvData(b, range(5 * MiB, 1000));
  EXPECT_EQ(dispatcher->GetRecvBytes(), 2000u);
  EXPECT_EQ(dispatcher->Info().resInfos[origin].recvBytes, 1000u);
  EXPECT_TRUE(dispatcher->Info().recvedRanges.IsInnerRange(range(5 * MiB, 1000)));
  EXPECT_EQ(resources->originState(), ORIGIN_RES_DATA);

  FakePipe stranger;
  dispatcher->OnRecvData(&stranger, range(0, 10));  // not ours: ignored
  dispatcher->OnFailed(&stranger, 5);
  EXPECT_EQ(dispatcher->GetRecvBytes(), 2000u);

  // A bad block closes the pipe that delivered it, and only that one.
  dispatcher->NotifyErrorBlock(range(5 * MiB, 10));
  EXPECT_EQ(mirror->m_pipeCount, 0);
  EXPECT_EQ(origin->m_pipeCount, 1);

  dispatcher->OnFailed(a, 119206);
  EXPECT_EQ(origin->m_pipeCount, 0);
  EXPECT_EQ(dispatcher->Info().resInfos[origin].failCount, 1u);
  EXPECT_EQ(origin->m_score, 49);
}

TEST_F(Dispatcher, ForwardersReadTheTasksResources) {
  FakeResource* origin = resources->Add(RCF_ORIGIN);
  FakeResource* fast = resources->Add(RCF_MIRROR);
  FakeResource* slow = resources->Add(RCF_MIRROR);
  FakeResource* dcdn = resources->Add(RCF_DCDN);
  origin->received = 100;
  fast->received = 1000;
  slow->received = 10;
  dcdn->received = 5;

  std::vector<IResource*> list;
  EXPECT_EQ(dispatcher->getResource(RCF_MIRROR, list), 0);
  EXPECT_EQ(list.size(), 2u);
  list.clear();
  EXPECT_EQ(dispatcher->getResource(static_cast<ResComeFrom>(RCF_ORIGIN | RCF_DCDN), list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE((list[0] == origin && list[1] == dcdn) || (list[0] == dcdn && list[1] == origin));

  uint64_t speed = 7, bytes = 7;
  dispatcher->getTransferInfo(static_cast<ResComeFrom>(RCF_MIRROR | RCF_DCDN), &speed, &bytes);
  EXPECT_EQ(bytes, 1015u);
  EXPECT_EQ(speed, 0u);

  TAG_ZV_TASK_INFO_EEX info;
  EXPECT_EQ(dispatcher->GetTaskInfoEx(&info), 9000);
  EXPECT_EQ(info.serverInUse, 4);
  EXPECT_EQ(info.serverAbandoned, 0);
  // A dropped source moves to the abandoned counter; the origin's state is the registry's.
  dispatcher->RemoveResource(slow);
  EXPECT_EQ(dispatcher->GetTaskInfoEx(&info), 9000);
  EXPECT_EQ(info.serverInUse, 3);
  EXPECT_EQ(info.serverAbandoned, 1);
  EXPECT_EQ(info.originState, resources->originState());
  list.clear();
  dispatcher->getResource(RCF_MIRROR, list);
  EXPECT_EQ(list, std::vector<IResource*>{fast});
}

// The asynchronous forced dispatch needs the download thread's loop: it never runs
// inside the call, a second request before it ran posts nothing more, and once it ran
// the next request posts again.
TEST(DispatcherOnItsThread, AsynchronousForcedDispatchRunsOnceOnALaterTurn) {
  http_fakes::PipeThread thread;
  ASSERT_EQ(thread.Start(), 0);
  struct Parts {
    ManualDispatchClock clock;
    FakeIndexInfo index;
    FakeDataManager data;
    FakeTask task;
    std::unique_ptr<P2spDownloadDispatcher> dispatcher;
  };
  std::unique_ptr<Parts> p;
  int perDispatch = 0, before = 0;
  thread.Run([&] {
    p = std::make_unique<Parts>();
    p->dispatcher = std::make_unique<P2spDownloadDispatcher>(p->data, &p->task, &p->index, 1, 0,
                                                             std::make_unique<FakeResources>(), p->clock);
    p->index.SetSize(10 * MiB);
    p->data.size = 10 * MiB;
    int start = p->data.refreshes;
    p->dispatcher->DoDispatch(true);
    perDispatch = p->data.refreshes - start;
    before = p->data.refreshes;
    p->dispatcher->ForceDispatcher(true);
    p->dispatcher->ForceDispatcher(true);
    EXPECT_EQ(p->data.refreshes, before) << "dispatched inside the call";
  });
  ASSERT_GT(perDispatch, 0);
  auto waitForRefreshes = [&](int want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int got = 0;
    for (;;) {
      thread.Run([&] { got = p->data.refreshes; });
      if (got >= want || std::chrono::steady_clock::now() > until)
        return got;
      std::this_thread::yield();
    }
  };
  EXPECT_EQ(waitForRefreshes(before + perDispatch), before + perDispatch);
  // Further turns of the loop: the second request had posted nothing.
  for (int i = 0; i < 3; ++i) thread.Run([] {});
  thread.Run([&] {
    EXPECT_EQ(p->data.refreshes, before + perDispatch);
    before = p->data.refreshes;
    p->dispatcher->ForceDispatcher(true);
  });
  EXPECT_EQ(waitForRefreshes(before + perDispatch), before + perDispatch);
  // A dispatcher destroyed with its event still queued withdraws it.
  thread.Run([&] {
    p->dispatcher->ForceDispatcher(true);
    p->dispatcher.reset();
  });
  for (int i = 0; i < 3; ++i) thread.Run([] {});
  thread.Run([&] { p.reset(); });
  thread.Stop();
}

// A pipe that runs into bytes another pipe delivered while the rest of its range is
// delivered or assigned to others would only fetch bytes twice: the next dispatch
// closes it. Any byte of its rest that nobody else has or fetches keeps it.
struct RedundantRow {
  const char* name;
  range otherAssigned;  // the second pipe's range (the first has 2-4 MiB)
  range block;          // what the first pipe delivers after the others' bytes
  bool closed;
};
class RedundantPipe : public Dispatcher, public ::testing::WithParamInterface<RedundantRow> {};
TEST_P(RedundantPipe, ClosedOnlyWhenAllItWouldFetchIsCovered) {
  const RedundantRow& row = GetParam();
  Sized(10 * MiB);
  FakeResource* m1 = resources->Add(RCF_MIRROR);
  FakeResource* m2 = resources->Add(RCF_MIRROR);
  IDataPipe *a = nullptr, *b = nullptr;
  IConnectDispatcher* connect = dispatcher->GetConnectDispatcher();
  ASSERT_TRUE(connect->OpenPipe(m1, &a));
  ASSERT_TRUE(connect->OpenPipe(m2, &b));
  dispatcher->Info().pipeInfos[a].assignedRange = range(2 * MiB, 2 * MiB);
  dispatcher->Info().pipeInfos[b].assignedRange = row.otherAssigned;
  dispatcher->OnRecvData(a, range(2 * MiB, 1 * MiB));
  dispatcher->OnRecvData(b, range(3 * MiB, 64 * 1024));  // b is ahead of a
  dispatcher->OnRecvData(a, row.block);
  EXPECT_EQ(dispatcher->Info().pipeInfos[a].redundant, row.closed) << row.name;
  dispatcher->DoDispatch(true);
  EXPECT_EQ(dispatcher->Info().pipeInfos.count(a) == 0, row.closed) << row.name;
  EXPECT_EQ(dispatcher->Info().pipeInfos.count(b), 1u) << row.name;
}
INSTANTIATE_TEST_SUITE_P(
    All, RedundantPipe,
    ::testing::Values(RedundantRow{"rest_assigned_to_the_other", range(3 * MiB, 1 * MiB), range(3 * MiB, 64 * 1024), true},
                      RedundantRow{"part_of_the_rest_nobody_fetches", range(3 * MiB, 128 * 1024), range(3 * MiB, 64 * 1024),
                                   false},
                      RedundantRow{"new_bytes", range(3 * MiB, 1 * MiB), range(3 * MiB + 64 * 1024, 64 * 1024), false},
                      RedundantRow{"block_only_partly_delivered_before", range(3 * MiB, 1 * MiB),
                                   range(3 * MiB + 32 * 1024, 64 * 1024), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The last bytes of a download: once every byte is received nothing is left to
// dispatch, but a pipe that runs into them is closed all the same; left open it would
// fetch the rest of its range a second time.
TEST_F(Dispatcher, ARedundantPipeIsClosedAlsoOnceEveryByteIsReceived) {
  Sized(10 * MiB);
  FakeResource* m1 = resources->Add(RCF_MIRROR);
  FakeResource* m2 = resources->Add(RCF_MIRROR);
  IDataPipe *a = nullptr, *b = nullptr;
  IConnectDispatcher* connect = dispatcher->GetConnectDispatcher();
  ASSERT_TRUE(connect->OpenPipe(m1, &a));
  ASSERT_TRUE(connect->OpenPipe(m2, &b));
  dispatcher->Info().pipeInfos[a].assignedRange = range(2 * MiB, 8 * MiB);
  dispatcher->Info().pipeInfos[b].assignedRange = range(6 * MiB, 4 * MiB);
  dispatcher->OnRecvData(a, range(2 * MiB, 4 * MiB));
  dispatcher->OnRecvData(b, range(6 * MiB, 4 * MiB));
  data.received = RangeQueue(range(0, 10 * MiB));
  dispatcher->OnRecvData(a, range(6 * MiB, 64 * 1024));
  ASSERT_TRUE(dispatcher->Info().pipeInfos[a].redundant);
  dispatcher->DoDispatch(true);
  EXPECT_FALSE(dispatcher->IsNeedDispatch());
  EXPECT_EQ(dispatcher->Info().pipeInfos.count(a), 0u);
  EXPECT_EQ(dispatcher->Info().pipeInfos.count(b), 1u);
}

TEST(DcdnCodeStatTest, KeepsTenPeersInOrder) {
  P2spDownloadDispatcher::DcdnCodeStat stat;
  FakeResource server(RCF_DCDN);
  EXPECT_FALSE(stat.InsertCode(&server, 5));  // not a peer resource
  std::vector<std::unique_ptr<FakeResource>> peers;
  for (int i = 0; i < 11; ++i) peers.push_back(std::make_unique<FakeResource>(RCF_DCDN, RESOURCE_TYPE_P2P));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(stat.InsertCode(peers[i].get(), i));
  EXPECT_FALSE(stat.InsertCode(peers[10].get(), 99));  // an eleventh peer is not kept
  EXPECT_TRUE(stat.InsertCode(peers[3].get(), 42));    // a known one is updated
  std::string text = stat.Context();
  EXPECT_NE(text.find(peers[3]->GetResourceId() + ":42"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 9);
}

}  // namespace
