#include "unified_access_sdk/src/network/TcpClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "access_thread_fixture.h"
#include "net_test_util.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

using access_test::AccessThreadTest;

// What reached the owner's callbacks, in order.
struct Seen {
  std::vector<int> connects, sends;
  std::vector<std::pair<int, std::string>> recvs;
};

class TcpClientTest : public AccessThreadTest {
 protected:
  void TearDown() override {
    CloseOnThread(client_);
    AccessThreadTest::TearDown();
  }
  // Creates the client and starts connecting on the access client thread.
  int StartConnect(const std::string& ip, uint32_t port, uint64_t timeout_ms = UINT64_MAX) {
    int rc = -1;
    On([&] {
      client_ = std::make_unique<TcpClient>(&thread_);
      EXPECT_EQ(client_->Create(), 0);
      client_->SetConnectTimeout(timeout_ms);
      rc = client_->Connect(ip, port, [this](int code) { seen_.connects.push_back(code); });
    });
    return rc;
  }
  int State() {
    int s = -1;
    On([&] { s = client_->GetState(); });
    return s;
  }
  TcpClient::RecvCallback Recorder() {
    return [this](int code, const std::vector<char>& bytes) {
      seen_.recvs.emplace_back(code, std::string(bytes.begin(), bytes.end()));
    };
  }

  std::unique_ptr<TcpClient> client_;
  Seen seen_;
};

struct BadTarget {
  const char* ip;
  uint32_t port;
};

const BadTarget kBadTargets[] = {
    {"localhost", 80},   // names are not resolved here
    {"::1", 80},         // IPv4 only
    {"127.0.0.1", 65536},  // would be cut to port 0
    {"127.0.0.1", 70000},
    {"1.2.3", 80},
};

class TcpClientBadTarget : public TcpClientTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(TcpClientBadTarget, RefusedAtOnceWithoutCallback) {
  EXPECT_EQ(StartConnect(GetParam().ip, GetParam().port), UV_EINVAL);
  EXPECT_EQ(State(), TcpClient::E_TCP_CLIENT_CREATED);
  Turns();
  On([&] { EXPECT_TRUE(seen_.connects.empty()); });
}

INSTANTIATE_TEST_SUITE_P(All, TcpClientBadTarget, ::testing::ValuesIn(kBadTargets));

TEST_F(TcpClientTest, CreateAndConnectOrder) {
  On([&] {
    TcpClient none(nullptr);
    EXPECT_EQ(none.Create(), ZVUAGC_ERR_TCP_CLIENT_NO_THREAD);
    TcpClient c(&thread_);
    EXPECT_EQ(c.Connect("127.0.0.1", 1, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED);
    EXPECT_EQ(c.Send({'x'}, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED);
    EXPECT_EQ(c.Recv([](int, const std::vector<char>&) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED);
    c.TryClose();  // never created: nothing
    EXPECT_EQ(c.GetState(), TcpClient::E_TCP_CLIENT_INIT);
    EXPECT_EQ(c.Create(), 0);
    EXPECT_EQ(c.Create(), 0);  // still only created
    c.TryClose();
    c.TryClose();  // a second close does nothing
    EXPECT_EQ(c.Create(), ZVUAGC_ERR_TCP_CLIENT_CANNOT_CREATE_TWICE);
    EXPECT_EQ(c.Connect("127.0.0.1", 1, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED);
  });
  Turns();
}

TEST_F(TcpClientTest, RefusedConnectReportsLibuvCode) {
  net_test::RefusingPort port;
  ASSERT_EQ(StartConnect("127.0.0.1", port.port()), 0);
  ASSERT_TRUE(WaitOn([&] { return !seen_.connects.empty(); }));
  On([&] {
    EXPECT_EQ(seen_.connects, std::vector<int>{UV_ECONNREFUSED});
    EXPECT_EQ(client_->GetState(), TcpClient::E_TCP_CLIENT_CONNECT_FAIL);
    EXPECT_EQ(client_->Send({'x'}, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED);
  });
}

TEST_F(TcpClientTest, ConnectTimeOut) {
  net_test::FullBacklogListener full;
  ASSERT_EQ(StartConnect("127.0.0.1", full.port(), 50), 0);
  ASSERT_TRUE(WaitOn([&] { return !seen_.connects.empty(); }));
  Turns();
  On([&] {
    EXPECT_EQ(seen_.connects, std::vector<int>{ZVUAGC_ERR_TIME_OUT});
    EXPECT_EQ(client_->GetState(), TcpClient::E_TCP_CLIENT_CONNECT_FAIL);
    EXPECT_EQ(client_->Send({'x'}, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED);
  });
}

// Two writes in flight, both reported to the latest callback; the peer's data, then
// its end of stream; a second Recv keeps the first callback.
TEST_F(TcpClientTest, ExchangeWithPeer) {
  net_test::LoopbackListener listener;
  ASSERT_EQ(StartConnect("127.0.0.1", listener.port()), 0);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WaitOn([&] { return !seen_.connects.empty(); }));
  std::vector<int> first_cb;
  bool second_recv_cb_used = false;
  On([&] {
    EXPECT_EQ(seen_.connects, std::vector<int>{0});
    EXPECT_EQ(client_->Send({}, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_SEND_PACK_EMPTY);
    EXPECT_EQ(client_->Send({'a', 'b'}, [&](int code) { first_cb.push_back(code); }), 0);
    EXPECT_EQ(client_->Send({'c'}, [this](int code) { seen_.sends.push_back(code); }), 0);
    EXPECT_EQ(client_->Recv(Recorder()), 0);
    EXPECT_EQ(client_->Recv([&](int, const std::vector<char>&) { second_recv_cb_used = true; }), 0);
  });
  EXPECT_EQ(net_test::ReadN(peer, 3), "abc");
  ASSERT_TRUE(net_test::WriteAll(peer, "hello", 5));
  ::close(peer);
  ASSERT_TRUE(WaitOn([&] { return seen_.recvs.size() >= 2 && seen_.sends.size() == 2; }));
  On([&] {
    EXPECT_TRUE(first_cb.empty());
    EXPECT_EQ(seen_.sends, (std::vector<int>{0, 0}));
    std::string data;
    for (size_t i = 0; i + 1 < seen_.recvs.size(); ++i) {
      EXPECT_EQ(seen_.recvs[i].first, 0);
      data += seen_.recvs[i].second;
    }
    EXPECT_EQ(data, "hello");
    EXPECT_EQ(seen_.recvs.back(), std::make_pair(int(UV_EOF), std::string()));
    EXPECT_FALSE(second_recv_cb_used);
    EXPECT_EQ(client_->GetState(), TcpClient::E_TCP_CLIENT_RECV_DATA);
  });
}

// A completion already posted but not yet run is withdrawn by TryClose, and the client
// may be destroyed at once after it.
TEST_F(TcpClientTest, CloseWithdrawsPostedResults) {
  net_test::LoopbackListener listener;
  bool ran = false;
  On([&] {
    client_ = std::make_unique<TcpClient>(&thread_);
    ASSERT_EQ(client_->Create(), 0);
    ASSERT_EQ(client_->Connect("127.0.0.1", listener.port(), [&](int) { ran = true; }), 0);
    // Let libuv complete the connect inside this message: the result is posted, not run.
    for (int i = 0; i < 2000 && client_->GetState() == TcpClient::E_TCP_CLIENT_CONNECTING; ++i) {
      uv_run(thread_.GetLoop(), UV_RUN_NOWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(client_->GetState(), TcpClient::E_TCP_CLIENT_CONNECTED);
    client_->TryClose();
    client_.reset();  // destroyed before its close callback ran
  });
  Turns();
  On([&] { EXPECT_FALSE(ran); });
}

// A timed-out connect that completes later is ignored: the owner sees only 3503.
TEST_F(TcpClientTest, LateConnectAfterTimeOutIsIgnored) {
  net_test::FullBacklogListener full;
  ASSERT_EQ(StartConnect("127.0.0.1", full.port(), 50), 0);
  ASSERT_TRUE(WaitOn([&] { return !seen_.connects.empty(); }));
  // Drain the queue: the fillers and then the client's retried connect get through.
  std::vector<int> accepted;
  for (size_t i = 0; i < full.fillers() + 1; ++i) {
    int fd = full.AcceptWithin(20000);
    ASSERT_GE(fd, 0) << i;
    accepted.push_back(fd);
  }
  Turns(10);
  On([&] {
    EXPECT_EQ(seen_.connects, std::vector<int>{ZVUAGC_ERR_TIME_OUT});
    EXPECT_EQ(client_->GetState(), TcpClient::E_TCP_CLIENT_CONNECT_FAIL);
    EXPECT_EQ(client_->Send({'x'}, [](int) {}), ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED);
  });
  for (int fd : accepted)
    ::close(fd);
}

// The socket a client made and closed on the access client thread is free for any
// other thread's next descriptor, with nothing synchronising the two threads (here a
// relaxed flag): under ThreadSanitizer the reuse is no race with the socket's making.
TEST_F(TcpClientTest, ASocketItClosedIsAnotherThreadsNextDescriptor) {
  net_test::RefusingPort port;
  std::atomic<bool> closed{false};
  std::atomic<int> taken{-1};
  std::thread taker([&] {
    while (!closed.load(std::memory_order_relaxed))
      std::this_thread::yield();
    const int fd = dup(STDERR_FILENO);
    taken.store(fd, std::memory_order_relaxed);
    if (fd >= 0)
      close(fd);
  });
  ASSERT_EQ(StartConnect("127.0.0.1", port.port()), 0);
  int socketFd = -1;
  On([&] {
    // The client's socket: the one TCP handle of the loop.
    uv_walk(
        thread_.GetLoop(),
        [](uv_handle_t* h, void* arg) {
          uv_os_fd_t fd = -1;
          if (h->type == UV_TCP && uv_fileno(h, &fd) == 0)
            *static_cast<int*>(arg) = fd;
        },
        &socketFd);
    client_->TryClose();
    closed.store(true, std::memory_order_relaxed);
  });
  taker.join();
  ASSERT_GE(socketFd, 0);
  EXPECT_EQ(taken.load(), socketFd) << "the other thread did not get the socket's number";
}

}  // namespace
}  // namespace zvuagc
