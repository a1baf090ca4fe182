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
  // Opens the task's record (mode: "new", "continue" or "prefetch").
  void StartTask(int32_t report_id, uint32_t app_seq_id, const std::string& mode, const std::string& url,
                 const std::string& ref_url, const std::string& file_name) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.start_task)
      h.start_task(report_id, app_seq_id, mode.c_str(), url.c_str(), ref_url.c_str(), file_name.c_str());
  }
  // Sends the task's record with all its figures and forgets them.
  void StopTask(int32_t report_id) {
    auto& h = task_stat_hooks();
    if (report_id != 0 && h.stop_task)
      h.stop_task(report_id);
  }
  // Records the engine's network type (GlobalInfo's value).
  void SetCurrentNetWorkType(int32_t type) {
    if (auto* f = task_stat_hooks().set_current_network_type)
      f(type);
  }
  void ReportLocalProperty(const std::string& name, const std::string& value) {
    if (auto* f = task_stat_hooks().report_local_property)
      f(name.c_str(), value.c_str());
  }
  void SetReportSwitch(bool on) {
    if (auto* f = task_stat_hooks().set_report_switch)
      f(on);
  }
};

// The module the start-up made, or a stand-in that forwards alike when there is none.
inline TaskStatModule& TaskStat() {
  if (TaskStatModule* m = TaskStatModule::GetInstance())
    return *m;
  static TaskStatModule stand_in;
  return stand_in;
}

}  // namespace zvdownloadlib
