// The short-video connection and its pool over loopback: what goes back into the
// pool and what does not, what comes out again, connections the peer closed, the
// sweep of idle connections, TLS sessions bound to their server name, and the
// pool's release at shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <string>

#include "engine/task_manager/kinds/ConnectionPoolMgr.h"
#include "engine/task_manager/kinds/ShortVideoTcpConnection.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "net_test_util.h"
#include "net_tls_util.h"

namespace {

using net_test::LoopbackListener;
using net_test::ReadN;
using net_test::WaitUntil;
using net_test::WriteAll;

struct Heard : ConnectionListener {
  void HandleConnect(int32_t rc, TAG_NET_CONNECT_RESP_DATA*) override {
    connect_rc = rc;
    ++connects;
  }
  void HandleSend(int32_t rc, TAG_NET_SEND_RESP_DATA*) override {
    send_rc = rc;
    ++sends;
  }
  void HandleRecv(int32_t rc, TAG_NET_RECV_RESP_DATA* d) override {
    {
      std::lock_guard<std::mutex> lk(m);
      received.assign(static_cast<char*>(d->_buffer), d->_done);
    }
    recv_rc = rc;
    ++recvs;
  }
  void HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) override {}
  void OnConnectTimeOut() override {}
  void OnSendTimeOut() override {}
  void OnRecvTimeOut() override {}
  void OnAcceptTimeOut() override {}
  std::string Received() {
    std::lock_guard<std::mutex> lk(m);
    return received;
  }
  std::atomic<int> connects{0}, sends{0}, recvs{0};
  std::atomic<int32_t> connect_rc{-1}, send_rc{-1}, recv_rc{-1};
  std::mutex m;
  std::string received;
};

WYR_IPADDR Loopback() {
  WYR_IPADDR a;
  a.SetIPv4(htonl(INADDR_LOOPBACK));
  return a;
}

class PoolTest : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void BeforeNetStart() override {
    net_test::MakeCert(&ca_, "Fetchwell Test CA", nullptr, nullptr);
    net_test::MakeCert(&leaf_, "localhost", &ca_, "DNS:localhost");
    zv_net_set_tls_extra_ca_file(pem_.WriteCert("ca.pem", ca_.cert));
  }
  void SetUp() override {
    NetFixture::SetUp();
    OnCaller([this] { ConnectionPoolMgr::getInstance()->setClock(&PoolTest::Clock, this); });
  }
  void TearDown() override {
    OnCaller([] { ConnectionPoolMgr::releaseInstance(); });
    NetFixture::TearDown();
    zv_net_set_tls_extra_ca_file("");
    for (int fd : peers_)
      ::close(fd);
  }
  static uint64_t Clock(void* self) { return static_cast<PoolTest*>(self)->now_ms_.load(); }
  ConnectionPoolMgr* Pool() { return ConnectionPoolMgr::getInstance(); }

  // A new pooled connection initialised for the origin; its state after Init.
  ShortVideoTcpConnection* Open(Heard* heard, uint16_t port, bool tls, const std::string& host,
                                ShortVideoTcpConnection::EState* state) {
    ShortVideoTcpConnection* c = nullptr;
    OnCaller([&] {
      c = new ShortVideoTcpConnection(heard, nullptr, nullptr, false, 7);
      ASSERT_EQ(c->Init(Loopback(), htons(port), tls, 0, host), 0);
      *state = c->state();
      ASSERT_EQ(c->Connect(5000), 0);
    });
    return c;
  }
  // A plain connection to the listener that sent "GET" and, when answered, read the
  // whole answer; the peer's end is kept.
  ShortVideoTcpConnection* Exchange(Heard* heard, bool answered, int* peer) {
    ShortVideoTcpConnection::EState state;
    ShortVideoTcpConnection* c = Open(heard, listener_.port(), false, "origin.test", &state);
    if (state == ShortVideoTcpConnection::STATE_NEW) {
      *peer = listener_.Accept();
      peers_.push_back(*peer);
    }
    EXPECT_TRUE(WaitUntil([&] { return heard->connects.load() == 1; }));
    EXPECT_EQ(heard->connect_rc.load(), 0);
    int rc = -1;
    OnCaller([&] { rc = c->Send("GET", 3, 5000); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadN(*peer, 3), "GET");
    if (answered) {
      OnCaller([&] { rc = c->Recv(2, NET_RECV_ALL, 5000); });
      EXPECT_TRUE(WriteAll(*peer, "OK", 2));
      EXPECT_TRUE(WaitUntil([&] { return heard->recvs.load() == 1; }));
      OnCaller([&] { c->allDataRecved(); });
    }
    return c;
  }
  size_t PoolCount(const std::string& key) {
    size_t n = 0;
    OnCaller([&] { n = Pool()->count(key); });
    return n;
  }
  std::string PlainKey() {
    return ShortVideoTcpConnection::CalcKey(Loopback(), htons(listener_.port()), false, "origin.test");
  }

  LoopbackListener listener_;
  std::vector<int> peers_;
  std::atomic<uint64_t> now_ms_{50000};
  net_test::PemDir pem_;
  net_test::KeyCert ca_, leaf_;
};

TEST_F(PoolTest, AnsweredConnectionIsReusedByTheNextOfItsOrigin) {
  Heard first;
  int peer = -1;
  ShortVideoTcpConnection* c = Exchange(&first, true, &peer);
  OnCaller([&] { c->Close(); });
  EXPECT_EQ(PoolCount(PlainKey()), 1u);
  // The next connection to the same origin connects without a new accept and talks
  // over the same socket.
  Heard second;
  int same_peer = peer;
  ShortVideoTcpConnection* d = Exchange(&second, true, &same_peer);
  EXPECT_EQ(same_peer, peer);
  EXPECT_EQ(PoolCount(PlainKey()), 0u);
  OnCaller([&] { EXPECT_EQ(d->state(), ShortVideoTcpConnection::STATE_ALL_RECVED); });
  OnCaller([&] { d->Close(); });
  EXPECT_EQ(PoolCount(PlainKey()), 1u);
  // Nobody else connected meanwhile.
  pollfd p{listener_.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST_F(PoolTest, ConnectionWithoutItsWholeAnswerIsClosedNotPooled) {
  Heard heard;
  int peer = -1;
  ShortVideoTcpConnection* c = Exchange(&heard, false, &peer);
  OnCaller([&] { c->Close(); });
  EXPECT_EQ(PoolCount(PlainKey()), 0u);
  char byte = 0;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "the connection was closed";
  // A connection of another origin (another host name) is not taken either.
  OnCaller([&] { Pool()->pushSocket("scheme=[http] host=[other.test]", 12345, nullptr); });
  EXPECT_EQ(PoolCount(PlainKey()), 0u);
  OnCaller([&] {
    BIO* tls = nullptr;
    EXPECT_EQ(Pool()->popSocket(PlainKey(), &tls), -1);
    EXPECT_EQ(Pool()->popSocket("scheme=[http] host=[other.test]", &tls), 12345);
  });
}

TEST_F(PoolTest, ConnectionThePeerClosedIsDroppedWhenTaken) {
  Heard first;
  int peer = -1;
  ShortVideoTcpConnection* c = Exchange(&first, true, &peer);
  OnCaller([&] { c->Close(); });
  ASSERT_EQ(PoolCount(PlainKey()), 1u);
  ::shutdown(peer, SHUT_WR);
  // The next connection of the origin gets a socket of its own.
  Heard second;
  ShortVideoTcpConnection::EState state;
  ShortVideoTcpConnection* d = Open(&second, listener_.port(), false, "origin.test", &state);
  EXPECT_EQ(state, ShortVideoTcpConnection::STATE_NEW);
  const int fresh = listener_.Accept();
  peers_.push_back(fresh);
  ASSERT_TRUE(WaitUntil([&] { return second.connects.load() == 1; }));
  EXPECT_EQ(second.connect_rc.load(), 0);
  EXPECT_EQ(PoolCount(PlainKey()), 0u);
  OnCaller([&] { d->Close(); });
}

TEST_F(PoolTest, SweepClosesWhatWaitedLongerThanFiveSecondsAndThenStops) {
  Heard first;
  int peer = -1;
  ShortVideoTcpConnection* c = Exchange(&first, true, &peer);
  OnCaller([&] { c->Close(); });
  OnCaller([&] { EXPECT_TRUE(Pool()->sweeping()); });
  // Each step passes at least one sweep whatever the wheel's 10-ms grid makes of its
  // due time.
  now_ms_ += 5000;
  caller_.Advance(1500);
  EXPECT_EQ(PoolCount(PlainKey()), 1u) << "exactly 5 s is not longer than 5 s";
  now_ms_ += 1;
  caller_.Advance(1500);
  EXPECT_EQ(PoolCount(PlainKey()), 0u);
  char byte = 0;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "the swept connection was closed";
  OnCaller([&] { EXPECT_FALSE(Pool()->sweeping()); });
}

TEST_F(PoolTest, ReleaseClosesEveryPooledConnection) {
  Heard first;
  int peer = -1;
  ShortVideoTcpConnection* c = Exchange(&first, true, &peer);
  OnCaller([&] { c->Close(); });
  ASSERT_EQ(PoolCount(PlainKey()), 1u);
  OnCaller([] { ConnectionPoolMgr::releaseInstance(); });
  char byte = 0;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
  OnCaller([] { EXPECT_EQ(ConnectionPoolMgr::peekInstance(), nullptr); });
}

// The engine's shutdown releases the task manager, and the pool with it.
TEST_F(PoolTest, ReleasedWithTheTaskManager) {
  Heard first;
  int peer = -1;
  ShortVideoTcpConnection* c = Exchange(&first, true, &peer);
  OnCaller([&] {
    TaskManager::CreateInstance();
    c->Close();
  });
  ASSERT_EQ(PoolCount(PlainKey()), 1u);
  OnCaller([] { TaskManager::ReleaseInstance(); });
  OnCaller([] { EXPECT_EQ(ConnectionPoolMgr::peekInstance(), nullptr); });
  char byte = 0;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
}

TEST_F(PoolTest, TlsSessionIsNeverHandedToAnotherServerName) {
  net_test::TlsServer server(leaf_);
  auto echo = [&](ShortVideoTcpConnection* c, Heard& h, const char* text) {
    ASSERT_TRUE(WaitUntil([&] { return h.connects.load() == 1; }));
    ASSERT_EQ(h.connect_rc.load(), 0);
    int rc = -1;
    OnCaller([&] {
      rc = c->Recv(4, NET_RECV_ALL, 5000);
      if (rc == 0)
        rc = c->Send(text, 4, 5000);
    });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(WaitUntil([&] { return h.recvs.load() == 1; }));
    EXPECT_EQ(h.Received(), text);
    OnCaller([&] { c->allDataRecved(); });
  };
  Heard first;
  ShortVideoTcpConnection::EState state;
  ShortVideoTcpConnection* c = Open(&first, server.port(), true, "localhost", &state);
  EXPECT_EQ(state, ShortVideoTcpConnection::STATE_NEW);
  echo(c, first, "ping");
  OnCaller([&] { c->Close(); });
  const std::string key = ShortVideoTcpConnection::CalcKey(Loopback(), htons(server.port()), true, "localhost");
  ASSERT_EQ(PoolCount(key), 1u);
  // Another name on the same address and port does not get that session: it makes
  // a connection of its own (whose certificate would be checked for its name).
  Heard other;
  OnCaller([&] {
    auto* d = new ShortVideoTcpConnection(&other, nullptr, nullptr, false, 8);
    ASSERT_EQ(d->Init(Loopback(), htons(server.port()), true, 0, "other.test"), 0);
    EXPECT_EQ(d->state(), ShortVideoTcpConnection::STATE_NEW);
    d->Close();
  });
  EXPECT_EQ(PoolCount(key), 1u);
  // The first name gets its session back: no second handshake.
  Heard again;
  ShortVideoTcpConnection* e = Open(&again, server.port(), true, "localhost", &state);
  EXPECT_EQ(state, ShortVideoTcpConnection::STATE_FROM_POOL);
  echo(e, again, "pong");
  EXPECT_EQ(server.handshakes.load(), 1);
  OnCaller([&] { e->Close(); });
}

}  // namespace
