#include "stat/report/storage/ReportFactory.h"

#include <cstring>
#include <new>

#include "stat/report/config/ConfigManager.h"
#include "stat/report/storage/ReportEventNode.h"

namespace zvstat {

ReportNode* ReportFactory::create_event_node(const char* key, const char* attribute1, const char* attribute2,
                                             uint32_t cost1, uint32_t cost2, uint32_t cost3, uint32_t cost4,
                                             const char* ext, uint64_t time) const {
  int32_t index = 0, report_time = 0;
  if (m_config == nullptr || !m_config->get_config_stat(key, &index, &report_time, false) || report_time == -2)
    return nullptr;
  auto* node = new (std::nothrow) ReportEventNode();
  if (node == nullptr)
    return nullptr;
  node->set_base(m_process_id, static_cast<uint16_t>(index), time, report_time, ext ? ext : "");
  node->set_event(attribute1 ? attribute1 : "", attribute2 ? attribute2 : "", cost1, cost2, cost3, cost4);
  return node;
}

ReportNode* ReportFactory::create_heartbeat_node(const char* key, uint32_t seq_id, HeartbeatStatus status,
                                                 const char* ext, uint64_t time) const {
  int32_t index = 0, report_time = 0;
  const bool start_end = status == HEARTBEAT_START || status == HEARTBEAT_END;
  if (m_config == nullptr || !m_config->get_config_stat(key, &index, &report_time, start_end) || report_time == -2)
    return nullptr;
  auto* node = new (std::nothrow) ReportHeartbeatNode();
  if (node == nullptr)
    return nullptr;
  node->set_base(m_process_id, static_cast<uint16_t>(index), time, report_time, ext ? ext : "");
  node->set_heartbeat(seq_id, status);
  return node;
}

ReportNode* ReportFactory::create_node(const char* type) {
  if (type == nullptr)
    return nullptr;
  if (std::strcmp(type, "ReportEventNode") == 0)
    return new (std::nothrow) ReportEventNode();
  if (std::strcmp(type, "ReportHeartbeatNode") == 0)
    return new (std::nothrow) ReportHeartbeatNode();
  return nullptr;
}

}  // namespace zvstat
