// TcpConnection: one asynchronous TCP connection, plain or TLS, run by the network
// thread. Created and driven on the download thread; every result reaches its
// ConnectionListener there.
//
// At most one operation per direction is outstanding: a connect or send, and a
// receive or accept; a plain connection may keep one more receive posted behind its
// receive (RecvAhead), so that the socket is read on while the listener handles the
// bytes of the first. Each direction keeps its own time-out on the thread's timing
// wheel; a time-out tells the listener and leaves the operation outstanding (the
// listener typically closes).
//
// Never delete a connection while an operation is outstanding: Close() withdraws
// the operations and the connection deletes itself when the last withdrawn callback
// has come back (at once when nothing is outstanding). The owner must not touch it
// after Close(). Connections are therefore always made with new.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/net/BufferManager.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/net/zv_net_reactor.h"

// What a connection reports, on the download thread. Results of completed
// operations arrive unchanged (0, 111170, 111171, 111175, 111169, 111180 to 111182, ...); withdrawn
// operations (9981) never arrive.
class ConnectionListener {
 public:
  virtual void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) = 0;
  virtual void HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA* data) = 0;
  // On success the listener either takes the buffer (data->_buffer) and calls
  // MemDelegated, or leaves it to the connection, which releases it at the next
  // receive or at destruction.
  virtual void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) = 0;
  // The accepted socket (data->_accept_sock) belongs to the listener.
  virtual void HandleAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) = 0;
  virtual void OnConnectTimeOut() = 0;
  virtual void OnSendTimeOut() = 0;
  virtual void OnRecvTimeOut() = 0;
  virtual void OnAcceptTimeOut() = 0;

 protected:
  ~ConnectionListener() = default;
};

// Kinds of a connection's time-outs.
enum CONNECTION_TIMER_TYPE {
  CONNECTION_TIMER_RECV_RETRY = 1,  // a delegated receive waits for memory
  CONNECTION_TIMER_CONNECT = 2,
  CONNECTION_TIMER_SEND = 3,
  CONNECTION_TIMER_RECV = 4,
  CONNECTION_TIMER_ACCEPT = 5,
};

class TcpConnection {
 protected:
  // Frees the TLS object or closes the sockets; releases the buffers. Only the
  // connection itself deletes itself (see Close).
  virtual ~TcpConnection();

 public:
  // Completion of the in-place Send: (result, the caller's data, context).
  typedef void (*SendCompletion)(int32_t result, const void* data, void* context);

  // Receive buffers come from memory (and go back through memory_free) when
  // delegated; otherwise they are plain allocations.
  TcpConnection(ConnectionListener* listener, IDataMemoryManager* memory, IDataMemoryFree* memory_free,
                bool delegated);

  // Connections not yet deleted, closed ones still waiting for their last answers
  // among them. Whoever tears down what their buffers go back to waits for 0.
  static int LiveCount();

  // Takes the address and the port (network order). TLS: an IPv6 address is
  // refused (116003); makes the TLS connection object and keeps server_name, which
  // the server's certificate must match (a host name or an IP literal). Plain: makes
  // the stream socket. 0, or the error of that step.
  virtual int Init(const WYR_IPADDR& address, uint16_t port_net, bool tls, int ignored,
                   const std::string& server_name);
  // Takes over a connection that is already open, as a keep-alive pool hands it out:
  // the connected stream socket (plain) or the connected TLS connection object with
  // its session (tls; sock is ignored). The connection counts as connected at once:
  // no Connect is needed and the next Send goes out on it. 111036 when the
  // connection was initialised already, 111041 without a socket or object.
  int Adopt(const WYR_IPADDR& address, uint16_t port_net, bool tls, int sock, BIO* tls_connection,
            const std::string& server_name);
  // Gives the open connection away instead of closing it: the socket, or the TLS
  // object (whose socket is then *sock too). Only with no operation outstanding,
  // else false and nothing changes. Afterwards the connection owns nothing; Close
  // deletes it without touching the socket.
  bool Detach(int* sock, BIO** tls_connection);
  // Starts connecting; HandleConnect follows. timeout_ms 0: no time-out.
  // 111178 while a connect or send is outstanding.
  virtual int Connect(uint32_t timeout_ms);
  // Copies the data and sends it; HandleSend follows. 111178 while a connect or send
  // is outstanding (the buffer of a send in flight is never touched).
  virtual int Send(const char* data, uint32_t length, uint32_t timeout_ms);
  // Sends the caller's data in place, without a copy and without a time-out; the
  // completion gets every result, 9981 included. The data must stay valid until then.
  int Send(const char* data, uint32_t length, SendCompletion completion, void* context);
  // Receives length bytes (flag NET_RECV_SOME: as soon as any arrived); HandleRecv
  // follows. A delegated receive over the task's memory budget is retried after 20,
  // 30, ... 100 ms instead of failing. 111178 while a receive or accept is outstanding.
  virtual int Recv(uint32_t length, NET_RECV_FLAG flag, uint32_t timeout_ms);
  // Posts a second receive of length bytes behind the outstanding one, into a buffer of
  // its own (from the task's memory when delegated, within the budget: no retry). The
  // network thread reads it only once the first has its bytes, so HandleRecv gets the
  // two answers in order; from the first answer on, the second is the outstanding
  // receive (RecvMsgId, the receive time-out), and the listener may post the next one
  // behind it. Plain connections only. 0, 111178 without a receive outstanding into a
  // buffer of the connection's or with one posted ahead already, 111041 in TLS mode or
  // after Close, 111026 when no buffer could be had.
  int RecvAhead(uint32_t length, NET_RECV_FLAG flag);
  // A receive is posted behind the outstanding one.
  bool HasRecvAhead() const { return m_aheadMsgId != 0; }
  // Receives some bytes into the connection's own buffer (SetRecvBufferSize), no
  // time-out.
  int Recv();
  void SetRecvBufferSize(uint32_t size);
  // Makes a listening stream socket on the local address. 0, the socket's error, or
  // -1 when binding or listening fails.
  virtual int Listen(const WYR_SOCKADDR* local, int backlog, int ignored);
  // Accepts one connection; HandleAccept follows.
  virtual int Accept(uint32_t timeout_ms);
  // Upgrades the connected plain socket (after a connect, or one taken with SetSock
  // from an accept) to TLS as the client: the handshake runs and HandleConnect
  // follows with its result (0, 111169, ...), under the connect time-out. The
  // certificate must match server_name (a host name or an IP literal). resume: the
  // session of an earlier connection to the same server to offer, or null; the
  // connection keeps a reference of its own. group: the only key-exchange group to
  // offer (TlsGroup of an earlier connection to that server), 0 for the machine's
  // list. From here sends and receives are TLS.
  // 111041 without a socket, in TLS mode already or after Close; 111178 while a
  // connect or send is outstanding.
  int StartTls(const std::string& server_name, SSL_SESSION* resume, uint32_t timeout_ms, int group = 0);
  // The TLS session with a reference for the caller (zv_ssl_session_free), null in
  // plain mode. Only while no operation is outstanding on the connection.
  SSL_SESSION* GetTlsSession();
  // Whether the TLS handshake resumed the offered session. Same condition.
  bool IsTlsSessionReused();
  // The key-exchange group (an OpenSSL NID) the TLS handshake settled on; 0 in plain
  // mode or before it. Same condition.
  int TlsGroup();

  // Withdraws every outstanding operation and deletes the connection when the last
  // withdrawn one has come back (at once when none is outstanding).
  virtual void Close();
  // Binds the socket to the next local port of s_bindPortForFtpPipe (six attempts,
  // three apart). 0 or -1; -1 at once, the counter unmoved, for a connection without
  // a socket of its own to bind (TLS mode: the connection object makes its socket
  // only when it connects).
  virtual int Bind();

  void CancelTimer();
  void CancelMsg(uint64_t id);
  // In delegated mode the listener took over the receive buffer.
  void MemDelegated();
  bool IsCanAlloc() const { return m_canAlloc; }
  bool IsTls() const { return m_tls; }
  const WYR_IPADDR& Address() const { return m_addr; }
  // Remote port, network order.
  uint16_t PortNet() const { return m_port; }
  void SetSock(int sock) { m_sock = sock; }
  int* GetSock() { return &m_sock; }
  int GetSockName(WYR_SOCKADDR* out);
  // The listening socket's local address (after Listen).
  int GetListenSockName(WYR_SOCKADDR* out);
  // Outstanding ids (0 when none), for owners and tests.
  uint64_t SendMsgId() const { return m_sendMsgId; }
  uint64_t RecvMsgId() const { return m_recvMsgId; }
  uint32_t RecvRetryDelay() const { return m_recvRetryDelay; }

  // The next local port Bind tries.
  static uint16_t s_bindPortForFtpPipe;

 protected:
  // Reports a connect that needed no network operation (an adopted connection) as
  // the network thread's answer would, through ConnectCallBack; a Close from the
  // listener deletes the connection only after the report has returned (and then
  // the caller must not touch it). On the connection's thread, outside its other
  // callbacks.
  void ReportConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data);
  virtual void ConnectCallBack(int32_t result, TAG_NET_CONNECT_RESP_DATA* data);
  virtual void SendCallBack(int32_t result, TAG_NET_SEND_RESP_DATA* data);
  virtual void RecvCallBack(int32_t result, TAG_NET_RECV_RESP_DATA* data);
  virtual void AcceptCallBack(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data);

 private:
  static void OnConnect(int32_t result, void* user, void* resp);
  static void OnSend(int32_t result, void* user, void* resp);
  static void OnSendInPlace(int32_t result, void* user, void* resp);
  static void OnRecv(int32_t result, void* user, void* resp);
  static void OnAccept(int32_t result, void* user, void* resp);
  static void OnTimer(uint64_t id, void* user1, void* user2);
  static void OnMemoryFreed(void* context);
  // The delegated receive that waited for memory, once more.
  void RetryRecv();

  // One timer per direction: the connect/send side and the receive/accept side.
  void StartTimer(CONNECTION_TIMER_TYPE kind, uint32_t ms);
  void CancelSendTimer();
  void CancelRecvTimer();
  // After a callback: deletes the connection when it was closed and nothing is
  // outstanding any more. True when it was deleted.
  bool DeleteIfDone();
  // Whether an answer goes to the listener: not after Close, and not a withdrawal.
  bool Report(int32_t result) const;

  ConnectionListener* m_listener;
  bool m_tls = false;
  WYR_IPADDR m_addr;                // remote address (IPv4 0.0.0.0 until Init)
  uint16_t m_port = 0;              // remote port, network order
  int m_sock = -1;
  int m_listenSock = -1;
  BIO* m_ssl = nullptr;             // TLS connection object (TLS mode)
  bool m_inited = false;
  std::string m_serverName;
  uint64_t m_sendMsgId = 0;         // outstanding connect or send
  uint64_t m_recvMsgId = 0;         // outstanding receive or accept
  SendCompletion m_sendCompletion = nullptr;
  void* m_sendContext = nullptr;
  BufferManager* m_sendBuffer;
  BufferManager* m_recvBuffer;      // of the outstanding receive
  BufferManager* m_aheadBuffer;     // of the receive posted behind it
  BufferManager* m_answeredBuffer = nullptr;  // of the receive being answered, during HandleRecv
  uint32_t m_answeredLength = 0;    // what that receive asked for
  uint64_t m_aheadMsgId = 0;        // the receive posted behind the outstanding one
  uint32_t m_aheadLength = 0;
  NET_RECV_FLAG m_aheadFlag = NET_RECV_SOME;
  uint64_t m_sendTimerId = 0;       // time-out of the connect or send
  uint64_t m_recvTimerId = 0;       // time-out (or retry) of the receive or accept
  NET_RECV_FLAG m_lastRecvFlag = NET_RECV_SOME;
  uint32_t m_lastRecvLength = 0;
  uint32_t m_lastRecvTimeout = 0;
  bool m_canAlloc = true;           // false while a delegated receive waits for memory
  bool m_delegated;
  uint32_t m_recvRetryDelay = 20;   // ms; back to 20 once memory was granted
  bool m_waitingForMemory = false;  // on the thread's data memory's waiter list
  char* m_ownRecvBuffer = nullptr;  // for the argument-less Recv
  uint32_t m_ownRecvSize = 0;
  bool m_recvIntoOwn = false;       // the outstanding receive uses the own buffer
  bool m_closed = false;            // Close() was called
  int m_inCallback = 0;             // depth of listener calls on the stack
};
