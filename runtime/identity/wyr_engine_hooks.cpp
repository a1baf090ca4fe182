/*
 * Keeps one process-wide copy of each hook record and sends the runtime's calls through it,
 * testing each pointer first. The records have no lock, so the threads' start and stop order is
 * what keeps a setter from racing a call.
 */
#include "runtime/identity/wyr_engine_hooks.h"

namespace {

// Constant-initialized to null pointers, so even a call from another file's static constructor
// finds valid records.
WyrStatHooks g_stat;
WyrTaskHooks g_task;
WyrP2pHooks g_p2p;
WyrHostHooks g_host;

}  // namespace

// Copies the whole record: the caller's may be a temporary, and a pointer left null in it replaces
// one set earlier.
void wyr_set_stat_hooks(const WyrStatHooks* hooks) { g_stat = hooks ? *hooks : WyrStatHooks{}; }
void wyr_set_task_hooks(const WyrTaskHooks* hooks) { g_task = hooks ? *hooks : WyrTaskHooks{}; }
void wyr_set_p2p_hooks(const WyrP2pHooks* hooks) { g_p2p = hooks ? *hooks : WyrP2pHooks{}; }
void wyr_set_host_hooks(const WyrHostHooks* hooks) { g_host = hooks ? *hooks : WyrHostHooks{}; }

const WyrStatHooks& wyr_stat_hooks() { return g_stat; }
const WyrTaskHooks& wyr_task_hooks() { return g_task; }
const WyrP2pHooks& wyr_p2p_hooks() { return g_p2p; }
const WyrHostHooks& wyr_host_hooks() { return g_host; }

void wyr_host_task_ended(uint64_t task_id) {
  if (g_host.task_ended)
    g_host.task_ended(task_id);
}

// A 0 from here can be passed on unchecked, since the helpers below drop it.
int32_t wyr_stat_generate_report_id(const char* key) {
  return g_stat.generate_report_id ? g_stat.generate_report_id(key) : 0;
}

void wyr_stat_start_event(int32_t report_id) {
  if (report_id != 0 && g_stat.start_event)
    g_stat.start_event(report_id);
}

void wyr_stat_stop_event(int32_t report_id) {
  if (report_id != 0 && g_stat.stop_event)
    g_stat.stop_event(report_id);
}

void wyr_stat_add_value(int32_t report_id, const char* key, uint64_t value, int add) {
  if (report_id != 0 && g_stat.add_stat_value)
    g_stat.add_stat_value(report_id, key, value, add);
}

void wyr_stat_add_text(int32_t report_id, const char* key, const char* value) {
  if (report_id != 0 && g_stat.add_stat_text)
    g_stat.add_stat_text(report_id, key, value);
}
