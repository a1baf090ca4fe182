#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/ptl/net/ObscureProtoUdp.h"
#include "engine/ptl/net/VodNewSocketProxy.h"

namespace ptl {
namespace {

// Room for the packet information of one datagram.
constexpr size_t kControlRoom = 100;

void FreeUdp(VOD_SOCKET_UDP_PROXY* p) {
  if (p->sock >= 0) {
    ev_io_stop(p->loop, &p->read_watcher);
    ev_io_stop(p->loop, &p->write_watcher);
    ::close(p->sock);
    p->sock = -1;
  }
  delete p;
}

// Calls back with the wrapper marked, and frees it afterwards when the callback
// closed it. False when it is gone.
template <class Fn>
bool CallBack(VOD_SOCKET_UDP_PROXY* p, Fn fn) {
  const bool outer = !p->in_callback;
  p->in_callback = true;
  fn();
  if (!outer)
    return !p->closed;
  p->in_callback = false;
  if (p->closed) {
    FreeUdp(p);
    return false;
  }
  return true;
}

void OnUdpWrite(struct ev_loop*, ev_io* w, int) {
  auto* p = static_cast<VOD_SOCKET_UDP_PROXY*>(w->data);
  ev_io_stop(p->loop, &p->write_watcher);
  if (!p->send_pending)
    return;
  ssize_t n = 0;
  do {
    n = ::sendto(p->sock, p->send_data, p->send_length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&p->send_to),
                 sizeof(p->send_to));
  } while (n < 0 && errno == EINTR);
  void* record = p->send_record;
  p->send_pending = false;
  p->send_data = nullptr;
  p->send_length = 0;
  p->send_record = nullptr;
  const int32_t result = n < 0 ? -1 : static_cast<int32_t>(n);
  if (p->on_send != nullptr)
    CallBack(p, [&] { p->on_send(result, p, record, p->context); });
}

void OnUdpRead(struct ev_loop*, ev_io* w, int) {
  auto* p = static_cast<VOD_SOCKET_UDP_PROXY*>(w->data);
  ev_io_stop(p->loop, &p->read_watcher);
  if (!p->recv_pending)
    return;
  sockaddr_in from{};
  iovec iov{p->recv_buffer, p->recv_capacity};
  alignas(cmsghdr) char control[kControlRoom];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n = 0;
  do {
    n = ::recvmsg(p->sock, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    ev_io_start(p->loop, &p->read_watcher);
    return;
  }
  char* buffer = p->recv_buffer;
  int32_t length = n < 0 ? -1 : static_cast<int32_t>(n);
  const bool truncated = n >= 0 && (msg.msg_flags & MSG_TRUNC) != 0;
  // A cut datagram is passed on as it came: its header may check while its data is
  // short, and the reader drops it anyway.
  if (length > 0 && !truncated)
    ObscureProtoUdp::decrypt(buffer, &length);
  p->recv_pending = false;
  p->recv_buffer = nullptr;
  p->recv_capacity = 0;
  p->current_msg = n >= 0 ? &msg : nullptr;
  p->current_flags = n >= 0 ? msg.msg_flags : 0;
  const bool alive = p->on_recv == nullptr || CallBack(p, [&] {
    p->on_recv(length, buffer, p, p->context, n >= 0 ? from.sin_addr.s_addr : 0, n >= 0 ? ntohs(from.sin_port) : 0);
  });
  if (alive) {
    p->current_msg = nullptr;
    p->current_flags = 0;
  }
}

}  // namespace

VOD_SOCKET_UDP_PROXY* VodNewSocketProxy_udp_create(struct ev_loop* loop, VodUdpSendCallback on_send,
                                                   VodUdpRecvCallback on_recv, void* context) {
  if (loop == nullptr)
    return nullptr;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  const int on = 1;
  if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* p = new (std::nothrow) VOD_SOCKET_UDP_PROXY;
  if (p == nullptr) {
    ::close(fd);
    return nullptr;
  }
  p->loop = loop;
  p->sock = fd;
  p->on_send = on_send;
  p->on_recv = on_recv;
  p->context = context;
  ev_io_init(&p->read_watcher, OnUdpRead, fd, EV_READ);
  p->read_watcher.data = p;
  ev_io_init(&p->write_watcher, OnUdpWrite, fd, EV_WRITE);
  p->write_watcher.data = p;
  return p;
}

int32_t VodNewSocketProxy_udp_socket_bind(VOD_SOCKET_UDP_PROXY* proxy, uint32_t ip, uint16_t port) {
  if (proxy == nullptr || proxy->sock < 0)
    return EBADF;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ip;
  addr.sin_port = htons(port);
  if (::bind(proxy->sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    return errno;
  return 0;
}

int32_t VodNewSocketProxy_udp_sendto(VOD_SOCKET_UDP_PROXY* proxy, const char* data, uint32_t length, uint32_t ip,
                                     uint16_t port, void* record) {
  if (proxy == nullptr || proxy->sock < 0 || proxy->closed || proxy->send_pending)
    return -1;
  proxy->send_pending = true;
  proxy->send_data = data;
  proxy->send_length = length;
  proxy->send_to = sockaddr_in{};
  proxy->send_to.sin_family = AF_INET;
  proxy->send_to.sin_addr.s_addr = ip;
  proxy->send_to.sin_port = htons(port);
  proxy->send_record = record;
  ev_io_start(proxy->loop, &proxy->write_watcher);
  return 0;
}

int32_t VodNewSocketProxy_udp_can_sendto(const VOD_SOCKET_UDP_PROXY* proxy) {
  return proxy == nullptr || proxy->send_pending ? -1 : 0;
}

int32_t VodNewSocketProxy_udp_recvfrom(VOD_SOCKET_UDP_PROXY* proxy, char* buffer, uint32_t capacity) {
  if (proxy == nullptr || proxy->sock < 0 || proxy->closed || proxy->recv_pending || buffer == nullptr)
    return -1;
  proxy->recv_pending = true;
  proxy->recv_buffer = buffer;
  proxy->recv_capacity = capacity;
  ev_io_start(proxy->loop, &proxy->read_watcher);
  return 0;
}

int32_t VodNewSocketProxy_udp_close(VOD_SOCKET_UDP_PROXY* proxy) {
  if (proxy == nullptr || proxy->sock < 0 || proxy->closed)
    return -1;
  if (proxy->in_callback) {
    ev_io_stop(proxy->loop, &proxy->read_watcher);
    ev_io_stop(proxy->loop, &proxy->write_watcher);
    ::close(proxy->sock);
    proxy->sock = -1;
    proxy->closed = true;
    return 0;
  }
  FreeUdp(proxy);
  return 0;
}

bool VodNewSocketProxy_udp_local_destination(const VOD_SOCKET_UDP_PROXY* proxy, uint32_t* ip) {
  if (proxy == nullptr || proxy->current_msg == nullptr || ip == nullptr)
    return false;
  auto* msg = const_cast<msghdr*>(proxy->current_msg);
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      *ip = info.ipi_addr.s_addr;
      return true;
    }
  }
  return false;
}

bool VodNewSocketProxy_udp_truncated(const VOD_SOCKET_UDP_PROXY* proxy) {
  return proxy != nullptr && proxy->current_msg != nullptr && (proxy->current_flags & MSG_TRUNC) != 0;
}

uint16_t VodNewSocketProxy_udp_local_port(const VOD_SOCKET_UDP_PROXY* proxy) {
  if (proxy == nullptr || proxy->sock < 0)
    return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(proxy->sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

}  // namespace ptl
