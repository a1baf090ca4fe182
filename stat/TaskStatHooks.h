// The registration through which the statistics calls of the engine reach the
// statistics module that is there.
//
// Until the statistics module itself lands, TaskStatModule's operations forward to
// the record registered here; with nothing registered a call does nothing and a
// getter answers 0 (so report ids are 0 and nothing is counted). The engine start-up
// registers the module before the engine threads start; tests register a fake
// (fake_stat.h). This is stat/'s own record: the runtime's WyrStatHooks forward into
// TaskStatModule (stat_runtime_hooks.h), so pointing this one back at them would loop.
// Other statistics classes of stat/ that the engine calls before their module exists
// take the same form: inline bodies that forward to a record of their own.
#pragma once

#include <cstdint>

struct TaskStatHooks {
  // A new report id for a record named key; 0 when none.
  int32_t (*generate_report_id)(const char* key) = nullptr;
  // Opens / closes the reporting of a record.
  void (*start_event)(int32_t report_id) = nullptr;
  void (*stop_event)(int32_t report_id) = nullptr;
  // Mode 1 adds value to the key's number, mode 0 replaces it.
  void (*add_stat_value)(int32_t report_id, const char* key, uint64_t value, int32_t mode) = nullptr;
  // Stores a text value under the key.
  void (*add_stat_text)(int32_t report_id, const char* key, const char* value) = nullptr;
  // overwrite 1 replaces the stored value, 0 keeps an existing one.
  void (*set_stat_value)(int32_t report_id, const char* key, uint64_t value, int32_t overwrite) = nullptr;
  // One sample of an average (flag 1 registers the key with value 0).
  void (*add_avg_value)(int32_t report_id, const char* key, int64_t value, int32_t flag) = nullptr;
  // The record's start time in engine milliseconds; 0 when unknown.
  uint64_t (*get_task_start_time)(int32_t report_id) = nullptr;
  // Milliseconds since the record's start; 0 when it has no start time.
  uint64_t (*get_task_endurance_time)(int32_t report_id) = nullptr;
  // Opens a task's record: its start heartbeat with the app's sequence id, the start
  // kind ("new", "continue", "prefetch"), URL, referrer and file name.
  void (*start_task)(int32_t report_id, uint32_t app_seq_id, const char* mode, const char* url, const char* ref_url,
                     const char* file_name) = nullptr;
  // Closes it: the end heartbeat with all figures.
  void (*stop_task)(int32_t report_id) = nullptr;
  // The engine's network type changed.
  void (*set_current_network_type)(int32_t type) = nullptr;
  // A local property was stored.
  void (*report_local_property)(const char* name, const char* value) = nullptr;
  // Turns sending reports on or off.
  void (*set_report_switch)(bool on) = nullptr;
};

namespace task_stat_hooks_detail {
inline TaskStatHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void task_stat_set_hooks(const TaskStatHooks* hooks) {
  task_stat_hooks_detail::g_hooks = hooks ? *hooks : TaskStatHooks{};
}
inline const TaskStatHooks& task_stat_hooks() { return task_stat_hooks_detail::g_hooks; }
