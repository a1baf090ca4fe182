#include <map>
#include <new>

#include "engine/ptl/UploadManager.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/AcceptConnectionNewManager.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Setting.h"
#include "stat/P2pStatInfo.h"

namespace ptl {

namespace {

struct PASSIVE_UDT_DIRECTLY_DATA {
  uint64_t serial = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  void* callback = nullptr;  // empty in this engine
  void* user = nullptr;
};

struct PassiveTcpState {
  struct ev_loop* loop = nullptr;
  VOD_SOCKET_PROXY* listener = nullptr;
  uint16_t port = 0;
};
PassiveTcpState g_passiveTcp;

struct PassiveUdtState {
  uint64_t next_serial = 0;
  // Keyed by the remote address alone: one accept per address at a time.
  std::map<uint32_t, PASSIVE_UDT_DIRECTLY_DATA*> records;
};
PassiveUdtState g_passiveUdt;

void CountProcess(const char* key) { P2pStat().AddP2pStatInfo(key, 1, 1); }

void OnPassiveUdtConnect(int32_t result, tagVOD_UDT_DEVICE* device, void* context) {
  auto* record = static_cast<PASSIVE_UDT_DIRECTLY_DATA*>(context);
  // Found by the pointer alone: after the module stopped the record is gone.
  auto it = g_passiveUdt.records.begin();
  while (it != g_passiveUdt.records.end() && it->second != record)
    ++it;
  if (it == g_passiveUdt.records.end())
    return;
  g_passiveUdt.records.erase(it);
  delete record;
  if (result != 0) {
    VodNewUdtInterface_device_close(device);
    return;
  }
  CountProcess(device->punched_hole ? "PassivePHoleConnSuccNum" : "UdpDirectlyConnCbNum");
  // The record is gone: the device keeps no pointer to it (setting the arguments
  // would keep the old ones for empty values).
  device->context = nullptr;
  device->on_connect = nullptr;
  P2pPassive_create_upload_pipe_with_device(device);
}

uint16_t FirstDirectPort() {
  int32_t first = kTcpDirectFirstPort;
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("P2P", "tcp_direct_port", first, kTcpDirectFirstPort);
  if (first <= 0 || first > 65535)
    first = kTcpDirectFirstPort;
  return static_cast<uint16_t>(first);
}

}  // namespace

bool PtlNewPassiveDirectly_may_accept() {
  UploadManager* upload = UploadManager::GetInstance();
  if (upload == nullptr || !(upload->GetPureUploadSwitch() || upload->GetTrackerUploadSwitch()))
    return false;
  if (!get_permission_ctrl().GetPermission("PermissionCtrlUpload"))
    return false;
  return get_global_info().GetNetWorkType() == GlobalInfo::kNetWorkTypeWifi;
}

int32_t PtlNewPassiveTcpDirectly_init(struct ev_loop* loop) {
  g_passiveTcp.loop = loop;
  return PtlNewPassiveTcpDirectly_start_accept_tcp_connect();
}

int32_t PtlNewPassiveTcpDirectly_start_accept_tcp_connect() {
  if (g_passiveTcp.listener != nullptr)
    return 0;
  return AcceptConnectionNewManager_start_accept_tcp_connect(g_passiveTcp.loop, FirstDirectPort(),
                                                             &PtlNewPassiveTcpDirectly_accept_callback,
                                                             &g_passiveTcp.port, &g_passiveTcp.listener);
}

void PtlNewPassiveTcpDirectly_uninit() {
  g_passiveTcp.port = 0;
  VodNewSocketProxy_tcp_destory(g_passiveTcp.listener);
  g_passiveTcp.listener = nullptr;
  g_passiveTcp.loop = nullptr;
}

uint16_t PtlNewPassiveTcpDirectly_get_local_port() { return g_passiveTcp.port; }

void PtlNewPassiveTcpDirectly_accept_callback(int32_t result, VOD_SOCKET_PROXY* accepted, uint32_t, uint16_t,
                                              void*) {
  if (result != 0 || accepted == nullptr)
    return;
  if (!PtlNewPassiveDirectly_may_accept()) {
    VodNewSocketProxy_tcp_destory(accepted);
    return;
  }
  CountProcess("PassiveTcpDirectlyConnNum");
  P2pPassive_create_upload_pipe_with_sock(accepted);
}

int32_t PtlNewPassiveUdtDirectly_init(struct ev_loop*) {
  PtlNewPassiveUdtDirectly_uninit();
  return 0;
}

void PtlNewPassiveUdtDirectly_uninit() {
  for (auto& [ip, record] : g_passiveUdt.records)
    delete record;
  g_passiveUdt.records.clear();
}

int32_t PtlNewPassiveUdpDirectly_create(tagVOD_UDT_DEVICE* device) {
  if (device == nullptr)
    return 0;
  if (!PtlNewPassiveDirectly_may_accept()) {
    VodNewUdtInterface_device_close(device);
    return 0;
  }
  if (g_passiveUdt.records.count(device->remote_ip) != 0) {
    VodNewUdtInterface_device_close(device);
    return 0;
  }
  auto* record = new (std::nothrow) PASSIVE_UDT_DIRECTLY_DATA;
  if (record == nullptr) {
    VodNewUdtInterface_device_close(device);
    return -1;
  }
  record->serial = ++g_passiveUdt.next_serial;
  record->ip = device->remote_ip;
  record->port = device->remote_port;
  g_passiveUdt.records[record->ip] = record;
  CountProcess("PassiveUdpDirectlyConnNum");
  VodNewUdtInterface_set_device_args(device, record, &OnPassiveUdtConnect, nullptr, nullptr);
  const int32_t rc = VodNewUdtInterface_device_passive_connect(device, &OnPassiveUdtConnect);
  if (rc != 0) {
    g_passiveUdt.records.erase(record->ip);
    delete record;
    VodNewUdtInterface_device_close(device);
  }
  return rc;
}

size_t PtlNewPassiveUdtDirectly_count() { return g_passiveUdt.records.size(); }

}  // namespace ptl
