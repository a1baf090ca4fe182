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
#include "engine/ptl/upload/P2pPassive.h"
#include "engine/ptl/upload/UploadManagerImpl.h"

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
  hooks.delete_pure_upload_pipe = &ptl::P2pPassive_delete_pure_upload_pipe;
  hooks.upload_init = &ptl::UploadManager_init;
  hooks.upload_uninit = &ptl::UploadManager_uninit;
  hooks.upload_start_speed_control = &ptl::UploadManager_start_speed_control;
  hooks.upload_stop_speed_control = &ptl::UploadManager_stop_speed_control;
  hooks.upload_get_pure_upload_switch = &ptl::UploadManager_get_pure_upload_switch;
  hooks.upload_get_tracker_upload_switch = &ptl::UploadManager_get_tracker_upload_switch;
  hooks.upload_pipe_close = &ptl::P2pPassive_close_upload_pipe;
  ptl_set_hooks(&hooks);
  ptl::PtlNewCmd_register_modules();
  ptl::P2pPassive_set_hooks(&ptl::P2pPassive_registry_hooks());
}
