// HubClientHttpAes: posts a command's plain packet, zero-padded and AES-encrypted
// as a whole under the command's 16-byte key, to a URL path of the hub (HubType 1;
// the flow-control query). One attempt by default, 8 s; the reply body is
// deciphered under the same key and handed over with its padding. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubHttpClientBase.h"

class HubClientHttpAes : public HubHttpClientBase {
 public:
  static constexpr uint32_t kRetryStepMs = 2000;
  static constexpr uint32_t kMaxHeadLength = 1024;

  HubClientHttpAes(const std::string& host, uint16_t port, uint64_t owner_value);
  ~HubClientHttpAes() override;

  // Every key is accepted and changes nothing.
  int32_t SetParam(HubClientParamType, uint64_t) override { return 0; }
  int32_t ParsePlainPackCommonField(const uint8_t**, uint64_t*, uint16_t, PlainPackCommonField*, uint32_t) override {
    return 0;
  }
  void SetAesKey(const uint8_t key[16]);

  void OnHubHttpConnectionRecv(HubHttpConnection* connection, const char* data, uint32_t length) override;

 protected:
  int32_t BuildRequest(IHubProtocol* command) override;

 private:
  uint8_t m_key[16] = {};
  bool m_keySet = false;
};
