/*
 * Runs a TcpClient on a report loop thread against sockets the tests open themselves, and checks
 * how a connect, a send and a receive end. A step is started through the poster, and the value
 * returned there only says whether it was accepted. Its end comes later to a static callback,
 * which finds the fixture through the user pointer and records the result under a mutex, where
 * Wait picks it up. Each kind of step has one record that is never reset, so a test can complete
 * each kind only once.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "FakeCollector.h"
#include "loop_poster.h"
#include "stat/report/looper/LooperRunner.h"
#include "stat/report/sender/TcpClient.h"

using namespace zvstat;

namespace {

int AcceptWithin(int fd, int ms) {
  // Polling first makes a client that never arrives give -1 after ms, where accept alone would
  // block the test. The caller closes the returned socket.
  struct pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  return accept(fd, nullptr, nullptr);
}

// A report loop thread with a client on it, and the results of its steps.
class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runner_.init());
    poster_ = std::make_unique<LoopPoster>(runner_.get_ev_loop());
    ASSERT_TRUE(runner_.run());
    // The loop already runs, so the client is created on its thread, and TearDown destroys it
    // there as well.
    poster_->Run([this] { client_ = std::make_unique<TcpClient>(runner_.get_ev_loop()); });
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
    // Has to precede exit, because Run needs a running loop to return.
    poster_->Run([this] { client_.reset(); });
    runner_.exit();
    poster_.reset();
  }

  struct Step {
    bool done = false;
    int result = -1;
    size_t bytes = 0;
  };
  static void OnConnect(TcpClient*, void* user, int result) {
    auto* self = static_cast<TcpClientTest*>(user);
    self->Finish(&self->connect_, result, 0);
  }
  static void OnSent(TcpClient*, ZVStatBuffer*, size_t done, void* user, int result) {
    auto* self = static_cast<TcpClientTest*>(user);
    self->Finish(&self->sent_, result, done);
  }
  static void OnReceived(TcpClient*, ZVStatBuffer*, size_t done, void* user, int result) {
    auto* self = static_cast<TcpClientTest*>(user);
    self->Finish(&self->received_, result, done);
  }
  void Finish(Step* s, int result, size_t bytes) {
    std::lock_guard<std::mutex> l(m_);
    // done is never cleared, so a callback that comes twice for one step fails the test here.
    EXPECT_FALSE(s->done) << "a step ended twice";
    s->done = true;
    s->result = result;
    s->bytes = bytes;
    cv_.notify_all();
  }
  // Returns a copy made under the lock. If the step has not ended after 60 seconds, the
  // expectation fails and result is normally still -1.
  Step Wait(Step* s) {
    std::unique_lock<std::mutex> l(m_);
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(60), [s] { return s->done; }));
    return *s;
  }
  // Returns what connect answers at once; 0 means that the outcome will follow in connect_.
  int Connect(const char* host, uint16_t port, uint32_t timeout = 5) {
    int rc = -1;
    poster_->Run([&] { rc = client_->connect(host, port, &OnConnect, this, timeout); });
    return rc;
  }

  // Connects the client to a listener of ours and answers the peer's socket (-1
  // when that failed); the listener is closed at the end of the test.
  int ConnectedPeer() {
    uint16_t port = 0;
    listener_ = stat_fakes::ListenLoopback(AF_INET, &port);
    EXPECT_GE(listener_, 0);
    EXPECT_EQ(0, Connect("127.0.0.1", port));
    // The connect can end before anyone accepts, since the kernel completes the handshake for a
    // listening socket.
    EXPECT_EQ(0, Wait(&connect_).result);
    const int peer = AcceptWithin(listener_, 5000);
    EXPECT_GE(peer, 0);
    return peer;
  }

  LooperRunner runner_;
  std::unique_ptr<LoopPoster> poster_;
  int listener_ = -1;
  std::unique_ptr<TcpClient> client_;
  std::mutex m_;
  std::condition_variable cv_;
  Step connect_, sent_, received_;
};

}  // namespace

// "localhost" is dialled at the resolver's first address when the answers hold an
// IPv6 one, else at the first IPv4 one.
TEST_F(TcpClientTest, ConnectsThroughTheResolversPick) {
  uint16_t port = 0;
  const int fd4 = stat_fakes::ListenLoopback(AF_INET, &port);
  ASSERT_GE(fd4, 0);
  // The port of the first listener is passed on because the client dials one port number whichever
  // family it picks.
  const int fd6 = stat_fakes::ListenLoopback(AF_INET6, &port);
  struct addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  struct addrinfo* res = nullptr;
  ASSERT_EQ(0, getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &res));
  int want = AF_INET;
  for (struct addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET6) want = res->ai_family;
  freeaddrinfo(res);
  if (want == AF_INET6 && fd6 < 0) GTEST_SKIP() << "the resolver answers ::1 but it cannot be listened on";

  ASSERT_EQ(0, Connect("localhost", port));
  EXPECT_EQ(0, Wait(&connect_).result);
  // Only the listener of the expected family is asked, so a connection made to the other one shows
  // up as -1.
  const int accepted = AcceptWithin(want == AF_INET6 ? fd6 : fd4, 5000);
  EXPECT_GE(accepted, 0) << "not reached at family " << want;
  if (accepted >= 0) close(accepted);
  close(fd4);
  if (fd6 >= 0) close(fd6);
}

TEST_F(TcpClientTest, ASilentPeerEndsTheReceiveWithTheTimeOut) {
  const int peer = ConnectedPeer();
  ZVStatBufferRef out(ZVStatBuffer::create_buffer(16));
  std::memset(out->get_buffer(), 'x', 16);
  ZVStatBufferRef in(ZVStatBuffer::create_buffer(4));
  int rc = -1;
  // Succeeds although the peer never reads: 16 bytes fit into the socket buffers, and the send
  // ends once the system has taken them.
  poster_->Run([&] { rc = client_->send(out.get(), 16, &OnSent, this, 1); });
  ASSERT_EQ(0, rc);
  Step s = Wait(&sent_);
  EXPECT_EQ(0, s.result);
  EXPECT_EQ(16u, s.bytes);
  const auto t0 = std::chrono::steady_clock::now();
  poster_->Run([&] { rc = client_->recv(in.get(), 4, &OnReceived, this, 1); });
  ASSERT_EQ(0, rc);
  // 110 is ETIMEDOUT on Linux.
  EXPECT_EQ(110, Wait(&received_).result);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  close(peer);
}

TEST_F(TcpClientTest, APeerClosingAfterTwoOfFourBytesFailsTheReceive) {
  const int peer = ConnectedPeer();
  ASSERT_GE(peer, 0);
  ZVStatBufferRef in(ZVStatBuffer::create_buffer(4));
  int rc = -1;
  // The long time-out makes sure that the peer's close, not the clock, ends the receive.
  poster_->Run([&] { rc = client_->recv(in.get(), 4, &OnReceived, this, 30); });
  ASSERT_EQ(0, rc);
  ASSERT_EQ(2, send(peer, "ab", 2, 0));
  close(peer);
  Step s = Wait(&received_);
  EXPECT_NE(0, s.result);
  // The count still tells how much came in before the failure.
  EXPECT_EQ(2u, s.bytes);
}

TEST_F(TcpClientTest, ASecondSendWhileOneIsPendingIsRefused) {
  const int peer = ConnectedPeer();  // never reads: the big send stays pending
  // 64 MiB is far more than the socket buffers are expected to take, so the send cannot finish
  // until the peer reads.
  const size_t big = 64u << 20;
  ZVStatBufferRef out(ZVStatBuffer::create_buffer(big));
  std::memset(out->get_buffer(), 'y', big);
  ZVStatBufferRef other(ZVStatBuffer::create_buffer(4));
  int first = -1, second = 0, state = 0;
  // Both sends are in one closure, so the loop gets no chance to advance the first before the
  // second is tried.
  poster_->Run([&] {
    first = client_->send(out.get(), big, &OnSent, this, 30);
    second = client_->send(other.get(), 4, &OnSent, this, 30);
    state = client_->state();
  });
  EXPECT_EQ(0, first);
  EXPECT_EQ(-1, second);
  EXPECT_EQ(2, state);
  // The first send is untouched: reading everything completes it.
  std::thread reader([peer, big] {
    std::vector<char> buf(1 << 16);
    size_t got = 0;
    while (got < big) {
      const ssize_t n = recv(peer, buf.data(), buf.size(), 0);
      // Leaves the loop on a closed or broken connection too, so that join returns even if the
      // send fails.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  Step s = Wait(&sent_);
  reader.join();
  EXPECT_EQ(0, s.result);
  // The refused send must not have called back either: OnSent serves both, and a second ending
  // would fail in Finish.
  EXPECT_EQ(big, s.bytes);
  close(peer);
}

TEST_F(TcpClientTest, ARefusedPortEndsTheConnectWithAnError) {
  uint16_t port = 0;
  const int fd = stat_fakes::ListenLoopback(AF_INET, &port);
  ASSERT_GE(fd, 0);
  close(fd);  // nothing listens there now
  const int rc = Connect("127.0.0.1", port);
  // A refusal on the loopback address can be known within the connect call or only later on the
  // loop, so both ways are accepted.
  if (rc == 0) {
    EXPECT_EQ(ECONNREFUSED, Wait(&connect_).result);
  } else {
    EXPECT_EQ(ECONNREFUSED, rc);
  }
  ZVStatBufferRef out(ZVStatBuffer::create_buffer(4));
  int send_rc = 0;
  poster_->Run([&] { send_rc = client_->send(out.get(), 4, &OnSent, this, 1); });
  EXPECT_EQ(-1, send_rc);  // never connected
}
