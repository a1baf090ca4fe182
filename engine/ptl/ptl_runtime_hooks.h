// Registers the transfer layer's functions that the runtime's UPnP client calls.
// Called by the engine start-up before the engine threads start.
#pragma once

#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/ptl/PtlNewPingServer.h"
#include "engine/ptl/PtlNewSuperNode.h"
#include "runtime/identity/wyr_engine_hooks.h"

inline void PtlRegisterRuntimeHooks() {
  WyrP2pHooks hooks;
  hooks.nat_get_external_ip = &PtlNewNatCheck_get_external_ip;
  hooks.nat_set_multi_nat = &PtlNewNatCheck_set_multi_nat;
  hooks.nat_try_start = &PtlNewNatCheck_try_start;
  hooks.set_self_is_in_nat = &PeerCapability_set_self_is_in_nat;
  hooks.send_ping_cmd = &PtlNewPingServer_send_ping_cmd;
  hooks.ping_sn_after_upnp = &PtlNewSuperNode_pingSn_after_upnp;
  wyr_set_p2p_hooks(&hooks);
}
