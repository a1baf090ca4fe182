// The super node client of the peer-to-peer transfer layer. Download thread.
// Forwards to the transfer layer's registration (PtlHooks.h).
#pragma once

#include <cstdint>

#include "engine/ptl/PtlHooks.h"

// Pings the current super node at once (so it learns the mapped ports): 0; -1
// when no super node is known.
inline int32_t PtlNewSuperNode_pingSn_after_upnp() {
  auto* f = ptl_hooks().ping_sn_after_upnp;
  return f ? f() : -1;
}
