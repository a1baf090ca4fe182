#include <new>
#include <set>

#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "runtime/net/wyr_peer_addr.h"

namespace ptl {

namespace {

zvTimer* g_wheel = nullptr;

zvTimer* Wheel() { return g_wheel != nullptr ? g_wheel : zv_get_thread_timer(); }

struct PTL_TCP_DIRECTLY_DATA {
  uint64_t timer = 0;
  VOD_SOCKET_PROXY* socket = nullptr;
  PtlTcpConnectPathCallback callback = nullptr;
  void* user = nullptr;
  uint32_t attempts = 1;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint64_t open_value = 0;
};

struct PTL_UDT_DIRECTLY_DATA {
  uint64_t timer = 0;
  uint32_t attempts = 1;
  uint32_t ip = 0;
  uint16_t port = 0;
  tagVOD_UDT_DEVICE* device = nullptr;
  PtlUdtConnectPathCallback callback = nullptr;
  void* user = nullptr;
};

struct TcpState {
  struct ev_loop* loop = nullptr;
  std::set<PTL_TCP_DIRECTLY_DATA*> records;
};
struct UdtState {
  struct ev_loop* loop = nullptr;
  std::set<PTL_UDT_DIRECTLY_DATA*> records;
};
TcpState g_tcp;
UdtState g_udt;

void CancelStep(uint64_t* timer) {
  if (*timer != 0) {
    if (zvTimer* w = Wheel())
      w->CancelTimer(*timer);
  }
  *timer = 0;
}

void EraseTcp(PTL_TCP_DIRECTLY_DATA* record) {
  g_tcp.records.erase(record);
  CancelStep(&record->timer);
  VodNewSocketProxy_tcp_destory(record->socket);
  delete record;
}

void EraseUdt(PTL_UDT_DIRECTLY_DATA* record) {
  g_udt.records.erase(record);
  CancelStep(&record->timer);
  if (record->device != nullptr)
    VodNewUdtInterface_device_close(record->device);
  delete record;
}

void OnTcpStep(uint64_t, void* user1, void*) {
  auto* record = static_cast<PTL_TCP_DIRECTLY_DATA*>(user1);
  if (g_tcp.records.count(record) == 0)
    return;
  if (record->attempts >= kDirectMaxAttempts) {
    // The record goes before the report: a cancel from inside the callback finds none.
    PtlTcpConnectPathCallback callback = record->callback;
    void* user = record->user;
    EraseTcp(record);
    callback(kTcpDirectTimeout, nullptr, user);
    return;
  }
  ++record->attempts;
  VodNewSocketProxy_tcp_connect(record->ip, record->port, nullptr, record->socket);
}

void OnUdtConnect(int32_t result, tagVOD_UDT_DEVICE* device, void* context) {
  auto* record = static_cast<PTL_UDT_DIRECTLY_DATA*>(context);
  if (g_udt.records.count(record) == 0 || record->device != device)
    return;
  g_udt.records.erase(record);
  CancelStep(&record->timer);
  record->device = nullptr;
  PtlUdtConnectPathCallback callback = record->callback;
  void* user = record->user;
  delete record;
  callback(result, device, user);
}

void OnUdtStep(uint64_t, void* user1, void*) {
  auto* record = static_cast<PTL_UDT_DIRECTLY_DATA*>(user1);
  if (g_udt.records.count(record) == 0)
    return;
  if (record->attempts >= kDirectMaxAttempts) {
    PtlUdtConnectPathCallback callback = record->callback;
    void* user = record->user;
    EraseUdt(record);
    callback(kUdtDirectTimeout, nullptr, user);
    return;
  }
  ++record->attempts;
  VodNewUdtInterface_device_connect(record->device, record->ip, record->port);
}

}  // namespace

void PtlNewDirectly_set_timer(zvTimer* wheel) { g_wheel = wheel; }

int32_t PtlNewActiveTcpDirectly_init(struct ev_loop* loop) {
  g_tcp.loop = loop;
  g_tcp.records.clear();
  return 0;
}

void PtlNewActiveTcpDirectly_uninit() {
  while (!g_tcp.records.empty())
    EraseTcp(*g_tcp.records.begin());
  g_tcp.loop = nullptr;
}

int32_t PtlNewActiveTcpDirectly_connect(VOD_P2P_DATA_PIPE* pipe, PtlTcpConnectPathCallback callback, void* user) {
  if (pipe == nullptr || pipe->peer == nullptr || callback == nullptr)
    return kTcpDirectConnectFailed;
  const uint32_t ip = pipe->peer->ip;
  const uint16_t port = static_cast<uint16_t>(pipe->peer->tcpPort);
  if (!wyr_peer_address_allowed(ip, port))
    return kTcpDirectConnectFailed;
  auto* record = new (std::nothrow) PTL_TCP_DIRECTLY_DATA;
  if (record == nullptr)
    return -1;
  record->callback = callback;
  record->user = user;
  record->ip = ip;
  record->port = port;
  record->open_value = pipe->open_value;
  const int32_t ob = pipe->connection != nullptr ? static_cast<int32_t>(pipe->connection->info.ob_version) : 0;
  record->socket = VodNewSocketProxy_tcp_create(pipe->pipe_id, g_tcp.loop != nullptr ? g_tcp.loop : pipe->loop,
                                                nullptr, nullptr, &PtlNewActiveTcpDirectly_connect_callback,
                                                nullptr, record, kSocketTypeNormal, ob);
  if (record->socket == nullptr) {
    delete record;
    return kTcpDirectNoSocket;
  }
  if (VodNewSocketProxy_tcp_connect(ip, port, nullptr, record->socket) != 0) {
    VodNewSocketProxy_tcp_destory(record->socket);
    delete record;
    return kTcpDirectConnectFailed;
  }
  if (!g_tcp.records.insert(record).second) {
    VodNewSocketProxy_tcp_destory(record->socket);
    delete record;
    return kTcpDirectFileFailed;
  }
  if (zvTimer* w = Wheel())
    record->timer = w->StartTimer(kDirectStepMs, 1, &OnTcpStep, record, nullptr);
  return 0;
}

void PtlNewActiveTcpDirectly_cancel(void* user) {
  for (PTL_TCP_DIRECTLY_DATA* record : g_tcp.records) {
    if (record->user == user) {
      EraseTcp(record);
      return;
    }
  }
}

void PtlNewActiveTcpDirectly_connect_callback(int32_t result, VOD_SOCKET_PROXY* socket, void* context) {
  auto* record = static_cast<PTL_TCP_DIRECTLY_DATA*>(context);
  if (g_tcp.records.count(record) == 0 || record->socket != socket || socket == nullptr)
    return;
  g_tcp.records.erase(record);
  CancelStep(&record->timer);
  record->socket = nullptr;
  PtlTcpConnectPathCallback callback = record->callback;
  void* user = record->user;
  delete record;
  callback(result, socket, user);
}

size_t PtlNewActiveTcpDirectly_count() { return g_tcp.records.size(); }

void* PtlNewActiveTcpDirectly_record_of(void* user) {
  for (PTL_TCP_DIRECTLY_DATA* record : g_tcp.records)
    if (record->user == user)
      return record;
  return nullptr;
}

int32_t PtlNewActiveUdtDirectly_init(struct ev_loop* loop) {
  g_udt.loop = loop;
  g_udt.records.clear();
  return 0;
}

void PtlNewActiveUdtDirectly_uninit() {
  while (!g_udt.records.empty())
    EraseUdt(*g_udt.records.begin());
  g_udt.loop = nullptr;
}

int32_t PtlNewActiveUdtDirectly_connect(VOD_P2P_DATA_PIPE*, PtlUdtConnectPathCallback callback, void* connection) {
  auto* udt = static_cast<VOD_UDT_CONNECTION*>(connection);
  if (udt == nullptr || callback == nullptr)
    return -1;
  if (!wyr_peer_address_allowed(udt->peer_ip, udt->peer_port))
    return -1;
  auto* record = new (std::nothrow) PTL_UDT_DIRECTLY_DATA;
  if (record == nullptr)
    return -1;
  record->ip = udt->peer_ip;
  record->port = udt->peer_port;
  record->callback = callback;
  record->user = connection;
  if (VodNewUdtInterface_device_create(&record->device, 0, 0, udt->peer_id, record,
                                       static_cast<int32_t>(udt->ob_version), &OnUdtConnect, nullptr, nullptr,
                                       true) != 0 ||
      record->device == nullptr) {
    delete record;
    return -1;
  }
  const int32_t rc = VodNewUdtInterface_device_connect(record->device, record->ip, record->port);
  if (rc != 0) {
    VodNewUdtInterface_device_close(record->device);
    delete record;
    return rc;
  }
  g_udt.records.insert(record);
  if (zvTimer* w = Wheel())
    record->timer = w->StartTimer(kDirectStepMs, 1, &OnUdtStep, record, nullptr);
  return 0;
}

void PtlNewActiveUdtDirectly_cancel(void* connection) {
  for (PTL_UDT_DIRECTLY_DATA* record : g_udt.records) {
    if (record->user == connection) {
      EraseUdt(record);
      return;
    }
  }
}

size_t PtlNewActiveUdtDirectly_count() { return g_udt.records.size(); }

}  // namespace ptl
