#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace loopback_peer {
namespace {

bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc = 0;
  do {
    rc = poll(&p, 1, kWaitMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip;
  a.sin_port = htons(port);
  return a;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

uint32_t LoopbackIp() { return htonl(INADDR_LOOPBACK); }

int Listen(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a = Address(LoopbackIp(), 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  *port = PortOf(fd);
  return fd;
}

uint16_t ListenNeverAccepting(std::vector<int>* fds) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  fds->push_back(fd);
  sockaddr_in a = Address(LoopbackIp(), 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 0) != 0)
    return 0;
  const uint16_t port = PortOf(fd);
  // Connect until the accept queue is over its limit (for a listener the kernel
  // reports the queue's length and limit in tcpi_unacked and tcpi_sacked). Each
  // connection is made only while there is room, and its entry in the queue is
  // awaited before the next.
  auto queue = [fd](uint32_t* length, uint32_t* limit) {
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
      return false;
    *length = info.tcpi_unacked;
    *limit = info.tcpi_sacked;
    return true;
  };
  for (int i = 0; i < 16; ++i) {
    uint32_t length = 0, limit = 0;
    if (!queue(&length, &limit))
      return 0;
    if (length > limit)
      return port;
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler < 0)
      return 0;
    fds->push_back(filler);
    sockaddr_in to = Address(LoopbackIp(), port);
    if (connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)
      return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    uint32_t now = length;
    while (now <= length) {
      if (std::chrono::steady_clock::now() > end || !queue(&now, &limit))
        return 0;
      if (now <= length)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return 0;
}

int Accept(int listener) {
  if (!WaitFor(listener, POLLIN))
    return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a = Address(LoopbackIp(), port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadExact(int fd, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  size_t got = 0;
  while (got < n) {
    if (!WaitFor(fd, POLLIN))
      return false;
    const ssize_t r = recv(fd, p + got, n - got, 0);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> ReadUntilClosed(int fd, size_t max) {
  std::vector<uint8_t> out;
  char buf[65536];
  while (out.size() < max && WaitFor(fd, POLLIN)) {
    const ssize_t r = recv(fd, buf, sizeof(buf), 0);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

bool SeesEnd(int fd) {
  char c;
  for (;;) {
    if (!WaitFor(fd, POLLIN))
      return false;
    const ssize_t r = recv(fd, &c, 1, 0);
    if (r < 0 && errno == EINTR)
      continue;
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

void SetBuffers(int fd, int sendBytes, int recvBytes) {
  if (sendBytes > 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof(sendBytes));
  if (recvBytes > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof(recvBytes));
}

int UdpBind(uint32_t ip, uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a = Address(ip, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  *port = PortOf(fd);
  return fd;
}

bool UdpSend(int fd, uint32_t ip, uint16_t port, const void* data, size_t n) {
  sockaddr_in a = Address(ip, port);
  return sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == static_cast<ssize_t>(n);
}

std::vector<uint8_t> UdpRecv(int fd, size_t max) {
  std::vector<uint8_t> out(max);
  if (!WaitFor(fd, POLLIN))
    return {};
  const ssize_t r = recv(fd, out.data(), max, 0);
  out.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return out;
}

}  // namespace loopback_peer
