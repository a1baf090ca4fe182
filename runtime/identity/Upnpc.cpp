#include "runtime/identity/Upnpc.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "runtime/identity/Setting.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/threads/zvTimer.h"

namespace {

// UPnP error 725: the router only takes permanent leases.
constexpr int kUpnpErrOnlyPermanentLeases = 725;

std::atomic<uint32_t> g_counters[UPNP_STAT_COUNT];

const char* const kStatNames[UPNP_STAT_COUNT] = {
    "SetUpnpMapCount",           "SetUpnpMapSuccessCount",   "MappingIsExistCount",
    "UpnpDiscoverFailCount",     "UpnpGetValidIGDFailCount", "UpnpGetExternalIPFailCount",
    "UpnpAddPortMappingFailCount", "UpnpDeleteMappingFailCount", "UpnpSetCutOffCount",
    "TcpDirectlyUpnpMapOkCount", "TcpBorkerUpnpMapOkCount",  "UdpUpnpMapOkCount",
};

}  // namespace

// One of the three mappings: which record fields and counter belong to it.
struct Upnpc::PortPlan {
  uint16_t internal;
  uint16_t external;
  const char* protocol;
  uint16_t UpnpTaskInfo::*mark;  // the "mapped" field of the record
  UpnpStatCounter ok;
};

Upnpc::Upnpc() = default;

Upnpc::~Upnpc() {
  // Deletes this host's mappings (on the worker) and waits for it.
  SetAllowRunUpnp(false);
  JoinWorker();
}

void Upnpc::SetDiscoveryUrl(const std::string& url) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_discoveryUrl = url;
}

uint32_t Upnpc::GetStatCounter(UpnpStatCounter which) { return g_counters[which].load(std::memory_order_relaxed); }
const char* Upnpc::GetStatName(UpnpStatCounter which) { return kStatNames[which]; }
void Upnpc::CountStat(UpnpStatCounter which) { g_counters[which].fetch_add(1, std::memory_order_relaxed); }

void Upnpc::ExternalPortsFor(uint32_t local_ip, uint16_t* port_a, uint16_t* port_b) {
  // The last octet of the dotted address, taken as a signed byte: .200 gives -56.
  int8_t octet = static_cast<int8_t>(ntohl(local_ip) & 0xFF);
  *port_a = static_cast<uint16_t>(kExternalBaseA + octet);
  *port_b = static_cast<uint16_t>(kExternalBaseB + octet);
}

uint32_t Upnpc::LocalIp() const { return m_localIp.get ? m_localIp.get() : wyr_get_local_ip(); }
uint32_t Upnpc::RefreshLocalIp() const { return m_localIp.refresh ? m_localIp.refresh() : wyr_refresh_local_ip(); }
zvTimer* Upnpc::Timer() const { return m_timer ? m_timer : zv_get_thread_timer(); }

bool Upnpc::CanSetUpnp(uint16_t tcp_direct_port, uint16_t udp_port, uint16_t tcp_broker_port) const {
  if (IsWorkerBusy())
    return false;
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_upnpTaskInfo.state == UPNP_STATE_RUNNING)
    return false;
  if (m_upnpTaskInfo.state == UPNP_STATE_IDLE)
    return true;
  return tcp_direct_port != 0 && udp_port != 0 && tcp_broker_port != 0;
}

int32_t Upnpc::CreateAndStart(uint16_t tcp_direct_port, uint16_t udp_port, uint16_t tcp_broker_port) {
  // The deletion of an earlier session's mappings stops at its next port once runs
  // are allowed again; waiting for it keeps a restart of the P2P layer from being
  // refused.
  if (m_workerMode == RunMode::kUnmap && IsWorkerBusy())
    JoinWorker();
  if (!CanSetUpnp(tcp_direct_port, udp_port, tcp_broker_port))
    return -1;
  uint16_t a = 0, b = 0;
  ExternalPortsFor(LocalIp(), &a, &b);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_tcpDirectPort = tcp_direct_port;
    m_udpPort = udp_port;
    m_tcpBrokerPort = tcp_broker_port;
    m_upnpTaskInfo = UpnpTaskInfo{};
    m_leaseFinite = false;
    m_upnpTaskInfo.state = UPNP_STATE_RUNNING;
    m_upnpTaskInfo.externalPortA = a;
    m_upnpTaskInfo.externalPortB = b;
  }
  m_retryBudget = 1;
  m_renewRun = false;
  CancelRenew();
  int32_t rc = StartWorker(RunMode::kMap);
  ArmWatch();
  return rc;
}

int32_t Upnpc::StartWorker(RunMode mode) {
  // A deployment may name its gateway's root description ("upnp" / "root_desc_url")
  // instead of the SSDP search; an explicit SetDiscoveryUrl wins.
  std::string configured;
  Setting* settings = Setting::GetInstance();
  if (settings != nullptr)
    settings->GetString("upnp", "root_desc_url", configured, "");
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_runUrl = m_discoveryUrl.empty() ? configured : m_discoveryUrl;
  }
  if (m_worker.joinable())
    m_worker.join();  // the previous worker has finished: busy was cleared as its last step
  m_workerMode = mode;
  m_workerBusy.store(true, std::memory_order_release);
  try {
    m_worker = std::thread(&Upnpc::WorkerMain, this, mode);
    return 0;
  } catch (const std::system_error& e) {
    // No thread: the run ends at once as a failed discovery, so the watch sees an end.
    m_workerBusy.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lk(m_lock);
    if (mode != RunMode::kUnmap) {
      m_upnpTaskInfo.result = UPNP_RESULT_NO_DEVICE;
      m_upnpTaskInfo.state = UPNP_STATE_FINISHED;
    }
    return e.code().value() != 0 ? e.code().value() : -1;
  }
}

void Upnpc::JoinWorker() {
  if (m_worker.joinable())
    m_worker.join();
}

void Upnpc::SetAllowRunUpnp(bool allow) {
  m_bAllowSetUpnp.store(allow, std::memory_order_release);
  if (allow) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_unmapOnExit = false;
    return;
  }
  CancelWatch();
  CancelRenew();
  bool start_unmap = false;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    bool mapped = m_upnpTaskInfo.tcpDirectPort || m_upnpTaskInfo.udpPort || m_upnpTaskInfo.tcpBrokerPort;
    if (m_workerBusy.load(std::memory_order_acquire))
      m_unmapOnExit = true;  // the running worker deletes them before it ends
    else if (mapped && !m_controlUrl.empty())
      start_unmap = true;
  }
  if (start_unmap)
    StartWorker(RunMode::kUnmap);
}

void Upnpc::ChangeWifi() {
  if (!Allowed())
    return;
  uint32_t state;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    state = m_upnpTaskInfo.state;
  }
  if (state == UPNP_STATE_RUNNING) {
    m_networkChanged = true;
  } else if (state == UPNP_STATE_FINISHED) {
    m_networkChanged = false;
    CancelRenew();
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo = UpnpTaskInfo{};
      m_leaseFinite = false;
    }
    // The cached address belongs to the old network; the redo must see the new one.
    RefreshLocalIp();
    ReSetUpnp();
  }
}

bool Upnpc::GetTaskInfo(UpnpTaskInfo* out) const {
  std::lock_guard<std::mutex> lk(m_lock);
  *out = m_upnpTaskInfo;
  return true;
}

bool Upnpc::IsCompleteSuccess() const {
  std::lock_guard<std::mutex> lk(m_lock);
  const UpnpTaskInfo& i = m_upnpTaskInfo;
  return i.externalIp != 0 && i.externalPortA != 0 && i.externalPortB != 0 && i.tcpDirectPort != 0 &&
         i.udpPort != 0 && i.tcpBrokerPort != 0;
}

void Upnpc::ReSetUpnp() {
  // A deletion left over from a switch-off stops at its next port now that runs are
  // allowed again; without waiting for it the redo would be dropped and, with the
  // record already cleared, nothing would map the ports until the next start.
  if (m_workerMode == RunMode::kUnmap && IsWorkerBusy())
    JoinWorker();
  if (IsWorkerBusy())
    return;
  uint16_t a = 0, b = 0;
  ExternalPortsFor(LocalIp(), &a, &b);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_tcpDirectPort == 0 || m_udpPort == 0 || m_tcpBrokerPort == 0)
      return;
    // Ports already marked stay marked, so a retry maps only what is missing.
    m_upnpTaskInfo.externalPortA = a;
    m_upnpTaskInfo.externalPortB = b;
    m_upnpTaskInfo.state = UPNP_STATE_RUNNING;
  }
  CancelWatch();
  StartWorker(RunMode::kMap);
  ArmWatch();
}

// ---- Download thread: the watch and the renewal ----

void Upnpc::ArmWatch() {
  CancelWatch();
  zvTimer* timer = Timer();
  if (timer != nullptr)
    m_watchTimerId = timer->StartTimer(kWatchIntervalMs, 0, &Upnpc::OnWatchTimer, this, nullptr);
}

void Upnpc::CancelWatch() {
  if (m_watchTimerId == 0)
    return;
  zvTimer* timer = Timer();
  if (timer != nullptr)
    timer->CancelTimer(m_watchTimerId);
  m_watchTimerId = 0;
}

void Upnpc::ArmRenew() {
  CancelRenew();
  bool finite;
  uint32_t lease;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    finite = m_leaseFinite;
    lease = m_leaseSeconds;
  }
  zvTimer* timer = Timer();
  if (!finite || !Allowed() || timer == nullptr || lease == 0)
    return;
  // Renewed at half the lease, so a late renewal still finds the mapping alive.
  uint64_t ms = static_cast<uint64_t>(lease) * 1000 / 2;
  m_renewTimerId = timer->StartTimer(static_cast<uint32_t>(ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : ms), 0,
                                     &Upnpc::OnRenewTimer, this, nullptr);
}

void Upnpc::CancelRenew() {
  if (m_renewTimerId == 0)
    return;
  zvTimer* timer = Timer();
  if (timer != nullptr)
    timer->CancelTimer(m_renewTimerId);
  m_renewTimerId = 0;
}

void Upnpc::OnWatchTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<Upnpc*>(user1);
  self->m_watchTimerId = 0;
  self->HandleWatch();
}

void Upnpc::OnRenewTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<Upnpc*>(user1);
  self->m_renewTimerId = 0;
  if (!self->Allowed() || self->IsWorkerBusy())
    return;
  {
    std::lock_guard<std::mutex> lk(self->m_lock);
    if (self->m_upnpTaskInfo.state != UPNP_STATE_FINISHED)
      return;
    self->m_upnpTaskInfo.state = UPNP_STATE_RUNNING;
  }
  self->m_renewRun = true;
  self->StartWorker(RunMode::kRenew);
  self->ArmWatch();
}

void Upnpc::HandleWatch() {
  if (!Allowed()) {
    m_networkChanged = false;
    return;
  }
  uint32_t state;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    state = m_upnpTaskInfo.state;
  }
  if (state == UPNP_STATE_RUNNING) {
    ArmWatch();
    return;
  }
  if (state != UPNP_STATE_FINISHED)
    return;
  if (m_networkChanged) {
    m_networkChanged = false;
    m_renewRun = false;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo = UpnpTaskInfo{};
      m_leaseFinite = false;
    }
    RefreshLocalIp();
    ReSetUpnp();
    return;
  }
  SetSelfIsInNat();
  if (m_renewRun) {
    m_renewRun = false;
    ArmRenew();
    return;
  }
  if (IsCompleteSuccess() || m_retryBudget-- < 1) {
    NotifyP2pLayer();
    ArmRenew();
    return;
  }
  ReSetUpnp();
}

void Upnpc::SetSelfIsInNat() {
  const WyrP2pHooks& p2p = wyr_p2p_hooks();
  uint32_t nat_ip = p2p.nat_get_external_ip ? p2p.nat_get_external_ip() : 0;
  UpnpTaskInfo info;
  GetTaskInfo(&info);
  if (nat_ip == 0 || info.externalIp == 0 || (info.udpPort == 0 && info.tcpBrokerPort == 0))
    return;
  int32_t differ = nat_ip != info.externalIp ? 1 : 0;
  if (p2p.set_self_is_in_nat)
    p2p.set_self_is_in_nat(differ);
  if (p2p.nat_set_multi_nat)
    p2p.nat_set_multi_nat(differ);
}

void Upnpc::NotifyP2pLayer() {
  const WyrP2pHooks& p2p = wyr_p2p_hooks();
  if (p2p.send_ping_cmd)
    p2p.send_ping_cmd();
  if (p2p.ping_sn_after_upnp)
    p2p.ping_sn_after_upnp();
  if (p2p.nat_try_start)
    p2p.nat_try_start();
}

// ---- Statistics ----

void Upnpc::InitUpnpStat() {
  if (m_statRegistered)
    return;
  m_statRegistered = true;
  m_reportId = wyr_stat_generate_report_id("UpnpStat");
  wyr_stat_start_event(m_reportId);
  for (int i = 0; i < UPNP_STAT_COUNT; ++i)
    wyr_stat_add_value(m_reportId, kStatNames[i], 0, 0);
}

void Upnpc::UninitUpnpStat() {
  if (!m_statRegistered)
    return;
  for (int i = 0; i < UPNP_STAT_COUNT; ++i)
    wyr_stat_add_value(m_reportId, kStatNames[i], g_counters[i].load(std::memory_order_relaxed), 0);
  wyr_stat_stop_event(m_reportId);
  for (auto& c : g_counters)
    c.store(0, std::memory_order_relaxed);
  m_statRegistered = false;
  m_reportId = 0;
}

// ---- Worker thread ----

void Upnpc::WorkerMain(RunMode mode) {
  if (mode != RunMode::kUnmap) {
    CountStat(UPNP_STAT_MAP_COUNT);
    std::string control, service, lan;
    if (!Allowed())
      CountStat(UPNP_STAT_CUT_OFF);
    else if (OpenGateway(&control, &service, &lan))
      MapPorts(mode, control, service, lan);
  }
  // The last step, under the lock so that a switch-off on the download thread either
  // sees the worker busy (and leaves the deletion to it) or sees it gone.
  std::unique_lock<std::mutex> lk(m_lock);
  if (mode == RunMode::kUnmap || m_unmapOnExit) {
    m_unmapOnExit = false;
    lk.unlock();
    UnmapPorts();
    lk.lock();
  }
  if (mode != RunMode::kUnmap)
    m_upnpTaskInfo.state = UPNP_STATE_FINISHED;  // every run ends, also a cut-off one
  m_workerBusy.store(false, std::memory_order_release);
}

bool Upnpc::OpenGateway(std::string* control_url, std::string* service_type, std::string* lan_addr) {
  std::string url;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    url = m_runUrl;
  }
  UPNPUrls urls;
  IGDdatas data;
  memset(&urls, 0, sizeof urls);
  memset(&data, 0, sizeof data);
  char lan[64] = {};
  if (!url.empty()) {
    // A known root description: no SSDP search on the network.
    if (UPNP_GetIGDFromUrl(url.c_str(), &urls, &data, lan, sizeof lan) != 1) {
      FreeUPNPUrls(&urls);
      CountStat(UPNP_STAT_DISCOVER_FAIL);
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo.result = UPNP_RESULT_NO_DEVICE;
      return false;
    }
  } else {
    int error = 0;
    UPNPDev* devlist = upnpDiscover(static_cast<int>(kDiscoverTimeoutMs), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2,
                                    &error);
    if (devlist == nullptr) {
      CountStat(UPNP_STAT_DISCOVER_FAIL);
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo.result = UPNP_RESULT_NO_DEVICE;
      return false;
    }
    if (!Allowed()) {
      freeUPNPDevlist(devlist);
      CountStat(UPNP_STAT_CUT_OFF);
      return false;
    }
    int igd = UPNP_GetValidIGD(devlist, &urls, &data, lan, sizeof lan);
    freeUPNPDevlist(devlist);
    // 1: a connected IGD; 2: an IGD that reports itself not connected (many report
    // that wrongly, and the calls below show whether it works).
    if (igd != 1 && igd != 2) {
      if (igd != 0)
        FreeUPNPUrls(&urls);
      CountStat(UPNP_STAT_IGD_FAIL);
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo.result = UPNP_RESULT_NO_IGD;
      return false;
    }
  }
  *control_url = urls.controlURL ? urls.controlURL : "";
  *service_type = data.first.servicetype;
  *lan_addr = lan;
  FreeUPNPUrls(&urls);
  if (control_url->empty() || lan_addr->empty()) {
    CountStat(UPNP_STAT_IGD_FAIL);
    std::lock_guard<std::mutex> lk(m_lock);
    m_upnpTaskInfo.result = UPNP_RESULT_NO_IGD;
    return false;
  }
  if (!Allowed()) {
    CountStat(UPNP_STAT_CUT_OFF);
    return false;
  }
  char external[40] = {};
  int rc = UPNP_GetExternalIPAddress(control_url->c_str(), service_type->c_str(), external);
  uint32_t address = 0;
  if (rc != UPNPCOMMAND_SUCCESS || strcmp(external, "0.0.0.0") == 0 || wyr_inet_aton(external, &address) != 0 ||
      address == 0) {
    CountStat(UPNP_STAT_EXTERNAL_IP_FAIL);
    std::lock_guard<std::mutex> lk(m_lock);
    m_upnpTaskInfo.result = UPNP_RESULT_NO_EXTERNAL_IP;
    return false;
  }
  std::lock_guard<std::mutex> lk(m_lock);
  m_upnpTaskInfo.externalIp = address;
  m_controlUrl = *control_url;
  m_serviceType = *service_type;
  m_lanAddr = *lan_addr;
  return true;
}

void Upnpc::MapPorts(RunMode mode, const std::string& control, const std::string& service, const std::string& lan) {
  PortPlan plans[3];
  uint32_t lease_seconds;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    const UpnpTaskInfo& i = m_upnpTaskInfo;
    plans[0] = {m_tcpDirectPort, i.externalPortA, "TCP", &UpnpTaskInfo::tcpDirectPort, UPNP_STAT_TCP_DIRECT_OK};
    plans[1] = {m_tcpBrokerPort, i.externalPortB, "TCP", &UpnpTaskInfo::tcpBrokerPort, UPNP_STAT_TCP_BROKER_OK};
    plans[2] = {m_udpPort, i.externalPortA, "UDP", &UpnpTaskInfo::udpPort, UPNP_STAT_UDP_OK};
    lease_seconds = m_leaseSeconds;
  }
  bool attempted = false;     // an add or a delete was tried
  bool finite = false;        // a lease that must be renewed was granted
  uint32_t last_fail = UPNP_RESULT_OK;
  for (const PortPlan& p : plans) {
    bool marked;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      marked = m_upnpTaskInfo.*p.mark != 0;
    }
    if (marked && mode != RunMode::kRenew)
      continue;
    if (!Allowed()) {
      CountStat(UPNP_STAT_CUT_OFF);
      return;  // cut off: the result stays as it was
    }
    char ext[8], in[8];
    snprintf(ext, sizeof ext, "%u", static_cast<unsigned>(p.external));
    snprintf(in, sizeof in, "%u", static_cast<unsigned>(p.internal));
    char client[64] = {}, in_port[8] = {}, desc[96] = {}, enabled[8] = {}, lease[24] = {};
    int got = UPNP_GetSpecificPortMappingEntry(control.c_str(), service.c_str(), ext, p.protocol, nullptr, client,
                                               in_port, desc, enabled, lease);
    // A renewal that finds the port no longer ours withdraws it from the record, so
    // that nobody is told of a mapping that is gone.
    auto unmark = [this, &p] {
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo.*p.mark = 0;
    };
    bool add = true;
    if (got == UPNPCOMMAND_SUCCESS) {
      if (lan != client) {
        // Another host's mapping: never taken over or deleted.
        unmark();
        CountStat(UPNP_STAT_ADD_FAIL);
        attempted = true;
        last_fail = UPNP_RESULT_ADD_FAILED;
        continue;
      }
      bool same_port = atoi(in_port) == p.internal;
      if (same_port && mode != RunMode::kRenew) {
        add = false;  // already ours, at our port
        if (atoi(lease) != 0)
          finite = true;
      } else if (!same_port) {
        // Ours, at a port of an earlier run: replaced.
        attempted = true;
        unmark();
        if (UPNP_DeletePortMapping(control.c_str(), service.c_str(), ext, p.protocol, nullptr) !=
            UPNPCOMMAND_SUCCESS) {
          CountStat(UPNP_STAT_DELETE_FAIL);
          last_fail = UPNP_RESULT_DELETE_FAILED;
          continue;
        }
      }
    }
    if (add) {
      attempted = true;
      char lease_text[16];
      snprintf(lease_text, sizeof lease_text, "%u", lease_seconds);
      int rc = UPNP_AddPortMapping(control.c_str(), service.c_str(), ext, in, lan.c_str(), "", p.protocol, nullptr,
                                   lease_text);
      if (rc == kUpnpErrOnlyPermanentLeases && lease_seconds != 0)
        rc = UPNP_AddPortMapping(control.c_str(), service.c_str(), ext, in, lan.c_str(), "", p.protocol, nullptr, "0");
      else if (rc == UPNPCOMMAND_SUCCESS && lease_seconds != 0)
        finite = true;
      if (rc != UPNPCOMMAND_SUCCESS) {
        // A renewal that cannot re-add a mapping the router no longer has.
        if (got != UPNPCOMMAND_SUCCESS)
          unmark();
        CountStat(UPNP_STAT_ADD_FAIL);
        last_fail = UPNP_RESULT_ADD_FAILED;
        continue;
      }
    }
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_upnpTaskInfo.*p.mark = p.internal;
    }
    CountStat(p.ok);
  }
  std::lock_guard<std::mutex> lk(m_lock);
  UpnpTaskInfo& i = m_upnpTaskInfo;
  if (finite)
    m_leaseFinite = true;
  if (!attempted) {
    CountStat(UPNP_STAT_MAPPING_EXISTS);
    i.result = UPNP_RESULT_OK;
  } else if (i.tcpDirectPort && i.udpPort && i.tcpBrokerPort) {
    CountStat(UPNP_STAT_MAP_SUCCESS);
    i.result = UPNP_RESULT_OK;
  } else {
    i.result = last_fail;
  }
}

void Upnpc::UnmapPorts() {
  std::string control, service, lan;
  PortPlan plans[3];
  {
    std::lock_guard<std::mutex> lk(m_lock);
    control = m_controlUrl;
    service = m_serviceType;
    lan = m_lanAddr;
    const UpnpTaskInfo& i = m_upnpTaskInfo;
    plans[0] = {i.tcpDirectPort, i.externalPortA, "TCP", &UpnpTaskInfo::tcpDirectPort, UPNP_STAT_TCP_DIRECT_OK};
    plans[1] = {i.tcpBrokerPort, i.externalPortB, "TCP", &UpnpTaskInfo::tcpBrokerPort, UPNP_STAT_TCP_BROKER_OK};
    plans[2] = {i.udpPort, i.externalPortA, "UDP", &UpnpTaskInfo::udpPort, UPNP_STAT_UDP_OK};
  }
  if (control.empty())
    return;
  for (const PortPlan& p : plans) {
    if (p.internal == 0)
      continue;
    // Allowed again (the P2P layer restarted): what is left stays for the next run.
    if (Allowed())
      return;
    char ext[8];
    snprintf(ext, sizeof ext, "%u", static_cast<unsigned>(p.external));
    char client[64] = {}, in_port[8] = {}, desc[96] = {}, enabled[8] = {}, lease[24] = {};
    int got = UPNP_GetSpecificPortMappingEntry(control.c_str(), service.c_str(), ext, p.protocol, nullptr, client,
                                               in_port, desc, enabled, lease);
    // Only a mapping that is still ours, at our port, goes.
    if (Allowed())
      return;
    if (got == UPNPCOMMAND_SUCCESS && lan == client && atoi(in_port) == p.internal)
      UPNP_DeletePortMapping(control.c_str(), service.c_str(), ext, p.protocol, nullptr);
    std::lock_guard<std::mutex> lk(m_lock);
    m_upnpTaskInfo.*p.mark = 0;
  }
  std::lock_guard<std::mutex> lk(m_lock);
  m_leaseFinite = false;
}
