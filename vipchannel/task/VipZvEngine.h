// The transactions' engine calls and clock as the service runs them: the engine API's
// functions (each takes the engine's lock itself) and the monotonic clock in seconds.
#pragma once

#include "vipchannel/task/VipTransTask.h"

class VipZvEngine : public VipTransEngine {
 public:
  int32_t AddServerResource(uint64_t task, int32_t file, const std::string& url, const std::string& refer,
                            const std::string& cookie, uint32_t resource_class, uint32_t strategy) override;
  int32_t AddPeerResource(uint64_t task, int32_t file, const std::string& peer_id, uint64_t user_id,
                          const std::string& session, const std::string& access, uint32_t ip, uint16_t tcp_port,
                          uint16_t udp_port, uint8_t level, uint8_t priority, uint32_t capability,
                          uint32_t resource_class) override;
  int32_t RemoveAddedResource(uint64_t task, int32_t file, uint32_t resource_class) override;
  int32_t AddBatchDcdnPeerRes(uint64_t task, int32_t file, uint64_t dcdn_task_id, _TaskParamDcdnPeerRes* peers,
                              uint32_t count) override;
  int32_t StopDcdn(uint64_t task, int32_t file) override;
  int32_t SetTaskPqState(uint64_t task, int32_t file, int32_t state) override;
  int32_t StatExternalInfo(uint64_t task, int32_t file, const std::string& key, const std::string& value) override;
  int32_t GetVelmorazInfo(const std::string& path, TAG_VELMORAZ_INFO* info) override;
};

// Seconds of the monotonic clock, counted from 1 so that 0 keeps meaning "not set".
class VipMonotonicClock : public VipTransClock {
 public:
  VipMonotonicClock();
  uint64_t NowSeconds() override;

 private:
  uint64_t m_originMs;
};
