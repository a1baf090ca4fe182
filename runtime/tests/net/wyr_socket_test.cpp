#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/net/wyr_socket.h"

namespace {

WYR_IPADDR V6(const char* text) {
  uint8_t bytes[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1);
  WYR_IPADDR a;
  EXPECT_EQ(a.SetIPv6(bytes), SUCCESS);
  return a;
}

WYR_IPADDR V4(const char* text) {
  WYR_IPADDR a;
  a.SetIPv4(inet_addr(text));
  return a;
}

TEST(IpAddr, IPv6CopiesShareOneBlockFreedAtTheLastDrop) {
  auto* first = new WYR_IPADDR(V6("2001:db8::1"));
  WYR_IPV6_BLOCK* block = first->addr.v6;
  auto* second = new WYR_IPADDR(*first);
  WYR_IPADDR third;
  third = *second;
  EXPECT_EQ(block->refs.load(), 3);
  EXPECT_EQ(second->addr.v6, block);
  delete first;
  delete second;
  EXPECT_EQ(block->refs.load(), 1);
  EXPECT_EQ(IpAddrToString(third), "2001:db8::1");
  const WYR_IPADDR& same = third;  // named twice, so that the compiler sees no slip
  third = same;                    // self-assignment changes nothing
  EXPECT_EQ(block->refs.load(), 1);
  third.SetIPv4(inet_addr("10.1.2.3"));  // drops the last reference (ASan checks the free)
  EXPECT_EQ(third.family, WYR_AF_INET);
  EXPECT_EQ(IpAddrToString(third), "10.1.2.3");
}

TEST(IpAddr, AssigningAValueSharingTheSameBlockKeepsItAlive) {
  WYR_IPADDR a = V6("::1");
  WYR_IPADDR b = a;
  a = b;  // target and source share the block: it must survive
  EXPECT_EQ(a.addr.v6->refs.load(), 2);
  EXPECT_EQ(IpAddrToString(a), "::1");
}

TEST(IpAddr, CopiesOfOneIPv6ValueMayBeMadeAndDroppedOnSeveralThreads) {
  // A lookup worker's answer and the download thread's copies share one block.
  const WYR_IPADDR shared = V6("2001:db8::53");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        WYR_IPADDR copy(shared);
        WYR_IPADDR other;
        other = copy;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.addr.v6->refs.load(), 1);
}

struct EqualCase {
  const char* name;
  WYR_IPADDR (*a)();
  WYR_IPADDR (*b)();
  bool equal;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const EqualCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const EqualCase kEqual[] = {
    {"same_ipv4", [] { return V4("1.2.3.4"); }, [] { return V4("1.2.3.4"); }, true},
    {"other_ipv4", [] { return V4("1.2.3.4"); }, [] { return V4("1.2.3.5"); }, false},
    {"same_ipv6_two_blocks", [] { return V6("fe80::1"); }, [] { return V6("fe80::1"); }, true},
    {"other_ipv6", [] { return V6("fe80::1"); }, [] { return V6("fe80::2"); }, false},
    {"ipv4_vs_mapped_ipv6", [] { return V4("1.2.3.4"); }, [] { return V6("::ffff:1.2.3.4"); }, false},
    {"family_zero_never_equal",
     [] {
       WYR_IPADDR a;
       a.family = 0;
       return a;
     },
     [] {
       WYR_IPADDR a;
       a.family = 0;
       return a;
     },
     false},
};

class IpAddrEqual : public ::testing::TestWithParam<EqualCase> {};

TEST_P(IpAddrEqual, Compares) {
  const WYR_IPADDR a = GetParam().a(), b = GetParam().b();
  EXPECT_EQ(a == b, GetParam().equal);
  EXPECT_EQ(b == a, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(All, IpAddrEqual, ::testing::ValuesIn(kEqual),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IpAddr, TextOfEachFamily) {
  EXPECT_EQ(IpAddrToString(WYR_IPADDR()), "0.0.0.0");
  EXPECT_EQ(IpAddrToString(V4("192.168.1.20")), "192.168.1.20");
  EXPECT_EQ(IpAddrToString(V6("2001:db8:0:0:1:0:0:1")), "2001:db8::1:0:0:1");
  WYR_IPADDR other;
  other.family = 0;
  EXPECT_EQ(IpAddrToString(other), "<null>");
}

TEST(SockAddr, EngineFamilyThirtyIsThePlatformsInet6) {
  sockaddr_in6 in6;
  std::memset(&in6, 0, sizeof(in6));
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(8080);
  inet_pton(AF_INET6, "2001:db8::7", &in6.sin6_addr);
  const WYR_SOCKADDR rec = SockAddrToWYR_SOCKADDR(reinterpret_cast<sockaddr*>(&in6));
  EXPECT_EQ(rec.family, 30);
  EXPECT_EQ(rec.port, htons(8080));
  EXPECT_EQ(std::memcmp(rec.addr.v6, &in6.sin6_addr, 16), 0);

  sockaddr_storage back;
  uint32_t len = 0;
  ASSERT_EQ(WYR_SOCKADDRToSockAddr(rec, reinterpret_cast<sockaddr*>(&back), &len), SUCCESS);
  EXPECT_EQ(len, 28u);
  EXPECT_EQ(back.ss_family, AF_INET6);
  EXPECT_EQ(std::memcmp(&back, &in6, sizeof(in6)), 0);

  WYR_IPADDR value;
  ASSERT_EQ(WYR_SOCKADDRToWYR_IPADDR(rec, &value), SUCCESS);
  EXPECT_EQ(IpAddrToString(value), "2001:db8::7");
  WYR_SOCKADDR again;
  ASSERT_EQ(WYR_IPADDRToWYR_SOCKADDR(value, htons(8080), &again), SUCCESS);
  EXPECT_EQ(std::memcmp(&again, &rec, sizeof(rec)), 0);
}

TEST(SockAddr, IPv4AndUnknownFamilies) {
  sockaddr_in in4;
  std::memset(&in4, 0, sizeof(in4));
  in4.sin_family = AF_INET;
  in4.sin_port = htons(80);
  in4.sin_addr.s_addr = inet_addr("10.0.0.1");
  const WYR_SOCKADDR rec = SockAddrToWYR_SOCKADDR(reinterpret_cast<sockaddr*>(&in4));
  EXPECT_EQ(rec.family, 2);
  const sockaddr_in out = WYR_SOCKADDRToSockAddr4(rec);
  EXPECT_EQ(out.sin_family, AF_INET);
  EXPECT_EQ(out.sin_port, htons(80));
  EXPECT_EQ(out.sin_addr.s_addr, inet_addr("10.0.0.1"));

  sockaddr unix_like;
  std::memset(&unix_like, 0xAB, sizeof(unix_like));
  unix_like.sa_family = AF_UNIX;
  const WYR_SOCKADDR only_family = SockAddrToWYR_SOCKADDR(&unix_like);
  EXPECT_EQ(only_family.family, AF_UNIX);
  EXPECT_EQ(only_family.port, 0);
  EXPECT_EQ(only_family.addr.v4, 0u);

  WYR_SOCKADDR bad{};
  bad.family = AF_INET6;  // the platform's value is not an engine family
  sockaddr_storage ss;
  uint32_t len = 99;
  EXPECT_EQ(WYR_SOCKADDRToSockAddr(bad, reinterpret_cast<sockaddr*>(&ss), &len), EAFNOSUPPORT);
  int s = 5;
  EXPECT_EQ(wyr_create_socket(AF_INET6, SOCK_STREAM, 0, &s), EAFNOSUPPORT);
  EXPECT_EQ(s, -1);
}

TEST(Socket, NeverHandsOutDescriptorZero) {
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  int s = -1;
  const int rc = wyr_create_socket(WYR_AF_INET, SOCK_DGRAM, 0, &s);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_EQ(rc, SUCCESS);
  EXPECT_GT(s, 0);
  EXPECT_EQ(wyr_close_socket(s), SUCCESS);
}

// Waits (briefly) for a descriptor to become ready.
bool Ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 2000) == 1;
}

// The loopback address of the family (127.0.0.1 or ::1), port 0.
WYR_SOCKADDR LoopbackAddress(uint16_t family) {
  WYR_SOCKADDR local{};
  local.family = family;
  if (family == WYR_AF_INET) {
    local.addr.v4 = htonl(INADDR_LOOPBACK);
  } else {
    local.addr.v6[15] = 1;  // ::1
  }
  return local;
}

// A connected TCP pair over the loopback address of one family.
class LoopbackPair : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    const uint16_t family = GetParam();
    const WYR_SOCKADDR local = LoopbackAddress(family);
    int rc = wyr_create_socket(family, SOCK_STREAM, 0, &listener_);
    if (family == WYR_AF_INET6 && rc == EAFNOSUPPORT) GTEST_SKIP() << "no IPv6 on this host";
    ASSERT_EQ(rc, SUCCESS);
    rc = wyr_socket_bind(listener_, &local);
    if (family == WYR_AF_INET6 && rc == EADDRNOTAVAIL) GTEST_SKIP() << "no ::1 on this host";
    ASSERT_EQ(rc, SUCCESS);
    ASSERT_EQ(wyr_socket_listen(listener_, 8), SUCCESS);
    ASSERT_EQ(wyr_getsockname(listener_, &server_addr_), SUCCESS);
    ASSERT_EQ(server_addr_.family, family);  // translated back from the platform's value
    ASSERT_NE(server_addr_.port, 0);

    int waiting = -1;
    WYR_SOCKADDR none{};
    none.family = family;
    EXPECT_EQ(wyr_accept(listener_, &waiting, &none), WYR_WOULD_BLOCK);  // nobody yet
    EXPECT_EQ(waiting, -1);

    ASSERT_EQ(wyr_create_socket(family, SOCK_STREAM, 0, &client_), SUCCESS);
    rc = wyr_connect(client_, &server_addr_);
    ASSERT_TRUE(rc == WYR_WOULD_BLOCK || rc == SUCCESS) << rc;
    ASSERT_TRUE(Ready(client_, POLLOUT));
    EXPECT_EQ(get_socket_error(client_), 0);
    EXPECT_EQ(wyr_connect(client_, &server_addr_), SUCCESS);  // made: a repeat reports success

    ASSERT_TRUE(Ready(listener_, POLLIN));
    ASSERT_EQ(wyr_accept(listener_, &server_, &peer_addr_), SUCCESS);
    ASSERT_GT(server_, 0);
  }
  void TearDown() override {
    for (int fd : {client_, server_, listener_})
      if (fd > 0) wyr_close_socket(fd);
  }

  int listener_ = -1, client_ = -1, server_ = -1;
  WYR_SOCKADDR server_addr_{}, peer_addr_{};
};

TEST_P(LoopbackPair, AcceptReportsThePeerInEngineTerms) {
  WYR_SOCKADDR client_name{}, peer_of_server{};
  ASSERT_EQ(wyr_getsockname(client_, &client_name), SUCCESS);
  ASSERT_EQ(wyr_getpeername(client_, &peer_of_server), SUCCESS);
  EXPECT_EQ(peer_addr_.family, GetParam());
  EXPECT_EQ(std::memcmp(&peer_addr_, &client_name, sizeof(WYR_SOCKADDR)), 0);
  EXPECT_EQ(std::memcmp(&peer_of_server, &server_addr_, sizeof(WYR_SOCKADDR)), 0);
  WYR_IPADDR value;
  ASSERT_EQ(WYR_SOCKADDRToWYR_IPADDR(peer_addr_, &value), SUCCESS);
  EXPECT_EQ(IpAddrToString(value), GetParam() == WYR_AF_INET ? "127.0.0.1" : "::1");
}

// A program the process starts gets none of them: it would keep a connection open
// after the engine closed it.
TEST_P(LoopbackPair, NoSocketIsInheritedByAProgramTheProcessStarts) {
  for (int fd : {listener_, client_, server_})
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
}

TEST_P(LoopbackPair, SendReceiveAndWouldBlock) {
  char buf[64];
  uint32_t n = 77;
  EXPECT_EQ(wyr_recv(server_, buf, sizeof(buf), &n), WYR_WOULD_BLOCK);  // nothing yet
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(wyr_send(client_, "hello", 5, &n), SUCCESS);
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(Ready(server_, POLLIN));
  ASSERT_EQ(wyr_recv(server_, buf, sizeof(buf), &n), SUCCESS);
  EXPECT_EQ(std::string(buf, n), "hello");

  // Fill the send path until it would block; the count is 0 on that call.
  static char block[65536];
  int rc = SUCCESS;
  for (int i = 0; i < 10000 && rc == SUCCESS; ++i) rc = wyr_send(client_, block, sizeof(block), &n);
  EXPECT_EQ(rc, WYR_WOULD_BLOCK);
  EXPECT_EQ(n, 0u);
}

TEST_P(LoopbackPair, PeerCloseIsACountOfZero) {
  ASSERT_EQ(wyr_close_socket(client_), SUCCESS);
  client_ = -1;
  ASSERT_TRUE(Ready(server_, POLLIN));
  char buf[16];
  uint32_t n = 77;
  EXPECT_EQ(wyr_recv(server_, buf, sizeof(buf), &n), SUCCESS);
  EXPECT_EQ(n, 0u);
  // Sending into the closed connection must report an error, never raise SIGPIPE
  // (the first send may still succeed: the reset arrives in answer to it).
  int rc = SUCCESS;
  for (int i = 0; i < 200 && rc == SUCCESS; ++i) {
    rc = wyr_send(server_, "x", 1, &n);
    if (rc == SUCCESS) ::usleep(1000);
  }
  EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
}

TEST_P(LoopbackPair, PeerActiveDisconnect) {
  EXPECT_FALSE(wyr_IsPeerActiveDisconnect(server_));  // idle open connection
  uint32_t n = 0;
  ASSERT_EQ(wyr_send(client_, "0123456789", 10, &n), SUCCESS);
  ASSERT_EQ(wyr_close_socket(client_), SUCCESS);
  client_ = -1;
  ASSERT_TRUE(Ready(server_, POLLIN));
  ::usleep(20000);  // let the close follow the data
  EXPECT_TRUE(wyr_IsPeerActiveDisconnect(server_));
  EXPECT_FALSE(wyr_IsPeerActiveDisconnect(123456));  // invalid descriptor
}

TEST_P(LoopbackPair, SocketOptions) {
  EXPECT_EQ(wyr_set_snd_timeout(client_, 1500), SUCCESS);
  EXPECT_EQ(wyr_set_rcv_timeout(client_, 250), SUCCESS);
  timeval tv{};
  socklen_t len = sizeof(tv);
  ASSERT_EQ(::getsockopt(client_, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  if (GetParam() == WYR_AF_INET) {
    EXPECT_EQ(wyr_set_socket_ttl(client_, 7), SUCCESS);
    int ttl = 0;
    len = sizeof(ttl);
    ASSERT_EQ(::getsockopt(client_, IPPROTO_IP, IP_TTL, &ttl, &len), 0);
    EXPECT_EQ(ttl, 7);
  }
  EXPECT_NE(wyr_set_snd_timeout(-1, 10), SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackPair, ::testing::Values(WYR_AF_INET, WYR_AF_INET6),
                         [](const auto& info) { return info.param == WYR_AF_INET ? "IPv4" : "IPv6"; });

TEST(Socket, RefusedConnectIsAnErrorNotSuccess) {
  // A port that was just free: bind, read it, close.
  int probe = -1;
  ASSERT_EQ(wyr_create_socket(WYR_AF_INET, SOCK_STREAM, 0, &probe), SUCCESS);
  WYR_SOCKADDR addr{};
  addr.family = WYR_AF_INET;
  addr.addr.v4 = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(wyr_socket_bind(probe, &addr), SUCCESS);
  ASSERT_EQ(wyr_getsockname(probe, &addr), SUCCESS);
  wyr_close_socket(probe);

  int s = -1;
  ASSERT_EQ(wyr_create_socket(WYR_AF_INET, SOCK_STREAM, 0, &s), SUCCESS);
  int rc = wyr_connect(s, &addr);
  if (rc == WYR_WOULD_BLOCK) {
    ASSERT_TRUE(Ready(s, POLLOUT));
    EXPECT_EQ(get_socket_error(s), ECONNREFUSED);
  } else {
    EXPECT_EQ(rc, ECONNREFUSED);
  }
  wyr_close_socket(s);
}

class Datagrams : public ::testing::TestWithParam<uint16_t> {};

TEST_P(Datagrams, SendToAndReceiveFromFillTheSender) {
  const uint16_t family = GetParam();
  const WYR_SOCKADDR local = LoopbackAddress(family);
  int a = -1, b = -1;
  int rc = wyr_create_socket(family, SOCK_DGRAM, 0, &a);
  if (family == WYR_AF_INET6 && rc == EAFNOSUPPORT) GTEST_SKIP() << "no IPv6";
  ASSERT_EQ(rc, SUCCESS);
  rc = wyr_socket_bind(a, &local);
  if (family == WYR_AF_INET6 && rc == EADDRNOTAVAIL) {
    wyr_close_socket(a);
    GTEST_SKIP() << "no ::1";
  }
  ASSERT_EQ(rc, SUCCESS);
  ASSERT_EQ(wyr_create_socket(family, SOCK_DGRAM, 0, &b), SUCCESS);
  ASSERT_EQ(wyr_socket_bind(b, &local), SUCCESS);
  WYR_SOCKADDR a_addr{}, b_addr{};
  ASSERT_EQ(wyr_getsockname(a, &a_addr), SUCCESS);
  ASSERT_EQ(wyr_getsockname(b, &b_addr), SUCCESS);

  char buf[32];
  uint32_t n = 9;
  WYR_SOCKADDR from{};
  from.family = family;
  EXPECT_EQ(wyr_recvfrom(a, buf, sizeof(buf), &from, &n), WYR_WOULD_BLOCK);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(wyr_sendto(b, "ping", 4, &a_addr, &n), SUCCESS);
  EXPECT_EQ(n, 4u);
  ASSERT_TRUE(Ready(a, POLLIN));
  ASSERT_EQ(wyr_recvfrom(a, buf, sizeof(buf), &from, &n), SUCCESS);
  EXPECT_EQ(std::string(buf, n), "ping");
  EXPECT_EQ(std::memcmp(&from, &b_addr, sizeof(from)), 0);
  // A datagram longer than the buffer: its real length is reported, the buffer holds
  // its head, and nothing of it is left for the next receive.
  const std::string longer(sizeof(buf) + 8, 'L');
  ASSERT_EQ(wyr_sendto(b, longer.data(), static_cast<uint32_t>(longer.size()), &a_addr, &n), SUCCESS);
  ASSERT_TRUE(Ready(a, POLLIN));
  ASSERT_EQ(wyr_recvfrom(a, buf, sizeof(buf), &from, &n), SUCCESS);
  EXPECT_EQ(n, longer.size());
  EXPECT_EQ(std::string(buf, sizeof(buf)), longer.substr(0, sizeof(buf)));
  EXPECT_EQ(wyr_recvfrom(a, buf, sizeof(buf), &from, &n), WYR_WOULD_BLOCK);
  wyr_close_socket(a);
  wyr_close_socket(b);
}

INSTANTIATE_TEST_SUITE_P(Families, Datagrams, ::testing::Values(WYR_AF_INET, WYR_AF_INET6),
                         [](const auto& info) { return info.param == WYR_AF_INET ? "IPv4" : "IPv6"; });

}  // namespace
