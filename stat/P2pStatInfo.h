// P2pStatInfo: the figures of the engine's peer-to-peer stack, reported as one event
// each time a single-file task stops. Download thread. Only what the engine reaches
// before the statistics module exists is declared here; each operation forwards to
// the registration of its own (P2pStatHooks), so the calls do nothing until the
// statistics module (or a test's fake) registers. Code of the engine reaches it
// through P2pStat(), which works with or without an instance made by the start-up.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

struct P2pStatHooks {
  // Process-wide counter: add non-zero adds the value, 0 replaces it.
  void (*add_value)(const char* key, uint64_t value, int32_t add) = nullptr;
  // Process-wide text value.
  void (*add_text)(const char* key, const char* value) = nullptr;
  // Sends the task's event with the process-wide counters.
  void (*report_task)(uint32_t report_id) = nullptr;
};

namespace p2p_stat_hooks_detail {
inline P2pStatHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void p2p_stat_set_hooks(const P2pStatHooks* hooks) {
  p2p_stat_hooks_detail::g_hooks = hooks ? *hooks : P2pStatHooks{};
}
inline const P2pStatHooks& p2p_stat_hooks() { return p2p_stat_hooks_detail::g_hooks; }

class P2pStatInfo : public SingletonEx<P2pStatInfo> {
 public:
  void Init() {}
  void UnInit() {}
  void AddP2pStatInfo(const std::string& key, uint64_t value, int32_t add) {
    if (auto* f = p2p_stat_hooks().add_value)
      f(key.c_str(), value, add);
  }
  void AddP2pStatInfo(const std::string& key, const std::string& value) {
    if (auto* f = p2p_stat_hooks().add_text)
      f(key.c_str(), value.c_str());
  }
  void ReportP2pStatTask(uint32_t report_id) {
    if (auto* f = p2p_stat_hooks().report_task)
      f(report_id);
  }
};

// The module the start-up made, or a stand-in that forwards alike when there is none.
inline P2pStatInfo& P2pStat() {
  if (P2pStatInfo* m = P2pStatInfo::GetInstance())
    return *m;
  static P2pStatInfo stand_in;
  return stand_in;
}
