// IP2spTaskEvents: the observer interface of a single-file task. The task keeps its
// observers in attach order and calls each hook on all of them, on the download
// thread. Every hook has an empty body, so an observer overrides only what it needs.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/QueryIndexFailReason.h"
#include "engine/task_manager/TaskCreateMode.h"

class IP2spTaskEvents {
 public:
  virtual ~IP2spTaskEvents() = default;
  // At start, before the status becomes downloading.
  virtual void OnPreTaskStart(_ZV_CREATE_TASK_MODE /*mode*/, const std::string& /*url*/) {}
  // The task has started (new task) or its config record has loaded (resumed task).
  virtual void OnTaskStarted(_ZV_CREATE_TASK_MODE /*mode*/) {}
  virtual void OnPreTaskStop() {}
  // At the end of the task's stop.
  virtual void OnTaskStopped() {}
  // First and last step of a successful finish.
  virtual void OnPreTaskSuccess() {}
  virtual void OnTaskSuccess() {}
  // First and last step of a failed finish.
  virtual void OnPreTaskFail() {}
  virtual void OnTaskFailed() {}
  // The origin's size was accepted.
  virtual void OnOriginGetFileSize(unsigned long long /*size*/, bool /*flag*/) {}
  // The index query failed.
  virtual void OnQueryIndexFail(QueryIndexFailReason /*reason*/) {}
  virtual void OnBeginQueryMirrorResource() {}
  virtual void OnQueryMirrorResourceFail(int /*code*/) {}
};
