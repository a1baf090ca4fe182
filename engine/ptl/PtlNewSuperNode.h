// The super node client of the peer-to-peer transfer layer. Download thread.
#pragma once

#include <cstdint>

// Pings the current super node at once (so it learns the mapped ports): 0; -1
// when no super node is known.
int32_t PtlNewSuperNode_pingSn_after_upnp();
