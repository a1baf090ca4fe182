// Loopback receive throughput of TcpConnection: a blocking writer thread pushes data
// through a loopback socket; a table thread standing in for the download thread
// receives it with TcpConnection into 64 KiB buffers (receive-some), issuing the next
// receive from each answer, the way an HTTP pipe reads a body. Reports bytes per
// second and the receive system calls the network thread made per MiB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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

void BM_TcpConnectionLoopbackReceive(benchmark::State& state) {
  zv_thread_manager_init();
  testing_threads::EngineThread loop;
  loop.Start();
  loop.Run([] { zv_net_reactor_init(); });

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listener, 1);
  socklen_t len = sizeof(a);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  Sink sink;
  loop.Run([&] {
    sink.conn = new TcpConnection(&sink, nullptr, nullptr, false);
    WYR_IPADDR lo;
    lo.SetIPv4(htonl(INADDR_LOOPBACK));
    sink.conn->Init(lo, a.sin_port, false, 0, "");
    sink.conn->Connect(0);
  });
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

}  // namespace

BENCHMARK_MAIN();
