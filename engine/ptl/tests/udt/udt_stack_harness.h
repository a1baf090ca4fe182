// The reliable UDP stack on the real socket for end-to-end rows: a loop of its own
// standing in for the download thread, the ends of one connection that send and
// read streams, and a fixture that starts and stops the layer around each row.
#pragma once

#include <arpa/inet.h>
#include <ev.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "engine_thread_harness.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/threads/zvTimer.h"

namespace udt_stack {

using namespace ptl;

inline constexpr size_t kChunk = 64 * 1024;
inline constexpr const char* kPeerId = "ABCDEF0123456789";

inline size_t RowBytes() {
  const char* v = std::getenv("FW_LONG_ROWS");
  const bool longer = v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  return (longer ? 64u : 8u) << 20;
}

inline std::vector<char> Bytes(size_t n, uint32_t seed) {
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
  const std::vector<char>* data = nullptr;  // what is sent (null: known by digest only)
  size_t size = 0;                          // bytes the row moves this way
  size_t posted = 0;
  size_t received = 0;
  size_t first_bad = SIZE_MAX;  // first offset whose byte differs from what was sent
  std::unique_ptr<Sha256> sha = std::make_unique<Sha256>();
  std::string digest;
  bool done() const { return received == size; }
  void Set(const std::vector<char>* bytes) {
    data = bytes;
    size = bytes->size();
  }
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

inline End* g_acceptor = nullptr;  // the end the next accepted connection becomes
inline uint32_t g_accepts = 0;
inline int32_t g_accept_ob = 0;    // the obfuscation version the acceptor sends with

inline void SendNext(End* e) {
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

inline void RecvNext(End* e) {
  const size_t left = e->in->size - e->in->received;
  if (left == 0) {
    e->in->digest = e->in->sha->Hex();
    return;
  }
  const auto n = static_cast<uint32_t>(std::min(kChunk, left));
  if (VodNewUdtInterface_device_recv(e->device, e->buffer.data(), n, nullptr) != 0)
    e->recv_closed = -100;
}

inline void OnConnect(int32_t result, tagVOD_UDT_DEVICE*, void* ctx) {
  auto* e = static_cast<End*>(ctx);
  e->connect_result = result;
  if (result != 0)
    return;
  if (e->out != nullptr)
    SendNext(e);
  if (e->in != nullptr)
    RecvNext(e);
}

inline void OnSend(int32_t result, tagVOD_UDT_DEVICE*, void* ctx) {
  auto* e = static_cast<End*>(ctx);
  if (result < 0) {
    e->send_error = result;
    return;
  }
  if (e->out != nullptr)
    SendNext(e);
}

inline void OnRecv(int32_t result, tagVOD_UDT_DEVICE*, void* ctx) {
  auto* e = static_cast<End*>(ctx);
  if (result <= 0 || e->in == nullptr) {
    e->recv_closed = result;
    return;
  }
  Flow& f = *e->in;
  const auto n = static_cast<size_t>(result);
  f.sha->Update(e->buffer.data(), n);
  if (f.data != nullptr && f.first_bad == SIZE_MAX && std::memcmp(e->buffer.data(), f.data->data() + f.received, n) != 0) {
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

inline void OnAccept(tagVOD_UDT_DEVICE* d, uint16_t) {
  ++g_accepts;
  if (g_acceptor == nullptr || g_acceptor->device != nullptr) {
    VodNewUdtInterface_device_close(d);  // only one connection per row
    return;
  }
  g_acceptor->device = d;
  d->ob_version = g_accept_ob;
  VodNewUdtInterface_set_device_args(d, g_acceptor, &OnConnect, &OnSend, &OnRecv);
  if (VodNewUdtInterface_device_passive_connect(d, nullptr) != 0)
    g_acceptor->connect_result = -100;
}


// The layer started on the stack's loop (first port from the setting, drawn free),
// the accept handler making the fixture's acceptor, everything stopped afterwards.
class StackFixture {
 public:
  void StartStack() {
    m_setting = Setting::CreateInstance();
    ASSERT_NE(nullptr, m_setting);
    m_stack.Start();
    // Ten tries from a base the kernel just handed out.
    uint16_t base = 0;
    const int probe = loopback_peer::UdpBind(htonl(INADDR_ANY), &base);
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
      g_accepts = 0;
      g_accept_ob = 0;
      g_acceptor = &m_acceptor;
    });
    ASSERT_EQ(0, rc);
    m_inited = true;
  }
  void StopStack() {
    if (m_inited) {
      m_stack.Run([&] {
        // uninit closes every connection that is left, each sending its reset.
        VodNewUdtInterface_uninit_modular();
        VodNewUdtHandler_set_timer(nullptr, nullptr, nullptr);
        VodNewUdtUtility_set_local_peerid("");
        vt_async_msg_new_looper_uninit();
        g_acceptor = nullptr;
      });
      m_inited = false;
    }
    m_stack.Stop();
    if (m_setting != nullptr)
      Setting::ReleaseInstance();
    m_setting = nullptr;
  }
  // The opener: a connection to remote_peerid's remote_port at ip:port.
  int32_t Open(uint16_t remote_port, const std::string& remote_peerid, int32_t ob, uint32_t ip, uint16_t port) {
    int32_t rc = -9;
    m_stack.Run([&] {
      rc = VodNewUdtInterface_device_create(&m_opener.device, 0, remote_port, remote_peerid, &m_opener, ob,
                                            &OnConnect, &OnSend, &OnRecv, true);
      if (rc == 0)
        rc = VodNewUdtInterface_device_connect(m_opener.device, ip, port);
    });
    return rc;
  }
  // Waits on the stack's own state (no bound on its speed) until pred holds; the
  // limit only ends a hang.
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
  VodUdtHandlerStats HandlerStats() {
    VodUdtHandlerStats s;
    m_stack.Run([&] { s = VodNewUdtHandler_stats(); });
    return s;
  }

  Setting* m_setting = nullptr;
  StackThread m_stack;
  bool m_inited = false;
  uint16_t m_port = 0;
  End m_opener, m_acceptor;
};

}  // namespace udt_stack
