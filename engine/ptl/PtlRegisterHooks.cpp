#include "engine/ptl/PtlRegisterHooks.h"

#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/threads/vt_async_msg.h"

namespace {

// Stand-in for the transfer layer's start and stop while only its reliable UDP part
// exists: the deferred-call looper and the reliable UDP transport, no handlers yet
// (control datagrams and incoming connections are dropped). Repeated starts do
// nothing; a failed bind leaves the layer started without its socket.
bool g_layer_started = false;

int32_t TransferLayerInit(struct ev_loop* loop) {
  if (g_layer_started)
    return 0;
  vt_async_msg_new_looper_init(loop);
  ptl::VodNewUdtInterface_init_modular(loop);
  ptl::VodNewUdtInterface_set_udp_callback(nullptr, nullptr, nullptr);
  g_layer_started = true;
  return 0;
}

void TransferLayerUninit() {
  if (!g_layer_started)
    return;
  ptl::VodNewUdtInterface_uninit_modular();
  vt_async_msg_new_looper_uninit();
  g_layer_started = false;
}

}  // namespace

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
  // Stand-in (see above) until the full start sequence registers its own.
  hooks.transfer_layer_init = &TransferLayerInit;
  hooks.transfer_layer_uninit = &TransferLayerUninit;
  hooks.get_local_udp_port = &ptl::VodNewUdtSocket_get_local_udp_port;
  ptl_set_hooks(&hooks);
}
