#include <gtest/gtest.h>

#include "dispatch_fakes.h"
#include "engine/http_sources/dispatch/BroswerConnectDispatcher.h"
#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"

using namespace dispatch_test;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;

class Connect : public ::testing::Test {
 protected:
  Connect() { info.indexInfo = &index; }
  void Sized(uint64_t size, uint64_t received = 0) {
    index.SetSize(size);
    info.UpdateAssignRangeSize();
    info.uncompleteRanges = RangeQueue(range(received, size - received));
    info.unassignedRanges = info.uncompleteRanges;
  }
  size_t PipesOf(ResComeFrom c) {
    size_t n = 0;
    for (auto& [pipe, pinfo] : info.pipeInfos) n += pinfo.resource->m_comeFrom == c;
    return n;
  }

  TestClock clock;
  FakeIndexInfo index;
  DispatchInfo info{clock};
  FakeResources resources;
  CommonConnectDispatcher common{info, resources, nullptr, 1, 0, nullptr};
};

TEST_F(Connect, WithoutBcidOnlyTheOriginGetsPipes) {
  Sized(100 * MiB);
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  origin->received = 1;  // past its first pipe
  for (int i = 0; i < 3; ++i) resources.Add(RCF_MIRROR);
  for (int i = 0; i < 3; ++i) resources.Add(RCF_PHUB, RESOURCE_TYPE_P2P);
  common.DoDispatch();
  EXPECT_EQ(PipesOf(RCF_ORIGIN), 5u);
  EXPECT_EQ(info.pipeInfos.size(), 5u);

  index.bcid = std::string(20, 'b');
  clock.Advance(1000);
  common.DoDispatch();
  EXPECT_EQ(PipesOf(RCF_MIRROR), 3u);
  EXPECT_EQ(PipesOf(RCF_PHUB), 3u);
  EXPECT_EQ(info.mirrorPipeCount, 3u);
}

struct MaxCase {
  uint64_t size, received;
  uint32_t origin;
};
const MaxCase kMaxCases[] = {
    {1 * MiB, 0, 2},          // 1 MiB unit, one unit left
    {100 * MiB, 0, 5},        // 25 units, capped by the setting's 5
    {100 * MiB, 96 * MiB, 2}, // one 4 MiB unit left
    {10 * MiB, 4 * MiB, 3},   // 6 MiB left in 2 MiB units
};
class OriginMax : public Connect, public ::testing::WithParamInterface<MaxCase> {};
TEST_P(OriginMax, ByWhatIsLeft) {
  Sized(GetParam().size, GetParam().received);
  common.UpdateDispatchInfo();
  EXPECT_EQ(common.OriginMaxPipeCount(), GetParam().origin);
  EXPECT_EQ(common.ServerMaxPipeCount(), GetParam().origin + 3);
}
INSTANTIATE_TEST_SUITE_P(All, OriginMax, ::testing::ValuesIn(kMaxCases));

TEST_F(Connect, FirstOriginPipeAndNoRangeSupportGiveExactlyOnePipe) {
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  origin->supportRange = false;
  common.DoDispatch();
  ASSERT_EQ(info.pipeInfos.size(), 1u);
  EXPECT_EQ(info.originFirstPipe, origin->Pipe(0));
  origin->received = 1000;
  for (int i = 0; i < 3; ++i) {
    clock.Advance(1000);
    common.DoDispatch();
  }
  EXPECT_EQ(info.pipeInfos.size(), 1u);
}

TEST_F(Connect, RefusedOpenGivesThePipeBack) {
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  origin->openResult = 5;
  IDataPipe* pipe = reinterpret_cast<IDataPipe*>(1);
  EXPECT_FALSE(common.OpenPipe(origin, &pipe));
  EXPECT_EQ(pipe, nullptr);
  EXPECT_EQ(origin->deleted, 1);
  EXPECT_EQ(origin->m_pipeCount, 0);
  EXPECT_TRUE(info.pipeInfos.empty());
}

TEST_F(Connect, MirrorBackOffGrowsWithItsFailures) {
  FakeResource* mirror = resources.Add(RCF_MIRROR);
  const uint64_t t0 = clock.NowSec();
  ResDispatchInfo& res = info.Res(mirror);
  res.lastOpenTime = t0;
  res.lastCloseTime = t0;
  res.lastFailTime = t0 + 2;
  mirror->m_errorCount = 3;
  // The latest of open + 1, close + 10 and the failure is t0 + 10; 3 x 2000 ms more.
  clock.Set((t0 + 15) * 1000);
  EXPECT_FALSE(common.CanOpenPipe(mirror, 1, 1, 10));
  clock.Set((t0 + 16) * 1000);
  EXPECT_TRUE(common.CanOpenPipe(mirror, 1, 1, 10));
  mirror->m_errorCount = 0;
  clock.Set((t0 + 9) * 1000);
  EXPECT_FALSE(common.CanOpenPipe(mirror, 1, 1, 10));  // close interval
  clock.Set((t0 + 10) * 1000);
  EXPECT_TRUE(common.CanOpenPipe(mirror, 1, 1, 10));
  EXPECT_FALSE(common.CanOpenPipe(mirror, 0, 1, 10));   // the pipe maximum
}

TEST_F(Connect, PeerClassOpensTwelveThenWaitsASecond) {
  Sized(100 * MiB);
  index.bcid = std::string(20, 'b');
  for (int i = 0; i < 30; ++i) resources.Add(RCF_PHUB, RESOURCE_TYPE_P2P)->pipeType = PIPE_TYPE_P2P;
  common.DoDispatch();
  EXPECT_EQ(PipesOf(RCF_PHUB), 12u);
  clock.Advance(500);
  common.DoDispatch();
  EXPECT_EQ(PipesOf(RCF_PHUB), 12u);
  clock.Advance(600);
  common.DoDispatch();
  EXPECT_EQ(PipesOf(RCF_PHUB), 24u);
  EXPECT_EQ(common.PeerClass(RCF_PHUB).openPipeCount, 24u);
}

// An offline server (a member's source among them) starts with one pipe as every
// server does; once it has delivered bytes it gets more in the same tick, up to four
// pipes of the class together, and a closed one is replaced without the servers'
// ten-second wait. One connection to a source faster than the origin would fetch most
// of the file alone, slower than the origin's several pipes.
TEST_F(Connect, AnOfflineServerThatDeliversGetsUpToFourPipesAtOnce) {
  Sized(100 * MiB);
  index.bcid = std::string(20, 'b');
  FakeResource* a = resources.Add(RCF_OFFLINE);
  FakeResource* b = resources.Add(RCF_OFFLINE);
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 1);
  EXPECT_EQ(b->m_pipeCount, 1);
  clock.Advance(1000);
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 1) << "no bytes yet: one pipe";

  info.Res(a).recvBytes = 1 * MiB;
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 3) << "the class's four less b's pipe, in the same tick";
  EXPECT_EQ(info.offlinePipeCount, 4u);
  info.Res(b).recvBytes = 1 * MiB;
  common.DoDispatch();
  EXPECT_EQ(b->m_pipeCount, 1) << "the class is full";

  common.ClosePipe(a->Pipe(0));
  EXPECT_EQ(info.offlinePipeCount, 3u);
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 3) << "replaced at once";
  EXPECT_EQ(PipesOf(RCF_OFFLINE), 4u);

  // A source whose pipes fail backs off as before (2 s a failure): the free pipe goes
  // to the other source, and the next one to it once its wait is over.
  common.ClosePipe(a->Pipe(0));
  a->m_errorCount = 2;
  info.Res(a).lastFailTime = clock.NowSec();
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 2);
  EXPECT_EQ(b->m_pipeCount, 2);
  clock.Advance(3000);
  common.ClosePipe(b->Pipe(0));
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 2) << "still waiting";
  common.ClosePipe(b->Pipe(0));
  clock.Advance(1000);
  common.DoDispatch();
  EXPECT_EQ(a->m_pipeCount, 3);
  EXPECT_EQ(info.offlinePipeCount, 4u);
}

struct ShareCase {
  uint64_t speed;  // of the worst of four mirror pipes; the others carry 1000 KiB/s together... each
  bool closed;
};
const ShareCase kShareCases[] = {{20 * KiB, false}, {5 * KiB, true}};
class MirrorShare : public Connect, public ::testing::WithParamInterface<ShareCase> {};
TEST_P(MirrorShare, LowSpeedMirrorClosedOnlyOnceTheMaximaAreFull) {
  Sized(1 * MiB);  // origin maximum 2, server maximum 5
  index.bcid = std::string(20, 'b');
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  origin->received = 1;
  std::vector<FakeResource*> mirrors;
  for (int i = 0; i < 5; ++i) mirrors.push_back(resources.Add(RCF_MIRROR));
  common.DoDispatch();
  ASSERT_EQ(PipesOf(RCF_MIRROR), 5u);
  ASSERT_EQ(PipesOf(RCF_ORIGIN), 2u);
  clock.Advance(11000);  // old enough to be judged
  // The class sum is 1000 KiB/s: 2 % stays, 0.5 % goes.
  for (int i = 0; i < 5; ++i) {
    FakePipe* p = mirrors[i]->Pipe(0);
    p->state = DPS_DOWNLOADING;
    p->SetSpeed(i == 0 ? GetParam().speed : (1000 * KiB - GetParam().speed) / 4);
  }
  for (int i = 0; i < 2; ++i) origin->Pipe(i)->state = DPS_DOWNLOADING;
  common.UpdateDispatchInfo();
  common.HandleClosePipe();
  EXPECT_EQ(mirrors[0]->m_pipeCount == 0, GetParam().closed);
  EXPECT_EQ(mirrors[0]->m_score, GetParam().closed ? 49 : 50);
}
INSTANTIATE_TEST_SUITE_P(All, MirrorShare, ::testing::ValuesIn(kShareCases));

TEST_F(Connect, FirstOriginPipeClosedOnSixtyFourBitSums) {
  // A 6 GiB file: the first pipe has 4.5 GiB, the origin 4.5 GiB + a quarter unit + 1.
  Sized(6ull << 30);
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  IDataPipe* first = nullptr;
  IDataPipe* second = nullptr;
  ASSERT_TRUE(common.OpenPipe(origin, &first));
  ASSERT_TRUE(common.OpenPipe(origin, &second));
  info.originFirstPipe = first;
  static_cast<FakePipe*>(first)->recvBytes = 4608ull * MiB;
  origin->received = 4608ull * MiB + info.assignRangeSize / 4;
  common.UpdateDispatchInfo();
  EXPECT_FALSE(common.CanCloseOriginFirstPipe());  // not more than a quarter unit beyond
  origin->received += 1;
  EXPECT_TRUE(common.CanCloseOriginFirstPipe());
  common.HandleClosePipe();
  EXPECT_EQ(info.originFirstPipe, nullptr);
  EXPECT_EQ(origin->m_pipeCount, 1);
}

TEST_F(Connect, PriorityOriginConnectTimeoutDoubles) {
  Sized(100 * MiB);
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  origin->newPipeState = DPS_CONNECTING;
  info.priorRanges = RangeQueue(range(0, 64 * KiB));
  info.priorStartTime = clock.NowMs();
  uint64_t expect = 2000;
  for (int round = 0; round < 7; ++round) {
    IDataPipe* pipe = nullptr;
    ASSERT_TRUE(common.OpenPipe(origin, &pipe));
    info.priorState = 3;
    clock.Advance(expect);
    common.HandleClosePipe();
    EXPECT_EQ(origin->m_pipeCount, 1) << "closed before " << expect << " ms";
    clock.Advance(1);
    common.HandleClosePipe();
    EXPECT_EQ(origin->m_pipeCount, 0) << "kept after " << expect << " ms";
    expect = std::min<uint64_t>(expect * 2, 64000);
    EXPECT_EQ(static_cast<uint64_t>(common.OriginConnectTimeout()), expect);
  }
}

TEST_F(Connect, BrowserOpensOnlyTheOriginAndBacksOff) {
  BroswerConnectDispatcher browser(info, resources, nullptr, 1, 0);
  index.bcid = std::string(20, 'b');
  resources.Add(RCF_MIRROR);
  resources.Add(RCF_PHUB, RESOURCE_TYPE_P2P);
  browser.DoDispatch();
  EXPECT_TRUE(info.pipeInfos.empty());  // no origin: nothing

  FakeResource* origin = resources.Add(RCF_ORIGIN);
  browser.DoDispatch();
  ASSERT_EQ(info.pipeInfos.size(), 1u);
  EXPECT_EQ(info.originFirstPipe, browser.BrowserPipe());
  std::vector<IDataPipe*> connected;
  browser.GetConnectedPipes(connected);
  EXPECT_EQ(connected.size(), 1u);

  // Three failures: the next pipe waits 1500 ms after the last one.
  origin->Pipe(0)->state = DPS_FAILED;
  ResDispatchInfo& res = info.Res(origin);
  res.failCount = 3;
  res.lastFailTime = clock.NowSec();
  browser.DoDispatch();
  EXPECT_EQ(origin->m_pipeCount, 0);
  clock.Advance(1000);
  browser.DoDispatch();
  EXPECT_EQ(origin->m_pipeCount, 0);
  clock.Advance(1000);
  browser.DoDispatch();
  EXPECT_EQ(origin->m_pipeCount, 1);
  EXPECT_EQ(info.originFirstPipe, nullptr);  // only the first pipe ever opened is the first pipe

  origin->Pipe(0)->state = DPS_FAILED;
  res.failCount = 20;
  clock.Advance(60000);
  browser.DoDispatch();
  EXPECT_EQ(origin->m_pipeCount, 0);  // the default limit of 20 failures
}

TEST_F(Connect, SwapToBrowserKeepsTheFirstOriginPipe) {
  Sized(100 * MiB);
  index.bcid = std::string(20, 'b');
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  resources.Add(RCF_MIRROR);
  common.DoDispatch();  // the first origin pipe
  origin->received = 1;
  clock.Advance(1000);
  common.DoDispatch();
  ASSERT_GT(info.pipeInfos.size(), 2u);
  IDataPipe* first = info.originFirstPipe;
  ASSERT_NE(first, nullptr);
  BroswerConnectDispatcher browser(info, resources, nullptr, 1, 0);
  browser.BeforeSwapToThisDispatcher();
  EXPECT_EQ(info.pipeInfos.size(), 1u);
  EXPECT_EQ(info.pipeInfos.begin()->first, first);
  EXPECT_EQ(browser.BrowserPipe(), first);
  EXPECT_EQ(info.mirrorPipeCount, 0u);
}

TEST_F(Connect, RemoveResourceClosesItsPipesAndAbandonsIt) {
  Sized(100 * MiB);
  FakeResource* origin = resources.Add(RCF_ORIGIN);
  origin->received = 1;
  common.DoDispatch();
  ASSERT_EQ(origin->m_pipeCount, 5);
  common.RemoveResource(origin);
  EXPECT_EQ(origin->m_pipeCount, 0);
  EXPECT_TRUE(info.pipeInfos.empty());
  EXPECT_EQ(info.resInfos.count(origin), 0u);
  EXPECT_TRUE(origin->m_abandoned);
  EXPECT_NE(info.lastPipeChangeTime, 0u);
}

}  // namespace
