/*
 * Keeps at most one buffer together with its kind, because the kind decides whether ReleaseBuffer
 * uses delete[] or hands the memory to m_memoryFree; m_buffer and m_type therefore change
 * together.
 */
#include "runtime/net/BufferManager.h"

#include <new>

#include "runtime/platform/wyr_errno.h"

BufferManager::BufferManager(IDataMemoryManager* memory, IDataMemoryFree* memory_free)
    : m_memory(memory), m_memoryFree(memory_free) {}

BufferManager::~BufferManager() { ReleaseBuffer(); }

int BufferManager::AllocBuffer(uint32_t length, BufferAllocType__ kind, const char* file, int line) {
  // The old buffer goes first, so a failed call leaves the object empty.
  ReleaseBuffer();
  char* buffer = nullptr;
  if (kind == BUFFER_ALLOC_PLAIN) {
    buffer = new (std::nothrow) char[length > 0 ? length : 1];
  } else if ((kind == BUFFER_ALLOC_DATA || kind == BUFFER_ALLOC_DATA_FORCE) && m_memory != nullptr &&
             m_memoryFree != nullptr) {
    if (m_memory->AllocDataBuffer(&buffer, length, kind == BUFFER_ALLOC_DATA_FORCE ? 1 : 0, file, line) != SUCCESS)
      buffer = nullptr;
  }
  if (buffer == nullptr)
    return -1;
  m_buffer = buffer;
  m_type = kind;
  return SUCCESS;
}

void BufferManager::ReleaseBuffer() {
  if (m_buffer != nullptr) {
    if (m_type == BUFFER_ALLOC_PLAIN)
      delete[] m_buffer;
    else if (m_memoryFree != nullptr)
      m_memoryFree->FreeDataBuffer(m_buffer);
  }
  m_buffer = nullptr;
  m_type = BUFFER_ALLOC_NONE;
}

void BufferManager::ReturnUnusedBudget(uint32_t unused) {
  // The kind must still be BUFFER_ALLOC_DATA, so this has to run before ReleaseBuffer or Forget,
  // which reset it and turn the call into a no-op.
  if (unused != 0 && m_type == BUFFER_ALLOC_DATA && m_memory != nullptr)
    m_memory->ReturnDataBudget(unused);
}

void BufferManager::Forget() {
  m_buffer = nullptr;
  m_type = BUFFER_ALLOC_NONE;
}
