#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "runtime/identity/AliveTcpConnection.h"
#include "runtime/identity/NetworkAliveMonitor.h"
#include "runtime/identity/PingAlive.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

namespace {

// A ping server on loopback: accepts one connection at a time, reads the request
// head and answers as its mode says.
class PingServer {
 public:
  enum Mode { kAnswer, kCloseAtOnce, kSilent };

  explicit PingServer(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string request() {
    std::lock_guard<std::mutex> lk(m_);
    return request_;
  }
  int accepted() const { return accepted_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0)
        continue;
      ++accepted_;
      std::string req;
      char buf[1024];
      while (req.find("\r\n\r\n") == std::string::npos && !stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0)
          continue;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
          break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lk(m_);
        request_ = req;
      }
      if (mode_ == kAnswer) {
        std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        send(c, r.data(), r.size(), MSG_NOSIGNAL);
      }
      while (mode_ == kSilent && !stop_)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      close(c);
    }
  }

  Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex m_;
  std::string request_;
  std::thread thread_;
};

uint64_t g_now = 0;
uint64_t NowMs() { return g_now; }
uint64_t WheelClock(void*) { return g_now; }

class AliveTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    timer_ = std::make_unique<zvTimer>(&WheelClock, nullptr);
    PingAlive::SetClock(&NowMs);
    PingAlive::SetTimerWheel(timer_.get());
    PingAlive::SetConnectionFactory(nullptr);  // the default connection
    setting_ = Setting::CreateInstance();
  }
  void TearDown() override {
    monitor_.reset();
    PingAlive::SetTimerWheel(nullptr);
    PingAlive::SetClock(nullptr);
    Setting::ReleaseInstance();
  }
  void Configure(uint16_t port) {
    Json::Value s;
    s["content"]["netmonitor"]["ping_alive"] = true;
    s["content"]["netmonitor"]["ping_host"] = "127.0.0.1";
    s["content"]["netmonitor"]["ping_port"] = port;
    setting_->SetSettings(s);
  }
  // Turns the download thread's wheel until the ping has a result. The wheel's clock
  // follows the real one, so the worker (whose own waits are real time) always has
  // the ping's full 5 s however slow the machine is. fast_forward runs the wheel at
  // least ten times faster than real time, for a server that never answers: the
  // ping then times out long before the worker's own 5 s wait for the head ends.
  void RunUntilResult(bool fast_forward = false) {
    uint64_t last = wyr_monotonic_ms();
    const uint64_t give_up = last + 60000;  // far beyond the ping's own time-out
    while (PingAlive::GetInstance()->IsPingPending() && wyr_monotonic_ms() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      uint64_t now = wyr_monotonic_ms();
      uint64_t real = now - last;
      last = now;
      g_now += fast_forward ? std::max<uint64_t>(20, 10 * real) : std::max<uint64_t>(1, real);
      timer_->PollTimer();
    }
  }

  Setting* setting_ = nullptr;
  std::unique_ptr<zvTimer> timer_;
  std::unique_ptr<NetworkAliveMonitor> monitor_;
};

struct TcpCase {
  const char* name;
  PingServer::Mode mode;
  int32_t state;
  bool fast_forward;  // the server never answers: run the wheel ahead of real time
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.name; }


const TcpCase kTcpCases[] = {
    {"Answered", PingServer::kAnswer, 1, false},
    {"ClosedWithoutHead", PingServer::kCloseAtOnce, -1, false},
    {"SilentTimesOut", PingServer::kSilent, 0, true},
};

class AliveTcpPing : public AliveTcpTest, public ::testing::WithParamInterface<TcpCase> {};

TEST_P(AliveTcpPing, StateFromTheServer) {
  PingServer server(GetParam().mode);
  Configure(server.port());
  monitor_ = std::make_unique<NetworkAliveMonitor>();
  ASSERT_TRUE(PingAlive::GetInstance()->IsPingPending());
  RunUntilResult(GetParam().fast_forward);
  ASSERT_FALSE(PingAlive::GetInstance()->IsPingPending());
  int32_t count = 0;
  EXPECT_EQ(PingAlive::GetInstance()->GetAliveState(&count), GetParam().state);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(server.request(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(All, AliveTcpPing, ::testing::ValuesIn(kTcpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AliveTcpTest, RefusedConnectIsAnError) {
  // A port nobody listens on: bind one and close it again.
  uint16_t port;
  {
    PingServer gone(PingServer::kAnswer);
    port = gone.port();
  }
  Configure(port);
  monitor_ = std::make_unique<NetworkAliveMonitor>();
  RunUntilResult();
  EXPECT_EQ(PingAlive::GetInstance()->GetAliveState(nullptr), -1);
}

TEST_F(AliveTcpTest, SecondPingAfterFiveSecondsUsesANewExchange) {
  PingServer server(PingServer::kAnswer);
  Configure(server.port());
  monitor_ = std::make_unique<NetworkAliveMonitor>();
  RunUntilResult();
  ASSERT_EQ(PingAlive::GetInstance()->GetAliveState(nullptr), 1);
  g_now += 5100;
  timer_->PollTimer();  // the download thread's loop turns on
  ASSERT_TRUE(PingAlive::GetInstance()->TryDoPingAlive());
  RunUntilResult();
  int32_t count = 0;
  EXPECT_EQ(PingAlive::GetInstance()->GetAliveState(&count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(server.accepted(), 2);
}

TEST(AliveTcpConnection, RefusesWithoutHostOrWhileBusy) {
  zvTimer timer;
  struct Owner : IAliveHttpConnectionEvent {
    void OnHubHttpConnectionErrorStoped(IAliveHttpConnection*, int32_t) override {}
    void OnHubHttpConnectionRecv(IAliveHttpConnection*, const char*, uint32_t) override {}
    bool OnHubHttpConnectionHeaderRecv(IAliveHttpConnection*, const char*, uint32_t) override { return false; }
  } owner;
  auto* c = new AliveTcpConnection(&owner, &timer);
  EXPECT_NE(c->RequestSend("x", 1), 0);
  EXPECT_NE(c->SetHost("", 80), 0);
  EXPECT_EQ(c->SetHost("127.0.0.1", 9), 0);
  EXPECT_EQ(c->RequestSend("x", 1), 0);
  EXPECT_NE(c->RequestSend("x", 1), 0);
  c->Close(0);  // withdraws the running exchange without waiting
  EXPECT_EQ(timer.GetTimerCount(), 0u);
}

}  // namespace
