// The connect dispatcher of a BitTorrent sub-task on fake peers: the one budget of the
// three peer classes, the open order and waits, the useless-peer and slowest-pipe
// rules, the range conversion and the per-class counting.
#include <gtest/gtest.h>

#include <json/json.h>

#include "dispatch_fakes.h"
#include "engine/bt/BtHooks.h"
#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/dispatch/BtSubTaskConnectDispatcher.h"
#include "engine/http_sources/dispatch/DownloadDispacher.h"
#include "engine/http_sources/dispatch/IDispatchStrategy.h"
#include "fake_stat.h"
#include "runtime/identity/Setting.h"

using namespace dispatch_test;

namespace {

// The dispatcher is built with this id and Figure reads the statistics under it, so the two must
// agree.
constexpr uint32_t kReportId = 12;

// The settings store with section "BT" / key "max_bt_pipe_count" when budget is set.
class BtSettings {
 public:
  // A negative budget leaves the key out of the settings, so the dispatcher falls back on its
  // default; 0 would be written as a real value.
  explicit BtSettings(int64_t budget = -1) {
    Setting::CreateInstance();
    Json::Value content(Json::objectValue);
    if (budget >= 0)
      content["BT"]["max_bt_pipe_count"] = static_cast<Json::Int64>(budget);
    Setting::GetInstance()->SetContent(content);
  }
  ~BtSettings() { Setting::ReleaseInstance(); }
  // Replaces the whole settings content, not just this key.
  void Budget(int64_t budget) {
    Json::Value content(Json::objectValue);
    content["BT"]["max_bt_pipe_count"] = static_cast<Json::Int64>(budget);
    Setting::GetInstance()->SetContent(content);
  }
};

class BtConnectBase : public ::testing::Test {
 protected:
  // The settings member is filled before this body runs, so the budget is in place when the
  // dispatcher is made. The body then describes a file of 1000000 bytes with nothing downloaded
  // and nothing assigned to a pipe.
  explicit BtConnectBase(int64_t budget) : settings(budget) {
    info.indexInfo = &index;
    connect = std::make_unique<BtSubTaskConnectDispatcher>(info, resources, nullptr, 1, kReportId, nullptr);
    index.SetSize(1000000);
    info.uncompleteRanges = RangeQueue(range(0, 1000000));
    info.unassignedRanges = info.uncompleteRanges;
  }
  // A BitTorrent peer of class c whose pipes open connected and offer the whole file.
  FakeResource* Peer(ResComeFrom c) {
    FakeResource* r = resources.Add(c, RESOURCE_TYPE_BT);
    r->pipeType = PIPE_TYPE_BT;
    return r;
  }
  FakePipe* OpenOn(FakeResource* r) {
    IDataPipe* pipe = nullptr;
    // Opens a pipe directly, without waiting for a tick to choose the peer. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(connect->OpenPipe(r, &pipe));
    return static_cast<FakePipe*>(pipe);
  }
  uint64_t Figure(const char* key) {
    auto values = stat.ById(kReportId).values;
    auto it = values.find(key);
    // A figure never reported reads as 0, so expecting 0 also covers a key that is absent.
    return it == values.end() ? 0 : it->second;
  }
  // One tick of the dispatcher (refresh, close, open) as the task dispatcher runs it.
  void Tick() { connect->DoDispatch(); }

  // The order of these members matters: info is built on clock, and connect, declared last, is
  // destroyed first, while the info and resources it was given still exist.
  FakeStat stat;
  BtSettings settings;
  TestClock clock;
  FakeIndexInfo index;
  DispatchInfo info{clock};
  FakeResources resources;
  std::unique_ptr<BtSubTaskConnectDispatcher> connect;
};

class BtConnect : public BtConnectBase {
 protected:
  BtConnect() : BtConnectBase(-1) {}
};

class BtConnectSmallBudget : public BtConnectBase {
 protected:
  BtConnectSmallBudget() : BtConnectBase(3) {}
};

// No key is in the settings here, so this is the built-in value.
TEST_F(BtConnect, TheBudgetDefaultsToAHundred) { EXPECT_EQ(connect->BtPipeBudget(), 100u); }

TEST_F(BtConnectSmallBudget, TheThreeClassesShareOneBudgetReadOnce) {
  // This call comes before the settings change, so the budget has been read by then.
  EXPECT_EQ(connect->BtPipeBudget(), 3u);
  settings.Budget(50);  // read once: a later change does not count
  // Four peers compete for three places, so exactly one has to wait and shows the order of the
  // classes.
  FakeResource* t1 = Peer(RCF_BT_TRACKER);
  FakeResource* t2 = Peer(RCF_BT_TRACKER);
  FakeResource* p1 = Peer(RCF_BT_PEX);
  FakeResource* d1 = Peer(RCF_BT_DHT);
  Tick();
  EXPECT_EQ(connect->BtPipeBudget(), 3u);
  EXPECT_EQ(connect->OpenBtPipeCount(), 3u);
  EXPECT_TRUE(connect->IsReachBtPipeCountLimit());
  // Tracker peers first, then peer exchange, then the DHT: the DHT peer waits.
  EXPECT_EQ(t1->m_pipeCount, 1);
  EXPECT_EQ(t2->m_pipeCount, 1);
  EXPECT_EQ(p1->m_pipeCount, 1);
  EXPECT_EQ(d1->m_pipeCount, 0);
  EXPECT_EQ(connect->BtClass(RCF_BT_TRACKER).openPipeCount, 2u);
  EXPECT_EQ(connect->BtClass(RCF_BT_PEX).openPipeCount, 1u);
  // A pipe that goes makes room for the waiting peer at the next tick.
  connect->ClosePipe(t1->Pipe(0));
  EXPECT_EQ(connect->OpenBtPipeCount(), 2u);
  Tick();
  // Two of three places were taken and the clock has not moved since the close. The peer just
  // closed is still waiting, so the free place goes to the DHT peer.
  EXPECT_EQ(d1->m_pipeCount, 1);
  EXPECT_EQ(t1->m_pipeCount, 0) << "5 s after its close";
}

TEST_F(BtConnect, APeerGetsOnePipeAndWaitsFiveSecondsAfterItsClose) {
  FakeResource* peer = Peer(RCF_BT_DHT);
  Tick();
  Tick();
  // The second tick finds the peer's pipe still open and must not create another.
  EXPECT_EQ(peer->created, 1);
  connect->ClosePipe(peer->Pipe(0));
  clock.Advance(4000);
  Tick();
  EXPECT_EQ(peer->m_pipeCount, 0);
  // This makes 5000 ms since the close: the wait is over at five seconds exactly, not only after
  // them.
  clock.Advance(1000);
  Tick();
  EXPECT_EQ(peer->m_pipeCount, 1);
}

TEST_F(BtConnect, WhileAPriorityRangeWaitsAClosedPeerIsUsedAgainAtOnce) {
  FakeResource* peer = Peer(RCF_BT_PEX);
  Tick();
  connect->ClosePipe(peer->Pipe(0));
  // The clock is not advanced in this test, so the second pipe can only come from the five-second
  // wait being skipped for the priority range.
  info.priorState = 3;
  info.priorRanges = RangeQueue(range(0, 1000));
  Tick();
  EXPECT_EQ(peer->m_pipeCount, 1);
  EXPECT_EQ(peer->created, 2);
}

TEST_F(BtConnect, APeerWhosePipesFailedWaitsForItsFailureCount) {
  FakeResource* peer = Peer(RCF_BT_TRACKER);
  peer->m_errorCount = 3;  // three connects failed: 3 x 2 s after the last failure
  // This time is in seconds while the clock advances in milliseconds. Three failures mean 6 s:
  // after 5000 ms the peer still waits, after 6000 ms it gets its pipe.
  info.Res(peer).lastFailTime = clock.NowSec();
  Tick();
  EXPECT_EQ(peer->m_pipeCount, 0);
  clock.Advance(5000);
  Tick();
  EXPECT_EQ(peer->m_pipeCount, 0);
  clock.Advance(1000);
  Tick();
  EXPECT_EQ(peer->m_pipeCount, 1);
}

TEST_F(BtConnect, APipeThatDoesNotOpenIsDeletedThroughItsResource) {
  FakeResource* peer = Peer(RCF_BT_DHT);
  // Makes the open fail after the pipe object was created. The object must go back to its
  // resource, one created and one deleted, and neither the open count nor the total may include
  // it.
  peer->openResult = 1;
  Tick();
  EXPECT_EQ(peer->created, 1);
  EXPECT_EQ(peer->deleted, 1);
  EXPECT_EQ(connect->OpenBtPipeCount(), 0u);
  EXPECT_EQ(Figure("DHTPipeTotalCnt"), 0u);
}

// Names the four figures of one peer class: peers used, pipes opened, peers that delivered and
// pipes that delivered. They are spelled out per row because the tracker keys follow another
// pattern than the DHT and PEX ones.
struct UseCase {
  const char* name;
  ResComeFrom c;
  const char* resUse;
  const char* pipeTotal;
  const char* resRecv;
  const char* pipeRecv;
};
const UseCase kUseCases[] = {
    {"dht", RCF_BT_DHT, "DHTResUseCnt", "DHTPipeTotalCnt", "DHTResRecvCnt", "DHTPipeRecvCnt"},
    {"pex", RCF_BT_PEX, "PEXResUseCnt", "PEXPipeTotalCnt", "PEXResRecvCnt", "PEXPipeRecvCnt"},
    {"tracker", RCF_BT_TRACKER, "BtTrackerResUseCount", "BtTrackerPipeTotalCount", "BtTrackerResRecvDataCount",
     "BtTrackerPipeRecvDataCount"},
};
// The parameter comes in through WithParamInterface because BtConnect is already a gtest fixture;
// TestWithParam would bring in a second Test base.
class BtConnectStat : public BtConnect, public ::testing::WithParamInterface<UseCase> {};

// Follows one peer through three pipes. The first closes empty, the second with 16384 bytes and
// the third with 1 byte, so the figures end at one peer used, one peer delivering and two pipes
// delivering.
TEST_P(BtConnectStat, CountsPeersAndPipesAtOpenAndAtClose) {
  const UseCase& c = GetParam();
  FakeResource* peer = Peer(c.c);
  FakePipe* first = OpenOn(peer);
  EXPECT_EQ(Figure(c.resUse), 1u);
  EXPECT_EQ(Figure(c.pipeTotal), 1u);
  EXPECT_EQ(connect->BtClass(c.c).openPipeCount, 1u);
  EXPECT_EQ(connect->BtClass(c.c).recentOpenCount, 1u);
  // Closed without data: no delivery counted.
  connect->ClosePipe(first);
  EXPECT_EQ(connect->BtClass(c.c).openPipeCount, 0u);
  EXPECT_EQ(Figure(c.resRecv), 0u);
  EXPECT_EQ(Figure(c.pipeRecv), 0u);
  // The second pipe on the same peer raises only the pipe count.
  FakePipe* second = OpenOn(peer);
  EXPECT_EQ(Figure(c.resUse), 1u);
  EXPECT_EQ(Figure(c.pipeTotal), 2u);
  // The bytes must be set before ClosePipe, since delivery is counted at the close.
  second->recvBytes = 16384;
  connect->ClosePipe(second);
  EXPECT_EQ(Figure(c.resRecv), 1u);
  EXPECT_EQ(Figure(c.pipeRecv), 1u);
  FakePipe* third = OpenOn(peer);
  third->recvBytes = 1;
  connect->ClosePipe(third);
  EXPECT_EQ(Figure(c.resRecv), 1u) << "a peer counts as delivering once";
  EXPECT_EQ(Figure(c.pipeRecv), 2u);
  // A pipe the bookkeeping does not know is left alone.
  FakePipe stranger;
  // This pipe was never opened through the dispatcher, so closing it must change no figure.
  connect->ClosePipe(&stranger);
  EXPECT_EQ(Figure(c.pipeRecv), 2u);
}
INSTANTIATE_TEST_SUITE_P(Table, BtConnectStat, ::testing::ValuesIn(kUseCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A mirror is outside the three BitTorrent classes: it must not use up their budget, and goes into
// the server figures and mirrorPipeCount instead.
TEST_F(BtConnect, OtherClassesKeepTheCommonCounting) {
  FakeResource* mirror = resources.Add(RCF_MIRROR);
  FakePipe* pipe = OpenOn(mirror);
  EXPECT_EQ(connect->OpenBtPipeCount(), 0u);
  EXPECT_EQ(Figure("ServerPipeOpenCount"), 1u);
  EXPECT_EQ(info.mirrorPipeCount, 1u);
  connect->ClosePipe(pipe);
  EXPECT_EQ(info.mirrorPipeCount, 0u);
}

// A peer that offers nothing the file still needs, and none of the neighbours' bytes
// its boundary pieces need, loses its pipe and is dropped at the next tick.
struct UselessCase {
  const char* name;
  int32_t state;
  RangeQueue canDownload;  // file positions
  RangeQueue original;     // torrent positions
  // Whether the peer loses its pipe, is marked abandoned and has its score lowered by one; the
  // test expects all three together or none.
  bool dropped;
};
// The file needs positions 0 to 999999, and the neighbours' bytes needed are 1500000 to 1500999 in
// torrent positions. One byte inside either range is enough to keep a peer: 999999 is the last
// byte of the file and 1500000 the first of the neighbours'. The last two rows offer nothing and
// are still kept, because a pipe that is downloading or choked is not judged.
const UselessCase kUselessCases[] = {
    {"nothing_needed_connected", DPS_CONNECTED, RangeQueue(range(2000000, 10)), RangeQueue(), true},
    {"nothing_needed_idle", DPS_IDLE, RangeQueue(), RangeQueue(range(0, 100)), true},
    {"file_bytes_needed", DPS_CONNECTED, RangeQueue(range(999999, 1)), RangeQueue(), false},
    {"only_neighbours_bytes_needed", DPS_IDLE, RangeQueue(), RangeQueue(range(1500000, 1)), false},
    {"downloading_is_left_alone", DPS_DOWNLOADING, RangeQueue(), RangeQueue(), false},
    {"choked_is_left_alone", DPS_CHOKED, RangeQueue(), RangeQueue(), false},
};
class BtConnectUseless : public BtConnect, public ::testing::WithParamInterface<UselessCase> {};

TEST_P(BtConnectUseless, APeerWithNothingNeededIsDroppedAtTheNextTick) {
  const UselessCase& c = GetParam();
  info.specialUncompleteRanges = RangeQueue(range(1500000, 1000));
  FakeResource* peer = Peer(RCF_BT_PEX);
  FakePipe* pipe = OpenOn(peer);
  pipe->state = c.state;
  pipe->canDownload = c.canDownload;
  pipe->original = c.original;
  const int32_t score = peer->m_score;
  // Runs the closing step alone. A whole tick would also open pipes and could blur the counts
  // checked below.
  connect->HandleClosePipe();
  EXPECT_EQ(peer->m_pipeCount, c.dropped ? 0 : 1);
  EXPECT_EQ(peer->m_abandoned, c.dropped);
  EXPECT_EQ(peer->m_score, c.dropped ? score - 1 : score);
  EXPECT_EQ(connect->OpenBtPipeCount(), c.dropped ? 0u : 1u);
}
INSTANTIATE_TEST_SUITE_P(Table, BtConnectUseless, ::testing::ValuesIn(kUselessCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BtConnect, ADroppedPeerIsNotOpenedAgain) {
  FakeResource* peer = Peer(RCF_BT_TRACKER);
  // These positions lie far beyond the 1000000 bytes of the file, so the peer has nothing to give.
  peer->canDownload = RangeQueue(range(5000000, 10));
  Tick();
  ASSERT_EQ(peer->m_pipeCount, 1);
  Tick();  // the tick after the open finds it useless
  EXPECT_TRUE(peer->m_abandoned);
  // Ten seconds is well past the five-second wait after a close, so only the abandoned mark can
  // keep the peer from a second pipe.
  clock.Advance(10000);
  Tick();
  EXPECT_EQ(peer->created, 1);
}

// The slowest pipe is replaced once the budget is 95 % spent.
class BtConnectLowSpeed : public BtConnect {
 protected:
  // n open BitTorrent pipes: `old` of them downloading for more than 10 s (candidates
  // for the worst pipe) at oldSpeed, the rest young, their speeds summing to youngSum.
  std::vector<FakePipe*> Fill(uint32_t n, uint32_t old, uint64_t oldSpeed, uint64_t youngSum) {
    std::vector<FakePipe*> pipes;
    for (uint32_t i = 0; i < old; ++i) {
      FakePipe* p = OpenOn(Peer(RCF_BT_DHT));
      p->state = DPS_DOWNLOADING;
      pipes.push_back(p);
    }
    // The pipes opened so far are now just over 10 s old, and those opened below have age zero.
    // Opening them all before this step would make each one a candidate.
    clock.Advance(10001);
    for (uint32_t i = old; i < n; ++i) {
      // The young pipes avoid the DHT class, so its speed sum is that of the old pipes alone.
      FakePipe* p = OpenOn(Peer(i % 2 ? RCF_BT_TRACKER : RCF_BT_PEX));
      p->state = DPS_DOWNLOADING;
      pipes.push_back(p);
    }
    const uint32_t young = n - old;
    // The share is a whole-number division, so the sum can fall a little short: 790000 over 99
    // pipes gives 7979 each, 789921 in all.
    for (uint32_t i = 0; i < n; ++i)
      pipes[i]->SetSpeed(i < old ? oldSpeed : (young ? youngSum / young : 0));
    // Must follow the speeds, since this call works out the sums the closing step uses.
    connect->UpdateDispatchInfo();
    return pipes;
  }
};

struct LowSpeedCase {
  const char* name;
  uint32_t open;
  uint64_t worst;     // bytes per second of the one old pipe
  uint64_t othersSum; // of the young ones
  bool closed;
};
// With a budget of 100 the rule starts at 95 open pipes. The worst pipe is then measured against a
// hundredth of the total speed. Of 800 kB that is 8000, so 10000 is kept; of 1200 kB it is about
// 12000, so 10000 is closed; of 1000 kB it is exactly 10000, and an equal speed is kept. A worst
// pipe at zero is closed even when the others are idle too.
const LowSpeedCase kLowSpeedCases[] = {
    {"94_pipes_never", 94, 0, 0, false},
    {"95_pipes_close_an_idle_one", 95, 0, 0, true},
    {"idle_worst_among_idle_others", 100, 0, 0, true},
    {"10kB_of_800kB_is_kept", 100, 10000, 790000, false},
    {"10kB_of_1200kB_is_closed", 100, 10000, 1190000, true},
    {"10kB_of_exactly_a_hundred_shares_is_kept", 100, 10000, 990000, false},
};
class BtConnectLowSpeedTable : public BtConnectLowSpeed, public ::testing::WithParamInterface<LowSpeedCase> {};

TEST_P(BtConnectLowSpeedTable, ClosesTheSlowestPipeOnlyNearTheBudget) {
  const LowSpeedCase& c = GetParam();
  std::vector<FakePipe*> pipes = Fill(c.open, 1, c.worst, c.othersSum);
  FakePipe* worst = pipes[0];
  // The peer is looked up before the close, so the checks afterwards need not touch a pipe that
  // may be gone.
  FakeResource* worstPeer = static_cast<FakeResource*>(info.GetPipeResourcePtr(worst));
  EXPECT_EQ(connect->BtClassSpeed(RCF_BT_DHT), c.worst);
  connect->HandleClosePipe();
  EXPECT_EQ(worstPeer->m_pipeCount, c.closed ? 0 : 1);
  EXPECT_EQ(connect->OpenBtPipeCount(), c.closed ? c.open - 1 : c.open);
  // Replaced, not dropped: the peer may get a pipe again.
  EXPECT_FALSE(worstPeer->m_abandoned);
}
INSTANTIATE_TEST_SUITE_P(Table, BtConnectLowSpeedTable, ::testing::ValuesIn(kLowSpeedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(BtConnectLowSpeed, AtMostOnePipeIsReplacedPerTick) {
  // Five old idle pipes all qualify. After one close 99 are open, still above the threshold of 95,
  // so the budget alone would not stop a second close.
  std::vector<FakePipe*> pipes = Fill(100, 5, 0, 0);
  connect->HandleClosePipe();
  EXPECT_EQ(connect->OpenBtPipeCount(), 99u);
  uint32_t lowMarked = 0;
  // Each peer was given one pipe, so a peer without any marks a closed pipe.
  for (FakeResource* r : resources.all)
    if (r->m_pipeCount == 0)
      ++lowMarked;
  EXPECT_EQ(lowMarked, 1u);
}

TEST_F(BtConnect, SpeedSumsFollowTheOpenPipesOfEachClass) {
  FakePipe* t = OpenOn(Peer(RCF_BT_TRACKER));
  FakePipe* p = OpenOn(Peer(RCF_BT_PEX));
  FakePipe* d1 = OpenOn(Peer(RCF_BT_DHT));
  // Two pipes in one class show that speeds are added, 3000 + 5000 = 8000, and not overwritten.
  FakePipe* d2 = OpenOn(Peer(RCF_BT_DHT));
  t->SetSpeed(1000);
  p->SetSpeed(2000);
  d1->SetSpeed(3000);
  d2->SetSpeed(5000);
  connect->UpdateDispatchInfo();
  EXPECT_EQ(connect->BtClassSpeed(RCF_BT_TRACKER), 1000u);
  EXPECT_EQ(connect->BtClassSpeed(RCF_BT_PEX), 2000u);
  EXPECT_EQ(connect->BtClassSpeed(RCF_BT_DHT), 8000u);
  // The sums go to zero although the pipes are still open and keep their speeds.
  connect->ResetBtResourceSpeed();
  EXPECT_EQ(connect->BtClassSpeed(RCF_BT_DHT), 0u);
}

// A BitTorrent pipe's range is a torrent range; the task sees file positions.
struct ConvertCase {
  const char* name;
  int32_t type;
  // For a BitTorrent pipe this counts from the start of the torrent, for other pipes from the
  // start of the file.
  range uncomplete;
  range expect;
};
constexpr uint64_t kOffset = 1000000;
// The file starts at torrent position 1000000, so 1016384 becomes 16384. A range that starts
// before the file gives an empty one, even where it reaches in: 100 bytes from 999999 would cover
// 99 bytes of the file. A range without an end keeps its end at range::nlength and only its start
// moves, so the length shrinks to nlength - 5. The row past 4 GiB fails if a position is cut to 32
// bits.
const ConvertCase kConvertCases[] = {
    {"bt_inside_the_file", PIPE_TYPE_BT, {kOffset + 16384, 16384}, {16384, 16384}},
    {"bt_at_the_file_start", PIPE_TYPE_BT, {kOffset, 100}, {0, 100}},
    {"bt_before_the_file", PIPE_TYPE_BT, {kOffset - 1, 100}, {0, 0}},
    {"bt_neighbours_bytes_before", PIPE_TYPE_BT, {0, 16384}, {0, 0}},
    {"bt_running_to_the_end", PIPE_TYPE_BT, {kOffset + 5, range::nlength - kOffset - 5}, {5, range::nlength - 5}},
    {"bt_open_length", PIPE_TYPE_BT, {kOffset + 5, range::nlength}, {5, range::nlength - 5}},
    {"bt_past_4_GiB", PIPE_TYPE_BT, {kOffset + (5ull << 32), 16384}, {5ull << 32, 16384}},
    {"http_unchanged", PIPE_TYPE_HTTP, {16384, 100}, {16384, 100}},
};
class BtConnectConvert : public BtConnect, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(BtConnectConvert, TheUncompleteRangeInFilePositions) {
  const ConvertCase& c = GetParam();
  // Set for the HTTP row as well, which shows that the offset is applied by pipe type.
  info.fileOffset = kOffset;
  FakePipe pipe;
  pipe.type = c.type;
  pipe.m_uncompleteRange = c.uncomplete;
  const range got = connect->GetPipeUncompleteRanges(&pipe);
  EXPECT_EQ(got.pos, c.expect.pos);
  // Compares the end and not the length, so an open range is checked by where it stops.
  EXPECT_EQ(got.end(), c.expect.end());
}
INSTANTIATE_TEST_SUITE_P(Table, BtConnectConvert, ::testing::ValuesIn(kConvertCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The engine start-up registers the pair of strategy 6; other types get none from here.
TEST(BtDispatchRegistration, TheStartUpMakesThePairOfABitTorrentSubTaskOnly) {
  // Must run first: it fills in the hook that is read on the next line.
  BtRegisterHooks();
  auto make = bt_hooks().make_dispatch_pair;
  ASSERT_NE(make, nullptr);
  TestClock clock;
  DispatchInfo info{clock};
  FakeResources resources;
  IConnectDispatcher* connect = nullptr;
  IDispatchStrategy* strategy = nullptr;
  // For each of these types the hook must return false and leave both pointers null, so a caller
  // can tell that it has to make its own pair.
  for (int32_t type : std::vector<int32_t>{DOWNLOAD_STRATEGY_COMMON, DOWNLOAD_STRATEGY_BROWSER, DOWNLOAD_STRATEGY_PREFETCH, 99}) {
    EXPECT_FALSE(make(type, info, resources, nullptr, 1, 2, nullptr, &connect, &strategy)) << type;
    EXPECT_EQ(connect, nullptr);
    EXPECT_EQ(strategy, nullptr);
  }
  ASSERT_TRUE(make(DOWNLOAD_STRATEGY_BT_SUB_TASK, info, resources, nullptr, 1, 2, nullptr, &connect, &strategy));
  // The hook hands back interface pointers; the cast shows which class is behind this one.
  EXPECT_NE(dynamic_cast<BtSubTaskConnectDispatcher*>(connect), nullptr);
  EXPECT_EQ(strategy->GetStrategyName(), "BtSubTaskDispatchStrategy");
  // Both objects belong to the caller once the hook has returned true.
  delete strategy;
  delete connect;
  // The hooks outlive this test, so they are emptied again for whatever runs later in the same
  // process.
  BtClearHooks();
  EXPECT_EQ(bt_hooks().make_dispatch_pair, nullptr);
}

}  // namespace
