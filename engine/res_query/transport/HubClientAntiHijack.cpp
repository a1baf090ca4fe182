#include "engine/res_query/transport/HubClientAntiHijack.h"

#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/hub_errno.h"
#include "runtime/identity/GlobalInfo.h"
#include "stat/zv_stat_appid.h"

HubClientAntiHijack::HubClientAntiHijack(const std::string& host, uint16_t port, uint64_t owner_value)
    : HubHttpClientBase(host, port, owner_value, kDefaultRetryCount, kRetryStepMs) {
  GlobalInfo& info = get_global_info();
  m_deviceId = info.GetGuid();
  m_deviceModel = info.GetLocalProperty(kDevicePropertyModel);
  m_channel = std::to_string(zv_stat_get_appid(info.GetAppKey().c_str()));
  m_clientName = info.GetAppName();
  m_userId = "0";
  m_retryTimes = "0";
  m_bssid = info.GetWifiBssid(nullptr);
}

int32_t HubClientAntiHijack::SetParam(HubClientParamType key, uint64_t value) {
  if (key == HUB_PARAM_RETRY_COUNT)
    SetRetryCount(static_cast<uint32_t>(value));
  else if (key == HUB_PARAM_TIMEOUT)
    SetTimeoutSeconds(value);
  else
    return HUB_ERR_BAD_PARAM_KEY;
  return 0;
}

namespace {

// Header values come from the host application and the settings: one that could
// end its line is left empty rather than let it add headers.
std::string HeaderSafe(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? value : std::string();
}

}  // namespace

int32_t HubClientAntiHijack::BuildRequest(IHubProtocol* command) {
  uint64_t plain_length = 0;
  const uint8_t* plain = command->GetPlainPack(&plain_length);
  const int32_t type = command->GetProtocolType();
  if (plain == nullptr || plain_length == 0 || (type != PROTOCOL_QUERY_CDN && type != PROTOCOL_COLLECTOR_REPORT))
    return HUB_ERR_NO_PACKET;
  m_path = type == PROTOCOL_COLLECTOR_REPORT ? kPathCollector : kPathQueryCdn;
  std::string r = "POST " + m_path + " HTTP/1.1\r\n";
  r += "Host: " + m_host + ":" + std::to_string(m_port) + "\r\n";
  r += "X-ZV-Retry-Times: " + HeaderSafe(m_retryTimes) + "\r\n";
  r += "X-ZV-Device-ID: " + HeaderSafe(m_deviceId) + "\r\n";
  r += "X-ZV-Device-Model: " + HeaderSafe(m_deviceModel) + "\r\n";
  r += "X-ZV-Device-OS: " + HeaderSafe(m_deviceOs) + "\r\n";
  r += "X-ZV-Channel: " + HeaderSafe(m_channel) + "\r\n";
  r += "X-ZV-Client: " + HeaderSafe(m_clientName) + "\r\n";
  r += "X-ZV-Client-Version: " + std::string(kClientVersion) + "\r\n";
  r += "X-ZV-UserID: " + HeaderSafe(m_userId) + "\r\n";
  r += "X-ZV-Bssid: " + HeaderSafe(m_bssid) + "\r\n";
  r += "Content-Length: " + std::to_string(plain_length) + "\r\n";
  r += "Content-Type: application/json\r\nConnection: Close\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n";
  r.append(reinterpret_cast<const char*>(plain), plain_length);
  m_request.swap(r);
  return 0;
}

void HubClientAntiHijack::PrepareConnection(HubHttpConnection* connection) {
  connection->UseHttps(true);
  connection->SetSubmitHeaderFlag();
}

bool HubClientAntiHijack::OnHubHttpConnectionHeaderRecv(HubHttpConnection* connection, const char* head,
                                                        uint32_t length) {
  if (IsCurrent(connection))
    m_head = hub_read_json_reply_head(head, length);
  return true;
}

void HubClientAntiHijack::OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) {
  if (!IsCurrent(connection))
    return;
  if (m_head.status != kJsonStatusGood && m_head.status != kJsonStatusError) {
    OnHubHttpConnectionErrorStoped(connection, HUB_ERR_SERVER_FAILED);
    return;
  }
  CloseConnection(HUB_HTTP_CLOSE_NORMAL);
  DeliverReply(reinterpret_cast<const uint8_t*>(data), length);
}

int32_t HubClientAntiHijack::ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t,
                                                       PlainPackCommonField* field, uint32_t) {
  return hub_parse_json_common_field(m_head.status, data ? *data : nullptr, length ? *length : 0, field);
}
