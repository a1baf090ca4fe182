// Upnpc: maps the peer-to-peer layer's three listening ports on the home router by
// UPnP (IGD WANIPConnection), so that other peers can reach this client.
//
// The direct TCP port and the UDP port are mapped at external port A (13712 plus the
// last octet of the local IPv4 address taken as a signed byte), the broker TCP port
// at external port B (27424 plus the same octet). Only mappings whose internal
// client is this host's own address are ever changed or deleted; mappings of other
// hosts are left alone. Mappings ask for a finite lease that is renewed while the
// engine runs (a router that only takes permanent leases, UPnP error 725, gets a
// permanent one), and are deleted when UPnP is switched off or the object ends.
//
// Threads: every operation runs on the download thread, timers on its timing wheel.
// Router work (discovery, SOAP calls) runs on one worker thread per run, which
// touches only the shared record below, under its lock. The download thread polls
// the record every 5 s and takes the follow-up steps there (NAT flags, pings to the
// P2P servers): the worker never calls the P2P layer. The destructor blocks until
// the worker has finished its current router call and deleted this host's mappings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/platform/SingletonEx.h"

class zvTimer;

#pragma pack(push, 1)
// The published result of the mapping runs (24 bytes).
struct UpnpTaskInfo {
  uint32_t state = 0;             // 0 not started, 1 running, 2 finished
  uint32_t result = 0;            // see UpnpResult
  uint16_t tcpDirectPort = 0;     // internal direct TCP port once mapped, else 0
  uint16_t udpPort = 0;           // internal UDP port once mapped, else 0
  uint16_t externalPortA = 0;     // external port of direct TCP and UDP
  uint16_t reserved = 0;
  uint32_t externalIp = 0;        // router's external IPv4 address, network order; 0 until learned
  uint16_t tcpBrokerPort = 0;     // internal broker TCP port once mapped, else 0
  uint16_t externalPortB = 0;     // external port of broker TCP
};
#pragma pack(pop)
static_assert(sizeof(UpnpTaskInfo) == 24, "UpnpTaskInfo is a 24-byte record");

enum UpnpState : uint32_t { UPNP_STATE_IDLE = 0, UPNP_STATE_RUNNING = 1, UPNP_STATE_FINISHED = 2 };

enum UpnpResult : uint32_t {
  UPNP_RESULT_OK = 0,
  UPNP_RESULT_NO_DEVICE = 1,        // no device found
  UPNP_RESULT_NO_IGD = 2,           // no valid gateway
  UPNP_RESULT_NO_EXTERNAL_IP = 3,   // no external address
  UPNP_RESULT_DELETE_FAILED = 5,    // deleting a stale mapping of this host failed
  UPNP_RESULT_ADD_FAILED = 6,       // adding a mapping failed, or another host holds the port
};

// The statistics counters, reported under "UpnpStat" in this order.
enum UpnpStatCounter {
  UPNP_STAT_MAP_COUNT = 0,          // "SetUpnpMapCount"
  UPNP_STAT_MAP_SUCCESS,            // "SetUpnpMapSuccessCount"
  UPNP_STAT_MAPPING_EXISTS,         // "MappingIsExistCount"
  UPNP_STAT_DISCOVER_FAIL,          // "UpnpDiscoverFailCount"
  UPNP_STAT_IGD_FAIL,               // "UpnpGetValidIGDFailCount"
  UPNP_STAT_EXTERNAL_IP_FAIL,       // "UpnpGetExternalIPFailCount"
  UPNP_STAT_ADD_FAIL,               // "UpnpAddPortMappingFailCount"
  UPNP_STAT_DELETE_FAIL,            // "UpnpDeleteMappingFailCount"
  UPNP_STAT_CUT_OFF,                // "UpnpSetCutOffCount"
  UPNP_STAT_TCP_DIRECT_OK,          // "TcpDirectlyUpnpMapOkCount"
  UPNP_STAT_TCP_BROKER_OK,          // "TcpBorkerUpnpMapOkCount"
  UPNP_STAT_UDP_OK,                 // "UdpUpnpMapOkCount"
  UPNP_STAT_COUNT
};

class Upnpc : public SingletonEx<Upnpc> {
 public:
  static constexpr uint32_t kWatchIntervalMs = 5000;
  static constexpr uint32_t kDiscoverTimeoutMs = 5000;
  static constexpr uint32_t kLeaseSeconds = 3600;       // the lease asked for
  static constexpr uint16_t kExternalBaseA = 13712;
  static constexpr uint16_t kExternalBaseB = 27424;

  // Where the host's LAN address comes from: get reads the cached one, refresh
  // searches again (wyr_get_local_ip and wyr_refresh_local_ip unless set).
  struct LocalIpSource {
    uint32_t (*get)() = nullptr;
    uint32_t (*refresh)() = nullptr;
  };

  Upnpc();
  ~Upnpc();

  // A root description URL to use instead of SSDP discovery (empty: the setting
  // "upnp" / "root_desc_url", and without it discovery). Set before a run starts.
  void SetDiscoveryUrl(const std::string& url);
  void SetTimerWheel(zvTimer* timer) { m_timer = timer; }
  void SetLocalIpSource(const LocalIpSource& source) { m_localIp = source; }
  // The lease asked for, in seconds (kLeaseSeconds unless set); for tests.
  void SetLeaseSeconds(uint32_t seconds) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_leaseSeconds = seconds;
  }

  // Starts a mapping run: -1 while a run is going, or after a finished run when a
  // port is 0; else the thread start's result (0). Arms the 5 s watch.
  int32_t CreateAndStart(uint16_t tcp_direct_port, uint16_t udp_port, uint16_t tcp_broker_port);
  // False while running; true before any run; after a run, only with three ports.
  bool CanSetUpnp(uint16_t tcp_direct_port, uint16_t udp_port, uint16_t tcp_broker_port) const;
  // On: runs may go on. Off: no new step, the timers stop, and this host's mappings
  // are deleted (by the worker, without blocking the caller); a deletion that has not
  // reached a mapping when runs are allowed again leaves it for the next run.
  void SetAllowRunUpnp(bool allow);
  // The network changed: a finished run is redone at once (after the local address
  // was searched again); a running one is redone when it ends.
  void ChangeWifi();
  bool GetTaskInfo(UpnpTaskInfo* out) const;
  bool IsCompleteSuccess() const;
  bool IsUpnpSetSuccess() const { return true; }
  // Books the "UpnpStat" report (once) / writes the counters into it and ends it.
  void InitUpnpStat();
  void UninitUpnpStat();

  static uint32_t GetStatCounter(UpnpStatCounter which);
  static const char* GetStatName(UpnpStatCounter which);
  // The two external ports for a local address (network order).
  static void ExternalPortsFor(uint32_t local_ip, uint16_t* port_a, uint16_t* port_b);

  // True while a worker thread runs (a mapping run or the deletion of mappings).
  bool IsWorkerBusy() const { return m_workerBusy.load(std::memory_order_acquire); }
  // Blocks until the worker thread has ended; for tests and shutdown.
  void JoinWorker();

 private:
  enum class RunMode { kMap, kRenew, kUnmap };
  struct PortPlan;

  // 0, or the error of the thread start (the run then ends at once).
  int32_t StartWorker(RunMode mode);
  void WorkerMain(RunMode mode);
  // Worker-side steps; each returns false when the run must end.
  bool OpenGateway(std::string* control_url, std::string* service_type, std::string* lan_addr);
  void MapPorts(RunMode mode, const std::string& control, const std::string& service, const std::string& lan);
  void UnmapPorts();
  bool Allowed() const { return m_bAllowSetUpnp.load(std::memory_order_acquire); }
  static void CountStat(UpnpStatCounter which);

  void ReSetUpnp();
  void ArmWatch();
  void CancelWatch();
  void ArmRenew();
  void CancelRenew();
  static void OnWatchTimer(uint64_t id, void* user1, void* user2);
  static void OnRenewTimer(uint64_t id, void* user1, void* user2);
  void HandleWatch();
  void NotifyP2pLayer();
  void SetSelfIsInNat();
  uint32_t LocalIp() const;
  uint32_t RefreshLocalIp() const;
  zvTimer* Timer() const;

  // Shared with the worker, under m_lock.
  mutable std::mutex m_lock;
  UpnpTaskInfo m_upnpTaskInfo;
  std::string m_discoveryUrl;  // SetDiscoveryUrl
  std::string m_runUrl;        // the description URL of the running worker, "" for SSDP
  std::string m_controlUrl;    // the gateway of the last run, for renewals and deletion
  std::string m_serviceType;
  std::string m_lanAddr;       // this host's address as the gateway sees it
  bool m_leaseFinite = false;  // some mapping holds a lease that needs renewing
  bool m_unmapOnExit = false;  // the worker deletes this host's mappings before it ends
  uint16_t m_tcpDirectPort = 0;
  uint16_t m_udpPort = 0;
  uint16_t m_tcpBrokerPort = 0;
  uint32_t m_leaseSeconds = kLeaseSeconds;

  std::atomic<bool> m_bAllowSetUpnp{false};
  std::atomic<bool> m_workerBusy{false};
  std::thread m_worker;
  RunMode m_workerMode = RunMode::kMap;  // of the last worker started; download thread

  // Download thread only.
  uint64_t m_watchTimerId = 0;
  uint64_t m_renewTimerId = 0;
  bool m_networkChanged = false;
  bool m_renewRun = false;       // the running worker renews leases (no follow-up)
  int32_t m_retryBudget = 0;
  int32_t m_reportId = 0;
  bool m_statRegistered = false;
  zvTimer* m_timer = nullptr;
  LocalIpSource m_localIp;
};
