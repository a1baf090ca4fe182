// TaskStatModule: per-task and per-activity statistics reports. Download thread.
// Only what the layers below reach is declared here.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

namespace zvdownloadlib {

class TaskStatModule : public SingletonEx<TaskStatModule> {
 public:
  int32_t Init();
  int32_t Uninit();
  // A new report id registered under key; 0 when none.
  int32_t GenerateReportId(const std::string& key);
  void StartEvent(int32_t report_id);
  void StopEvent(int32_t report_id);
  void AddTaskStatInfo(int32_t report_id, const std::string& key, const std::string& value);
  void AddTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t add);
  void SetTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t overwrite);
  void AddTaskStatAvgValue(int32_t report_id, const std::string& key, int64_t value, int32_t first);
  uint64_t GetTaskEnduranceTime(int32_t report_id);
  void SetReportSwitch(bool on);
};

}  // namespace zvdownloadlib
