// DnsStatInfo: how the engine resolves and reaches the servers it talks to. Per
// server host and task it counts name resolutions started, succeeded, failed,
// cancelled and timed out, their durations and the connects that followed; per peer
// reached through the NAT server the same for the lookups of that peer. Each set of
// figures goes out as one "dns_resolve" event through the engine's report instance
// (TaskStatModule::GetStatKey): a task's when it stops, a peer's when the last task
// that used it stops, every task's still held when the engine's last task goes. It
// also keeps the hub host names with the address each resolved to.
//
// A reference-counted singleton made and initialised by the engine start-up on the
// download thread; every operation runs there and takes no lock. Code of the engine
// reaches it through DnsStat(), which works with or without an instance. While a test
// registers its override (DnsStatHooks) the operations go there instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/platform/SingletonEx.h"
#include "stat/StatExtData.h"

// The NAT server host the peer entries report when the setting "server" / "nat_host"
// names none; the NAT server client takes the same default. Under ".invalid": it never
// resolves, so an engine whose settings name no NAT server dials nothing.
inline constexpr char kNatServerDefaultHost[] = "nat.p2p.fetchwell.invalid";

struct DnsStatHooks {
  // Adds count to the named counter of host (add 1) or replaces it (add 0).
  void (*add_stat)(const char* name, uint64_t count, const char* host, uint32_t report_id, int32_t add) = nullptr;
  // Adds one sample to the named average of host.
  void (*add_avg)(const char* name, uint64_t value, const char* host, uint32_t report_id, int32_t add) = nullptr;
  // Registers a hub host name for the DNS statistics.
  void (*track_host)(const char* host) = nullptr;
  // Records the address a host resolved to.
  void (*track_ip)(const char* host, const char* address) = nullptr;
  // Reports and forgets a task's figures (and those of peers no other task uses).
  void (*report_task)(uint32_t report_id) = nullptr;
  // Reports and forgets every task's figures.
  void (*report_retain_task)() = nullptr;
  // Writes the tracked hosts as "host(address)" entries into out (at most size bytes
  // with the terminator); the length written.
  uint32_t (*track_stat_string)(char* out, uint32_t size) = nullptr;
};

namespace dns_stat_hooks_detail {
inline DnsStatHooks g_hooks;
inline bool g_set = false;
}  // namespace dns_stat_hooks_detail

// Replaces the whole record (null clears it and gives the module its own work back).
// Call only while no engine thread runs.
inline void dns_stat_set_hooks(const DnsStatHooks* hooks) {
  dns_stat_hooks_detail::g_hooks = hooks ? *hooks : DnsStatHooks{};
  dns_stat_hooks_detail::g_set = hooks != nullptr;
}
inline const DnsStatHooks& dns_stat_hooks() { return dns_stat_hooks_detail::g_hooks; }
inline bool dns_stat_hooks_set() { return dns_stat_hooks_detail::g_set; }

class DnsStatInfo : public SingletonEx<DnsStatInfo> {
 public:
  // The figures of one host and task, or of one peer.
  struct DnsStatMap {
    struct Average {
      uint64_t count = 0;
      uint64_t sum = 0;
    };
    std::map<std::string, uint64_t> values;
    std::map<std::string, Average> averages;
    std::map<std::string, std::string> texts;
  };

  // True between Init and UnInit; adds are dropped while it is false.
  static bool ms_isDnsStatCreate;

  int32_t Init();
  // Drops the task and peer figures unreported.
  int32_t UnInit();

  // Task form: host's figures for the task (report id; 0 for none). add: a number is
  // added to (absent counts as 0) or set; an average gets one sample or is reset to
  // value with no sample.
  void AddDnsStatInfo(const std::string& key, uint64_t value, const std::string& host, uint64_t task_id, bool add);
  void AddDnsStatInfo(const std::string& key, const std::string& value, const std::string& host, uint64_t task_id);
  void AddDnsAvgInfo(const std::string& key, uint64_t value, const std::string& host, uint64_t task_id, bool add);
  // Peer form: the figures of the peer whose super node is looked up (the server host
  // takes no part).
  void AddDnsStatInfo(const std::string& key, uint64_t value, const std::string& server_host,
                      const std::string& peer_id, bool add);
  void AddDnsStatInfo(const std::string& key, const std::string& value, const std::string& server_host,
                      const std::string& peer_id);
  void AddDnsAvgInfo(const std::string& key, uint64_t value, const std::string& server_host,
                     const std::string& peer_id, bool add);
  // Records that the task opened a pipe to the peer.
  void InitNatServerStatMap(uint64_t task_id, const std::string& peer_id);
  // Reports and forgets the task's figures, and those of its peers no other task uses.
  void ReportDnsStatTask(uint64_t task_id);
  // Reports and forgets every task's figures.
  void ReportDnsStatRetainTask();
  void TrackHostForStat(const std::string& host);
  void TrackIPForStat(const std::string& host, const std::string& address);
  // "host(address)" for every tracked host in order, nothing between entries.
  std::string GetTrackStatString();
  void GetAllStatValue(const std::string& host, uint64_t task_id, zvdownloadlib::StatExtData& ext);
  void GetAllStatValue(const std::string& server_host, const std::string& peer_id, zvdownloadlib::StatExtData& ext);
  void GetAllStatValue(const DnsStatMap& map, zvdownloadlib::StatExtData& ext);
  void InitDnsStatInfo(const std::string& host, uint64_t task_id);
  void InitDnsStatInfo(const std::string& peer_id);
  void InitDnsStatInfo(DnsStatMap& map);
  static bool IsHttpDNS();
  static bool IsZVUAGCHub();
  static bool IsZVUAGCPHub();

  // The host names recorded for a task (each once, first seen first).
  std::vector<std::string> HostsOfTask(uint64_t task_id) const;

 private:
  DnsStatMap& TaskEntry(const std::string& host, uint64_t task_id);
  DnsStatMap& PeerEntry(const std::string& peer_id);
  static void AddValue(DnsStatMap& map, const std::string& key, uint64_t value, bool add);
  static void AddAvg(DnsStatMap& map, const std::string& key, uint64_t value, bool add);
  // One "dns_resolve" event with the map's figures, host as DnsStatHost.
  void Report(const DnsStatMap& map, const std::string& host);
  static std::string NatServerHost();

  std::map<std::string, std::string> m_trackHosts;
  std::map<std::string, std::map<uint64_t, DnsStatMap>> m_taskStat;
  std::map<uint64_t, std::vector<std::string>> m_hostsByTask;
  std::map<std::string, DnsStatMap> m_peerStat;
  std::map<uint64_t, std::vector<std::string>> m_peersByTask;
  std::map<std::string, std::vector<uint64_t>> m_tasksByPeer;
};

// The module the start-up made, or a stand-in that is not initialised (adds are then
// dropped unless the module is initialised elsewhere or a test's override is set).
inline DnsStatInfo& DnsStat() {
  if (DnsStatInfo* m = DnsStatInfo::GetInstance())
    return *m;
  static DnsStatInfo stand_in;
  return stand_in;
}
