#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlRegisterHooks.h"
#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "fake_stat.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/Upnpc.h"


namespace {

// The module's state back to a new process around each case, and the UPnP record and
// the settings the connect type reads under the test's control.
class Capability : public ::testing::Test {
 protected:
  void SetUp() override {
    ptl::PeerCapability_reset();
    ptl::P2pCapability_reset();
    s_upnp = UpnpTaskInfo{};
    ptl::PeerCapability_set_upnp_reader(&ReadUpnp);
  }
  void TearDown() override {
    ptl::PeerCapability_set_upnp_reader(nullptr);
    ptl::PeerCapability_reset();
    if (m_settings)
      Setting::ReleaseInstance();
  }
  void SetUdtDirectly(bool on) {
    if (!m_settings) {
      Setting::CreateInstance();
      m_settings = true;
    }
    Json::Value content;
    content["P2P"]["self_nat_is_support_udt_directly"] = on;
    Setting::GetInstance()->SetContent(content);
  }
  static bool ReadUpnp(UpnpTaskInfo* out) {
    *out = s_upnp;
    return true;
  }
  static inline UpnpTaskInfo s_upnp;
  bool m_settings = false;
};

// A setter step of a row: which flag, the value.
struct Step {
  enum Kind { kNat, kUpload, kUpnp, kRead } kind;
  int32_t value;
};

struct WordCase {
  const char* name;
  std::vector<Step> steps;  // run in order; kRead reads the word (first use)
  uint32_t word;            // the word read after the steps
};

const WordCase kWordCases[] = {
    // Before the NAT check has run this peer counts as behind a NAT.
    {"fresh_process_is_nated", {}, 0x63},
    {"not_nated_before_first_use", {{Step::kNat, 0}}, 0x62},
    // The transfer layer's start after the first use sets bit 7, not bit 3.
    {"upload_after_first_use_sets_bit7", {{Step::kRead, 0}, {Step::kUpload, 1}}, 0xE3},
    // First computed after the start: bit 3 set, bit 7 clear.
    {"upload_before_first_use_sets_bit3", {{Step::kUpload, 1}}, 0x6B},
    // UPnP before the first use only stores the flag.
    {"upnp_before_first_use_is_not_in_the_word", {{Step::kUpnp, 1}}, 0x63},
    {"upnp_after_first_use_sets_bit17", {{Step::kUpnp, 1}, {Step::kRead, 0}, {Step::kUpnp, 1}}, 0x20063},
    {"upnp_cleared_again", {{Step::kRead, 0}, {Step::kUpnp, 1}, {Step::kUpnp, 0}}, 0x63},
    {"nat_cleared_after_first_use", {{Step::kRead, 0}, {Step::kNat, 0}}, 0x62},
    {"nat_set_again_after_first_use", {{Step::kNat, 0}, {Step::kRead, 0}, {Step::kNat, 1}}, 0x63},
    {"upload_cleared_after_first_use_keeps_bit3",
     {{Step::kUpload, 1}, {Step::kRead, 0}, {Step::kUpload, 0}},
     0x6B},
    {"all_before_and_after", {{Step::kNat, 0}, {Step::kUpload, 1}, {Step::kRead, 0}, {Step::kUpload, 1}, {Step::kUpnp, 1}},
     0x200EA},
};

class CapabilityWord : public Capability, public ::testing::WithParamInterface<WordCase> {};

TEST_P(CapabilityWord, SetterOrderGivesTheWord) {
  for (const Step& s : GetParam().steps) {
    switch (s.kind) {
      case Step::kNat: ptl::PeerCapability_set_self_is_in_nat(s.value); break;
      case Step::kUpload: ptl::PeerCapability_set_self_support_new_p2p(s.value); break;
      case Step::kUpnp: ptl::PeerCapability_set_upnp(s.value); break;
      case Step::kRead: ptl::PeerCapability_get_peer_capability(); break;
    }
  }
  EXPECT_EQ(GetParam().word, ptl::PeerCapability_get_peer_capability());
  // Kept: a second read gives the same word.
  EXPECT_EQ(GetParam().word, ptl::PeerCapability_get_peer_capability());
}

INSTANTIATE_TEST_SUITE_P(All, CapabilityWord, ::testing::ValuesIn(kWordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capability, FlagsReadBackAndP2pWordIs105) {
  EXPECT_EQ(1, ptl::PeerCapability_get_self_is_in_nat());
  EXPECT_EQ(0, ptl::PeerCapability_get_self_support_new_p2p());
  ptl::PeerCapability_set_self_is_in_nat(0);
  ptl::PeerCapability_set_self_support_new_p2p(1);
  EXPECT_EQ(0, ptl::PeerCapability_get_self_is_in_nat());
  EXPECT_EQ(1, ptl::PeerCapability_get_self_support_new_p2p());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(105u, ptl::P2pCapability_get_p2p_capability());
  EXPECT_EQ(1, ptl::P2pCapability_is_support_choke_unchoke(105));
  EXPECT_EQ(1, ptl::P2pCapability_is_support_extdata(105));
  EXPECT_EQ(0, ptl::P2pCapability_is_support_choke_unchoke(0x40));
  EXPECT_EQ(0, ptl::P2pCapability_is_support_extdata(0x3F));
}

TEST_F(Capability, BitTestsAndBuiltWords) {
  uint32_t out = 0;
  EXPECT_EQ(0x7Fu, ptl::PeerCapability_set_peer_capability(&out, 1, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(0x7Fu, out);
  EXPECT_EQ(0x41u, ptl::PeerCapability_set_peer_capability(&out, 5, 0, 0, 0, 0, 0, -1));
  EXPECT_EQ(0u, ptl::PeerCapability_set_peer_capability(nullptr, 0, 0, 0, 0, 0, 0, 0));
  struct Bit {
    int32_t (*test)(uint32_t);
    uint32_t bit;
  };
  const Bit bits[] = {{ptl::PeerCapability_is_nated, 0x1},         {ptl::PeerCapability_is_support_intranet, 0x2},
                      {ptl::PeerCapability_is_same_nat, 0x4},      {ptl::PeerCapability_is_support_new_p2p, 0x8},
                      {ptl::PeerCapability_is_cdn, 0x10},          {ptl::PeerCapability_is_support_ptl, 0x20},
                      {ptl::PeerCapability_is_support_new_udt, 0x40}, {ptl::PeerCapability_is_support_ob_protocol, 0x1000}};
  for (const Bit& b : bits) {
    EXPECT_EQ(1, b.test(b.bit)) << b.bit;
    EXPECT_EQ(0, b.test(~b.bit)) << b.bit;
  }
}

// (own NAT flag, UPnP record, setting, peer word) -> (connect type, statistic key).
struct ConnectCase {
  const char* name;
  int32_t selfNated;
  uint16_t upnpUdp;
  uint16_t upnpBroker;
  bool udtDirectly;
  uint32_t peer;
  int32_t type;
  const char* stat;
};

const ConnectCase kConnectRows[] = {
    {"same_nat", 1, 0, 0, false, 0x4, ptl::kConnectTcpSameNat, "TcpDirectForSameNat"},
    // Same NAT wins over a NATed peer.
    {"same_nat_wins_over_nated", 1, 0, 0, false, 0x5, ptl::kConnectTcpSameNat, "TcpDirectForSameNat"},
    {"cdn", 0, 0, 0, false, 0x11, ptl::kConnectTcpDirect, "TcpDirectForCdn"},
    {"in_to_in_with_udt_punches", 1, 0, 0, false, 0x41, ptl::kConnectPunchHole, "PunchHoleForInToIn"},
    // Before the NAT check, a NATed peer without the new UDT cannot be reached.
    {"in_to_in_without_udt_invalid", 1, 0, 0, false, 0x1, ptl::kConnectNone, "InvalidConn"},
    {"in_to_out_udt_setting_on", 1, 0, 0, true, 0x40, ptl::kConnectUdtDirect, "UdtDirectForInToOut"},
    {"in_to_out_udt_setting_off", 1, 0, 0, false, 0x40, ptl::kConnectTcpDirect, "TcpDirectForInToOut"},
    {"in_to_out_no_udt", 1, 0, 0, true, 0x0, ptl::kConnectTcpDirect, "TcpDirectForInToOut"},
    {"out_to_in_udp_mapped_udt", 0, 3027, 0, false, 0x41, ptl::kConnectUdpBroker, "UdpBrokerForOutToIn"},
    {"out_to_in_udp_mapped_broker_mapped", 0, 3027, 10000, false, 0x1, ptl::kConnectTcpBroker, "TcpBrokerForOutToIn"},
    {"out_to_in_udp_mapped_only", 0, 3027, 0, false, 0x1, ptl::kConnectNone, "InvalidConn"},
    {"out_to_in_broker_mapped_udt", 0, 0, 10000, false, 0x41, ptl::kConnectTcpBroker, "TcpBrokerForOutToIn"},
    {"out_to_in_nothing_mapped_udt", 0, 0, 0, false, 0x41, ptl::kConnectUdpBroker, "UdpBrokerForOutToIn"},
    {"out_to_in_nothing_mapped", 0, 0, 0, false, 0x1, ptl::kConnectTcpBroker, "TcpBrokerForOutToIn"},
    {"out_to_out_udt_setting_on", 0, 0, 0, true, 0x40, ptl::kConnectUdtDirect, "UdpDirectForOutToOut"},
    {"out_to_out_udt_setting_off", 0, 0, 0, false, 0x40, ptl::kConnectTcpDirect, "TcpDirectForOutToOut"},
    {"out_to_out_plain", 0, 3027, 10000, true, 0x2, ptl::kConnectTcpDirect, "TcpDirectForOutToOut"},
};

const char* const kOutcomeKeys[] = {
    "TcpDirectForSameNat", "TcpDirectForCdn",     "PunchHoleForInToIn",   "InvalidConn",
    "UdtDirectForInToOut", "TcpDirectForInToOut", "UdpBrokerForOutToIn",  "TcpBrokerForOutToIn",
    "UdpDirectForOutToOut", "TcpDirectForOutToOut"};

class ConnectType : public Capability, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectType, FromPositionAndPeerWord) {
  const ConnectCase& c = GetParam();
  FakeStat stat;
  ptl::PeerCapability_set_self_is_in_nat(c.selfNated);
  s_upnp.udpPort = c.upnpUdp;
  s_upnp.tcpBrokerPort = c.upnpBroker;
  SetUdtDirectly(c.udtDirectly);
  EXPECT_EQ(c.type, ptl::PeerCapability_get_connect_type(c.peer));
  for (const char* key : kOutcomeKeys)
    EXPECT_EQ(std::string(key) == c.stat ? 1u : 0u, stat.P2p(key)) << key;
  // Each outcome adds 1.
  ptl::PeerCapability_get_connect_type(c.peer);
  EXPECT_EQ(2u, stat.P2p(c.stat));
}

INSTANTIATE_TEST_SUITE_P(All, ConnectType, ::testing::ValuesIn(kConnectRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a UPnP client the record reads as nothing mapped.
TEST_F(Capability, NoUpnpClientMeansNothingMapped) {
  ptl::PeerCapability_set_upnp_reader(nullptr);
  ASSERT_EQ(nullptr, Upnpc::GetInstance());
  ptl::PeerCapability_set_self_is_in_nat(0);
  EXPECT_EQ(ptl::kConnectTcpBroker, ptl::PeerCapability_get_connect_type(0x1));
}

// The door's capability functions reach the module once registered.
TEST_F(Capability, DoorReachesTheModuleAfterRegistration) {
  ptl_set_hooks(nullptr);
  EXPECT_EQ(0u, ::PeerCapability_get_peer_capability());
  PtlRegisterHooks();
  EXPECT_EQ(0x63u, ::PeerCapability_get_peer_capability());
  EXPECT_EQ(105u, ::P2pCapability_get_p2p_capability());
  ::PeerCapability_set_self_is_in_nat(0);
  EXPECT_EQ(0x62u, ::PeerCapability_get_peer_capability());
  ::PeerCapability_set_upnp(1);
  EXPECT_EQ(0x20062u, ::PeerCapability_get_peer_capability());
  EXPECT_EQ(1, ::PeerCapability_is_nated(0x63));
  EXPECT_EQ(0, ::PeerCapability_is_nated(0x62));
  // A new registration (an engine start) starts from a new process's state.
  PtlRegisterHooks();
  EXPECT_EQ(0x63u, ::PeerCapability_get_peer_capability());
  ptl_set_hooks(nullptr);
}

}  // namespace
