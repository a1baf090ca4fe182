// IDataMemoryManager: the allocator of a task's data buffers.
//
// Implemented by the task. Connections with delegated receive buffers and the pipes of
// the task take every receive buffer from it, so that received bytes reach the data
// manager without a copy and count against the task's memory budget. A buffer goes
// back through the matching IDataMemoryFree. Download thread.
#pragma once

#include <cstdint>

class IDataMemoryManager {
 public:
  virtual ~IDataMemoryManager() = default;
  // True when a buffer of length bytes would be granted now.
  virtual bool CanAllocDataBuffer(uint32_t length) = 0;
  // 0 with *buffer set to length bytes, or a code with *buffer left null (111031: the
  // task is over its budget). force non-zero grants the buffer even past the budget.
  virtual int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char* file, int32_t line) = 0;
  // A receive into a buffer granted without force brought fewer bytes than its length:
  // the rest of what the grant took from the download budget is given back, so the
  // budget pays for bytes received, not for room asked. Nothing by default.
  virtual void ReturnDataBudget(uint32_t bytes) { (void)bytes; }
};
