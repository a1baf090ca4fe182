// IGlobalInfo: what a task knows of the registry that owns it (the task manager).
// Download thread.
#pragma once

#include <cstdint>

class IGlobalInfo {
 public:
  virtual ~IGlobalInfo() = default;
  // The number of tasks in the registry.
  virtual uint32_t GetTaskCount() = 0;
  // The id the next task will get.
  virtual uint64_t GetLastTaskId() = 0;
};
