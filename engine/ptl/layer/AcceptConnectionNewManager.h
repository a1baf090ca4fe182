// The accept manager: the TCP listener on which peers connect back to us through a
// TCP broker (the first free port of ten from the setting "P2P"/"tcp_broker_port",
// default 10000), the listening helper the passive direct TCP path shares, and the
// routing of incoming reliable-UDP connections. Module state; download thread only.
#pragma once

#include <ev.h>

#include <cstdint>

#include "engine/ptl/net/VodNewSocketProxy.h"

namespace ptl {

struct tagVOD_UDT_DEVICE;

constexpr uint16_t kTcpBrokerFirstPort = 10000;
constexpr uint32_t kListenPortTries = 10;

// Resets the passive upload registry and opens the broker listener: 0 or -1.
int32_t AcceptConnectionNewManager_init(struct ev_loop* loop);
void AcceptConnectionNewManager_uninit();
// Listens on the first free port of first_port .. first_port + 9: 0 with the port and
// the socket, or -1 (nothing left open).
int32_t AcceptConnectionNewManager_start_accept_tcp_connect(struct ev_loop* loop, uint16_t first_port,
                                                            VodTcpAcceptCallback on_accept, uint16_t* port,
                                                            VOD_SOCKET_PROXY** socket);
uint16_t AcceptConnectionNewManager_get_local_tcp_broker_port();
// The accept callback the layer keeps (always none).
void AcceptConnectionNewManager_set_accept_callback(void (*callback)(void*), void* user);
// A connection accepted on the broker listener.
int32_t AcceptConnectionNewManager_tcp_broker_accept_callback(int32_t result, VOD_SOCKET_PROXY* accepted,
                                                              uint32_t ip, uint16_t port, void* context);
// An incoming reliable-UDP connection and its local port (0 for a direct connect).
void AcceptConnectionNewManager_accept_udt_connect_callback(tagVOD_UDT_DEVICE* device, uint16_t local_port);

}  // namespace ptl
