// The modules of the peer-to-peer stack that the transfer layer starts, stops and
// connects through but that live in folders of their own (ping server, NAT server
// and super node clients, the brokers, the punch hole, the control commands). Each
// fills its members at engine start-up; a member left empty is skipped by the start
// and stop, and a connect path without its connect answers -1 (the strategy cannot
// be used). Download thread.
#pragma once

#include <ev.h>

#include <cstdint>

#include "engine/ptl/udt/VodNewUdtSocket.h"

namespace ptl {

struct VOD_SOCKET_PROXY;
struct tagVOD_UDT_DEVICE;
struct VOD_P2P_DATA_PIPE;

// A connect path's one report: (result, connected socket or device, user data).
using PtlTcpConnectPathCallback = void (*)(int32_t result, VOD_SOCKET_PROXY* socket, void* user);
using PtlUdtConnectPathCallback = void (*)(int32_t result, tagVOD_UDT_DEVICE* device, void* user);

struct PtlStackModules {
  int32_t (*ping_server_init)(struct ev_loop* loop) = nullptr;
  void (*ping_server_uninit)() = nullptr;
  int32_t (*nat_server_init)(struct ev_loop* loop) = nullptr;
  void (*nat_server_uninit)() = nullptr;
  int32_t (*super_node_init)(struct ev_loop* loop) = nullptr;
  void (*super_node_uninit)() = nullptr;
  int32_t (*passive_tcp_broker_init)(struct ev_loop* loop) = nullptr;
  void (*passive_tcp_broker_uninit)() = nullptr;
  int32_t (*passive_udt_broker_init)(struct ev_loop* loop) = nullptr;
  void (*passive_udt_broker_uninit)() = nullptr;
  int32_t (*tcp_broker_init)(struct ev_loop* loop) = nullptr;
  void (*tcp_broker_uninit)() = nullptr;
  int32_t (*udp_broker_init)(struct ev_loop* loop) = nullptr;
  void (*udp_broker_uninit)() = nullptr;
  int32_t (*active_punch_hole_init)(struct ev_loop* loop) = nullptr;
  void (*active_punch_hole_uninit)() = nullptr;
  int32_t (*passive_punch_hole_init)(struct ev_loop* loop) = nullptr;
  void (*passive_punch_hole_uninit)() = nullptr;

  // Connect paths: 0 started (one report follows unless cancelled), else the code.
  int32_t (*tcp_broker_connect)(VOD_P2P_DATA_PIPE* pipe, const char* peer_id, PtlTcpConnectPathCallback cb,
                                void* user) = nullptr;
  void (*tcp_broker_cancel)(void* user) = nullptr;
  int32_t (*udp_broker_connect)(VOD_P2P_DATA_PIPE* pipe, PtlUdtConnectPathCallback cb, void* user) = nullptr;
  void (*udp_broker_cancel)(void* user) = nullptr;
  int32_t (*punch_hole_connect)(VOD_P2P_DATA_PIPE* pipe, PtlUdtConnectPathCallback cb, void* user) = nullptr;
  void (*punch_hole_cancel)(void* user) = nullptr;

  // Connections a peer opened back to us: a TCP socket on the broker listener (the
  // callee owns it), a reliable-UDP device answering a UDP broker request.
  void (*tcp_broker_handle_opposite_peer_connect)(VOD_SOCKET_PROXY* socket) = nullptr;
  void (*udp_broker_handle_opposite_peer_connect)(tagVOD_UDT_DEVICE* device, uint16_t port) = nullptr;

  // Control datagrams of the UDP socket.
  VodUdtCommandHandler handle_recv_cmd = nullptr;
};

// Replaces the whole record (null clears it). Call while the stack is stopped.
void PtlStackModules_set(const PtlStackModules* modules);
const PtlStackModules& PtlStackModules_get();

}  // namespace ptl
