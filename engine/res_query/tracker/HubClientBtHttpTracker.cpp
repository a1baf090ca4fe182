#include "engine/res_query/tracker/HubClientBtHttpTracker.h"

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"

HubClientBtHttpTracker::HubClientBtHttpTracker(const std::string& host, uint16_t port, uint64_t owner_value)
    : HubHttpClientBase(host, port, owner_value, kResends, 0) {
  m_timeoutMs = kStepMs;
}

int32_t HubClientBtHttpTracker::SetParam(HubClientParamType key, uint64_t value) {
  if (key != HUB_PARAM_USE_HTTPS)
    return HUB_ERR_BAD_PARAM_KEY;
  m_https = value == 1;
  return 0;
}

int32_t HubClientBtHttpTracker::Start(IHubProtocol* command) {
  if (m_command != nullptr)
    return 1;
  SetRetryCount(kResends);
  return HubHttpClientBase::Start(command);
}

int32_t HubClientBtHttpTracker::Retry(int32_t, int32_t) {
  CancelTimer();
  HandleTimeout();
  return 0;
}

int32_t HubClientBtHttpTracker::BuildRequest(IHubProtocol* command) {
  uint64_t length = 0;
  const uint8_t* request = command->GetPlainPack(&length);
  if (request == nullptr || length == 0)
    return HUB_ERR_NO_PACKET;
  m_request.assign(reinterpret_cast<const char*>(request), static_cast<size_t>(length));
  return 0;
}

void HubClientBtHttpTracker::PrepareConnection(HubHttpConnection* connection) {
  connection->SetParam(HubHttpConnection::kParamHttpDns, false);
  if (m_https)
    connection->UseHttps(true);
}

void HubClientBtHttpTracker::OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data,
                                                     uint32_t length) {
  if (!IsCurrent(connection))
    return;
  m_attemptFailed = false;
  DeliverReply(reinterpret_cast<const uint8_t*>(data), length);
}

void HubClientBtHttpTracker::OnHubHttpConnectionErrorStoped(HubHttpConnection* connection, int32_t) {
  if (!IsCurrent(connection))
    return;
  m_attemptFailed = true;
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
}
