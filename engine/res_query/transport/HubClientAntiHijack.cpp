#include "engine/res_query/transport/HubClientAntiHijack.h"

#include "engine/http_sources/http/HttpRequestMessage.h"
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

int32_t HubClientAntiHijack::SetParam(HubClientParamType key, uint64_t value) { return SetRetryParam(key, value); }

namespace {

// Header values come from the host application and the settings: one that could
// end its line is left out rather than refuse the whole request.
std::string HeaderSafe(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? value : std::string();
}

}  // namespace

int32_t HubClientAntiHijack::BuildRequest(IHubProtocol* command) {
  uint64_t plain_length = 0;
  const uint8_t* plain = command->GetPlainPack(&plain_length);
  const int32_t type = command->GetProtocolType();
  if (plain == nullptr || plain_length == 0 || plain_length > UINT32_MAX ||
      (type != PROTOCOL_QUERY_CDN && type != PROTOCOL_COLLECTOR_REPORT))
    return HUB_ERR_NO_PACKET;
  m_path = type == PROTOCOL_COLLECTOR_REPORT ? kPathCollector : kPathQueryCdn;
  HttpRequestMessage message;
  message.SetRequestLine("POST", m_path, "HTTP/1.1");
  // In this order; a header without a value is not sent.
  message.InsertOneHeader(KeyValue("Host", m_host + ":" + std::to_string(m_port)));
  message.InsertOneHeader(KeyValue("X-ZV-Retry-Times", HeaderSafe(m_retryTimes)));
  message.InsertOneHeader(KeyValue("X-ZV-Device-ID", HeaderSafe(m_deviceId)));
  message.InsertOneHeader(KeyValue("X-ZV-Device-Model", HeaderSafe(m_deviceModel)));
  message.InsertOneHeader(KeyValue("X-ZV-Device-OS", HeaderSafe(m_deviceOs)));
  message.InsertOneHeader(KeyValue("X-ZV-Channel", HeaderSafe(m_channel)));
  message.InsertOneHeader(KeyValue("X-ZV-Client", HeaderSafe(m_clientName)));
  message.InsertOneHeader(KeyValue("X-ZV-Client-Version", kClientVersion));
  message.InsertOneHeader(KeyValue("X-ZV-UserID", HeaderSafe(m_userId)));
  message.InsertOneHeader(KeyValue("X-ZV-Bssid", HeaderSafe(m_bssid)));
  message.InsertOneHeader(KeyValue("Content-Length", std::to_string(plain_length)));
  message.InsertOneHeader(KeyValue("Content-Type", "application/json"));
  message.InsertOneHeader(KeyValue("Connection", "Close"));
  message.InsertOneHeader(KeyValue("User-Agent", "Mozilla/4.0"));
  message.InsertOneHeader(KeyValue("Accept", "*/*"));
  message.SetRequestBody(static_cast<uint32_t>(plain_length), reinterpret_cast<const char*>(plain));
  if (!message.ToString(m_request))
    return HUB_HTTP_ERR_NO_HOST;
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
