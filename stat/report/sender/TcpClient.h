// TcpClient: the report library's non-blocking TCP client: one connection to one
// collector for one exchange, driven by the libev loop of the instance's report
// thread. Used only on that thread. Each started step (connect, send, receive) ends
// with exactly one callback: 0 for success, an errno value, or 110 for a time-out.
// The client does not own the buffers it sends from and receives into.
#pragma once

#include <ev++.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "stat/report/base/ZVStatBuffer.h"

namespace zvstat {

class TcpClient {
 public:
  static constexpr int kTimeout = 110;  // the time-out result, whatever the platform's number

  using ConnectCallback = void (*)(TcpClient* client, void* user, int result);
  using IoCallback = void (*)(TcpClient* client, ZVStatBuffer* buffer, size_t done, void* user, int result);

  explicit TcpClient(struct ev_loop* loop);
  ~TcpClient() { close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Resolves host (blocking getaddrinfo) and starts connecting: when the results hold
  // an IPv6 address, to the first result; else to the first IPv4 one. 0 when under
  // way; else an errno value (EAI errors and "no address" give EHOSTUNREACH) and
  // the socket is closed.
  int connect(const char* host, uint16_t port, ConnectCallback cb, void* user, uint32_t timeout_s);
  // Writes length bytes of buffer; 0, or -1 when a send is pending or not connected.
  int send(ZVStatBuffer* buffer, size_t length, IoCallback cb, void* user, uint32_t timeout_s);
  // Reads exactly length bytes into buffer; 0, or -1 when a receive is pending or not
  // connected. The end of the stream before length bytes ends it with ECONNRESET.
  int recv(ZVStatBuffer* buffer, size_t length, IoCallback cb, void* user, uint32_t timeout_s);
  // Stops everything and closes the socket (no callback).
  void close();

  int state() const { return m_state; }

 private:
  enum { kIdle = 0, kConnecting = 1, kConnected = 2 };

  static bool setnonblock(int fd);
  // Keeps user for the callback, watches the socket for events and arms the time-out.
  void wait_for(ev::io& watcher, int events, void* user, uint32_t timeout_s);
  void reset_timer(uint32_t timeout_s);
  void send_data();
  void recv_data();
  void notify_send_result(int result);
  void notify_recv_result(int result);
  void try_to_stop_io();
  void try_to_stop_timer();
  void ev_writeable_callback(ev::io& w, int revents);
  void ev_readable_callback(ev::io& w, int revents);
  void ev_timeout_callback(ev::timer& w, int revents);

  struct ev_loop* m_loop;
  ev::io m_write;
  ev::io m_read;
  ev::timer m_timer;
  int m_fd = -1;
  int m_state = kIdle;

  ZVStatBuffer* m_send_buffer = nullptr;
  size_t m_send_length = 0;
  size_t m_sent = 0;
  ZVStatBuffer* m_recv_buffer = nullptr;
  size_t m_recv_length = 0;
  size_t m_received = 0;

  ConnectCallback m_connect_cb = nullptr;
  IoCallback m_send_cb = nullptr;
  IoCallback m_recv_cb = nullptr;
  void* m_user = nullptr;
};

}  // namespace zvstat
