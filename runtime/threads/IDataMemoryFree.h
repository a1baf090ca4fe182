// IDataMemoryFree: gives back a data buffer that IDataMemoryManager::AllocDataBuffer
// handed out. Whoever holds such a buffer and does not pass it on releases it here.
#pragma once

#include <cstdint>

class IDataMemoryFree {
 public:
  virtual ~IDataMemoryFree() = default;
  // Releases buffer; null is ignored. Returns 0.
  virtual int32_t FreeDataBuffer(char* buffer) = 0;
};
