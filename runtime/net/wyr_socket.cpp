#include "runtime/net/wyr_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

void ReleaseBlock(WYR_IPV6_BLOCK* block) {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~WYR_IPV6_BLOCK();
    wyr_free(block);
  }
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

// ---- Address values ----

WYR_IPADDR::WYR_IPADDR(const WYR_IPADDR& other) : family(other.family) {
  if (family == WYR_AF_INET6) {
    addr.v6 = other.addr.v6;
    addr.v6->refs.fetch_add(1, std::memory_order_relaxed);
  } else {
    addr.v4 = other.addr.v4;
  }
}

WYR_IPADDR& WYR_IPADDR::operator=(const WYR_IPADDR& other) {
  wyr_ipaddr_assign(*this, other);
  return *this;
}

WYR_IPADDR::~WYR_IPADDR() {
  if (family == WYR_AF_INET6) ReleaseBlock(addr.v6);
  family = WYR_AF_INET;
  addr.v4 = 0;
}

void wyr_ipaddr_assign(WYR_IPADDR& target, const WYR_IPADDR& source) {
  if (&target == &source) return;
  // Take the new reference first: source may share target's block.
  if (source.family == WYR_AF_INET6) source.addr.v6->refs.fetch_add(1, std::memory_order_relaxed);
  if (target.family == WYR_AF_INET6) ReleaseBlock(target.addr.v6);
  target.family = source.family;
  if (source.family == WYR_AF_INET6) {
    target.addr.v6 = source.addr.v6;
  } else {
    target.addr.v4 = source.addr.v4;
  }
}

bool WYR_IPADDR::operator==(const WYR_IPADDR& other) const {
  if (family != other.family) return false;
  if (family == WYR_AF_INET) return addr.v4 == other.addr.v4;
  if (family == WYR_AF_INET6)
    return addr.v6 == other.addr.v6 || std::memcmp(addr.v6->bytes, other.addr.v6->bytes, 16) == 0;
  return false;
}

void WYR_IPADDR::SetIPv4(uint32_t net_order) {
  if (family == WYR_AF_INET6) ReleaseBlock(addr.v6);
  family = WYR_AF_INET;
  addr.v4 = net_order;
}

int WYR_IPADDR::SetIPv6(const uint8_t bytes[16]) {
  void* mem = nullptr;
  int rc = wyr_malloc(sizeof(WYR_IPV6_BLOCK), &mem);
  if (rc != SUCCESS) return rc;
  auto* block = new (mem) WYR_IPV6_BLOCK;
  std::memcpy(block->bytes, bytes, 16);
  block->refs.store(1, std::memory_order_relaxed);
  if (family == WYR_AF_INET6) ReleaseBlock(addr.v6);
  family = WYR_AF_INET6;
  addr.v6 = block;
  return SUCCESS;
}

std::string IpAddrToString(const WYR_IPADDR& value) {
  char text[INET6_ADDRSTRLEN] = {};
  if (value.family == WYR_AF_INET) {
    in_addr a;
    a.s_addr = value.addr.v4;
    if (inet_ntop(AF_INET, &a, text, sizeof(text)) != nullptr) return text;
  } else if (value.family == WYR_AF_INET6) {
    if (inet_ntop(AF_INET6, value.addr.v6->bytes, text, sizeof(text)) != nullptr) return text;
  }
  return "<null>";
}

// ---- Records and platform addresses ----

int wyr_family_to_platform(uint16_t family) {
  if (family == WYR_AF_INET) return AF_INET;
  if (family == WYR_AF_INET6) return AF_INET6;
  return -1;
}

uint16_t wyr_family_from_platform(int platform_family) {
  if (platform_family == AF_INET) return WYR_AF_INET;
  if (platform_family == AF_INET6) return WYR_AF_INET6;
  return static_cast<uint16_t>(platform_family);
}

WYR_SOCKADDR SockAddrToWYR_SOCKADDR(const struct sockaddr* platform) {
  WYR_SOCKADDR record;
  std::memset(&record, 0, sizeof(record));
  if (platform == nullptr) return record;
  record.family = wyr_family_from_platform(platform->sa_family);
  if (platform->sa_family == AF_INET) {
    sockaddr_in in4;
    std::memcpy(&in4, platform, sizeof(in4));
    record.port = in4.sin_port;
    record.addr.v4 = in4.sin_addr.s_addr;
  } else if (platform->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, platform, sizeof(in6));
    record.port = in6.sin6_port;
    std::memcpy(record.addr.v6, &in6.sin6_addr, 16);
  }
  return record;
}

struct sockaddr_in WYR_SOCKADDRToSockAddr4(const WYR_SOCKADDR& record) {
  sockaddr_in in4;
  std::memset(&in4, 0, sizeof(in4));
  in4.sin_family = AF_INET;
  in4.sin_port = record.port;
  in4.sin_addr.s_addr = record.addr.v4;
  return in4;
}

int WYR_SOCKADDRToSockAddr(const WYR_SOCKADDR& record, struct sockaddr* out, uint32_t* out_len) {
  if (record.family == WYR_AF_INET) {
    const sockaddr_in in4 = WYR_SOCKADDRToSockAddr4(record);
    std::memcpy(out, &in4, sizeof(in4));
    *out_len = sizeof(in4);
    return SUCCESS;
  }
  if (record.family == WYR_AF_INET6) {
    sockaddr_in6 in6;
    std::memset(&in6, 0, sizeof(in6));
    in6.sin6_family = AF_INET6;
    in6.sin6_port = record.port;
    std::memcpy(&in6.sin6_addr, record.addr.v6, 16);
    std::memcpy(out, &in6, sizeof(in6));
    *out_len = sizeof(in6);
    return SUCCESS;
  }
  *out_len = 0;
  return EAFNOSUPPORT;
}

int WYR_IPADDRToWYR_SOCKADDR(const WYR_IPADDR& address, uint16_t port, WYR_SOCKADDR* out) {
  std::memset(out, 0, sizeof(*out));
  out->family = address.family;
  out->port = port;
  if (address.family == WYR_AF_INET) {
    out->addr.v4 = address.addr.v4;
    return SUCCESS;
  }
  if (address.family == WYR_AF_INET6) {
    std::memcpy(out->addr.v6, address.addr.v6->bytes, 16);
    return SUCCESS;
  }
  return EAFNOSUPPORT;
}

int WYR_SOCKADDRToWYR_IPADDR(const WYR_SOCKADDR& record, WYR_IPADDR* out) {
  if (record.family == WYR_AF_INET) {
    out->SetIPv4(record.addr.v4);
    return SUCCESS;
  }
  if (record.family == WYR_AF_INET6) return out->SetIPv6(record.addr.v6);
  return EAFNOSUPPORT;
}

// ---- Sockets ----

int wyr_create_socket(int family, int type, int protocol, int* out_sock) {
  *out_sock = -1;
  const int pf = wyr_family_to_platform(static_cast<uint16_t>(family));
  if (pf < 0) return EAFNOSUPPORT;
  // Close-on-exec: a program the process starts must not hold the engine's
  // connections open after the engine closed them.
  int s = ::socket(pf, type | SOCK_CLOEXEC, protocol);
  if (s < 0) return errno;
  if (s == 0) {
    // Descriptor 0 is taken for "no socket" by too many callers; trade it for another.
    const int second = ::socket(pf, type | SOCK_CLOEXEC, protocol);
    const int err = errno;
    ::close(0);
    if (second < 0) return err;
    if (second == 0) return WYR_ERR_NO_SOCKET;
    s = second;
  }
  const int rc = wyr_setnonblock(s);
  if (rc != SUCCESS) {
    wyr_close_socket(s);
    return rc;
  }
  *out_sock = s;
  return SUCCESS;
}

int wyr_close_socket(int sock) {
  if (::close(sock) == 0 || errno == EINTR) return SUCCESS;
  return errno;
}

int wyr_setnonblock(int sock) {
  const int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0) return errno;
  if ((flags & O_NONBLOCK) != 0) return SUCCESS;
  if (::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return SUCCESS;
}

int wyr_socket_bind(int sock, const WYR_SOCKADDR* record) {
  int type = 0;
  socklen_t type_len = sizeof(type);
  if (::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_STREAM) {
    const int on = 1;
    if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return errno;
  }
  sockaddr_storage ss;
  uint32_t len = 0;
  int rc = WYR_SOCKADDRToSockAddr(*record, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != SUCCESS) return rc;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&ss), len) != 0) return errno;
  return SUCCESS;
}

int wyr_socket_listen(int sock, int backlog) {
  if (::listen(sock, backlog) != 0) return errno;
  return SUCCESS;
}

int wyr_accept(int listen_sock, int* out_sock, WYR_SOCKADDR* record) {
  *out_sock = -1;
  sockaddr_storage ss;
  int s;
  do {
    // Room for either family, so a dual-stack listener never truncates a peer.
    socklen_t len = sizeof(ss);
    s = ::accept4(listen_sock, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) return WouldBlock(errno) ? WYR_WOULD_BLOCK : errno;
  const int rc = wyr_setnonblock(s);
  if (rc != SUCCESS) {
    wyr_close_socket(s);
    return rc;
  }
  if (record != nullptr) *record = SockAddrToWYR_SOCKADDR(reinterpret_cast<sockaddr*>(&ss));
  *out_sock = s;
  return SUCCESS;
}

int wyr_connect(int sock, const WYR_SOCKADDR* record) {
  sockaddr_storage ss;
  uint32_t len = 0;
  int rc = WYR_SOCKADDRToSockAddr(*record, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != SUCCESS) return rc;
  int r;
  do {
    r = ::connect(sock, reinterpret_cast<sockaddr*>(&ss), len);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return SUCCESS;
  // An interrupted connect goes on in the background; repeating it says "already".
  if (errno == EINPROGRESS || errno == EALREADY || WouldBlock(errno)) return WYR_WOULD_BLOCK;
  if (errno == EISCONN) return SUCCESS;
  return errno;
}

int wyr_send(int sock, const void* data, uint32_t length, uint32_t* out_sent) {
  *out_sent = 0;
  ssize_t n;
  do {
    n = ::send(sock, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return WouldBlock(errno) ? WYR_WOULD_BLOCK : errno;
  *out_sent = static_cast<uint32_t>(n);
  return SUCCESS;
}

int wyr_recv(int sock, void* buffer, uint32_t size, uint32_t* out_received) {
  *out_received = 0;
  ssize_t n;
  do {
    n = ::recv(sock, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return WouldBlock(errno) ? WYR_WOULD_BLOCK : errno;
  *out_received = static_cast<uint32_t>(n);
  return SUCCESS;
}

int wyr_sendto(int sock, const void* data, uint32_t length, const WYR_SOCKADDR* record, uint32_t* out_sent) {
  *out_sent = 0;
  sockaddr_storage ss;
  uint32_t len = 0;
  int rc = WYR_SOCKADDRToSockAddr(*record, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != SUCCESS) return rc;
  ssize_t n;
  do {
    n = ::sendto(sock, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return WouldBlock(errno) ? WYR_WOULD_BLOCK : errno;
  *out_sent = static_cast<uint32_t>(n);
  return SUCCESS;
}

int wyr_recvfrom(int sock, void* buffer, uint32_t size, WYR_SOCKADDR* record, uint32_t* out_received) {
  *out_received = 0;
  sockaddr_storage ss;
  ssize_t n;
  do {
    socklen_t len = sizeof(ss);
    // MSG_TRUNC: the datagram's real length, also when it was longer than the buffer.
    n = ::recvfrom(sock, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return WouldBlock(errno) ? WYR_WOULD_BLOCK : errno;
  if (record != nullptr) *record = SockAddrToWYR_SOCKADDR(reinterpret_cast<sockaddr*>(&ss));
  *out_received = static_cast<uint32_t>(n);
  return SUCCESS;
}

namespace {

template <class Call>
int NameOf(int sock, WYR_SOCKADDR* record, Call call) {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (call(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return errno;
  *record = SockAddrToWYR_SOCKADDR(reinterpret_cast<sockaddr*>(&ss));
  return SUCCESS;
}

int SetTimeout(int sock, int option, uint32_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(sock, SOL_SOCKET, option, &tv, sizeof(tv)) != 0) return errno;
  return SUCCESS;
}

}  // namespace

int wyr_getpeername(int sock, WYR_SOCKADDR* record) { return NameOf(sock, record, ::getpeername); }

int wyr_getsockname(int sock, WYR_SOCKADDR* record) { return NameOf(sock, record, ::getsockname); }

int get_socket_error(int sock) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

int wyr_set_snd_timeout(int sock, uint32_t ms) { return SetTimeout(sock, SO_SNDTIMEO, ms); }

int wyr_set_rcv_timeout(int sock, uint32_t ms) { return SetTimeout(sock, SO_RCVTIMEO, ms); }

int wyr_set_socket_ttl(int sock, int hops) {
  if (::setsockopt(sock, IPPROTO_IP, IP_TTL, &hops, sizeof(hops)) != 0) return errno;
  return SUCCESS;
}

bool wyr_IsPeerActiveDisconnect(int sock) {
  char buf[4096];
  for (int i = 0; i < 100; ++i) {
    // MSG_DONTWAIT: the question must never stall the caller, whatever the socket's mode.
    const ssize_t n = ::recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) continue;
    if (WouldBlock(errno) || errno == EBADF) return false;
  }
  return false;
}
