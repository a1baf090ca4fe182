// The reliable UDP transport end to end over the real socket: one stack on a loop of
// its own, connected to itself through UdpRelay (the relay's target is the stack's
// own UDP port), moving 8 MiB under the relay's faults (64 MiB with FW_LONG_ROWS=1).
// Every row but the corruption rows ends with the SHA-256 of what arrived equal to
// that of what was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ev.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "UdpRelay.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "engine_thread_harness.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/threads/zvTimer.h"

using namespace ptl;
namespace lp = loopback_peer;
using udp_relay::Faults;
using udp_relay::UdpRelay;

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr const char* kPeerId = "ABCDEF0123456789";

size_t RowBytes() {
  const char* v = std::getenv("FW_LONG_ROWS");
  const bool longer = v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  return (longer ? 64u : 8u) << 20;
}

std::vector<char> Bytes(size_t n, uint32_t seed) {
  std::vector<char> v(n);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(v.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return v;
}

class Sha256 {
 public:
  Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(m_ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const char* p, size_t n) { EVP_DigestUpdate(m_ctx, p, n); }
  std::string Hex() {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(m_ctx, d, &n);
    static const char* kHex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
      s += kHex[d[i] >> 4];
      s += kHex[d[i] & 15];
    }
    return s;
  }
  static std::string Of(const std::vector<char>& v) {
    Sha256 h;
    h.Update(v.data(), v.size());
    return h.Hex();
  }

 private:
  EVP_MD_CTX* m_ctx;
};

// The download thread's part for the stack: a libev loop of its own for the socket,
// the transport's timers on a wheel polled every 5 ms (monotonic clock), and closures
// handed over by the test, run between two loop passes.
class StackThread {
 public:
  void Start() {
    m_thread = std::thread([this] { Main(); });
    m_started.Wait();
  }
  // Runs fn on the thread and waits for it (a lost closure ends the program with a
  // message after the harness's deadline).
  void Run(std::function<void()> fn) {
    auto done = std::make_shared<testing_threads::Latch>();
    Post([fn = std::move(fn), done] {
      fn();
      done->Open();
    });
    done->Wait();
  }
  void Stop() {
    if (!m_thread.joinable())
      return;
    Post([this] { ev_break(m_loop, EVBREAK_ALL); });
    m_thread.join();
  }
  struct ev_loop* loop() const { return m_loop; }
  zvTimer* wheel() const { return m_wheel; }

 private:
  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_jobs.push_back(std::move(fn));
    }
    ev_async_send(m_loop, &m_async);
  }
  static void OnAsync(struct ev_loop*, ev_async* w, int) {
    auto* self = static_cast<StackThread*>(w->data);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> lk(self->m_lock);
        if (self->m_jobs.empty())
          return;
        job = std::move(self->m_jobs.front());
        self->m_jobs.pop_front();
      }
      job();
    }
  }
  static void OnTick(struct ev_loop*, ev_timer* w, int) { static_cast<StackThread*>(w->data)->m_wheel->PollTimer(); }
  void Main() {
    zvTimer wheel;
    m_wheel = &wheel;
    m_loop = ev_loop_new(EVFLAG_AUTO);
    ev_async_init(&m_async, &OnAsync);
    m_async.data = this;
    ev_async_start(m_loop, &m_async);
    ev_timer_init(&m_tick, &OnTick, 0.005, 0.005);
    m_tick.data = this;
    ev_timer_start(m_loop, &m_tick);
    m_started.Open();
    ev_run(m_loop, 0);
    ev_timer_stop(m_loop, &m_tick);
    ev_async_stop(m_loop, &m_async);
    ev_loop_destroy(m_loop);
    m_wheel = nullptr;
  }

  std::thread m_thread;
  testing_threads::Latch m_started;
  struct ev_loop* m_loop = nullptr;
  zvTimer* m_wheel = nullptr;
  ev_async m_async{};
  ev_timer m_tick{};
  std::mutex m_lock;
  std::deque<std::function<void()>> m_jobs;
};

// One direction of a connection: what its sender hands over and what its receiver
// has read, with the digest of what arrived.
struct Flow {
  const std::vector<char>* data = nullptr;
  size_t posted = 0;
  size_t received = 0;
  size_t first_bad = SIZE_MAX;  // first offset whose byte differs from what was sent
  std::unique_ptr<Sha256> sha = std::make_unique<Sha256>();
  std::string digest;
  bool done() const { return data == nullptr || received == data->size(); }
};

// One end: its device, the direction it sends and the one it receives.
struct End {
  tagVOD_UDT_DEVICE* device = nullptr;
  int32_t connect_result = 1;  // 1: not yet
  int32_t send_error = 0;
  int32_t recv_closed = 1;     // the last receive result when it was 0 or less
  Flow* out = nullptr;
  Flow* in = nullptr;
  std::vector<char> buffer = std::vector<char>(kChunk);
  bool failed() const { return (connect_result != 0 && connect_result != 1) || send_error != 0 || recv_closed <= 0; }
};

End* g_acceptor = nullptr;  // the end the next accepted connection becomes
uint32_t g_accepts = 0;

void SendNext(End* e) {
  const std::vector<char>& d = *e->out->data;
  if (e->out->posted >= d.size())
    return;
  const auto n = static_cast<uint32_t>(std::min(kChunk, d.size() - e->out->posted));
  const int32_t rc = VodNewUdtInterface_device_send(e->device, d.data() + e->out->posted, n, nullptr);
  if (rc != 0) {
    e->send_error = rc;
    return;
  }
  e->out->posted += n;
}

void RecvNext(End* e) {
  const size_t left = e->in->data->size() - e->in->received;
  if (left == 0) {
    e->in->digest = e->in->sha->Hex();
    return;
  }
  const auto n = static_cast<uint32_t>(std::min(kChunk, left));
  if (VodNewUdtInterface_device_recv(e->device, e->buffer.data(), n, nullptr) != 0)
    e->recv_closed = -100;
}

void OnConnect(int32_t result, tagVOD_UDT_DEVICE*, void* ctx) {
  auto* e = static_cast<End*>(ctx);
  e->connect_result = result;
  if (result != 0)
    return;
  if (e->out != nullptr)
    SendNext(e);
  if (e->in != nullptr)
    RecvNext(e);
}

void OnSend(int32_t result, tagVOD_UDT_DEVICE*, void* ctx) {
  auto* e = static_cast<End*>(ctx);
  if (result < 0) {
    e->send_error = result;
    return;
  }
  if (e->out != nullptr)
    SendNext(e);
}

void OnRecv(int32_t result, tagVOD_UDT_DEVICE*, void* ctx) {
  auto* e = static_cast<End*>(ctx);
  if (result <= 0 || e->in == nullptr) {
    e->recv_closed = result;
    return;
  }
  Flow& f = *e->in;
  const auto n = static_cast<size_t>(result);
  f.sha->Update(e->buffer.data(), n);
  if (f.first_bad == SIZE_MAX && std::memcmp(e->buffer.data(), f.data->data() + f.received, n) != 0) {
    for (size_t i = 0; i < n; ++i) {
      if (e->buffer[i] != (*f.data)[f.received + i]) {
        f.first_bad = f.received + i;
        break;
      }
    }
  }
  f.received += n;
  RecvNext(e);
}

void OnAccept(tagVOD_UDT_DEVICE* d, uint16_t) {
  ++g_accepts;
  if (g_acceptor == nullptr || g_acceptor->device != nullptr) {
    VodNewUdtInterface_device_close(d);  // only one connection per row
    return;
  }
  g_acceptor->device = d;
  VodNewUdtInterface_set_device_args(d, g_acceptor, &OnConnect, &OnSend, &OnRecv);
  if (VodNewUdtInterface_device_passive_connect(d, nullptr) != 0)
    g_acceptor->connect_result = -100;
}

struct RowCase {
  const char* name;
  Faults forward;   // opener -> acceptor
  Faults backward;  // acceptor -> opener
  bool both_ways;
  bool across_wrap;  // initial sequence numbers 4 MiB below 2^32
  bool corrupt;      // only "no crash, no hang": there is no transport checksum
};

Faults Lossy() {
  Faults f;
  f.drop = 0.02;
  f.duplicate = 0.01;
  f.reorder = 0.02;
  f.reorder_depth = 3;
  f.delay_ms = 1;
  f.jitter_ms = 4;
  return f;
}
Faults Reordering() {
  Faults f;
  f.reorder = 0.05;
  f.reorder_depth = 4;
  return f;
}
Faults Truncating() {
  Faults f;
  f.truncate = 0.02;
  return f;
}
Faults Corrupting() {
  Faults f;
  f.corrupt = 0.01;
  return f;
}

const RowCase kRows[] = {
    {"clean_both_ways", {}, {}, true, false, false},
    {"loss_duplicates_reordering_delay", Lossy(), Lossy(), true, false, false},
    {"truncation", Truncating(), Truncating(), false, false, false},
    {"across_two_to_the_thirty_two_with_reordering", Reordering(), Reordering(), true, true, false},
    {"corruption", Corrupting(), Corrupting(), true, false, true},
};

class UdtRelayRows : public ::testing::TestWithParam<RowCase> {
 protected:
  void SetUp() override {
    m_setting = Setting::CreateInstance();
    ASSERT_NE(nullptr, m_setting);
    m_stack.Start();
    // Ten tries from a base the kernel just handed out: another program taking all
    // ten in between is not a concern.
    uint16_t base = 0;
    const int probe = lp::UdpBind(htonl(INADDR_ANY), &base);
    ASSERT_GE(probe, 0);
    close(probe);
    Json::Value content;
    content["P2P"]["udp_port"] = base;
    m_setting->SetContent(content);
    int32_t rc = -9;
    m_stack.Run([&] {
      vt_async_msg_new_looper_init(m_stack.loop());
      VodNewUdtHandler_set_timer(m_stack.wheel(), nullptr, nullptr);
      VodNewUdtUtility_set_local_peerid(kPeerId);
      rc = VodNewUdtInterface_init_modular(m_stack.loop());
      VodNewUdtInterface_set_udp_callback(nullptr, nullptr, &OnAccept);
      m_port = VodNewUdtInterface_get_local_udp_port();
    });
    ASSERT_EQ(0, rc);
    m_inited = true;
  }
  void TearDown() override {
    if (m_inited) {
      m_stack.Run([&] {
        // uninit closes every connection that is left, each sending its reset.
        VodNewUdtInterface_uninit_modular();
        VodNewUdtHandler_set_timer(nullptr, nullptr, nullptr);
        VodNewUdtUtility_set_local_peerid("");
        vt_async_msg_new_looper_uninit();
        g_acceptor = nullptr;
      });
    }
    m_stack.Stop();
    if (m_relay)
      m_relay->Stop();
    Setting::ReleaseInstance();
  }

  // Starts the relay toward the stack's port and the opener through it.
  void Connect(const RowCase& c, uint64_t seed) {
    m_relay = std::make_unique<UdpRelay>(lp::LoopbackIp(), m_port, seed);
    m_relay->SetFaults(c.forward, c.backward);
    ASSERT_TRUE(m_relay->Start());
    int32_t rc = -9;
    m_stack.Run([&] {
      g_accepts = 0;
      g_acceptor = &m_acceptor;
      if (c.across_wrap)
        VodNewUdtHandler_set_next_init_seq_for_test(kWrapStart);
      rc = VodNewUdtInterface_device_create(&m_opener.device, 0, 0, kPeerId, &m_opener, 0, &OnConnect, &OnSend,
                                            &OnRecv, true);
      if (rc == 0) {
        m_opener_init = m_opener.device->init_seq;
        // The acceptor, made by the syn, draws the next one.
        if (c.across_wrap)
          VodNewUdtHandler_set_next_init_seq_for_test(kWrapStart);
        rc = VodNewUdtInterface_device_connect(m_opener.device, lp::LoopbackIp(), m_relay->port());
      }
    });
    ASSERT_EQ(0, rc);
  }

  // Waits on the stack's own state (no bound on its speed) until pred holds; the
  // harness's deadline only ends a hang.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(240)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      bool ok = false;
      m_stack.Run([&] { ok = pred(); });
      if (ok)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static constexpr uint32_t kWrapStart = 0xFFFFFFFFu - (4u << 20);

  Setting* m_setting = nullptr;
  StackThread m_stack;
  bool m_inited = false;
  uint16_t m_port = 0;
  std::unique_ptr<UdpRelay> m_relay;
  End m_opener, m_acceptor;
  uint32_t m_opener_init = 0;
};

TEST_P(UdtRelayRows, TheStreamArrivesWhole) {
  const RowCase& c = GetParam();
  const size_t n = RowBytes();
  const std::vector<char> forward = Bytes(n, 1);
  const std::vector<char> backward = c.both_ways ? Bytes(n, 2) : std::vector<char>();
  Flow to_acceptor, to_opener;
  to_acceptor.data = &forward;
  m_opener.out = &to_acceptor;
  m_acceptor.in = &to_acceptor;
  if (c.both_ways) {
    to_opener.data = &backward;
    m_acceptor.out = &to_opener;
    m_opener.in = &to_opener;
  }
  const uint64_t seed = 1000 + static_cast<uint64_t>(std::hash<std::string>{}(c.name) % 1000);
  ASSERT_NO_FATAL_FAILURE(Connect(c, seed));
  SCOPED_TRACE(m_relay->SeedText());

  if (c.corrupt) {
    // Done, failed, or no progress for a while: the row only shows that corrupted
    // datagrams neither crash the stack nor keep its thread from answering.
    size_t last = SIZE_MAX;
    int still = 0;
    ASSERT_TRUE(WaitFor([&] {
      const size_t now = to_acceptor.received + to_opener.received;
      still = now == last ? still + 1 : 0;
      last = now;
      return (to_acceptor.done() && to_opener.done()) || m_opener.failed() || m_acceptor.failed() || still >= 200;
    }));
    const udp_relay::Counters f = m_relay->forward();
    EXPECT_GT(f.received, 0u);
    bool closed = false;
    m_stack.Run([&] {
      VodNewUdtInterface_device_close(m_opener.device);
      m_opener.device = nullptr;
      if (m_acceptor.device != nullptr)
        VodNewUdtInterface_device_close(m_acceptor.device);
      m_acceptor.device = nullptr;
      closed = VodNewUdtDeviceManager_count() == 0;
    });
    EXPECT_TRUE(closed);
    return;
  }

  ASSERT_TRUE(WaitFor([&] {
    return (to_acceptor.done() && to_opener.done()) || m_opener.failed() || m_acceptor.failed();
  })) << "received " << to_acceptor.received << " and " << to_opener.received << " of " << n;
  EXPECT_EQ(0, m_opener.connect_result);
  EXPECT_EQ(0, m_acceptor.connect_result);
  EXPECT_EQ(0, m_opener.send_error);
  EXPECT_EQ(0, m_acceptor.send_error);
  ASSERT_EQ(n, to_acceptor.received);
  EXPECT_EQ(SIZE_MAX, to_acceptor.first_bad);
  EXPECT_EQ(Sha256::Of(forward), to_acceptor.digest);
  if (c.both_ways) {
    ASSERT_EQ(n, to_opener.received);
    EXPECT_EQ(SIZE_MAX, to_opener.first_bad);
    EXPECT_EQ(Sha256::Of(backward), to_opener.digest);
  }
  EXPECT_EQ(1u, g_accepts);
  if (c.across_wrap) {
    uint32_t opener_next = 0, acceptor_init = 0;
    m_stack.Run([&] {
      opener_next = m_opener.device->send_seq;
      acceptor_init = m_acceptor.device->init_seq;
    });
    EXPECT_EQ(kWrapStart, m_opener_init);
    EXPECT_EQ(kWrapStart, acceptor_init);
    // Past 2^32: the next number is below the first.
    EXPECT_EQ(static_cast<uint32_t>(kWrapStart + 1 + n), opener_next);
    EXPECT_LT(opener_next, kWrapStart);
  }
  // Both see the faults they were given (the relay counted them).
  const udp_relay::Counters f = m_relay->forward();
  if (c.forward.drop > 0) {
    EXPECT_GT(f.dropped, 0u);
  }
  if (c.forward.truncate > 0) {
    EXPECT_GT(f.truncated, 0u);
  }
  if (c.forward.reorder > 0) {
    EXPECT_GT(f.reordered, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, UdtRelayRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
