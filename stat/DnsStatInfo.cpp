#include "stat/DnsStatInfo.h"

#include <algorithm>
#include <cstring>

#include "runtime/identity/Setting.h"
#include "stat/TaskStatModule.h"
#include "stat/report/interface/zv_stat.h"

using zvdownloadlib::StatExtData;

bool DnsStatInfo::ms_isDnsStatCreate = false;

namespace {

bool SettingSwitch(const char* section) {
  bool on = false;
  if (Setting* store = Setting::GetInstance())
    store->GetBool(section, "switch", on, false);
  return on;
}

}  // namespace

int32_t DnsStatInfo::Init() {
  ms_isDnsStatCreate = true;
  return 0;
}

int32_t DnsStatInfo::UnInit() {
  m_taskStat.clear();
  m_peerStat.clear();
  ms_isDnsStatCreate = false;
  return 0;
}

bool DnsStatInfo::IsHttpDNS() { return SettingSwitch("http_dns"); }
bool DnsStatInfo::IsZVUAGCHub() { return SettingSwitch("zvuagc_hub"); }
bool DnsStatInfo::IsZVUAGCPHub() { return SettingSwitch("zvuagc_phub"); }

std::string DnsStatInfo::NatServerHost() {
  std::string host;
  if (Setting* store = Setting::GetInstance())
    store->GetString("server", "nat_host", host, kNatServerDefaultHost);
  else
    host = kNatServerDefaultHost;
  return host;
}

void DnsStatInfo::InitDnsStatInfo(DnsStatMap& map) {
  for (const char* key : {"DNSTriggerCount", "SuccessParseCount", "FailParseCount", "CancelCount", "TimeOutCount",
                          "SuccessConnectCount", "FailConnectCount"})
    map.values[key] = 0;
  map.averages["AverageParseTime"] = DnsStatMap::Average{};
  map.averages["TimeOutUsedTime"] = DnsStatMap::Average{};
  map.values["IsHttpDNS"] = IsHttpDNS() ? 1 : 0;
  map.values["IsZVUAGCHub"] = IsZVUAGCHub() ? 1 : 0;
  map.values["IsZVUAGCPHub"] = IsZVUAGCPHub() ? 1 : 0;
}

void DnsStatInfo::InitDnsStatInfo(const std::string& host, uint64_t task_id) {
  DnsStatMap map;
  InitDnsStatInfo(map);
  m_taskStat[host][task_id] = map;
}

void DnsStatInfo::InitDnsStatInfo(const std::string& peer_id) {
  DnsStatMap map;
  InitDnsStatInfo(map);
  m_peerStat[peer_id] = map;
}

DnsStatInfo::DnsStatMap& DnsStatInfo::TaskEntry(const std::string& host, uint64_t task_id) {
  if (task_id != 0) {
    // Each host once per task, in the order first seen: a host's counters are added
    // to for every resolution of a task's life, and its report goes out once anyway.
    std::vector<std::string>& hosts = m_hostsByTask[task_id];
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(host);
  }
  auto& by_task = m_taskStat[host];
  auto it = by_task.find(task_id);
  if (it == by_task.end()) {
    it = by_task.emplace(task_id, DnsStatMap{}).first;
    InitDnsStatInfo(it->second);
  }
  return it->second;
}

DnsStatInfo::DnsStatMap& DnsStatInfo::PeerEntry(const std::string& peer_id) {
  auto it = m_peerStat.find(peer_id);
  if (it == m_peerStat.end()) {
    it = m_peerStat.emplace(peer_id, DnsStatMap{}).first;
    InitDnsStatInfo(it->second);
  }
  return it->second;
}

void DnsStatInfo::AddValue(DnsStatMap& map, const std::string& key, uint64_t value, bool add) {
  uint64_t& v = map.values[key];
  v = add ? v + value : value;
}

void DnsStatInfo::AddAvg(DnsStatMap& map, const std::string& key, uint64_t value, bool add) {
  DnsStatMap::Average& a = map.averages[key];
  if (add) {
    a.count += 1;
    a.sum += value;
  } else {
    a.count = 0;
    a.sum = value;
  }
}

void DnsStatInfo::AddDnsStatInfo(const std::string& key, uint64_t value, const std::string& host, uint64_t task_id,
                                 bool add) {
  if (dns_stat_hooks_set()) {
    if (auto* f = dns_stat_hooks().add_stat)
      f(key.c_str(), value, host.c_str(), static_cast<uint32_t>(task_id), add ? 1 : 0);
    return;
  }
  if (ms_isDnsStatCreate)
    AddValue(TaskEntry(host, task_id), key, value, add);
}

void DnsStatInfo::AddDnsStatInfo(const std::string& key, const std::string& value, const std::string& host,
                                 uint64_t task_id) {
  if (dns_stat_hooks_set() || !ms_isDnsStatCreate)
    return;
  TaskEntry(host, task_id).texts[key] = value;
}

void DnsStatInfo::AddDnsAvgInfo(const std::string& key, uint64_t value, const std::string& host, uint64_t task_id,
                                bool add) {
  if (dns_stat_hooks_set()) {
    if (auto* f = dns_stat_hooks().add_avg)
      f(key.c_str(), value, host.c_str(), static_cast<uint32_t>(task_id), add ? 1 : 0);
    return;
  }
  if (ms_isDnsStatCreate)
    AddAvg(TaskEntry(host, task_id), key, value, add);
}

void DnsStatInfo::AddDnsStatInfo(const std::string& key, uint64_t value, const std::string&,
                                 const std::string& peer_id, bool add) {
  if (!dns_stat_hooks_set() && ms_isDnsStatCreate)
    AddValue(PeerEntry(peer_id), key, value, add);
}

void DnsStatInfo::AddDnsStatInfo(const std::string& key, const std::string& value, const std::string&,
                                 const std::string& peer_id) {
  if (!dns_stat_hooks_set() && ms_isDnsStatCreate)
    PeerEntry(peer_id).texts[key] = value;
}

void DnsStatInfo::AddDnsAvgInfo(const std::string& key, uint64_t value, const std::string&,
                                const std::string& peer_id, bool add) {
  if (!dns_stat_hooks_set() && ms_isDnsStatCreate)
    AddAvg(PeerEntry(peer_id), key, value, add);
}

void DnsStatInfo::InitNatServerStatMap(uint64_t task_id, const std::string& peer_id) {
  if (dns_stat_hooks_set())
    return;
  std::vector<std::string>& peers = m_peersByTask[task_id];
  if (std::find(peers.begin(), peers.end(), peer_id) != peers.end())
    return;
  peers.push_back(peer_id);
  m_tasksByPeer[peer_id].push_back(task_id);
}

void DnsStatInfo::GetAllStatValue(const DnsStatMap& map, StatExtData& ext) {
  for (const auto& [key, value] : map.values)
    ext.AddInt64(key, value);
  for (const auto& [key, text] : map.texts)
    ext.AddString(key, text);
  for (const auto& [key, avg] : map.averages)
    ext.AddInt64(key, avg.count != 0 ? avg.sum / avg.count : 0);
}

void DnsStatInfo::GetAllStatValue(const std::string& host, uint64_t task_id, StatExtData& ext) {
  auto h = m_taskStat.find(host);
  if (h == m_taskStat.end())
    return;
  auto t = h->second.find(task_id);
  if (t == h->second.end())
    return;
  GetAllStatValue(t->second, ext);
  ext.AddString("DnsStatHost", host);
}

void DnsStatInfo::GetAllStatValue(const std::string& server_host, const std::string& peer_id, StatExtData& ext) {
  auto p = m_peerStat.find(peer_id);
  if (p == m_peerStat.end())
    return;
  GetAllStatValue(p->second, ext);
  ext.AddString("DnsStatHost", server_host);
}

void DnsStatInfo::Report(const DnsStatMap& map, const std::string& host) {
  StatExtData ext;
  GetAllStatValue(map, ext);
  ext.AddString("DnsStatHost", host);
  ext.AddString("StrategyName", zvdownloadlib::StatStrategyName());
  zv_stat_track_event(zvdownloadlib::TaskStat().GetStatKey(), "dns_resolve", nullptr, nullptr, 0, 0, 0, 0,
                      ext.GetText().c_str());
}

void DnsStatInfo::ReportDnsStatTask(uint64_t task_id) {
  if (dns_stat_hooks_set()) {
    if (auto* f = dns_stat_hooks().report_task)
      f(static_cast<uint32_t>(task_id));
    return;
  }
  auto list = m_hostsByTask.find(task_id);
  if (list != m_hostsByTask.end()) {
    const std::vector<std::string> hosts = list->second;
    for (const std::string& host : hosts) {
      auto h = m_taskStat.find(host);
      if (h == m_taskStat.end())
        continue;
      auto t = h->second.find(task_id);
      if (t != h->second.end()) {
        Report(t->second, host);
        h->second.erase(t);
      }
      if (h->second.empty())
        m_taskStat.erase(h);
    }
    m_hostsByTask.erase(task_id);
  }
  const std::string nat_host = NatServerHost();
  auto peers = m_peersByTask.find(task_id);
  if (peers == m_peersByTask.end())
    return;
  for (const std::string& peer : peers->second) {
    auto users = m_tasksByPeer.find(peer);
    if (users == m_tasksByPeer.end() || users->second.size() < 2) {
      auto figures = m_peerStat.find(peer);
      if (figures != m_peerStat.end()) {
        Report(figures->second, nat_host);
        m_peerStat.erase(figures);
      }
      if (users != m_tasksByPeer.end())
        m_tasksByPeer.erase(users);
    } else {
      auto& ids = users->second;
      ids.erase(std::remove(ids.begin(), ids.end(), task_id), ids.end());
    }
  }
  m_peersByTask.erase(peers);
}

void DnsStatInfo::ReportDnsStatRetainTask() {
  if (dns_stat_hooks_set()) {
    if (auto* f = dns_stat_hooks().report_retain_task)
      f();
    return;
  }
  for (const auto& [host, by_task] : m_taskStat)
    for (const auto& [task_id, map] : by_task)
      Report(map, host);
  m_taskStat.clear();
}

void DnsStatInfo::TrackHostForStat(const std::string& host) {
  if (dns_stat_hooks_set()) {
    if (auto* f = dns_stat_hooks().track_host)
      f(host.c_str());
    return;
  }
  m_trackHosts.emplace(host, std::string());
}

void DnsStatInfo::TrackIPForStat(const std::string& host, const std::string& address) {
  if (dns_stat_hooks_set()) {
    if (auto* f = dns_stat_hooks().track_ip)
      f(host.c_str(), address.c_str());
    return;
  }
  if (host.empty() || address.empty())
    return;
  auto it = m_trackHosts.find(host);
  if (it != m_trackHosts.end())
    it->second = address;
}

std::string DnsStatInfo::GetTrackStatString() {
  if (dns_stat_hooks_set()) {
    auto* f = dns_stat_hooks().track_stat_string;
    if (f == nullptr)
      return std::string();
    char text[4096];
    const uint32_t n = f(text, sizeof text);
    return std::string(text, n < sizeof text ? n : sizeof text - 1);
  }
  std::string text;
  for (const auto& [host, address] : m_trackHosts)
    text += host + "(" + address + ")";
  return text;
}

std::vector<std::string> DnsStatInfo::HostsOfTask(uint64_t task_id) const {
  auto it = m_hostsByTask.find(task_id);
  return it == m_hostsByTask.end() ? std::vector<std::string>() : it->second;
}
