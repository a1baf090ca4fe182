#include "engine/res_query/query/tavm_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int32_t tavm_create_socket(int32_t family, int32_t type, int32_t protocol, int32_t* out) {
  if (out == nullptr)
    return EINVAL;
  int fd = ::socket(family, type, protocol);
  if (fd == 0) {
    // Descriptor 0 reads as "no socket" to callers: take another and give 0 back.
    const int again = ::socket(family, type, protocol);
    ::close(0);
    fd = again;
  }
  if (fd < 0) {
    *out = -1;
    return errno;
  }
  // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
    const int err = errno;
    tavm_close_socket(fd);
    *out = TAVM_SOCKET_SETUP_FAILED;
    return err;
  }
  *out = fd;
  return 0;
}

int32_t tavm_close_socket(int32_t fd) {
  // Linux releases the descriptor even when close is interrupted; retrying could
  // close a descriptor another thread has just been given.
  if (::close(fd) == 0 || errno == EINTR)
    return 0;
  return errno;
}

int32_t tavm_socket_connect(int32_t fd, const struct sockaddr* address, socklen_t length) {
  int rc;
  do {
    rc = ::connect(fd, address, length);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0)
    return 0;
  if (errno == EINPROGRESS || errno == EAGAIN)
    return TAVM_SOCKET_AGAIN;
  return errno;
}

int32_t tavm_socket_send(int32_t fd, const void* data, uint32_t length, uint32_t* sent) {
  ssize_t n;
  do {
    n = ::send(fd, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    if (sent != nullptr)
      *sent = static_cast<uint32_t>(n);
    return 0;
  }
  if (sent != nullptr)
    *sent = 0;
  return errno == EAGAIN || errno == EWOULDBLOCK ? TAVM_SOCKET_AGAIN : errno;
}

int32_t tavm_socket_recv(int32_t fd, void* buffer, uint32_t size, uint32_t* received) {
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    if (received != nullptr)
      *received = static_cast<uint32_t>(n);
    return 0;
  }
  if (received != nullptr)
    *received = 0;
  return errno == EAGAIN || errno == EWOULDBLOCK ? TAVM_SOCKET_AGAIN : errno;
}
