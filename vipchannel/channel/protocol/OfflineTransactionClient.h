// OfflineTransactionClient: one submission of a task to the offline-task API: the
// file's identity and, for a torrent, the chosen file indexes, posted in clear to
// "/tasks/<user id>" with the member authorization and a signed request line, and the
// answer parsed into VipOfflineSubmitResult. Channel thread only.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/transport/ProtocolHttpsClient.h"

class OfflineTransactionClient;

struct OfflineTransResult {
  VipChannelStatInfo stat;
  VipOfflineSubmitResult submit;
};

class IOfflineTransEvent {
 public:
  virtual ~IOfflineTransEvent() = default;
  virtual void OnOfflineTransResponse(OfflineTransactionClient* client, OfflineTransResult* result, void* user) = 0;
};

class OfflineTransactionClient : public ProtocolHttpEvent {
 public:
  OfflineTransactionClient(IOfflineTransEvent* listener, void* user);

  // False when the index list is not a JSON array (nothing is built then).
  bool ConstructMsgSubmit(const VipComUrlFileInfo& file, const char* file_index_list);
  // The body as sent; empty when the list is not a JSON array (null or "" stand for []).
  static std::string GenerateMsgSubmitReqJson(const VipComUrlFileInfo& file, const char* file_index_list);
  void GenerateReqPackage(const std::string& body);
  // The request line's signature.
  static std::string GenerateHttpLineKey(uint32_t r, const std::string& method, uint64_t ts);
  uint32_t SendRequest() { return m_call.Send(); }

  void OnSessionFinished(uint32_t code, const std::string& body) override;
  uint32_t ResloveMsgSubmitRspJson(const std::string& body, OfflineTransResult* result);

  bool done() const { return m_done; }
  OfflineTransResult& result() { return m_result; }
  const std::string& request() { return m_call.request(); }

 private:
  IOfflineTransEvent* m_listener;
  void* m_user;
  ProtocolHttpsClient m_call;
  uint32_t m_r;
  uint32_t m_kind = 0;
  OfflineTransResult m_result;
  bool m_done = false;
  Json::Value m_answer;
};
