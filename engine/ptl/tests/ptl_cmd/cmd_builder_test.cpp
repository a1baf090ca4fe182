// The control commands as bytes: every builder against the layout written with the
// fake servers' own byte code, the readers of the five responses (counts, versions,
// every prefix, counts the datagram cannot hold), and the dispatcher's id table.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeNatServer.h"
#include "FakeServerWire.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdExtractor.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"
#include "ptl_cmd/ptl_cmd_fixture.h"
#include "runtime/net/wyr_addr.h"

namespace {

using namespace ptl;
using namespace ptl_cmd_test;
using fake_wire::Out;

UpnpTaskInfo g_upnp;
bool UpnpSource(UpnpTaskInfo* out) {
  *out = g_upnp;
  return true;
}

// The NAT check's findings the builders read, through the engine's door.
uint32_t NatType() { return 8; }
uint16_t NatExternalPort() { return 0x1234; }
uint32_t NatLocalIp() { return inet_addr("192.168.7.9"); }

// The bytes a build wrote (read after the build ran: the pointers are filled by it).
std::string Take(int32_t rc, char** buffer, uint32_t* length) {
  EXPECT_EQ(0, rc);
  std::string bytes(*buffer != nullptr ? *buffer : "", *buffer != nullptr ? *length : 0);
  PtlNewCmdBuilder_free(*buffer);
  *buffer = nullptr;
  return bytes;
}

class CmdBuilder : public PtlCmdFixture {
 protected:
  void SetUp() override {
    PtlHooks h = ptl_hooks();
    h.nat_get_nat_type = &NatType;
    h.nat_get_external_port = &NatExternalPort;
    h.nat_get_local_ip = &NatLocalIp;
    ptl_set_hooks(&h);
    g_upnp = UpnpTaskInfo{};
    PtlNewCmdBuilder_set_upnp_source(&UpnpSource);
    StartLayer();
  }
  void SetOb(int32_t version) {
    content()["p2p_ob_version"]["p2p_ob_proto_version"] = version;
    Apply();
  }
  // The super node client logged in at sn (a list taken from the NAT server address).
  void LogInAt(const fake_servers::SnEntry& sn) {
    content()["server"]["nat_host"] = "127.0.4.10";
    content()["server"]["nat_port"] = 7100;
    Apply();
    PtlNewNatServer_uninit();
    PtlNewNatServer_init(harness_.loop());
    PtlNewSuperNode_uninit();
    PtlNewSuperNode_init(harness_.loop());
    const std::string list = fake_servers::FakeNatServer::ListAnswer({sn}, 1, 67);
    ASSERT_EQ(0, PtlNewCmdHandler_dispatch(list.data(), static_cast<uint32_t>(list.size()), Addr("127.0.4.10"), 7100));
    ASSERT_EQ(1, PtlNewSuperNode_view().state);
  }
  uint16_t Udp() { return VodNewUdtInterface_get_local_udp_port(); }
  uint16_t Tcp() { return PtlNewPassiveTcpDirectly_get_local_port(); }
};

TEST_F(CmdBuilder, GetPeerSnIs25BytesWithTheSettingsVersionAndCountsIt) {
  content()["P2P"]["get_sn_version"] = 70;
  Apply();
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewNatServerCmdBuilder_build_get_peersn_cmd(&out, &length, "TARGETPEER000001"),
                                 &out, &length);
  EXPECT_EQ(Out().U32(70).U8(0).Id("TARGETPEER000001").bytes(), bytes);
  EXPECT_EQ(70u, stat().P2p("GetSNVersion"));
}

TEST_F(CmdBuilder, AShortPeerIdIsPaddedWithZeroBytes) {
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewNatServerCmdBuilder_build_get_peersn_cmd(&out, &length, "SHORT"), &out, &length);
  EXPECT_EQ(Out().U32(67).U8(0).Id(std::string("SHORT\0\0\0\0\0\0\0\0\0\0\0", 16)).bytes(), bytes);
}

TEST_F(CmdBuilder, GetMySnWithAnEmptyInvalidListIs29BytesEndingInACountOfZero) {
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewSuperNodeCmdBuilder_build_get_mysn_cmd(&out, &length), &out, &length);
  ASSERT_EQ(29u, bytes.size());
  EXPECT_EQ(Out().U32(67).U8(1).Id(kPeer).U32(0).bytes(), bytes);
}

TEST_F(CmdBuilder, GetMySnWithThreeInvalidEntriesIs89BytesOldestFirst) {
  GET_MYSN_CMD cmd;
  PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd(&cmd);
  for (const char* id : {"SUPERNODE0000001", "SUPERNODE0000002", "SUPERNODE0000003"}) {
    PTL_PEER_ID entry;
    std::memcpy(entry.id, id, 16);
    cmd.invalid_sn.push_back(entry);
  }
  std::string bytes(89, '\xEE');
  ASSERT_EQ(0, PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd_to_buffer(cmd, bytes.data(), 89));
  EXPECT_EQ(Out()
                .U32(67)
                .U8(1)
                .Id(kPeer)
                .U32(3)
                .Id("SUPERNODE0000001")
                .Id("SUPERNODE0000002")
                .Id("SUPERNODE0000003")
                .bytes(),
            bytes);
  // One byte short of the list: the cursor's code, nothing half written reported as good.
  EXPECT_EQ(111039, PtlNewSuperNodeCmdBuilder_set_get_mysn_cmd_to_buffer(cmd, bytes.data(), 88));
}

struct PingSnFlagsCase {
  const char* name;
  int32_t ob_version;
  bool last_answered;
  uint16_t flags;
};
const PingSnFlagsCase kPingSnFlags[] = {
    {"plain_unanswered", 0, false, 0x0000},
    {"obfuscated", 1, false, 0x0010},
    {"answered", 0, true, 0x0400},
    {"both", 2, true, 0x0410},
};
class PingSnFlags : public CmdBuilder, public ::testing::WithParamInterface<PingSnFlagsCase> {};

TEST_P(PingSnFlags, Are58BytesWithEachFlagOnItsOwn) {
  const PingSnFlagsCase& c = GetParam();
  SetOb(c.ob_version);
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewSuperNodeCmdBuilder_build_ping_sn_cmd(&out, &length, c.last_answered), &out, &length);
  const std::string expected = Out()
                                   .U32(66)
                                   .U8(2)
                                   .Id(kPeer)
                                   .U32(8)
                                   .U16(0x1234)
                                   .U32(0)
                                   .U32(0)
                                   .U16(0)
                                   .U16(Udp())
                                   .U8(static_cast<uint32_t>(c.ob_version))
                                   .U16(Tcp())
                                   .Ip(wyr_get_local_ip())
                                   .U32(0)
                                   .U16(0)
                                   .U16(c.flags)
                                   .bytes();
  ASSERT_EQ(58u, bytes.size());
  EXPECT_EQ(expected, bytes);
  EXPECT_NE(0, Udp());
  EXPECT_NE(0, Tcp());
}
INSTANTIATE_TEST_SUITE_P(All, PingSnFlags, ::testing::ValuesIn(kPingSnFlags),
                         [](const auto& info) { return std::string(info.param.name); });

struct UpnpFieldsCase {
  const char* name;
  uint32_t external_ip;
  uint16_t external_port;
  uint16_t udp_port;
  uint16_t tcp_direct_port;
  bool sent;
};
const UpnpFieldsCase kUpnpFields[] = {
    {"all_four", 0x0A0B0C0D, 13800, 3027, 10800, true},
    {"no_address", 0, 13800, 3027, 10800, false},
    {"no_external_port", 0x0A0B0C0D, 0, 3027, 10800, false},
    {"udp_not_mapped", 0x0A0B0C0D, 13800, 0, 10800, false},
    {"tcp_not_mapped", 0x0A0B0C0D, 13800, 3027, 0, false},
};
class UpnpFields : public CmdBuilder, public ::testing::WithParamInterface<UpnpFieldsCase> {};

TEST_P(UpnpFields, GoIntoBothPingsOnlyWhenAllFourAreKnown) {
  const UpnpFieldsCase& c = GetParam();
  g_upnp.externalIp = c.external_ip;
  g_upnp.externalPortA = c.external_port;
  g_upnp.udpPort = c.udp_port;
  g_upnp.tcpDirectPort = c.tcp_direct_port;
  const uint32_t ip = c.sent ? c.external_ip : 0;
  const uint16_t port = c.sent ? c.external_port : 0;
  char* out = nullptr;
  uint32_t length = 0;
  const std::string sn = Take(PtlNewSuperNodeCmdBuilder_build_ping_sn_cmd(&out, &length, false), &out, &length);
  EXPECT_EQ(Out().Ip(ip).U16(port).bytes(), sn.substr(50, 6));
  const std::string ping = Take(PtlNewPingServerCmdBuilder_build_ping_cmd(&out, &length, 4321), &out, &length);
  EXPECT_EQ(Out().Ip(ip).U16(port).bytes(), ping.substr(51, 6));
}
INSTANTIATE_TEST_SUITE_P(All, UpnpFields, ::testing::ValuesIn(kUpnpFields),
                         [](const auto& info) { return std::string(info.param.name); });

// The ping's bytes from offset 47 of its 108-byte form (the part that moves by 20).
std::string PingTail(uint16_t slot7, uint16_t udp) {
  Out o;
  o.U32(0).U32(0).U16(0).U32(0).U32(0).U32(0).U16(0).U8(0).U8(0).U8(0);
  for (int slot = 0; slot < 11; ++slot)
    o.U16(slot == 2 ? 10240 : slot == 7 ? slot7 : slot == 8 ? udp : 0);
  o.U32(0).U32(0).U32(0);
  return o.bytes();
}

TEST_F(CmdBuilder, PingIs108BytesWithoutASuperNode) {
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewPingServerCmdBuilder_build_ping_cmd(&out, &length, 4321), &out, &length);
  const std::string head = Out()
                               .U32(66)
                               .U8(12)
                               .Id(kPeer)
                               .Ip(inet_addr("192.168.7.9"))
                               .U8(255)
                               .U8(255)
                               .U8(255)
                               .U8(0)
                               .U16(4321)
                               .U32(0x80000001u)
                               .U32(1)
                               .U32(0)
                               .bytes();
  ASSERT_EQ(108u, bytes.size());
  EXPECT_EQ(head + PingTail(0, Udp()), bytes);
}

TEST_F(CmdBuilder, PingIs128BytesWithTheSuperNodeAndEverythingAfterByte43MovesBy20) {
  LogInAt({"SUPERNODE0000009", Addr("127.0.4.20"), 7000});
  // The super node answers: the next ping says so in slot 7.
  const std::string answer = fake_servers::FakeSuperNode::PingAnswer("SUPERNODE0000009");
  ASSERT_EQ(0, PtlNewCmdHandler_dispatch(answer.data(), static_cast<uint32_t>(answer.size()), Addr("127.0.4.20"), 7000));
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewPingServerCmdBuilder_build_ping_cmd(&out, &length, 4321), &out, &length);
  ASSERT_EQ(128u, bytes.size());
  EXPECT_EQ(Out().U32(1).Id("SUPERNODE0000009").bytes(), bytes.substr(43, 24));
  EXPECT_EQ(PingTail(1024, Udp()), bytes.substr(67));
}

TEST_F(CmdBuilder, LogoutsAndPunchHoleFollowTheirLayouts) {
  char* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Out().U32(59).U8(10).Id(kPeer).bytes(),
            Take(PtlNewSuperNodeCmdBuilder_build_nn2sn_logout_cmd(&out, &length), &out, &length));
  EXPECT_EQ(Out().U32(59).U8(13).Ip(inet_addr("192.168.7.9")).Id(kPeer).bytes(),
            Take(PtlNewPingServerCmdBuilder_build_logout_cmd(&out, &length), &out, &length));
  EXPECT_EQ(Out().U32(59).U8(5).Id(kPeer).U16(0).U16(0xBEEF).bytes(),
            Take(PtlNewCmdBuilder_build_punch_hole_cmd(&out, &length, 0, 0xBEEF), &out, &length));
}

TEST_F(CmdBuilder, ICallSomeoneIs92Bytes) {
  ICALLSOMEONE_PARAM p;
  std::memcpy(p.target_id, "TARGETPEER000001", 16);
  p.request_number = 77;
  p.ob_version = 2;
  std::memcpy(p.sn_id, "SUPERNODE0000001", 16);
  p.sn_ip = Addr("10.1.2.3");
  p.sn_port = 8001;
  char* out = nullptr;
  uint32_t length = 0;
  const std::string bytes = Take(PtlNewCmdBuilder_build_icallsomeone_cmd(&out, &length, p), &out, &length);
  EXPECT_EQ(Out()
                .U32(68)
                .U8(3)
                .Id(kPeer)
                .Id("TARGETPEER000001")
                .U16(77)
                .U32(8)
                .U16(0x1234)
                .U32(0)
                .U32(0)
                .U16(0)
                .U16(0)
                .U8(2)
                .Id("SUPERNODE0000001")
                .Ip(Addr("10.1.2.3"))
                .U16(8001)
                .bytes(),
            bytes);
}

TEST_F(CmdBuilder, BrokerRequestsReachUsThroughUpnpOnlyWithTheirMappings) {
  BROKER2_PARAM b;
  std::memcpy(b.target_id, "TARGETPEER000001", 16);
  b.request_number = 9;
  b.local_broker_port = 10001;
  b.ob_version = 1;
  std::memcpy(b.sn_id, "SUPERNODE0000001", 16);
  b.sn_ip = Addr("10.1.2.3");
  b.sn_port = 8001;
  UDP_BROKER_PARAM u;
  std::memcpy(u.target_id, "TARGETPEER000001", 16);
  u.request_number = 10;
  u.local_udp_port = 3027;
  u.ob_version = 3;
  std::memcpy(u.sn_id, "SUPERNODE0000001", 16);
  u.sn_ip = Addr("10.1.2.3");
  u.sn_port = 8001;
  char* out = nullptr;
  uint32_t length = 0;
  auto broker = [&](uint32_t ip, uint16_t port) {
    return Out()
        .U32(68)
        .U8(130)
        .U32(9)
        .Ip(ip)
        .U16(port)
        .Id("TARGETPEER000001")
        .U8(1)
        .Id("SUPERNODE0000001")
        .Ip(Addr("10.1.2.3"))
        .U16(8001)
        .bytes();
  };
  auto udp = [&](uint32_t ip, uint16_t port) {
    return Out()
        .U32(68)
        .U8(134)
        .U32(10)
        .Ip(ip)
        .U16(port)
        .Id("TARGETPEER000001")
        .Id(kPeer)
        .U16(0)
        .U8(3)
        .Id("SUPERNODE0000001")
        .Ip(Addr("10.1.2.3"))
        .U16(8001)
        .bytes();
  };
  EXPECT_EQ(broker(inet_addr("192.168.7.9"), 10001),
            Take(PtlNewCmdBuilder_build_broker2_req_cmd(&out, &length, b), &out, &length));
  EXPECT_EQ(udp(inet_addr("192.168.7.9"), 3027),
            Take(PtlNewCmdBuilder_build_udp_broker_req_cmd(&out, &length, u), &out, &length));
  g_upnp.externalIp = Addr("198.51.100.4");
  g_upnp.externalPortA = 13720;
  g_upnp.externalPortB = 27432;
  g_upnp.tcpBrokerPort = 10001;
  g_upnp.udpPort = 3027;
  EXPECT_EQ(broker(Addr("198.51.100.4"), 27432),
            Take(PtlNewCmdBuilder_build_broker2_req_cmd(&out, &length, b), &out, &length));
  EXPECT_EQ(udp(Addr("198.51.100.4"), 13720),
            Take(PtlNewCmdBuilder_build_udp_broker_req_cmd(&out, &length, u), &out, &length));
  g_upnp.tcpBrokerPort = 0;
  EXPECT_EQ(broker(inet_addr("192.168.7.9"), 10001),
            Take(PtlNewCmdBuilder_build_broker2_req_cmd(&out, &length, b), &out, &length));
}

TEST_F(CmdBuilder, TransferLayerControlCarriesLength13AndItsHeaderHashAndTheResponseLength5) {
  char* out = nullptr;
  uint32_t length = 0;
  const std::string control =
      Take(PtlNewCmdBuilder_build_transfer_layer_control_cmd(&out, &length, 0x01020304), &out, &length);
  ASSERT_EQ(21u, control.size());
  const std::string head = Out().U32(59).U32(13).U8(132).U32(0x01020304).bytes();
  EXPECT_EQ(head, control.substr(0, 13));
  const uint64_t hash = PtlNewCmdBuilder_header_hash(head.data(), 13);
  EXPECT_EQ(Out().U32(static_cast<uint32_t>(hash)).U32(static_cast<uint32_t>(hash >> 32)).bytes(),
            control.substr(13));
  // The hash depends on every byte it covers.
  const std::string other = Out().U32(59).U32(13).U8(132).U32(0x01020305).bytes();
  EXPECT_NE(hash, PtlNewCmdBuilder_header_hash(other.data(), 13));
  EXPECT_EQ(kPtlHeaderHashStart, PtlNewCmdBuilder_header_hash(nullptr, 0));
  EXPECT_EQ(Out().U32(59).U32(5).U8(133).U32(1).bytes(),
            Take(PtlNewCmdBuilder_build_transfer_layer_control_resp_cmd(&out, &length, 1), &out, &length));
}

// ---- Readers ----

std::string PeerSnResp(uint32_t version, uint8_t result, const std::vector<fake_servers::SnEntry>& entries,
                       bool with_reserved = true, bool with_strategy = false, uint32_t strategy = 0) {
  Out o;
  o.U32(version).U8(255).U8(result).U32(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries)
    o.Id(e.peer_id).Ip(e.ip).U16(e.port);
  o.Id("ASKEDPEER0000001");
  if (with_reserved)
    o.U32(0);
  if (with_strategy)
    o.U32(strategy);
  return o.bytes();
}

TEST(CmdReaders, PeerSnWithNoEntryReadsTheAskedIdRightAfterTheCount) {
  const std::string bytes = PeerSnResp(67, 0, {});
  GET_PEERSN_RESP_CMD r;
  ASSERT_EQ(0, PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(bytes.data(), bytes.size(), &r));
  EXPECT_EQ(0u, r.count);
  EXPECT_EQ(0u, r.first.ip);
  EXPECT_EQ(0u, r.first.port);
  EXPECT_EQ(std::string(16, '\0'), std::string(r.first.peer_id.id, 16));
  EXPECT_EQ("ASKEDPEER0000001", std::string(r.asked_id.id, 16));
  EXPECT_EQ(-1, r.strategy);
}

TEST(CmdReaders, PeerSnWithThreeEntriesUsesTheFirstAndSkipsTheOther52Bytes) {
  const std::string bytes = PeerSnResp(67, 1,
                                       {{"SUPERNODE0000001", Addr("10.0.0.1"), 8001},
                                        {"SUPERNODE0000002", Addr("10.0.0.2"), 8002},
                                        {"SUPERNODE0000003", Addr("10.0.0.3"), 8003}},
                                       true, true, 7);
  GET_PEERSN_RESP_CMD r;
  ASSERT_EQ(0, PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(bytes.data(), bytes.size(), &r));
  EXPECT_EQ(3u, r.count);
  EXPECT_EQ("SUPERNODE0000001", std::string(r.first.peer_id.id, 16));
  EXPECT_EQ(Addr("10.0.0.1"), r.first.ip);
  EXPECT_EQ(8001, r.first.port);
  EXPECT_EQ("ASKEDPEER0000001", std::string(r.asked_id.id, 16));
  EXPECT_EQ(7, r.strategy);
}

TEST(CmdReaders, TheStrategyIsReadFromVersion67Only) {
  const std::vector<fake_servers::SnEntry> one = {{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}};
  GET_PEERSN_RESP_CMD r;
  const std::string v66 = PeerSnResp(66, 1, one, true, true, 5);
  ASSERT_EQ(0, PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(v66.data(), v66.size(), &r));
  EXPECT_EQ(-1, r.strategy);
  const std::string v67 = PeerSnResp(67, 1, one, true, true, 5);
  ASSERT_EQ(0, PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(v67.data(), v67.size(), &r));
  EXPECT_EQ(5, r.strategy);
}

// A reader's answer for each prefix length of a response.
struct PrefixCase {
  const char* name;
  std::string bytes;
  int32_t (*read)(const std::string&);
  // The result expected for a prefix of n bytes of a full response of `full` bytes;
  // kDropped: any non-zero code.
  int32_t (*expect)(size_t n, size_t full);
};
constexpr int32_t kDropped = 1;

int32_t ReadMySn(const std::string& b) {
  GET_MYSN_RESP_CMD r;
  return PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(b.data(), b.size(), &r);
}
int32_t ReadPingSn(const std::string& b) {
  PING_SN_RESP_CMD r;
  return PtlNewSuperNodeCmdExtractor_extract_ping_sn_resp_cmd(b.data(), b.size(), &r);
}
int32_t ReadLogout(const std::string& b) {
  SN2NN_LOGOUT_CMD r;
  return PtlNewSuperNodeCmdExtractor_extract_sn2nn_logout_cmd(b.data(), b.size(), &r);
}
int32_t ReadPing(const std::string& b) {
  PING_RESP_CMD r;
  return PtlNewPingServerCmdExtractor_extract_ping_resp_cmd(b.data(), b.size(), &r);
}
int32_t ReadPeerSn(const std::string& b) {
  GET_PEERSN_RESP_CMD r;
  return PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(b.data(), b.size(), &r);
}

std::vector<PrefixCase> PrefixCases() {
  const std::string mysn =
      fake_servers::FakeNatServer::ListAnswer({{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}}, 1, 67);
  const std::string peersn = PeerSnResp(67, 1, {{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}}, true, true, 3);
  return {
      // The list's trailing u32 is read only when it is whole.
      {"get_mysn_resp", mysn, &ReadMySn, [](size_t n, size_t full) { return n + 4 >= full ? 0 : kDropped; }},
      {"ping_sn_resp", fake_servers::FakeSuperNode::PingAnswer("SUPERNODE0000001"), &ReadPingSn,
       [](size_t n, size_t full) { return n == full ? 0 : kDropped; }},
      {"sn2nn_logout", fake_servers::FakeSuperNode::Logout("SUPERNODE0000001"), &ReadLogout,
       [](size_t n, size_t full) { return n == full ? 0 : kDropped; }},
      // Read without checks: a short one still counts as an answer.
      {"ping_resp", Out().U32(66).U8(15).U32(1).bytes(), &ReadPing, [](size_t, size_t) { return 0; }},
      // Entries and asked-for id short: dropped; the u32 after the id, or a started
      // strategy field, short: 11309; without the strategy it reads.
      {"get_peersn_resp", peersn, &ReadPeerSn, [](size_t n, size_t full) {
         if (n == full || n == full - 4)
           return 0;
         if (n >= full - 8)
           return 11309;
         return kDropped;
       }},
  };
}

class ReaderPrefixes : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(ReaderPrefixes, EveryPrefixIsReadWholeOrDroppedWithoutReadingPastIt) {
  const PrefixCase& c = GetParam();
  for (size_t n = 0; n <= c.bytes.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    // A copy of exactly n bytes, so that a read past it is a fault ASan sees.
    std::string prefix = c.bytes.substr(0, n);
    prefix.shrink_to_fit();
    const int32_t rc = c.read(prefix);
    const int32_t expected = c.expect(n, c.bytes.size());
    if (expected == kDropped)
      EXPECT_NE(0, rc);
    else
      EXPECT_EQ(expected, rc);
  }
}
INSTANTIATE_TEST_SUITE_P(All, ReaderPrefixes, ::testing::ValuesIn(PrefixCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CmdReaders, APeerIdCountOtherThan16DropsEachResponse) {
  auto bad_count = [](std::string bytes, size_t at) {
    bytes[at] = 17;
    return bytes;
  };
  EXPECT_EQ(-1, ReadPingSn(bad_count(fake_servers::FakeSuperNode::PingAnswer("SUPERNODE0000001"), 5)));
  EXPECT_EQ(-1, ReadLogout(bad_count(fake_servers::FakeSuperNode::Logout("SUPERNODE0000001"), 5)));
  EXPECT_EQ(-1, ReadMySn(bad_count(
                    fake_servers::FakeNatServer::ListAnswer({{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}}, 1, 67),
                    12)));
  EXPECT_EQ(-1, ReadPeerSn(bad_count(PeerSnResp(67, 1, {{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}}), 10)));
  EXPECT_EQ(-1, ReadPeerSn(bad_count(PeerSnResp(67, 0, {}), 10)));
}

TEST(CmdReaders, ACountTheDatagramCannotHoldIsRefusedBeforeAnythingIsReserved) {
  // Four billion entries announced in a 40-byte datagram.
  std::string mysn = Out().U32(67).U8(254).U8(1).U16(0).U32(0xFFFFFFFFu).Id("SUPERNODE0000001").bytes();
  GET_MYSN_RESP_CMD r;
  EXPECT_EQ(-1, PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(mysn.data(), mysn.size(), &r));
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(0u, r.entries.capacity());
  // One entry more than the bytes hold.
  const std::string two =
      fake_servers::FakeNatServer::ListAnswer({{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}}, 1, 66);
  std::string lie = two;
  lie[8] = 2;
  EXPECT_EQ(-1, PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(lie.data(), lie.size(), &r));
  // The peer form: (count - 1) x 26 would wrap in 32 bits.
  std::string peersn = PeerSnResp(67, 1, {{"SUPERNODE0000001", Addr("10.0.0.1"), 8001}});
  peersn[6] = '\x00';
  peersn[7] = '\x00';
  peersn[8] = '\x00';
  peersn[9] = '\x40';  // 0x40000000 entries
  GET_PEERSN_RESP_CMD p;
  EXPECT_NE(0, PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(peersn.data(), peersn.size(), &p));
}

TEST_F(CmdBuilder, ListEntriesThatAreNoPeerAddressesAreLeftOut) {
  const std::string bytes = fake_servers::FakeNatServer::ListAnswer({{"SUPERNODE0000001", Addr("0.0.0.0"), 8001},
                                                                     {"SUPERNODE0000002", Addr("10.0.0.2"), 0},
                                                                     {"SUPERNODE0000003", Addr("224.0.0.9"), 8003},
                                                                     {"SUPERNODE0000004", Addr("10.0.0.4"), 8004}},
                                                                    1, 67);
  GET_MYSN_RESP_CMD r;
  ASSERT_EQ(0, PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(bytes.data(), bytes.size(), &r));
  EXPECT_EQ(4u, r.count);
  ASSERT_EQ(1u, r.entries.size());
  EXPECT_EQ("SUPERNODE0000004", std::string(r.entries[0].peer_id.id, 16));
}

// ---- Dispatcher ----

struct PeerCall {
  int id = -1;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t length = 0;
};
PeerCall g_peer_call;
template <int Id>
int32_t Record(const char*, uint32_t length, uint32_t ip, uint16_t port) {
  g_peer_call = {Id, ip, port, length};
  return 7;
}

class Dispatcher : public PtlCmdFixture {};

TEST_F(Dispatcher, IdsThisEngineOnlySendsOrDoesNotUseAreRefusedWith112400) {
  for (int id : {0, 1, 2, 3, 6, 9, 10, 12, 13, 14, 16, 19, 21, 128, 130, 132, 133, 134, 137, 251}) {
    SCOPED_TRACE(id);
    const std::string bytes = Out().U32(67).U8(static_cast<uint32_t>(id)).U32(16).Raw(std::string(16, 'A')).bytes();
    EXPECT_EQ(112400, PtlNewCmdHandler_dispatch(bytes.data(), static_cast<uint32_t>(bytes.size()), Addr("10.0.0.1"), 80));
  }
  const std::string four = Out().U32(67).bytes();
  EXPECT_EQ(112400, PtlNewCmdHandler_dispatch(four.data(), 4, Addr("10.0.0.1"), 80));
}

TEST_F(Dispatcher, PeerIdsAreDroppedUntilTheirModulesRegisterAndThenReachThemWithTheSource) {
  const std::string bytes = Out().U32(67).U8(4).U32(0).bytes();
  auto send = [&](int id) {
    std::string b = bytes;
    b[4] = static_cast<char>(id);
    return PtlNewCmdHandler_dispatch(b.data(), static_cast<uint32_t>(b.size()), Addr("10.9.8.7"), 4242);
  };
  for (int id : {4, 5, 129, 131, 135, 136, 252})
    EXPECT_EQ(0, send(id)) << id;
  EXPECT_EQ(1u, stat().P2p("RecvSOCYouNum"));
  PtlNewCmdPeerHandlers h;
  h.someone_call_you = &Record<4>;
  h.punch_hole = &Record<5>;
  h.broker_req2_resp = &Record<129>;
  h.broker2 = &Record<131>;
  h.udp_broker = &Record<135>;
  h.udp_broker_resp = &Record<136>;
  h.icallsomeone_resp = &Record<252>;
  PtlNewCmdHandler_set_peer_handlers(&h);
  struct {
    int id;
    int32_t result;  // the handler's for 4, 5 and 252, else 0
  } rows[] = {{4, 7}, {5, 7}, {129, 0}, {131, 0}, {135, 0}, {136, 0}, {252, 7}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    g_peer_call = {};
    EXPECT_EQ(row.result, send(row.id));
    EXPECT_EQ(row.id, g_peer_call.id);
    EXPECT_EQ(Addr("10.9.8.7"), g_peer_call.ip);
    EXPECT_EQ(4242, g_peer_call.port);
    EXPECT_EQ(bytes.size(), g_peer_call.length);
  }
  EXPECT_EQ(2u, stat().P2p("RecvSOCYouNum"));
}

TEST_F(Dispatcher, TheSocketLayersHandlerIsTheDispatcherOnceTheLayerStarted) {
  StartLayer();
  EXPECT_EQ(&PtlNewCmdHandler_handle_recv_cmd, PtlStackModules_get().handle_recv_cmd);
  // A datagram of id 0 from the network reaches the dispatcher through the socket and is refused.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Addr("127.0.0.1");
  to.sin_port = htons(VodNewUdtInterface_get_local_udp_port());
  const std::string bytes = Out().U32(67).U8(0).Id("SOMEPEER00000001").bytes();
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  close(fd);
  EXPECT_TRUE(WaitFor([] { return PtlNewCmdHandler_refused_count() >= 1; }));
}

}  // namespace
