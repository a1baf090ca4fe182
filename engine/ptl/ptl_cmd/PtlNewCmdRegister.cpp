/*
 * Connects the control-command modules to the engine by storing their entry points in two records
 * of function pointers, the engine hooks and the transfer layer's modules. Nothing is started
 * here; the modules run once the holders of those records call through them.
 */
#include "engine/ptl/ptl_cmd/PtlNewCmdRegister.h"

#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewPingServer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"

namespace ptl {

namespace {

// These four wrappers give the records functions that return void; PtlNewNatServer_uninit, for
// one, returns an int32_t, which is dropped.
void NatCheckUninit() { PtlNewNatCheck_uninit(); }
void PingServerUninit() { PtlNewPingServer_uninit(); }
void NatServerUninit() { PtlNewNatServer_uninit(); }
void SuperNodeUninit() { PtlNewSuperNode_uninit(); }

}  // namespace

void PtlNewCmd_register_modules() {
  // Starts from the current record, so hooks that are not assigned below keep the values they
  // already have. Starting from an empty record would wipe them.
  PtlHooks hooks = ptl_hooks();
  hooks.nat_check_init = &PtlNewNatCheck_init;
  hooks.nat_check_start = &PtlNewNatCheck_start;
  hooks.nat_check_uninit = &NatCheckUninit;
  hooks.nat_check_try_start = &PtlNewNatCheck_try_start;
  hooks.nat_check_stop = &PtlNewNatCheck_stop;
  hooks.nat_get_nat_type = &PtlNewNatCheck_get_nat_type;
  hooks.nat_get_report_value = &PtlNewNatCheck_get_report_value;
  hooks.nat_get_external_ip = &PtlNewNatCheck_get_external_ip;
  hooks.nat_get_external_port = &PtlNewNatCheck_get_external_port;
  hooks.nat_set_multi_nat = &PtlNewNatCheck_set_multi_nat;
  hooks.nat_get_nat_check_type = &PtlNewNatCheck_get_nat_check_type;
  hooks.nat_get_multi_nat = &PtlNewNatCheck_get_multi_nat;
  hooks.nat_get_is_private_ip = &PtlNewNatCheck_get_is_private_ip;
  hooks.nat_get_local_ip = &PtlNewNatCheck_get_local_ip;
  hooks.send_ping_cmd = &PtlNewPingServer_send_ping_cmd;
  hooks.ping_sn_after_upnp = &PtlNewSuperNode_pingSn_after_upnp;
  ptl_set_hooks(&hooks);

  // The same read, change and store sequence, so module entries set elsewhere survive.
  PtlStackModules modules = PtlStackModules_get();
  modules.ping_server_init = &PtlNewPingServer_init;
  modules.ping_server_uninit = &PingServerUninit;
  modules.nat_server_init = &PtlNewNatServer_init;
  modules.nat_server_uninit = &NatServerUninit;
  modules.super_node_init = &PtlNewSuperNode_init;
  modules.super_node_uninit = &SuperNodeUninit;
  modules.handle_recv_cmd = &PtlNewCmdHandler_handle_recv_cmd;
  PtlStackModules_set(&modules);
}

}  // namespace ptl
