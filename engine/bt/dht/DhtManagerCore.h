// The running side of DHTManager: its socket with the one receive in flight and the
// sends, the node files, the routers and their name lookups, the bootstrap with its
// retries, the searches and their deliveries. One per manager, made at the first
// Start and deleted with the manager. Download thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/bt/DHTManager.h"
#include "engine/bt/dht/KrpcMessage.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/threads/WyrAsynEventManager.h"

struct TAG_DNS_RESPONSE_DATA;

// The client version tag our node puts in its messages ("v", BEP 5): two letters and a
// two-byte version.
inline constexpr uint8_t kDhtClientVersion[4] = {'F', 'W', 0, 1};
// The routers of the setting "dht"/"routers" when it is missing: public BEP 5
// bootstrap nodes, "host:port" entries separated by commas.
inline constexpr const char kDhtDefaultRouters[] =
    "router.bittorrent.com:6881,router.utorrent.com:6881,dht.transmissionbt.com:6881,router.bitcomet.com:8991";

// "host:port" entries separated by commas or white space; entries without a host or
// with a port outside 1..65535 are skipped.
struct DhtRouterName {
  std::string host;
  uint16_t port = 0;
};
std::vector<DhtRouterName> ParseDhtRouters(const std::string& text);

// One peer found by a search, delivered on a later loop turn unless its search was
// cancelled (or the node stopped) meanwhile.
class AsynNotifyDHTSearch : public IAsynEvent {
 public:
  AsynNotifyDHTSearch(const std::string& infoHash, uint32_t ipNet, uint16_t portNet, IDHTEvent* searcher,
                      std::shared_ptr<bool> live)
      : m_infoHash(infoHash), m_ip(ipNet), m_port(portNet), m_searcher(searcher), m_live(std::move(live)) {}
  void Run() override {
    if (m_live && *m_live && m_searcher != nullptr)
      m_searcher->OnDHTSearch(reinterpret_cast<const uint8_t*>(m_infoHash.data()), m_ip, m_port);
  }

 private:
  std::string m_infoHash;
  uint32_t m_ip;    // network order
  uint16_t m_port;  // network order
  IDHTEvent* m_searcher;
  std::shared_ptr<bool> m_live;  // false once the search ended
};

class DhtManagerCore {
 public:
  explicit DhtManagerCore(DHTManager::Timings* timings) : m_timings(timings) {}
  ~DhtManagerCore();
  DhtManagerCore(const DhtManagerCore&) = delete;
  DhtManagerCore& operator=(const DhtManagerCore&) = delete;

  bool Init();
  void Uninit();
  bool Search(const std::string& infoHash, IDHTEvent* searcher);
  void Cancel(const std::string& infoHash);
  bool PingNode(const WYR_SOCKADDR& address);
  bool InsertNode(const uint8_t* nodeId, const WYR_SOCKADDR& address);
  uint32_t LoadZvNodes(const std::string& folder, uint32_t limit);

  bool IsRunning() const { return m_initialised; }
  int32_t BootstrapState() const { return m_bootstrapState; }
  uint16_t LocalPort() const { return m_initialised ? m_port : 0; }
  size_t SearchCount() const { return m_searches.size(); }
  size_t QueuedSearchCount() const { return m_queued.size(); }
  size_t PendingDeliveryCount() const { return m_events.EventCount(); }
  uint32_t BootstrapRuns() const { return m_bootstrapRuns; }

  // The library's callbacks (dht.h), routed to the running core.
  static DhtManagerCore* Running();
  int SendTo(const void* buf, int length, const struct sockaddr* to, int tolen);

 private:
  struct Router {
    uint64_t lookupId = 0;   // pending name lookup, 0 when none
    std::string name;        // the host name while the lookup runs
    BT::dht::Endpoint at;    // the address once known
    uint16_t port = 0;       // host order
  };
  struct SearchRecord {
    IDHTEvent* searcher = nullptr;
    std::shared_ptr<bool> live;
  };
  struct RecvRecord;
  struct SendRecord;

  std::string FilePath(const char* name) const;
  void LoadId();
  void LoadBootstrap();
  void AddRouters();
  void InsertRouter(const DhtRouterName& router);
  void PingEndpoint(const BT::dht::Endpoint& at);
  void StartBootstrap();
  void Step();
  void CheckBootstrapped();
  void OnBootstrap(bool success);
  void ScheduleRetry();
  bool StartLibrarySearch(const std::string& infoHash);
  void SaveNodes();
  void PostReceive();
  void Periodic(const uint8_t* data, size_t length, const WYR_SOCKADDR* from);
  void ArmPeriodic(int64_t sleepMs);
  void EnsurePeriodic();
  void CancelTimer(uint64_t* id);
  void DropSearch(const std::string& infoHash);

  static void OnRecv(int32_t result, void* user, void* resp);
  static void OnSent(int32_t result, void* user, void* resp);
  static void OnStepTimer(uint64_t id, void* user1, void* user2);
  static void OnSaveTimer(uint64_t id, void* user1, void* user2);
  static void OnRetryTimer(uint64_t id, void* user1, void* user2);
  static void OnPeriodicTimer(uint64_t id, void* user1, void* user2);
  static void OnRecvRetryTimer(uint64_t id, void* user1, void* user2);
  static void OnDns(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data);
  static void OnLibrary(void* closure, int event, const unsigned char* infoHash, const void* data, size_t length);

  DHTManager::Timings* m_timings;
  BT::dht::NodeId m_id{};
  bool m_initialised = false;
  int32_t m_bootstrapState = 0;
  uint8_t m_step = 0;
  bool m_bootstrapResult = false;
  uint32_t m_bootstrapRuns = 0;
  uint32_t m_retryMs = 0;  // the next retry's wait; 0 before the first failure
  int m_sock = -1;
  uint16_t m_port = 0;
  uint64_t m_stepTimer = 0, m_saveTimer = 0, m_retryTimer = 0, m_periodicTimer = 0, m_recvRetryTimer = 0;
  RecvRecord* m_recv = nullptr;
  std::set<SendRecord*> m_sends;
  std::vector<Router> m_routers;
  std::map<std::string, SearchRecord> m_searches;
  std::deque<std::pair<std::string, IDHTEvent*>> m_queued;
  WyrAsynEventManager m_events;
};
