#include "engine/data_manager/file/data_memory.h"

#include "runtime/threads/TaskDataMemroy.h"

void data_memory_free_buffer(char* buffer) {
  if (buffer == nullptr)
    return;
  // FreeMemory finds the owner from the block itself; a thread without a manager of
  // its own frees through a stand-in, which posts the buffer back to its owner.
  if (TaskDataMemroy* m = zv_get_thread_task_memory_manager()) {
    m->FreeMemory(buffer);
    return;
  }
  thread_local TaskDataMemroy stand_in;
  stand_in.FreeMemory(buffer);
}

char* data_memory_alloc_buffer(uint64_t task_id, uint32_t length) {
  TaskDataMemroy* m = zv_get_thread_task_memory_manager();
  if (m == nullptr || length == 0)
    return nullptr;
  char* out = nullptr;
  if (m->AllocMemory(task_id, UINT32_MAX, UINT64_MAX, &out, length, true, __FILE__, __LINE__) != 0)
    return nullptr;
  return out;
}
