// TaskMemoryFree: the process-wide IDataMemoryFree of task data buffers.
//
// Freeing hands the buffer to the calling thread's task memory manager
// (TaskDataMemroy::FreeMemory), which counts it back into its task's budget; task
// buffers are handed out and given back on the download thread, which has one. The
// engine start-up makes the one instance on
// the download thread and its shutdown deletes it; in between every pipe context
// carries it.
#pragma once

#include <cstdint>

#include "runtime/threads/IDataMemoryFree.h"

class TaskMemoryFree : public IDataMemoryFree {
 public:
  // The instance; null before start-up and after shutdown.
  static TaskMemoryFree* m_pInstance;
  // Makes the instance (once). 0 or 111026.
  static int CreateInstance();
  static void DestroyInstance();

  // 0; -1 for null; 111037 when the calling thread has no task memory manager (the
  // buffer is then left alone: it cannot be freed without its header's owner).
  int32_t FreeDataBuffer(char* buffer) override;
};
