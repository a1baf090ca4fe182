#include "vipchannel/channel/transport/OfflineTcpConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "runtime/net/zv_tls_client.h"
#include "vipchannel/channel/transport/vip_socket.h"
#include "vipchannel/channel/transport/vip_transport_codes.h"
#include "vipchannel/zv_common/VipChannelSettings.h"
#include "vipchannel/zv_common/zv_thread_vip.h"

OfflineTcpConnection::OfflineTcpConnection(OfflineTcpConnectionEvent* listener, uint32_t address, uint16_t port,
                                           void* addrinfo, const std::string& tls_name)
    : m_address(address), m_port(port), m_listener(listener), m_addrinfo(addrinfo), m_tlsName(tls_name) {}

OfflineTcpConnection::~OfflineTcpConnection() { Uninit(); }

uint32_t OfflineTcpConnection::Init() {
  m_loop = get_wait_container_vip();
  if (m_loop == nullptr)
    return kVipTransportBusyOrConnect;
  const int rc = create_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &m_fd);
  if (rc != 0)
    return static_cast<uint32_t>(rc);
  ev_io_init(&m_writeWatcher, TcpConnectWriteCb, m_fd, EV_WRITE);
  ev_io_init(&m_readWatcher, TcpConnectReadCb, m_fd, EV_READ);
  m_writeWatcher.data = this;
  m_readWatcher.data = this;
  const double limit = static_cast<double>(vip_channel_settings().io_timeout_s);
  ev_timer_init(&m_idle, IdleCb, 0., limit);
  m_idle.data = this;
  m_state = kNew;
  return 0;
}

void OfflineTcpConnection::Uninit() {
  if (m_loop != nullptr) {
    ev_io_stop(m_loop, &m_readWatcher);
    ev_io_stop(m_loop, &m_writeWatcher);
    ev_timer_stop(m_loop, &m_idle);
  }
  if (m_ssl != nullptr) {
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  if (m_fd >= 0) {
    close_socket(m_fd);
    m_fd = -1;
  }
}

uint32_t OfflineTcpConnection::TcpSendAll(const char* buffer, uint32_t length) {
  if (m_sendBuffer != nullptr || m_state == kFailed || m_fd < 0)
    return kVipTransportBusyOrConnect;
  m_sendBuffer = buffer;
  m_sendLength = length;
  m_sent = 0;
  m_sendWants = EV_WRITE;
  if (m_state == kNew)
    return TcpConnect();
  if (m_state == kConnected)
    return SendData();
  return 0;  // connecting or handshaking: sent once connected
}

uint32_t OfflineTcpConnection::TcpConnect() {
  const int rc = socket_connect(m_fd, m_address, m_port);
  if (rc != 0 && rc != -2) {
    m_sendBuffer = nullptr;
    m_sendLength = 0;
    return kVipTransportBusyOrConnect;
  }
  m_state = kConnecting;
  LibevOpenWrite();
  ev_timer_again(m_loop, &m_idle);
  return 0;
}

int OfflineTcpConnection::LibevOpenWrite() {
  if (ev_is_active(&m_writeWatcher))
    return -1;
  ev_io_start(m_loop, &m_writeWatcher);
  return 0;
}

int OfflineTcpConnection::LibevOpenRead() {
  if (ev_is_active(&m_readWatcher))
    return -1;
  ev_io_start(m_loop, &m_readWatcher);
  return 0;
}

void OfflineTcpConnection::Want(int events) {
  if ((events & EV_READ) != 0)
    LibevOpenRead();
  if ((events & EV_WRITE) != 0)
    LibevOpenWrite();
}

void OfflineTcpConnection::TcpConnectWriteCb(struct ev_loop* loop, ev_io* watcher, int) {
  ev_io_stop(loop, watcher);
  static_cast<OfflineTcpConnection*>(watcher->data)->OnIo(EV_WRITE);
}

void OfflineTcpConnection::TcpConnectReadCb(struct ev_loop* loop, ev_io* watcher, int) {
  ev_io_stop(loop, watcher);
  static_cast<OfflineTcpConnection*>(watcher->data)->OnIo(EV_READ);
}

void OfflineTcpConnection::IdleCb(struct ev_loop*, ev_timer* timer, int) {
  static_cast<OfflineTcpConnection*>(timer->data)->Fail(static_cast<int>(kVipTransportRecvFailed));
}

void OfflineTcpConnection::Progress() {
  if (m_loop != nullptr && m_state != kFailed)
    ev_timer_again(m_loop, &m_idle);
}

void OfflineTcpConnection::OnIo(int fired) {
  switch (m_state) {
    case kConnecting:
      if ((fired & EV_WRITE) != 0)
        FinishConnect();
      return;
    case kHandshaking:
      Handshake();
      return;
    case kConnected:
      if (m_sendBuffer != nullptr && (m_sendWants & fired) != 0)
        SendData();
      if (m_state == kConnected && m_recvBuffer != nullptr && (m_recvWants & fired) != 0)
        RecvData();
      return;
    default:
      return;
  }
}

void OfflineTcpConnection::FinishConnect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    err = errno;
  if (err != 0) {
    Fail(static_cast<int>(kVipTransportBusyOrConnect));
    return;
  }
  Progress();
  if (!tls()) {
    m_state = kConnected;
    if (m_sendBuffer != nullptr)
      SendData();
    if (m_state == kConnected && m_recvBuffer != nullptr)
      Want(m_recvWants);
    return;
  }
  SSL_CTX* ctx = zv_tls_client_context();
  if (ctx != nullptr) {
    m_ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the connection holds its own reference
  }
  if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1 || !zv_tls_set_identity_check(m_ssl, m_tlsName.c_str())) {
    Fail(static_cast<int>(kVipTransportTlsFailed));
    return;
  }
  SSL_set_connect_state(m_ssl);
  m_state = kHandshaking;
  Handshake();
}

void OfflineTcpConnection::Handshake() {
  ERR_clear_error();
  const int r = SSL_do_handshake(m_ssl);
  if (r == 1) {
    m_state = kConnected;
    Progress();
    if (m_sendBuffer != nullptr)
      SendData();
    if (m_state == kConnected && m_recvBuffer != nullptr)
      Want(m_recvWants);
    return;
  }
  const int e = SSL_get_error(m_ssl, r);
  if (e == SSL_ERROR_WANT_READ) {
    Progress();
    Want(EV_READ);
  } else if (e == SSL_ERROR_WANT_WRITE) {
    Progress();
    Want(EV_WRITE);
  } else {
    // An untrusted chain, another name, or no TLS server there: never retried.
    Fail(static_cast<int>(kVipTransportTlsFailed));
  }
}

long OfflineTcpConnection::WriteSome(const char* data, size_t size, int* wants) {
  if (m_ssl == nullptr) {
    size_t n = 0;
    const int rc = socket_send(m_fd, data, size, &n);
    if (rc == -2) {
      *wants = EV_WRITE;
      return -2;
    }
    return rc == 0 && n > 0 ? static_cast<long>(n) : -1;
  }
  ERR_clear_error();
  const int r = SSL_write(m_ssl, data, static_cast<int>(size));
  if (r > 0)
    return r;
  const int e = SSL_get_error(m_ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    *wants = e == SSL_ERROR_WANT_READ ? EV_READ : EV_WRITE;
    return -2;
  }
  return -1;
}

long OfflineTcpConnection::ReadSome(char* buffer, size_t size, int* wants) {
  if (m_ssl == nullptr) {
    size_t n = 0;
    const int rc = socket_recv(m_fd, buffer, size, &n);
    if (rc == -2) {
      *wants = EV_READ;
      return -2;
    }
    if (rc != 0)
      return -1;
    return static_cast<long>(n);
  }
  ERR_clear_error();
  const int r = SSL_read(m_ssl, buffer, static_cast<int>(size));
  if (r > 0)
    return r;
  const int e = SSL_get_error(m_ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    *wants = e == SSL_ERROR_WANT_READ ? EV_READ : EV_WRITE;
    return -2;
  }
  return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

uint32_t OfflineTcpConnection::SendData() {
  if (m_sendBuffer == nullptr)
    return kVipTransportBusyOrConnect;
  while (m_sent < m_sendLength) {
    int wants = EV_WRITE;
    const long n = WriteSome(m_sendBuffer + m_sent, m_sendLength - m_sent, &wants);
    if (n > 0) {
      m_sent += static_cast<uint32_t>(n);
      Progress();
      continue;
    }
    if (n == -2) {
      m_sendWants = wants;
      Want(wants);
      return 0;
    }
    Fail(static_cast<int>(kVipTransportSendFailed));
    return kVipTransportSendFailed;
  }
  NotifySendResult();
  return 0;
}

uint32_t OfflineTcpConnection::TcpRecvOnce(char* buffer, uint32_t capacity) {
  if (m_recvBuffer != nullptr || m_state == kFailed)
    return kVipTransportBusyOrConnect;
  m_recvBuffer = buffer;
  m_recvCapacity = capacity;
  m_received = 0;
  m_recvAll = false;
  m_recvWants = EV_READ;
  if (m_state == kConnected) {
    LibevOpenRead();
    // Bytes the TLS layer already holds never make the socket readable again.
    if (m_ssl != nullptr && SSL_has_pending(m_ssl) == 1)
      ev_feed_event(m_loop, &m_readWatcher, EV_READ);
  }
  return 0;
}

uint32_t OfflineTcpConnection::TcpRecvAll(char* buffer, uint32_t capacity) {
  const uint32_t rc = TcpRecvOnce(buffer, capacity);
  if (rc == 0)
    m_recvAll = true;
  return rc;
}

uint32_t OfflineTcpConnection::RecvData() {
  if (m_recvBuffer == nullptr)
    return kVipTransportBusyOrConnect;
  for (;;) {
    if (m_received >= m_recvCapacity) {
      NotifyRecvResult();
      return 0;
    }
    int wants = EV_READ;
    const long n = ReadSome(m_recvBuffer + m_received, m_recvCapacity - m_received, &wants);
    if (n > 0) {
      m_received += static_cast<uint32_t>(n);
      Progress();
      if (!m_recvAll) {
        NotifyRecvResult();
        return 0;
      }
      continue;
    }
    if (n == -2) {
      m_recvWants = wants;
      Want(wants);
      return 0;
    }
    Fail(static_cast<int>(kVipTransportRecvFailed));
    return kVipTransportRecvFailed;
  }
}

void OfflineTcpConnection::NotifySendResult() {
  const int count = static_cast<int>(m_sent);
  m_sendBuffer = nullptr;
  m_sendLength = 0;
  m_sent = 0;
  m_listener->OnTcpConnectionSend(this, count);
}

void OfflineTcpConnection::NotifyRecvResult() {
  const int count = static_cast<int>(m_received);
  m_recvBuffer = nullptr;
  m_recvCapacity = 0;
  m_received = 0;
  m_listener->OnTcpConnectionRecv(this, count);
}

void OfflineTcpConnection::Fail(int code) {
  if (m_state == kFailed)
    return;
  m_state = kFailed;
  if (m_loop != nullptr) {
    ev_io_stop(m_loop, &m_readWatcher);
    ev_io_stop(m_loop, &m_writeWatcher);
    ev_timer_stop(m_loop, &m_idle);
  }
  m_sendBuffer = nullptr;
  m_recvBuffer = nullptr;
  m_listener->OnTcpConnectionError(this, code);
}
