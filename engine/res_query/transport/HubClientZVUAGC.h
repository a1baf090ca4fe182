// HubClientZVUAGC: the binary hub transport through the unified access client
// (HubType 5). Builds and enciphers the packet as HubClientSHUB does, but hands the
// enciphered packet (without its HTTP head) to the access gateway as a
// communication task instead of posting it; the answer comes back on the download
// thread through ZvuagcParserContainer and is deciphered and delivered exactly as
// an HTTP reply. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/transport/HubClientSHUB.h"
#include "unified_access_sdk/zvuagc.h"

class HubClientZVUAGC : public HubClientSHUB {
 public:
  static constexpr const char* kInterfaceVersion = "v1.0";
  static constexpr int32_t kChannelType = 1;

  HubClientZVUAGC(const std::string& host, uint16_t port, uint64_t owner_value);
  ~HubClientZVUAGC() override;

  // Key 7: 0 "mshub", 1 "phub"; key 8: 0 "query", 1 "report", 2 "delete",
  // 3 "insert", 4 "is_online"; another value of either 115012; other keys as SHUB.
  int32_t SetParam(HubClientParamType key, uint64_t value) override;
  void Stop() override;
  int32_t SendOutQueryPack() override;
  void HandleTimeout(uint64_t timer_id) override;
  // Every error is an access-client error here.
  void SetClientCurState(int32_t error) override;

  const TAG_ZVUAGC_COMMUNICATION_PARAM& CommunicationParam() const { return m_param; }
  uint64_t TaskId() const { return m_taskId; }

 private:
  static void OnCommunicationResult(const char* data, int32_t length, uint64_t task_id, void* requester,
                                    int32_t error);
  void StopGatewayTask();

  uint64_t m_taskId = 0;  // the running gateway task, 0 when none
  TAG_ZVUAGC_COMMUNICATION_PARAM m_param;
};
