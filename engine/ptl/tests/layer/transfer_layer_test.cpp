// The transfer layer: one stack whatever the starts, its fixed start and stop orders,
// the UPnP step, the listeners, the connection objects by strategy and the routing of
// incoming reliable-UDP connections.
#include "engine/ptl/layer/P2pTransferLayer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "StackHarness.h"
#include "engine/ptl/layer/AcceptConnectionNewManager.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "fakes/FakeIgd.h"
#include "runtime/identity/Upnpc.h"

namespace {

using namespace ptl;
namespace lp = loopback_peer;

std::vector<std::string> g_trace;
void OnTrace(const char* step) { g_trace.push_back(step); }

std::vector<std::string> Only(const std::vector<std::string>& all, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& s : all)
    if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(s);
  return out;
}

uint32_t g_localIp = 0;
uint32_t LocalIp() { return g_localIp; }

class TransferLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    P2pTransferLayerNew_set_trace(&OnTrace);
  }
  void TearDown() override {
    P2pTransferLayerNew_uninit();
    for (int fd : blockers_)
      close(fd);
    if (upnp_) {
      upnp_->SetAllowRunUpnp(false);
      upnp_->JoinWorker();
      Upnpc::ReleaseInstance();
    }
  }
  // A UPnP client mapping on a gateway of the test.
  void WithGateway() {
    ASSERT_TRUE(igd_.Start());
    upnp_ = Upnpc::CreateInstance();
    upnp_->SetDiscoveryUrl(igd_.DescriptionUrl());
    upnp_->SetTimerWheel(&h_.wheel());
    g_localIp = inet_addr("127.0.0.1");
    upnp_->SetLocalIpSource({&LocalIp, &LocalIp});
  }
  // Takes every port the UDP socket would try from base (base, +256, ...).
  void TakeUdpPorts(uint16_t base) {
    uint16_t net = htons(base);
    for (int i = 0; i < 10; ++i) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = net;
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
        blockers_.push_back(fd);
      else
        close(fd);
      net = static_cast<uint16_t>(net + 1);
    }
  }
  void TakeTcpPorts(uint16_t base) {
    for (int i = 0; i < 10; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(base + i));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd, 1) == 0)
        blockers_.push_back(fd);
      else
        close(fd);
    }
  }

  stack_harness::Harness h_;
  FakeIgd igd_;
  Upnpc* upnp_ = nullptr;
  std::vector<int> blockers_;
};

const std::vector<std::string> kStartOrder = {
    "vt_async_msg_new_looper_init", "VodNewUdtInterface_init_modular", "AcceptConnectionNewManager_init",
    "PtlNewPingServer_init",        "PtlNewNatServer_init",            "PtlNewSuperNode_init",
    "PtlNewActiveTcpDirectly_init", "PtlNewPassiveTcpDirectly_init",   "PtlNewPassiveTcpBroker_init",
    "PtlNewPassiveUdtBroker_init",  "PtlNewPassiveUdtDirectly_init",   "PtlNewActiveUdtDirectly_init",
    "PtlNewTcpBroker_init",         "PtlNewUdpBroker_init",            "PtlNewActivePunchHole_init",
    "ptl_init_passive_punch_hole",  "PtlNewNatCheck_try_start"};

const std::vector<std::string> kStopOrder = {
    "PtlNewActivePunchHole_uninit",    "PtlNewUdpBroker_uninit",          "PtlNewTcpBroker_uninit",
    "PtlNewActiveUdtDirectly_uninit",  "PtlNewPassiveUdtBroker_uninit",   "PtlNewPassiveTcpBroker_uninit",
    "PtlNewPassiveUdtDirectly_uninit", "PtlNewPassiveTcpDirectly_uninit", "PtlNewActiveTcpDirectly_uninit",
    "ptl_uninit_passive_punch_hole",   "PtlNewSuperNode_uninit",          "PtlNewNatServer_uninit",
    "PtlNewPingServer_uninit",         "AcceptConnectionNewManager_uninit", "VodNewUdtInterface_uninit_modular",
    "vt_async_msg_new_looper_uninit"};

TEST_F(TransferLayer, TwoStartsMakeOneStackAndTheStopRunsInItsOrder) {
  EXPECT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  EXPECT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  EXPECT_EQ(kStartOrder, g_trace);
  EXPECT_TRUE(P2pTransferLayerNew_is_started());
  EXPECT_NE(0, VodNewUdtInterface_get_local_udp_port());
  EXPECT_NE(0, AcceptConnectionNewManager_get_local_tcp_broker_port());
  EXPECT_NE(0, PtlNewPassiveTcpDirectly_get_local_port());
  EXPECT_EQ(1, PeerCapability_get_self_support_new_p2p());
  g_trace.clear();
  P2pTransferLayerNew_uninit();
  EXPECT_EQ(kStopOrder, g_trace);
  EXPECT_FALSE(P2pTransferLayerNew_is_started());
  EXPECT_EQ(0, AcceptConnectionNewManager_get_local_tcp_broker_port());
  EXPECT_EQ(0, PtlNewPassiveTcpDirectly_get_local_port());
  g_trace.clear();
  P2pTransferLayerNew_uninit();
  EXPECT_TRUE(g_trace.empty());
}

TEST_F(TransferLayer, ModulesOfOtherFoldersStartAndStopAtTheirPlaces) {
  static std::vector<std::string> calls;
  calls.clear();
  PtlStackModules m;
  m.ping_server_init = [](struct ev_loop*) { return calls.push_back("ping+"), 0; };
  m.ping_server_uninit = [] { calls.push_back("ping-"); };
  m.tcp_broker_init = [](struct ev_loop*) { return calls.push_back("broker+"), 0; };
  m.tcp_broker_uninit = [] { calls.push_back("broker-"); };
  PtlStackModules_set(&m);
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  P2pTransferLayerNew_uninit();
  EXPECT_EQ((std::vector<std::string>{"ping+", "broker+", "broker-", "ping-"}), calls);
}

TEST_F(TransferLayer, WithEveryStartSucceedingTheGatewayMapsExactlyTheThreeBoundPorts) {
  WithGateway();
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  const uint16_t direct = PtlNewPassiveTcpDirectly_get_local_port();
  const uint16_t udp = VodNewUdtInterface_get_local_udp_port();
  const uint16_t broker = AcceptConnectionNewManager_get_local_tcp_broker_port();
  ASSERT_EQ(1u, Only(g_trace, "CreateAndStart").size());
  ASSERT_TRUE(h_.WaitFor([&] { return !upnp_->IsWorkerBusy() && igd_.Mappings().size() >= 3; }));
  std::set<std::pair<uint16_t, std::string>> mapped;
  for (const auto& [key, m] : igd_.Mappings())
    mapped.insert({m.internal, std::get<1>(key)});
  EXPECT_EQ((std::set<std::pair<uint16_t, std::string>>{{direct, "TCP"}, {udp, "UDP"}, {broker, "TCP"}}), mapped);
}

TEST_F(TransferLayer, AFailedUdpBindStartsNoUpnpAndTheRestRuns) {
  WithGateway();
  const uint16_t base = h_.content()["P2P"]["udp_port"].asUInt();
  TakeUdpPorts(base);
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  EXPECT_TRUE(P2pTransferLayerNew_is_started());
  EXPECT_EQ(0, VodNewUdtInterface_get_local_udp_port());
  EXPECT_NE(0, PtlNewPassiveTcpDirectly_get_local_port());
  EXPECT_TRUE(Only(g_trace, "CreateAndStart").empty());
  UpnpTaskInfo info;
  upnp_->GetTaskInfo(&info);
  EXPECT_EQ(UPNP_STATE_IDLE, info.state);
  EXPECT_EQ(0, igd_.Count("AddPortMapping"));
}

TEST_F(TransferLayer, AllTenBrokerPortsTakenLeavesTheBrokerPortZeroAndNoUpnp) {
  WithGateway();
  // Ten ports in a row, taken by the test.
  uint16_t base = 0;
  for (int attempt = 0; attempt < 20 && blockers_.size() != 10; ++attempt) {
    for (int fd : blockers_)
      close(fd);
    blockers_.clear();
    base = stack_harness::FreePort(SOCK_STREAM, 10);
    ASSERT_NE(0, base);
    TakeTcpPorts(base);
  }
  ASSERT_EQ(10u, blockers_.size()) << "could not take ten ports in a row";
  h_.content()["P2P"]["tcp_broker_port"] = base;
  h_.ApplySettings();
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  EXPECT_EQ(0, AcceptConnectionNewManager_get_local_tcp_broker_port());
  EXPECT_NE(0, VodNewUdtInterface_get_local_udp_port());
  EXPECT_NE(0, PtlNewPassiveTcpDirectly_get_local_port());
  EXPECT_EQ(kStartOrder, g_trace);
  EXPECT_EQ(0, igd_.Count("AddPortMapping"));
}

TEST_F(TransferLayer, TheFirstTakenListenerPortMovesToTheNext) {
  const uint16_t base = h_.content()["P2P"]["tcp_direct_port"].asUInt();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(base);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, listen(fd, 1));
  blockers_.push_back(fd);
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  const uint16_t port = PtlNewPassiveTcpDirectly_get_local_port();
  EXPECT_GT(port, base);
  EXPECT_LT(port, base + 10);
}

TEST(TransferLayerTables, ConnectTypeToStrategy) {
  const uint32_t expected[13] = {0, 1, 0, 1, 0, 2, 0, 5, 0, 3, 0, 4, 0};
  for (int type = 0; type <= 12; ++type)
    EXPECT_EQ(expected[type], P2pTransferLayerNew_strategy_of_connect_type(type)) << type;
  EXPECT_EQ(0u, P2pTransferLayerNew_strategy_of_connect_type(-1));
  EXPECT_STREQ("udp punch hole", P2pConnectStrategyName(5));
  EXPECT_STREQ("unknown", P2pConnectStrategyName(6));
}

struct ObRow {
  const char* name;
  uint32_t strategy;
  bool peerSupports;
  int udp;  // settings
  int tcp;
  uint32_t expected;
};

class ObfuscationVersion : public ::testing::TestWithParam<ObRow> {};

TEST_P(ObfuscationVersion, FollowsStrategySettingAndPeer) {
  const ObRow& row = GetParam();
  stack_harness::Harness h;
  h.content()["p2p_ob_version"]["p2p_ob_proto_version_udp"] = row.udp;
  h.content()["p2p_ob_version"]["p2p_ob_proto_version_tcp"] = row.tcp;
  h.ApplySettings();
  EXPECT_EQ(row.expected, P2pTransferLayerNew_ob_version(row.strategy, row.peerSupports));
}

const ObRow kObRows[] = {
    {"udp_setting_used_for_udt_direct", 2, true, 2, 1, 2},
    {"udp_setting_used_for_punch_hole", 5, true, 3, 1, 3},
    {"udp_setting_used_for_udp_broker", 3, true, 1, 3, 1},
    {"tcp_setting_used_for_tcp_direct", 1, true, 2, 3, 3},
    {"tcp_setting_used_for_tcp_broker", 4, true, 2, 1, 1},
    {"udp_seven_gives_zero", 2, true, 7, 1, 0},
    {"tcp_four_gives_zero", 1, true, 1, 4, 0},
    {"negative_gives_zero", 1, true, 1, -1, 0},
    {"peer_without_bit_gives_zero", 2, false, 3, 3, 0},
    {"strategy_zero_gives_zero", 0, true, 3, 3, 0},
    {"strategy_six_gives_zero", 6, true, 3, 3, 0},
};
INSTANTIATE_TEST_SUITE_P(All, ObfuscationVersion, ::testing::ValuesIn(kObRows),
                         [](const ::testing::TestParamInfo<ObRow>& i) { return std::string(i.param.name); });

void NoCall(int32_t, P2P_CONNECTION*, void*) {}

struct StrategyRow {
  const char* name;
  uint32_t word;
  bool udtDirectSetting;
  uint32_t strategy;  // 0: no connection object
  uint32_t type;
  uint32_t ob;
};

class ConnectionByStrategy : public ::testing::TestWithParam<StrategyRow> {};

TEST_P(ConnectionByStrategy, TheWordChoosesTransportStrategyAndVersion) {
  const StrategyRow& row = GetParam();
  stack_harness::Harness h;
  h.content()["P2P"]["self_nat_is_support_udt_directly"] = row.udtDirectSetting;
  h.content()["p2p_ob_version"]["p2p_ob_proto_version_udp"] = 2;
  h.content()["p2p_ob_version"]["p2p_ob_proto_version_tcp"] = 1;
  h.ApplySettings();
  P2P_CONNECTION* c = P2pTransferLayerNew_create_download_p2p_connection(
      5, row.word, h.loop(), nullptr, 0, "ABCDEF0123456789", nullptr, &NoCall, &NoCall, &NoCall);
  if (row.strategy == 0) {
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(1u, h.stat().P2pId(5, "InvalidConnStrategyNum"));
    return;
  }
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(row.type, c->type);
  EXPECT_EQ(row.strategy, c->info.strategy);
  EXPECT_EQ(row.ob, c->info.ob_version);
  EXPECT_EQ(5u, c->connection_id);
  EXPECT_EQ(5u, c->info.connection_id);
  EXPECT_EQ(0, c->info.connected);
  EXPECT_EQ(static_cast<int32_t>(row.strategy), h.stat().P2pStrategy(5));
  if (row.type == kConnectTypeTcp) {
    auto* tcp = static_cast<VOD_TCP_CONNECTION*>(c->transport);
    EXPECT_EQ(row.strategy, tcp->strategy);
    EXPECT_EQ(row.ob, tcp->ob_version);
    EXPECT_STREQ("ABCDEF0123456789", tcp->peer_id);
  } else {
    auto* udt = static_cast<VOD_UDT_CONNECTION*>(c->transport);
    EXPECT_EQ(row.strategy, udt->strategy);
    EXPECT_EQ(row.ob, udt->ob_version);
  }
  P2pTransferLayerNew_destory_p2p_connection(c);
}

const StrategyRow kStrategyRows[] = {
    {"public_peer_tcp_direct", 0, false, 1, kConnectTypeTcp, 0},
    {"public_peer_tcp_direct_ob", kPeerCapObProtocol, false, 1, kConnectTypeTcp, 1},
    {"same_nat_tcp_direct", kPeerCapSameNat, false, 1, kConnectTypeTcp, 0},
    {"udt_direct_ob", kPeerCapNewUdt | kPeerCapObProtocol, true, 2, kConnectTypeUdt, 2},
    {"punch_hole", kPeerCapNated | kPeerCapNewUdt, false, 5, kConnectTypeUdt, 0},
    {"nated_peer_without_udt_none", kPeerCapNated, false, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(All, ConnectionByStrategy, ::testing::ValuesIn(kStrategyRows),
                         [](const ::testing::TestParamInfo<StrategyRow>& i) { return std::string(i.param.name); });

TEST(TransferLayerConnection, KindZeroRefusesEveryOperation) {
  stack_harness::Harness h;
  P2P_CONNECTION* c = P2pTransferLayerNew_create_upload_p2p_connection(9, h.loop(), "ABCDEF0123456789", 7, nullptr,
                                                                       &NoCall, &NoCall, &NoCall);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(kConnectTypeNone, c->type);
  char b[4] = {};
  EXPECT_EQ(-1, P2pConnectionNew_send(c, b, 4));
  EXPECT_EQ(-1, P2pConnectionNew_recv(c, b, 4));
  EXPECT_EQ(-1, P2pConnectionNew_close(c));
  EXPECT_EQ(1, P2pConnectionNew_set_callbcak_fun(c, &NoCall, &NoCall, &NoCall, nullptr));
  EXPECT_EQ(0, P2pConnectionNew_set_callbcak_fun(nullptr, &NoCall, &NoCall, &NoCall, nullptr));
  P2pTransferLayerNew_destory_p2p_connection(c);
  EXPECT_TRUE(h.stat().P2pIdKeys(9).empty());
}

// A pipe record holding only what the connection reads.
struct PipeOf {
  P2P_RESOURCE peer;
  VOD_P2P_DATA_PIPE pipe;
  explicit PipeOf(P2P_CONNECTION* c, uint32_t ip, uint16_t tcp, uint16_t udp, struct ev_loop* loop) {
    peer.ip = ip;
    peer.tcpPort = tcp;
    peer.udpPort = udp;
    pipe.peer = &peer;
    pipe.connection = c;
    pipe.loop = loop;
    pipe.pipe_id = c ? c->connection_id : 0;
  }
};

TEST_F(TransferLayer, ATcpConnectionOfAnotherStrategyFailsAtOnceInsteadOfWaiting) {
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  // An upload connection has strategy 0: nothing can connect it.
  P2P_CONNECTION* c = P2pTransferLayerNew_create_upload_p2p_connection(3, h_.loop(), "ABCDEF0123456789",
                                                                       kConnectTypeTcp, nullptr, &NoCall, &NoCall,
                                                                       &NoCall);
  ASSERT_NE(nullptr, c);
  PipeOf p(c, lp::LoopbackIp(), 80, 80, h_.loop());
  EXPECT_EQ(-3, P2pConnectionNew_connect(&p.pipe));
  EXPECT_EQ(kTransportConnectFinished, static_cast<VOD_TCP_CONNECTION*>(c->transport)->state);
  P2pTransferLayerNew_destory_p2p_connection(c);
}

TEST_F(TransferLayer, StrategiesWhosePathsAreAbsentFailToStart) {
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  struct Row {
    uint32_t word;
    uint32_t strategy;
  };
  // Peer behind a NAT while this one is public: broker paths; both behind NATs: punch hole.
  for (const Row& r : {Row{kPeerCapNated | kPeerCapNewUdt, 5}}) {
    P2P_CONNECTION* c = P2pTransferLayerNew_create_download_p2p_connection(
        4, r.word, h_.loop(), nullptr, 0, "ABCDEF0123456789", nullptr, &NoCall, &NoCall, &NoCall);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(r.strategy, c->info.strategy);
    PipeOf p(c, lp::LoopbackIp(), 80, 80, h_.loop());
    EXPECT_EQ(-1, P2pConnectionNew_connect(&p.pipe));
    P2pTransferLayerNew_destory_p2p_connection(c);
  }
  PeerCapability_set_self_is_in_nat(0);
  for (const Row& r : {Row{kPeerCapNated | kPeerCapNewUdt, 3}, Row{kPeerCapNated, 4}}) {
    P2P_CONNECTION* c = P2pTransferLayerNew_create_download_p2p_connection(
        4, r.word, h_.loop(), nullptr, 0, "ABCDEF0123456789", nullptr, &NoCall, &NoCall, &NoCall);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(r.strategy, c->info.strategy);
    PipeOf p(c, lp::LoopbackIp(), 80, 80, h_.loop());
    EXPECT_EQ(-1, P2pConnectionNew_connect(&p.pipe));
    P2pTransferLayerNew_destory_p2p_connection(c);
  }
}

struct Events {
  std::vector<int32_t> connects;
  static void OnConnect(int32_t r, P2P_CONNECTION*, void* user) { static_cast<Events*>(user)->connects.push_back(r); }
};

TEST_F(TransferLayer, AConnectionClosedWhileConnectingCancelsItsPathAndNothingFollows) {
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  // A listener whose queue is full: the SYN of the next connect is dropped.
  const uint16_t port = lp::ListenNeverAccepting(&blockers_);
  ASSERT_NE(0, port);
  Events ev;
  P2P_CONNECTION* c = P2pTransferLayerNew_create_download_p2p_connection(
      8, 0, h_.loop(), nullptr, 0, "ABCDEF0123456789", &ev, &Events::OnConnect, &NoCall, &NoCall);
  ASSERT_NE(nullptr, c);
  PipeOf p(c, lp::LoopbackIp(), port, 0, h_.loop());
  ASSERT_EQ(0, P2pConnectionNew_connect(&p.pipe));
  EXPECT_EQ(1u, PtlNewActiveTcpDirectly_count());
  h_.Advance(10000);
  ASSERT_TRUE(ev.connects.empty());
  P2pTransferLayerNew_destory_p2p_connection(c);
  EXPECT_EQ(0u, PtlNewActiveTcpDirectly_count());
  h_.Advance(40000);
  EXPECT_TRUE(ev.connects.empty());
}

TEST_F(TransferLayer, TheConnectResultIsRecordedCountedAndPassedUp) {
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  uint16_t port = 0;
  const int listener = lp::Listen(&port);
  ASSERT_GE(listener, 0);
  blockers_.push_back(listener);
  Events ev;
  P2P_CONNECTION* c = P2pTransferLayerNew_create_download_p2p_connection(
      11, 0, h_.loop(), nullptr, 0, "ABCDEF0123456789", &ev, &Events::OnConnect, &NoCall, &NoCall);
  ASSERT_NE(nullptr, c);
  PipeOf p(c, lp::LoopbackIp(), port, 0, h_.loop());
  ASSERT_EQ(0, P2pConnectionNew_connect(&p.pipe));
  ASSERT_TRUE(h_.WaitFor([&] { return !ev.connects.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{0}, ev.connects);
  EXPECT_EQ(1, c->info.connected);
  EXPECT_EQ(0u, c->info.result);
  EXPECT_EQ(1u, h_.stat().P2pId(11, "TcpDirectSuccessConnectNum"));
  EXPECT_EQ(1u, h_.stat().P2pId(11, "TcpDirectPeerResNum"));
  auto* tcp = static_cast<VOD_TCP_CONNECTION*>(c->transport);
  EXPECT_EQ(kTransportConnectFinished, tcp->state);
  ASSERT_NE(nullptr, tcp->socket);
  // Bytes go through the connection to the peer.
  const int peer = lp::Accept(listener);
  ASSERT_GE(peer, 0);
  blockers_.push_back(peer);
  EXPECT_EQ(0, P2pConnectionNew_send(c, "hello", 5));
  std::string got;
  ASSERT_TRUE(h_.WaitFor([&] {
    char b[16];
    const ssize_t n = recv(peer, b, sizeof(b), MSG_DONTWAIT);
    if (n > 0)
      got.append(b, static_cast<size_t>(n));
    return got.size() >= 5;
  }));
  EXPECT_EQ("hello", got);
  P2pTransferLayerNew_destory_p2p_connection(c);
}

struct PeerAddrRow {
  const char* name;
  bool allowLoopback;
  int32_t tcpResult;
  int32_t udtResult;
};

class DirectTargets : public ::testing::TestWithParam<PeerAddrRow> {};

TEST_P(DirectTargets, LoopbackIsDialledOnlyWithTheSetting) {
  const PeerAddrRow& row = GetParam();
  stack_harness::Harness h;
  h.content()["P2P"]["allow_loopback_peers"] = row.allowLoopback;
  h.content()["P2P"]["self_nat_is_support_udt_directly"] = true;
  h.ApplySettings();
  ASSERT_EQ(0, P2pTransferLayerNew_init(h.loop()));
  uint16_t port = 0;
  const int listener = lp::Listen(&port);
  ASSERT_GE(listener, 0);
  for (uint32_t word : {0u, static_cast<uint32_t>(kPeerCapNewUdt)}) {
    P2P_CONNECTION* c = P2pTransferLayerNew_create_download_p2p_connection(
        12, word, h.loop(), nullptr, 0, "ABCDEF0123456789", nullptr, &NoCall, &NoCall, &NoCall);
    ASSERT_NE(nullptr, c);
    PipeOf p(c, lp::LoopbackIp(), port, port, h.loop());
    EXPECT_EQ(word == 0 ? row.tcpResult : row.udtResult, P2pConnectionNew_connect(&p.pipe)) << word;
    P2pTransferLayerNew_destory_p2p_connection(c);
  }
  close(listener);
}

const PeerAddrRow kPeerAddrRows[] = {
    {"loopback_off", false, kTcpDirectConnectFailed, -1},
    {"loopback_on", true, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(All, DirectTargets, ::testing::ValuesIn(kPeerAddrRows),
                         [](const ::testing::TestParamInfo<PeerAddrRow>& i) { return std::string(i.param.name); });

std::vector<std::pair<tagVOD_UDT_DEVICE*, uint16_t>> g_brokered;

struct RouteRow {
  const char* name;
  int32_t selfInNat;
  uint16_t localPort;
  bool toBroker;
};

class AcceptRouting : public ::testing::TestWithParam<RouteRow> {};

TEST_P(AcceptRouting, IncomingReliableUdpGoesToDirectOrBroker) {
  const RouteRow& row = GetParam();
  stack_harness::Harness h;
  g_brokered.clear();
  PtlStackModules m;
  m.udp_broker_handle_opposite_peer_connect = [](tagVOD_UDT_DEVICE* d, uint16_t port) {
    g_brokered.push_back({d, port});
  };
  PtlStackModules_set(&m);
  ASSERT_EQ(0, P2pTransferLayerNew_init(h.loop()));
  PeerCapability_set_self_is_in_nat(row.selfInNat);
  tagVOD_UDT_DEVICE* d = nullptr;
  ASSERT_EQ(0, VodNewUdtInterface_device_create(&d, 0, 0, "ABCDEF0123456789", nullptr, 0, nullptr, nullptr,
                                                nullptr, false));
  d->remote_ip = lp::LoopbackIp();
  d->remote_port = 9;
  AcceptConnectionNewManager_accept_udt_connect_callback(d, row.localPort);
  if (row.toBroker) {
    ASSERT_EQ(1u, g_brokered.size());
    EXPECT_EQ(d, g_brokered[0].first);
    EXPECT_EQ(row.localPort, g_brokered[0].second);
    VodNewUdtInterface_device_close(d);
  } else {
    // The passive direct path refuses it here (no upload switch) and closes it.
    EXPECT_TRUE(g_brokered.empty());
    EXPECT_EQ(0u, PtlNewPassiveUdtDirectly_count());
  }
}

const RouteRow kRouteRows[] = {
    {"public_port_zero_direct", 0, 0, false},
    {"public_request_number_broker", 0, 4242, true},
    {"nated_port_zero_direct", 1, 0, false},
    {"nated_request_number_direct", 1, 4242, false},
};
INSTANTIATE_TEST_SUITE_P(All, AcceptRouting, ::testing::ValuesIn(kRouteRows),
                         [](const ::testing::TestParamInfo<RouteRow>& i) { return std::string(i.param.name); });

TEST_F(TransferLayer, ABrokerListenerConnectionIsClosedWhileNoBrokerTakesIt) {
  ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
  const int fd = lp::Connect(AcceptConnectionNewManager_get_local_tcp_broker_port());
  ASSERT_GE(fd, 0);
  blockers_.push_back(fd);
  // The loop accepts and closes: the client sees the end of the stream.
  EXPECT_TRUE(h_.WaitFor([&] {
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }));
}

}  // namespace
