// XtSubTaskEvents: what a BitTorrent sub-task tells its BitTorrent task. The one
// notice is posted by the sub-task on its own event manager, so it arrives on a later
// turn of the download thread, after the sub-task's own call returned; the task may
// then stop and destroy the sub-task (at its next tick). Download thread only.
#pragma once

#include <cstdint>

class XtSubTask;

class XtSubTaskEvents {
 public:
  virtual ~XtSubTaskEvents() = default;
  // The sub-task's file ended: code 0 for success, else its failure code.
  virtual void NotifyFinish(XtSubTask* subTask, int32_t code) = 0;
};
