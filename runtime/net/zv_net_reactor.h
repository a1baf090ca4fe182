// The network thread: all socket and TLS waiting of the download engine.
//
// Callers on other engine table threads (in practice the download thread) own their
// sockets, TLS connection objects, data and buffers, but never block on them: they
// call an asynchronous operation here, which posts a TAG_MSG to the network thread.
// There the operation is tried at once on the non-blocking socket; when it would
// block, an I/O watcher on the network thread's loop resumes it on readiness. The
// answer goes back to the caller's thread, where the callback runs with a result and
// a response record (valid during the call only).
//
// Every accepted operation is answered exactly once: with its result, with 9981 when
// the caller withdrew it (zv_cancel_net_msg), or with 9983 when the network thread
// stopped before it completed. A request that returns a code was refused and calls
// nothing. The caller's socket, data and buffer must stay valid until the callback
// has run, also after a cancel. A failed operation never closes the socket.
//
// Operations are known on the network thread by (posting thread, message id), since
// every table thread counts its ids from the same start.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/threads/wyr_msg.h"
#include "runtime/net/wyr_socket.h"

typedef struct bio_st BIO;
typedef struct ssl_session_st SSL_SESSION;

// TAG_MSG types of the network thread's operations.
enum : uint32_t {
  ZV_NET_MSG_CONNECT = 30,
  ZV_NET_MSG_ACCEPT = 31,
  ZV_NET_MSG_SEND = 32,      // send and send to
  ZV_NET_MSG_RECV = 33,      // receive and receive from
  ZV_NET_MSG_CANCEL = 35,
  ZV_NET_MSG_SSL_CONNECT = 36,
  ZV_NET_MSG_SSL_SEND = 37,
  ZV_NET_MSG_SSL_RECV = 38,
  ZV_NET_MSG_CLOSE = 39,     // zv_close and zv_free_ssl, run by the network thread
};

// The receive-some flag of a receive.
typedef enum NET_RECV_FLAG {
  NET_RECV_ALL = 0,   // complete only when the whole length has arrived
  NET_RECV_SOME = 1,  // complete as soon as any bytes arrived
} NET_RECV_FLAG;

// Answer of a connect or TLS connect.
struct TAG_NET_CONNECT_RESP_DATA {
  int32_t _sock;    // the caller's socket, or the TLS connection's descriptor
  int32_t _result;  // as passed to the callback
  int32_t _detail;  // platform error number or TLS library value of a failure, else 0
};

// Answer of an accept.
struct TAG_NET_ACCEPT_RESP_DATA {
  int32_t _listen_sock;  // the listening socket
  int32_t _result;
  int32_t _accept_sock;  // the accepted socket (non-blocking), -1 when none; the caller owns it
};

// Answer of a send, send to or TLS send.
struct TAG_NET_SEND_RESP_DATA {
  int32_t _sock;
  int32_t _result;
  uint64_t _msg_id;    // the operation's id (0 for TLS sends)
  const void* _data;   // the caller's data
  uint32_t _length;    // bytes requested
  uint32_t _done;      // bytes actually sent
};

// Answer of a receive, receive from or TLS receive.
struct TAG_NET_RECV_RESP_DATA {
  WYR_SOCKADDR* _source;  // the caller's record, filled by receive-from; null otherwise
  int32_t _sock;
  int32_t _result;
  uint64_t _msg_id;       // the operation's id (0 for TLS receives)
  void* _buffer;          // the caller's buffer
  uint32_t _length;       // bytes requested
  uint32_t _done;         // bytes actually received; for receive-from the datagram's real
                          // length, above _length when it was cut to fit the buffer
  int32_t _detail;        // platform error number of a failed plain receive, else 0
};

// ---- The thread ----

// Starts the network thread (a table thread with a notice) and, once per run, the
// TLS library and its two client contexts. Makes the process ignore SIGPIPE: OpenSSL
// writes to its sockets without MSG_NOSIGNAL. Call it on a table thread; it blocks
// until the thread's start is done. Returns 0 or the thread creation's error.
int zv_net_reactor_init();
int zv_net_wrap_init();
// Stops the network thread and blocks until it has ended. Operations still waiting
// for readiness are answered with 9983 first. Returns 0.
int zv_net_reactor_uninit();
int zv_net_wrap_uninit();
// True while the network thread runs.
bool zv_net_reactor_running();

// A CA file (PEM) that the TLS client contexts trust in addition to the system's
// default locations; empty for none. Read when the network thread starts, so set it
// before. The engine start-up sets it from the local setting "network" /
// "tls_extra_ca_file", which no settings answer can change. Any thread.
void zv_net_set_tls_extra_ca_file(const std::string& path);
std::string zv_net_get_tls_extra_ca_file();

// ---- Synchronous socket calls, any thread ----

int zv_socket(int family, int type, int protocol, int* out_sock, int ignored);
int zv_bind(int sock, const WYR_SOCKADDR* address);
int zv_listen(int sock, int backlog);
// Closes a socket without waiting for the network thread: the close is posted to it
// (it owns every descriptor it may watch) and runs there after the caller's earlier
// operations; those still waiting on the socket are answered with 9981 first. Never
// close a socket the network thread may have watched by other means. 0 once posted;
// done at once (and its result returned) when there is no network thread to take
// it.
int zv_close(int sock);
int zv_getsockname(int sock, WYR_SOCKADDR* out_address);

// ---- TLS connection objects ----

// A TLS client connection object (an SSL BIO over a connect BIO) in non-blocking
// mode, on the first client context, or the second when strict. The owner releases
// it with zv_free_ssl once no operation on it is outstanding. 0, or -1 (all bits
// set) when it cannot be made (the network thread never started, no memory).
int zv_socket_ssl(BIO** out_connection, bool strict);
// BIO_free_all of a connection object, which closes its socket: posted to the network
// thread like zv_close (operations still waiting on the object are answered with
// 9981 there first). Null is ignored.
void zv_free_ssl(BIO* connection);

// ---- Asynchronous operations ----
//
// Called on a table thread; the callback runs later on that same thread. Each writes
// the operation's id and returns 0, or returns a code and writes 0 (no callback
// then): 111026 without memory, 111025 when the network thread has stopped (or never
// started), 111033 when its queue for the caller is full.

// Connects to a dotted IPv4 text (1 to 15 characters, else 111041) and a port in
// host order.
int zv_asyn_connect(int sock, const char* ip, uint16_t port, msg_callback cb, void* user, uint64_t* out_id);
// Connects to an IPv4 or IPv6 address and a port in network order.
int zv_asyn_connect1(int sock, const WYR_IPADDR& address, uint16_t port_net, msg_callback cb, void* user,
                     uint64_t* out_id);
// The accepted socket belongs to the caller, also when the answer carries 9981 (the
// accept completed before the withdrawal reached the network thread).
int zv_asyn_accept(int listen_sock, msg_callback cb, void* user, uint64_t* out_id);
int zv_asyn_send(int sock, const void* data, uint32_t length, msg_callback cb, void* user, uint64_t* out_id);
int zv_asyn_send_to(int sock, const WYR_SOCKADDR* destination, const void* data, uint32_t length,
                    msg_callback cb, void* user, uint64_t* out_id);
int zv_asyn_recv(int sock, void* buffer, uint32_t length, msg_callback cb, void* user, uint64_t* out_id,
                 NET_RECV_FLAG flag);
// Always receive-some; *source is filled with the sender. The answer's _done is the
// datagram's real length: a datagram longer than the buffer is cut, and _done above
// length says so (only length bytes are in the buffer).
int zv_asyn_recv_from(int sock, WYR_SOCKADDR* source, void* buffer, uint32_t length, msg_callback cb,
                      void* user, uint64_t* out_id);

// TLS connect to a dotted IPv4 text (111041 as for zv_asyn_connect). The server's
// certificate must be valid for that IP address.
int zv_asyn_connect_ssl(BIO* connection, const char* ip, uint16_t port, msg_callback cb, void* user,
                        uint64_t* out_id);
// TLS connect to an IPv4 address word and a port in network order. The certificate
// is checked against server_name: a host name (also sent as the server name
// indication) or an IP literal. Without a server name there is nothing to check the
// certificate against and the connect is refused with 111041.
int zv_asyn_connect_ssl1(BIO* connection, uint32_t ipv4, uint16_t port_net, const char* server_name,
                         msg_callback cb, void* user, uint64_t* out_id);
// TLS on a stream socket that is already connected (a protocol that upgrades its
// connection, such as FTP's AUTH TLS): a TLS client connection object over sock, on
// the first client context or the second when strict. The object owns sock from
// here and closes it when freed (zv_free_ssl). 0, 111041 for a bad argument, or -1
// when it cannot be made.
int zv_socket_ssl_over(BIO** out_connection, int sock, bool strict);
// Runs the client handshake on such an object; the callback gets its result as a
// connect's. The certificate is checked against server_name as for
// zv_asyn_connect_ssl1. resume: a session of an earlier connection to the same
// server to offer (null for none); the object takes a reference of its own. group:
// the only key-exchange group (an OpenSSL NID) to offer, in place of the machine's
// list (0: that list): the one that server settled on before, whose key share then
// goes in the first hello; a server that takes only another answers with a retry
// request (a round trip and a key pair more), one that takes none of it refuses.
int zv_asyn_start_ssl(BIO* connection, const char* server_name, SSL_SESSION* resume, int group, msg_callback cb,
                      void* user, uint64_t* out_id);
// The session of a connection object with a reference for the caller (released with
// zv_ssl_session_free), null when it has none. Call it only while no operation on
// the object is outstanding: the network thread may be inside the library with it.
SSL_SESSION* zv_ssl_get_session(BIO* connection);
// Whether the handshake resumed the offered session. Same condition as above.
bool zv_ssl_session_reused(BIO* connection);
// The key-exchange group (NID) the handshake settled on, 0 before one or without
// one. Same condition as above.
int zv_ssl_negotiated_group(BIO* connection);
// Null is ignored. Any thread.
void zv_ssl_session_free(SSL_SESSION* session);
// 111172 when the connection has no descriptor yet (not connected).
int zv_asyn_send_ssl(BIO* connection, const void* data, uint32_t length, msg_callback cb, void* user,
                     uint64_t* out_id);
int zv_asyn_recv_ssl(BIO* connection, void* buffer, uint32_t length, msg_callback cb, void* user,
                     uint64_t* out_id, NET_RECV_FLAG flag);

// Withdraws an operation of the calling thread: its callback then comes with 9981,
// at once when it waits for readiness. 0 (also for an id that is not outstanding),
// or the post's error when the cancel cannot be sent (the operation is withdrawn all
// the same and its answer will carry 9981).
int zv_cancel_net_msg(uint64_t id);

// Operations waiting for readiness on the network thread now. For tests and
// statistics; any thread (a snapshot).
uint32_t zv_net_waiting_count();
// Receive system calls the network thread made on stream sockets since the process
// started. For benchmarks; any thread.
uint64_t zv_net_recv_call_count();
