// Registers the statistics module for the runtime's settings manager and UPnP
// client. Called by the engine start-up before the engine threads start.
#pragma once

#include "runtime/identity/wyr_engine_hooks.h"
#include "stat/TaskStatModule.h"

namespace stat_runtime_hooks {

inline zvdownloadlib::TaskStatModule* Module() { return zvdownloadlib::TaskStatModule::GetInstance(); }
inline int32_t Generate(const char* key) { return Module() ? Module()->GenerateReportId(key) : 0; }
inline void Start(int32_t id) {
  if (Module())
    Module()->StartEvent(id);
}
inline void Stop(int32_t id) {
  if (Module())
    Module()->StopEvent(id);
}
inline void AddValue(int32_t id, const char* key, uint64_t value, int add) {
  if (Module())
    Module()->AddTaskStatInfo(id, key, value, add);
}
inline void AddText(int32_t id, const char* key, const char* value) {
  if (Module())
    Module()->AddTaskStatInfo(id, key, std::string(value));
}

}  // namespace stat_runtime_hooks

inline void TaskStatRegisterRuntimeHooks() {
  WyrStatHooks hooks;
  hooks.generate_report_id = &stat_runtime_hooks::Generate;
  hooks.start_event = &stat_runtime_hooks::Start;
  hooks.stop_event = &stat_runtime_hooks::Stop;
  hooks.add_stat_value = &stat_runtime_hooks::AddValue;
  hooks.add_stat_text = &stat_runtime_hooks::AddText;
  wyr_set_stat_hooks(&hooks);
}
