// VodNewUdtSocket: the peer-to-peer stack's one UDP socket. It binds, keeps the
// outgoing datagram queue (private copies, sent strictly in order: whenever the
// socket is writable the head of the queue goes out in one sendmmsg batch),
// runs the receive loop over a pool of 320 datagram buffers of 1600 bytes (up to 32
// datagrams taken with one recvmmsg whenever the socket is readable) and
// dispatches each received datagram by version and packet type: 6 syn, 7 reset,
// 8 keepalive, 17 ack and 18 data to the reliable transport's receivers, every other
// type to the control-command handler.
//
// Module state; download thread only (every call and callback runs on its loop).
#pragma once

#include <ev.h>

#include <cstdint>

namespace ptl {

struct VOD_SOCKET_UDP_PROXY;

// Datagram buffers of the receive pool.
constexpr uint32_t kUdtDatagramBufferSize = 1600;
constexpr uint32_t kUdtDatagramBufferCount = 320;
// Below this many free buffers the pool is low (the transport keeps in-order data only).
constexpr uint32_t kUdtDatagramLowMark = 10;
// Versions at or below this are not ours.
constexpr uint32_t kUdtMinVersion = 49;
// The first port tried when the setting "P2P"/"udp_port" is missing, and the tries.
constexpr uint16_t kUdtDefaultPort = 3027;
constexpr int kUdtBindTries = 10;

// Packet types of the reliable transport.
enum : uint8_t {
  kUdtTypeSyn = 6,
  kUdtTypeReset = 7,
  kUdtTypeKeepalive = 8,
  kUdtTypeAck = 17,
  kUdtTypeData = 18,
};

// Completion of one queued datagram: (0, the send result or the length when called
// at once, the caller's datagram). The callbacks of the stack free the datagram.
using VodUdtSendComplete = void (*)(int32_t zero, int32_t result, char* datagram);

// The receivers of the reliable transport, filled by the transport at its start.
// Each gets the datagram after unscrambling and its source; an empty slot drops.
// The data receiver takes the datagram buffer over by setting *buffer to null (it
// gives it back later with VodNewUdtSocket_free_datagram_buffer); otherwise it is
// given back after the call.
struct VodUdtTransportReceivers {
  int32_t (*syn)(const char* data, uint32_t length, uint32_t ip, uint16_t port) = nullptr;
  int32_t (*reset)(const char* data, uint32_t length, uint32_t ip, uint16_t port) = nullptr;
  int32_t (*keepalive)(const char* data, uint32_t length, uint32_t ip, uint16_t port) = nullptr;
  int32_t (*advance_ack)(const char* data, uint32_t length, uint32_t ip, uint16_t port) = nullptr;
  int32_t (*advance_data)(char** buffer, uint32_t length, uint32_t ip, uint16_t port) = nullptr;
};

// The control-command handler: every datagram that is not a transport packet. It may
// take the buffer over as the data receiver does.
using VodUdtCommandHandler = void (*)(char** buffer, uint32_t length, uint32_t ip, uint16_t port);

// What the socket counted since it was bound.
struct VodUdtSocketStats {
  uint64_t received = 0;           // datagrams handed to a receiver or the handler
  uint64_t dropped_short = 0;      // too short for the version and the type byte
  uint64_t dropped_version = 0;    // version 49 or lower
  uint64_t dropped_truncated = 0;  // longer than a datagram buffer (cut by the kernel)
  uint64_t dropped_unhandled = 0;  // no receiver or handler registered for the type
  uint64_t recv_paused = 0;        // receives not posted for want of a free buffer
  uint64_t sent = 0;               // datagrams the kernel took
  uint64_t send_failed = 0;        // datagrams the kernel refused
  uint64_t send_batches = 0;       // sendmmsg calls that sent one or more
  uint64_t recv_batches = 0;       // recvmmsg calls made
};

// Creates the wrapper and binds it to every IPv4 address: the first port from the
// setting "P2P"/"udp_port" (3027 when missing), then each next one by adding one to
// the port's value in network byte order (the host port grows by 256), ten tries.
// Posts the first receive. 0, or -1 when no port could be bound (the wrapper is
// closed).
int32_t VodNewUdtSocket_create_socket_and_bind(struct ev_loop* loop);
// Closes the wrapper; every queued datagram is tried once more without waiting (the
// stop's own datagrams are queued just before it) and gets its completion with
// (0, 0, datagram). Every datagram buffer still out is freed.
void VodNewUdtSocket_close();
uint16_t VodNewUdtSocket_get_local_udp_port();

// Queues a private copy of the datagram for ip (network order) and port; it leaves
// with the next batch once the socket is writable. -1 when an argument is missing or
// there is no socket (no completion is called then); else 0 and the completion
// follows the send on a later loop turn (-1 when the kernel refused the datagram; one
// it has no room for waits in its place).
int32_t VodNewUdtSocket_sendto(char* datagram, uint32_t length, uint32_t ip, uint16_t port,
                               VodUdtSendComplete complete);

// A test seam: with a tap set, every queued datagram goes to the tap instead of the
// wire (its completion follows at once with the length); no socket is needed.
using VodUdtSendTap = void (*)(const char* data, uint32_t length, uint32_t ip, uint16_t port);
void VodNewUdtSocket_set_send_tap(VodUdtSendTap tap);
// Dispatches one received datagram held in a pool buffer (the receive loop's step
// after the wrapper reported it): by version and type, the buffer given back unless
// a receiver took it.
void VodNewUdtSocket_handle_recv_result(char* buffer, int32_t length, uint32_t ip, uint16_t port);

void VodNewUdtSocket_set_transport_receivers(const VodUdtTransportReceivers& receivers);
void VodNewUdtSocket_set_command_handler(VodUdtCommandHandler handler);

// The datagram buffer pool.
char* VodNewUdtSocket_alloc_datagram_buffer();
void VodNewUdtSocket_free_datagram_buffer(char* buffer);
bool VodNewUdtSocket_pool_is_low();
bool VodNewUdtSocket_recv_pending();
uint32_t VodNewUdtSocket_free_buffers();

// While a received datagram is dispatched: the local IPv4 address (network order) it
// arrived at; 0 otherwise.
uint32_t VodNewUdtSocket_get_local_ip_when_recv();

VodUdtSocketStats VodNewUdtSocket_stats();
// The wrapper, for the tests' view of it (null when not bound).
VOD_SOCKET_UDP_PROXY* VodNewUdtSocket_proxy();

}  // namespace ptl
