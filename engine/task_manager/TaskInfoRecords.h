// The task information records of the engine API that the task manager's tasks fill
// (the engine API's public header reuses them). Plain records, all fields 32 bits.
#pragma once

#include <cstdint>

// The extended task information.
struct TAG_ZV_TASK_INFO_EEX {
  uint32_t recordSize = sizeof(TAG_ZV_TASK_INFO_EEX);
  uint32_t unused = 0;
  int32_t serverInUse = 0;        // server resources in use
  int32_t peerInUse = 0;          // peer resources in use
  int32_t serverAbandoned = 0;
  int32_t peerAbandoned = 0;
  int32_t btPeerCount = 0;        // filled by the BitTorrent task
  int32_t btInUse = 0;            // BitTorrent resources in use
  int32_t originState = 0;        // _ORIGIN_RES_STATE
};
