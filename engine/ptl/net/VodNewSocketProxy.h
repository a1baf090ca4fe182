// VodNewSocketProxy: the peer-to-peer stack's own socket I/O on the download thread's
// event loop. A TCP wrapper (VOD_SOCKET_PROXY) for the transfer layer's connections,
// the direct paths and the TCP broker, and a UDP wrapper (VOD_SOCKET_UDP_PROXY) for
// the stack's one UDP socket. Both are non-blocking IPv4 sockets watched by libev I/O
// watchers; each keeps at most one send and one receive outstanding and reports them
// through callbacks.
//
// A TCP wrapper with an obfuscation version (1 to 3) scrambles what it sends: one key
// header in front of the connection's first send, then a running keystream. Whatever
// the version, a receiving wrapper recognises a key header at the start of the stream
// and unscrambles what follows; the start of the stream is read into the wrapper's
// own record (VodStreamStart.h), so the caller's buffer only ever receives data. The
// UDP wrapper unscrambles every received datagram that carries a key header.
//
// Addresses are IPv4 in network order, ports plain numbers. Single-threaded: every
// call and every callback runs on the thread of the loop (the download thread). A
// callback may close or destroy its wrapper; the wrapper touches nothing of itself
// after calling back.
#pragma once

#include <ev.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "engine/ptl/net/EncryptionAlgorithm.h"
#include "engine/ptl/net/VodStreamStart.h"

namespace ptl {

struct VOD_SOCKET_PROXY;
struct VOD_SOCKET_UDP_PROXY;

// TCP_STATE
enum : int32_t {
  kTcpStateCreated = 0,
  kTcpStateConnecting = 2,
  kTcpStateConnected = 3,
};

// VOD_SOCKET_TYPE
enum : int32_t {
  kSocketTypeNormal = 0,
  kSocketTypeListen = 1,
};

// A send's result: the bytes of the caller's data written (the key header is never
// counted), or a negative value on failure.
using VodTcpSendCallback = void (*)(int32_t result, VOD_SOCKET_PROXY* proxy, void* context);
// A receive's result: the bytes delivered, 0 at the orderly end of the stream, -1 on
// failure (an error, or a key header that fails its check).
using VodTcpRecvCallback = void (*)(int32_t result, VOD_SOCKET_PROXY* proxy, void* context);
// 0 connected, -1 the socket reported an error.
using VodTcpConnectCallback = void (*)(int32_t result, VOD_SOCKET_PROXY* proxy, void* context);
// 0 with the new wrapper (owned by the callee), the peer's address and port; or -1
// accept failed, -2 not made non-blocking, -3 no wrapper, with no wrapper. context is
// the listener's owner context.
using VodTcpAcceptCallback = void (*)(int32_t result, VOD_SOCKET_PROXY* accepted, uint32_t ip, uint16_t port,
                                      void* context);

// How long a listener stops accepting after running out of descriptors or memory.
constexpr double kAcceptPauseSeconds = 0.1;

struct VOD_SOCKET_PROXY {
  struct ev_loop* loop = nullptr;
  int sock = -1;
  ev_io read_watcher{};
  ev_io write_watcher{};
  int32_t tcp_state = kTcpStateCreated;
  int32_t socket_type = kSocketTypeNormal;
  uint64_t id = 0;

  // The pending send: the caller's data, or the scrambled copy of it.
  bool send_pending = false;
  bool send_all = false;
  const char* send_data = nullptr;      // what goes on the wire
  uint32_t send_length = 0;             // bytes of send_data
  uint32_t send_offset = 0;             // bytes of send_data written
  uint32_t send_caller_length = 0;      // bytes of the caller's data
  uint32_t send_header = 0;             // key header bytes in front of the data
  std::unique_ptr<char[]> send_copy;    // the scrambled copy, when there is one
  uint32_t send_writes = 0;             // writes of the current send that moved bytes
  uint32_t last_send_writes = 0;        // the same for the last send reported

  // The pending receive.
  bool recv_pending = false;
  bool recv_all = false;
  char* recv_buffer = nullptr;
  uint32_t recv_length = 0;
  uint32_t recv_offset = 0;

  VodTcpSendCallback on_send = nullptr;
  VodTcpRecvCallback on_recv = nullptr;
  VodTcpConnectCallback on_connect = nullptr;
  VodTcpAcceptCallback on_accept = nullptr;
  void* context = nullptr;

  // Obfuscation: the sending version (0 none), its scrambler once made, whether the
  // key header went out; the examined start of the incoming stream.
  int32_t ob_version = 0;
  std::unique_ptr<EncryptionAlgorithm> send_scrambler;
  bool key_sent = false;
  VodStreamStart stream_start;

  // The peer reset the connection (its active disconnect).
  bool peer_reset = false;
  // Listener: the pause after running out of descriptors, and how often it paused.
  ev_timer accept_pause{};
  uint32_t accept_pauses = 0;
  // Reports so far; a watcher's run goes on with the next send or receive its callback
  // asked for while it reported one (up to kOpsPerWake), instead of waiting for the
  // loop's next turn. Set while a watcher runs: cleared when the wrapper is destroyed.
  uint64_t send_reports = 0;
  uint64_t recv_reports = 0;
  bool* alive = nullptr;
};

// How many sends (or receives) one readiness of the socket completes at most.
constexpr int kOpsPerWake = 64;

// A new wrapper with a new non-blocking IPv4 TCP socket; null when the socket cannot
// be made.
VOD_SOCKET_PROXY* VodNewSocketProxy_tcp_create(uint64_t id, struct ev_loop* loop, VodTcpSendCallback on_send,
                                               VodTcpRecvCallback on_recv, VodTcpConnectCallback on_connect,
                                               VodTcpAcceptCallback on_accept, void* context, int32_t socket_type,
                                               int32_t ob_version);
// Wraps an accepted (non-blocking) socket; state connected, no callbacks yet.
VOD_SOCKET_PROXY* VodNewSocketProxy_create_with_socket(struct ev_loop* loop, int sock, int32_t ob_version);
// Socket type 0 and the three replaced.
void VodNewSocketProxy_tcp_set_callback(VOD_SOCKET_PROXY* proxy, VodTcpSendCallback on_send,
                                        VodTcpRecvCallback on_recv, void* context);
// Address reuse (failure -1), bind to every IPv4 address at port (-2; 0 picks a free
// port), listen with a backlog of 128 (-3); then the read watcher accepts. 0.
int32_t VodNewSocketProxy_tcp_bind_and_listen(VOD_SOCKET_PROXY* proxy, uint16_t port);
// Starts a non-blocking connect: 0 (state connecting; the connect callback follows),
// -2 for a missing address, port or wrapper, or a connect that failed at once.
int32_t VodNewSocketProxy_tcp_connect(uint32_t ip, uint16_t port, void* unused, VOD_SOCKET_PROXY* proxy);
// Records a send and starts the write watcher: once reports after the first write,
// all when every byte is written. -1 when a send is pending or the write watcher runs
// (a connect in progress). The data stays the caller's until the send callback.
int32_t VodNewSocketProxy_tcp_send(VOD_SOCKET_PROXY* proxy, const char* data, uint32_t length);
int32_t VodNewSocketProxy_tcp_send_all(VOD_SOCKET_PROXY* proxy, const char* data, uint32_t length);
// Records a receive and starts the read watcher: once reports the first bytes, all
// when the buffer is full. -1 when one is pending, -3 for length 0.
int32_t VodNewSocketProxy_tcp_recv(VOD_SOCKET_PROXY* proxy, char* buffer, uint32_t length);
int32_t VodNewSocketProxy_tcp_recv_all(VOD_SOCKET_PROXY* proxy, char* buffer, uint32_t length);
void VodNewSocketProxy_change_tcp_state(VOD_SOCKET_PROXY* proxy, int32_t state);
// -1 without a socket; else stops the watchers, shuts the socket down both ways,
// closes it, drops the pending operations (no callback) and the scramblers.
int32_t VodNewSocketProxy_tcp_close(VOD_SOCKET_PROXY* proxy);
// Closes, then frees the wrapper; null is ignored.
void VodNewSocketProxy_tcp_destory(VOD_SOCKET_PROXY* proxy);
int32_t VodNewSocketProxy_libev_open_read(VOD_SOCKET_PROXY* proxy);
// -1 when the write watcher already runs.
int32_t VodNewSocketProxy_libev_open_write(VOD_SOCKET_PROXY* proxy);
// Run the pending send / receive now (what the watchers call): -2 with none pending.
int32_t VodNewSocketProxy_send_data(VOD_SOCKET_PROXY* proxy);
int32_t VodNewSocketProxy_recv_data(VOD_SOCKET_PROXY* proxy);
// The local port of the socket (0 when it has none).
uint16_t VodNewSocketProxy_tcp_local_port(const VOD_SOCKET_PROXY* proxy);

// UDP: the send result is the bytes sent or -1 (a full socket buffer too: no retry),
// with the caller's record. The receive result is the datagram's length after
// unscrambling (or -1), with its source.
using VodUdpSendCallback = void (*)(int32_t result, VOD_SOCKET_UDP_PROXY* proxy, void* record, void* context);
using VodUdpRecvCallback = void (*)(int32_t length, char* buffer, VOD_SOCKET_UDP_PROXY* proxy, void* context,
                                    uint32_t ip, uint16_t port);

struct VOD_SOCKET_UDP_PROXY {
  struct ev_loop* loop = nullptr;
  int sock = -1;
  ev_io read_watcher{};
  ev_io write_watcher{};

  bool send_pending = false;
  const char* send_data = nullptr;
  uint32_t send_length = 0;
  sockaddr_in send_to{};
  void* send_record = nullptr;

  bool recv_pending = false;
  char* recv_buffer = nullptr;
  uint32_t recv_capacity = 0;

  VodUdpSendCallback on_send = nullptr;
  VodUdpRecvCallback on_recv = nullptr;
  void* context = nullptr;

  // While a receive is reported: its message header (packet information in its
  // control data) and flags. Null otherwise.
  const msghdr* current_msg = nullptr;
  int current_flags = 0;
  // Inside a callback a close only marks the wrapper; it is freed on the way out.
  bool in_callback = false;
  bool closed = false;
};

// A new wrapper with a non-blocking IPv4 UDP socket that receives packet information;
// null on any failure.
VOD_SOCKET_UDP_PROXY* VodNewSocketProxy_udp_create(struct ev_loop* loop, VodUdpSendCallback on_send,
                                                   VodUdpRecvCallback on_recv, void* context);
// Binds to ip (network order; 0 every address) and port: 0 or the system error number.
int32_t VodNewSocketProxy_udp_socket_bind(VOD_SOCKET_UDP_PROXY* proxy, uint32_t ip, uint16_t port);
// Records one datagram to ip:port and starts the write watcher; -1 without a wrapper
// or while a send is pending.
int32_t VodNewSocketProxy_udp_sendto(VOD_SOCKET_UDP_PROXY* proxy, const char* data, uint32_t length, uint32_t ip,
                                     uint16_t port, void* record);
// -1 while a send is pending, else 0.
int32_t VodNewSocketProxy_udp_can_sendto(const VOD_SOCKET_UDP_PROXY* proxy);
// Records a receive into buffer and starts the read watcher; -1 while one is pending.
int32_t VodNewSocketProxy_udp_recvfrom(VOD_SOCKET_UDP_PROXY* proxy, char* buffer, uint32_t capacity);
// -1 without a socket; stops the watchers, closes, frees the wrapper.
int32_t VodNewSocketProxy_udp_close(VOD_SOCKET_UDP_PROXY* proxy);
// While a receive is reported: the local address the datagram was sent to (network
// order). False outside a receive callback or without packet information.
bool VodNewSocketProxy_udp_local_destination(const VOD_SOCKET_UDP_PROXY* proxy, uint32_t* ip);
// While a receive is reported: whether the datagram was longer than the buffer (it
// was cut, and left as it came).
bool VodNewSocketProxy_udp_truncated(const VOD_SOCKET_UDP_PROXY* proxy);
uint16_t VodNewSocketProxy_udp_local_port(const VOD_SOCKET_UDP_PROXY* proxy);

}  // namespace ptl
