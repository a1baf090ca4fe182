#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "fakes/FakeIgd.h"
#include "fake_stat.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/threads/zvTimer.h"

namespace {

struct PortCase {
  const char* name;
  const char* local_ip;
  uint16_t a, b;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }


const PortCase kPortCases[] = {
    {"Octet23", "192.168.1.23", 13735, 27447},
    {"Octet200IsSignedMinus56", "192.168.1.200", 13656, 27368},
    {"Octet0", "10.0.0.0", 13712, 27424},
    {"Octet127", "10.0.0.127", 13839, 27551},
    {"Octet128IsMinus128", "10.0.0.128", 13584, 27296},
    {"NoAddress", "0.0.0.0", 13712, 27424},
};

class UpnpExternalPorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(UpnpExternalPorts, FromLastOctet) {
  uint16_t a = 0, b = 0;
  Upnpc::ExternalPortsFor(inet_addr(GetParam().local_ip), &a, &b);
  EXPECT_EQ(a, GetParam().a);
  EXPECT_EQ(b, GetParam().b);
}

INSTANTIATE_TEST_SUITE_P(All, UpnpExternalPorts, ::testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Against the test gateway ----

constexpr uint16_t kDirect = 4001, kUdp = 4002, kBroker = 4003;
constexpr uint16_t kExtA = 13735, kExtB = 27447;  // local address ...23

uint32_t g_local_ip = 0;
int g_refreshes = 0;
uint32_t FakeLocalIp() { return g_local_ip; }
uint32_t FakeRefreshLocalIp() {
  ++g_refreshes;
  return g_local_ip;
}

struct P2pCalls {
  int pings = 0, sn_pings = 0, nat_starts = 0, in_nat = -1, multi_nat = -1;
  uint32_t nat_ip = 0;
  bool wrong_thread = false;
  std::thread::id owner;
};
P2pCalls g_p2p;

void CheckThread() {
  if (std::this_thread::get_id() != g_p2p.owner)
    g_p2p.wrong_thread = true;
}
uint32_t NatIp() {
  CheckThread();
  return g_p2p.nat_ip;
}
void SetMultiNat(int32_t f) {
  CheckThread();
  g_p2p.multi_nat = f;
}
int32_t NatTryStart() {
  CheckThread();
  return ++g_p2p.nat_starts, 0;
}
void SetInNat(int32_t f) {
  CheckThread();
  g_p2p.in_nat = f;
}
int32_t Ping() {
  CheckThread();
  return ++g_p2p.pings, 0;
}
int32_t PingSn() {
  CheckThread();
  return ++g_p2p.sn_pings, 0;
}

uint64_t g_clock = 0;
uint64_t Clock(void*) { return g_clock; }

class UpnpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(igd_.Start());
    g_local_ip = inet_addr("192.168.1.23");
    g_refreshes = 0;
    g_p2p = P2pCalls{};
    g_p2p.owner = std::this_thread::get_id();
    WyrP2pHooks h;
    h.nat_get_external_ip = &NatIp;
    h.nat_set_multi_nat = &SetMultiNat;
    h.nat_try_start = &NatTryStart;
    h.set_self_is_in_nat = &SetInNat;
    h.send_ping_cmd = &Ping;
    h.ping_sn_after_upnp = &PingSn;
    wyr_set_p2p_hooks(&h);
    g_clock = 1000;
    timer_ = std::make_unique<zvTimer>(&Clock, nullptr);
    upnp_ = std::make_unique<Upnpc>();
    upnp_->SetDiscoveryUrl(igd_.DescriptionUrl());
    upnp_->SetTimerWheel(timer_.get());
    upnp_->SetLocalIpSource({&FakeLocalIp, &FakeRefreshLocalIp});
    // Zero the process-wide counters.
    upnp_->InitUpnpStat();
    upnp_->UninitUpnpStat();
    upnp_->SetAllowRunUpnp(true);
  }
  void TearDown() override {
    upnp_.reset();
    timer_.reset();
    wyr_set_p2p_hooks(nullptr);
    igd_.Stop();
  }
  // Waits until the worker is gone and the run has ended, or a deadline far beyond
  // any run against the loopback gateway passes.
  void WaitWorker() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      UpnpTaskInfo info;
      upnp_->GetTaskInfo(&info);
      if (!upnp_->IsWorkerBusy() && info.state != UPNP_STATE_RUNNING)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(upnp_->IsWorkerBusy());
  }
  // One watch period on the download thread.
  void Watch() {
    g_clock += Upnpc::kWatchIntervalMs + 10;
    timer_->PollTimer();
  }
  UpnpTaskInfo Info() {
    UpnpTaskInfo info;
    upnp_->GetTaskInfo(&info);
    return info;
  }
  FakeIgd::Mapping Ours(uint16_t internal, uint32_t lease = 0) {
    FakeIgd::Mapping m;
    m.client = "127.0.0.1";
    m.internal = internal;
    m.lease = lease;
    return m;
  }

  FakeIgd igd_;
  std::unique_ptr<zvTimer> timer_;
  std::unique_ptr<Upnpc> upnp_;
};

TEST_F(UpnpcTest, FreshRouterMapsAllThreeWithLease) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  EXPECT_NE(Info().state, UPNP_STATE_IDLE);  // may already have ended on loopback
  WaitWorker();
  UpnpTaskInfo i = Info();
  EXPECT_EQ(i.state, UPNP_STATE_FINISHED);
  EXPECT_EQ(i.result, UPNP_RESULT_OK);
  EXPECT_EQ(i.tcpDirectPort, kDirect);
  EXPECT_EQ(i.udpPort, kUdp);
  EXPECT_EQ(i.tcpBrokerPort, kBroker);
  EXPECT_EQ(i.externalPortA, kExtA);
  EXPECT_EQ(i.externalPortB, kExtB);
  EXPECT_EQ(i.externalIp, inet_addr("203.0.113.7"));
  EXPECT_TRUE(upnp_->IsCompleteSuccess());
  auto maps = igd_.Mappings();
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ((maps[{kExtA, "TCP"}].internal), kDirect);
  EXPECT_EQ((maps[{kExtA, "UDP"}].internal), kUdp);
  EXPECT_EQ((maps[{kExtB, "TCP"}].internal), kBroker);
  for (auto& [key, m] : maps) {
    EXPECT_EQ(m.client, "127.0.0.1");
    EXPECT_EQ(m.lease, Upnpc::kLeaseSeconds);
  }
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_COUNT), 1u);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_SUCCESS), 1u);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_TCP_DIRECT_OK), 1u);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_UDP_OK), 1u);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_TCP_BROKER_OK), 1u);
  // Nothing reached the P2P layer from the worker; the watch does it here.
  EXPECT_EQ(g_p2p.pings, 0);
  Watch();
  EXPECT_EQ(g_p2p.pings, 1);
  EXPECT_EQ(g_p2p.sn_pings, 1);
  EXPECT_EQ(g_p2p.nat_starts, 1);
  EXPECT_FALSE(g_p2p.wrong_thread);
}

TEST_F(UpnpcTest, ExistingMappingsOfOursNeedNoAdd) {
  igd_.SetMapping(kExtA, "TCP", Ours(kDirect));
  igd_.SetMapping(kExtA, "UDP", Ours(kUdp));
  igd_.SetMapping(kExtB, "TCP", Ours(kBroker));
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_EQ(Info().result, UPNP_RESULT_OK);
  EXPECT_EQ(igd_.Count("AddPortMapping"), 0);
  EXPECT_EQ(igd_.Count("DeletePortMapping"), 0);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAPPING_EXISTS), 1u);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_SUCCESS), 0u);
  EXPECT_TRUE(upnp_->IsCompleteSuccess());
}

TEST_F(UpnpcTest, OurMappingAtAnotherPortIsReplaced) {
  igd_.SetMapping(kExtA, "TCP", Ours(9999));
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_EQ(Info().result, UPNP_RESULT_OK);
  EXPECT_EQ(igd_.Count("DeletePortMapping"), 1);
  EXPECT_EQ((igd_.Mappings()[{kExtA, "TCP"}].internal), kDirect);
}

// Another host's mapping is neither taken over nor deleted, also not at stop.
TEST_F(UpnpcTest, OtherHostsMappingIsLeftAlone) {
  FakeIgd::Mapping theirs;
  theirs.client = "192.168.1.50";
  theirs.internal = 8080;
  igd_.SetMapping(kExtA, "TCP", theirs);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  UpnpTaskInfo i = Info();
  EXPECT_EQ(i.result, UPNP_RESULT_ADD_FAILED);
  EXPECT_EQ(i.tcpDirectPort, 0);
  EXPECT_EQ(i.udpPort, kUdp);
  EXPECT_EQ(i.tcpBrokerPort, kBroker);
  EXPECT_EQ(igd_.Count("DeletePortMapping"), 0);
  EXPECT_EQ(igd_.Count("AddPortMapping 13735 TCP"), 0);
  EXPECT_FALSE(upnp_->IsCompleteSuccess());
  // The one retry maps only what is missing, and fails the same way.
  igd_.ClearActions();
  Watch();
  WaitWorker();
  EXPECT_EQ(igd_.Count("AddPortMapping"), 0);
  EXPECT_EQ(g_p2p.pings, 0);
  // Budget used: the P2P layer goes on without it.
  Watch();
  EXPECT_EQ(g_p2p.pings, 1);
  upnp_->SetAllowRunUpnp(false);
  upnp_->JoinWorker();
  auto maps = igd_.Mappings();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps.begin()->second.client, "192.168.1.50");
}

TEST_F(UpnpcTest, OnlyPermanentLeasesFallBack) {
  igd_.SetOnlyPermanentLeases(true);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_EQ(Info().result, UPNP_RESULT_OK);
  auto maps = igd_.Mappings();
  ASSERT_EQ(maps.size(), 3u);
  for (auto& [key, m] : maps)
    EXPECT_EQ(m.lease, 0u);
  Watch();
  EXPECT_EQ(g_p2p.pings, 1);
  // A permanent lease needs no renewal: no timer is left.
  EXPECT_EQ(timer_->GetTimerCount(), 0u);
}

TEST_F(UpnpcTest, FiniteLeaseIsRenewed) {
  upnp_->SetLeaseSeconds(10);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  Watch();
  EXPECT_EQ(g_p2p.pings, 1);
  EXPECT_EQ(timer_->GetTimerCount(), 1u);  // the renewal
  igd_.ClearActions();
  g_clock += 5010;  // half the lease
  timer_->PollTimer();
  WaitWorker();
  EXPECT_EQ(igd_.Count("AddPortMapping"), 3);
  Watch();
  // A renewal is not a new mapping: the P2P servers are not pinged again.
  EXPECT_EQ(g_p2p.pings, 1);
  EXPECT_EQ(timer_->GetTimerCount(), 1u);
}

struct RenewCase {
  const char* name;
  bool taken_by_other_host;  // another host maps external port A for TCP meanwhile
  bool fail_add;             // the router refuses every add
  bool direct_still_mapped;  // the record still names the direct TCP port afterwards
};
void PrintTo(const RenewCase& c, std::ostream* os) { *os << c.name; }

const RenewCase kRenewCases[] = {
    {"StillOurs", false, false, true},
    {"StillOursButTheAddFails", false, true, true},  // the running lease still holds
    {"TakenByAnotherHost", true, false, false},
};

class UpnpcRenewal : public UpnpcTest, public ::testing::WithParamInterface<RenewCase> {};

TEST_P(UpnpcRenewal, RecordShowsOnlyWhatIsStillOurs) {
  upnp_->SetLeaseSeconds(10);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  Watch();
  ASSERT_TRUE(upnp_->IsCompleteSuccess());
  if (GetParam().taken_by_other_host) {
    FakeIgd::Mapping theirs;
    theirs.client = "192.168.1.50";
    theirs.internal = 8080;
    igd_.SetMapping(kExtA, "TCP", theirs);
  }
  igd_.SetFailAdd(GetParam().fail_add);
  g_clock += 5010;  // half the lease: the renewal runs
  timer_->PollTimer();
  WaitWorker();
  EXPECT_EQ(Info().tcpDirectPort != 0, GetParam().direct_still_mapped);
  EXPECT_EQ(upnp_->IsCompleteSuccess(), GetParam().direct_still_mapped);
  EXPECT_EQ(Info().udpPort, kUdp);
  EXPECT_EQ(Info().tcpBrokerPort, kBroker);
  // The other host's mapping stays as it is.
  if (GetParam().taken_by_other_host) {
    EXPECT_EQ((igd_.Mappings()[{kExtA, "TCP"}].client), "192.168.1.50");
  }
}

INSTANTIATE_TEST_SUITE_P(All, UpnpcRenewal, ::testing::ValuesIn(kRenewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpnpcTest, StopDeletesOurMappings) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  ASSERT_EQ(igd_.Mappings().size(), 3u);
  upnp_->SetAllowRunUpnp(false);
  upnp_->JoinWorker();
  EXPECT_TRUE(igd_.Mappings().empty());
  EXPECT_EQ(timer_->GetTimerCount(), 0u);
  UpnpTaskInfo i = Info();
  EXPECT_EQ(i.tcpDirectPort + i.udpPort + i.tcpBrokerPort, 0);
}

// Between our run and the switch-off another host took external port A for TCP,
// even with our internal port number: that mapping is the other host's and stays.
TEST_F(UpnpcTest, SwitchingOffLeavesAMappingAnotherHostNowHoldsAtOurPort) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  ASSERT_EQ(igd_.Mappings().size(), 3u);
  FakeIgd::Mapping theirs;
  theirs.client = "192.168.1.50";
  theirs.internal = kDirect;
  igd_.SetMapping(kExtA, "TCP", theirs);
  upnp_->SetAllowRunUpnp(false);
  upnp_->JoinWorker();
  auto maps = igd_.Mappings();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ((maps[{kExtA, "TCP"}].client), "192.168.1.50");
  EXPECT_EQ((maps[{kExtA, "TCP"}].internal), kDirect);
}

// The P2P layer stops and starts again at once: the restart is not refused, and
// the mappings the deletion had not reached yet are found as ours.
TEST_F(UpnpcTest, RestartRightAfterStopIsTaken) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  igd_.SetHold(true);
  upnp_->SetAllowRunUpnp(false);
  upnp_->SetAllowRunUpnp(true);
  igd_.SetHold(false);
  EXPECT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_TRUE(upnp_->IsCompleteSuccess());
  EXPECT_EQ(igd_.Mappings().size(), 3u);
}

TEST_F(UpnpcTest, DestructionDeletesOurMappings) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  upnp_.reset();
  EXPECT_TRUE(igd_.Mappings().empty());
}

struct FailCase {
  const char* name;
  int fault;  // 0 no external address, 1 add fails, 2 no gateway at the URL
  uint32_t result;
  UpnpStatCounter counter;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }


const FailCase kFailCases[] = {
    {"NoExternalIp", 0, UPNP_RESULT_NO_EXTERNAL_IP, UPNP_STAT_EXTERNAL_IP_FAIL},
    {"AddFails", 1, UPNP_RESULT_ADD_FAILED, UPNP_STAT_ADD_FAIL},
    {"NoGateway", 2, UPNP_RESULT_NO_DEVICE, UPNP_STAT_DISCOVER_FAIL},
};

class UpnpcFailures : public UpnpcTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(UpnpcFailures, ResultCounterAndOneRetry) {
  const FailCase& c = GetParam();
  if (c.fault == 0)
    igd_.SetExternalIp("");
  if (c.fault == 1)
    igd_.SetFailAdd(true);
  if (c.fault == 2)
    upnp_->SetDiscoveryUrl(igd_.DescriptionUrl() + ".missing");
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_EQ(Info().state, UPNP_STATE_FINISHED);
  EXPECT_EQ(Info().result, c.result);
  EXPECT_GE(Upnpc::GetStatCounter(c.counter), 1u);
  Watch();  // retry
  WaitWorker();
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_COUNT), 2u);
  EXPECT_EQ(g_p2p.pings, 0);
  Watch();  // budget used
  EXPECT_EQ(g_p2p.pings, 1);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_COUNT), 2u);
}

INSTANTIATE_TEST_SUITE_P(All, UpnpcFailures, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpnpcTest, StartRefusals) {
  igd_.SetHold(true);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  EXPECT_FALSE(upnp_->CanSetUpnp(kDirect, kUdp, kBroker));
  EXPECT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), -1);
  igd_.SetHold(false);
  WaitWorker();
  EXPECT_EQ(upnp_->CreateAndStart(kDirect, 0, kBroker), -1);
  EXPECT_TRUE(upnp_->CanSetUpnp(kDirect, kUdp, kBroker));
}

TEST(Upnpc, BeforeAnyRunAnyPortsMayStart) {
  Upnpc upnp;
  EXPECT_TRUE(upnp.CanSetUpnp(0, 0, 0));
  EXPECT_TRUE(upnp.IsUpnpSetSuccess());
  EXPECT_FALSE(upnp.IsCompleteSuccess());
}

// A network change during a run: the run ends, then a fresh one starts after the
// local address was searched again.
TEST_F(UpnpcTest, NetworkChangeDuringRunRedoes) {
  igd_.SetHold(true);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  upnp_->ChangeWifi();
  EXPECT_EQ(g_refreshes, 0);
  g_local_ip = inet_addr("192.168.1.200");
  igd_.SetHold(false);
  WaitWorker();
  Watch();
  EXPECT_EQ(g_refreshes, 1);
  EXPECT_EQ(g_p2p.pings, 0);
  WaitWorker();
  UpnpTaskInfo i = Info();
  EXPECT_EQ(i.externalPortA, 13656);
  EXPECT_EQ(i.externalPortB, 27368);
  EXPECT_TRUE(upnp_->IsCompleteSuccess());
  EXPECT_EQ((igd_.Mappings()[{13656, "TCP"}].internal), kDirect);
  Watch();
  EXPECT_EQ(g_p2p.pings, 1);
}

TEST_F(UpnpcTest, NetworkChangeAfterRunRedoesAtOnce) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  Watch();
  upnp_->ChangeWifi();
  EXPECT_EQ(g_refreshes, 1);
  // The redo started (it may already have ended against the quick loopback router).
  EXPECT_NE(Info().state, UPNP_STATE_IDLE);
  WaitWorker();
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_COUNT), 2u);
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAPPING_EXISTS), 1u);
}

// The P2P layer stops and starts again, and the network changes while the deletion
// of the first session's mappings is still at the router: the redo is not lost.
TEST_F(UpnpcTest, NetworkChangeWhileTheDeletionRunsRedoes) {
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  Watch();
  igd_.SetHold(true);
  upnp_->SetAllowRunUpnp(false);  // the deletion starts and waits for the router
  // Only once the deletion is at the router: a worker that starts after runs are
  // allowed again ends before it asks anything.
  ASSERT_TRUE(igd_.WaitHeld());
  upnp_->SetAllowRunUpnp(true);
  ASSERT_TRUE(upnp_->IsWorkerBusy());
  // The router answers again a little later, whatever the download thread does.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    igd_.SetHold(false);
  });
  upnp_->ChangeWifi();
  release.join();
  // The redo started (it may already have ended against the quick loopback router).
  EXPECT_NE(Info().state, UPNP_STATE_IDLE);
  WaitWorker();
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_COUNT), 2u);
  EXPECT_TRUE(upnp_->IsCompleteSuccess());
  EXPECT_EQ(igd_.Mappings().size(), 3u);
}

TEST_F(UpnpcTest, ChangeWifiWhileNotAllowedDoesNothing) {
  upnp_->SetAllowRunUpnp(false);
  upnp_->ChangeWifi();
  EXPECT_EQ(g_refreshes, 0);
  EXPECT_EQ(Info().state, UPNP_STATE_IDLE);
}

// Switching off during a run cuts it off; the run still ends and what it mapped goes.
TEST_F(UpnpcTest, SwitchOffDuringRunEndsIt) {
  igd_.SetHold(true);
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  upnp_->SetAllowRunUpnp(false);
  igd_.SetHold(false);
  upnp_->JoinWorker();
  EXPECT_EQ(Info().state, UPNP_STATE_FINISHED);
  EXPECT_GE(Upnpc::GetStatCounter(UPNP_STAT_CUT_OFF), 1u);
  EXPECT_TRUE(igd_.Mappings().empty());
  EXPECT_EQ(timer_->GetTimerCount(), 0u);
}

TEST_F(UpnpcTest, NatFlagsSettledOnTheDownloadThread) {
  g_p2p.nat_ip = inet_addr("203.0.113.7");
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_EQ(g_p2p.in_nat, -1);  // not from the worker
  Watch();
  EXPECT_EQ(g_p2p.in_nat, 0);
  EXPECT_EQ(g_p2p.multi_nat, 0);
  g_p2p.nat_ip = inet_addr("198.51.100.1");
  upnp_->ChangeWifi();
  WaitWorker();
  Watch();
  EXPECT_EQ(g_p2p.in_nat, 1);
  EXPECT_EQ(g_p2p.multi_nat, 1);
  EXPECT_FALSE(g_p2p.wrong_thread);
}

TEST_F(UpnpcTest, StatisticsReport) {
  FakeStat stat;
  upnp_->InitUpnpStat();
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  upnp_->UninitUpnpStat();
  FakeStat::Record r = stat.Get("UpnpStat");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.values["SetUpnpMapCount"], 1u);
  EXPECT_EQ(r.values["SetUpnpMapSuccessCount"], 1u);
  EXPECT_EQ(r.values.size(), static_cast<size_t>(UPNP_STAT_COUNT));
  EXPECT_EQ(Upnpc::GetStatCounter(UPNP_STAT_MAP_COUNT), 0u);
}

TEST(FakeIgdSelf, SsdpAnswerNamesTheDescription) {
  FakeIgd igd;
  ASSERT_TRUE(igd.Start());
  std::string a = igd.SsdpAnswer();
  EXPECT_NE(a.find("LOCATION: " + igd.DescriptionUrl() + "\r\n"), std::string::npos);
  EXPECT_EQ(a.compare(0, 15, "HTTP/1.1 200 OK"), 0);
}

}  // namespace

namespace {

struct WifiCase {
  const char* name;
  int32_t net_type;
  int32_t level;
  bool redo;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const WifiCase& c, std::ostream* os) { *os << c.name; }


// Only a change to Wi-Fi, with UPnP permitted, redoes the mapping.
const WifiCase kWifiCases[] = {
    {"WifiRedoes", 9, 3, true},
    {"WifiAtLevelOneRedoes", 9, 1, true},
    {"OtherTypeDoesNot", 5, 3, false},
};

class NetworkTypeChange : public ::testing::TestWithParam<WifiCase> {};

TEST_P(NetworkTypeChange, ReachesTheUpnpClient) {
  FakeIgd igd;
  ASSERT_TRUE(igd.Start());
  zvTimer timer(&Clock, nullptr);
  g_local_ip = inet_addr("192.168.1.23");
  g_refreshes = 0;
  Upnpc* upnp = Upnpc::CreateInstance();
  upnp->SetDiscoveryUrl(igd.DescriptionUrl());
  upnp->SetTimerWheel(&timer);
  upnp->SetLocalIpSource({&FakeLocalIp, &FakeRefreshLocalIp});
  upnp->SetAllowRunUpnp(true);
  ASSERT_EQ(upnp->CreateAndStart(kDirect, kUdp, kBroker), 0);
  upnp->JoinWorker();
  get_permission_ctrl().SetPermissionLevel(GetParam().level);
  get_global_info().SetNetWorkType(GetParam().net_type);
  EXPECT_EQ(g_refreshes, GetParam().redo ? 1 : 0);
  upnp->JoinWorker();
  get_permission_ctrl().SetPermissionLevel(3);
  get_global_info().SetNetWorkType(5);
  Upnpc::ReleaseInstance();
  EXPECT_TRUE(igd.Mappings().empty());
}

INSTANTIATE_TEST_SUITE_P(All, NetworkTypeChange, ::testing::ValuesIn(kWifiCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(UpnpcTest, GatewayFromTheSettings) {
  Setting* setting = Setting::CreateInstance();
  Json::Value s;
  s["content"]["upnp"]["root_desc_url"] = igd_.DescriptionUrl();
  setting->SetSettings(s);
  upnp_->SetDiscoveryUrl("");
  ASSERT_EQ(upnp_->CreateAndStart(kDirect, kUdp, kBroker), 0);
  WaitWorker();
  EXPECT_EQ(Info().result, UPNP_RESULT_OK);
  EXPECT_EQ(igd_.Mappings().size(), 3u);
  upnp_.reset();
  Setting::ReleaseInstance();
}

}  // namespace
