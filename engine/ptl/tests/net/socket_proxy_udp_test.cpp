#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketProxyEvents.h"
#include "engine/ptl/net/ObscureProtoUdp.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine_thread_harness.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"

using namespace ptl;
namespace lp = loopback_peer;

namespace {

// The UDP wrapper on a real download thread, bound to every address at a free port;
// the test's plain UDP socket plays the peer.
class SocketProxyUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(m_thread.Start(true), 0);
    int32_t bound = -1;
    m_thread.Run([&] {
      m_proxy = VodNewSocketProxy_udp_create(get_wait_container(), &SocketProxyEvents::OnUdpSend,
                                             &SocketProxyEvents::OnUdpRecv, &m_events);
      if (m_proxy != nullptr) {
        bound = VodNewSocketProxy_udp_socket_bind(m_proxy, htonl(INADDR_ANY), 0);
        m_port = VodNewSocketProxy_udp_local_port(m_proxy);
      }
    });
    ASSERT_NE(nullptr, m_proxy);
    ASSERT_EQ(0, bound);
    uint16_t peerPort = 0;
    m_peer = lp::UdpBind(lp::LoopbackIp(), &peerPort);
    ASSERT_GE(m_peer, 0);
    m_peerPort = peerPort;
  }
  void TearDown() override {
    m_thread.Run([&] {
      if (m_proxy != nullptr)
        VodNewSocketProxy_udp_close(m_proxy);
    });
    m_thread.Stop();
    zv_thread_manager_uinit();
    if (m_peer >= 0)
      close(m_peer);
  }
  void Receive(size_t capacity = 2048) {
    m_buffer.assign(capacity, 0);
    int32_t rc = -9;
    m_thread.Run([&] { rc = VodNewSocketProxy_udp_recvfrom(m_proxy, m_buffer.data(), capacity); });
    ASSERT_EQ(0, rc);
  }

  testing_threads::EngineThread m_thread;
  SocketProxyEvents m_events;
  VOD_SOCKET_UDP_PROXY* m_proxy = nullptr;
  uint16_t m_port = 0;
  int m_peer = -1;
  uint16_t m_peerPort = 0;
  std::vector<char> m_buffer;
};

TEST_F(SocketProxyUdp, ReportsTheLocalAddressADatagramWasSentTo) {
  Receive();
  const uint32_t second = inet_addr("127.0.0.2");
  ASSERT_TRUE(lp::UdpSend(m_peer, second, m_port, "\x44\0\0\0ping", 8));
  const SocketProxyEvents::Datagram d = m_events.UdpRecv(0);
  ASSERT_EQ(8, d.length);
  EXPECT_EQ(lp::LoopbackIp(), d.ip);
  EXPECT_EQ(m_peerPort, d.port);
  ASSERT_TRUE(d.haveDestination);
  EXPECT_EQ(second, d.destination);
  EXPECT_FALSE(d.truncated);
  // Outside a receive there is nothing to read.
  bool outside = true;
  m_thread.Run([&] {
    uint32_t ip = 0;
    outside = VodNewSocketProxy_udp_local_destination(m_proxy, &ip);
  });
  EXPECT_FALSE(outside);
}

TEST_F(SocketProxyUdp, ScrambledDatagramArrivesPlainAndShorter) {
  Receive();
  const char plain[] = "\x44\0\0\0a datagram of the stack";
  const int32_t plainLen = sizeof(plain) - 1;
  char scrambled[sizeof(plain) + 12];
  int32_t len = 0;
  ASSERT_TRUE(ObscureProtoUdp::encrypt(3, plain, plainLen, scrambled, &len));
  ASSERT_TRUE(lp::UdpSend(m_peer, lp::LoopbackIp(), m_port, scrambled, static_cast<size_t>(len)));
  const SocketProxyEvents::Datagram d = m_events.UdpRecv(0);
  ASSERT_EQ(plainLen, d.length);
  EXPECT_LT(d.length, len);
  EXPECT_EQ(0, std::memcmp(d.bytes.data(), plain, static_cast<size_t>(plainLen)));
}

// A datagram longer than the buffer is cut and says so; it is not unscrambled.
TEST_F(SocketProxyUdp, CutDatagramIsMarkedAndLeftAsItCame) {
  Receive(16);
  const std::vector<uint8_t> plain(40, 0x21);
  char scrambled[64];
  int32_t len = 0;
  ASSERT_TRUE(ObscureProtoUdp::encrypt(1, reinterpret_cast<const char*>(plain.data()), 40, scrambled, &len));
  ASSERT_TRUE(lp::UdpSend(m_peer, lp::LoopbackIp(), m_port, scrambled, static_cast<size_t>(len)));
  const SocketProxyEvents::Datagram d = m_events.UdpRecv(0);
  ASSERT_EQ(16, d.length);
  EXPECT_TRUE(d.truncated);
  EXPECT_EQ(0, std::memcmp(d.bytes.data(), scrambled, 16));
}

TEST_F(SocketProxyUdp, SendReachesThePeer) {
  int32_t rc = -9;
  int32_t busy = 0;
  int32_t can = 0;
  m_thread.Run([&] {
    rc = VodNewSocketProxy_udp_sendto(m_proxy, "hello", 5, lp::LoopbackIp(), m_peerPort, nullptr);
    busy = VodNewSocketProxy_udp_sendto(m_proxy, "again", 5, lp::LoopbackIp(), m_peerPort, nullptr);
    can = VodNewSocketProxy_udp_can_sendto(m_proxy);
  });
  ASSERT_EQ(0, rc);
  EXPECT_EQ(-1, busy);
  EXPECT_EQ(-1, can);
  EXPECT_EQ(5, m_events.UdpSend(0));
  const std::vector<uint8_t> got = lp::UdpRecv(m_peer, 64);
  EXPECT_EQ((std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}), got);
  m_thread.Run([&] { can = VodNewSocketProxy_udp_can_sendto(m_proxy); });
  EXPECT_EQ(0, can);
}

// A datagram the socket cannot take fails the send at once (no retry, no wait), and
// the wrapper takes the next send. On loopback a datagram leaves the send buffer as it
// is sent, so the buffer never fills: the socket is corked instead (its datagrams stay
// in the buffer, growing one pending datagram until the socket refuses more), and
// each send runs as if the socket had been reported writable.
TEST_F(SocketProxyUdp, SendIntoAFullBufferReportsMinusOne) {
  m_thread.Run([&] {
    const int small = 2048;
    setsockopt(m_proxy->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    const int on = 1;
    setsockopt(m_proxy->sock, IPPROTO_UDP, UDP_CORK, &on, sizeof(on));
  });
  static const std::vector<char> payload(1000, 'z');
  int32_t last = 0;
  size_t i = 0;
  for (; i < 100 && last >= 0; ++i) {
    int32_t rc = -9;
    m_thread.Run([&] {
      rc = VodNewSocketProxy_udp_sendto(m_proxy, payload.data(), payload.size(), lp::LoopbackIp(), m_peerPort, nullptr);
      ev_feed_event(m_proxy->loop, &m_proxy->write_watcher, EV_WRITE);
    });
    ASSERT_EQ(0, rc);
    last = m_events.UdpSend(i);
  }
  EXPECT_EQ(-1, last);
  int32_t can = -9;
  m_thread.Run([&] { can = VodNewSocketProxy_udp_can_sendto(m_proxy); });
  EXPECT_EQ(0, can);
}

TEST_F(SocketProxyUdp, RequestChecks) {
  std::vector<char> buf(16);
  int32_t second = 0;
  m_thread.Run([&] {
    ASSERT_EQ(0, VodNewSocketProxy_udp_recvfrom(m_proxy, buf.data(), buf.size()));
    second = VodNewSocketProxy_udp_recvfrom(m_proxy, buf.data(), buf.size());
  });
  EXPECT_EQ(-1, second);
  EXPECT_EQ(-1, VodNewSocketProxy_udp_sendto(nullptr, "x", 1, 1, 1, nullptr));
  EXPECT_EQ(-1, VodNewSocketProxy_udp_close(nullptr));
}

// A receive callback may close its wrapper: the wrapper goes once the callback returns.
TEST_F(SocketProxyUdp, CallbackMayCloseTheWrapper) {
  m_thread.Run([&] {
    m_proxy->on_recv = [](int32_t, char*, VOD_SOCKET_UDP_PROXY* p, void* ctx, uint32_t, uint16_t) {
      EXPECT_EQ(0, VodNewSocketProxy_udp_close(p));
      static_cast<SocketProxyEvents*>(ctx)->OnUdpSend(0, nullptr, nullptr, ctx);
    };
  });
  Receive();
  ASSERT_TRUE(lp::UdpSend(m_peer, lp::LoopbackIp(), m_port, "bye!", 4));
  EXPECT_EQ(0, m_events.UdpSend(0));
  m_proxy = nullptr;
}

}  // namespace
