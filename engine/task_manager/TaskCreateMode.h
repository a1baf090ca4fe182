// The create mode of an engine task, a 32-bit value in every create record.
#pragma once

#include <cstdint>

enum _ZV_CREATE_TASK_MODE : int32_t {
  ZV_CREATE_TASK_MODE_NEW = 0,       // a new download
  ZV_CREATE_TASK_MODE_CONTINUE = 1,  // continue from the config record beside the file
  ZV_CREATE_TASK_MODE_PREFETCH = 2,  // a prefetch task (stored as mode 0 with the prefetch flag)
};
