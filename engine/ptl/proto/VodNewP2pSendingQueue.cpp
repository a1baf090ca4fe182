#include "engine/ptl/proto/VodNewP2pSendingQueue.h"

#include <cstring>
#include <new>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace ptl {

int32_t VodNewP2pSendingQueue_alloc_msg(uint32_t size, uint8_t command, VOD_P2P_SENDING_MSG** out) {
  if (out == nullptr)
    return WYR_ERR_INVALID_ARG;
  *out = nullptr;
  auto* msg = new (std::nothrow) VOD_P2P_SENDING_MSG;
  if (msg == nullptr)
    return WYR_ERR_NO_MEMORY;
  char* buffer = nullptr;
  if (wyr_malloc(size == 0 ? 1 : size, &buffer) != SUCCESS || buffer == nullptr) {
    delete msg;
    return WYR_ERR_NO_MEMORY;
  }
  std::memset(buffer, 0, size == 0 ? 1 : size);
  msg->buffer = buffer;
  msg->length = size;
  msg->command = command;
  *out = msg;
  return SUCCESS;
}

void VodNewP2pSendingQueue_free_msg(VOD_P2P_SENDING_MSG* msg) {
  if (msg == nullptr)
    return;
  wyr_free(msg->buffer);
  delete msg;
}

}  // namespace ptl
