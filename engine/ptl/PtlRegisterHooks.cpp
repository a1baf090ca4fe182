#include "engine/ptl/PtlRegisterHooks.h"

#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/proto/VodNewByteBuffer.h"

void PtlRegisterHooks() {
  ptl::PeerCapability_reset();
  ptl::P2pCapability_reset();
  ptl::VodNewByteBuffer_init();
  PtlHooks hooks = ptl_hooks();
  hooks.get_peer_capability = &ptl::PeerCapability_get_peer_capability;
  hooks.get_p2p_capability = &ptl::P2pCapability_get_p2p_capability;
  hooks.is_nated = &ptl::PeerCapability_is_nated;
  hooks.set_self_is_in_nat = &ptl::PeerCapability_set_self_is_in_nat;
  hooks.set_upnp = &ptl::PeerCapability_set_upnp;
  ptl_set_hooks(&hooks);
}
