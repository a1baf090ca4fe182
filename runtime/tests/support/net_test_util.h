// Fixtures of the network thread, TcpConnection and resolver tests: a caller table
// thread standing in for the download thread (its loop dispatches messages, runs the
// test's closures and polls a timing wheel on a clock the test moves), loopback
// peers made with plain blocking sockets, and a recorder of answers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "answer_log.h"
#include "engine_thread_harness.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_thread.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/net/zv_net_reactor.h"

namespace net_test {

// A table thread that runs the engine loop: messages, the test's closures, its wheel.
class CallerThread {
 public:
  // with_timer: the thread gets a timing wheel on the test's clock (Advance).
  int Start(bool with_timer = false) {
    with_timer_ = with_timer;
    return zv_create_thread(Init, this, Main, this, 1, &id_);
  }
  int Stop() {
    if (stopped_)
      return 0;
    stopped_ = true;
    return zv_stop_thread(id_);
  }
  WYR_TASK_ID id() const { return id_; }

  // Runs fn on the thread; blocks until it has returned.
  void Run(std::function<void()> fn) { inbox_.Run(id_, std::move(fn)); }
  // The same without waiting.
  void Post(std::function<void()> fn) { inbox_.Post(id_, std::move(fn)); }
  // Moves the wheel's clock on and lets the thread poll it; returns once it has. The
  // clock moves on the thread itself, between two of its jobs: a handler that is
  // running when the test advances (one that has just sent a request and is about to
  // arm the request's timer, say) finishes on the time it started on, as it would on
  // a real clock, instead of seeing the test's jump half-way through.
  void Advance(uint64_t ms) {
    Run([this, ms] {
      clock_ms_.fetch_add(ms);
      if (zvTimer* t = zv_get_thread_timer())
        t->PollTimer();
    });
  }
  bool on_thread() const { return pthread_equal(pthread_self(), id_) != 0; }
  // The wheel's clock now (what a DispatchClock of the test reads for the same time).
  uint64_t NowMs() const { return clock_ms_.load(); }

 private:
  static uint64_t Clock(void* ctx) { return static_cast<CallerThread*>(ctx)->clock_ms_.load(); }
  static void Init(void* arg) {
    auto* self = static_cast<CallerThread*>(arg);
    testing_threads::OpenWaitContainer();
    if (self->with_timer_)
      *zv_thread_timer_slot() = new zvTimer(Clock, self);
  }
  static void Main(void* arg) {
    auto* self = static_cast<CallerThread*>(arg);
    for (;;) {
      uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
      zv_dispatch_messages(stop);
      // Only the closures present: one handed over after an earlier one finished runs
      // after the next dispatch, so that a row of empty closures lets queued answers in.
      self->inbox_.RunPresent();
      if (zvTimer* t = zv_get_thread_timer())
        t->PollTimer();
      if (stop)
        break;
      wait_for_notice(get_wait_container(), nullptr, nullptr, WYR_WAIT_INFINITE);
    }
    zv_dispatch_messages(1);
    self->inbox_.RunUntilEmpty();
    zv_unitial_thread_timer();
    testing_threads::CloseWaitContainer();
  }

  WYR_TASK_ID id_{};
  bool with_timer_ = false;
  bool stopped_ = false;
  std::atomic<uint64_t> clock_ms_{1000000};
  testing_threads::ClosureInbox inbox_;
};

// What one callback saw, copied out of its record.
struct Answer {
  int tag = 0;
  int32_t rc = -12345;
  int32_t sock = -1;
  int32_t detail = 0;
  int32_t accept_sock = -1;
  uint32_t done = 0;
  uint32_t length = 0;
  bool on_caller = false;
};

class Recorder : public test_answers::AnswerLog<Answer> {
 public:
  struct Slot {
    Recorder* rec;
    int tag;
    int kind;  // 0 connect, 1 accept, 2 send, 3 recv
  };
  void* User(int tag, int kind) {
    std::lock_guard<std::mutex> lk(m_);
    slots_.push_back(std::make_unique<Slot>(Slot{this, tag, kind}));
    return slots_.back().get();
  }
  static void OnAnswer(int32_t rc, void* user, void* resp) {
    auto* s = static_cast<Slot*>(user);
    Answer a;
    a.tag = s->tag;
    a.rc = rc;
    a.on_caller = pthread_equal(pthread_self(), s->rec->caller) != 0;
    switch (s->kind) {
      case 0: {
        auto* r = static_cast<TAG_NET_CONNECT_RESP_DATA*>(resp);
        a.sock = r->_sock;
        a.detail = r->_detail;
        EXPECT_EQ(r->_result, rc);
        break;
      }
      case 1: {
        auto* r = static_cast<TAG_NET_ACCEPT_RESP_DATA*>(resp);
        a.sock = r->_listen_sock;
        a.accept_sock = r->_accept_sock;
        break;
      }
      case 2: {
        auto* r = static_cast<TAG_NET_SEND_RESP_DATA*>(resp);
        a.sock = r->_sock;
        a.done = r->_done;
        a.length = r->_length;
        break;
      }
      default: {
        auto* r = static_cast<TAG_NET_RECV_RESP_DATA*>(resp);
        a.sock = r->_sock;
        a.done = r->_done;
        a.length = r->_length;
        a.detail = r->_detail;
        break;
      }
    }
    s->rec->Add(a);
  }
  WYR_TASK_ID caller{};

 private:
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Waits for cond with a generous deadline, re-checking often.
inline bool WaitUntil(const std::function<bool()>& cond, int seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// A blocking loopback listener on an ephemeral port.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { Close(); }
  void Close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  // Blocks for the next connection.
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A TCP port on loopback that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback listener whose accept queue is full and never drained: a connect to it
// is neither refused nor completed (the SYNs are dropped), for connect time-outs.
class FullBacklogListener {
 public:
  FullBacklogListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Fill the queue until a connect stays pending.
    for (int i = 0; i < 16; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0)
        break;
    }
  }
  ~FullBacklogListener() {
    for (int c : fillers_)
      ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // The connections used to fill the queue (each is accepted at last by AcceptWithin).
  size_t fillers() const { return fillers_.size(); }
  // Accepts the next connection that completes within ms (-1 when none): making room in
  // the queue lets the retried connects in.
  int AcceptWithin(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
      return -1;
    return ::accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A blocking client connected to 127.0.0.1:port (-1 on failure).
inline int BlockingConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes all of data to a blocking socket.
inline bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes from a blocking socket (fewer when it closes).
inline std::string ReadN(int fd, size_t n) {
  std::string s;
  char buf[65536];
  while (s.size() < n) {
    ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
    if (r <= 0)
      break;
    s.append(buf, static_cast<size_t>(r));
  }
  return s;
}

// The thread table, a caller thread and the network thread, fresh for every test.
class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    wyr_ignore_signal();
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(caller_.Start(WithTimer()), 0);
    rec_.caller = caller_.id();
    int rc = -1;
    BeforeNetStart();
    caller_.Run([&] { rc = zv_net_reactor_init(); });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    StopNet();
    caller_.Stop();
    zv_thread_manager_uinit();
  }
  virtual bool WithTimer() { return false; }
  virtual void BeforeNetStart() {}
  void StopNet() {
    caller_.Run([] { zv_net_reactor_uninit(); });
  }
  void OnCaller(std::function<void()> fn) { caller_.Run(std::move(fn)); }
  // A non-blocking engine socket of family 2.
  int NewSocket() {
    int s = -1;
    EXPECT_EQ(zv_socket(WYR_AF_INET, SOCK_STREAM, 0, &s, 0), 0);
    socks_.push_back(s);
    return s;
  }
  // Connects an engine socket to the listener and returns it with the peer's end.
  void ConnectPair(LoopbackListener& l, int* engine_sock, int* peer) {
    int s = NewSocket();
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(zv_asyn_connect(s, "127.0.0.1", l.port(), Recorder::OnAnswer, rec_.User(tag, 0), &id), 0);
    });
    *peer = l.Accept();
    ASSERT_EQ(rec_.WaitFor(tag).rc, 0);
    *engine_sock = s;
  }
  ~NetFixture() override {
    for (int s : socks_)
      ::close(s);
  }

  CallerThread caller_;
  Recorder rec_;
  int next_tag_ = 1000;  // tags of the fixture's own requests
  std::vector<int> socks_;
};

}  // namespace net_test
