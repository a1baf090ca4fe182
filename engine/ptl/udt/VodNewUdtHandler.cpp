#include "engine/ptl/udt/VodNewUdtHandler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "engine/ptl/udt/VodNewUdtCmd.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_time.h"
#include "stat/P2pStatInfo.h"

namespace ptl {
namespace {

struct HandlerState {
  zvTimer* wheel = nullptr;
  zvTimer::ClockFn clock = nullptr;
  void* clock_ctx = nullptr;
  std::map<tagVOD_CONN_ID, tagVOD_UDT_DEVICE*> registry;
  uint32_t max_count = 0;
  std::map<uint32_t, uint32_t> half_open_by_ip;
  uint32_t half_open = 0;
  uint32_t max_half_open = kUdtMaxHalfOpen;
  uint32_t max_half_open_per_ip = kUdtMaxHalfOpenPerIp;
  VodUdtHandlerStats stats;
  VodUdtPunchHoleMatch punch_hole = nullptr;
  bool have_test_seq = false;
  uint32_t test_seq = 0;
  std::vector<uint8_t> bitmap = std::vector<uint8_t>(800 / 8);
};
HandlerState g;

zvTimer* Wheel() { return g.wheel != nullptr ? g.wheel : zv_get_thread_timer(); }

bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

void FreeControl(int32_t, int32_t, char* datagram) { delete[] datagram; }

tagUDT_CMD_HEAD HeadOf(const tagVOD_UDT_DEVICE* d, uint8_t type) {
  tagUDT_CMD_HEAD h;
  h.type = type;
  h.src_port = d->id.local_port;
  h.dst_port = d->id.remote_port;
  h.peerid_hash = VodNewUdtUtility_local_peerid_hashcode();
  return h;
}

int32_t SendControl(tagVOD_UDT_DEVICE* d, char* datagram, int32_t length) {
  if (length <= 0) {
    delete[] datagram;
    return -1;
  }
  return VodNewUdtInterface_udp_sendto(datagram, static_cast<uint32_t>(length), d->remote_ip, d->remote_port,
                                       &FreeControl, d->ob_version);
}

void HalfOpenRelease(tagVOD_UDT_DEVICE* d) {
  if (!d->accepting_counted)
    return;
  d->accepting_counted = false;
  --g.half_open;
  auto it = g.half_open_by_ip.find(d->remote_ip);
  if (it != g.half_open_by_ip.end() && --it->second == 0)
    g.half_open_by_ip.erase(it);
}

void CallSendResult(tagVOD_UDT_DEVICE* d) {
  if (d->pending_send_result == 0)
    return;
  const int32_t r = d->pending_send_result;
  d->pending_send_result = 0;
  if (d->on_send != nullptr)
    d->on_send(r, d, d->context);
}

void StopTimers(tagVOD_UDT_DEVICE* d) {
  if (d->connect_timer != 0)
    Wheel()->CancelTimer(d->connect_timer);
  if (d->loop_timer != 0)
    Wheel()->CancelTimer(d->loop_timer);
  d->connect_timer = 0;
  d->loop_timer = 0;
}

void SendSyn(tagVOD_UDT_DEVICE* d, uint32_t flag);
void SendAck(tagVOD_UDT_DEVICE* d);
void SendReset(tagVOD_UDT_DEVICE* d);
void SocketClose(tagVOD_UDT_DEVICE* d, bool owner_asked);
void ServeWaiting(tagVOD_UDT_DEVICE* d);
void ServeReceive(tagVOD_UDT_DEVICE* d);

// Posted completions of a receive that a close the owner did not ask for ended.
struct RecvZero {
  tagVOD_CONN_ID id;
  tagVOD_UDT_DEVICE* device;
};
// A posted call owns its argument once it runs.
void RunRecvZero(void* data) {
  const RecvZero z = *static_cast<RecvZero*>(data);
  wyr_free(data);
  auto it = g.registry.find(z.id);
  if (it != g.registry.end() && it->second == z.device && z.device->on_recv != nullptr) {
    tagVOD_UDT_DEVICE* d = z.device;
    d->on_recv(0, d, d->context);
  }
}

void SendSyn(tagVOD_UDT_DEVICE* d, uint32_t flag) {
  tagSYN_CMD s;
  s.flag = flag;
  s.src_port = d->id.local_port;
  s.dst_port = d->id.remote_port;
  s.peerid_hash = VodNewUdtUtility_local_peerid_hashcode();
  s.init_seq = d->init_seq;
  s.expect_seq = d->expect_seq;
  s.window = d->own_window;
  d->advertised_window = d->own_window;
  char* p = new (std::nothrow) char[kUdtSynLength];
  if (p == nullptr)
    return;
  SendControl(d, p, VodNewUdtCmdBuild_syn(s, p, kUdtSynLength));
}

void SendSimple(tagVOD_UDT_DEVICE* d, uint8_t type) {
  char* p = new (std::nothrow) char[kUdtHeadLength];
  if (p == nullptr)
    return;
  const tagUDT_CMD_HEAD h = HeadOf(d, type);
  const int32_t n = type == kUdtTypeReset ? VodNewUdtCmdBuild_reset(h, p, kUdtHeadLength)
                                          : VodNewUdtCmdBuild_keepalive(h, p, kUdtHeadLength);
  SendControl(d, p, n);
  d->last_send_ms = VodNewUdtHandler_now();
}

void SendReset(tagVOD_UDT_DEVICE* d) {
  if (d->remote_ip != 0 && d->remote_port != 0)
    SendSimple(d, kUdtTypeReset);
}

void SendAck(tagVOD_UDT_DEVICE* d) {
  tagADVANCED_ACK_CMD a;
  a.head = HeadOf(d, kUdtTypeAck);
  a.window = d->own_window;
  d->advertised_window = d->own_window;
  a.send_seq = d->send_seq;
  a.ack = d->expect_seq;
  a.max_seen_seq = d->max_seen_seq;
  a.first_missing = d->expect_packet_no;
  std::vector<uint8_t> bits;
  const uint32_t f = d->expect_packet_no;
  const uint32_t h = d->max_packet_no;
  if (!d->recv_set.empty() && After(h, f)) {
    // The peer's packet numbers set H: a forged or corrupted one far ahead must not
    // make a bitmap of up to 2^32 bits. One datagram's room is enough; a held packet
    // beyond it is only resent, never lost.
    a.bitmap_bits = std::min(h - f + 1, kUdtMaxAckBits);
    bits.assign(VodNewUdtCmd_bitmap_bytes(a.bitmap_bits), 0);
    for (const auto& [seq, rb] : d->recv_set) {
      const uint32_t i = rb.packet_no - f;
      if (!Before(rb.packet_no, f) && i < a.bitmap_bits)
        bits[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    }
    a.bitmap = reinterpret_cast<const char*>(bits.data());
  }
  const auto size = static_cast<int32_t>(kUdtAckFixedLength + bits.size());
  char* p = new (std::nothrow) char[size];
  if (p == nullptr)
    return;
  SendControl(d, p, VodNewUdtCmdBuild_ack_answer(a, p, size));
  d->last_send_ms = VodNewUdtHandler_now();
  d->delayed_ack = false;
  d->delayed_ack_due = 0;
}

void UpdateRealWindow(tagVOD_UDT_DEVICE* d) {
  const uint32_t cwnd = d->cca ? VodNewUdtSlowStartCca_usable(*d->cca) : kUdtSegment;
  d->real_send_window = std::min(d->peer_window, cwnd);
}

int32_t SendData(tagVOD_UDT_DEVICE* d, tagVOD_UDT_SEND_BUFFER* b) {
  // The datagram stays the buffer's: no completion.
  return VodNewUdtSocket_sendto(b->datagram.get(), b->length, d->remote_ip, d->remote_port, nullptr) == 0 ? 0 : -1;
}

void Resend(tagVOD_UDT_DEVICE* d, tagVOD_UDT_SEND_BUFFER* b) {
  VodNewUdtCmdBuild_rewrite_data_ack(b->datagram.get(), static_cast<int32_t>(b->length), d->expect_seq,
                                     d->own_window);
  d->advertised_window = d->own_window;
  ++b->resend_count;
  b->last_send_ms = VodNewUdtHandler_now();
  SendData(d, b);
  d->delayed_ack = false;
  d->delayed_ack_due = 0;
}

void ServeWaiting(tagVOD_UDT_DEVICE* d) {
  while (d->state == kUdtStateConnected && !d->waiting.empty()) {
    const uint32_t in_flight = d->send_seq - d->send_base;
    const uint32_t free = in_flight < d->real_send_window ? d->real_send_window - in_flight : 0;
    tagVOD_UDT_SEND_BUFFER* head = d->waiting.front().get();
    if (free < head->payload_len)
      return;
    std::unique_ptr<tagVOD_UDT_SEND_BUFFER> b = std::move(d->waiting.front());
    d->waiting.pop_front();
    tagADVANCED_DATA_CMD c;
    c.head = HeadOf(d, kUdtTypeData);
    c.seq = d->send_seq;
    c.ack = d->expect_seq;
    c.window = d->own_window;
    d->advertised_window = d->own_window;
    c.payload_len = b->payload_len;
    c.packet_no = d->next_packet_no;
    b->seq = c.seq;
    b->packet_no = c.packet_no;
    b->last_send_ms = VodNewUdtHandler_now();
    if (VodNewUdtCmdBuild_data_head(c, b->datagram.get(), static_cast<int32_t>(b->length)) < 0 ||
        SendData(d, b.get()) != 0) {
      d->pending_send_result = -3;
      CallSendResult(d);
      return;
    }
    d->last_send_ms = b->last_send_ms;
    d->send_seq += b->payload_len;
    ++d->next_packet_no;
    d->sent.push_back(std::move(b));
    CallSendResult(d);
  }
}

void OnLoopTimer(uint64_t, void* user1, void*);
void OnConnectTimer(uint64_t, void* user1, void*);

void NotifyConnect(tagVOD_UDT_DEVICE* d, int32_t result) {
  if (result == 0) {
    d->cca.reset(new (std::nothrow) tagSLOW_START_CCA);
    d->rtt.reset(new (std::nothrow) tagNORMAL_RTT);
    if (!d->cca || !d->rtt)
      result = -1;
  }
  if (result != 0) {
    SocketClose(d, false);
    d->state = kUdtStateClosed;
    if (d->on_connect != nullptr)
      d->on_connect(result, d, d->context);
    return;
  }
  HalfOpenRelease(d);
  VodNewUdtSlowStartCca_init(d->cca.get(), kUdtSegment);
  VodNewUdtRttCalculator_init(d->rtt.get());
  d->send_seq += 1;
  d->send_base = d->send_seq;
  d->read_pos = d->expect_seq;
  d->next_packet_no = 1;
  d->expect_packet_no = 1;
  d->max_packet_no = 1;
  d->delayed_ack = false;
  d->delayed_ack_due = 0;
  d->last_recv_ms = VodNewUdtHandler_now();
  d->last_send_ms = 0;
  UpdateRealWindow(d);
  d->loop_timer = Wheel()->StartTimer(kUdtLoopTimerMs, 1, &OnLoopTimer, d, nullptr);
  d->state = kUdtStateConnected;
  if (d->on_connect != nullptr)
    d->on_connect(0, d, d->context);
}

void StartConnectTimer(tagVOD_UDT_DEVICE* d) {
  if (d->connect_timer != 0)
    Wheel()->CancelTimer(d->connect_timer);
  d->connect_timer = Wheel()->StartTimer(kUdtConnectTimerMs, 1, &OnConnectTimer, d, nullptr);
}

void OnConnectTimer(uint64_t, void* user1, void*) {
  auto* d = static_cast<tagVOD_UDT_DEVICE*>(user1);
  ++d->syn_retry;
  if (d->syn_retry < kUdtSynTries) {
    SendSyn(d, d->state == kUdtStateAccepting ? 1 : 0);
    return;
  }
  Wheel()->CancelTimer(d->connect_timer);
  d->connect_timer = 0;
  NotifyConnect(d, -1);
}

void TimeoutWalk(tagVOD_UDT_DEVICE* d) {
  const uint64_t now = VodNewUdtHandler_now();
  const int64_t timeout = VodNewUdtRttCalculator_rto(*d->rtt);
  bool resent = false;
  for (auto& b : d->sent) {
    if (static_cast<int64_t>(now - b->last_send_ms) <= timeout)
      continue;
    if (Before(b->seq, d->send_base) || b->seq - d->send_base >= d->real_send_window)
      break;
    b->dup_acks = 0;
    Resend(d, b.get());
    ++g.stats.timeout_resends;
    resent = true;
  }
  if (resent) {
    VodNewUdtSlowStartCca_on_loss(d->cca.get(), true);
    VodNewUdtRttCalculator_timeout_pass(d->rtt.get());
    UpdateRealWindow(d);
  }
}

void OnLoopTimer(uint64_t, void* user1, void*) {
  auto* d = static_cast<tagVOD_UDT_DEVICE*>(user1);
  if (d->state != kUdtStateConnected)
    return;
  ServeWaiting(d);
  if (d->state != kUdtStateConnected)
    return;
  TimeoutWalk(d);
  const uint64_t now = VodNewUdtHandler_now();
  if (now - d->last_send_ms >= kUdtKeepaliveMs)
    SendSimple(d, kUdtTypeKeepalive);
  if (d->delayed_ack && now >= d->delayed_ack_due)
    SendAck(d);
  if (now - d->last_recv_ms >= kUdtIdleCloseMs)
    SocketClose(d, false);
}

void FreeRecvSet(tagVOD_UDT_DEVICE* d) {
  for (auto& [seq, rb] : d->recv_set)
    VodNewUdtSocket_free_datagram_buffer(rb.datagram);
  d->recv_set.clear();
}

// Closing: owner_asked false for an idle close, a reset or a failed handshake, whose
// pending receive then completes with 0 on a later turn.
void SocketClose(tagVOD_UDT_DEVICE* d, bool owner_asked) {
  if (d->state == kUdtStateClosed)
    return;
  d->state = kUdtStateClosed;
  StopTimers(d);
  HalfOpenRelease(d);
  d->cca.reset();
  d->rtt.reset();
  const bool had_send = !d->waiting.empty() || !d->sent.empty();
  d->waiting.clear();
  d->sent.clear();
  FreeRecvSet(d);
  SendReset(d);
  if (had_send)
    CallSendResult(d);
  if (!owner_asked && d->recv_pending) {
    d->recv_pending = false;
    RecvZero* z = nullptr;
    if (wyr_malloc(sizeof(RecvZero), &z) == 0 && z != nullptr) {
      z->id = d->id;
      z->device = d;
      if (vt_async_msg_new_post_function(&d->queue, &RunRecvZero, z) != 0)
        wyr_free(z);
    }
  }
}

// The acknowledgement fields of an ack packet or of a data packet (no echo, no bitmap).
int32_t HandleAck(tagVOD_UDT_DEVICE* d, uint32_t peer_seq, uint32_t ack, uint32_t window, bool has_echo,
                  uint32_t echo, uint32_t first_missing, uint32_t bits, const char* bitmap) {
  if (d->state != kUdtStateConnected)
    return -1;
  if (After(peer_seq, d->max_seen_seq))
    d->max_seen_seq = peer_seq;
  const uint64_t now = VodNewUdtHandler_now();
  d->last_recv_ms = now;
  if (Before(ack, d->send_base) || Before(ack + window, d->send_base + d->peer_window) || After(ack, d->send_seq))
    return -1;
  auto acknowledged = [&](tagVOD_UDT_SEND_BUFFER* b) {
    if (b->resend_count == 0) {
      if (has_echo && b->seq == echo)
        VodNewUdtRttCalculator_update(d->rtt.get(), static_cast<int64_t>(now - b->last_send_ms));
      VodNewUdtRttCalculator_reset_backoff(d->rtt.get());
      VodNewUdtSlowStartCca_on_ack(d->cca.get());
    }
  };
  while (!d->sent.empty()) {
    tagVOD_UDT_SEND_BUFFER* b = d->sent.front().get();
    if (After(b->seq + b->payload_len, ack))
      break;
    acknowledged(b);
    d->sent.pop_front();
    CallSendResult(d);
    if (d->state != kUdtStateConnected)
      return 0;
  }
  if (bits > 0 && bitmap != nullptr) {
    const uint64_t bytes = VodNewUdtCmd_bitmap_bytes(bits);
    if (g.bitmap.size() < bytes)
      g.bitmap.resize(bytes);
    std::memcpy(g.bitmap.data(), bitmap, bytes);
    auto it = d->sent.begin();
    for (uint32_t i = 0; i < bits && it != d->sent.end(); ++i) {
      const bool set = (g.bitmap[i / 8] & (0x80u >> (i % 8))) != 0;
      if (!set) {
        ++it;
        continue;
      }
      if ((*it)->packet_no == first_missing + i) {
        ++g.stats.selective_acks;
        acknowledged(it->get());
        it = d->sent.erase(it);
        CallSendResult(d);
        if (d->state != kUdtStateConnected)
          return 0;
      }
    }
  }
  d->send_base = ack;
  d->peer_window = window;
  UpdateRealWindow(d);
  if (!d->sent.empty()) {
    tagVOD_UDT_SEND_BUFFER* head = d->sent.front().get();
    if (++head->dup_acks == 3) {
      Resend(d, head);
      ++g.stats.fast_resends;
      VodNewUdtSlowStartCca_on_loss(d->cca.get(), false);
      UpdateRealWindow(d);
    }
  }
  ServeWaiting(d);
  return 0;
}

void Advance(tagVOD_UDT_DEVICE* d) {
  for (const auto& [seq, rb] : d->recv_set) {
    if (Before(rb.seq, d->expect_seq))
      continue;
    if (rb.seq != d->expect_seq)
      break;
    d->expect_seq += rb.length;
    d->own_window -= std::min(d->own_window, rb.length);
    d->expect_packet_no = rb.packet_no + 1;
  }
}

// The peer stops sending when the window it last heard of is below a segment, and
// only an ack tells it more: a read that opened the window again sends one.
void UpdateWindow(tagVOD_UDT_DEVICE* d) {
  if (d->state == kUdtStateConnected && d->advertised_window < kUdtSegment && d->own_window >= kUdtWindowUpdate)
    SendAck(d);
}

void ServeReceive(tagVOD_UDT_DEVICE* d) {
  if (!d->recv_pending)
    return;
  for (auto it = d->recv_set.begin(); it != d->recv_set.end();) {
    tagVOD_UDT_RECV_BUFFER& rb = it->second;
    const uint32_t end = rb.seq + rb.length;
    if (!After(end, d->read_pos)) {
      VodNewUdtSocket_free_datagram_buffer(rb.datagram);
      it = d->recv_set.erase(it);
      continue;
    }
    if (After(rb.seq, d->read_pos))
      break;  // a gap: wait for the missing bytes
    const uint32_t offset = d->read_pos - rb.seq;
    const uint32_t n = std::min(d->recv_wanted - d->recv_done, rb.length - offset);
    std::memcpy(d->recv_buffer + d->recv_done, rb.payload + offset, n);
    d->recv_done += n;
    d->read_pos += n;
    d->own_window += n;
    if (d->recv_done == d->recv_wanted) {
      if (!After(end, d->read_pos)) {
        VodNewUdtSocket_free_datagram_buffer(rb.datagram);
        d->recv_set.erase(it);
      }
      d->recv_pending = false;
      UpdateWindow(d);
      const uint32_t done = d->recv_done;
      if (d->on_recv != nullptr)
        d->on_recv(static_cast<int32_t>(done), d, d->context);
      return;
    }
    ++it;
  }
  UpdateWindow(d);
}

int32_t HandleData(tagVOD_UDT_DEVICE* d, char** buffer, const tagADVANCED_DATA_CMD& c) {
  if (d->state != kUdtStateConnected)
    return -1;
  const uint64_t now = VodNewUdtHandler_now();
  d->last_recv_ms = now;
  if (After(c.seq, d->max_seen_seq))
    d->max_seen_seq = c.seq;
  const bool in_order = c.seq == d->expect_seq;
  if (VodNewUdtSocket_pool_is_low() && !in_order) {
    SendAck(d);
    return 0;
  }
  if (Before(c.seq, d->expect_seq) || After(c.seq + c.payload_len, d->expect_seq + d->own_window) ||
      c.payload_len == 0) {
    SendAck(d);
  } else {
    tagVOD_UDT_RECV_BUFFER rb;
    rb.seq = c.seq;
    rb.datagram = *buffer;
    rb.payload = c.payload;
    rb.length = c.payload_len;
    rb.packet_no = c.packet_no;
    if (d->recv_set.emplace(c.seq, rb).second) {
      *buffer = nullptr;
      if (After(c.packet_no, d->max_packet_no))
        d->max_packet_no = c.packet_no;
    }
    if (in_order) {
      Advance(d);
      if (d->delayed_ack) {
        SendAck(d);
      } else {
        d->delayed_ack_due = now + (d->rtt->rtt <= 602 ? static_cast<uint64_t>(d->rtt->rtt / 3) : 200);
        d->delayed_ack = true;
      }
      ServeReceive(d);
      if (d->state != kUdtStateConnected)
        return 0;
    } else {
      SendAck(d);
    }
  }
  HandleAck(d, c.seq, c.ack, c.window, false, 0, 0, 0, nullptr);
  return 0;
}

tagVOD_UDT_DEVICE* FindFor(const tagUDT_CMD_HEAD& h, uint32_t ip, uint16_t port) {
  tagVOD_CONN_ID id{h.dst_port, h.src_port, h.peerid_hash};
  auto it = g.registry.find(id);
  if (it == g.registry.end()) {
    ++g.stats.dropped_no_device;
    return nullptr;
  }
  tagVOD_UDT_DEVICE* d = it->second;
  if (d->remote_fixed && (d->remote_ip != ip || d->remote_port != port)) {
    ++g.stats.dropped_foreign;
    return nullptr;
  }
  return d;
}

int32_t HandleNewSyn(const tagSYN_CMD& s, uint32_t ip, uint16_t port) {
  if (s.flag != 0)
    return -1;  // a reply that names no connection
  uint32_t& per_ip = g.half_open_by_ip[ip];
  if (g.half_open >= g.max_half_open || per_ip >= g.max_half_open_per_ip) {
    if (per_ip == 0)
      g.half_open_by_ip.erase(ip);
    ++g.stats.dropped_half_open;
    return -1;
  }
  if (VodNewUdtInterface_accept_handler() == nullptr) {
    if (per_ip == 0)
      g.half_open_by_ip.erase(ip);
    return -1;
  }
  const tagVOD_CONN_ID id{s.dst_port, s.src_port, s.peerid_hash};
  const bool punched = g.punch_hole != nullptr && g.punch_hole(id);
  if (punched)
    P2pStat().AddP2pStatInfo("RecvPassivePHoleSynNum", 1, 1);
  tagVOD_UDT_DEVICE* d = nullptr;
  if (VodNewUdtInterface_device_create(&d, s.dst_port, s.src_port, std::string(), nullptr, 0, nullptr, nullptr,
                                       nullptr, false) != 0) {
    if (per_ip == 0)
      g.half_open_by_ip.erase(ip);
    return -1;
  }
  // The syn's own ports, also a receiver port 0 (an opener that left it to be drawn).
  d->id = id;
  d->punched_hole = punched;
  if (VodNewUdtDeviceManager_add(d) != 0) {
    if (per_ip == 0)
      g.half_open_by_ip.erase(ip);
    return -1;
  }
  d->remote_ip = ip;
  d->remote_port = port;
  d->remote_fixed = true;
  d->peer_window = s.window;
  d->expect_seq = s.init_seq + 1;
  d->max_seen_seq = s.init_seq;
  d->last_recv_ms = VodNewUdtHandler_now();
  d->accepting_counted = true;
  ++g.half_open;
  ++per_ip;
  VodNewUdtInterface_accept_handler()(d, d->id.local_port);
  return 0;
}

}  // namespace

void VodNewUdtHandler_set_timer(zvTimer* wheel, zvTimer::ClockFn clock, void* clock_ctx) {
  g.wheel = wheel;
  g.clock = clock;
  g.clock_ctx = clock_ctx;
}

uint64_t VodNewUdtHandler_now() { return g.clock != nullptr ? g.clock(g.clock_ctx) : wyr_monotonic_ms(); }

void VodNewUdtHandler_init() {
  VodUdtTransportReceivers r;
  r.syn = &VodNewUdtCmdReceiver_syn;
  r.reset = &VodNewUdtCmdReceiver_reset;
  r.keepalive = &VodNewUdtCmdReceiver_keepalive;
  r.advance_ack = &VodNewUdtCmdReceiver_advance_ack;
  r.advance_data = &VodNewUdtCmdReceiver_advance_data;
  VodNewUdtSocket_set_transport_receivers(r);
  g.max_half_open = kUdtMaxHalfOpen;
  g.max_half_open_per_ip = kUdtMaxHalfOpenPerIp;
  if (Setting* s = Setting::GetInstance()) {
    s->GetUInt32("P2P", "udt_max_half_open", g.max_half_open, kUdtMaxHalfOpen);
    s->GetUInt32("P2P", "udt_max_half_open_per_ip", g.max_half_open_per_ip, kUdtMaxHalfOpenPerIp);
  }
  g.stats = VodUdtHandlerStats{};
  g.max_count = 0;
}

void VodNewUdtHandler_uninit() {
  while (!g.registry.empty())
    VodNewUdtInterface_device_close(g.registry.begin()->second);
  VodNewUdtSocket_set_transport_receivers(VodUdtTransportReceivers{});
  g.half_open_by_ip.clear();
  g.half_open = 0;
}

VodUdtHandlerStats VodNewUdtHandler_stats() { return g.stats; }
uint32_t VodNewUdtDeviceManager_count() { return static_cast<uint32_t>(g.registry.size()); }
uint32_t VodNewUdtDeviceManager_max_count() { return g.max_count; }
void VodNewUdtHandler_set_punch_hole_match(VodUdtPunchHoleMatch match) { g.punch_hole = match; }
void VodNewUdtHandler_set_next_init_seq_for_test(uint32_t seq) {
  g.have_test_seq = true;
  g.test_seq = seq;
}

int32_t VodNewUdtInterface_device_create(tagVOD_UDT_DEVICE** out, uint16_t local_port, uint16_t remote_port,
                                         const std::string& remote_peerid, void* context, int32_t ob_version,
                                         VodUdtConnectCallback on_connect, VodUdtSendCallback on_send,
                                         VodUdtRecvCallback on_recv, bool do_register) {
  if (out == nullptr)
    return -1;
  *out = nullptr;
  auto* d = new (std::nothrow) tagVOD_UDT_DEVICE;
  if (d == nullptr)
    return 111026;
  d->id.local_port = local_port != 0 ? local_port : VodNewUdtUtility_generate_source_port();
  d->id.remote_port = remote_port;
  d->id.remote_hash = remote_peerid.empty() ? 0 : VodNewUdtUtility_hash_peerid(remote_peerid);
  d->context = context;
  d->ob_version = ob_version;
  d->on_connect = on_connect;
  d->on_send = on_send;
  d->on_recv = on_recv;
  d->init_seq = g.have_test_seq ? g.test_seq : VodNewUdtUtility_get_seq_num();
  g.have_test_seq = false;
  d->send_seq = d->init_seq;
  vt_async_msg_new_queue_init(&d->queue);
  if (do_register) {
    const int32_t rc = VodNewUdtDeviceManager_add(d);
    if (rc != 0)
      return rc;
  }
  *out = d;
  return 0;
}

int32_t VodNewUdtDeviceManager_add(tagVOD_UDT_DEVICE* d) {
  if (d == nullptr)
    return -1;
  if (!g.registry.emplace(d->id, d).second) {
    vt_async_msg_new_queue_uninit(&d->queue);
    delete d;
    return -1;
  }
  d->registered = true;
  g.max_count = std::max<uint32_t>(g.max_count, static_cast<uint32_t>(g.registry.size()));
  return 0;
}

tagVOD_UDT_DEVICE* VodNewUdtDeviceManager_find_device(const tagVOD_CONN_ID& id) {
  auto it = g.registry.find(id);
  return it == g.registry.end() ? nullptr : it->second;
}

void VodNewUdtInterface_set_device_args(tagVOD_UDT_DEVICE* d, void* context, VodUdtConnectCallback on_connect,
                                        VodUdtSendCallback on_send, VodUdtRecvCallback on_recv) {
  if (d == nullptr)
    return;
  if (context != nullptr)
    d->context = context;
  if (on_connect != nullptr)
    d->on_connect = on_connect;
  if (on_send != nullptr)
    d->on_send = on_send;
  if (on_recv != nullptr)
    d->on_recv = on_recv;
}

int32_t VodNewUdtInterface_device_connect(tagVOD_UDT_DEVICE* d, uint32_t ip, uint16_t port) {
  if (d == nullptr || ip == 0 || port == 0 || d->state == kUdtStateClosed)
    return -1;
  d->state = kUdtStateConnecting;
  d->syn_retry = 0;
  d->remote_ip = ip;
  d->remote_port = port;
  StartConnectTimer(d);
  SendSyn(d, 0);
  return 0;
}

int32_t VodNewUdtInterface_device_connect_no_retry(tagVOD_UDT_DEVICE* d, uint32_t ip, uint16_t port) {
  if (d == nullptr || d->state == kUdtStateClosed)
    return -1;
  d->state = kUdtStateConnecting;
  d->remote_ip = ip;
  d->remote_port = port;
  SendSyn(d, 0);
  return 0;
}

int32_t VodNewUdtInterface_device_passive_connect(tagVOD_UDT_DEVICE* d, VodUdtConnectCallback on_connect) {
  if (d == nullptr || d->state == kUdtStateClosed)
    return -1;
  if (on_connect != nullptr)
    d->on_connect = on_connect;
  d->state = kUdtStateAccepting;
  d->syn_retry = 0;
  StartConnectTimer(d);
  SendSyn(d, 1);
  return 0;
}

namespace {

struct SendMsg {
  tagVOD_CONN_ID id;
  tagVOD_UDT_DEVICE* device;
  const char* data;
  uint32_t length;
};

tagVOD_UDT_DEVICE* Alive(const tagVOD_CONN_ID& id, tagVOD_UDT_DEVICE* d) {
  auto it = g.registry.find(id);
  return it != g.registry.end() && it->second == d ? d : nullptr;
}

std::unique_ptr<tagVOD_UDT_SEND_BUFFER> MakeBuffer(const char* data, uint32_t n) {
  auto b = std::unique_ptr<tagVOD_UDT_SEND_BUFFER>(new (std::nothrow) tagVOD_UDT_SEND_BUFFER);
  if (b == nullptr)
    return nullptr;
  b->datagram.reset(new (std::nothrow) char[kUdtDataHeadLength + n]);
  if (b->datagram == nullptr)
    return nullptr;
  std::memcpy(b->datagram.get() + kUdtDataHeadLength, data, n);
  b->length = kUdtDataHeadLength + n;
  b->payload_len = n;
  return b;
}

void RunSend(void* data) {
  const SendMsg copy = *static_cast<SendMsg*>(data);
  wyr_free(data);
  const SendMsg* m = &copy;
  tagVOD_UDT_DEVICE* d = Alive(m->id, m->device);
  if (d == nullptr)
    return;
  if (d->state == kUdtStateClosed) {
    d->pending_send_result = -2;
    CallSendResult(d);
    return;
  }
  for (uint32_t off = 0; off < m->length;) {
    const uint32_t n = std::min(kUdtSegment, m->length - off);
    auto b = MakeBuffer(m->data + off, n);
    if (b == nullptr) {
      d->pending_send_result = -1;
      CallSendResult(d);
      return;
    }
    d->waiting.push_back(std::move(b));
    off += n;
    if (off == m->length)
      d->pending_send_result = static_cast<int32_t>(m->length);
    ServeWaiting(d);
    if (Alive(m->id, m->device) == nullptr || d->state != kUdtStateConnected)
      return;
  }
}

struct RecvMsg {
  tagVOD_CONN_ID id;
  tagVOD_UDT_DEVICE* device;
};

void RunRecv(void* data) {
  const RecvMsg copy = *static_cast<RecvMsg*>(data);
  wyr_free(data);
  const RecvMsg* m = &copy;
  tagVOD_UDT_DEVICE* d = Alive(m->id, m->device);
  if (d == nullptr)
    return;
  if (d->state == kUdtStateClosed) {
    if (d->recv_pending) {
      d->recv_pending = false;
      if (d->on_recv != nullptr)
        d->on_recv(0, d, d->context);
    }
    return;
  }
  ServeReceive(d);
}

}  // namespace

int32_t VodNewUdtInterface_device_send(tagVOD_UDT_DEVICE* d, const char* data, uint32_t length,
                                       VodUdtSendCallback on_send) {
  if (d == nullptr || d->state != kUdtStateConnected || data == nullptr || length == 0)
    return -1;
  if (on_send != nullptr)
    d->on_send = on_send;
  SendMsg* m = nullptr;
  if (wyr_malloc(sizeof(SendMsg), &m) != 0 || m == nullptr)
    return 111026;
  *m = SendMsg{d->id, d, data, length};
  if (vt_async_msg_new_post_function(&d->queue, &RunSend, m) != 0) {
    wyr_free(m);
    return -1;
  }
  return 0;
}

int32_t VodNewUdtInterface_device_recv(tagVOD_UDT_DEVICE* d, char* buffer, uint32_t length,
                                       VodUdtRecvCallback on_recv) {
  if (d == nullptr || d->state == kUdtStateClosed || d->recv_pending || buffer == nullptr || length == 0)
    return -1;
  d->recv_pending = true;
  d->recv_buffer = buffer;
  d->recv_wanted = length;
  d->recv_done = 0;
  if (on_recv != nullptr)
    d->on_recv = on_recv;
  RecvMsg* m = nullptr;
  if (wyr_malloc(sizeof(RecvMsg), &m) != 0 || m == nullptr) {
    d->recv_pending = false;
    return 111026;
  }
  *m = RecvMsg{d->id, d};
  if (vt_async_msg_new_post_function(&d->queue, &RunRecv, m) != 0) {
    wyr_free(m);
    d->recv_pending = false;
    return -1;
  }
  return 0;
}

void VodNewUdtInterface_device_close(tagVOD_UDT_DEVICE* d) {
  if (d == nullptr)
    return;
  vt_async_msg_new_queue_uninit(&d->queue);
  d->recv_pending = false;
  SocketClose(d, true);
  if (d->registered) {
    auto it = g.registry.find(d->id);
    if (it != g.registry.end() && it->second == d)
      g.registry.erase(it);
  }
  delete d;
}

int32_t VodNewUdtCmdReceiver_syn(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  tagSYN_CMD s;
  if (VodNewUdtCmdExtractor_syn(data, static_cast<int32_t>(length), &s) != 0) {
    ++g.stats.dropped_bad;
    return -1;
  }
  const tagVOD_CONN_ID id{s.dst_port, s.src_port, s.peerid_hash};
  auto it = g.registry.find(id);
  if (it == g.registry.end()) {
    if (s.flag == 1)
      return -1;  // a reply that names no connection
    return HandleNewSyn(s, ip, port);
  }
  tagVOD_UDT_DEVICE* d = it->second;
  if (d->remote_fixed && (d->remote_ip != ip || d->remote_port != port)) {
    ++g.stats.dropped_foreign;
    return -1;
  }
  if (d->state != kUdtStateCreated)
    d->last_recv_ms = VodNewUdtHandler_now();
  if (d->state == kUdtStateConnecting && s.flag == 1) {
    if (d->connect_timer != 0)
      Wheel()->CancelTimer(d->connect_timer);
    d->connect_timer = 0;
    d->peer_window = s.window;
    d->expect_seq = s.init_seq + 1;
    d->max_seen_seq = s.init_seq;
    // The reply's source becomes the connection's far end, once.
    d->remote_ip = ip;
    d->remote_port = port;
    d->remote_fixed = true;
    NotifyConnect(d, 0);
    if (Alive(id, d) != nullptr && d->state == kUdtStateConnected)
      SendAck(d);
    return 0;
  }
  if (d->state == kUdtStateAccepting && s.flag == 0)
    SendSyn(d, 1);
  // The acceptor repeats its reply while it has not seen our ack (lost on the way);
  // unanswered, it would give up after 44 s while this side sends into the void.
  if (d->state == kUdtStateConnected && s.flag == 1)
    SendAck(d);
  return 0;
}

int32_t VodNewUdtCmdReceiver_reset(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  tagRESET_CMD h;
  if (VodNewUdtCmdExtractor_reset(data, static_cast<int32_t>(length), &h) != 0) {
    ++g.stats.dropped_bad;
    return -1;
  }
  tagVOD_UDT_DEVICE* d = FindFor(h, ip, port);
  if (d == nullptr || d->state == kUdtStateClosed || !d->remote_fixed)
    return -1;
  d->delayed_ack = false;
  SocketClose(d, false);
  return 0;
}

int32_t VodNewUdtCmdReceiver_keepalive(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  tagNAT_KEEPALIVE_CMD h;
  if (VodNewUdtCmdExtractor_keepalive(data, static_cast<int32_t>(length), &h) != 0) {
    ++g.stats.dropped_bad;
    return -1;
  }
  tagVOD_UDT_DEVICE* d = FindFor(h, ip, port);
  if (d == nullptr || d->state != kUdtStateConnected)
    return -1;
  d->last_recv_ms = VodNewUdtHandler_now();
  return 0;
}

int32_t VodNewUdtCmdReceiver_advance_ack(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  tagADVANCED_ACK_CMD a;
  if (VodNewUdtCmdExtractor_advance_ack(data, static_cast<int32_t>(length), &a) != 0) {
    ++g.stats.dropped_bad;
    return -1;
  }
  tagVOD_UDT_DEVICE* d = FindFor(a.head, ip, port);
  if (d == nullptr)
    return -1;
  if (d->state == kUdtStateAccepting) {
    if (a.ack != d->init_seq + 1)
      return -1;
    if (d->connect_timer != 0)
      Wheel()->CancelTimer(d->connect_timer);
    d->connect_timer = 0;
    const tagVOD_CONN_ID id = d->id;
    NotifyConnect(d, 0);
    if (Alive(id, d) == nullptr)
      return 0;
  }
  return HandleAck(d, a.send_seq, a.ack, a.window, true, a.max_seen_seq, a.first_missing, a.bitmap_bits,
                   a.bitmap);
}

int32_t VodNewUdtCmdReceiver_advance_data(char** buffer, uint32_t length, uint32_t ip, uint16_t port) {
  tagADVANCED_DATA_CMD c;
  if (VodNewUdtCmdExtractor_advance_data(*buffer, static_cast<int32_t>(length), &c) != 0) {
    ++g.stats.dropped_bad;
    return -1;
  }
  tagVOD_UDT_DEVICE* d = FindFor(c.head, ip, port);
  if (d == nullptr)
    return -1;
  return HandleData(d, buffer, c);
}

}  // namespace ptl
