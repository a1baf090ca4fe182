// The connection object of one peer pipe and the records behind it: how the
// connection is made (strategy), what the statistics counters receive of it, and the
// two transport connections (TCP through a socket wrapper, reliable UDP through a
// device) behind one interface of connect, send, receive and close.
//
// Plain records, zero-filled at creation, owned by the peer pipe. Download thread.
#pragma once

#include <cstdint>

#include "runtime/identity/Upnpc.h"

namespace ptl {

struct VOD_SOCKET_PROXY;
struct tagVOD_UDT_DEVICE;
struct VOD_P2P_DATA_PIPE;

// P2P_CONNECT_STRATEGY
enum : uint32_t {
  kStrategyInvalid = 0,
  kStrategyTcpDirectly = 1,
  kStrategyUdpDirectly = 2,
  kStrategyUdpBroker = 3,
  kStrategyTcpBroker = 4,
  kStrategyUdpPunchHole = 5,
};

// P2P_CONNECT_TYPE: the transport kind of a connection.
enum : uint32_t {
  kConnectTypeNone = 0,
  kConnectTypeTcp = 1,
  kConnectTypeUdt = 2,
};

// What the statistics counters receive of a connection, by value.
struct P2P_CONNECT_STATIC_INFO {
  uint32_t strategy = 0;
  uint32_t previous_strategy = 0;  // failed before a retry switched to TCP; 0 none
  uint32_t result = 0;             // of the last connect attempt, 0 success
  uint8_t connected = 0;           // the last connect attempt succeeded
  uint8_t has_recv = 0;            // the connection delivered bytes (set by the pipe)
  UpnpTaskInfo upnp{};             // the UPnP record when the connection was made
  uint8_t same_nat = 0;            // the peer's word has the same-NAT bit
  uint64_t connection_id = 0;      // id of the owning pipe
  uint32_t ob_version = 0;         // 0..3
};

// (result, connection object, owner's user data) for connect, send and receive.
struct P2P_CONNECTION;
using P2pConnectionCallback = void (*)(int32_t result, P2P_CONNECTION* connection, void* user);
// What a transport connection reports upwards: (result, unused, its user data, the
// P2P_CONNECTION).
using TransportEventCallback = void (*)(int32_t result, void* unused, void* user);

// One per peer pipe.
struct P2P_CONNECTION {
  uint32_t type = kConnectTypeNone;
  P2P_CONNECT_STATIC_INFO info;
  void* transport = nullptr;  // VOD_TCP_CONNECTION or VOD_UDT_CONNECTION
  P2pConnectionCallback on_connect = nullptr;
  P2pConnectionCallback on_send = nullptr;
  P2pConnectionCallback on_recv = nullptr;
  void* user = nullptr;       // the peer pipe
  uint64_t connection_id = 0;
};

// TCP: state of a transport connection.
enum : uint32_t {
  kTransportCreated = 0,
  kTransportConnecting = 1,
  kTransportConnectFinished = 2,
};

struct VOD_TCP_CONNECTION {
  VOD_SOCKET_PROXY* socket = nullptr;
  uint32_t peer_ip = 0;       // network order
  uint16_t peer_port = 0;
  uint64_t connection_id = 0;
  void* user = nullptr;       // the P2P_CONNECTION
  char peer_id[17] = {};
  uint32_t state = kTransportCreated;
  uint32_t strategy = 0;
  TransportEventCallback on_connect = nullptr;
  TransportEventCallback on_send = nullptr;
  TransportEventCallback on_recv = nullptr;
  uint32_t ob_version = 0;
};

struct VOD_UDT_CONNECTION {
  tagVOD_UDT_DEVICE* device = nullptr;
  uint32_t peer_ip = 0;       // network order
  uint16_t peer_port = 0;
  uint64_t connection_id = 0;
  uint32_t ob_version = 0;
  char peer_id[17] = {};
  uint32_t strategy = 0;
  uint32_t state = kTransportCreated;
  TransportEventCallback on_connect = nullptr;
  TransportEventCallback on_send = nullptr;
  TransportEventCallback on_recv = nullptr;
  void* user = nullptr;
};

// The name of a strategy ("unknown" above 5).
const char* P2pConnectStrategyName(uint32_t strategy);

// Connect paths' callbacks into the TCP and reliable-UDP connection objects.
void TcpConnectionNew_connect_callback(int32_t result, VOD_SOCKET_PROXY* socket, void* tcp_connection);
void UdtConnectionNew_connect_callback(int32_t result, tagVOD_UDT_DEVICE* device, void* udt_connection);

VOD_TCP_CONNECTION* TcpConnectionNew_create(uint64_t connection_id, const char* peer_id, uint32_t strategy,
                                            uint32_t ob_version, TransportEventCallback on_connect,
                                            TransportEventCallback on_send, TransportEventCallback on_recv,
                                            void* user);
VOD_UDT_CONNECTION* UdtConnectionNew_create(uint64_t connection_id, const char* peer_id, uint32_t strategy,
                                            uint32_t ob_version, TransportEventCallback on_connect,
                                            TransportEventCallback on_send, TransportEventCallback on_recv,
                                            void* user);
// An accepted socket or device goes into its upload connection: the callbacks of the
// transport are bound to it and its state is connect finished.
void TcpConnectionNew_attach_socket(VOD_TCP_CONNECTION* tcp, VOD_SOCKET_PROXY* socket);
void UdtConnectionNew_attach_device(VOD_UDT_CONNECTION* udt, tagVOD_UDT_DEVICE* device);

// Starts connecting the pipe's connection by its strategy: 0, the connect path's
// code, -1 for kind 0 and -3 for a TCP strategy other than 1 or 4.
int32_t P2pConnectionNew_connect(VOD_P2P_DATA_PIPE* pipe);
int32_t P2pConnectionNew_send(P2P_CONNECTION* connection, const char* data, uint32_t length);
int32_t P2pConnectionNew_recv(P2P_CONNECTION* connection, char* buffer, uint32_t length);
// Closes the transport connection and frees it; -1 for kind 0. The record stays.
int32_t P2pConnectionNew_close(P2P_CONNECTION* connection);
// Replaces the owner's callbacks and user data: 1, or 0 without a connection.
int32_t P2pConnectionNew_set_callbcak_fun(P2P_CONNECTION* connection, P2pConnectionCallback on_connect,
                                          P2pConnectionCallback on_send, P2pConnectionCallback on_recv,
                                          void* user);

void P2pConnectionNew_connect_cb(int32_t result, void* unused, void* connection);
void P2pConnectionNew_send_cb(int32_t result, void* unused, void* connection);
void P2pConnectionNew_recv_cb(int32_t result, void* unused, void* connection);

}  // namespace ptl
