// The direct connect paths on the test's clock: three 10 s steps end an attempt
// without an answer, a cancel leaves nothing behind, foreign reports are ignored, and
// the passive side takes a connection only under its checks and one per address.
#include "engine/ptl/connect/PtlNewDirectly.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "LoopbackPeer.h"
#include "StackHarness.h"
#include "UdpRelay.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using namespace ptl;
namespace lp = loopback_peer;

struct Report {
  int32_t result;
  void* handle;
};
std::vector<Report> g_reports;
void OnTcp(int32_t r, VOD_SOCKET_PROXY* s, void*) { g_reports.push_back({r, s}); }
void OnUdt(int32_t r, tagVOD_UDT_DEVICE* d, void*) { g_reports.push_back({r, d}); }

bool g_pureSwitch = false;
bool g_trackerSwitch = false;
std::vector<VOD_SOCKET_PROXY*> g_uploadSockets;
std::vector<tagVOD_UDT_DEVICE*> g_uploadDevices;

class DirectPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    g_uploadSockets.clear();
    g_uploadDevices.clear();
    g_pureSwitch = g_trackerSwitch = false;
    saved_ = ptl_hooks();
    PtlHooks hooks = saved_;
    hooks.upload_get_pure_upload_switch = [] { return g_pureSwitch; };
    hooks.upload_get_tracker_upload_switch = [] { return g_trackerSwitch; };
    ptl_set_hooks(&hooks);
    UploadManager::CreateInstance();
    P2pPassiveHooks up;
    up.create_upload_pipe_with_sock = [](VOD_SOCKET_PROXY* s) { g_uploadSockets.push_back(s); };
    up.create_upload_pipe_with_device = [](tagVOD_UDT_DEVICE* d) { g_uploadDevices.push_back(d); };
    P2pPassive_set_hooks(&up);
    savedNetType_ = get_global_info().GetNetWorkType();
    get_global_info().SetNetWorkType(GlobalInfo::kNetWorkTypeWifi);
    ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  }
  void TearDown() override {
    for (VOD_SOCKET_PROXY* s : g_uploadSockets)
      VodNewSocketProxy_tcp_destory(s);
    for (tagVOD_UDT_DEVICE* d : g_uploadDevices)
      VodNewUdtInterface_device_close(d);
    P2pTransferLayerNew_uninit();
    for (int fd : fds_)
      close(fd);
    get_global_info().SetNetWorkType(savedNetType_);
    UploadManager::ReleaseInstance();
    ptl_set_hooks(&saved_);
  }
  // A listener whose accept queue is full: SYNs of further connects are dropped.
  uint16_t NeverAccepting() {
    const uint16_t port = lp::ListenNeverAccepting(&fds_);
    EXPECT_NE(0, port);
    return port;
  }
  VOD_P2P_DATA_PIPE* PipeTo(uint16_t tcp, uint16_t udp) {
    peer_.ip = lp::LoopbackIp();
    peer_.tcpPort = tcp;
    peer_.udpPort = udp;
    pipe_.peer = &peer_;
    pipe_.loop = h_.loop();
    pipe_.pipe_id = 21;
    return &pipe_;
  }

  stack_harness::Harness h_;
  PtlHooks saved_;
  int32_t savedNetType_ = 5;
  std::vector<int> fds_;
  P2P_RESOURCE peer_;
  VOD_P2P_DATA_PIPE pipe_;
  int user_ = 0;
};

TEST_F(DirectPaths, AnUnreachableTcpPeerEndsWith160AfterThreeSteps) {
  ASSERT_EQ(0, PtlNewActiveTcpDirectly_connect(PipeTo(NeverAccepting(), 0), &OnTcp, &user_));
  for (int step = 1; step <= 2; ++step) {
    h_.Advance(kDirectStepMs);
    ASSERT_TRUE(g_reports.empty()) << "step " << step;
    EXPECT_EQ(1u, PtlNewActiveTcpDirectly_count());
  }
  h_.Advance(kDirectStepMs);
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ(kTcpDirectTimeout, g_reports[0].result);
  EXPECT_EQ(nullptr, g_reports[0].handle);
  EXPECT_EQ(0u, PtlNewActiveTcpDirectly_count());
  h_.Advance(3 * kDirectStepMs);
  EXPECT_EQ(1u, g_reports.size());
}

TEST_F(DirectPaths, AReachableTcpPeerHandsOverItsSocketOnce) {
  uint16_t port = 0;
  const int listener = lp::Listen(&port);
  ASSERT_GE(listener, 0);
  fds_.push_back(listener);
  ASSERT_EQ(0, PtlNewActiveTcpDirectly_connect(PipeTo(port, 0), &OnTcp, &user_));
  ASSERT_TRUE(h_.WaitFor([] { return !g_reports.empty(); }));
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ(0, g_reports[0].result);
  ASSERT_NE(nullptr, g_reports[0].handle);
  EXPECT_EQ(0u, PtlNewActiveTcpDirectly_count());
  h_.Advance(4 * kDirectStepMs);
  EXPECT_EQ(1u, g_reports.size());
  VodNewSocketProxy_tcp_destory(static_cast<VOD_SOCKET_PROXY*>(g_reports[0].handle));
}

TEST_F(DirectPaths, ACancelBetweenStepsLeavesNothingAndNoReport) {
  ASSERT_EQ(0, PtlNewActiveTcpDirectly_connect(PipeTo(NeverAccepting(), 0), &OnTcp, &user_));
  h_.Advance(kDirectStepMs);
  PtlNewActiveTcpDirectly_cancel(&user_);
  EXPECT_EQ(0u, PtlNewActiveTcpDirectly_count());
  h_.Advance(4 * kDirectStepMs);
  EXPECT_TRUE(g_reports.empty());
  // A second cancel of the same user finds nothing.
  PtlNewActiveTcpDirectly_cancel(&user_);
}

TEST_F(DirectPaths, AConnectReportNamingAnotherSocketIsIgnored) {
  ASSERT_EQ(0, PtlNewActiveTcpDirectly_connect(PipeTo(NeverAccepting(), 0), &OnTcp, &user_));
  void* record = PtlNewActiveTcpDirectly_record_of(&user_);
  ASSERT_NE(nullptr, record);
  VOD_SOCKET_PROXY* other =
      VodNewSocketProxy_tcp_create(1, h_.loop(), nullptr, nullptr, nullptr, nullptr, nullptr, kSocketTypeNormal, 0);
  ASSERT_NE(nullptr, other);
  PtlNewActiveTcpDirectly_connect_callback(0, other, record);
  EXPECT_TRUE(g_reports.empty());
  EXPECT_EQ(1u, PtlNewActiveTcpDirectly_count());
  VodNewSocketProxy_tcp_destory(other);
  // A report for a record that is gone is ignored too.
  PtlNewActiveTcpDirectly_cancel(&user_);
  PtlNewActiveTcpDirectly_connect_callback(0, nullptr, record);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(DirectPaths, AReliableUdpPeerThatNeverAnswersEndsWith120AfterThreeSteps) {
  // The stack dials itself through a relay that drops everything.
  udp_relay::UdpRelay relay(lp::LoopbackIp(), VodNewUdtInterface_get_local_udp_port(), 7);
  udp_relay::Faults drop;
  drop.drop = 1.0;
  relay.SetFaults(drop, drop);
  ASSERT_TRUE(relay.Start());
  VOD_UDT_CONNECTION* udt = UdtConnectionNew_create(21, "ABCDEF0123456789", kStrategyUdpDirectly, 0, nullptr,
                                                    nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, udt);
  udt->peer_ip = lp::LoopbackIp();
  udt->peer_port = relay.port();
  ASSERT_EQ(0, PtlNewActiveUdtDirectly_connect(PipeTo(0, relay.port()), &OnUdt, udt));
  for (int step = 1; step <= 2; ++step) {
    h_.Advance(kDirectStepMs);
    ASSERT_TRUE(g_reports.empty()) << "step " << step;
  }
  h_.Advance(kDirectStepMs);
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ(kUdtDirectTimeout, g_reports[0].result);
  EXPECT_EQ(nullptr, g_reports[0].handle);
  EXPECT_EQ(0u, PtlNewActiveUdtDirectly_count());
  EXPECT_TRUE(h_.WaitFor([&] { return relay.forward().received > 0; })) << relay.SeedText();
  // The step timer and the device's own retries are gone: nothing more comes.
  h_.Advance(60000);
  EXPECT_EQ(1u, g_reports.size());
  delete udt;
}

TEST_F(DirectPaths, AReliableUdpPeerConnectsAndACancelBeforeItStopsTheAttempt) {
  h_.content()["P2P"]["allow_loopback_peers"] = true;
  h_.ApplySettings();
  VOD_UDT_CONNECTION* udt = UdtConnectionNew_create(22, "ABCDEF0123456789", kStrategyUdpDirectly, 0, nullptr,
                                                    nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, udt);
  udt->peer_ip = lp::LoopbackIp();
  udt->peer_port = VodNewUdtInterface_get_local_udp_port();
  ASSERT_EQ(0, PtlNewActiveUdtDirectly_connect(PipeTo(0, udt->peer_port), &OnUdt, udt));
  EXPECT_EQ(1u, PtlNewActiveUdtDirectly_count());
  PtlNewActiveUdtDirectly_cancel(udt);
  EXPECT_EQ(0u, PtlNewActiveUdtDirectly_count());
  h_.Advance(4 * kDirectStepMs);
  EXPECT_TRUE(g_reports.empty());
  delete udt;
}

TEST_F(DirectPaths, TheStackDialsItselfOverReliableUdpAndTheAcceptedDeviceGoesToTheUploadSide) {
  g_pureSwitch = true;
  PeerCapability_set_self_is_in_nat(0);
  // The syn names this engine's own peer id, so that it is taken here.
  VodNewUdtUtility_set_local_peerid("ABCDEF0123456789");
  VOD_UDT_CONNECTION* udt = UdtConnectionNew_create(23, "ABCDEF0123456789", kStrategyUdpDirectly, 0, nullptr,
                                                    nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, udt);
  udt->peer_ip = lp::LoopbackIp();
  udt->peer_port = VodNewUdtInterface_get_local_udp_port();
  ASSERT_EQ(0, PtlNewActiveUdtDirectly_connect(PipeTo(0, udt->peer_port), &OnUdt, udt));
  // The syn comes back to this stack: the accept manager routes it (port 0) to the
  // passive direct path, whose device answers; both ends connect.
  ASSERT_TRUE(h_.WaitFor([] { return !g_reports.empty() && !g_uploadDevices.empty(); }));
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ(0, g_reports[0].result);
  ASSERT_NE(nullptr, g_reports[0].handle);
  EXPECT_EQ(0u, PtlNewActiveUdtDirectly_count());
  EXPECT_EQ(0u, PtlNewPassiveUdtDirectly_count());
  EXPECT_EQ(1u, h_.stat().P2p("PassiveUdpDirectlyConnNum"));
  EXPECT_EQ(1u, h_.stat().P2p("UdpDirectlyConnCbNum"));
  VodNewUdtInterface_device_close(static_cast<tagVOD_UDT_DEVICE*>(g_reports[0].handle));
  delete udt;
}

struct CheckRow {
  const char* name;
  bool pure;
  bool tracker;
  int32_t netType;
  bool taken;
};

class PassiveChecks : public DirectPaths, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(PassiveChecks, AnIncomingTcpConnectionIsTakenOnlyUnderTheChecks) {
  const CheckRow& row = GetParam();
  g_pureSwitch = row.pure;
  g_trackerSwitch = row.tracker;
  get_global_info().SetNetWorkType(row.netType);
  const int fd = lp::Connect(PtlNewPassiveTcpDirectly_get_local_port());
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  if (row.taken) {
    ASSERT_TRUE(h_.WaitFor([] { return !g_uploadSockets.empty(); }));
    EXPECT_EQ(1u, h_.stat().P2p("PassiveTcpDirectlyConnNum"));
  } else {
    EXPECT_TRUE(h_.WaitFor([&] {
      char c;
      return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }));
    EXPECT_TRUE(g_uploadSockets.empty());
    EXPECT_EQ(0u, h_.stat().P2p("PassiveTcpDirectlyConnNum"));
  }
}

TEST_P(PassiveChecks, AnIncomingReliableUdpDeviceIsTakenOnlyUnderTheChecks) {
  const CheckRow& row = GetParam();
  g_pureSwitch = row.pure;
  g_trackerSwitch = row.tracker;
  get_global_info().SetNetWorkType(row.netType);
  tagVOD_UDT_DEVICE* d = nullptr;
  ASSERT_EQ(0, VodNewUdtInterface_device_create(&d, 0, 0, "ABCDEF0123456789", nullptr, 0, nullptr, nullptr, nullptr,
                                                false));
  d->remote_ip = lp::LoopbackIp();
  d->remote_port = 9;
  PtlNewPassiveUdpDirectly_create(d);
  EXPECT_EQ(row.taken ? 1u : 0u, PtlNewPassiveUdtDirectly_count());
  EXPECT_EQ(row.taken ? 1u : 0u, h_.stat().P2p("PassiveUdpDirectlyConnNum"));
  if (row.taken)
    VodNewUdtInterface_device_close(d);
}

const CheckRow kCheckRows[] = {
    {"pure_switch_wifi", true, false, 9, true},
    {"tracker_switch_wifi", false, true, 9, true},
    {"both_switches_off", false, false, 9, false},
    {"other_network_type", true, true, 5, false},
};
INSTANTIATE_TEST_SUITE_P(All, PassiveChecks, ::testing::ValuesIn(kCheckRows),
                         [](const ::testing::TestParamInfo<CheckRow>& i) { return std::string(i.param.name); });

TEST_F(DirectPaths, OneIncomingReliableUdpConnectionPerAddressAtATime) {
  g_pureSwitch = true;
  auto device = [](uint16_t port) {
    tagVOD_UDT_DEVICE* d = nullptr;
    EXPECT_EQ(0, VodNewUdtInterface_device_create(&d, 0, 0, "ABCDEF0123456789", nullptr, 0, nullptr, nullptr,
                                                  nullptr, false));
    d->remote_ip = lp::LoopbackIp();
    d->remote_port = port;
    return d;
  };
  tagVOD_UDT_DEVICE* first = device(9);
  PtlNewPassiveUdpDirectly_create(first);
  ASSERT_EQ(1u, PtlNewPassiveUdtDirectly_count());
  // The second from the same address (another port) is closed at once.
  PtlNewPassiveUdpDirectly_create(device(10));
  EXPECT_EQ(1u, PtlNewPassiveUdtDirectly_count());
  EXPECT_EQ(1u, h_.stat().P2p("PassiveUdpDirectlyConnNum"));
  // The first completes and goes to the upload side, counted by its kind.
  first->on_connect(0, first, first->context);
  EXPECT_EQ(0u, PtlNewPassiveUdtDirectly_count());
  ASSERT_EQ(1u, g_uploadDevices.size());
  EXPECT_EQ(first, g_uploadDevices[0]);
  EXPECT_EQ(nullptr, first->context);
  EXPECT_EQ(1u, h_.stat().P2p("UdpDirectlyConnCbNum"));
  // Now another from that address is taken; one that came through a punched hole is
  // counted as such.
  tagVOD_UDT_DEVICE* third = device(11);
  third->punched_hole = true;
  PtlNewPassiveUdpDirectly_create(third);
  EXPECT_EQ(1u, PtlNewPassiveUdtDirectly_count());
  third->on_connect(0, third, third->context);
  EXPECT_EQ(1u, h_.stat().P2p("PassivePHoleConnSuccNum"));
  EXPECT_EQ(2u, g_uploadDevices.size());
}

}  // namespace
