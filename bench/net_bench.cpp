// Loopback receive throughput of TcpConnection: a blocking writer thread pushes data
// through a loopback socket; a table thread standing in for the download thread
// receives it with TcpConnection into 64 KiB buffers (receive-some), issuing the next
// receive from each answer, the way an HTTP pipe reads a body. Reports bytes per
// second and the receive system calls the network thread made per MiB.
//
// Close latency under load: while eight such loopback streams keep the network thread
// busy, the download thread closes sockets (zv_close) and TLS connection objects
// (zv_free_ssl) and times each call; the peer is the system's own close(2) of a like
// socket on the same thread. Reports median and maximum in microseconds and the
// ratio of the medians.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/net/TcpConnection.h"
#include "engine_thread_harness.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/net/zv_net_reactor.h"

namespace {

constexpr uint32_t kRecvSize = 64 * 1024;
constexpr uint64_t kBytesPerRound = 64ull << 20;

// Receives until the round's bytes have arrived, then says so.
class Sink : public ConnectionListener {
 public:
  void HandleConnect(int32_t rc, TAG_NET_CONNECT_RESP_DATA*) override { connected_ = rc == 0 ? 1 : -1; }
  void HandleSend(int32_t, TAG_NET_SEND_RESP_DATA*) override {}
  void HandleRecv(int32_t rc, TAG_NET_RECV_RESP_DATA* d) override {
    if (rc != 0) {
      Finish(false);
      return;
    }
    received_ += d->_done;
    if (received_ >= target_) {
      Finish(true);
      return;
    }
    if (conn->Recv(kRecvSize, NET_RECV_SOME, 0) != 0)
      Finish(false);
  }
  void HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) override {}
  void OnConnectTimeOut() override {}
  void OnSendTimeOut() override {}
  void OnRecvTimeOut() override {}
  void OnAcceptTimeOut() override {}

  // Engine thread.
  void Begin(uint64_t target) {
    received_ = 0;
    target_ = target;
    {
      std::lock_guard<std::mutex> lk(m_);
      finished_ = false;
    }
    if (conn->Recv(kRecvSize, NET_RECV_SOME, 0) != 0)
      Finish(false);
  }
  bool Wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return finished_; });
    return ok_;
  }

  TcpConnection* conn = nullptr;
  std::atomic<int> connected_{0};

 private:
  void Finish(bool ok) {
    std::lock_guard<std::mutex> lk(m_);
    ok_ = ok;
    finished_ = true;
    cv_.notify_all();
  }
  uint64_t received_ = 0;
  uint64_t target_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool ok_ = false;
};

// A blocking listener on an ephemeral loopback port; *a gets its address.
int LoopbackListener(int backlog, sockaddr_in* a) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(a), sizeof(*a));
  ::listen(listener, backlog);
  socklen_t len = sizeof(*a);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(a), &len);
  return listener;
}

// On the engine thread: a plain TcpConnection for listener that starts connecting to
// the loopback port (network order).
TcpConnection* ConnectLoopback(ConnectionListener* listener, uint16_t port_net) {
  auto* conn = new TcpConnection(listener, nullptr, nullptr, false);
  WYR_IPADDR lo;
  lo.SetIPv4(htonl(INADDR_LOOPBACK));
  conn->Init(lo, port_net, false, 0, "");
  conn->Connect(0);
  return conn;
}

void BM_TcpConnectionLoopbackReceive(benchmark::State& state) {
  zv_thread_manager_init();
  testing_threads::EngineThread loop;
  loop.Start();
  loop.Run([] { zv_net_reactor_init(); });

  sockaddr_in a{};
  int listener = LoopbackListener(1, &a);

  Sink sink;
  loop.Run([&] { sink.conn = ConnectLoopback(&sink, a.sin_port); });
  int writer = ::accept(listener, nullptr, nullptr);
  while (sink.connected_.load() == 0)
    std::this_thread::yield();

  std::vector<char> chunk(256 * 1024, 'x');
  uint64_t calls_before = zv_net_recv_call_count();
  uint64_t bytes = 0;
  for (auto _ : state) {
    loop.Run([&] { sink.Begin(kBytesPerRound); });
    std::thread w([&] {
      uint64_t left = kBytesPerRound;
      while (left > 0) {
        size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
        ssize_t sent = ::send(writer, chunk.data(), n, MSG_NOSIGNAL);
        if (sent <= 0)
          break;
        left -= static_cast<uint64_t>(sent);
      }
    });
    bool ok = sink.Wait();
    w.join();
    if (!ok) {
      state.SkipWithError("receive failed");
      break;
    }
    bytes += kBytesPerRound;
  }
  uint64_t calls = zv_net_recv_call_count() - calls_before;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["recv_calls_per_MiB"] =
      bytes > 0 ? static_cast<double>(calls) / (static_cast<double>(bytes) / (1 << 20)) : 0.0;

  loop.Run([&] { sink.conn->Close(); });
  ::close(writer);
  ::close(listener);
  loop.Run([] { zv_net_reactor_uninit(); });
  loop.Stop();
  zv_thread_manager_uinit();
}

BENCHMARK(BM_TcpConnectionLoopbackReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

// Receives whatever arrives until the peer closes or the stream is told to stop.
class Drain : public ConnectionListener {
 public:
  void HandleConnect(int32_t rc, TAG_NET_CONNECT_RESP_DATA*) override {
    connected.store(rc == 0 ? 1 : -1);
    if (rc == 0)
      Next();
  }
  void HandleSend(int32_t, TAG_NET_SEND_RESP_DATA*) override {}
  void HandleRecv(int32_t rc, TAG_NET_RECV_RESP_DATA* d) override {
    if (rc != 0) {
      ended.store(true);
      return;
    }
    received.fetch_add(d->_done, std::memory_order_relaxed);
    Next();
  }
  void HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) override {}
  void OnConnectTimeOut() override {}
  void OnSendTimeOut() override {}
  void OnRecvTimeOut() override {}
  void OnAcceptTimeOut() override {}

  TcpConnection* conn = nullptr;
  std::atomic<int> connected{0};
  std::atomic<bool> ended{false};
  std::atomic<uint64_t> received{0};

 private:
  void Next() {
    if (conn->Recv(kRecvSize, NET_RECV_SOME, 0) != 0)
      ended.store(true);
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0.0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double MicrosSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CloseLatencyUnderLoad(benchmark::State& state) {
  constexpr int kStreams = 8;
  constexpr int kClosesPerRound = 200;
  zv_thread_manager_init();
  testing_threads::EngineThread loop;
  loop.Start();
  loop.Run([] { zv_net_reactor_init(); });

  sockaddr_in a{};
  int listener = LoopbackListener(kStreams, &a);

  std::vector<std::unique_ptr<Drain>> drains;
  std::vector<int> writers;
  for (int i = 0; i < kStreams; ++i) {
    drains.push_back(std::make_unique<Drain>());
    Drain* d = drains.back().get();
    loop.Run([&] { d->conn = ConnectLoopback(d, a.sin_port); });
    writers.push_back(::accept(listener, nullptr, nullptr));
    while (d->connected.load() == 0)
      std::this_thread::yield();
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> pushers;
  for (int fd : writers) {
    pushers.emplace_back([fd, &stop] {
      std::vector<char> chunk(64 * 1024, 'x');
      while (!stop.load(std::memory_order_relaxed))
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
          break;
    });
  }

  std::vector<double> zv_close_us, zv_free_ssl_us, os_close_us;
  // One close per loop pass of the download thread, which goes on taking the streams'
  // answers and issuing their next receives in between.
  uint64_t received_before = 0;
  for (auto& d : drains)
    received_before += d->received.load();
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kClosesPerRound; ++i) {
      loop.Run([&] {
        int sock = -1;
        zv_socket(2, SOCK_STREAM, 0, &sock, 0);
        auto t0 = std::chrono::steady_clock::now();
        zv_close(sock);
        zv_close_us.push_back(MicrosSince(t0));

        BIO* bio = nullptr;
        if (zv_socket_ssl(&bio, false) == 0) {
          t0 = std::chrono::steady_clock::now();
          zv_free_ssl(bio);
          zv_free_ssl_us.push_back(MicrosSince(t0));
        }

        int plain = ::socket(AF_INET, SOCK_STREAM, 0);
        t0 = std::chrono::steady_clock::now();
        ::close(plain);
        os_close_us.push_back(MicrosSince(t0));
      });
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  double seconds = MicrosSince(started) / 1e6;
  uint64_t received = 0;
  for (auto& d : drains)
    received += d->received.load();
  double zv_median = Percentile(zv_close_us, 0.5);
  double os_median = Percentile(os_close_us, 0.5);
  state.counters["zv_close_median_us"] = zv_median;
  state.counters["zv_close_max_us"] = Percentile(zv_close_us, 1.0);
  state.counters["zv_free_ssl_median_us"] = Percentile(zv_free_ssl_us, 0.5);
  state.counters["zv_free_ssl_max_us"] = Percentile(zv_free_ssl_us, 1.0);
  state.counters["close2_median_us"] = os_median;
  state.counters["close2_max_us"] = Percentile(os_close_us, 1.0);
  state.counters["median_ratio_zv_to_close2"] = os_median > 0 ? zv_median / os_median : 0.0;
  // The load the closes ran under, all eight streams together.
  state.counters["streams_MiB_per_s"] =
      seconds > 0 ? static_cast<double>(received - received_before) / (1 << 20) / seconds : 0.0;

  stop.store(true);
  for (int fd : writers)
    ::shutdown(fd, SHUT_RDWR);
  for (std::thread& t : pushers)
    t.join();
  for (auto& d : drains) {
    while (!d->ended.load())
      std::this_thread::yield();
    loop.Run([&] { d->conn->Close(); });
  }
  for (int fd : writers)
    ::close(fd);
  ::close(listener);
  loop.Run([] { zv_net_reactor_uninit(); });
  loop.Stop();
  zv_thread_manager_uinit();
}

BENCHMARK(BM_CloseLatencyUnderLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
