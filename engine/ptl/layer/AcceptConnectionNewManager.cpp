#include "engine/ptl/layer/AcceptConnectionNewManager.h"

#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "runtime/identity/Setting.h"

namespace ptl {

namespace {

struct AcceptState {
  VOD_SOCKET_PROXY* listener = nullptr;
  uint16_t port = 0;
  void (*callback)(void*) = nullptr;
  void* user = nullptr;
};
AcceptState g_accept;

void OnBrokerAccept(int32_t result, VOD_SOCKET_PROXY* accepted, uint32_t ip, uint16_t port, void* context) {
  AcceptConnectionNewManager_tcp_broker_accept_callback(result, accepted, ip, port, context);
}

}  // namespace

int32_t AcceptConnectionNewManager_start_accept_tcp_connect(struct ev_loop* loop, uint16_t first_port,
                                                            VodTcpAcceptCallback on_accept, uint16_t* port,
                                                            VOD_SOCKET_PROXY** socket) {
  if (port)
    *port = 0;
  if (socket)
    *socket = nullptr;
  VOD_SOCKET_PROXY* listener =
      VodNewSocketProxy_tcp_create(0, loop, nullptr, nullptr, nullptr, on_accept, nullptr, kSocketTypeListen, 0);
  if (listener == nullptr)
    return -1;
  for (uint32_t i = 0; i < kListenPortTries; ++i) {
    const uint32_t candidate = static_cast<uint32_t>(first_port) + i;
    if (candidate == 0 || candidate > 65535)
      break;
    const int32_t rc = VodNewSocketProxy_tcp_bind_and_listen(listener, static_cast<uint16_t>(candidate));
    if (rc == 0) {
      if (port)
        *port = static_cast<uint16_t>(candidate);
      if (socket)
        *socket = listener;
      return 0;
    }
    if (rc == -3) {
      // Bound but not listening: the socket cannot take another port.
      VodNewSocketProxy_tcp_destory(listener);
      listener = VodNewSocketProxy_tcp_create(0, loop, nullptr, nullptr, nullptr, on_accept, nullptr,
                                              kSocketTypeListen, 0);
      if (listener == nullptr)
        return -1;
    }
  }
  VodNewSocketProxy_tcp_destory(listener);
  return -1;
}

int32_t AcceptConnectionNewManager_init(struct ev_loop* loop) {
  P2pPassive_init();
  int32_t first = kTcpBrokerFirstPort;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("P2P", "tcp_broker_port", first, kTcpBrokerFirstPort);
  if (first <= 0 || first > 65535)
    first = kTcpBrokerFirstPort;
  g_accept.port = 0;
  g_accept.listener = nullptr;
  return AcceptConnectionNewManager_start_accept_tcp_connect(loop, static_cast<uint16_t>(first), &OnBrokerAccept,
                                                             &g_accept.port, &g_accept.listener);
}

void AcceptConnectionNewManager_uninit() {
  g_accept.port = 0;
  VodNewSocketProxy_tcp_destory(g_accept.listener);
  g_accept.listener = nullptr;
  P2pPassive_uninit();
}

uint16_t AcceptConnectionNewManager_get_local_tcp_broker_port() { return g_accept.port; }

void AcceptConnectionNewManager_set_accept_callback(void (*callback)(void*), void* user) {
  g_accept.callback = callback;
  g_accept.user = user;
}

int32_t AcceptConnectionNewManager_tcp_broker_accept_callback(int32_t result, VOD_SOCKET_PROXY* accepted, uint32_t,
                                                              uint16_t, void*) {
  if (result != 0)
    return -1;
  if (auto* handle = PtlStackModules_get().tcp_broker_handle_opposite_peer_connect) {
    handle(accepted);
    return 0;
  }
  // Nobody asked a peer to connect back: the socket has no one to serve.
  VodNewSocketProxy_tcp_destory(accepted);
  return 0;
}

void AcceptConnectionNewManager_accept_udt_connect_callback(tagVOD_UDT_DEVICE* device, uint16_t local_port) {
  if (device == nullptr)
    return;
  if (local_port == 0 || PeerCapability_get_self_is_in_nat() != 0) {
    PtlNewPassiveUdpDirectly_create(device);
    return;
  }
  if (auto* handle = PtlStackModules_get().udp_broker_handle_opposite_peer_connect) {
    handle(device, local_port);
    return;
  }
  VodNewUdtInterface_device_close(device);
}

}  // namespace ptl
