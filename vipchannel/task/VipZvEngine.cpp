#include "vipchannel/task/VipZvEngine.h"

#include "runtime/platform/wyr_time.h"
#include "service/downloadlib/zv_download_api.h"

int32_t VipZvEngine::AddServerResource(uint64_t task, int32_t file, const std::string& url,
                                       const std::string& refer, const std::string& cookie,
                                       uint32_t resource_class, uint32_t strategy) {
  return ZVXtAddServerResource(task, file, static_cast<uint32_t>(url.size()), url.c_str(),
                               static_cast<uint32_t>(refer.size()), refer.c_str(),
                               static_cast<uint32_t>(cookie.size()), cookie.c_str(), resource_class,
                               static_cast<RES_USE_STRATEGY>(strategy));
}

int32_t VipZvEngine::AddPeerResource(uint64_t task, int32_t file, const std::string& peer_id, uint64_t user_id,
                                     const std::string& session, const std::string& access, uint32_t ip,
                                     uint16_t tcp_port, uint16_t udp_port, uint8_t level, uint8_t priority,
                                     uint32_t capability, uint32_t resource_class) {
  return ZVXtAddPeerResource(task, file, peer_id.c_str(), static_cast<uint32_t>(peer_id.size()), user_id,
                             session.c_str(), static_cast<uint32_t>(session.size()), access.c_str(),
                             static_cast<uint32_t>(access.size()), ip, tcp_port, udp_port, level, priority,
                             capability, resource_class);
}

int32_t VipZvEngine::RemoveAddedResource(uint64_t task, int32_t file, uint32_t resource_class) {
  return ZVXtRemoveAddedResource(task, file, resource_class);
}

int32_t VipZvEngine::AddBatchDcdnPeerRes(uint64_t task, int32_t file, uint64_t dcdn_task_id,
                                         _TaskParamDcdnPeerRes* peers, uint32_t count) {
  return ZVAddBatchDcdnPeerRes(task, file, dcdn_task_id, peers, count);
}

int32_t VipZvEngine::StopDcdn(uint64_t task, int32_t file) { return ZVStopDcdn(task, file); }

int32_t VipZvEngine::SetTaskPqState(uint64_t task, int32_t file, int32_t state) {
  return ZVSetTaskPqState(task, file, static_cast<_HIGH_SPEED_CHANNEL_STATE>(state));
}

int32_t VipZvEngine::StatExternalInfo(uint64_t task, int32_t file, const std::string& key,
                                      const std::string& value) {
  return ZVStatExternalInfo(task, file, key.c_str(), value.c_str());
}

int32_t VipZvEngine::GetVelmorazInfo(const std::string& path, TAG_VELMORAZ_INFO* info) {
  return ZVGetVelmorazInfo(path.c_str(), static_cast<uint32_t>(path.size()), info);
}

VipMonotonicClock::VipMonotonicClock() : m_originMs(wyr_monotonic_ms()) {}

uint64_t VipMonotonicClock::NowSeconds() { return (wyr_monotonic_ms() - m_originMs) / 1000 + 1; }
