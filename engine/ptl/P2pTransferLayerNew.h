// The start and stop of the whole peer-to-peer transfer layer (UDP transport, accept
// manager, ping, NAT and super-node servers, direct TCP) and the local ports its
// listeners bound, for the engine start-up, the task manager and the hub queries.
// Download thread. Each operation forwards to the transfer layer's registration
// (PtlHooks.h): absent, the starts and stops do nothing and the ports read 0.
#pragma once

#include <cstdint>

#include "engine/ptl/PtlHooks.h"

// Starts the layer on the given loop; does nothing while it runs. 0.
inline int32_t P2pTransferLayerNew_init(struct ev_loop* loop) {
  auto* f = ptl_hooks().transfer_layer_init;
  return f ? f(loop) : 0;
}
// Stops every module in reverse order; nothing when not started.
inline void P2pTransferLayerNew_uninit() {
  if (auto* f = ptl_hooks().transfer_layer_uninit)
    f();
}
// The local TCP listening port of the passive direct connect path.
inline uint16_t PtlNewPassiveTcpDirectly_get_local_port() {
  auto* f = ptl_hooks().get_local_tcp_port;
  return f ? f() : 0;
}
// The local UDP port of the reliable UDP transport.
inline uint16_t VodNewUdtSocket_get_local_udp_port() {
  auto* f = ptl_hooks().get_local_udp_port;
  return f ? f() : 0;
}
// Closes the pure-upload pipes that serve the file of that GCID (20 bytes) and size.
inline void P2pPassive_delete_pure_upload_pipe(const uint8_t* gcid, uint64_t fileSize) {
  if (auto* f = ptl_hooks().delete_pure_upload_pipe)
    f(gcid, fileSize);
}
