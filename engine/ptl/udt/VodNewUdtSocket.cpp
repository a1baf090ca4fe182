#include "engine/ptl/udt/VodNewUdtSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ptl/net/ObscureProtoUdp.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "runtime/identity/Setting.h"

namespace ptl {
namespace {

// One queued datagram: the caller's pointer (handed back to its completion) and the
// copy that goes on the wire.
struct OutgoingRecord {
  char* datagram = nullptr;
  std::unique_ptr<char[]> copy;
  uint32_t capacity = 0;  // bytes of copy
  uint32_t length = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  VodUdtSendComplete complete = nullptr;
};

// Datagrams handed to and taken from the kernel in one system call.
constexpr size_t kSendBatch = 64;
constexpr size_t kRecvBatch = 32;
// Room for the packet information of one datagram.
constexpr size_t kControlRoom = 64;
// The socket's kernel buffers asked for.
constexpr int kUdtSocketBufferBytes = 4 << 20;

struct SocketState {
  VOD_SOCKET_UDP_PROXY* proxy = nullptr;
  struct ev_loop* loop = nullptr;
  uint16_t local_port = 0;
  std::deque<std::unique_ptr<OutgoingRecord>> queue;
  // The queue goes out in batches (sendmmsg) when the socket is writable; datagrams
  // come in batches (recvmmsg) when it is readable.
  ev_io write_watcher{};
  ev_io read_watcher{};
  bool sending = false;  // inside a batch's completions
  VodUdtTransportReceivers receivers;
  VodUdtCommandHandler command_handler = nullptr;
  VodUdtSocketStats stats;
  uint32_t local_ip_when_recv = 0;
};

struct Pool {
  std::unordered_set<char*> outstanding;
  bool low = false;
  bool recv_pending = false;
};

SocketState g_socket;
Pool g_pool;
// Records of sent datagrams kept for the next ones: a stream of data packets costs no
// allocation per datagram.
constexpr size_t kSpareRecords = 256;
std::vector<std::unique_ptr<OutgoingRecord>> g_spare;
VodUdtSendTap g_tap = nullptr;

void PostReceive();

// Starts waiting for the socket to be writable when datagrams are queued.
void StartNext() {
  if (g_socket.proxy == nullptr || g_socket.sending || g_socket.queue.empty())
    return;
  if (!ev_is_active(&g_socket.write_watcher))
    ev_io_start(g_socket.loop, &g_socket.write_watcher);
}

// One datagram done: its completion with the send result, the record freed.
void Complete(std::unique_ptr<OutgoingRecord> rec, int32_t result) {
  if (result < 0)
    ++g_socket.stats.send_failed;
  else
    ++g_socket.stats.sent;
  if (rec->complete != nullptr)
    rec->complete(0, result, rec->datagram);
  if (g_spare.size() < kSpareRecords) {
    rec->datagram = nullptr;
    rec->complete = nullptr;
    g_spare.push_back(std::move(rec));
  }
}

// The socket is writable: the head of the queue goes out with one sendmmsg, in queue
// order. A datagram the kernel has no room for stays at the head for the next
// writable event; one it refuses otherwise completes with -1 (no resend here).
void OnWritable(struct ev_loop*, ev_io*, int) {
  if (g_socket.proxy == nullptr || g_socket.queue.empty()) {
    ev_io_stop(g_socket.loop, &g_socket.write_watcher);
    return;
  }
  const size_t n = std::min(kSendBatch, g_socket.queue.size());
  mmsghdr msgs[kSendBatch];
  iovec iov[kSendBatch];
  sockaddr_in to[kSendBatch];
  for (size_t i = 0; i < n; ++i) {
    OutgoingRecord& r = *g_socket.queue[i];
    to[i] = sockaddr_in{};
    to[i].sin_family = AF_INET;
    to[i].sin_addr.s_addr = r.ip;
    to[i].sin_port = htons(r.port);
    iov[i] = iovec{r.copy.get(), r.length};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_name = &to[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(to[i]);
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  do {
    sent = ::sendmmsg(g_socket.proxy->sock, msgs, static_cast<unsigned int>(n), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  const int err = sent < 0 ? errno : 0;
  if (sent > 0)
    ++g_socket.stats.send_batches;
  std::vector<std::pair<std::unique_ptr<OutgoingRecord>, int32_t>> done;
  for (int i = 0; i < sent; ++i) {
    done.emplace_back(std::move(g_socket.queue.front()), static_cast<int32_t>(msgs[i].msg_len));
    g_socket.queue.pop_front();
  }
  const bool no_room = err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS;
  if (sent < 0 && !no_room && !g_socket.queue.empty()) {
    // This datagram cannot go (an address the kernel refuses, say): report it.
    done.emplace_back(std::move(g_socket.queue.front()), -1);
    g_socket.queue.pop_front();
  }
  if (g_socket.queue.empty())
    ev_io_stop(g_socket.loop, &g_socket.write_watcher);
  // Completions may queue more (or close the socket): the watcher decides afterwards.
  g_socket.sending = true;
  for (auto& [rec, result] : done)
    Complete(std::move(rec), result);
  g_socket.sending = false;
  StartNext();
}

void OnSendResult(int32_t, VOD_SOCKET_UDP_PROXY*, void*, void*) {}

uint32_t ReadU32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof(v));
  return le32toh(v);
}

// Hands one datagram on; frees the buffer unless a receiver took it.
void Dispatch(char* buffer, int32_t length, uint32_t ip, uint16_t port) {
  char* held = buffer;
  const auto len = static_cast<uint32_t>(length);
  if (length < 5) {
    ++g_socket.stats.dropped_short;
  } else if (ReadU32(buffer) <= kUdtMinVersion) {
    ++g_socket.stats.dropped_version;
  } else {
    const auto type = static_cast<uint8_t>(buffer[4]);
    const VodUdtTransportReceivers& r = g_socket.receivers;
    using Plain = int32_t (*)(const char*, uint32_t, uint32_t, uint16_t);
    Plain plain = nullptr;
    bool handled = true;
    switch (type) {
      case kUdtTypeSyn: plain = r.syn; break;
      case kUdtTypeReset: plain = r.reset; break;
      case kUdtTypeKeepalive: plain = r.keepalive; break;
      case kUdtTypeAck: plain = r.advance_ack; break;
      case kUdtTypeData:
        if (r.advance_data != nullptr)
          r.advance_data(&held, len, ip, port);
        else
          handled = false;
        break;
      default:
        if (g_socket.command_handler != nullptr)
          g_socket.command_handler(&held, len, ip, port);
        else
          handled = false;
        break;
    }
    if (type == kUdtTypeSyn || type == kUdtTypeReset || type == kUdtTypeKeepalive || type == kUdtTypeAck) {
      if (plain != nullptr)
        plain(buffer, len, ip, port);
      else
        handled = false;
    }
    if (handled)
      ++g_socket.stats.received;
    else
      ++g_socket.stats.dropped_unhandled;
  }
  if (held != nullptr)
    VodNewUdtSocket_free_datagram_buffer(held);
}

void OnRecvResult(int32_t, char*, VOD_SOCKET_UDP_PROXY*, void*, uint32_t, uint16_t) {}

// The local address a datagram arrived at, from its packet information (0 without).
uint32_t LocalDestination(msghdr* msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      return info.ipi_addr.s_addr;
    }
  }
  return 0;
}

// The socket is readable: up to a batch of datagrams with one recvmmsg into pool
// buffers, then each unscrambled and dispatched in arrival order. The batch takes no
// buffer the low mark keeps (but always one), so that the low flag means what it
// says while the batch is handled.
void OnReadable(struct ev_loop*, ev_io*, int) {
  VOD_SOCKET_UDP_PROXY* proxy = g_socket.proxy;
  if (proxy == nullptr)
    return;
  const uint32_t free = VodNewUdtSocket_free_buffers();
  const size_t want =
      std::max<size_t>(1, std::min<size_t>(kRecvBatch, free > kUdtDatagramLowMark ? free - kUdtDatagramLowMark : 1));
  char* buffers[kRecvBatch];
  size_t n = 0;
  while (n < want) {
    char* b = VodNewUdtSocket_alloc_datagram_buffer();
    if (b == nullptr)
      break;
    buffers[n++] = b;
  }
  if (n == 0) {
    // Every buffer is held: reception waits for the first one given back.
    ev_io_stop(g_socket.loop, &g_socket.read_watcher);
    g_pool.recv_pending = true;
    ++g_socket.stats.recv_paused;
    return;
  }
  mmsghdr msgs[kRecvBatch];
  iovec iov[kRecvBatch];
  sockaddr_in from[kRecvBatch];
  alignas(cmsghdr) char control[kRecvBatch][kControlRoom];
  for (size_t i = 0; i < n; ++i) {
    iov[i] = iovec{buffers[i], kUdtDatagramBufferSize};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_control = control[i];
    msgs[i].msg_hdr.msg_controllen = sizeof(control[i]);
  }
  int got = 0;
  do {
    got = ::recvmmsg(proxy->sock, msgs, static_cast<unsigned int>(n), MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  const size_t used = got > 0 ? static_cast<size_t>(got) : 0;
  for (size_t i = used; i < n; ++i)
    VodNewUdtSocket_free_datagram_buffer(buffers[i]);
  ++g_socket.stats.recv_batches;
  for (size_t i = 0; i < used; ++i) {
    if (g_socket.proxy != proxy)
      return;  // a handler closed the socket, which freed every buffer still out
    char* buffer = buffers[i];
    if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
      // Longer than a datagram buffer: what arrived is cut short.
      ++g_socket.stats.dropped_truncated;
      VodNewUdtSocket_free_datagram_buffer(buffer);
      continue;
    }
    auto length = static_cast<int32_t>(msgs[i].msg_len);
    if (length > 0)
      ObscureProtoUdp::decrypt(buffer, &length);
    g_socket.local_ip_when_recv = LocalDestination(&msgs[i].msg_hdr);
    Dispatch(buffer, length, from[i].sin_addr.s_addr, ntohs(from[i].sin_port));
    g_socket.local_ip_when_recv = 0;
  }
  // Every buffer held by unread data: reception pauses until one is given back.
  if (g_socket.proxy == proxy && VodNewUdtSocket_free_buffers() == 0) {
    ev_io_stop(g_socket.loop, &g_socket.read_watcher);
    g_pool.recv_pending = true;
    ++g_socket.stats.recv_paused;
  }
}

// Reception runs while a buffer is free (the watcher stays armed between batches).
void PostReceive() {
  if (g_socket.proxy == nullptr || ev_is_active(&g_socket.read_watcher))
    return;
  if (VodNewUdtSocket_free_buffers() == 0) {
    g_pool.recv_pending = true;
    ++g_socket.stats.recv_paused;
    return;
  }
  ev_io_start(g_socket.loop, &g_socket.read_watcher);
}

void FreeAllBuffers() {
  g_spare.clear();
  for (char* b : g_pool.outstanding)
    delete[] b;
  g_pool.outstanding.clear();
  g_pool.low = false;
  g_pool.recv_pending = false;
}

uint16_t FirstPort() {
  int32_t port = kUdtDefaultPort;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("P2P", "udp_port", port, kUdtDefaultPort);
  if (port <= 0 || port > 65535)
    port = kUdtDefaultPort;
  return static_cast<uint16_t>(port);
}

}  // namespace

int32_t VodNewUdtSocket_create_socket_and_bind(struct ev_loop* loop) {
  if (g_socket.proxy != nullptr)
    return -1;
  g_socket.stats = VodUdtSocketStats{};
  VOD_SOCKET_UDP_PROXY* proxy = VodNewSocketProxy_udp_create(loop, &OnSendResult, &OnRecvResult, nullptr);
  if (proxy == nullptr)
    return -1;
  uint16_t port = FirstPort();
  for (int i = 0; i < kUdtBindTries; ++i) {
    if (VodNewSocketProxy_udp_socket_bind(proxy, htonl(INADDR_ANY), port) == 0) {
      g_socket.proxy = proxy;
      g_socket.loop = loop;
      g_socket.local_port = port;
      ev_io_init(&g_socket.write_watcher, &OnWritable, proxy->sock, EV_WRITE);
      ev_io_init(&g_socket.read_watcher, &OnReadable, proxy->sock, EV_READ);
      // Room for the bursts the batches send and receive (the kernel caps it).
      const int room = kUdtSocketBufferBytes;
      setsockopt(proxy->sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
      setsockopt(proxy->sock, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
      PostReceive();
      return 0;
    }
    // One more in the port's network-order value: the host port grows by 256.
    port = ntohs(static_cast<uint16_t>(htons(port) + 1));
  }
  VodNewSocketProxy_udp_close(proxy);
  return -1;
}

void VodNewUdtSocket_close() {
  VOD_SOCKET_UDP_PROXY* proxy = g_socket.proxy;
  if (proxy != nullptr) {
    ev_io_stop(g_socket.loop, &g_socket.write_watcher);
    ev_io_stop(g_socket.loop, &g_socket.read_watcher);
  }
  // What is still queued gets one last try, without waiting: the stop's own
  // datagrams (the logout at the super node, say) are queued just before it.
  if (proxy != nullptr) {
    for (auto& rec : g_socket.queue) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = rec->ip;
      to.sin_port = htons(rec->port);
      if (::sendto(proxy->sock, rec->copy.get(), rec->length, MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&to), sizeof(to)) >= 0)
        ++g_socket.stats.sent;
    }
  }
  g_socket.proxy = nullptr;
  g_socket.loop = nullptr;
  g_socket.local_port = 0;
  if (proxy != nullptr)
    VodNewSocketProxy_udp_close(proxy);
  std::deque<std::unique_ptr<OutgoingRecord>> queue;
  queue.swap(g_socket.queue);
  for (auto& rec : queue) {
    if (rec->complete != nullptr)
      rec->complete(0, 0, rec->datagram);
  }
  FreeAllBuffers();
}

uint16_t VodNewUdtSocket_get_local_udp_port() { return g_socket.local_port; }

int32_t VodNewUdtSocket_sendto(char* datagram, uint32_t length, uint32_t ip, uint16_t port,
                               VodUdtSendComplete complete) {
  if (datagram == nullptr || length == 0 || ip == 0 || port == 0)
    return -1;
  if (g_tap != nullptr) {
    g_tap(datagram, length, ip, port);
    if (complete != nullptr)
      complete(0, static_cast<int32_t>(length), datagram);
    return 0;
  }
  if (g_socket.proxy == nullptr)
    return -1;
  std::unique_ptr<OutgoingRecord> rec;
  if (!g_spare.empty()) {
    rec = std::move(g_spare.back());
    g_spare.pop_back();
  } else {
    rec.reset(new (std::nothrow) OutgoingRecord);
    if (rec == nullptr)
      return -1;
  }
  if (rec->capacity < length) {
    rec->copy.reset(new (std::nothrow) char[length]);
    rec->capacity = rec->copy != nullptr ? length : 0;
    if (rec->copy == nullptr)
      return -1;
  }
  std::memcpy(rec->copy.get(), datagram, length);
  rec->datagram = datagram;
  rec->length = length;
  rec->ip = ip;
  rec->port = port;
  rec->complete = complete;
  g_socket.queue.push_back(std::move(rec));
  StartNext();
  return 0;
}

void VodNewUdtSocket_set_send_tap(VodUdtSendTap tap) { g_tap = tap; }

void VodNewUdtSocket_handle_recv_result(char* buffer, int32_t length, uint32_t ip, uint16_t port) {
  if (buffer == nullptr)
    return;
  if (length < 0) {
    VodNewUdtSocket_free_datagram_buffer(buffer);
    return;
  }
  Dispatch(buffer, length, ip, port);
}

void VodNewUdtSocket_set_transport_receivers(const VodUdtTransportReceivers& receivers) {
  g_socket.receivers = receivers;
}

void VodNewUdtSocket_set_command_handler(VodUdtCommandHandler handler) { g_socket.command_handler = handler; }

char* VodNewUdtSocket_alloc_datagram_buffer() {
  if (g_pool.outstanding.size() >= kUdtDatagramBufferCount)
    return nullptr;
  char* b = new (std::nothrow) char[kUdtDatagramBufferSize];
  if (b == nullptr)
    return nullptr;
  g_pool.outstanding.insert(b);
  if (kUdtDatagramBufferCount - g_pool.outstanding.size() < kUdtDatagramLowMark)
    g_pool.low = true;
  return b;
}

void VodNewUdtSocket_free_datagram_buffer(char* buffer) {
  if (buffer == nullptr || g_pool.outstanding.erase(buffer) == 0)
    return;
  delete[] buffer;
  if (kUdtDatagramBufferCount - g_pool.outstanding.size() >= kUdtDatagramLowMark)
    g_pool.low = false;
  if (g_pool.recv_pending) {
    g_pool.recv_pending = false;
    PostReceive();
  }
}

bool VodNewUdtSocket_pool_is_low() { return g_pool.low; }
bool VodNewUdtSocket_recv_pending() { return g_pool.recv_pending; }
uint32_t VodNewUdtSocket_free_buffers() {
  return kUdtDatagramBufferCount - static_cast<uint32_t>(g_pool.outstanding.size());
}

uint32_t VodNewUdtSocket_get_local_ip_when_recv() { return g_socket.local_ip_when_recv; }

VodUdtSocketStats VodNewUdtSocket_stats() { return g_socket.stats; }

VOD_SOCKET_UDP_PROXY* VodNewUdtSocket_proxy() { return g_socket.proxy; }

}  // namespace ptl
