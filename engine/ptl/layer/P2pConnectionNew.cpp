#include <cstring>
#include <new>

#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/layer/PtlNewStaticInfo.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"

namespace ptl {

namespace {

void CopyPeerId(char* out, const char* peer_id) {
  if (peer_id != nullptr)
    std::strncpy(out, peer_id, 16);
  out[16] = '\0';
}

void TcpConnectionNew_send_callback(int32_t result, VOD_SOCKET_PROXY*, void* context) {
  auto* tcp = static_cast<VOD_TCP_CONNECTION*>(context);
  if (tcp->on_send)
    tcp->on_send(result, nullptr, tcp->user);
}
void TcpConnectionNew_recv_callback(int32_t result, VOD_SOCKET_PROXY*, void* context) {
  auto* tcp = static_cast<VOD_TCP_CONNECTION*>(context);
  if (tcp->on_recv)
    tcp->on_recv(result, nullptr, tcp->user);
}
void UdtConnectionNew_send_callback(int32_t result, tagVOD_UDT_DEVICE*, void* context) {
  auto* udt = static_cast<VOD_UDT_CONNECTION*>(context);
  if (udt->on_send)
    udt->on_send(result, nullptr, udt->user);
}
void UdtConnectionNew_recv_callback(int32_t result, tagVOD_UDT_DEVICE*, void* context) {
  auto* udt = static_cast<VOD_UDT_CONNECTION*>(context);
  if (udt->on_recv)
    udt->on_recv(result, nullptr, udt->user);
}

void TcpConnectionNew_close(VOD_TCP_CONNECTION* tcp) {
  if (tcp->state == kTransportConnecting) {
    if (tcp->strategy == kStrategyTcpBroker) {
      if (auto* cancel = PtlStackModules_get().tcp_broker_cancel)
        cancel(tcp);
    } else {
      PtlNewActiveTcpDirectly_cancel(tcp);
    }
  }
  VodNewSocketProxy_tcp_destory(tcp->socket);
  tcp->socket = nullptr;
  delete tcp;
}

void UdtConnectionNew_close(VOD_UDT_CONNECTION* udt) {
  if (udt->state == kTransportConnecting) {
    const PtlStackModules& m = PtlStackModules_get();
    if (udt->strategy == kStrategyUdpPunchHole) {
      if (m.punch_hole_cancel)
        m.punch_hole_cancel(udt);
    } else if (udt->strategy == kStrategyUdpBroker) {
      if (m.udp_broker_cancel)
        m.udp_broker_cancel(udt);
    } else if (udt->strategy == kStrategyUdpDirectly) {
      PtlNewActiveUdtDirectly_cancel(udt);
    }
  }
  if (udt->device != nullptr)
    VodNewUdtInterface_device_close(udt->device);
  udt->device = nullptr;
  delete udt;
}

}  // namespace

VOD_TCP_CONNECTION* TcpConnectionNew_create(uint64_t connection_id, const char* peer_id, uint32_t strategy,
                                            uint32_t ob_version, TransportEventCallback on_connect,
                                            TransportEventCallback on_send, TransportEventCallback on_recv,
                                            void* user) {
  auto* tcp = new (std::nothrow) VOD_TCP_CONNECTION;
  if (tcp == nullptr)
    return nullptr;
  tcp->connection_id = connection_id;
  CopyPeerId(tcp->peer_id, peer_id);
  tcp->strategy = strategy;
  tcp->ob_version = ob_version;
  tcp->on_connect = on_connect;
  tcp->on_send = on_send;
  tcp->on_recv = on_recv;
  tcp->user = user;
  return tcp;
}

VOD_UDT_CONNECTION* UdtConnectionNew_create(uint64_t connection_id, const char* peer_id, uint32_t strategy,
                                            uint32_t ob_version, TransportEventCallback on_connect,
                                            TransportEventCallback on_send, TransportEventCallback on_recv,
                                            void* user) {
  auto* udt = new (std::nothrow) VOD_UDT_CONNECTION;
  if (udt == nullptr)
    return nullptr;
  udt->connection_id = connection_id;
  CopyPeerId(udt->peer_id, peer_id);
  udt->strategy = strategy;
  udt->ob_version = ob_version;
  udt->on_connect = on_connect;
  udt->on_send = on_send;
  udt->on_recv = on_recv;
  udt->user = user;
  return udt;
}

void TcpConnectionNew_attach_socket(VOD_TCP_CONNECTION* tcp, VOD_SOCKET_PROXY* socket) {
  tcp->socket = socket;
  tcp->state = kTransportConnectFinished;
  if (socket != nullptr)
    VodNewSocketProxy_tcp_set_callback(socket, &TcpConnectionNew_send_callback, &TcpConnectionNew_recv_callback, tcp);
}

void UdtConnectionNew_attach_device(VOD_UDT_CONNECTION* udt, tagVOD_UDT_DEVICE* device) {
  udt->device = device;
  udt->state = kTransportConnectFinished;
  if (device != nullptr) {
    device->on_connect = nullptr;
    VodNewUdtInterface_set_device_args(device, udt, nullptr, &UdtConnectionNew_send_callback,
                                       &UdtConnectionNew_recv_callback);
  }
}

void TcpConnectionNew_connect_callback(int32_t result, VOD_SOCKET_PROXY* socket, void* context) {
  auto* tcp = static_cast<VOD_TCP_CONNECTION*>(context);
  tcp->state = kTransportConnectFinished;
  if (tcp->socket != nullptr && tcp->socket != socket)
    VodNewSocketProxy_tcp_destory(tcp->socket);
  tcp->socket = socket;
  if (result == 0 && socket != nullptr)
    VodNewSocketProxy_tcp_set_callback(socket, &TcpConnectionNew_send_callback, &TcpConnectionNew_recv_callback, tcp);
  if (tcp->on_connect)
    tcp->on_connect(result, nullptr, tcp->user);
}

void UdtConnectionNew_connect_callback(int32_t result, tagVOD_UDT_DEVICE* device, void* context) {
  auto* udt = static_cast<VOD_UDT_CONNECTION*>(context);
  udt->state = kTransportConnectFinished;
  if (udt->device != nullptr && udt->device != device)
    VodNewUdtInterface_device_close(udt->device);
  udt->device = device;
  if (result == 0 && device != nullptr) {
    device->on_connect = nullptr;
    VodNewUdtInterface_set_device_args(device, udt, nullptr, &UdtConnectionNew_send_callback,
                                       &UdtConnectionNew_recv_callback);
  }
  if (udt->on_connect)
    udt->on_connect(result, nullptr, udt->user);
}

int32_t P2pConnectionNew_connect(VOD_P2P_DATA_PIPE* pipe) {
  if (pipe == nullptr || pipe->connection == nullptr)
    return -1;
  P2P_CONNECTION* connection = pipe->connection;
  const P2P_RESOURCE* peer = pipe->peer;
  if (connection->type == kConnectTypeTcp) {
    auto* tcp = static_cast<VOD_TCP_CONNECTION*>(connection->transport);
    if (peer != nullptr) {
      tcp->peer_ip = peer->ip;
      tcp->peer_port = static_cast<uint16_t>(peer->tcpPort);
    }
    tcp->state = kTransportConnecting;
    int32_t rc = 0;
    if (tcp->strategy == kStrategyTcpBroker) {
      auto* connect = PtlStackModules_get().tcp_broker_connect;
      rc = connect ? connect(pipe, tcp->peer_id, &TcpConnectionNew_connect_callback, tcp) : -1;
    } else if (tcp->strategy == kStrategyTcpDirectly) {
      rc = PtlNewActiveTcpDirectly_connect(pipe, &TcpConnectionNew_connect_callback, tcp);
    } else {
      // No path connects this strategy: fail at once instead of waiting out the
      // owner's open time-out.
      rc = -3;
    }
    if (rc != 0)
      tcp->state = kTransportConnectFinished;
    return rc;
  }
  if (connection->type == kConnectTypeUdt) {
    auto* udt = static_cast<VOD_UDT_CONNECTION*>(connection->transport);
    if (peer != nullptr) {
      udt->peer_ip = peer->ip;
      udt->peer_port = static_cast<uint16_t>(peer->udpPort);
    }
    udt->state = kTransportConnecting;
    const PtlStackModules& m = PtlStackModules_get();
    int32_t rc = -1;
    if (udt->strategy == kStrategyUdpPunchHole)
      rc = m.punch_hole_connect ? m.punch_hole_connect(pipe, &UdtConnectionNew_connect_callback, udt) : -1;
    else if (udt->strategy == kStrategyUdpBroker)
      rc = m.udp_broker_connect ? m.udp_broker_connect(pipe, &UdtConnectionNew_connect_callback, udt) : -1;
    else if (udt->strategy == kStrategyUdpDirectly)
      rc = PtlNewActiveUdtDirectly_connect(pipe, &UdtConnectionNew_connect_callback, udt);
    if (rc != 0)
      udt->state = kTransportConnectFinished;
    return rc;
  }
  return -1;
}

int32_t P2pConnectionNew_send(P2P_CONNECTION* connection, const char* data, uint32_t length) {
  if (connection == nullptr)
    return -1;
  if (connection->type == kConnectTypeTcp) {
    auto* tcp = static_cast<VOD_TCP_CONNECTION*>(connection->transport);
    return tcp->socket ? VodNewSocketProxy_tcp_send_all(tcp->socket, data, length) : -1;
  }
  if (connection->type == kConnectTypeUdt) {
    auto* udt = static_cast<VOD_UDT_CONNECTION*>(connection->transport);
    return udt->device ? VodNewUdtInterface_device_send(udt->device, data, length, &UdtConnectionNew_send_callback)
                       : -1;
  }
  return -1;
}

int32_t P2pConnectionNew_recv(P2P_CONNECTION* connection, char* buffer, uint32_t length) {
  if (connection == nullptr)
    return -1;
  if (connection->type == kConnectTypeTcp) {
    auto* tcp = static_cast<VOD_TCP_CONNECTION*>(connection->transport);
    return tcp->socket ? VodNewSocketProxy_tcp_recv_all(tcp->socket, buffer, length) : -1;
  }
  if (connection->type == kConnectTypeUdt) {
    auto* udt = static_cast<VOD_UDT_CONNECTION*>(connection->transport);
    return udt->device
               ? VodNewUdtInterface_device_recv(udt->device, buffer, length, &UdtConnectionNew_recv_callback)
               : -1;
  }
  return -1;
}

int32_t P2pConnectionNew_close(P2P_CONNECTION* connection) {
  if (connection == nullptr)
    return -1;
  if (connection->type == kConnectTypeTcp) {
    if (connection->transport != nullptr)
      TcpConnectionNew_close(static_cast<VOD_TCP_CONNECTION*>(connection->transport));
    connection->transport = nullptr;
    return 0;
  }
  if (connection->type == kConnectTypeUdt) {
    if (connection->transport != nullptr)
      UdtConnectionNew_close(static_cast<VOD_UDT_CONNECTION*>(connection->transport));
    connection->transport = nullptr;
    return 0;
  }
  return -1;
}

int32_t P2pConnectionNew_set_callbcak_fun(P2P_CONNECTION* connection, P2pConnectionCallback on_connect,
                                          P2pConnectionCallback on_send, P2pConnectionCallback on_recv,
                                          void* user) {
  if (connection == nullptr)
    return 0;
  connection->on_connect = on_connect;
  connection->on_send = on_send;
  connection->on_recv = on_recv;
  connection->user = user;
  return 1;
}

void P2pConnectionNew_connect_cb(int32_t result, void*, void* context) {
  auto* connection = static_cast<P2P_CONNECTION*>(context);
  connection->info.result = static_cast<uint32_t>(result);
  connection->info.connected = result == 0 ? 1 : 0;
  PtlNewStaticInfo_set_connection_error_num(connection->info);
  if (connection->on_connect)
    connection->on_connect(result, connection, connection->user);
}

void P2pConnectionNew_send_cb(int32_t result, void*, void* context) {
  auto* connection = static_cast<P2P_CONNECTION*>(context);
  if (connection->on_send)
    connection->on_send(result, connection, connection->user);
}

void P2pConnectionNew_recv_cb(int32_t result, void*, void* context) {
  auto* connection = static_cast<P2P_CONNECTION*>(context);
  if (connection->on_recv)
    connection->on_recv(result, connection, connection->user);
}

}  // namespace ptl
