// VOD_P2P_SENDING_MSG: one built peer protocol command waiting to go out, tagged with
// its command byte (the sending queue files messages by it). The builders allocate
// them; whoever holds one frees it with VodNewP2pSendingQueue_free_msg. Download
// thread.
#pragma once

#include <cstdint>

namespace ptl {

struct VOD_P2P_SENDING_MSG {
  char* buffer = nullptr;  // owned
  uint32_t length = 0;     // bytes of the command in buffer
  uint8_t command = 0;     // the command byte
};

// A message with a buffer of size bytes (zero-filled), tagged with command: 0, or
// 111026 and no message when memory is short.
int32_t VodNewP2pSendingQueue_alloc_msg(uint32_t size, uint8_t command, VOD_P2P_SENDING_MSG** out);
// Frees the buffer and the record; null is ignored.
void VodNewP2pSendingQueue_free_msg(VOD_P2P_SENDING_MSG* msg);

}  // namespace ptl
