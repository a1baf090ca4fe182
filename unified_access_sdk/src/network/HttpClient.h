// HttpClient: one HTTP/1.1 GET or POST to an IPv4 address and port, with the 301 and 302
// redirects that follow from it, for the access client's own servers (GSLB queries and
// the gateway).
//
// Runs on the access client thread only, over one TcpClient at a time. The answer must
// be 200 with a Content-Length, or a redirect (at most five are followed); the body is
// delivered whole. The finish callback runs exactly once for a started request, as its
// own posted task (so the owner may close and release the client inside it), unless the
// owner calls TryClose first. The whole exchange (connect to last body byte, redirects
// included) is bounded by a time-out.
//
// Stages of the finish callback: 0 success; 1 a redirect's request failed to start;
// 2 connect; 3 building or writing the request; 4 receiving or reading the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/src/common/Timer.h"
#include "unified_access_sdk/src/network/HttpResponse.h"
#include "unified_access_sdk/src/network/TcpClient.h"

namespace zvuagc {

class HttpRequest {
 public:
  enum {
    E_HTTP_REQUEST_METHOD_UNKNOWN = -1,
    E_HTTP_REQUEST_METHOD_GET = 0,
    E_HTTP_REQUEST_METHOD_POST = 1,
  };
  struct ReqHeader {
    int32_t method = E_HTTP_REQUEST_METHOD_UNKNOWN;  // set by Get and Post
    std::string host = "******";                     // the Host header, not the address dialled
    std::string uri;                                 // the target without its leading "/"
    bool keep_alive = false;                         // Connection: keep-alive, else close
    std::string content_type = "application/octet-stream";
    std::map<std::string, std::string> extra_headers;  // sent after the fixed ones, in key order
  };
};

class HttpClient {
 public:
  enum {
    E_HTTP_CLIENT_INIT = 0,
    E_HTTP_CLIENT_CLOSED = 1,
    E_HTTP_CLIENT_CONNECTING = 2,
    E_HTTP_CLIENT_SENDING = 3,
    E_HTTP_CLIENT_SEND_OVER = 4,
    E_HTTP_CLIENT_RECV_HEADER = 5,
    E_HTTP_CLIENT_RECV_CONTENT = 6,
    E_HTTP_CLIENT_CONNECT_FAIL = 7,
    E_HTTP_CLIENT_SEND_FAIL = 8,
    E_HTTP_CLIENT_RECV_FAIL = 9,
  };
  // (body, error, stage); the body is empty on every failure.
  using FinishCallback = std::function<void(const std::vector<char>&, int, int)>;

  // The longest request head (request line and fixed headers) and redirect chain.
  static constexpr size_t kMaxHeadBytes = 1024;
  static constexpr int kMaxRedirects = 5;
  static constexpr uint64_t kDefaultExchangeTimeoutMs = 15000;

  explicit HttpClient(ThreadHelper* thread);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // 0: started, cb runs once later. Otherwise nothing was started: 5309 for a used or
  // closed client, 2001 for a control byte in the host, target, content type or an extra
  // header, or a head over 1024 bytes; the TCP client's code (a bad address text).
  int Get(const std::string& ip, uint32_t port, const HttpRequest::ReqHeader& header,
          const std::vector<char>& body, FinishCallback cb);
  int Post(const std::string& ip, uint32_t port, const HttpRequest::ReqHeader& header,
           const std::vector<char>& body, FinishCallback cb);
  void SetStatInfo(const std::string& prefix, int64_t report_id) {
    m_stat_prefix = prefix;
    m_report_id = report_id;
  }
  // Milliseconds; 0 keeps the TCP client's own (none).
  void SetConnectTimeout(uint64_t ms) { m_connect_timeout = ms; }
  // Milliseconds for the whole exchange (default 15000); set before Get or Post.
  void SetExchangeTimeout(uint64_t ms) { m_exchange_timeout = ms; }
  // Closes the connection and withdraws a finish callback that has not run.
  void TryClose();

  int GetStatus() const { return m_status; }
  const HttpResponse::RespHeader& GetResponseHeader() const { return m_reader.header(); }
  // The request bytes as they go out (header, CR LF, body, CR LF): empty when they
  // cannot be built.
  static std::vector<char> BuildRequest(const HttpRequest::ReqHeader& header, const std::vector<char>& body);
  // 0, or 2001 when the head cannot be built safely.
  static int CheckRequest(const HttpRequest::ReqHeader& header, const std::vector<char>& body);

 private:
  int BasicMethod(const std::string& ip, uint32_t port, FinishCallback cb);
  int CreateTcpClient();
  int Connect(const std::string& ip, uint32_t port);
  void OnTcpClientConnect(int error);
  int Send(const std::vector<char>& data);
  void OnTcpClientSend(int error);
  int Recv();
  void OnTcpClientRecv(int error, const std::vector<char>& bytes);
  void HandleResponse(const std::vector<char>& bytes);
  void DoRedirect();
  void PostFinishStop(const std::vector<char>& body, int error, int stage);
  void OnExchangeTimeout();
  void AddWholeStartStat();
  void AddWholeStopStat(int error);
  void AddConnectTriggerStat();
  void AddConnectSuccessStat();
  void AddSendTriggerStat();
  void AddRecvSuccessStat();
  void Stat(const char* name, int64_t value, bool accumulate);
  void StatAvg(const char* name, int64_t value);

  ThreadHelper* m_thread;
  std::unique_ptr<TcpClient> m_tcp_client;
  HttpResponseReader m_reader;
  HttpRequest::ReqHeader m_request_header;
  std::vector<char> m_request_body;
  int m_status = E_HTTP_CLIENT_INIT;
  bool m_redirecting = false;
  int m_redirects = 0;
  bool m_finished = false;  // the finish callback was posted (or TryClose ran)
  uint64_t m_connect_timeout = UINT64_MAX;
  uint64_t m_exchange_timeout = kDefaultExchangeTimeoutMs;
  std::unique_ptr<Timer> m_exchange_timer;
  int64_t m_report_id = -1;
  std::string m_stat_prefix;
  // Microseconds of the monotonic clock.
  int64_t m_request_start_us = 0, m_connect_start_us = 0, m_last_io_us = 0;
  int64_t m_finish_task_id = -1;
  FinishCallback m_finish_cb;
};

}  // namespace zvuagc
