// tavmTcpConnection: one non-blocking TCP connection of the query module, driven by
// libev watchers on the query thread's loop, for one request and its reply.
//
// The host name is looked up off the query thread, on a short-lived worker, so that a
// slow resolver never stalls the query thread or the task layer waiting on it; the
// answer comes back through an ev_async watcher. Closing or destroying the connection
// while the lookup runs abandons it: the worker keeps only its shared state and ends
// on its own. Everything else runs on the query thread; every event goes to the
// owning tavmHttpClient, which may destroy the connection inside the callback.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

struct ev_loop;
struct ev_io;
class tavmHttpClient;

// Codes of the connection (also seen by tavmHttpClient's listener).
enum tavmTcpResult : int32_t {
  TAVM_TCP_OK = 0,
  TAVM_TCP_LOOKUP_FAILED = -1,     // the host does not resolve
  TAVM_TCP_LOOKUP_EMPTY = -2,      // it resolves to nothing
  TAVM_TCP_NOTHING_PENDING = -100, // nothing to send or receive, a receive already pending, or the connect failed at once
  TAVM_TCP_SEND_FAILED = -101,
  TAVM_TCP_RECV_FAILED = -102,
  TAVM_TCP_EMPTY_REQUEST = -107,
  TAVM_TCP_NO_MEMORY = 111026,     // memory or a worker thread could not be had
};

// The name lookup the connections use: fills address and length with the first
// address of host for a stream socket; 0, -1 when the name does not resolve, -2 when it
// resolves to nothing. Runs on a lookup worker, never on the query thread.
using tavm_lookup_fn = int32_t (*)(const std::string& host, uint16_t port, sockaddr_storage* address,
                                   socklen_t* length);
// Replaces the lookup (null: the system resolver again). For tests; call while no
// query runs.
void tavm_set_lookup_function(tavm_lookup_fn fn);
// The system resolver's lookup (getaddrinfo, any family).
int32_t tavm_system_lookup(const std::string& host, uint16_t port, sockaddr_storage* address, socklen_t* length);

class tavmTcpConnection {
 public:
  enum State { STATE_IDLE = 0, STATE_RESOLVING = 1, STATE_CONNECTING = 2, STATE_CONNECTED = 3 };

  tavmTcpConnection(tavmHttpClient* client, const std::string& host, uint16_t port, struct ev_loop* loop);
  ~tavmTcpConnection();
  tavmTcpConnection(const tavmTcpConnection&) = delete;
  tavmTcpConnection& operator=(const tavmTcpConnection&) = delete;

  // Starts the lookup and then the connect; request becomes the pending send (the
  // caller keeps it alive until OnTcpConnectionSend or an error). 0, -107 for an
  // empty request, or Init's code. A failure later on arrives as an error.
  int32_t reqConnect(const char* request, uint32_t length);
  // Starts the lookup on its worker; state 0 until it answers. 0 or 111026.
  int32_t Init();
  // One read of up to size bytes; -100 while a receive is pending.
  int32_t TcpRecvOnce(char* buffer, uint32_t size);
  // Reads until size bytes arrived; -100 while a receive is pending.
  int32_t TcpRecvAll(char* buffer, uint32_t size);
  // Stops both watchers, abandons a running lookup and closes the socket.
  void Uninit();

  int32_t GetState() const { return m_state; }

 private:
  struct Lookup;
  static void OnLookupAsync(struct ev_loop* loop, struct ev_async* watcher, int events);
  static void OnWritable(struct ev_loop* loop, ev_io* watcher, int events);
  static void OnReadable(struct ev_loop* loop, ev_io* watcher, int events);
  void OnLookupDone();
  void StartConnect();
  void SendPending();
  void ReadPending();
  int32_t StartRecv(char* buffer, uint32_t size, bool once);
  void Fail(int32_t code);

  tavmHttpClient* m_client;
  std::string m_host;
  uint16_t m_port;
  struct ev_loop* m_loop;
  int32_t m_fd = -1;
  sockaddr_storage m_address{};  // the first resolved address
  socklen_t m_addressLength = 0;
  std::unique_ptr<ev_io> m_read;
  std::unique_ptr<ev_io> m_write;
  std::shared_ptr<Lookup> m_lookup;  // the running lookup, shared with its worker
  int32_t m_state = STATE_IDLE;
  // The pending send.
  const char* m_sendData = nullptr;
  uint32_t m_sendLength = 0;
  uint32_t m_sent = 0;
  // The pending receive.
  char* m_recvBuffer = nullptr;
  uint32_t m_recvSize = 0;
  uint32_t m_received = 0;
  bool m_recvOnce = false;
};
