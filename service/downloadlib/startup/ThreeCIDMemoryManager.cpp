#include "service/downloadlib/startup/ThreeCIDMemoryManager.h"

#include <new>

#include "runtime/platform/wyr_errno.h"

int32_t ThreeCIDMemoryManager::AllocDataBuffer(char** buffer, uint32_t length, int32_t, const char*, int32_t) {
  if (buffer == nullptr)
    return WYR_ERR_INVALID_ARG;
  *buffer = new (std::nothrow) char[length == 0 ? 1 : length];
  return *buffer ? 0 : WYR_ERR_NO_MEMORY;
}

int32_t ThreeCIDMemoryManager::FreeDataBuffer(char* buffer) {
  delete[] buffer;
  return 0;
}
