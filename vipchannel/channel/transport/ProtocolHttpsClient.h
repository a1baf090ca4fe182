// ProtocolHttpsClient: one call of a member service (accelerate-resource, trial or
// offline-task API) over the channel's HTTP client: it owns the request its JSON client
// built, starts the exchange, deciphers the answer's body when the call is an
// encrypted one, keeps the transport's figures and reports one outcome to its JSON
// client: 0 with the body, 7008 (connection failure after the retries), 7009 (the answer
// was not a usable 200) or 7010 (the body did not decipher or was empty). The outcome
// comes on a later turn of the channel thread's loop; the JSON client may destroy the
// call inside it. Channel thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/protocol/AESAssistant.h"
#include "vipchannel/channel/transport/OfflineHttpClient.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

struct HttpClientStatInfo {
  uint32_t retry_count = 0;
  int32_t conn_error = 0;
  uint32_t http_status = 0;
};

// Copies the three figures into the fields of the same names; error_code is the
// caller's.
void FillVipChannelHttpStat(const HttpClientStatInfo& from, VipChannelStatInfo& to);

class ProtocolHttpEvent {
 public:
  virtual ~ProtocolHttpEvent() = default;
  virtual void OnSessionFinished(uint32_t code, const std::string& body) = 0;
};

class ProtocolHttpsClient : public OfflineHubClientHttpEvent {
 public:
  ProtocolHttpsClient(const VipServiceUrl& target, bool decrypt_answer, ProtocolHttpEvent* listener);
  ~ProtocolHttpsClient() override;

  // Starts the exchange once: 0 when the lookup started, else the access client's code
  // (and no outcome follows).
  uint32_t Send();

  void OnFailed(OfflineHttpClient* client, int code) override;
  void OnRecvPackage(OfflineHttpClient* client, char* data, unsigned int length) override;
  void OnTcpConnectionErr(OfflineHttpClient* client, int code) override;

  void NotifyFinished(uint32_t code, const std::string& body);
  void StatConnErro(int32_t code) { m_stat.conn_error = code; }
  void StatHttpInfo();

  const VipServiceUrl& target() const { return m_target; }
  AESAssistant& aes() { return m_aes; }
  std::string& request() { return m_request; }
  const HttpClientStatInfo& stat() const { return m_stat; }

 private:
  VipServiceUrl m_target;
  bool m_decrypt;
  ProtocolHttpEvent* m_listener;
  std::unique_ptr<OfflineHttpClient> m_client;
  AESAssistant m_aes;
  std::string m_request;
  HttpClientStatInfo m_stat;
  bool m_sent = false;
};
