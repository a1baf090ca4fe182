// The tests' override of the engine's statistics module.
//
// While a record is registered here, every figure and report operation of
// TaskStatModule goes to it instead of the module's own work (a missing entry makes
// the call do nothing, a getter answer 0), so the tests of the layers below count
// what those layers hand over without a report instance. Nothing registers it
// outside tests (fake_stat.h). This is stat/'s own record: the runtime's WyrStatHooks
// forward into TaskStatModule (stat_runtime_hooks.h), so pointing this one back at
// them would loop. DnsStatInfo and P2pStatInfo take overrides of the same form.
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
inline bool g_set = false;
}

// Replaces the whole record (null clears it and gives the module its own work back).
// Call only while no engine thread runs.
inline void task_stat_set_hooks(const TaskStatHooks* hooks) {
  task_stat_hooks_detail::g_hooks = hooks ? *hooks : TaskStatHooks{};
  task_stat_hooks_detail::g_set = hooks != nullptr;
}
inline const TaskStatHooks& task_stat_hooks() { return task_stat_hooks_detail::g_hooks; }
// Whether a record is registered.
inline bool task_stat_hooks_set() { return task_stat_hooks_detail::g_set; }
