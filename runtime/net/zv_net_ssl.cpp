// TLS client connections of the network thread: SSL BIOs over connect BIOs in
// non-blocking mode, on two client contexts that verify the server's chain against
// the default trust locations (and an optional extra CA file) and the server's
// identity against the name or address the caller connects to.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/net/zv_net_reactor_internal.h"
#include "runtime/net/zv_tls_client.h"

namespace {

// The two client contexts, both the process's shared one (a reference each). Taken
// by the network thread's start before any connection object exists, only read
// afterwards (SSL_new takes its own reference, so connection objects outlive the
// network thread safely).
std::atomic<SSL_CTX*> g_ctx[2] = {nullptr, nullptr};
std::atomic<bool> g_ssl_inited{false};

bool set_identity_check(SSL* ssl, const char* check);

// Caller's thread, before the connect is posted: target, retry mode and what the
// server's certificate must name. False when the object cannot take them.
bool prepare_connection(BIO* bio, uint32_t ipv4, uint16_t port_net, const char* check) {
  SSL* ssl = nullptr;
  BIO_get_ssl(bio, &ssl);
  if (ssl == nullptr)
    return false;
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  char ip[16] = {};
  wyr_inet_ntoa(ipv4, ip, sizeof(ip));
  char target[32];
  std::snprintf(target, sizeof(target), "%s:%d", ip, static_cast<int>(ntohs(port_net)));
  if (BIO_set_conn_hostname(bio, target) != 1)
    return false;
  return set_identity_check(ssl, check);
}

// What the server's certificate must name (the process's one rule).
bool set_identity_check(SSL* ssl, const char* check) { return zv_tls_set_identity_check(ssl, check); }

int connection_fd(BIO* bio) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  return fd;
}

// The first steps of a TLS send or receive on the caller's thread: clears *out_id and
// finds the connection's socket. WYR_ERR_INVALID_ARG without a connection,
// WYR_ERR_TLS_NO_FD while it has no socket.
int io_request_socket(BIO* connection, uint64_t* out_id, int* fd) {
  if (out_id != nullptr)
    *out_id = 0;
  if (connection == nullptr)
    return WYR_ERR_INVALID_ARG;
  *fd = connection_fd(connection);
  if (*fd < 1)
    return WYR_ERR_TLS_NO_FD;
  return SUCCESS;
}

int retry_events(BIO* bio) {
  if (BIO_should_read(bio))
    return EV_READ;
  if (BIO_should_write(bio))
    return EV_WRITE;
  return 0;
}

void ssl_connect_resume(TAG_MSG* msg);

// Why a handshake failed, as the caller needs to tell apart: the certificate chain
// not trusted, a certificate for another name or address, nothing listening on the
// port (the connect BIO does the TCP connect itself), else the handshake as such.
int handshake_failure(BIO* bio) {
  SSL* ssl = nullptr;
  BIO_get_ssl(bio, &ssl);
  const long verify = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
      verify == X509_V_ERR_EMAIL_MISMATCH)
    return WYR_ERR_TLS_WRONG_HOST;
  if (verify != X509_V_OK)
    return WYR_ERR_TLS_UNTRUSTED;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
    if (ERR_GET_LIB(e) == ERR_LIB_SYS && ERR_GET_REASON(e) == ECONNREFUSED)
      return WYR_ERR_CONN_REFUSED;
  return WYR_ERR_TLS_HANDSHAKE;
}

// Runs the connect-and-handshake state machine once; answers, or waits on the
// connection's descriptor.
void ssl_handshake(TAG_MSG* msg) {
  auto* b = static_cast<NetSslConnectBlock*>(msg->_param);
  ERR_clear_error();
  long r = BIO_do_handshake(b->bio);
  b->fd = connection_fd(b->bio);
  if (b->fd < 1) {
    zv_net_answer(msg, &b->watch, WYR_ERR_TLS_NO_FD, b->fd);
    return;
  }
  if (r > 0) {
    zv_net_answer(msg, &b->watch, SUCCESS, 0);
    return;
  }
  if (!BIO_should_retry(b->bio)) {
    zv_net_answer(msg, &b->watch, handshake_failure(b->bio), static_cast<int32_t>(r));
    return;
  }
  // Wait for what the library wants; while the connect itself is in progress it
  // names neither: the socket becomes writable when the connect is done.
  int events = retry_events(b->bio);
  if (events == 0)
    events = b->watch.started ? (b->watch.io.events & (EV_READ | EV_WRITE)) : EV_WRITE;
  zv_net_wait(msg, &b->watch, b->fd, events, ssl_connect_resume);
}

void ssl_connect_resume(TAG_MSG* msg) {
  auto* b = static_cast<NetSslConnectBlock*>(msg->_param);
  int err = get_socket_error(b->fd);
  if (err != 0) {
    zv_net_answer(msg, &b->watch, err == ECONNREFUSED ? WYR_ERR_CONN_REFUSED : WYR_ERR_SOCKET, err);
    return;
  }
  ssl_handshake(msg);
}

}  // namespace

void zv_net_ssl_start() {
  if (g_ssl_inited.load(std::memory_order_acquire))
    return;
  // Both are the process's one client context (a reference each).
  g_ctx[0].store(zv_tls_client_context(), std::memory_order_release);
  g_ctx[1].store(zv_tls_client_context(), std::memory_order_release);
  g_ssl_inited.store(true, std::memory_order_release);
}

void zv_net_ssl_stop() {
  if (!g_ssl_inited.exchange(false, std::memory_order_acq_rel))
    return;
  for (auto& c : g_ctx) {
    SSL_CTX* ctx = c.exchange(nullptr, std::memory_order_acq_rel);
    if (ctx != nullptr)
      SSL_CTX_free(ctx);
  }
}

void zv_net_ssl_connect_step(TAG_MSG* msg) {
  auto* b = static_cast<NetSslConnectBlock*>(msg->_param);
  if (msg->_is_stop != 0) {
    zv_net_answer(msg, &b->watch, WYR_ERR_MSG_THREAD_STOPPING, 0);
    return;
  }
  ssl_handshake(msg);
}

void zv_net_ssl_send_step(TAG_MSG* msg) {
  auto* b = static_cast<NetSslSendBlock*>(msg->_param);
  if (msg->_is_stop != 0) {
    zv_net_answer(msg, &b->watch, WYR_ERR_MSG_THREAD_STOPPING, 0);
    return;
  }
  while (b->done < b->length) {
    ERR_clear_error();
    int r = BIO_write(b->bio, b->data + b->done, static_cast<int>(b->length - b->done));
    if (r > 0) {
      b->done += static_cast<uint32_t>(r);
      continue;
    }
    if (BIO_should_retry(b->bio)) {
      int events = retry_events(b->bio);
      zv_net_wait(msg, &b->watch, b->fd, events != 0 ? events : EV_WRITE, zv_net_ssl_send_step);
      return;
    }
    zv_net_answer(msg, &b->watch, WYR_ERR_SOCKET, r);
    return;
  }
  zv_net_answer(msg, &b->watch, SUCCESS, 0);
}

void zv_net_ssl_recv_resume(TAG_MSG* msg);

void zv_net_ssl_recv_step(TAG_MSG* msg) {
  auto* b = static_cast<NetSslRecvBlock*>(msg->_param);
  if (msg->_is_stop != 0) {
    zv_net_answer(msg, &b->watch, WYR_ERR_MSG_THREAD_STOPPING, 0);
    return;
  }
  // Reads until complete or the library runs dry: decrypted bytes it already holds
  // never make the socket readable again. A read of what has come takes every record
  // that is in (one BIO_read gives one record, 16 KiB at most) and answers once one
  // more would wait; whatever ended it then (nothing yet, the peer's close, an error)
  // the next read meets again.
  while (b->done < b->length) {
    ERR_clear_error();
    int r = BIO_read(b->bio, b->buffer + b->done, static_cast<int>(b->length - b->done));
    if (r > 0) {
      b->done += static_cast<uint32_t>(r);
      continue;
    }
    if (b->some != 0 && b->done > 0)
      break;
    if (BIO_should_retry(b->bio)) {
      int events = retry_events(b->bio);
      zv_net_wait(msg, &b->watch, b->fd, events != 0 ? events : EV_READ, zv_net_ssl_recv_resume);
      return;
    }
    // The library reports every failure as 0 here, a close by the peer included.
    zv_net_answer(msg, &b->watch, r == 0 ? WYR_ERR_PEER_CLOSED : WYR_ERR_SOCKET, r);
    return;
  }
  zv_net_answer(msg, &b->watch, SUCCESS, 0);
}

void zv_net_ssl_recv_resume(TAG_MSG* msg) {
  auto* b = static_cast<NetSslRecvBlock*>(msg->_param);
  int err = get_socket_error(b->fd);
  if (err != 0) {
    zv_net_answer(msg, &b->watch, WYR_ERR_SOCKET, err);
    return;
  }
  zv_net_ssl_recv_step(msg);
}

// ---- Connection objects and requests (caller's thread) ----

int zv_socket_ssl(BIO** out_connection, bool strict) {
  if (out_connection == nullptr)
    return -1;
  *out_connection = nullptr;
  SSL_CTX* ctx = g_ctx[strict ? 1 : 0].load(std::memory_order_acquire);
  if (ctx == nullptr)
    return -1;
  BIO* bio = BIO_new_ssl_connect(ctx);
  if (bio == nullptr)
    return -1;
  BIO_set_nbio(bio, 1);
  *out_connection = bio;
  return SUCCESS;
}

void zv_free_ssl(BIO* connection) {
  if (connection == nullptr)
    return;
  zv_net_close(-1, connection);
}

int zv_asyn_connect_ssl(BIO* connection, const char* ip, uint16_t port, msg_callback cb, void* user,
                        uint64_t* out_id) {
  if (out_id != nullptr)
    *out_id = 0;
  size_t len = ip != nullptr ? std::strlen(ip) : 0;
  if (len < 1 || len > 15)
    return WYR_ERR_INVALID_ARG;
  // No name: the certificate must be issued for the address itself.
  return zv_asyn_connect_ssl1(connection, wyr_inet_addr(ip), htons(port), ip, cb, user, out_id);
}

int zv_asyn_connect_ssl1(BIO* connection, uint32_t ipv4, uint16_t port_net, const char* server_name,
                         msg_callback cb, void* user, uint64_t* out_id) {
  if (out_id != nullptr)
    *out_id = 0;
  if (connection == nullptr || server_name == nullptr || server_name[0] == '\0')
    return WYR_ERR_INVALID_ARG;
  if (!prepare_connection(connection, ipv4, port_net, server_name))
    return WYR_ERR_INVALID_ARG;
  auto* b = new (std::nothrow) NetSslConnectBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->ipv4 = ipv4;
  b->port = port_net;
  b->bio = connection;
  return zv_net_post(ZV_NET_MSG_SSL_CONNECT, b, &b->watch, zv_net_ssl_connect_step, cb, user, out_id);
}

int zv_asyn_send_ssl(BIO* connection, const void* data, uint32_t length, msg_callback cb, void* user,
                     uint64_t* out_id) {
  int fd = -1;
  int rc = io_request_socket(connection, out_id, &fd);
  if (rc != SUCCESS)
    return rc;
  auto* b = new (std::nothrow) NetSslSendBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->fd = fd;
  b->data = static_cast<const uint8_t*>(data);
  b->length = length;
  b->bio = connection;
  return zv_net_post(ZV_NET_MSG_SSL_SEND, b, &b->watch, zv_net_ssl_send_step, cb, user, out_id);
}

int zv_asyn_recv_ssl(BIO* connection, void* buffer, uint32_t length, msg_callback cb, void* user,
                     uint64_t* out_id, NET_RECV_FLAG flag) {
  int fd = -1;
  int rc = io_request_socket(connection, out_id, &fd);
  if (rc != SUCCESS)
    return rc;
  auto* b = new (std::nothrow) NetSslRecvBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->fd = fd;
  b->some = flag == NET_RECV_SOME ? 1u : 0u;
  b->buffer = static_cast<uint8_t*>(buffer);
  b->length = length;
  b->bio = connection;
  return zv_net_post(ZV_NET_MSG_SSL_RECV, b, &b->watch, zv_net_ssl_recv_step, cb, user, out_id);
}

// ---- TLS over a connected socket (caller's thread) ----

int zv_socket_ssl_over(BIO** out_connection, int sock, bool strict) {
  if (out_connection == nullptr)
    return WYR_ERR_INVALID_ARG;
  *out_connection = nullptr;
  if (sock < 1)
    return WYR_ERR_INVALID_ARG;
  SSL_CTX* ctx = g_ctx[strict ? 1 : 0].load(std::memory_order_acquire);
  if (ctx == nullptr)
    return -1;
  BIO* ssl_bio = BIO_new_ssl(ctx, 1);
  if (ssl_bio == nullptr)
    return -1;
  BIO* sock_bio = BIO_new_socket(sock, BIO_CLOSE);
  if (sock_bio == nullptr) {
    BIO_free(ssl_bio);
    return -1;
  }
  BIO_push(ssl_bio, sock_bio);
  *out_connection = ssl_bio;
  return SUCCESS;
}

int zv_asyn_start_ssl(BIO* connection, const char* server_name, SSL_SESSION* resume, int group, msg_callback cb,
                      void* user, uint64_t* out_id) {
  if (out_id != nullptr)
    *out_id = 0;
  if (connection == nullptr || server_name == nullptr || server_name[0] == '\0')
    return WYR_ERR_INVALID_ARG;
  SSL* ssl = nullptr;
  BIO_get_ssl(connection, &ssl);
  if (ssl == nullptr)
    return WYR_ERR_INVALID_ARG;
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  if (!set_identity_check(ssl, server_name))
    return WYR_ERR_INVALID_ARG;
  // A session the server does not know any more only costs a full handshake.
  if (resume != nullptr && SSL_set_session(ssl, resume) != 1)
    return WYR_ERR_INVALID_ARG;
  // Only the group asked for, in place of the machine's list: a group the library
  // does not know leaves that list as it is.
  if (group != 0)
    (void)SSL_set1_groups(ssl, &group, 1);
  auto* b = new (std::nothrow) NetSslConnectBlock();
  if (b == nullptr)
    return WYR_ERR_NO_MEMORY;
  b->bio = connection;
  return zv_net_post(ZV_NET_MSG_SSL_CONNECT, b, &b->watch, zv_net_ssl_connect_step, cb, user, out_id);
}

SSL_SESSION* zv_ssl_get_session(BIO* connection) {
  if (connection == nullptr)
    return nullptr;
  SSL* ssl = nullptr;
  BIO_get_ssl(connection, &ssl);
  return ssl != nullptr ? SSL_get1_session(ssl) : nullptr;
}

bool zv_ssl_session_reused(BIO* connection) {
  if (connection == nullptr)
    return false;
  SSL* ssl = nullptr;
  BIO_get_ssl(connection, &ssl);
  return ssl != nullptr && SSL_session_reused(ssl) == 1;
}

int zv_ssl_negotiated_group(BIO* connection) {
  if (connection == nullptr)
    return 0;
  SSL* ssl = nullptr;
  BIO_get_ssl(connection, &ssl);
  if (ssl == nullptr)
    return 0;
  const int group = SSL_get_negotiated_group(ssl);
  return group > 0 ? group : 0;
}

void zv_ssl_session_free(SSL_SESSION* session) {
  if (session != nullptr)
    SSL_SESSION_free(session);
}
