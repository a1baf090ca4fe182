// AccResTransactionClient: one request of the accelerate-resource service for a URL
// task's files or a torrent's sub-files, in the normal or the requery form, with the
// member or the trial authorization; it writes the encrypted request, sends it through
// one service call and parses the answer into VipAccResResult: account figures and,
// per file asked for, the offline-copy URLs, high-speed peers with their grant, DCDN
// peers and DCDN URLs. Channel thread only.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/transport/ProtocolHttpsClient.h"

class AccResTransactionClient;

// The storage a task's groups point into.
struct AuxRespTaskInfo {
  std::vector<VipAccResUrl> tomrai_urls;
  std::vector<VipAccResPelsoPeer> pelso_peers;
  std::vector<VipAccResDcdnPeer> dcdn_peers;
  std::vector<const char*> dcdn_urls;
};

struct AccResTransResult {
  VipChannelStatInfo stat;
  VipAccResResult result;
  std::vector<VipAccResTaskInfo> tasks;
  std::vector<AuxRespTaskInfo> aux;
};

class IAccResTransEvent {
 public:
  virtual ~IAccResTransEvent() = default;
  virtual void OnAccResResponse(AccResTransactionClient* client, AccResTransResult* result, void* user) = 0;
};

class AccResTransactionClient : public ProtocolHttpEvent {
 public:
  static constexpr const char* kSpeedupPath = "/speed/speedup";
  static constexpr const char* kRequeryPath = "/speed/requery";

  // Torrent forms: member (no key), trial (a key), requery (requery set; trial-keyed
  // when the key is not empty).
  AccResTransactionClient(const VipAccResBtInfo& bt, const VipAccResBtFileInfo* files, uint64_t count, bool requery,
                          const char* trial_key);
  // URL forms; totals set makes it the requery form.
  AccResTransactionClient(const VipComUrlFileInfo* files, uint64_t count, const VipComUrlRequeryInfo* totals,
                          const char* trial_key);

  static std::string GenBtQueryJson(const VipAccResBtInfo& bt, const VipAccResBtFileInfo* files, uint64_t count,
                                    bool requery);
  static std::string GenUrlQueryJson(const VipComUrlFileInfo* files, uint64_t count,
                                     const VipComUrlRequeryInfo* totals);
  void GenerateReqPackage(const char* path, const std::string& body, const char* trial_key);

  void SetListener(IAccResTransEvent* listener, void* user) {
    m_listener = listener;
    m_user = user;
  }
  uint32_t SendRequest() { return m_call.Send(); }

  void OnSessionFinished(uint32_t code, const std::string& body) override;
  uint32_t ResloveResponseMsgJson(const std::string& body, AccResTransResult* result);

  bool done() const { return m_done; }
  AccResTransResult& result() { return m_result; }
  const std::string& request() { return m_call.request(); }

 private:
  void ResloveRspTaskInfo(const Json::Value& task, VipAccResTaskInfo* info, AuxRespTaskInfo* aux);
  void ResloveTomrai(const Json::Value& group, VipAccResTomraiGather* out, AuxRespTaskInfo* aux);
  void ReslovePelsoPeer(const Json::Value& group, VipAccResPelsoGather* out, AuxRespTaskInfo* aux);
  void ResloveDcdnPeer(const Json::Value& group, VipAccResDcdnPeerGather* out, AuxRespTaskInfo* aux);
  void ResloveDcdnHttp(const Json::Value& group, VipAccResDcdnHttpGather* out, AuxRespTaskInfo* aux);

  IAccResTransEvent* m_listener = nullptr;
  void* m_user = nullptr;
  ProtocolHttpsClient m_call;
  uint32_t m_r;
  AccResTransResult m_result;
  bool m_done = false;
  Json::Value m_answer;
};

// The leading decimal number of a text as unsigned 64-bit; 0 when there is none or it
// does not fit.
uint64_t VipLeadingUint64(const char* text);
