// The transfer layer's counters: each connection record becomes exactly the per-id
// keys of its strategy, UPnP state and outcome.
#include "engine/ptl/layer/PtlNewStaticInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fake_stat.h"

namespace {

using namespace ptl;

constexpr uint64_t kId = 77;

P2P_CONNECT_STATIC_INFO Info(uint32_t strategy, uint32_t previous = 0, bool upnpUdp = false,
                             bool upnpBroker = false) {
  P2P_CONNECT_STATIC_INFO info;
  info.connection_id = kId;
  info.strategy = strategy;
  info.previous_strategy = previous;
  info.upnp.udpPort = upnpUdp ? 3027 : 0;
  info.upnp.tcpBrokerPort = upnpBroker ? 10000 : 0;
  return info;
}

std::vector<std::string> Keys(FakeStat& stat) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : stat.P2pIdKeys(kId))
    keys.push_back(k);
  return keys;
}

struct CreatedRow {
  const char* name;
  uint32_t strategy;
  uint32_t previous;
  bool upnpUdp;
  bool upnpBroker;
  uint32_t ob;
  std::vector<std::string> keys;  // sorted
};

class ConnectionCreated : public ::testing::TestWithParam<CreatedRow> {};

TEST_P(ConnectionCreated, WritesTheKeysOfItsStrategy) {
  const CreatedRow& row = GetParam();
  FakeStat stat;
  P2P_CONNECT_STATIC_INFO info = Info(row.strategy, row.previous, row.upnpUdp, row.upnpBroker);
  info.ob_version = row.ob;
  PtlNewStaticInfo_set_connection_num(info);
  EXPECT_EQ(row.keys, Keys(stat));
  EXPECT_EQ(static_cast<int32_t>(row.strategy), stat.P2pStrategy(kId));
}

const CreatedRow kCreated[] = {
    {"invalid", 0, 0, false, false, 0, {"InvalidConnStrategyNum"}},
    {"tcp_direct", 1, 0, false, false, 0, {"TcpDirectPeerResNum", "TcpDirectPeerResNumForOnce"}},
    {"udt_direct", 2, 0, false, false, 0, {"UdtDirectNum", "UdtDirectNumForOnce"}},
    {"udp_broker", 3, 0, false, false, 0, {"UdpBrokerNum", "UdpBrokerNumForOnce"}},
    {"udp_broker_upnp", 3, 0, true, false, 0, {"UdpBrokerNum", "UdpBrokerNumForOnce", "UpnpOkForUdpBrokerNum"}},
    {"tcp_broker", 4, 0, true, false, 0, {"TcpBrokerNum", "TcpBrokerNumForOnce"}},
    {"tcp_broker_upnp", 4, 0, false, true, 0, {"TcpBrokerNum", "TcpBrokerNumForOnce", "UpnpOkForTcpBrokerNum"}},
    {"punch_hole", 5, 0, false, false, 0, {"PunchHoleNum", "PunchHoleNumForOnce"}},
    {"punch_hole_ob", 5, 0, false, false, 2, {"PunchHoleNum", "PunchHoleNumForOnce", "PunchHoleObProtoNumForOnce"}},
    {"retry_tcp_direct_to_broker", 4, 1, false, false, 0,
     {"RetryTcpDirectlyToTcpBrokerNumForOnce", "TcpBrokerNum", "TcpBrokerNumForOnce"}},
    {"retry_udt_to_tcp", 1, 2, false, false, 0,
     {"RetryUdpDirectlyToTcpDirectlyNumForOnce", "TcpDirectPeerResNum", "TcpDirectPeerResNumForOnce"}},
    {"retry_udp_broker_to_tcp_broker", 4, 3, false, false, 0,
     {"RetryUdpBrokerToTcpBrokerNumForOnce", "TcpBrokerNum", "TcpBrokerNumForOnce"}},
};
INSTANTIATE_TEST_SUITE_P(All, ConnectionCreated, ::testing::ValuesIn(kCreated),
                         [](const ::testing::TestParamInfo<CreatedRow>& i) { return std::string(i.param.name); });

struct ResultRow {
  const char* name;
  uint32_t strategy;
  uint32_t previous;
  bool upnpUdp;
  bool upnpBroker;
  bool sameNat;
  uint32_t result;
  std::vector<std::string> keys;  // sorted
};

class ConnectResult : public ::testing::TestWithParam<ResultRow> {};

TEST_P(ConnectResult, WritesTheKeysOfItsOutcome) {
  const ResultRow& row = GetParam();
  FakeStat stat;
  P2P_CONNECT_STATIC_INFO info = Info(row.strategy, row.previous, row.upnpUdp, row.upnpBroker);
  info.same_nat = row.sameNat ? 1 : 0;
  info.result = row.result;
  info.connected = row.result == 0 ? 1 : 0;
  PtlNewStaticInfo_set_connection_error_num(info);
  EXPECT_EQ(row.keys, Keys(stat));
}

const ResultRow kResults[] = {
    {"tcp_direct_ok", 1, 0, false, false, false, 0, {"TcpDirectSuccessConnectNum", "TcpDirectSuccessConnectNumForOnce"}},
    {"tcp_direct_ok_same_nat", 1, 0, false, false, true, 0,
     {"TcpDirectSuccessConnectNum", "TcpDirectSuccessConnectNumForOnce", "TcpDirectSuccessConnectNumForSameNat"}},
    {"tcp_direct_timeout", 1, 0, false, false, false, 160, {"TcpDirectTimeoutNum"}},
    {"tcp_direct_failed", 1, 0, false, false, false, 253, {"TcpDirectFailedConnectNum"}},
    {"udt_direct_ok", 2, 0, false, false, false, 0, {"UdtDirectSuccessConnectNum", "UdtDirectSuccessConnectNumForOnce"}},
    {"udt_direct_timeout", 2, 0, false, false, false, 120, {"UdtDirectTimeoutNum"}},
    {"udt_direct_failed", 2, 0, false, false, false, static_cast<uint32_t>(-1), {"UdtDirectFailedConnectNum"}},
    {"udp_broker_ok_upnp", 3, 0, true, false, false, 0,
     {"UdpBrokerSuccessConnectNum", "UdpBrokerSuccessConnectNumForOnce", "UpnpOkForUdpBrokerSuccessConnectNum"}},
    {"udp_broker_offline", 3, 0, false, false, false, 112500, {"UdpBrokerOfflineNum"}},
    {"udp_broker_offline_upnp", 3, 0, true, false, false, 112500, {"UpnpOkForUdpBrokerOfflineNum"}},
    {"udp_broker_udt_timeout", 3, 0, false, false, false, 141, {"UdpBrokerUdtConnectTimeoutNum"}},
    {"udp_broker_cmd_timeout_upnp", 3, 0, true, false, false, 140, {"UpnpOkForUdpBrokerReqCmdTimoutNum"}},
    {"udp_broker_other_code", 3, 0, true, false, false, 999, {}},
    {"tcp_broker_ok", 4, 0, false, false, false, 0, {"TcpBrokerSuccessConnectNum", "TcpBrokerSuccessConnectNumForOnce"}},
    {"tcp_broker_cmd_timeout_upnp", 4, 0, false, true, false, 130, {"UpnpOkForTcpBrokerReqCmdTimeoutNum"}},
    {"tcp_broker_offline", 4, 0, false, false, false, 112500, {"TcpBrokerOfflineNum"}},
    {"tcp_broker_other_code", 4, 0, false, false, false, 141, {}},
    {"punch_hole_ok", 5, 0, false, false, false, 0, {"PunchHoleSuccessConnectNum", "PunchHoleSuccessConnectNumForOnce"}},
    {"punch_hole_150", 5, 0, false, false, false, 150, {"PunchHoleIcallsomeoneTimeoutNum"}},
    {"punch_hole_151", 5, 0, false, false, false, 151, {"PunchHoleUdtConnectTimeoutNum"}},
    {"punch_hole_152", 5, 0, false, false, false, 152, {"PunchHoleCreateDeviceFailedNum"}},
    {"punch_hole_offline", 5, 0, false, false, false, 112500, {"PunchHoleOfflineNum"}},
    {"retry_udt_to_tcp_ok", 1, 2, false, false, false, 0,
     {"RetryUdpDirectlyToTcpDirectlySuccessNumForOnce", "TcpDirectSuccessConnectNum",
      "TcpDirectSuccessConnectNumForOnce"}},
    {"retry_tcp_to_broker_ok", 4, 1, false, false, false, 0,
     {"RetryTcpDirectlyToTcpBrokerSuccessNumForOnce", "TcpBrokerSuccessConnectNum", "TcpBrokerSuccessConnectNumForOnce"}},
    {"retry_failed_counts_no_retry_success", 4, 3, false, false, false, 112500, {"TcpBrokerOfflineNum"}},
};
INSTANTIATE_TEST_SUITE_P(All, ConnectResult, ::testing::ValuesIn(kResults),
                         [](const ::testing::TestParamInfo<ResultRow>& i) { return std::string(i.param.name); });

TEST(StaticInfo, AUdtDirectFailureRetriedOverTcpDirectWritesTheWholeSequence) {
  FakeStat stat;
  P2P_CONNECT_STATIC_INFO info = Info(2);
  PtlNewStaticInfo_set_connection_num(info);
  info.result = 120;
  PtlNewStaticInfo_set_connection_error_num(info);
  info.previous_strategy = 2;
  info.strategy = 1;
  PtlNewStaticInfo_set_connection_num(info);
  info.result = 0;
  info.connected = 1;
  PtlNewStaticInfo_set_connection_error_num(info);
  const std::map<std::string, uint64_t> expected = {
      {"RetryUdpDirectlyToTcpDirectlyNumForOnce", 1},
      {"RetryUdpDirectlyToTcpDirectlySuccessNumForOnce", 1},
      {"TcpDirectPeerResNum", 1},
      {"TcpDirectPeerResNumForOnce", 1},
      {"TcpDirectSuccessConnectNum", 1},
      {"TcpDirectSuccessConnectNumForOnce", 1},
      {"UdtDirectNum", 1},
      {"UdtDirectNumForOnce", 1},
      {"UdtDirectTimeoutNum", 1},
  };
  EXPECT_EQ(expected, stat.P2pIdKeys(kId));
  EXPECT_EQ(1, stat.P2pStrategy(kId));
}

TEST(StaticInfo, TwoResultsOfOnePipeLeaveEachForOnceAtOneAndAddTheOthers) {
  FakeStat stat;
  P2P_CONNECT_STATIC_INFO info = Info(5);
  info.connected = 1;
  PtlNewStaticInfo_set_connection_error_num(info);
  PtlNewStaticInfo_set_connection_error_num(info);
  EXPECT_EQ(1u, stat.P2pId(kId, "PunchHoleSuccessConnectNumForOnce"));
  EXPECT_EQ(2u, stat.P2pId(kId, "PunchHoleSuccessConnectNum"));
  // Also filed by super-node allocation strategy, once.
  EXPECT_EQ(1u, stat.P2pIdSn(kId, "PunchHoleSuccessConnectNumForOnce"));
}

TEST(StaticInfo, FirstBytesAndSuperNodeQueriesByStrategy) {
  struct Row {
    uint32_t strategy;
    bool upnpUdp, upnpBroker;
    const char* recvKey;
    const char* snKey;  // "" none
  };
  const Row rows[] = {
      {1, false, false, "TcpDirectHasRecvNum", ""},
      {2, false, false, "UdtDirectHasRecvNum", ""},
      {3, false, false, "UdpBrokerHasRecvNum", "UdpBrokerGetPeerSnTimeoutNum"},
      {3, true, false, "UpnpOkForUdpBrokerHasRecvNum", "UdpBrokerGetPeerSnTimeoutNum"},
      {4, false, false, "TcpBrokerHasRecvNum", "TcpBrokerGetPeerSnTimeoutNum"},
      {4, false, true, "UpnpOkForTcpBrokerHasRecvNum", "TcpBrokerGetPeerSnTimeoutNum"},
      {5, false, false, "PunchHoleHasRecvNum", "PunchHoleGetPeerSnTimeoutNum"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.recvKey);
    FakeStat stat;
    P2P_CONNECT_STATIC_INFO info = Info(r.strategy, 0, r.upnpUdp, r.upnpBroker);
    PtlNewStaticInfo_set_has_recv_num(info);
    PtlNewStaticInfo_set_getpeersn_timeout_num(info);
    std::vector<std::string> expected = {r.recvKey};
    if (*r.snKey)
      expected.push_back(r.snKey);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Keys(stat));
  }
}

}  // namespace
