#include "engine/ptl/PtlRegisterHooks.h"

#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/proto/P2pAccCert.h"
#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRegister.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"

void PtlRegisterHooks() {
  ptl::PeerCapability_reset();
  ptl::P2pCapability_reset();
  ptl::VodNewByteBuffer_init();
  ptl::p2p_acc_cert_reset();
  PtlHooks hooks = ptl_hooks();
  hooks.get_peer_capability = &ptl::PeerCapability_get_peer_capability;
  hooks.get_p2p_capability = &ptl::P2pCapability_get_p2p_capability;
  hooks.is_nated = &ptl::PeerCapability_is_nated;
  hooks.set_self_is_in_nat = &ptl::PeerCapability_set_self_is_in_nat;
  hooks.set_upnp = &ptl::PeerCapability_set_upnp;
  hooks.transfer_layer_init = &ptl::P2pTransferLayerNew_init;
  hooks.transfer_layer_uninit = &ptl::P2pTransferLayerNew_uninit;
  hooks.get_local_tcp_port = &ptl::PtlNewPassiveTcpDirectly_get_local_port;
  hooks.get_local_udp_port = &ptl::VodNewUdtSocket_get_local_udp_port;
  ptl_set_hooks(&hooks);
  ptl::PtlNewCmd_register_modules();
}
