// BufferManager: the one send or receive buffer of a connection and where it came
// from. A plain buffer is the connection's own; a data buffer comes from the task's
// data memory (IDataMemoryManager) and goes back through its IDataMemoryFree, so
// that received bytes pass to the data manager without a copy and count against the
// task's budget. Used on the connection's thread (the download thread) only.
#pragma once

#include <cstdint>

#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"

// How the current buffer was obtained.
enum BufferAllocType__ {
  BUFFER_ALLOC_NONE = 0,        // no buffer
  BUFFER_ALLOC_PLAIN = 1,       // a plain allocation
  BUFFER_ALLOC_DATA = 2,        // from the data-memory manager, within the budget
  BUFFER_ALLOC_DATA_FORCE = 3,  // from the data-memory manager, past the budget
};

class BufferManager {
 public:
  BufferManager(IDataMemoryManager* memory, IDataMemoryFree* memory_free);
  // Releases the buffer.
  virtual ~BufferManager();
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  // Releases the current buffer, then obtains one of length bytes of the kind.
  // 0, or -1 (all bits set) when none was obtained (kind then 0).
  int AllocBuffer(uint32_t length, BufferAllocType__ kind, const char* file, int line);
  // Gives the buffer back where it came from and clears it.
  void ReleaseBuffer();
  // Forgets the buffer without releasing it: its new holder releases it.
  void Forget();
  // The current buffer (one granted without force) received fewer bytes than asked:
  // the unused bytes of the grant go back to the allocator's budget.
  void ReturnUnusedBudget(uint32_t unused);

  char* GetBuffer() const { return m_buffer; }
  BufferAllocType__ GetAllocType() const { return m_type; }

 private:
  IDataMemoryManager* m_memory;
  IDataMemoryFree* m_memoryFree;
  char* m_buffer = nullptr;
  BufferAllocType__ m_type = BUFFER_ALLOC_NONE;
};
