// TaskManager: owns every engine task on the download thread. Only the queries the
// runtime reaches are declared here.
#pragma once

#include <cstdint>

#include "runtime/platform/SingletonEx.h"

class TaskManager : public SingletonEx<TaskManager> {
 public:
  // The number of tasks, a BitTorrent task counting each of its files.
  uint32_t GetTotalTaskCount();
};
