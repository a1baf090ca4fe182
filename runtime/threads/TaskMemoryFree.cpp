#include "runtime/threads/TaskMemoryFree.h"

#include <new>

#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/platform/wyr_errno.h"

TaskMemoryFree* TaskMemoryFree::m_pInstance = nullptr;

int TaskMemoryFree::CreateInstance() {
  if (m_pInstance != nullptr) return SUCCESS;
  m_pInstance = new (std::nothrow) TaskMemoryFree();
  return m_pInstance != nullptr ? SUCCESS : WYR_ERR_NO_MEMORY;
}

void TaskMemoryFree::DestroyInstance() {
  delete m_pInstance;
  m_pInstance = nullptr;
}

int32_t TaskMemoryFree::FreeDataBuffer(char* buffer) {
  if (buffer == nullptr) return -1;
  TaskDataMemroy* memory = zv_get_thread_task_memory_manager();
  if (memory == nullptr) return WYR_ERR_NOT_FOUND;
  return memory->FreeMemory(buffer);
}
