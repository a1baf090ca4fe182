// BTModule: the process-wide BitTorrent module (peer wire, trackers), created with the
// first task and destroyed with the last by the task manager. Download thread.
// Forwards to the BitTorrent registration (BtHooks.h); without one both do nothing.
#pragma once

#include <cstdint>

#include "engine/bt/BtHooks.h"

class BTModule {
 public:
  // Creates the module once; peerId is the 20-byte BitTorrent peer id.
  static void Init(const uint8_t* peerId) {
    if (auto* f = bt_hooks().module_init)
      f(peerId);
  }
  // Destroys the module when it exists.
  static void Uninit() {
    if (auto* f = bt_hooks().module_uninit)
      f();
  }
};
