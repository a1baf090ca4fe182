// HubClientAntiHijack: posts a command's JSON text over HTTPS with the product's
// identification headers (HubType 3; the CDN query and the collector report) and
// reads the hub's own statuses: 298 a reply, 598 a JSON error object that
// ParsePlainPackCommonField maps to a hub result code; any other status counts as
// error 115017 and is retried while retries are left. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubHttpClientBase.h"
#include "engine/res_query/transport/hub_json_reply.h"

class HubClientAntiHijack : public HubHttpClientBase {
 public:
  static constexpr uint32_t kDefaultRetryCount = 5;
  static constexpr uint32_t kRetryStepMs = 2000;
  static constexpr const char* kClientVersion = "4.0907.460.9";
  static constexpr const char* kPathCollector = "/collector/collect";
  static constexpr const char* kPathQueryCdn = "/cdnmanager/querycdn";
  static constexpr const char* kDevicePropertyModel = "PhoneModel";

  // Takes the header values once (GlobalInfo, the statistics application id).
  HubClientAntiHijack(const std::string& host, uint16_t port, uint64_t owner_value);

  // 2 retry count, 3 time-out in seconds; other keys 115012.
  int32_t SetParam(HubClientParamType key, uint64_t value) override;
  int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                    PlainPackCommonField* field, uint32_t special) override;

  bool OnHubHttpConnectionHeaderRecv(HubHttpConnection* connection, const char* head, uint32_t length) override;
  void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) override;

  int32_t GetStatus() const { return m_head.status; }
  const HubJsonReplyHead& GetReplyHead() const { return m_head; }

 protected:
  // The request for command types 16 and 17; 115004 otherwise.
  int32_t BuildRequest(IHubProtocol* command) override;
  void PrepareConnection(HubHttpConnection* connection) override;

 private:
  std::string m_deviceId, m_deviceModel, m_deviceOs, m_channel, m_clientName, m_userId, m_retryTimes, m_bssid;
  HubJsonReplyHead m_head;
};
