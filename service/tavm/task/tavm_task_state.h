// The two mappings between the engine's numbers and the task layer's: an engine task's
// status to a task state, and a task state to the event it is reported with.
#pragma once

#include <cstdint>

#include "engine/task_manager/TaskTypes.h"
#include "service/tavm/tavm.h"

// Engine status 1, 2, 3, 4 gives running, completed, failed, paused; anything else queued.
inline tavm_task_state tavm_stateFromEngine(int32_t status) {
  switch (status) {
    case ZV_TASK_STATUS_DOWNLOADING: return TAVM_STATE_RUNNING;
    case ZV_TASK_STATUS_SUCCESS: return TAVM_STATE_COMPLETED;
    case ZV_TASK_STATUS_FAILURE: return TAVM_STATE_FAILED;
    case ZV_TASK_STATUS_STOP: return TAVM_STATE_PAUSED;
    default: return TAVM_STATE_QUEUED;
  }
}

// The event a state change is reported with; queued and file-missing give "other".
inline tavm_event tavm_eventOfState(int32_t state) {
  switch (state) {
    case TAVM_STATE_RUNNING: return TAVM_EVENT_RUNNING;
    case TAVM_STATE_PAUSED: return TAVM_EVENT_PAUSED;
    case TAVM_STATE_COMPLETED: return TAVM_EVENT_COMPLETED;
    case TAVM_STATE_FAILED: return TAVM_EVENT_FAILED;
    default: return TAVM_EVENT_OTHER;
  }
}
