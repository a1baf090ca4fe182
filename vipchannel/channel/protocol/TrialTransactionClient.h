// TrialTransactionClient: one request of the trial service, a query (may this file be
// tried, with a trial key) or a commit (start the trial with that key; the answer's
// verification text authorises the trial's accelerate-resource requests). It writes the
// encrypted request, sends it through one service call and parses the answer into the
// query or commit record. Channel thread only.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/transport/ProtocolHttpsClient.h"

class TrialTransactionClient;

struct TrialTransResult {
  VipChannelStatInfo stat;
  VipTrialQueryResult query;
  VipTrialCommitResult commit;
};

class ITrialTransEvent {
 public:
  virtual ~ITrialTransEvent() = default;
  virtual void OnTrialTransResponse(TrialTransactionClient* client, TrialTransResult* result, void* user) = 0;
};

class TrialTransactionClient : public ProtocolHttpEvent {
 public:
  static constexpr const char* kQueryPath = "/speed_trial/query/";
  static constexpr const char* kCommitPath = "/speed_trial/commit/";

  TrialTransactionClient(ITrialTransEvent* listener, void* user);

  void ConstructMsgQuery(const VipComUrlFileInfo& file, int file_index, const char* title);
  void ConstructMsgCommit(const VipComUrlFileInfo& file, int file_index, const char* trial_key);
  // The bodies as sent (before the cipher).
  static std::string QueryBody(const VipComUrlFileInfo& file, int file_index, const char* title);
  static std::string CommitBody(const VipComUrlFileInfo& file, int file_index, const char* trial_key);
  void GenerateReqPackage(const char* path, const std::string& body);
  uint32_t SendRequest() { return m_call.Send(); }

  void OnSessionFinished(uint32_t code, const std::string& body) override;
  uint32_t ResloveMsgQueryRspJson(const std::string& body, TrialTransResult* result);
  uint32_t ResloveMsgCommitRspJson(const std::string& body, TrialTransResult* result);

  bool done() const { return m_done; }
  uint32_t kind() const { return m_kind; }
  TrialTransResult& result() { return m_result; }
  const std::string& request() { return m_call.request(); }

 private:
  ITrialTransEvent* m_listener;
  void* m_user;
  ProtocolHttpsClient m_call;
  uint32_t m_r;
  uint32_t m_kind = 0;
  TrialTransResult m_result;
  bool m_done = false;
  Json::Value m_answer;
};
