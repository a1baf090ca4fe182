// VipTransStat: the figures of a task's member-channel transactions, written as decimal
// texts into the engine task's statistics report of one sub-task (or of the whole task).
#pragma once

#include <cstdint>
#include <string>

#include "vipchannel/task/VipTransTask.h"

class VipTransStat {
 public:
  static constexpr const char* VIP_STAT_DCDN_HAS_QUERY = "DcdnHasQuery";
  static constexpr const char* VIP_STAT_DCDN_QUERY_RESULT = "DcdnQueryResult";
  static constexpr const char* VIP_STAT_DCDN_QUERY_COST = "DcdnQueryCost";
  static constexpr const char* VIP_STAT_DCDN_QUERY_TIMES = "DcdnQueryTimes";
  static constexpr const char* VIP_STAT_DCDN_LOW_SPEED_QUERY_TIMES = "DcdnLowSpeedQueryTimes";
  static constexpr const char* VIP_STAT_TRIAL_HAS_QUERY = "TrialHasQuery";
  static constexpr const char* VIP_STAT_TRIAL_QUERY_RESULT = "TrialQueryResult";
  static constexpr const char* VIP_STAT_TRIAL_QUERY_COST = "TrialQueryCost";
  static constexpr const char* VIP_STAT_TRIAL_HAS_SUBMIT = "TrialHasSubmit";
  static constexpr const char* VIP_STAT_TRIAL_SUBMIT_RESULT = "TrialSubmitResult";
  static constexpr const char* VIP_STAT_TRIAL_SUBMIT_COST = "TrialSubmitCost";
  static constexpr const char* VIP_STAT_OFFLINE_HAS_SUBMIT = "OfflineHasSubmit";
  static constexpr const char* VIP_STAT_OFFLINE_SUBMIT_RESULT = "OfflineSubmitResult";
  static constexpr const char* VIP_STAT_OFFLINE_SUBMIT_COST = "OfflineSubmitCost";

  // sub_index -1: the task as a whole (the first sub-task's engine task).
  VipTransStat(const VipTransTask* task, VipTransEngine* engine, int sub_index);

  // key = value (decimal) on the sub-task's engine task; nothing without an engine task.
  void addSubTaskStatInfo(const char* key, uint64_t value);
  void addTaskStatInfo(uint64_t engine_task_id, int32_t file_index, const char* key, const std::string& value);
  // Milliseconds of the wall clock since since_ms, as text.
  static std::string calcCostTimeStr(uint64_t since_ms);
  static std::string u64ToStr(uint64_t value);
  static uint64_t NowMs();

  // Request times (wall-clock milliseconds) of the four kinds.
  uint64_t m_accResReqMs = 0;
  uint64_t m_trialQueryReqMs = 0;
  uint64_t m_trialCommitReqMs = 0;
  uint64_t m_offlineReqMs = 0;

 private:
  const VipTransTask* m_task;
  VipTransEngine* m_engine;
  int m_subIndex;
};
