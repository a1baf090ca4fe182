// ThreeCIDMemoryManager: plain heap buffers for the content-id calculators, outside
// every task's budget: every request is granted with exactly the asked size and
// freeing deletes the array. A reference-counted singleton the engine start-up makes
// and its shutdown releases; any thread.
#pragma once

#include <cstdint>

#include "runtime/platform/SingletonEx.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"

class ThreeCIDMemoryManager : public SingletonEx<ThreeCIDMemoryManager>,
                              public IDataMemoryManager,
                              public IDataMemoryFree {
 public:
  bool CanAllocDataBuffer(uint32_t) override { return true; }
  // 0 with *buffer set; 111026 without memory; 111041 for a null out pointer.
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char* file, int32_t line) override;
  int32_t FreeDataBuffer(char* buffer) override;
};
