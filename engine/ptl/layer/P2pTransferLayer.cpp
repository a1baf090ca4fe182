#include "engine/ptl/layer/P2pTransferLayer.h"

#include <cstring>
#include <new>

#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/AcceptConnectionNewManager.h"
#include "engine/ptl/layer/PtlNewStaticInfo.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/threads/vt_async_msg.h"

namespace ptl {

namespace {

struct LayerState {
  struct ev_loop* loop = nullptr;
  bool started = false;
};
LayerState g_layer;
P2pTransferLayerTrace g_trace = nullptr;
PtlStackModules g_modules;

void Trace(const char* step) {
  if (g_trace)
    g_trace(step);
}

// A module start of the record: skipped (0) when the module is not there.
int32_t StartModule(const char* name, int32_t (*init)(struct ev_loop*), struct ev_loop* loop) {
  Trace(name);
  return init ? init(loop) : 0;
}
void StopModule(const char* name, void (*uninit)()) {
  Trace(name);
  if (uninit)
    uninit();
}

constexpr uint32_t kConnectTypeToStrategy[11] = {1, 0, 1, 0, 2, 0, 5, 0, 3, 0, 4};

}  // namespace

void PtlStackModules_set(const PtlStackModules* modules) { g_modules = modules ? *modules : PtlStackModules{}; }
const PtlStackModules& PtlStackModules_get() { return g_modules; }

const char* P2pConnectStrategyName(uint32_t strategy) {
  static const char* const kNames[] = {"invalid",    "tcp directly", "udp directly",
                                       "udp broker", "tcp broker",   "udp punch hole"};
  return strategy <= 5 ? kNames[strategy] : "unknown";
}

uint32_t P2pTransferLayerNew_strategy_of_connect_type(int32_t connect_type) {
  if (connect_type < 1 || connect_type > 11)
    return kStrategyInvalid;
  return kConnectTypeToStrategy[connect_type - 1];
}

void P2pTransferLayerNew_set_trace(P2pTransferLayerTrace trace) { g_trace = trace; }
bool P2pTransferLayerNew_is_started() { return g_layer.started; }
struct ev_loop* P2pTransferLayerNew_loop() { return g_layer.loop; }

int32_t P2pTransferLayerNew_init(struct ev_loop* loop) {
  if (g_layer.started || loop == nullptr)
    return 0;
  g_layer.loop = loop;
  Trace("vt_async_msg_new_looper_init");
  vt_async_msg_new_looper_init(loop);

  Trace("VodNewUdtInterface_init_modular");
  const int32_t udt = VodNewUdtInterface_init_modular(loop);
  VodNewUdtInterface_set_udp_callback(nullptr, g_modules.handle_recv_cmd,
                                      &AcceptConnectionNewManager_accept_udt_connect_callback);

  Trace("AcceptConnectionNewManager_init");
  const int32_t accept = AcceptConnectionNewManager_init(loop);
  AcceptConnectionNewManager_set_accept_callback(nullptr, nullptr);

  StartModule("PtlNewPingServer_init", g_modules.ping_server_init, loop);
  StartModule("PtlNewNatServer_init", g_modules.nat_server_init, loop);
  StartModule("PtlNewSuperNode_init", g_modules.super_node_init, loop);
  StartModule("PtlNewActiveTcpDirectly_init", &PtlNewActiveTcpDirectly_init, loop);
  const int32_t passiveTcp = StartModule("PtlNewPassiveTcpDirectly_init", &PtlNewPassiveTcpDirectly_init, loop);

  if (udt == 0 && accept == 0 && passiveTcp == 0 && get_permission_ctrl().GetPermission("PermissionCtrlUpnp")) {
    if (Upnpc* upnp = Upnpc::GetInstance()) {
      Trace("Upnpc::CreateAndStart");
      upnp->SetAllowRunUpnp(true);
      upnp->InitUpnpStat();
      upnp->CreateAndStart(PtlNewPassiveTcpDirectly_get_local_port(), VodNewUdtInterface_get_local_udp_port(),
                           AcceptConnectionNewManager_get_local_tcp_broker_port());
    }
  }

  StartModule("PtlNewPassiveTcpBroker_init", g_modules.passive_tcp_broker_init, loop);
  StartModule("PtlNewPassiveUdtBroker_init", g_modules.passive_udt_broker_init, loop);
  StartModule("PtlNewPassiveUdtDirectly_init", &PtlNewPassiveUdtDirectly_init, loop);
  StartModule("PtlNewActiveUdtDirectly_init", &PtlNewActiveUdtDirectly_init, loop);
  StartModule("PtlNewTcpBroker_init", g_modules.tcp_broker_init, loop);
  StartModule("PtlNewUdpBroker_init", g_modules.udp_broker_init, loop);
  StartModule("PtlNewActivePunchHole_init", g_modules.active_punch_hole_init, loop);
  StartModule("ptl_init_passive_punch_hole", g_modules.passive_punch_hole_init, loop);

  // The NAT check runs only on a started layer: the flag is set before its try.
  g_layer.started = true;
  Trace("PtlNewNatCheck_try_start");
  ::PtlNewNatCheck_try_start();
  PeerCapability_set_self_support_new_p2p(1);
  return 0;
}

void P2pTransferLayerNew_uninit() {
  if (!g_layer.started)
    return;
  StopModule("PtlNewActivePunchHole_uninit", g_modules.active_punch_hole_uninit);
  StopModule("PtlNewUdpBroker_uninit", g_modules.udp_broker_uninit);
  StopModule("PtlNewTcpBroker_uninit", g_modules.tcp_broker_uninit);
  StopModule("PtlNewActiveUdtDirectly_uninit", &PtlNewActiveUdtDirectly_uninit);
  StopModule("PtlNewPassiveUdtBroker_uninit", g_modules.passive_udt_broker_uninit);
  StopModule("PtlNewPassiveTcpBroker_uninit", g_modules.passive_tcp_broker_uninit);
  StopModule("PtlNewPassiveUdtDirectly_uninit", &PtlNewPassiveUdtDirectly_uninit);
  StopModule("PtlNewPassiveTcpDirectly_uninit", &PtlNewPassiveTcpDirectly_uninit);
  StopModule("PtlNewActiveTcpDirectly_uninit", &PtlNewActiveTcpDirectly_uninit);
  StopModule("ptl_uninit_passive_punch_hole", g_modules.passive_punch_hole_uninit);
  StopModule("PtlNewSuperNode_uninit", g_modules.super_node_uninit);
  StopModule("PtlNewNatServer_uninit", g_modules.nat_server_uninit);
  StopModule("PtlNewPingServer_uninit", g_modules.ping_server_uninit);
  StopModule("AcceptConnectionNewManager_uninit", &AcceptConnectionNewManager_uninit);
  StopModule("VodNewUdtInterface_uninit_modular", &VodNewUdtInterface_uninit_modular);
  Trace("vt_async_msg_new_looper_uninit");
  vt_async_msg_new_looper_uninit();
  g_layer.loop = nullptr;
  g_layer.started = false;
  if (Upnpc* upnp = Upnpc::GetInstance()) {
    Trace("Upnpc::SetAllowRunUpnp");
    upnp->SetAllowRunUpnp(false);
    upnp->UninitUpnpStat();
  }
}

uint32_t P2pTransferLayerNew_get_connect_strategy(uint32_t peer_capability) {
  return P2pTransferLayerNew_strategy_of_connect_type(PeerCapability_get_connect_type(peer_capability));
}

uint32_t P2pTransferLayerNew_ob_version(uint32_t strategy, bool peer_supports_ob) {
  if (!peer_supports_ob || strategy == kStrategyInvalid || strategy > kStrategyUdpPunchHole)
    return 0;
  const bool udp =
      strategy == kStrategyUdpDirectly || strategy == kStrategyUdpBroker || strategy == kStrategyUdpPunchHole;
  int32_t value = 0;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("p2p_ob_version", udp ? "p2p_ob_proto_version_udp" : "p2p_ob_proto_version_tcp", value, 0);
  const uint32_t version = static_cast<uint32_t>(value);
  return version >= 4 ? 0 : version;
}

int32_t P2pTransferLayerNew_create_concrete_connection(struct ev_loop*, P2P_CONNECTION* connection,
                                                       uint32_t peer_capability, const char* peer_id,
                                                       uint64_t connection_id) {
  const int32_t type = PeerCapability_get_connect_type(peer_capability);
  const uint32_t strategy = P2pTransferLayerNew_strategy_of_connect_type(type);
  const uint32_t ob =
      P2pTransferLayerNew_ob_version(strategy, PeerCapability_is_support_ob_protocol(peer_capability) != 0);
  connection->info.strategy = strategy;
  connection->info.ob_version = ob;
  int32_t result = 0;
  switch (strategy) {
    case kStrategyUdpDirectly:
    case kStrategyUdpBroker:
    case kStrategyUdpPunchHole:
      connection->transport =
          UdtConnectionNew_create(connection_id, peer_id, strategy, ob, &P2pConnectionNew_connect_cb,
                                  &P2pConnectionNew_send_cb, &P2pConnectionNew_recv_cb, connection);
      connection->type = kConnectTypeUdt;
      if (connection->transport == nullptr)
        result = -1;
      break;
    case kStrategyTcpDirectly:
    case kStrategyTcpBroker:
      connection->transport =
          TcpConnectionNew_create(connection_id, peer_id, strategy, ob, &P2pConnectionNew_connect_cb,
                                  &P2pConnectionNew_send_cb, &P2pConnectionNew_recv_cb, connection);
      connection->type = kConnectTypeTcp;
      if (connection->transport == nullptr)
        result = -1;
      break;
    default:
      result = -3;
      break;
  }
  PtlNewStaticInfo_set_connection_num(connection->info);
  return result;
}

P2P_CONNECTION* P2pTransferLayerNew_create_download_p2p_connection(
    uint64_t connection_id, uint32_t peer_capability, struct ev_loop* loop, const uint8_t*, uint64_t,
    const char* peer_id, void* user, P2pConnectionCallback on_connect, P2pConnectionCallback on_send,
    P2pConnectionCallback on_recv) {
  auto* connection = new (std::nothrow) P2P_CONNECTION;
  if (connection == nullptr)
    return nullptr;
  if (Upnpc* upnp = Upnpc::GetInstance())
    upnp->GetTaskInfo(&connection->info.upnp);
  connection->info.connection_id = connection_id;
  connection->info.same_nat = PeerCapability_is_same_nat(peer_capability) ? 1 : 0;
  if (P2pTransferLayerNew_create_concrete_connection(loop, connection, peer_capability, peer_id, connection_id) !=
      0) {
    P2pConnectionNew_close(connection);
    delete connection;
    return nullptr;
  }
  connection->info.connected = 0;
  connection->user = user;
  connection->on_connect = on_connect;
  connection->on_send = on_send;
  connection->on_recv = on_recv;
  connection->connection_id = connection_id;
  return connection;
}

P2P_CONNECTION* P2pTransferLayerNew_create_upload_p2p_connection(uint64_t connection_id, struct ev_loop*,
                                                                 const char* peer_id, uint32_t type, void* user,
                                                                 P2pConnectionCallback on_connect,
                                                                 P2pConnectionCallback on_send,
                                                                 P2pConnectionCallback on_recv) {
  auto* connection = new (std::nothrow) P2P_CONNECTION;
  if (connection == nullptr)
    return nullptr;
  void* transport = nullptr;
  if (type == kConnectTypeTcp) {
    transport = TcpConnectionNew_create(connection_id, peer_id, 0, 0, &P2pConnectionNew_connect_cb,
                                        &P2pConnectionNew_send_cb, &P2pConnectionNew_recv_cb, connection);
  } else if (type == kConnectTypeUdt) {
    transport = UdtConnectionNew_create(connection_id, peer_id, 0, 0, &P2pConnectionNew_connect_cb,
                                        &P2pConnectionNew_send_cb, &P2pConnectionNew_recv_cb, connection);
  } else {
    type = kConnectTypeNone;
  }
  if (type != kConnectTypeNone && transport == nullptr) {
    delete connection;
    return nullptr;
  }
  connection->type = type;
  connection->transport = transport;
  connection->user = user;
  connection->on_connect = on_connect;
  connection->on_send = on_send;
  connection->on_recv = on_recv;
  connection->connection_id = connection_id;
  connection->info.connection_id = connection_id;
  return connection;
}

void P2pTransferLayerNew_destory_p2p_connection(P2P_CONNECTION* connection) {
  if (connection == nullptr)
    return;
  P2pConnectionNew_close(connection);
  delete connection;
}

}  // namespace ptl
