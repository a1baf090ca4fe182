// VipStatInfo: the channel's per-task report figures. A task is registered with the
// report id of its event; until then, and after it is deleted, figures for it are
// dropped. Channel thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "stat/StatExtData.h"

class VipStatInfo {
 public:
  // Registers the task with its report id; a registered task is left as it is.
  void AddTaskEvent(uint64_t task_id, uint32_t report_id);
  // Unregisters the task with its figures.
  void DeleteTaskInfo(uint64_t task_id);
  // Text figure name := text.
  void AddStatInfo(uint64_t task_id, const std::string& name, const std::string& text);
  // Number figure name := value, or += value when accumulate.
  void AddStatInfo(uint64_t task_id, const std::string& name, uint64_t value, bool accumulate);
  // The report text: every number figure in name order, then every text figure in
  // name order. False (nothing added) for a task that is not registered.
  bool GetAllStatValue(uint64_t task_id, zvdownloadlib::StatExtData& out);
  // The task's report id, 0 when not registered.
  uint32_t GetReportId(uint64_t task_id);
  bool IsRegistered(uint64_t task_id) const { return m_tasks.count(task_id) != 0; }

 private:
  struct TaskFigures {
    std::map<std::string, uint64_t> numbers;
    std::map<std::string, std::string> texts;
    uint32_t report_id = 0;
  };
  std::map<uint64_t, TaskFigures> m_tasks;
};
