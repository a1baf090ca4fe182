#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"

namespace {

struct AtonCase {
  const char* text;
  int rc;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const AtonCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

const AtonCase kAton[] = {
    {"1.2.3.4", SUCCESS},
    {"0.0.0.0", SUCCESS},
    {"255.255.255.255", WYR_ERR_INET_ATON},  // inet_addr's failure value is refused too
    {"1.2.3.256", WYR_ERR_INET_ATON},
    {"host.example", WYR_ERR_INET_ATON},
    {"", WYR_ERR_INET_ATON},
};

class InetAton : public ::testing::TestWithParam<AtonCase> {};

TEST_P(InetAton, Parses) {
  uint32_t out = 0xDEADBEEF;
  EXPECT_EQ(wyr_inet_aton(GetParam().text, &out), GetParam().rc);
  if (GetParam().rc == SUCCESS) {
    EXPECT_EQ(out, inet_addr(GetParam().text));
  } else {
    EXPECT_EQ(out, 0xDEADBEEF);
  }
}

INSTANTIATE_TEST_SUITE_P(All, InetAton, ::testing::ValuesIn(kAton));

TEST(InetText, IPv4TextIsAlwaysTerminated) {
  char out[16];
  ASSERT_EQ(wyr_inet_ntoa(inet_addr("192.168.100.200"), out, sizeof(out)), SUCCESS);
  EXPECT_STREQ(out, "192.168.100.200");
  char small[8];
  std::memset(small, 'x', sizeof(small));
  ASSERT_EQ(wyr_inet_ntoa(inet_addr("192.168.100.200"), small, sizeof(small)), SUCCESS);
  EXPECT_STREQ(small, "192.168");  // cut, but terminated within the capacity
  EXPECT_EQ(wyr_inet_ntoa(0, nullptr, 4), WYR_ERR_INVALID_ARG);
}

TEST(InetText, IPv6RoundTripAndRefusals) {
  uint8_t bytes[16];
  ASSERT_EQ(wyr_inet6_pton("2001:DB8::a:1", bytes), SUCCESS);
  char out[46];
  ASSERT_EQ(wyr_inet6_ntop(bytes, out, sizeof(out)), SUCCESS);
  EXPECT_STREQ(out, "2001:db8::a:1");
  EXPECT_EQ(wyr_inet6_pton("1.2.3.4", bytes), WYR_ERR_INET6_PTON);
  EXPECT_EQ(wyr_inet6_pton("[::1]", bytes), WYR_ERR_INET6_PTON);
  char small[5];
  EXPECT_EQ(wyr_inet6_ntop(bytes, small, sizeof(small)), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "");
}

struct LanCase {
  const char* text;
  bool lan;
};
void PrintTo(const LanCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

const LanCase kLan[] = {
    {"10.0.0.1", true},         {"10.255.255.255", true}, {"172.16.0.0", true},
    {"172.31.255.255", true},   {"172.32.0.1", false},    {"172.15.255.255", false},
    {"192.168.0.1", true},      {"192.169.0.1", false},   {"11.0.0.1", false},
    {"127.0.0.1", false},
};

class LanIp : public ::testing::TestWithParam<LanCase> {};

TEST_P(LanIp, PrivateRanges) { EXPECT_EQ(wyr_is_lan_ip(inet_addr(GetParam().text)), GetParam().lan); }

INSTANTIATE_TEST_SUITE_P(All, LanIp, ::testing::ValuesIn(kLan));

struct HostCase {
  const char* host;
  bool address;
  uint16_t family;
  const char* text;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.host); }

const HostCase kHosts[] = {
    {"127.0.0.1", true, WYR_AF_INET, "127.0.0.1"},
    {"[::1]", true, WYR_AF_INET6, "::1"},
    {"[2001:db8::5]", true, WYR_AF_INET6, "2001:db8::5"},
    {"::1", false, 0, nullptr},         // IPv6 only in brackets
    {"[::1", false, 0, nullptr},
    {"x::1y", false, 0, nullptr},
    {"[]", false, 0, nullptr},
    {"[zz]", false, 0, nullptr},
    {"downloads.example", false, 0, nullptr},
    {"255.255.255.255", false, 0, nullptr},
};

class HostToAddress : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostToAddress, Literals) {
  const HostCase& c = GetParam();
  WYR_IPADDR address;
  address.SetIPv4(inet_addr("9.9.9.9"));
  EXPECT_EQ(wyr_try_convert_host2address(c.host, address), c.address) << c.host;
  if (c.address) {
    EXPECT_EQ(address.family, c.family);
    EXPECT_EQ(IpAddrToString(address), c.text);
  } else {
    EXPECT_EQ(IpAddrToString(address), "9.9.9.9");  // untouched
  }
}

INSTANTIATE_TEST_SUITE_P(All, HostToAddress, ::testing::ValuesIn(kHosts));

TEST(LocalIp, CachedValueIsAnUpNonLoopbackAddressAndRefreshes) {
  const uint32_t first = wyr_get_local_ip();
  if (first != 0) {
    EXPECT_NE(first, htonl(INADDR_LOOPBACK));
    EXPECT_NE(first & 0xFF, 127u);  // 127.x.x.x in network order has 127 first
  }
  EXPECT_EQ(wyr_get_local_ip(), first);
  // A network change: the refreshed value is what a fresh search finds, and it is
  // then served from the cache.
  const uint32_t refreshed = wyr_refresh_local_ip();
  EXPECT_EQ(wyr_get_local_ip(), refreshed);
}

TEST(Resolver, IPv4LiteralNeedsNoNetwork) {
  char out[16] = "untouched";
  EXPECT_EQ(wyr_getaddrinfo("127.0.0.1", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "127.0.0.1");
  EXPECT_NE(wyr_getaddrinfo("", out, sizeof(out)), 0);
}

}  // namespace
