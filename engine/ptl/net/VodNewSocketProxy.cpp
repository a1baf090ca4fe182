#include "engine/ptl/net/VodNewSocketProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/platform/wyr_errno.h"

namespace ptl {
namespace {

constexpr int kListenBacklog = 128;

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void OnTcpRead(struct ev_loop*, ev_io* w, int);
void OnTcpWrite(struct ev_loop*, ev_io* w, int);
void OnAcceptPauseOver(struct ev_loop*, ev_timer* t, int);

VOD_SOCKET_PROXY* Wrap(struct ev_loop* loop, int sock, int32_t ob_version) {
  auto* proxy = new (std::nothrow) VOD_SOCKET_PROXY;
  if (proxy == nullptr)
    return nullptr;
  proxy->loop = loop;
  proxy->sock = sock;
  proxy->ob_version = ob_version;
  // Peer commands are small frames that wait for their answer: none waits for the
  // acknowledgement of the one before.
  const int on = 1;
  (void)setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  ev_io_init(&proxy->read_watcher, OnTcpRead, sock, EV_READ);
  proxy->read_watcher.data = proxy;
  ev_io_init(&proxy->write_watcher, OnTcpWrite, sock, EV_WRITE);
  proxy->write_watcher.data = proxy;
  ev_timer_init(&proxy->accept_pause, OnAcceptPauseOver, kAcceptPauseSeconds, 0.);
  proxy->accept_pause.data = proxy;
  return proxy;
}

void StartRead(VOD_SOCKET_PROXY* p) {
  if (p->sock >= 0 && !ev_is_active(&p->read_watcher))
    ev_io_start(p->loop, &p->read_watcher);
}

void StartWrite(VOD_SOCKET_PROXY* p) {
  if (p->sock >= 0 && !ev_is_active(&p->write_watcher))
    ev_io_start(p->loop, &p->write_watcher);
}

// Clears the pending send (freeing a scrambled copy) and reports result; the proxy
// is not touched afterwards.
void ReportSend(VOD_SOCKET_PROXY* p, int32_t result) {
  p->send_pending = false;
  p->send_copy.reset();
  p->send_data = nullptr;
  p->send_length = p->send_offset = p->send_caller_length = p->send_header = 0;
  p->last_send_writes = p->send_writes;
  p->send_writes = 0;
  ++p->send_reports;
  if (p->on_send != nullptr)
    p->on_send(result, p, p->context);
}

void ReportRecv(VOD_SOCKET_PROXY* p, int32_t result) {
  p->recv_pending = false;
  p->recv_buffer = nullptr;
  p->recv_length = p->recv_offset = 0;
  ++p->recv_reports;
  if (p->on_recv != nullptr)
    p->on_recv(result, p, p->context);
}

// Turns the pending send into the bytes that go on the wire, once per request: the
// first send of the connection gets the key header in front. 0, -1 (no scrambler for
// the version, or no header), or 111026.
int32_t PrepareScrambled(VOD_SOCKET_PROXY* p) {
  if (p->send_scrambler == nullptr) {
    p->send_scrambler = EncryptionAlgorithm::Make(static_cast<uint32_t>(p->ob_version));
    if (p->send_scrambler == nullptr)
      return -1;
  }
  auto copy = std::unique_ptr<char[]>(new (std::nothrow) char[p->send_caller_length + kObscureHeaderMax]);
  if (copy == nullptr)
    return WYR_ERR_NO_MEMORY;
  uint32_t header = 0;
  if (!p->key_sent) {
    int32_t len = 0;
    if (!p->send_scrambler->create_key(nullptr, 0, copy.get(), &len) || len < kObscureHeaderMin ||
        len > kObscureHeaderMax)
      return -1;
    header = static_cast<uint32_t>(len);
    p->key_sent = true;
  }
  if (p->send_caller_length > 0)
    std::memcpy(copy.get() + header, p->send_data, p->send_caller_length);
  p->send_scrambler->encrypt(copy.get() + header, static_cast<int32_t>(p->send_caller_length));
  p->send_header = header;
  p->send_data = copy.get();
  p->send_length = p->send_caller_length + header;
  p->send_copy = std::move(copy);
  return SUCCESS;
}

int32_t Send(VOD_SOCKET_PROXY* p, const char* data, uint32_t length, bool all) {
  if (p == nullptr || p->sock < 0 || p->send_pending || ev_is_active(&p->write_watcher))
    return -1;
  p->send_pending = true;
  p->send_all = all;
  p->send_data = data;
  p->send_length = p->send_caller_length = length;
  p->send_offset = 0;
  p->send_header = 0;
  StartWrite(p);
  return SUCCESS;
}

int32_t Recv(VOD_SOCKET_PROXY* p, char* buffer, uint32_t length, bool all) {
  if (p == nullptr || p->recv_pending)
    return -1;
  if (length == 0)
    return -3;
  if (buffer == nullptr || p->sock < 0)
    return -1;
  p->recv_pending = true;
  p->recv_all = all;
  p->recv_buffer = buffer;
  p->recv_length = length;
  p->recv_offset = 0;
  StartRead(p);
  return SUCCESS;
}

// One non-blocking read: the count, 0 at the end, -1 on error, WYR_WOULD_BLOCK.
ssize_t ReadSome(VOD_SOCKET_PROXY* p, char* at, size_t room) {
  for (;;) {
    const ssize_t n = ::recv(p->sock, at, room, 0);
    if (n >= 0)
      return n;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return WYR_WOULD_BLOCK;
    if (errno == ECONNRESET) {
      // The peer's active disconnect ends the stream like an orderly close.
      p->peer_reset = true;
      return 0;
    }
    return -1;
  }
}

void Accept(VOD_SOCKET_PROXY* listener) {
  sockaddr_in from{};
  socklen_t fromLen = sizeof(from);
  int fd = -1;
  do {
    fd = ::accept(listener->sock, reinterpret_cast<sockaddr*>(&from), &fromLen);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) {
      StartRead(listener);
      return;
    }
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // The connection stays queued and the watcher would fire again at once: wait
      // until descriptors may have come free instead of spinning.
      ++listener->accept_pauses;
      ev_timer_set(&listener->accept_pause, kAcceptPauseSeconds, 0.);
      ev_timer_start(listener->loop, &listener->accept_pause);
    } else {
      StartRead(listener);
    }
    if (listener->on_accept != nullptr)
      listener->on_accept(-1, nullptr, 0, 0, listener->context);
    return;
  }
  StartRead(listener);
  int32_t result = 0;
  VOD_SOCKET_PROXY* accepted = nullptr;
  if (!SetNonBlocking(fd)) {
    result = -2;
  } else {
    accepted = VodNewSocketProxy_create_with_socket(listener->loop, fd, listener->ob_version);
    if (accepted == nullptr)
      result = -3;
  }
  if (result != 0) {
    ::close(fd);
    if (listener->on_accept != nullptr)
      listener->on_accept(result, nullptr, 0, 0, listener->context);
    return;
  }
  if (listener->on_accept != nullptr)
    listener->on_accept(0, accepted, from.sin_addr.s_addr, ntohs(from.sin_port), listener->context);
  else
    VodNewSocketProxy_tcp_destory(accepted);
}

// Runs step (the pending send or receive) while each run reported one and its callback
// asked for the next: a peer's frames that are already in the socket (a command head,
// its data, its trailer) cost one readiness of the socket, not one loop turn each. The
// callbacks may destroy the wrapper: then nothing of it is touched any more.
template <class Step>
void RunWhileReported(VOD_SOCKET_PROXY* p, ev_io* watcher, uint64_t VOD_SOCKET_PROXY::*reports,
                      bool VOD_SOCKET_PROXY::*pending, Step step) {
  bool alive = true;
  bool* outer = p->alive;
  p->alive = &alive;
  for (int i = 0; i < kOpsPerWake; ++i) {
    const uint64_t before = p->*reports;
    ev_io_stop(p->loop, watcher);
    step(p);
    if (!alive)
      return;
    if (p->*reports == before || !(p->*pending) || p->sock < 0)
      break;
  }
  p->alive = outer;
}

void OnTcpRead(struct ev_loop*, ev_io* w, int) {
  auto* p = static_cast<VOD_SOCKET_PROXY*>(w->data);
  ev_io_stop(p->loop, &p->read_watcher);
  if (p->socket_type == kSocketTypeListen) {
    Accept(p);
    return;
  }
  RunWhileReported(p, &p->read_watcher, &VOD_SOCKET_PROXY::recv_reports, &VOD_SOCKET_PROXY::recv_pending,
                   [](VOD_SOCKET_PROXY* q) { VodNewSocketProxy_recv_data(q); });
}

void OnTcpWrite(struct ev_loop*, ev_io* w, int) {
  auto* p = static_cast<VOD_SOCKET_PROXY*>(w->data);
  ev_io_stop(p->loop, &p->write_watcher);
  if (p->tcp_state != kTcpStateConnecting) {
    RunWhileReported(p, &p->write_watcher, &VOD_SOCKET_PROXY::send_reports, &VOD_SOCKET_PROXY::send_pending,
                     [](VOD_SOCKET_PROXY* q) { VodNewSocketProxy_send_data(q); });
    return;
  }
  {
    int err = 0;
    socklen_t len = sizeof(err);
    const bool ok = getsockopt(p->sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    if (ok)
      p->tcp_state = kTcpStateConnected;
    if (p->on_connect != nullptr)
      p->on_connect(ok ? 0 : -1, p, p->context);
  }
}

void OnAcceptPauseOver(struct ev_loop*, ev_timer* t, int) { StartRead(static_cast<VOD_SOCKET_PROXY*>(t->data)); }

}  // namespace

VOD_SOCKET_PROXY* VodNewSocketProxy_tcp_create(uint64_t id, struct ev_loop* loop, VodTcpSendCallback on_send,
                                               VodTcpRecvCallback on_recv, VodTcpConnectCallback on_connect,
                                               VodTcpAcceptCallback on_accept, void* context, int32_t socket_type,
                                               int32_t ob_version) {
  if (loop == nullptr)
    return nullptr;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  VOD_SOCKET_PROXY* p = Wrap(loop, fd, ob_version);
  if (p == nullptr) {
    ::close(fd);
    return nullptr;
  }
  p->id = id;
  p->on_send = on_send;
  p->on_recv = on_recv;
  p->on_connect = on_connect;
  p->on_accept = on_accept;
  p->context = context;
  p->socket_type = socket_type;
  return p;
}

VOD_SOCKET_PROXY* VodNewSocketProxy_create_with_socket(struct ev_loop* loop, int sock, int32_t ob_version) {
  if (loop == nullptr || sock < 0)
    return nullptr;
  VOD_SOCKET_PROXY* p = Wrap(loop, sock, ob_version);
  if (p != nullptr)
    p->tcp_state = kTcpStateConnected;
  return p;
}

void VodNewSocketProxy_tcp_set_callback(VOD_SOCKET_PROXY* proxy, VodTcpSendCallback on_send,
                                        VodTcpRecvCallback on_recv, void* context) {
  if (proxy == nullptr)
    return;
  proxy->socket_type = kSocketTypeNormal;
  proxy->on_send = on_send;
  proxy->on_recv = on_recv;
  proxy->context = context;
}

int32_t VodNewSocketProxy_tcp_bind_and_listen(VOD_SOCKET_PROXY* proxy, uint16_t port) {
  if (proxy == nullptr || proxy->sock < 0)
    return -1;
  const int on = 1;
  if (setsockopt(proxy->sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
    return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(proxy->sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    return -2;
  if (::listen(proxy->sock, kListenBacklog) != 0)
    return -3;
  proxy->socket_type = kSocketTypeListen;
  StartRead(proxy);
  return SUCCESS;
}

int32_t VodNewSocketProxy_tcp_connect(uint32_t ip, uint16_t port, void*, VOD_SOCKET_PROXY* proxy) {
  if (ip == 0 || port == 0 || proxy == nullptr || proxy->sock < 0)
    return -2;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ip;
  addr.sin_port = htons(port);
  int rc = 0;
  do {
    rc = ::connect(proxy->sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS)
    return -2;
  proxy->tcp_state = kTcpStateConnecting;
  StartWrite(proxy);
  return SUCCESS;
}

int32_t VodNewSocketProxy_tcp_send(VOD_SOCKET_PROXY* proxy, const char* data, uint32_t length) {
  return Send(proxy, data, length, false);
}

int32_t VodNewSocketProxy_tcp_send_all(VOD_SOCKET_PROXY* proxy, const char* data, uint32_t length) {
  return Send(proxy, data, length, true);
}

int32_t VodNewSocketProxy_tcp_recv(VOD_SOCKET_PROXY* proxy, char* buffer, uint32_t length) {
  return Recv(proxy, buffer, length, false);
}

int32_t VodNewSocketProxy_tcp_recv_all(VOD_SOCKET_PROXY* proxy, char* buffer, uint32_t length) {
  return Recv(proxy, buffer, length, true);
}

void VodNewSocketProxy_change_tcp_state(VOD_SOCKET_PROXY* proxy, int32_t state) {
  if (proxy != nullptr)
    proxy->tcp_state = state;
}

int32_t VodNewSocketProxy_send_data(VOD_SOCKET_PROXY* p) {
  if (p == nullptr || !p->send_pending)
    return -2;
  if (p->ob_version != 0 && p->send_copy == nullptr) {
    const int32_t rc = PrepareScrambled(p);
    if (rc != SUCCESS) {
      ReportSend(p, rc == WYR_ERR_NO_MEMORY ? rc : -1);
      return rc == WYR_ERR_NO_MEMORY ? rc : -1;
    }
  }
  for (;;) {
    const ssize_t n = ::send(p->sock, p->send_data + p->send_offset, p->send_length - p->send_offset, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        StartWrite(p);
        return SUCCESS;
      }
      if (errno == ECONNRESET)
        p->peer_reset = true;
      ReportSend(p, -1);
      return -1;
    }
    p->send_offset += static_cast<uint32_t>(n);
    ++p->send_writes;
    // A scrambled request goes out whole even in once mode: its bytes were scrambled
    // with the running keystream, so a part the caller sent again would be scrambled
    // a second time and reach the peer wrong.
    const bool whole = p->send_all || p->send_copy != nullptr;
    if (!whole) {
      ReportSend(p, static_cast<int32_t>(n));
      return SUCCESS;
    }
    if (p->send_offset < p->send_length) {
      StartWrite(p);
      return SUCCESS;
    }
    ReportSend(p, static_cast<int32_t>(p->send_caller_length));
    return SUCCESS;
  }
}

int32_t VodNewSocketProxy_recv_data(VOD_SOCKET_PROXY* p) {
  if (p == nullptr || !p->recv_pending)
    return -2;
  VodStreamStart& start = p->stream_start;
  uint32_t got = 0;  // bytes delivered by this call
  for (;;) {
    if (start.state() == VodStreamStart::kUndecided) {
      const ssize_t n = ReadSome(p, start.tail(), static_cast<size_t>(start.room()));
      if (n == WYR_WOULD_BLOCK) {
        StartRead(p);
        return SUCCESS;
      }
      if (n < 0) {
        ReportRecv(p, -1);
        return SUCCESS;
      }
      const VodStreamStart::State state = start.examine(static_cast<int32_t>(n), n == 0);
      if (state == VodStreamStart::kBadHeader) {
        ReportRecv(p, -1);
        return SUCCESS;
      }
      if (state == VodStreamStart::kUndecided)
        continue;  // too few bytes yet: read on at once
      if (n == 0 && start.held() == 0) {
        ReportRecv(p, 0);
        return SUCCESS;
      }
      // A start made only of the key header delivers nothing yet: read on.
      if (start.held() == 0)
        continue;
    }
    uint32_t fresh = 0;
    if (start.held() > 0) {
      fresh = static_cast<uint32_t>(
          start.take(p->recv_buffer + p->recv_offset, static_cast<int32_t>(p->recv_length - p->recv_offset)));
    } else {
      const ssize_t n = ReadSome(p, p->recv_buffer + p->recv_offset, p->recv_length - p->recv_offset);
      if (n == WYR_WOULD_BLOCK) {
        if (!p->recv_all && got > 0) {
          ReportRecv(p, static_cast<int32_t>(got));
          return SUCCESS;
        }
        StartRead(p);
        return SUCCESS;
      }
      if (n < 0) {
        ReportRecv(p, -1);
        return SUCCESS;
      }
      if (n == 0) {
        // The end of the stream: what a once receive already holds goes first.
        ReportRecv(p, !p->recv_all && got > 0 ? static_cast<int32_t>(got) : 0);
        return SUCCESS;
      }
      fresh = static_cast<uint32_t>(n);
      if (EncryptionAlgorithm* s = start.scrambler())
        s->decrypt(p->recv_buffer + p->recv_offset, static_cast<int32_t>(fresh));
    }
    p->recv_offset += fresh;
    got += fresh;
    if (p->recv_offset >= p->recv_length) {
      ReportRecv(p, static_cast<int32_t>(p->recv_length));
      return SUCCESS;
    }
    if (!p->recv_all && start.held() == 0) {
      ReportRecv(p, static_cast<int32_t>(got));
      return SUCCESS;
    }
    if (p->recv_all && start.held() == 0) {
      // Wait for the socket again rather than read in a loop.
      StartRead(p);
      return SUCCESS;
    }
  }
}

int32_t VodNewSocketProxy_tcp_close(VOD_SOCKET_PROXY* proxy) {
  if (proxy == nullptr || proxy->sock < 0)
    return -1;
  ev_io_stop(proxy->loop, &proxy->read_watcher);
  ev_io_stop(proxy->loop, &proxy->write_watcher);
  ev_timer_stop(proxy->loop, &proxy->accept_pause);
  ::shutdown(proxy->sock, SHUT_RDWR);
  ::close(proxy->sock);
  proxy->sock = -1;
  proxy->send_pending = false;
  proxy->send_copy.reset();
  proxy->send_data = nullptr;
  proxy->recv_pending = false;
  proxy->recv_buffer = nullptr;
  proxy->send_scrambler.reset();
  proxy->stream_start = VodStreamStart();
  return SUCCESS;
}

void VodNewSocketProxy_tcp_destory(VOD_SOCKET_PROXY* proxy) {
  if (proxy == nullptr)
    return;
  if (proxy->alive != nullptr)
    *proxy->alive = false;  // a watcher's run in a callback of this wrapper stops there
  VodNewSocketProxy_tcp_close(proxy);
  delete proxy;
}

int32_t VodNewSocketProxy_libev_open_read(VOD_SOCKET_PROXY* proxy) {
  if (proxy == nullptr || proxy->sock < 0)
    return -1;
  StartRead(proxy);
  return SUCCESS;
}

int32_t VodNewSocketProxy_libev_open_write(VOD_SOCKET_PROXY* proxy) {
  if (proxy == nullptr || proxy->sock < 0 || ev_is_active(&proxy->write_watcher))
    return -1;
  StartWrite(proxy);
  return SUCCESS;
}

uint16_t VodNewSocketProxy_tcp_local_port(const VOD_SOCKET_PROXY* proxy) {
  if (proxy == nullptr || proxy->sock < 0)
    return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(proxy->sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

}  // namespace ptl
