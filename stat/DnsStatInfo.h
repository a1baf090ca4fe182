// DnsStatInfo: the DNS and hub-connection figures of the engine (name lookups,
// connects, time-outs per hub host), reported with a task's statistics. Download
// thread. Only what the layers below reach is declared here; each operation forwards
// to the registration of its own (DnsStatHooks), so the calls do nothing until the
// statistics module (or a test's fake) registers. Code of the engine reaches it
// through DnsStat(), which works with or without an instance made by the start-up.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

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
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void dns_stat_set_hooks(const DnsStatHooks* hooks) {
  dns_stat_hooks_detail::g_hooks = hooks ? *hooks : DnsStatHooks{};
}
inline const DnsStatHooks& dns_stat_hooks() { return dns_stat_hooks_detail::g_hooks; }

class DnsStatInfo : public SingletonEx<DnsStatInfo> {
 public:
  int32_t Init() { return 0; }
  int32_t UnInit() { return 0; }
  void AddDnsStatInfo(const std::string& name, uint64_t count, const std::string& host, uint32_t report_id,
                      int32_t add) {
    if (auto* f = dns_stat_hooks().add_stat)
      f(name.c_str(), count, host.c_str(), report_id, add);
  }
  void AddDnsAvgInfo(const std::string& name, uint64_t value, const std::string& host, uint32_t report_id,
                     int32_t add) {
    if (auto* f = dns_stat_hooks().add_avg)
      f(name.c_str(), value, host.c_str(), report_id, add);
  }
  void TrackHostForStat(const std::string& host) {
    if (auto* f = dns_stat_hooks().track_host)
      f(host.c_str());
  }
  void TrackIPForStat(const std::string& host, const std::string& address) {
    if (auto* f = dns_stat_hooks().track_ip)
      f(host.c_str(), address.c_str());
  }
  void ReportDnsStatTask(uint32_t report_id) {
    if (auto* f = dns_stat_hooks().report_task)
      f(report_id);
  }
  void ReportDnsStatRetainTask() {
    if (auto* f = dns_stat_hooks().report_retain_task)
      f();
  }
  // Every tracked host with its address, "host(address)" one after another; empty
  // without the module.
  std::string GetTrackStatString() {
    auto* f = dns_stat_hooks().track_stat_string;
    if (f == nullptr)
      return std::string();
    char text[4096];
    const uint32_t n = f(text, sizeof text);
    return std::string(text, n < sizeof text ? n : sizeof text - 1);
  }
};

// The module the start-up made, or a stand-in that forwards alike when there is none.
inline DnsStatInfo& DnsStat() {
  if (DnsStatInfo* m = DnsStatInfo::GetInstance())
    return *m;
  static DnsStatInfo stand_in;
  return stand_in;
}
