#include "runtime/net/wyr_peer_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "runtime/identity/Setting.h"

namespace {

uint32_t Ip(const char* text) { return inet_addr(text); }

struct AddrRow {
  const char* name;
  const char* ip;
  uint16_t port;
  bool allowedWithoutLoopback;
  bool allowedWithLoopback;
};

const AddrRow kRows[] = {
    {"public", "203.0.113.9", 3027, true, true},
    {"lan", "192.168.1.10", 10800, true, true},
    {"port_zero", "203.0.113.9", 0, false, false},
    {"this_network_zero", "0.0.0.0", 3027, false, false},
    {"this_network_block", "0.1.2.3", 3027, false, false},
    {"multicast_low", "224.0.0.1", 3027, false, false},
    {"multicast_high", "239.255.255.250", 1900, false, false},
    {"reserved", "240.0.0.1", 3027, false, false},
    {"broadcast", "255.255.255.255", 3027, false, false},
    {"loopback", "127.0.0.1", 3027, false, true},
    {"loopback_block", "127.9.8.7", 3027, false, true},
    {"loopback_port_zero", "127.0.0.1", 0, false, false},
    {"just_below_multicast", "223.255.255.255", 80, true, true},
    {"just_above_loopback", "128.0.0.1", 80, true, true},
};

class PeerAddress : public ::testing::TestWithParam<AddrRow> {};

TEST_P(PeerAddress, TargetsThatAreNoPeersAreRefused) {
  const AddrRow& row = GetParam();
  EXPECT_EQ(row.allowedWithoutLoopback, wyr_peer_address_ok(Ip(row.ip), row.port, false));
  EXPECT_EQ(row.allowedWithLoopback, wyr_peer_address_ok(Ip(row.ip), row.port, true));
}

INSTANTIATE_TEST_SUITE_P(All, PeerAddress, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<AddrRow>& info) { return std::string(info.param.name); });

TEST(PeerAddressSetting, LoopbackFollowsTheSettingAndIsOffWithoutOne) {
  if (Setting::GetInstance() == nullptr) {
    EXPECT_FALSE(wyr_peer_address_allowed(Ip("127.0.0.1"), 3027));
  }
  Setting* s = Setting::CreateInstance();
  ASSERT_NE(nullptr, s);
  EXPECT_FALSE(wyr_peer_address_allowed(Ip("127.0.0.1"), 3027));
  Json::Value content;
  content["P2P"]["allow_loopback_peers"] = true;
  s->SetContent(content);
  EXPECT_TRUE(wyr_peer_address_allowed(Ip("127.0.0.1"), 3027));
  EXPECT_FALSE(wyr_peer_address_allowed(Ip("224.0.0.1"), 3027));
  content["P2P"]["allow_loopback_peers"] = false;
  s->SetContent(content);
  EXPECT_FALSE(wyr_peer_address_allowed(Ip("127.0.0.1"), 3027));
  EXPECT_TRUE(wyr_peer_address_allowed(Ip("203.0.113.9"), 3027));
  Setting::ReleaseInstance();
}

}  // namespace
