// Reliable UDP against kernel TCP on loopback, one run: one connection moving 256 MiB
// (UDT_BENCH_MIB to change it) in 16 KiB sends, read in 64 KiB receives, on one
// event loop. The peer is the event-loop TCP wrapper of the stack (kernel TCP) on the
// same loop with the same sends and receives. Rows: reliable UDP plain, scrambled
// (variant 2), through the fault relay clean and at 1 % loss. Prints wall time, CPU
// seconds of the process (the relay's thread included in its rows), MiB/s and the
// ratios the goals name: plain / TCP >= 0.8, scrambled / plain >= 0.9, lossy relay /
// clean relay >= 0.5; and the transport's and socket's counters per row.
#include <arpa/inet.h>
#include <ev.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UdpRelay.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/threads/zvTimer.h"

using namespace ptl;

namespace {

constexpr uint32_t kSend = 16 * 1024;
constexpr uint32_t kRecv = 64 * 1024;
constexpr const char* kPeerId = "BENCHPEER0000001";

uint64_t TotalBytes() {
  const char* v = std::getenv("UDT_BENCH_MIB");
  const long mib = v != nullptr ? std::strtol(v, nullptr, 10) : 256;
  return static_cast<uint64_t>(mib > 0 ? mib : 256) << 20;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
  const char* name = "";
  double wall = 0;
  double cpu = 0;
  bool ok = false;
  std::string notes;
  double MiBps(uint64_t bytes) const { return wall > 0 ? static_cast<double>(bytes) / 1048576.0 / wall : 0; }
};

// One loop for everything; the transport's wheel polled before each wait.
struct Loop {
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  zvTimer wheel;
  ev_prepare prepare{};
  ev_timer tick{};
  bool done = false;
  static void OnPrepare(struct ev_loop*, ev_prepare* w, int) { static_cast<Loop*>(w->data)->wheel.PollTimer(); }
  static void OnTick(struct ev_loop*, ev_timer*, int) {}
  Loop() {
    ev_prepare_init(&prepare, &OnPrepare);
    prepare.data = this;
    ev_prepare_start(loop, &prepare);
    // Wakes the loop for the wheel's 10 ms grid.
    ev_timer_init(&tick, &OnTick, 0.01, 0.01);
    ev_timer_start(loop, &tick);
  }
  ~Loop() {
    ev_prepare_stop(loop, &prepare);
    ev_timer_stop(loop, &tick);
    ev_loop_destroy(loop);
  }
  void Finish() {
    done = true;
    ev_break(loop, EVBREAK_ALL);
  }
};

const std::vector<char>& Payload() {
  static const std::vector<char> v = [] {
    std::vector<char> p(kSend);
    uint32_t x = 12345;
    for (char& c : p) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    return p;
  }();
  return v;
}

// ---- kernel TCP through the stack's TCP wrapper ---------------------------------

struct TcpRun {
  Loop* loop = nullptr;
  uint64_t total = 0, sent = 0, received = 0;
  VOD_SOCKET_PROXY* listener = nullptr;
  VOD_SOCKET_PROXY* client = nullptr;
  VOD_SOCKET_PROXY* server = nullptr;
  std::vector<char> buffer = std::vector<char>(kRecv);
  bool failed = false;

  static void SendNext(TcpRun* r) {
    if (r->sent >= r->total)
      return;
    if (VodNewSocketProxy_tcp_send_all(r->client, Payload().data(), kSend) != 0)
      r->Fail();
  }
  void Fail() {
    failed = true;
    loop->Finish();
  }
  static void OnSend(int32_t result, VOD_SOCKET_PROXY*, void* ctx) {
    auto* r = static_cast<TcpRun*>(ctx);
    if (result <= 0)
      return r->Fail();
    r->sent += static_cast<uint64_t>(result);
    SendNext(r);
  }
  static void OnConnect(int32_t result, VOD_SOCKET_PROXY*, void* ctx) {
    auto* r = static_cast<TcpRun*>(ctx);
    if (result != 0)
      return r->Fail();
    SendNext(r);
  }
  static void OnRecv(int32_t result, VOD_SOCKET_PROXY* p, void* ctx) {
    auto* r = static_cast<TcpRun*>(ctx);
    if (result <= 0)
      return r->Fail();
    r->received += static_cast<uint64_t>(result);
    if (r->received >= r->total)
      return r->loop->Finish();
    if (VodNewSocketProxy_tcp_recv(p, r->buffer.data(), kRecv) != 0)
      r->Fail();
  }
  static void OnAccept(int32_t result, VOD_SOCKET_PROXY* accepted, uint32_t, uint16_t, void* ctx) {
    auto* r = static_cast<TcpRun*>(ctx);
    if (result != 0 || r->server != nullptr)
      return;
    r->server = accepted;
    VodNewSocketProxy_tcp_set_callback(accepted, &OnSend, &OnRecv, r);
    if (VodNewSocketProxy_tcp_recv(accepted, r->buffer.data(), kRecv) != 0)
      r->Fail();
  }
};

Result RunTcp(uint64_t total) {
  Result res;
  res.name = "kernel TCP (event-loop wrapper)";
  Loop loop;
  TcpRun r;
  r.loop = &loop;
  r.total = total;
  r.listener = VodNewSocketProxy_tcp_create(1, loop.loop, nullptr, nullptr, nullptr, &TcpRun::OnAccept, &r,
                                            kSocketTypeListen, 0);
  if (r.listener == nullptr || VodNewSocketProxy_tcp_bind_and_listen(r.listener, 0) != 0)
    return res;
  const uint16_t port = VodNewSocketProxy_tcp_local_port(r.listener);
  r.client = VodNewSocketProxy_tcp_create(2, loop.loop, &TcpRun::OnSend, &TcpRun::OnRecv, &TcpRun::OnConnect,
                                          nullptr, &r, kSocketTypeNormal, 0);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (r.client == nullptr || VodNewSocketProxy_tcp_connect(htonl(INADDR_LOOPBACK), port, nullptr, r.client) != 0)
    return res;
  ev_run(loop.loop, 0);
  res.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  res.cpu = CpuSeconds() - cpu0;
  res.ok = !r.failed && r.received >= total;
  VodNewSocketProxy_tcp_destory(r.client);
  VodNewSocketProxy_tcp_destory(r.server);
  VodNewSocketProxy_tcp_destory(r.listener);
  return res;
}

// ---- reliable UDP: the stack connected to itself --------------------------------

struct UdtRun {
  Loop* loop = nullptr;
  uint64_t total = 0, posted = 0, received = 0;
  tagVOD_UDT_DEVICE* opener = nullptr;
  tagVOD_UDT_DEVICE* acceptor = nullptr;
  int32_t ob = 0;
  std::vector<char> buffer = std::vector<char>(kRecv);
  bool failed = false;
  static UdtRun* current;

  void Fail() {
    failed = true;
    loop->Finish();
  }
  static void SendNext(UdtRun* r) {
    if (r->posted >= r->total)
      return;
    if (VodNewUdtInterface_device_send(r->opener, Payload().data(), kSend, nullptr) != 0)
      return r->Fail();
    r->posted += kSend;
  }
  static void RecvNext(UdtRun* r) {
    if (VodNewUdtInterface_device_recv(r->acceptor, r->buffer.data(), kRecv, nullptr) != 0)
      r->Fail();
  }
  static void OnConnect(int32_t result, tagVOD_UDT_DEVICE* d, void*) {
    UdtRun* r = current;
    if (result != 0)
      return r->Fail();
    if (d == r->opener)
      SendNext(r);
    else
      RecvNext(r);
  }
  static void OnSend(int32_t result, tagVOD_UDT_DEVICE* d, void*) {
    UdtRun* r = current;
    if (result < 0)
      return r->Fail();
    if (d == r->opener)
      SendNext(r);
  }
  static void OnRecv(int32_t result, tagVOD_UDT_DEVICE*, void*) {
    UdtRun* r = current;
    if (result <= 0)
      return r->Fail();
    r->received += static_cast<uint64_t>(result);
    if (r->received >= r->total)
      return r->loop->Finish();
    RecvNext(r);
  }
  static void OnAccept(tagVOD_UDT_DEVICE* d, uint16_t) {
    UdtRun* r = current;
    if (r->acceptor != nullptr) {
      VodNewUdtInterface_device_close(d);
      return;
    }
    r->acceptor = d;
    d->ob_version = r->ob;
    VodNewUdtInterface_set_device_args(d, r, &OnConnect, &OnSend, &OnRecv);
    VodNewUdtInterface_device_passive_connect(d, nullptr);
  }
};
UdtRun* UdtRun::current = nullptr;

Result RunUdt(const char* name, uint64_t total, int32_t ob, const udp_relay::Faults* relay_faults) {
  Result res;
  res.name = name;
  Loop loop;
  UdtRun r;
  UdtRun::current = &r;
  r.loop = &loop;
  r.total = total;
  r.ob = ob;
  vt_async_msg_new_looper_init(loop.loop);
  VodNewUdtHandler_set_timer(&loop.wheel, nullptr, nullptr);
  VodNewUdtUtility_set_local_peerid(kPeerId);
  if (VodNewUdtInterface_init_modular(loop.loop) != 0) {
    res.notes = "no UDP port";
    return res;
  }
  VodNewUdtInterface_set_udp_callback(nullptr, nullptr, &UdtRun::OnAccept);
  const uint16_t own = VodNewUdtInterface_get_local_udp_port();
  std::unique_ptr<udp_relay::UdpRelay> relay;
  uint16_t to = own;
  if (relay_faults != nullptr) {
    relay = std::make_unique<udp_relay::UdpRelay>(htonl(INADDR_LOOPBACK), own, 99);
    relay->SetFaults(*relay_faults, *relay_faults);
    relay->SetLimits(1 << 16, 3600000);
    if (!relay->Start()) {
      res.notes = "no relay";
      return res;
    }
    to = relay->port();
  }
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (VodNewUdtInterface_device_create(&r.opener, 0, 0, kPeerId, &r, ob, &UdtRun::OnConnect, &UdtRun::OnSend,
                                       &UdtRun::OnRecv, true) != 0 ||
      VodNewUdtInterface_device_connect(r.opener, htonl(INADDR_LOOPBACK), to) != 0) {
    res.notes = "no connection";
    return res;
  }
  ev_run(loop.loop, 0);
  res.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  res.cpu = CpuSeconds() - cpu0;
  res.ok = !r.failed && r.received >= total;
  const VodUdtHandlerStats h = VodNewUdtHandler_stats();
  const VodUdtSocketStats s = VodNewUdtSocket_stats();
  char notes[256];
  std::snprintf(notes, sizeof(notes), "datagrams sent %llu, send failed %llu, timeout resends %llu, fast %llu, "
                "selective %llu",
                static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.send_failed),
                static_cast<unsigned long long>(h.timeout_resends), static_cast<unsigned long long>(h.fast_resends),
                static_cast<unsigned long long>(h.selective_acks));
  res.notes = notes;
  if (relay)
    relay->Stop();
  VodNewUdtInterface_uninit_modular();
  VodNewUdtHandler_set_timer(nullptr, nullptr, nullptr);
  vt_async_msg_new_looper_uninit();
  UdtRun::current = nullptr;
  return res;
}

void Print(const Result& r, uint64_t bytes) {
  std::printf("%-40s %s %8.1f MiB/s  wall %7.2f s  cpu %7.2f s  %s\n", r.name, r.ok ? "ok  " : "FAIL", r.MiBps(bytes),
              r.wall, r.cpu, r.notes.c_str());
}

void Ratio(const char* what, const Result& a, const Result& b, double goal, uint64_t bytes) {
  const double ra = a.MiBps(bytes), rb = b.MiBps(bytes);
  const double x = rb > 0 ? ra / rb : 0;
  std::printf("ratio %-44s %5.2f  (goal >= %.2f: %s)\n", what, x, goal, x >= goal ? "met" : "missed");
}

}  // namespace

int main() {
  const uint64_t total = TotalBytes();
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["P2P"]["udp_port"] = 23027;
  setting->SetContent(content);
  std::printf("%llu MiB in %u-byte sends, %u-byte receives, one loop\n",
              static_cast<unsigned long long>(total >> 20), kSend, kRecv);
  const Result tcp = RunTcp(total);
  Print(tcp, total);
  const Result plain = RunUdt("reliable UDP, plain", total, 0, nullptr);
  Print(plain, total);
  const Result scrambled = RunUdt("reliable UDP, scrambled (variant 2)", total, 2, nullptr);
  Print(scrambled, total);
  const udp_relay::Faults clean;
  const Result relay0 = RunUdt("reliable UDP, relay 0 %", total, 0, &clean);
  Print(relay0, total);
  udp_relay::Faults lossy;
  lossy.drop = 0.01;
  const Result relay1 = RunUdt("reliable UDP, relay 1 % loss", total, 0, &lossy);
  Print(relay1, total);
  Ratio("reliable UDP plain / kernel TCP", plain, tcp, 0.8, total);
  Ratio("scrambled / plain", scrambled, plain, 0.9, total);
  Ratio("relay 1 % loss / relay 0 %", relay1, relay0, 0.5, total);
  Setting::ReleaseInstance();
  return tcp.ok && plain.ok && scrambled.ok && relay0.ok && relay1.ok ? 0 : 1;
}
