// ReportFactory: makes report nodes from configured keys. Runs on caller threads;
// reads only the configuration, which is fixed after init.
#pragma once

#include <cstdint>

#include "stat/report/storage/ReportHeartbeatNode.h"

namespace zvstat {

class ConfigManager;

class ReportFactory {
 public:
  void set_config_manager(const ConfigManager* config) { m_config = config; }
  void set_process_id(uint16_t id) { m_process_id = id; }

  // A new node (one reference, the caller's), or null when the key is not configured
  // or its level's report time is -2. Null texts are taken as empty.
  ReportNode* create_event_node(const char* key, const char* attribute1, const char* attribute2, uint32_t cost1,
                                uint32_t cost2, uint32_t cost3, uint32_t cost4, const char* ext, uint64_t time) const;
  // Start and end heartbeats take the event's start/end level, tracks its level.
  ReportNode* create_heartbeat_node(const char* key, uint32_t seq_id, HeartbeatStatus status, const char* ext,
                                    uint64_t time) const;
  // An empty node of the type named ("ReportEventNode", "ReportHeartbeatNode"), or null.
  static ReportNode* create_node(const char* type);

 private:
  const ConfigManager* m_config = nullptr;
  uint16_t m_process_id = 0;
};

}  // namespace zvstat
