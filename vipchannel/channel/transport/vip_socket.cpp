#include "vipchannel/channel/transport/vip_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int create_socket(int family, int type, int protocol, int* out_fd) {
  *out_fd = -1;
  int fd = ::socket(family, type, protocol);
  if (fd < 0)
    return errno;
  if (fd == 0) {
    // Descriptor 0 is never handed out: take another and give 0 back.
    const int other = ::socket(family, type, protocol);
    const int err = errno;
    ::close(0);
    if (other < 0)
      return err;
    if (other == 0)
      return -1;
    fd = other;
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int err = errno;
    close_socket(fd);
    return err;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  *out_fd = fd;
  return 0;
}

int close_socket(int fd) {
  while (::close(fd) != 0) {
    if (errno != EINTR)
      return errno;
  }
  return 0;
}

int socket_connect(int fd, uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
      return 0;
    if (errno == EINTR)
      continue;
    return errno == EINPROGRESS ? -2 : errno;
  }
}

int socket_send(int fd, const char* data, size_t length, size_t* out_count) {
  *out_count = 0;
  for (;;) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *out_count = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : errno;
  }
}

int socket_recv(int fd, char* buffer, size_t size, size_t* out_count) {
  *out_count = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) {
      *out_count = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : errno;
  }
}

const char* utility_get_host_byname(const char* name) {
  thread_local char text[INET_ADDRSTRLEN];
  if (name == nullptr || name[0] == '\0')
    return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    return nullptr;
  const auto* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const char* out = ::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return out;
}
