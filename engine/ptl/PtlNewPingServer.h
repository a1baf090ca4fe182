// The ping server client of the peer-to-peer transfer layer. Download thread.
// Forwards to the transfer layer's registration (PtlHooks.h).
#pragma once

#include <cstdint>

#include "engine/ptl/PtlHooks.h"

// Sends one ping when the module runs: 0; else nothing: 1.
inline int32_t PtlNewPingServer_send_ping_cmd() {
  auto* f = ptl_hooks().send_ping_cmd;
  return f ? f() : 1;
}
