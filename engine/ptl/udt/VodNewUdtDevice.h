// VodNewUdtDevice: one reliable-UDP connection (tagVOD_UDT_DEVICE), its send and
// receive buffers, and the connection registry ordered by connection id.
// Download thread only.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "engine/ptl/udt/VodNewUdtRttCalculator.h"
#include "engine/ptl/udt/VodNewUdtSlowStartCca.h"
#include "runtime/threads/vt_async_msg.h"

namespace ptl {

struct tagVOD_UDT_DEVICE;

// tagVOD_UDT_STATE
enum : uint32_t {
  kUdtStateCreated = 0,
  kUdtStateConnecting = 1,
  kUdtStateAccepting = 2,
  kUdtStateConnected = 3,
  kUdtStateClosed = 4,
};

constexpr uint32_t kUdtInitialWindow = 327680;
constexpr uint32_t kUdtSegment = 1407;
// A read that raises the receive window from below one segment (as last told to the
// peer) to this much tells the peer at once: nothing else would, and it waits.
constexpr uint32_t kUdtWindowUpdate = 4 * kUdtSegment;

struct tagVOD_CONN_ID {
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  uint32_t remote_hash = 0;
  auto operator<=>(const tagVOD_CONN_ID&) const = default;
};

using VodUdtConnectCallback = void (*)(int32_t result, tagVOD_UDT_DEVICE* device, void* context);
using VodUdtSendCallback = void (*)(int32_t result, tagVOD_UDT_DEVICE* device, void* context);
using VodUdtRecvCallback = void (*)(int32_t result, tagVOD_UDT_DEVICE* device, void* context);

struct tagVOD_UDT_SEND_BUFFER {
  std::unique_ptr<char[]> datagram;  // 33 bytes of header room, then the payload
  uint32_t length = 0;               // of the datagram
  uint32_t seq = 0;
  uint32_t payload_len = 0;
  uint32_t resend_count = 0;
  uint32_t dup_acks = 0;
  uint64_t last_send_ms = 0;
  uint32_t packet_no = 0;
};

struct tagVOD_UDT_RECV_BUFFER {
  uint32_t seq = 0;
  char* datagram = nullptr;  // the socket pool's buffer
  const char* payload = nullptr;
  uint32_t length = 0;
  uint32_t packet_no = 0;
};

// Orders the receive set by the offset of a sequence number from a base just below
// the read position, so that the order holds across 2^32.
struct RecvOrder {
  const tagVOD_UDT_DEVICE* device = nullptr;
  bool operator()(uint32_t a, uint32_t b) const;
};

struct tagVOD_UDT_DEVICE {
  tagVOD_CONN_ID id;
  uint32_t state = kUdtStateCreated;
  void* context = nullptr;
  uint32_t syn_retry = 0;
  uint32_t remote_ip = 0;     // network order
  uint16_t remote_port = 0;   // UDP port
  bool remote_fixed = false;  // the source that packets must come from is known
  uint32_t real_send_window = 0;
  uint32_t peer_window = 0;
  uint32_t own_window = kUdtInitialWindow;
  uint32_t advertised_window = kUdtInitialWindow;  // the own window the peer last heard of
  uint32_t init_seq = 0;
  uint32_t send_seq = 0;
  uint32_t send_base = 0;
  uint32_t expect_seq = 0;
  std::unique_ptr<tagSLOW_START_CCA> cca;
  std::unique_ptr<tagNORMAL_RTT> rtt;
  std::deque<std::unique_ptr<tagVOD_UDT_SEND_BUFFER>> waiting;
  std::deque<std::unique_ptr<tagVOD_UDT_SEND_BUFFER>> sent;
  // Pending receive.
  char* recv_buffer = nullptr;
  uint32_t recv_wanted = 0;
  uint32_t recv_done = 0;
  bool recv_pending = false;
  uint32_t read_pos = 0;
  std::map<uint32_t, tagVOD_UDT_RECV_BUFFER, RecvOrder> recv_set{RecvOrder{this}};
  bool delayed_ack = false;
  uint64_t delayed_ack_due = 0;
  uint64_t last_recv_ms = 0;
  uint64_t last_send_ms = 0;
  bool punched_hole = false;
  uint32_t next_packet_no = 1;
  uint32_t expect_packet_no = 1;
  uint32_t max_packet_no = 1;
  uint32_t max_seen_seq = 0;
  int32_t pending_send_result = 0;
  uint64_t connect_timer = 0;
  uint64_t loop_timer = 0;
  VodUdtConnectCallback on_connect = nullptr;
  VodUdtSendCallback on_send = nullptr;
  VodUdtRecvCallback on_recv = nullptr;
  int32_t ob_version = 0;
  VT_ASYNC_MSG_QUEUE queue{};
  bool registered = false;
  bool accepting_counted = false;  // counted among the half-open connections
};

inline bool RecvOrder::operator()(uint32_t a, uint32_t b) const {
  const uint32_t base = device->read_pos - (1u << 20);
  return a - base < b - base;
}

}  // namespace ptl
