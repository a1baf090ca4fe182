// TaskStatInfo: the figures of every live report id of the engine's statistics
// module: per id, numbers, texts and running averages under text keys, kept in key
// order, and the time the id was started. Figures are kept only between a start
// (StartStat) and a stop (StopStat); a figure for an id without a record is dropped.
// Download thread; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "stat/StatExtData.h"

namespace zvdownloadlib {

// The figures of one report id.
struct TaskStatRecord {
  struct Average {
    int32_t count = 0;
    int64_t sum = 0;
  };
  std::map<std::string, uint64_t> values;
  std::map<std::string, Average> averages;
  std::map<std::string, std::string> texts;
  // Milliseconds of the monotonic clock at the start; 0: not started.
  uint64_t start_time = 0;
};

class TaskStatInfo {
 public:
  // Finds or makes the id's record and sets its start time to now; figures stay.
  void StartStat(int32_t id);
  void AddStatInfo(int32_t id, const std::string& key, const std::string& value);
  // add non-zero adds value to the key's number (absent counts as 0); 0 sets it.
  void AddStatInfo(int32_t id, const std::string& key, uint64_t value, int32_t add);
  // Sets the number when the key is absent; replaces it only when overwrite is non-zero.
  void SetStatInfo(int32_t id, const std::string& key, uint64_t value, int32_t overwrite);
  // One sample of an average. On the key's first call a non-zero first flag registers
  // it with value as the starting sum and no sample counted.
  void AddStatAvgValue(int32_t id, const std::string& key, int64_t value, int32_t first);
  // Now minus the start time; 0 without a record, without a start time, or when the
  // start time is not before now.
  uint64_t GetTaskEnduranceTime(int32_t id) const;
  uint64_t GetTaskStartTime(int32_t id) const;
  // Appends the id's numbers (as signed decimal), texts and averages (sum / count, "0"
  // without samples), each group in key order, all as text pairs. An id without a
  // record gets an empty one.
  void GetAllStatValue(int32_t id, StatExtData& ext);
  // Empties and removes the id's record.
  void StopStat(int32_t id);
  // A number as signed decimal, else a text, else an average as "sum/count"; false
  // when the key is in none of them. An id without a record gets an empty one.
  bool GetStatValue(int32_t id, const std::string& key, std::string& out);
  bool HasRecord(int32_t id) const { return m_records.count(id) != 0; }

  // The clock of start times and durations (milliseconds, monotonic); null restores
  // wyr_monotonic_ms. For tests.
  static void SetClockForTest(uint64_t (*now_ms)());
  static uint64_t NowMs();

 private:
  TaskStatRecord* Find(int32_t id);
  const TaskStatRecord* Find(int32_t id) const;

  std::map<int32_t, TaskStatRecord> m_records;
};

}  // namespace zvdownloadlib
