// Registers the task manager's queries that the runtime calls (GlobalInfo's DCDN
// pipe budget). Called by the engine start-up before the engine threads start.
#pragma once

#include "engine/task_manager/manager/TaskManager.h"
#include "runtime/identity/wyr_engine_hooks.h"

inline uint32_t TaskManagerTotalTaskCountHook() {
  TaskManager* manager = TaskManager::GetInstance();
  return manager ? manager->GetTotalTaskCount() : 0;
}

inline void TaskManagerRegisterRuntimeHooks() {
  WyrTaskHooks hooks;
  hooks.total_task_count = &TaskManagerTotalTaskCountHook;
  wyr_set_task_hooks(&hooks);
}
