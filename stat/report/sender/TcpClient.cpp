#include "stat/report/sender/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zvstat {

// Watchers made on the given loop: without one libev would make its default loop.
TcpClient::TcpClient(struct ev_loop* loop) : m_loop(loop), m_write(loop), m_read(loop), m_timer(loop) {
  m_write.set<TcpClient, &TcpClient::ev_writeable_callback>(this);
  m_read.set<TcpClient, &TcpClient::ev_readable_callback>(this);
  m_timer.set<TcpClient, &TcpClient::ev_timeout_callback>(this);
}

bool TcpClient::setnonblock(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int TcpClient::connect(const char* host, uint16_t port, ConnectCallback cb, void* user, uint32_t timeout_s) {
  if (host == nullptr || m_state != kIdle)
    return EINVAL;
  struct addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  struct addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &res) != 0 || res == nullptr)
    return EHOSTUNREACH;
  const struct addrinfo* pick = nullptr;
  for (const struct addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET6) {
      pick = res;
      break;
    }
  if (pick == nullptr)
    for (const struct addrinfo* a = res; a; a = a->ai_next)
      if (a->ai_family == AF_INET) {
        pick = a;
        break;
      }
  if (pick == nullptr) {
    freeaddrinfo(res);
    return EHOSTUNREACH;
  }
  m_fd = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (m_fd < 0) {
    const int err = errno;
    freeaddrinfo(res);
    m_fd = -1;
    return err ? err : EINVAL;
  }
  int rc = setnonblock(m_fd) ? 0 : errno;
  if (rc == 0 && ::connect(m_fd, pick->ai_addr, pick->ai_addrlen) != 0 && errno != EINPROGRESS)
    rc = errno ? errno : ECONNREFUSED;
  freeaddrinfo(res);
  if (rc != 0) {
    close();
    return rc;
  }
  m_state = kConnecting;
  m_connect_cb = cb;
  wait_for(m_write, ev::WRITE, user, timeout_s);
  return 0;
}

int TcpClient::send(ZVStatBuffer* buffer, size_t length, IoCallback cb, void* user, uint32_t timeout_s) {
  if (m_send_buffer != nullptr || m_state != kConnected || buffer == nullptr || length > buffer->get_size())
    return -1;
  m_send_buffer = buffer;
  m_send_length = length;
  m_sent = 0;
  m_send_cb = cb;
  wait_for(m_write, ev::WRITE, user, timeout_s);
  return 0;
}

int TcpClient::recv(ZVStatBuffer* buffer, size_t length, IoCallback cb, void* user, uint32_t timeout_s) {
  if (m_recv_buffer != nullptr || m_state != kConnected || buffer == nullptr || length > buffer->get_size())
    return -1;
  m_recv_buffer = buffer;
  m_recv_length = length;
  m_received = 0;
  m_recv_cb = cb;
  wait_for(m_read, ev::READ, user, timeout_s);
  return 0;
}

void TcpClient::close() {
  m_write.stop();
  m_read.stop();
  m_timer.stop();
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_state = kIdle;
  m_send_buffer = nullptr;
  m_recv_buffer = nullptr;
}

void TcpClient::wait_for(ev::io& watcher, int events, void* user, uint32_t timeout_s) {
  m_user = user;
  watcher.set(m_fd, events);
  watcher.start();
  reset_timer(timeout_s);
}

void TcpClient::reset_timer(uint32_t timeout_s) {
  m_timer.stop();
  m_timer.set(static_cast<double>(timeout_s), 0.0);
  m_timer.start();
}

void TcpClient::send_data() {
  while (m_sent < m_send_length) {
    const ssize_t n = ::send(m_fd, m_send_buffer->get_buffer() + m_sent, m_send_length - m_sent, MSG_NOSIGNAL);
    if (n > 0) {
      m_sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (n < 0 && errno == EINTR)
      continue;
    notify_send_result(n < 0 ? errno : EPIPE);
    return;
  }
  notify_send_result(0);
}

void TcpClient::recv_data() {
  while (m_received < m_recv_length) {
    const ssize_t n = ::recv(m_fd, m_recv_buffer->get_buffer() + m_received, m_recv_length - m_received, 0);
    if (n > 0) {
      m_received += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (n < 0 && errno == EINTR)
      continue;
    notify_recv_result(n < 0 ? errno : ECONNRESET);
    return;
  }
  notify_recv_result(0);
}

void TcpClient::notify_send_result(int result) {
  try_to_stop_timer();
  m_write.stop();
  ZVStatBuffer* buffer = m_send_buffer;
  const size_t done = m_sent;
  IoCallback cb = m_send_cb;
  m_send_buffer = nullptr;
  m_send_cb = nullptr;
  if (cb)
    cb(this, buffer, done, m_user, result);
}

void TcpClient::notify_recv_result(int result) {
  try_to_stop_timer();
  m_read.stop();
  ZVStatBuffer* buffer = m_recv_buffer;
  const size_t done = m_received;
  IoCallback cb = m_recv_cb;
  m_recv_buffer = nullptr;
  m_recv_cb = nullptr;
  if (cb)
    cb(this, buffer, done, m_user, result);
}

void TcpClient::try_to_stop_io() {
  m_write.stop();
  m_read.stop();
}

void TcpClient::try_to_stop_timer() { m_timer.stop(); }

void TcpClient::ev_writeable_callback(ev::io&, int) {
  if (m_state == kConnecting) {
    m_write.stop();
    try_to_stop_timer();
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      err = errno;
    ConnectCallback cb = m_connect_cb;
    m_connect_cb = nullptr;
    if (err == 0)
      m_state = kConnected;
    if (cb)
      cb(this, m_user, err);
    return;
  }
  if (m_send_buffer != nullptr)
    send_data();
  else
    m_write.stop();
}

void TcpClient::ev_readable_callback(ev::io&, int) {
  if (m_recv_buffer != nullptr)
    recv_data();
  else
    m_read.stop();
}

void TcpClient::ev_timeout_callback(ev::timer&, int) {
  if (m_state == kConnecting) {
    m_write.stop();
    ConnectCallback cb = m_connect_cb;
    m_connect_cb = nullptr;
    if (cb)
      cb(this, m_user, kTimeout);
  } else if (m_recv_buffer != nullptr) {
    notify_recv_result(kTimeout);
  } else if (m_send_buffer != nullptr) {
    notify_send_result(kTimeout);
  }
}

}  // namespace zvstat
