// TcpClient: one non-blocking TCP connection to an IPv4 address and port, with a connect
// time-out, on the access client thread's libuv loop.
//
// Runs on that thread only (no lock). No result reaches the owner from inside a libuv
// callback: every completion (connect, time-out, write, read) is posted to the thread as
// a task whose id the client keeps, so TryClose (and the destructor) withdraw every
// result that has not run: after TryClose no callback of this client runs. The libuv
// handle may outlive the object; it points back through its data pointer, which the
// destructor clears, and its close callback frees it.
//
// One connection per instance: construct, Create, SetConnectTimeout, Connect; after the
// connect callback reported 0, Send and Recv as often as needed; TryClose; destroy.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/src/common/Timer.h"

namespace zvuagc {

class TcpClient {
 public:
  enum {
    E_TCP_CLIENT_INIT = 0,
    E_TCP_CLIENT_CREATED = 1,
    E_TCP_CLIENT_CLOSING = 2,
    E_TCP_CLIENT_CLOSED = 3,
    E_TCP_CLIENT_CONNECTING = 4,
    E_TCP_CLIENT_CONNECTED = 5,
    E_TCP_CLIENT_SENDING = 6,
    E_TCP_CLIENT_SEND_OVER = 7,
    E_TCP_CLIENT_RECVING = 8,
    E_TCP_CLIENT_RECV_DATA = 9,
    E_TCP_CLIENT_CONNECT_FAIL = 10,
    E_TCP_CLIENT_SEND_FAIL = 11,
    E_TCP_CLIENT_RECV_FAIL = 12,
  };
  using ConnectCallback = std::function<void(int)>;
  using SendCallback = std::function<void(int)>;
  using RecvCallback = std::function<void(int, const std::vector<char>&)>;

  explicit TcpClient(ThreadHelper* thread);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Makes the handle: 0 (also when already created and unused); 5208 later; 5207 without
  // a thread; libuv's code.
  int Create();
  // Milliseconds; all bits set (the default) waits for libuv alone.
  void SetConnectTimeout(uint64_t ms) { m_connect_timeout = ms; }
  // Starts connecting to a dotted IPv4 address; cb later gets 0, a negative libuv code or
  // 3503. 5200 when not just created; UV_EINVAL for a name, an IPv6 text or a port above
  // 65535 (no callback then).
  int Connect(const std::string& ip, uint32_t port, ConnectCallback cb);
  // Writes a copy of data; cb gets each write's status (the latest callback given serves
  // every write still in flight). 5202 when not connected, 5203 for no bytes.
  int Send(const std::vector<char>& data, SendCallback cb);
  // Starts reading: cb gets (0, bytes) per block, (UV_EOF, {}) at the peer's end, (code,
  // {}) on an error. A second call answers 0 and keeps the first callback.
  int Recv(RecvCallback cb);
  // Withdraws every pending result and closes the handle.
  void TryClose();
  // Stops and destroys *timer and sets it to null.
  void CloseTimer(Timer** timer);

  int GetState() const { return m_state; }

 private:
  struct WriteReq {
    uv_write_t req;
    uv_buf_t buf;
    std::vector<char> data;
  };
  static void OnConnect(uv_connect_t* req, int status);
  static void OnSend(uv_write_t* req, int status);
  static void OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void OnRecv(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnClose(uv_handle_t* handle);
  void OnTimeOut(int code);
  void CancelPosted();

  bool m_reading = false;
  int m_state = E_TCP_CLIENT_INIT;
  ThreadHelper* m_thread;
  uv_tcp_t* m_handle = nullptr;
  Timer* m_connect_timer = nullptr;
  uint64_t m_connect_timeout = UINT64_MAX;
  ConnectCallback m_connect_cb;
  SendCallback m_send_cb;
  RecvCallback m_recv_cb;
  int64_t m_connect_task_id = -1;
  std::set<int64_t> m_send_task_ids;
  std::set<int64_t> m_recv_task_ids;
};

}  // namespace zvuagc
