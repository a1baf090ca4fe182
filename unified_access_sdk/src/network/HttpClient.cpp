#include "unified_access_sdk/src/network/HttpClient.h"

#include <chrono>

#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A text that can stand in a request head: no control byte, so no line break to start
// a header of its own.
bool HeadSafe(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      return false;
  return true;
}

std::string Head(const HttpRequest::ReqHeader& h, size_t body_size) {
  const char* connection = h.keep_alive ? "keep-alive" : "close";
  std::string head;
  if (h.method == HttpRequest::E_HTTP_REQUEST_METHOD_GET && body_size == 0) {
    head = "GET /" + h.uri + " HTTP/1.1\r\nHost: " + h.host + "\r\nConnection: " + connection +
           "\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\n";
  } else {
    head = std::string(h.method == HttpRequest::E_HTTP_REQUEST_METHOD_GET ? "GET" : "POST") + " /" + h.uri +
           " HTTP/1.1\r\nHost: " + h.host + "\r\nContent-Length: " + std::to_string(body_size) +
           "\r\nContent-Type: " + h.content_type + "\r\nConnection: " + connection +
           "\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\n";
  }
  return head;
}

}  // namespace

HttpClient::HttpClient(ThreadHelper* thread) : m_thread(thread) {}

HttpClient::~HttpClient() { TryClose(); }

int HttpClient::CheckRequest(const HttpRequest::ReqHeader& header, const std::vector<char>& body) {
  if (!HeadSafe(header.host) || !HeadSafe(header.uri) || !HeadSafe(header.content_type))
    return ZVUAGC_ERR_PARAM_FORMAT_ERROR;
  for (const auto& [key, value] : header.extra_headers)
    if (key.empty() || !HeadSafe(key) || key.find(':') != std::string::npos || !HeadSafe(value))
      return ZVUAGC_ERR_PARAM_FORMAT_ERROR;
  if (Head(header, body.size()).size() > kMaxHeadBytes)
    return ZVUAGC_ERR_PARAM_FORMAT_ERROR;
  return 0;
}

std::vector<char> HttpClient::BuildRequest(const HttpRequest::ReqHeader& header, const std::vector<char>& body) {
  if (CheckRequest(header, body) != 0)
    return {};
  std::string head = Head(header, body.size());
  for (const auto& [key, value] : header.extra_headers)
    head += key + ": " + value + "\r\n";
  head += "\r\n";
  std::vector<char> out(head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

int HttpClient::Get(const std::string& ip, uint32_t port, const HttpRequest::ReqHeader& header,
                    const std::vector<char>& body, FinishCallback cb) {
  if (!m_redirecting && m_status != E_HTTP_CLIENT_INIT)
    return ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE;
  int rc = CheckRequest(header, body);
  if (rc != 0)
    return rc;
  m_request_header = header;
  m_request_header.method = HttpRequest::E_HTTP_REQUEST_METHOD_GET;
  m_request_body = body;
  return BasicMethod(ip, port, std::move(cb));
}

int HttpClient::Post(const std::string& ip, uint32_t port, const HttpRequest::ReqHeader& header,
                     const std::vector<char>& body, FinishCallback cb) {
  if (!m_redirecting && m_status != E_HTTP_CLIENT_INIT)
    return ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE;
  HttpRequest::ReqHeader h = header;
  h.method = HttpRequest::E_HTTP_REQUEST_METHOD_POST;
  int rc = CheckRequest(h, body);
  if (rc != 0)
    return rc;
  m_request_header = h;
  m_request_body = body;
  return BasicMethod(ip, port, std::move(cb));
}

int HttpClient::BasicMethod(const std::string& ip, uint32_t port, FinishCallback cb) {
  if (!m_redirecting && m_status != E_HTTP_CLIENT_INIT)
    return ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE;
  const bool first = !m_redirecting;
  m_redirecting = false;
  AddWholeStartStat();
  int rc = CreateTcpClient();
  if (rc == 0)
    rc = Connect(ip, port);
  if (rc != 0) {
    AddWholeStopStat(rc);
    TryClose();
    return rc;
  }
  m_finish_cb = std::move(cb);
  if (first && m_exchange_timeout != 0) {
    m_exchange_timer = std::make_unique<Timer>(m_thread);
    // Not started (a loop that cannot make a timer): the request runs unbounded as before.
    m_exchange_timer->Start(m_exchange_timeout, 0, [this](int) { OnExchangeTimeout(); });
  }
  return 0;
}

int HttpClient::CreateTcpClient() {
  if (m_tcp_client) {
    m_tcp_client->TryClose();
    m_tcp_client.reset();
  }
  m_tcp_client = std::make_unique<TcpClient>(m_thread);
  if (m_connect_timeout != 0)
    m_tcp_client->SetConnectTimeout(m_connect_timeout);
  int rc = m_tcp_client->Create();
  if (rc != 0)
    m_tcp_client.reset();
  return rc;
}

int HttpClient::Connect(const std::string& ip, uint32_t port) {
  AddConnectTriggerStat();
  if (!m_tcp_client)
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED;
  int rc = m_tcp_client->Connect(ip, port, [this](int error) { OnTcpClientConnect(error); });
  m_status = rc == 0 ? E_HTTP_CLIENT_CONNECTING : E_HTTP_CLIENT_CONNECT_FAIL;
  return rc;
}

void HttpClient::OnTcpClientConnect(int error) {
  if (error != 0) {
    m_status = E_HTTP_CLIENT_CONNECT_FAIL;
    PostFinishStop({}, error, 2);
    return;
  }
  AddConnectSuccessStat();
  std::vector<char> request = BuildRequest(m_request_header, m_request_body);
  if (request.empty()) {
    m_status = E_HTTP_CLIENT_SEND_FAIL;
    PostFinishStop({}, ZVUAGC_ERR_HTTP_SEND_DATA_EMPTY, 3);
    return;
  }
  int rc = Send(request);
  if (rc != 0) {
    m_status = E_HTTP_CLIENT_SEND_FAIL;
    PostFinishStop({}, rc, 3);
    return;
  }
  rc = Recv();
  if (rc != 0) {
    m_status = E_HTTP_CLIENT_RECV_FAIL;
    PostFinishStop({}, rc, 4);
  }
}

namespace {

bool Working(int status) {
  return status >= HttpClient::E_HTTP_CLIENT_CONNECTING && status <= HttpClient::E_HTTP_CLIENT_RECV_CONTENT;
}

}  // namespace

int HttpClient::Send(const std::vector<char>& data) {
  m_last_io_us = NowUs();
  AddSendTriggerStat();
  if (!m_tcp_client)
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED;
  if (!Working(m_status))
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED;
  int rc = m_tcp_client->Send(data, [this](int error) { OnTcpClientSend(error); });
  m_status = rc == 0 ? E_HTTP_CLIENT_SENDING : E_HTTP_CLIENT_SEND_FAIL;
  return rc;
}

int HttpClient::Recv() {
  if (!m_tcp_client)
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CREATED;
  if (!Working(m_status))
    return ZVUAGC_ERR_TCP_CLIENT_NOT_CONNECTED;
  int rc = m_tcp_client->Recv([this](int error, const std::vector<char>& bytes) { OnTcpClientRecv(error, bytes); });
  if (rc == 0)
    m_status = E_HTTP_CLIENT_SENDING;
  return rc;
}

void HttpClient::OnTcpClientSend(int error) {
  if (m_finished)
    return;
  if (error != 0) {
    m_status = E_HTTP_CLIENT_SEND_FAIL;
    PostFinishStop({}, error, 3);
    return;
  }
  // The answer may have begun before the write's completion was seen.
  if (m_status == E_HTTP_CLIENT_SENDING)
    m_status = E_HTTP_CLIENT_SEND_OVER;
}

void HttpClient::OnTcpClientRecv(int error, const std::vector<char>& bytes) {
  if (m_finished)
    return;
  if (error == 0) {
    AddRecvSuccessStat();
    HandleResponse(bytes);
    return;
  }
  m_status = E_HTTP_CLIENT_RECV_FAIL;
  PostFinishStop({}, error == UV_EOF ? ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV : error, 4);
}

void HttpClient::HandleResponse(const std::vector<char>& bytes) {
  HttpResponseReader::Result r = m_reader.Feed(bytes.data(), bytes.size());
  switch (r) {
    case HttpResponseReader::E_NEED_MORE:
      if (m_reader.header_done())
        m_status = E_HTTP_CLIENT_RECV_HEADER;
      return;
    case HttpResponseReader::E_ERROR:
      m_status = E_HTTP_CLIENT_RECV_FAIL;
      PostFinishStop({}, m_reader.error(), 4);
      return;
    case HttpResponseReader::E_REDIRECT:
      m_status = E_HTTP_CLIENT_RECV_HEADER;
      if (++m_redirects > kMaxRedirects) {
        m_status = E_HTTP_CLIENT_RECV_FAIL;
        PostFinishStop({}, ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, 4);
        return;
      }
      DoRedirect();
      return;
    case HttpResponseReader::E_DONE:
      m_status = E_HTTP_CLIENT_RECV_CONTENT;
      PostFinishStop(m_reader.body(), 0, 0);
      return;
  }
}

void HttpClient::DoRedirect() {
  HttpResponse::RespRedirectInfo info;
  int rc = HttpResponse::GetRedirectInfo(m_reader.header().location, &info);
  if (rc != 0) {
    m_status = E_HTTP_CLIENT_RECV_FAIL;
    PostFinishStop({}, rc, 4);
    return;
  }
  m_reader.Reset();
  HttpRequest::ReqHeader header = m_request_header;
  header.uri = info.path;
  std::vector<char> body = m_request_body;
  FinishCallback cb = m_finish_cb;
  m_redirecting = true;
  const uint32_t port = static_cast<uint32_t>(info.port);
  rc = header.method == HttpRequest::E_HTTP_REQUEST_METHOD_POST ? Post(info.host, port, header, body, cb)
                                                                : Get(info.host, port, header, body, cb);
  m_redirecting = false;
  if (rc != 0) {
    m_status = E_HTTP_CLIENT_RECV_FAIL;
    // The failed start closed the client; the answer still goes to the owner.
    m_finished = false;
    m_finish_cb = cb;
    PostFinishStop({}, rc, 1);
  }
}

void HttpClient::OnExchangeTimeout() {
  m_exchange_timer.reset();
  if (m_finished)
    return;
  m_status = E_HTTP_CLIENT_RECV_FAIL;
  PostFinishStop({}, ZVUAGC_ERR_TIME_OUT, 4);
}

void HttpClient::PostFinishStop(const std::vector<char>& body, int error, int stage) {
  // One answer per request: a failure seen after the first (a reset after an error
  // answer, say) is not reported again.
  if (m_finished)
    return;
  m_finished = true;
  if (m_exchange_timer) {
    m_exchange_timer->Stop();
    m_exchange_timer.reset();
  }
  AddWholeStopStat(error);
  if (m_finish_cb) {
    FinishCallback cb = m_finish_cb;
    m_finish_task_id = m_thread->Post([cb, body, error, stage] { cb(body, error, stage); }, __FILE__, __LINE__);
  }
}

void HttpClient::TryClose() {
  if (m_tcp_client) {
    m_tcp_client->TryClose();
    m_tcp_client.reset();
  }
  if (m_exchange_timer) {
    m_exchange_timer->Stop();
    m_exchange_timer.reset();
  }
  if (m_finish_task_id > 0 && m_thread->IsOnThread())
    m_thread->CancelSameThreadMsg(m_finish_task_id);
  m_finish_task_id = -1;
  m_finished = true;
  m_status = E_HTTP_CLIENT_CLOSED;
}

void HttpClient::Stat(const char* name, int64_t value, bool accumulate) {
  g_zvuagc_stat_module.AddStatInfo(m_report_id, m_stat_prefix + name, value, accumulate);
}

void HttpClient::StatAvg(const char* name, int64_t value) {
  g_zvuagc_stat_module.AddAvgStatInfo(m_report_id, m_stat_prefix + name, value, false);
}

void HttpClient::AddWholeStartStat() {
  Stat("TcpClientTriggerCount", 1, true);
  m_request_start_us = NowUs();
}

void HttpClient::AddWholeStopStat(int error) {
  StatAvg("TcpClientUsedTime", (NowUs() - m_request_start_us) / 1000);
  Stat("TcpClientErrCode", error, false);
  g_zvuagc_stat_module.AddStatInfo(m_report_id, m_stat_prefix + "TcpClientResult", error == 0 ? "success" : "fail");
  Stat("HttpStatusCode", m_reader.header().status_line.status_code, false);
}

void HttpClient::AddConnectTriggerStat() {
  Stat("TcpClientConnectCount", 1, true);
  m_connect_start_us = NowUs();
}

void HttpClient::AddConnectSuccessStat() {
  StatAvg("TcpClientConnectUsedTime", (NowUs() - m_connect_start_us) / 1000);
  Stat("TcpClientConnectSuccessCount", 1, true);
}

void HttpClient::AddSendTriggerStat() { Stat("TcpClientSendCount", 1, true); }

void HttpClient::AddRecvSuccessStat() {
  int64_t now = NowUs();
  StatAvg("TcpClientRecvUsedTime", (now - m_last_io_us) / 1000);
  m_last_io_us = now;
  Stat("TcpClientRecvSuccessCount", 1, true);
}

}  // namespace zvuagc
