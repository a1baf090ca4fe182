// A statistics module for tests: records every figure by report id and key. It
// registers both as the runtime's statistics hooks and as the engine's statistics
// module (stat/TaskStatHooks.h), DNS figures (stat/DnsStatInfo.h) and P2P figures
// (stat/P2pStatInfo.h), so runtime and engine figures land in one place.
#pragma once

#include <map>
#include <utility>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/identity/wyr_engine_hooks.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"
#include "stat/TaskStatHooks.h"

class FakeStat {
 public:
  struct Record {
    std::string key;  // event key of GenerateReportId
    bool started = false;
    int stops = 0;
    std::map<std::string, uint64_t> values;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<int64_t>> samples;  // averaged keys
    // StartTask's arguments (the last call) and the StartTask / StopTask counts.
    int taskStarts = 0;
    int taskStops = 0;
    uint32_t appSeqId = 0;
    std::string startMode, startUrl, startRefUrl, startFileName;
  };

  // Registers this fake as the statistics module; the destructor unregisters it.
  FakeStat() {
    s_self = this;
    WyrStatHooks h;
    h.generate_report_id = &Generate;
    h.start_event = &Start;
    h.stop_event = &Stop;
    h.add_stat_value = &AddValue;
    h.add_stat_text = &AddText;
    wyr_set_stat_hooks(&h);
    TaskStatHooks t;
    t.generate_report_id = &Generate;
    t.start_event = &Start;
    t.stop_event = &Stop;
    t.add_stat_value = &AddValue;
    t.add_stat_text = &AddText;
    t.set_stat_value = &SetValue;
    t.add_avg_value = &AddAvg;
    t.get_task_endurance_time = &Endurance;
    t.start_task = &StartTask;
    t.stop_task = &StopTask;
    t.set_current_network_type = &NetType;
    t.report_local_property = &LocalProperty;
    t.set_report_switch = &ReportSwitch;
    task_stat_set_hooks(&t);
    DnsStatHooks d;
    d.add_stat = &AddDns;
    d.add_avg = &AddDnsAvg;
    d.report_task = &DnsReport;
    d.track_host = &TrackHost;
    dns_stat_set_hooks(&d);
    P2pStatHooks p;
    p.add_value = &AddP2p;
    p.add_text = &AddP2pText;
    p.report_task = &P2pReport;
    p.add_id_value = &AddP2pId;
    p.add_id_sn_value = &AddP2pIdSn;
    p.set_connect_strategy = &SetP2pStrategy;
    p2p_stat_set_hooks(&p);
  }
  ~FakeStat() {
    p2p_stat_set_hooks(nullptr);
    dns_stat_set_hooks(nullptr);
    task_stat_set_hooks(nullptr);
    wyr_set_stat_hooks(nullptr);
    s_self = nullptr;
  }

  // The record of the first report id generated for key (an empty one when none).
  Record Get(const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    for (auto& [id, r] : records_)
      if (r.key == key)
        return r;
    return Record{};
  }
  // What GetTaskEnduranceTime answers for every record from now on (0 at first).
  void SetEnduranceTime(uint64_t ms) {
    std::lock_guard<std::mutex> lk(m_);
    endurance_ms_ = ms;
  }
  // A DNS figure of a host (DnsStatInfo): the count, or the number of samples of an
  // average.
  uint64_t Dns(const std::string& name, const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = dns_.find(name + "@" + host);
    return it == dns_.end() ? 0 : it->second;
  }
  // Whether host was handed to the DNS statistics for tracking (TrackHostForStat).
  bool DnsTracked(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    return trackedHosts_.count(host) != 0;
  }
  uint64_t Value(const std::string& key, const std::string& figure) {
    Record r = Get(key);
    auto it = r.values.find(figure);
    return it == r.values.end() ? 0 : it->second;
  }
  // The record of one report id (an empty one when none).
  Record ById(int32_t id) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = records_.find(id);
    return it == records_.end() ? Record{} : it->second;
  }
  // A process-wide P2P counter (P2pStatInfo) and text.
  uint64_t P2p(const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = p2p_.find(key);
    return it == p2p_.end() ? 0 : it->second;
  }
  std::string P2pText(const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = p2pTexts_.find(key);
    return it == p2pTexts_.end() ? std::string() : it->second;
  }
  // A per-id P2P figure (marks read 1), the same filed by super-node allocation
  // strategy, and the strategy recorded for an id (-1 none).
  uint64_t P2pId(uint64_t id, const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = p2pIds_.find({id, key});
    return it == p2pIds_.end() ? 0 : it->second;
  }
  uint64_t P2pIdSn(uint64_t id, const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = p2pIdsSn_.find({id, key});
    return it == p2pIdsSn_.end() ? 0 : it->second;
  }
  int32_t P2pStrategy(uint64_t id) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = p2pStrategies_.find(id);
    return it == p2pStrategies_.end() ? -1 : it->second;
  }
  // Every per-id key written for id (either form), with its value.
  std::map<std::string, uint64_t> P2pIdKeys(uint64_t id) {
    std::lock_guard<std::mutex> lk(m_);
    std::map<std::string, uint64_t> out;
    for (const auto& [k, v] : p2pIds_)
      if (k.first == id)
        out[k.second] = v;
    return out;
  }
  // The report ids of the P2P and DNS task reports, in call order.
  std::vector<uint32_t> P2pReports() {
    std::lock_guard<std::mutex> lk(m_);
    return p2pReports_;
  }
  std::vector<uint32_t> DnsReports() {
    std::lock_guard<std::mutex> lk(m_);
    return dnsReports_;
  }
  // The last network type, local property and report switch handed to the module
  // (-1, empty and -1 while none).
  int32_t NetworkType() {
    std::lock_guard<std::mutex> lk(m_);
    return netType_;
  }
  std::map<std::string, std::string> LocalProperties() {
    std::lock_guard<std::mutex> lk(m_);
    return properties_;
  }
  int ReportSwitch() {
    std::lock_guard<std::mutex> lk(m_);
    return reportSwitch_;
  }

 private:
  static int32_t Generate(const char* key) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    int32_t id = ++s_self->next_;
    s_self->records_[id].key = key;
    return id;
  }
  static void Start(int32_t id) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->records_[id].started = true;
  }
  static void Stop(int32_t id) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->records_[id].stops++;
  }
  static void AddValue(int32_t id, const char* key, uint64_t value, int add) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    uint64_t& v = s_self->records_[id].values[key];
    v = add ? v + value : value;
  }
  static void AddText(int32_t id, const char* key, const char* value) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->records_[id].texts[key] = value;
  }
  static void SetValue(int32_t id, const char* key, uint64_t value, int32_t overwrite) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    auto& values = s_self->records_[id].values;
    if (overwrite || !values.count(key))
      values[key] = value;
  }
  static void AddAvg(int32_t id, const char* key, int64_t value, int32_t flag) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    auto& samples = s_self->records_[id].samples[key];
    if (!flag)
      samples.push_back(value);
  }

  static uint64_t Endurance(int32_t) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    return s_self->endurance_ms_;
  }
  static void AddDns(const char* name, uint64_t count, const char* host, uint32_t, int32_t add) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    uint64_t& v = s_self->dns_[std::string(name) + "@" + host];
    v = add ? v + count : count;
  }
  static void AddDnsAvg(const char* name, uint64_t, const char* host, uint32_t, int32_t) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    ++s_self->dns_[std::string(name) + "@" + host];
  }
  static void TrackHost(const char* host) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->trackedHosts_.insert(host);
  }

  static void StartTask(int32_t id, uint32_t seq, const char* mode, const char* url, const char* ref,
                        const char* name) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    Record& r = s_self->records_[id];
    r.taskStarts++;
    r.appSeqId = seq;
    r.startMode = mode;
    r.startUrl = url;
    r.startRefUrl = ref;
    r.startFileName = name;
  }
  static void StopTask(int32_t id) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->records_[id].taskStops++;
  }
  static void NetType(int32_t type) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->netType_ = type;
  }
  static void LocalProperty(const char* name, const char* value) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->properties_[name] = value;
  }
  static void ReportSwitch(bool on) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->reportSwitch_ = on ? 1 : 0;
  }
  static void DnsReport(uint32_t id) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->dnsReports_.push_back(id);
  }
  static void AddP2p(const char* key, uint64_t value, int32_t add) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    uint64_t& v = s_self->p2p_[key];
    v = add ? v + value : value;
  }
  static void AddP2pText(const char* key, const char* value) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->p2pTexts_[key] = value;
  }
  static void AddP2pId(uint64_t id, const char* key, uint64_t value, int32_t mark) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    uint64_t& v = s_self->p2pIds_[{id, key}];
    v = mark ? 1 : v + value;
  }
  static void AddP2pIdSn(uint64_t id, const char* key, uint64_t value, int32_t mark) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    uint64_t& v = s_self->p2pIdsSn_[{id, key}];
    v = mark ? 1 : v + value;
  }
  static void SetP2pStrategy(uint64_t id, int32_t strategy) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->p2pStrategies_[id] = strategy;
  }
  static void P2pReport(uint32_t id) {
    std::lock_guard<std::mutex> lk(s_self->m_);
    s_self->p2pReports_.push_back(id);
  }

  static inline FakeStat* s_self = nullptr;
  std::mutex m_;
  int32_t next_ = 0;
  uint64_t endurance_ms_ = 0;
  std::map<int32_t, Record> records_;
  std::map<std::string, uint64_t> dns_;  // "name@host" -> figure
  std::set<std::string> trackedHosts_;
  std::map<std::string, uint64_t> p2p_;
  std::map<std::string, std::string> p2pTexts_;
  std::vector<uint32_t> p2pReports_;
  std::map<std::pair<uint64_t, std::string>, uint64_t> p2pIds_;
  std::map<std::pair<uint64_t, std::string>, uint64_t> p2pIdsSn_;
  std::map<uint64_t, int32_t> p2pStrategies_;
  std::vector<uint32_t> dnsReports_;
  std::map<std::string, std::string> properties_;
  int32_t netType_ = -1;
  int reportSwitch_ = -1;
};
