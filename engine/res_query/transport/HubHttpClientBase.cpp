#include "engine/res_query/transport/HubHttpClientBase.h"

#include <string>

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "runtime/threads/zvTimer.h"

bool HubHttpClientBase::IsValidPath(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return false;
  for (char c : path)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ')
      return false;
  return true;
}

HubHttpClientBase::HubHttpClientBase(const std::string& host, uint16_t port, uint64_t owner_value,
                                     uint32_t retry_count, uint32_t step_ms)
    : m_ownerValue(owner_value),
      m_retryCount(retry_count),
      m_retriesLeft(retry_count),
      m_stepMs(step_ms),
      m_host(host),
      m_port(port) {}

HubHttpClientBase::~HubHttpClientBase() { Stop(); }

int32_t HubHttpClientBase::Start(IHubProtocol* command) {
  if (m_timerId != 0 || m_command != nullptr)
    Stop();
  if (command == nullptr)
    return HUB_ERR_NO_COMMAND;
  if (!HubHttpConnection::IsValidHost(m_host, m_port))
    return HUB_HTTP_ERR_NO_HOST;
  int32_t rc = BuildRequest(command);
  if (rc != 0)
    return rc;
  m_command = command;
  m_attemptFailed = false;
  rc = SendOutQueryPack();
  if (rc != 0) {
    m_command = nullptr;
    return rc;
  }
  StartTimer();
  return 0;
}

int32_t HubHttpClientBase::SendOutQueryPack() {
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
  m_conn = new HubHttpConnection(this, m_ownerValue);
  int32_t rc = m_conn->SetHost(m_host, m_port);
  if (rc == 0) {
    m_conn->SetReportId(m_reportId);
    PrepareConnection(m_conn);
    rc = m_conn->RequestSend(m_request.data(), static_cast<uint32_t>(m_request.size()));
  }
  if (rc != 0)
    CloseConnection(HUB_HTTP_CLOSE_NORMAL);
  return rc;
}

void HubHttpClientBase::StartTimer() {
  CancelTimer();
  const uint32_t wait = (m_retryCount - m_retriesLeft) * m_stepMs + m_timeoutMs;
  if (zvTimer* t = zv_get_thread_timer())
    m_timerId = t->StartTimer(wait, 0, &HubHttpClientBase::OnTimer, this, nullptr);
}

void HubHttpClientBase::CancelTimer() {
  if (m_timerId != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_timerId);
    m_timerId = 0;
  }
}

void HubHttpClientBase::OnTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<HubHttpClientBase*>(user1);
  self->m_timerId = 0;
  self->HandleTimeout();
}

void HubHttpClientBase::CloseConnection(HubHttpCloseReason reason) {
  if (m_conn != nullptr) {
    // Safe inside the connection's own callback: it goes once that returns.
    m_conn->Close(reason);
    m_conn = nullptr;
  }
}

void HubHttpClientBase::HandleTimeout() {
  CloseConnection(HUB_HTTP_CLOSE_TIMEOUT);
  if (m_command == nullptr)
    return;
  m_attemptFailed = true;
  if (m_retriesLeft == 0) {
    FailCommand(HUB_ERR_TIMEOUT);
    return;
  }
  --m_retriesLeft;
  int32_t rc = SendOutQueryPack();
  if (rc != 0) {
    FailCommand(rc);
    return;
  }
  StartTimer();
}

void HubHttpClientBase::OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t error) {
  if (!IsCurrent(connection))
    return;
  m_attemptFailed = true;
  if (m_retriesLeft > 0 && m_timerId != 0)
    return;  // the timer resends
  CancelTimer();
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
  FailCommand(error);
}

void HubHttpClientBase::FailCommand(int32_t error) {
  IHubProtocol* command = m_command;
  m_command = nullptr;
  if (command != nullptr)
    command->OnQueryFailed(error);
}

void HubHttpClientBase::DeliverReply(const uint8_t* data, uint64_t length) {
  CancelTimer();
  IHubProtocol* command = m_command;
  m_command = nullptr;
  if (command != nullptr)
    command->OnPlainPackage(data, length);
}

void HubHttpClientBase::Stop() {
  m_command = nullptr;
  CancelTimer();
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
}

int32_t HubHttpClientBase::SetRetryParam(HubClientParamType key, uint64_t value) {
  if (key == HUB_PARAM_RETRY_COUNT)
    SetRetryCount(static_cast<uint32_t>(value));
  else if (key == HUB_PARAM_TIMEOUT)
    SetTimeoutSeconds(value);
  else
    return HUB_ERR_BAD_PARAM_KEY;
  return 0;
}

int32_t HubHttpClientBase::BuildAbsolutePostHead(uint32_t body_length, size_t max_length) {
  if (!IsValidPath(m_path))
    return HUB_HTTP_ERR_NO_HOST;
  const std::string host_port = m_host + ":" + std::to_string(m_port);
  std::string head = "POST http://" + host_port + m_path + " HTTP/1.1\r\nHost: " + host_port +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     std::to_string(body_length) +
                     "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                     "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n";
  // The head must fit the room the caller gives it, as one terminated text would.
  if (head.size() >= max_length)
    return HUB_HTTP_ERR_NO_HOST;
  m_request = std::move(head);
  return 0;
}
