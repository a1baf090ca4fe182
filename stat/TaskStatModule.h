// TaskStatModule: per-task and per-activity statistics reports. Download thread.
// Only what the layers below reach is declared here; each operation forwards to the
// registered statistics module (TaskStatHooks.h) and does nothing for report id 0.
// Code of the engine reaches it through TaskStat(), which works with or without an
// instance made by the start-up.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"
#include "stat/TaskStatHooks.h"

namespace zvdownloadlib {

class TaskStatModule : public SingletonEx<TaskStatModule> {
 public:
  int32_t Init() { return 0; }
  int32_t Uninit() { return 0; }
  // A new report id registered under key; 0 when none.
  int32_t GenerateReportId(const std::string& key) {
    auto& h = task_stat_hooks();
    return h.generate_report_id ? h.generate_report_id(key.c_str()) : 0;
  }
  void StartEvent(int32_t report_id) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.start_event)
      h.start_event(report_id);
  }
  void StopEvent(int32_t report_id) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.stop_event)
      h.stop_event(report_id);
  }
  void AddTaskStatInfo(int32_t report_id, const std::string& key, const std::string& value) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.add_stat_text)
      h.add_stat_text(report_id, key.c_str(), value.c_str());
  }
  // add 1 adds value to the key's number, add 0 replaces it.
  void AddTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t add) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.add_stat_value)
      h.add_stat_value(report_id, key.c_str(), value, add);
  }
  void SetTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t overwrite) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.set_stat_value)
      h.set_stat_value(report_id, key.c_str(), value, overwrite);
  }
  void AddTaskStatAvgValue(int32_t report_id, const std::string& key, int64_t value, int32_t first) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.add_avg_value)
      h.add_avg_value(report_id, key.c_str(), value, first);
  }
  uint64_t GetTaskStartTime(int32_t report_id) {
    auto& h = task_stat_hooks();
    return report_id != 0 && h.get_task_start_time ? h.get_task_start_time(report_id) : 0;
  }
  uint64_t GetTaskEnduranceTime(int32_t report_id) {
    auto& h = task_stat_hooks();
    return report_id != 0 && h.get_task_endurance_time ? h.get_task_endurance_time(report_id) : 0;
  }
  void SetReportSwitch(bool) {}
};

// The module the start-up made, or a stand-in that forwards alike when there is none.
inline TaskStatModule& TaskStat() {
  if (TaskStatModule* m = TaskStatModule::GetInstance())
    return *m;
  static TaskStatModule stand_in;
  return stand_in;
}

}  // namespace zvdownloadlib
