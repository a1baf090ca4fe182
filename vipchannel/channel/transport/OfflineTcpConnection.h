// OfflineTcpConnection: one non-blocking TCP connection of the channel's transport,
// driven by the channel thread's libev loop, with TLS on it when the service's URL asks
// for it (the default): the process's client context, the server name sent and the
// chain and the name or address always checked.
//
// TcpSendAll connects (and handshakes) first; TcpRecvOnce reports after the first
// bytes, TcpRecvAll when the buffer is full. Each outcome goes to the listener; a
// failure is reported once (11100 connect failed, 11101 send, 11102 receive, peer
// closed or no byte moved within the I/O limit, 11107 TLS) and the connection then
// does nothing more. The listener may not destroy the connection inside a callback.
// Channel thread only.
#pragma once

#include <ev.h>

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
class OfflineTcpConnection;

class OfflineTcpConnectionEvent {
 public:
  virtual ~OfflineTcpConnectionEvent() = default;
  virtual void OnTcpConnectionError(OfflineTcpConnection* connection, int code) = 0;
  virtual void OnTcpConnectionSend(OfflineTcpConnection* connection, int count) = 0;
  virtual void OnTcpConnectionRecv(OfflineTcpConnection* connection, int count) = 0;
};

class OfflineTcpConnection {
 public:
  enum State { kNew = 0, kConnecting = 2, kConnected = 3, kHandshaking = 4, kFailed = 8 };

  // address: IPv4 in network byte order; port in host order. tls_name: what the
  // server's certificate must name (the URL's host); empty for plain TCP. The address
  // info pointer is kept and not read.
  OfflineTcpConnection(OfflineTcpConnectionEvent* listener, uint32_t address, uint16_t port, void* addrinfo,
                       const std::string& tls_name = std::string());
  ~OfflineTcpConnection();
  OfflineTcpConnection(const OfflineTcpConnection&) = delete;
  OfflineTcpConnection& operator=(const OfflineTcpConnection&) = delete;

  // Takes the channel thread's loop and makes the socket: 0, 11100 off the channel
  // thread, or the platform's error number.
  uint32_t Init();
  // Stops the watchers and the timer, closes the socket (and its TLS).
  void Uninit();
  // Buffers are borrowed; they must stay until the outcome.
  uint32_t TcpSendAll(const char* buffer, uint32_t length);
  uint32_t TcpRecvOnce(char* buffer, uint32_t capacity);
  uint32_t TcpRecvAll(char* buffer, uint32_t capacity);
  uint32_t TcpConnect();
  int LibevOpenWrite();
  int LibevOpenRead();
  static void TcpConnectWriteCb(struct ev_loop* loop, ev_io* watcher, int events);
  static void TcpConnectReadCb(struct ev_loop* loop, ev_io* watcher, int events);
  uint32_t SendData();
  uint32_t RecvData();
  void NotifySendResult();
  void NotifyRecvResult();

  int state() const { return m_state; }
  bool tls() const { return !m_tlsName.empty(); }

 private:
  static void IdleCb(struct ev_loop* loop, ev_timer* timer, int events);
  void OnIo(int fired);
  void FinishConnect();
  void Handshake();
  void Progress();  // a byte moved: the I/O limit starts again
  void Fail(int code);
  void Want(int events);
  // One read or write of the socket or its TLS: bytes (> 0), 0 closed, -2 would block
  // (*wants says on what), -1 failed.
  long ReadSome(char* buffer, size_t size, int* wants);
  long WriteSome(const char* data, size_t size, int* wants);

  uint32_t m_address;
  uint16_t m_port;
  struct ev_loop* m_loop = nullptr;
  ev_io m_readWatcher{};
  ev_io m_writeWatcher{};
  ev_timer m_idle{};
  int m_fd = -1;
  OfflineTcpConnectionEvent* m_listener;
  int m_state = kNew;
  const char* m_sendBuffer = nullptr;
  uint32_t m_sendLength = 0;
  uint32_t m_sent = 0;
  char* m_recvBuffer = nullptr;
  uint32_t m_recvCapacity = 0;
  uint32_t m_received = 0;
  bool m_recvAll = false;
  // What the pending send and receive wait on (EV_READ or EV_WRITE; TLS may want the
  // other direction).
  int m_sendWants = EV_WRITE;
  int m_recvWants = EV_READ;
  void* m_addrinfo;
  std::string m_tlsName;
  SSL* m_ssl = nullptr;
};
