// The reliable UDP transport of the fuzz targets: no socket, every datagram the
// transport sends caught by the socket layer's tap into an in-memory link, time from
// a clock the target moves, posted sends and receives run from a loop of its own. One
// stack talks to itself: the opener's syn makes the acceptor (a second registry
// entry), as the transport tests do.
#pragma once

#include <ev.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "runtime/fuzz/fuzz_check.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/threads/zvTimer.h"

namespace udt_fuzz {

using namespace ptl;

constexpr uint32_t kIp = 0x0100007F;  // 127.0.0.1, network order
constexpr uint16_t kPort = 3027;

struct Link {
  std::deque<std::vector<char>> wire;  // datagrams on their way, oldest first
  std::vector<tagVOD_UDT_DEVICE*> accepted;
  uint64_t now = 1000000;
  zvTimer* wheel = nullptr;
  struct ev_loop* loop = nullptr;
  size_t max_wire = 4096;

  static Link& Get() {
    static Link link;
    return link;
  }
  static uint64_t Clock(void* ctx) { return static_cast<Link*>(ctx)->now; }
  static void Tap(const char* data, uint32_t length, uint32_t, uint16_t) {
    Link& l = Get();
    if (l.wire.size() < l.max_wire)
      l.wire.emplace_back(data, data + length);
  }
  static void OnAccept(tagVOD_UDT_DEVICE* d, uint16_t) {
    Get().accepted.push_back(d);
    VodNewUdtInterface_device_passive_connect(d, nullptr);
  }

  // Made once per process: the loop, the looper and the wheel.
  Link() {
    loop = ev_loop_new(EVFLAG_AUTO);
    vt_async_msg_new_looper_init(loop);
    wheel = new zvTimer(&Clock, this);
  }

  // The transport started for one input, its datagrams going to the link.
  void Start() {
    wire.clear();
    accepted.clear();
    VodNewUdtUtility_init();
    VodNewUdtUtility_set_local_peerid("ABCDEF0123456789");
    VodNewUdtHandler_set_timer(wheel, &Clock, this);
    VodNewUdtSocket_set_send_tap(&Tap);
    VodNewUdtHandler_init();
    VodNewUdtInterface_set_udp_callback(nullptr, nullptr, &OnAccept);
  }
  // Every connection closed, the handlers forgotten; no datagram buffer stays out.
  void Stop() {
    VodNewUdtHandler_uninit();
    VodNewUdtInterface_set_udp_callback(nullptr, nullptr, nullptr);
    VodNewUdtSocket_set_send_tap(nullptr);
    Pump();
    wire.clear();
    accepted.clear();
    fuzz_check(VodNewUdtSocket_free_buffers() == kUdtDatagramBufferCount);
  }

  // Runs what was posted; what that posts runs at the next call.
  void Pump() { ev_run(loop, EVRUN_NOWAIT); }
  // Moves the clock in steps of the transport's loop timer, polling the wheel.
  void Advance(uint64_t ms) {
    for (uint64_t step = 0; step < ms; step += 30) {
      now += std::min<uint64_t>(30, ms - step);
      wheel->PollTimer();
    }
  }
  // One datagram handed to the socket's dispatch as if it came from ip:port.
  static void Deliver(const std::vector<char>& d, uint32_t ip = kIp, uint16_t port = kPort) {
    if (d.size() > kUdtDatagramBufferSize)
      return;
    char* b = VodNewUdtSocket_alloc_datagram_buffer();
    if (b == nullptr)
      return;
    if (!d.empty())
      std::memcpy(b, d.data(), d.size());
    VodNewUdtSocket_handle_recv_result(b, static_cast<int32_t>(d.size()), ip, port);
  }
  // Delivers what is on the link (and what that causes), at most limit datagrams.
  void Flush(size_t limit = 10000) {
    size_t n = 0;
    while (n < limit && !wire.empty()) {
      // What is on the way now, then what that and the posted calls sent.
      std::deque<std::vector<char>> batch;
      batch.swap(wire);
      for (std::vector<char>& d : batch) {
        if (n++ < limit)
          Deliver(d);
      }
      Pump();
    }
  }
  // An opener and its acceptor, connected over a faithful link; {null, null} when
  // the handshake did not complete.
  std::pair<tagVOD_UDT_DEVICE*, tagVOD_UDT_DEVICE*> Connected(VodUdtConnectCallback on_connect,
                                                              VodUdtSendCallback on_send,
                                                              VodUdtRecvCallback on_recv, void* ctx_a,
                                                              void* ctx_b) {
    tagVOD_UDT_DEVICE* a = nullptr;
    if (VodNewUdtInterface_device_create(&a, 0, 0, "ABCDEF0123456789", ctx_a, 0, on_connect, on_send, on_recv,
                                         true) != 0)
      return {nullptr, nullptr};
    if (VodNewUdtInterface_device_connect(a, kIp, kPort) != 0)
      return {nullptr, nullptr};
    Flush();
    if (accepted.size() != 1 || a->state != kUdtStateConnected || accepted[0]->state != kUdtStateConnected)
      return {nullptr, nullptr};
    tagVOD_UDT_DEVICE* b = accepted[0];
    VodNewUdtInterface_set_device_args(b, ctx_b, on_connect, on_send, on_recv);
    return {a, b};
  }
};

}  // namespace udt_fuzz
