// HubClientHttpHijackAes: posts a command's JSON text as the upper-case hex text of
// its zero-padded AES encryption to a URL path (HubType 4; the CDN query), and
// hands the command the deciphered reply. The hub answers 298 with a reply and 598
// with a JSON error object (also enciphered), which ParsePlainPackCommonField maps
// to a hub result code. A reply that does not decipher is dropped and the running
// timer resends. Waits of 8, 9, ... 13 s by default. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubHttpClientBase.h"
#include "engine/res_query/transport/hub_json_reply.h"

class HubClientHttpHijackAes : public HubHttpClientBase {
 public:
  static constexpr uint32_t kDefaultRetryCount = 5;
  static constexpr uint32_t kRetryStepMs = 1000;
  static constexpr uint32_t kMaxHeadLength = 2048;

  HubClientHttpHijackAes(const std::string& host, uint16_t port, uint64_t owner_value);
  ~HubClientHttpHijackAes() override;

  // 2 retry count, 3 time-out in seconds; other keys 115012.
  int32_t SetParam(HubClientParamType key, uint64_t value) override;
  int32_t ParsePlainPackCommonField(const uint8_t** data, uint64_t* length, uint16_t expected_command,
                                    PlainPackCommonField* field, uint32_t special) override;
  void SetAesKey(const uint8_t key[16]);

  bool OnHubHttpConnectionHeaderRecv(HubHttpConnection* connection, const char* head, uint32_t length) override;
  void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) override;

  int32_t GetStatus() const { return m_head.status; }
  const HubJsonReplyHead& GetReplyHead() const { return m_head; }

 protected:
  int32_t BuildRequest(IHubProtocol* command) override;
  void PrepareConnection(HubHttpConnection* connection) override { connection->SetSubmitHeaderFlag(); }

 private:
  uint8_t m_key[16] = {};
  bool m_keySet = false;
  HubJsonReplyHead m_head;
};
