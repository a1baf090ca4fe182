// A statistics module for tests: records every figure by report id and key. It
// registers both as the runtime's statistics hooks and as the engine's statistics
// module (stat/TaskStatHooks.h) and DNS figures (stat/DnsStatInfo.h), so runtime and
// engine figures land in one place.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/identity/wyr_engine_hooks.h"
#include "stat/DnsStatInfo.h"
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
    task_stat_set_hooks(&t);
    DnsStatHooks d;
    d.add_stat = &AddDns;
    d.add_avg = &AddDnsAvg;
    dns_stat_set_hooks(&d);
  }
  ~FakeStat() {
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
  uint64_t Value(const std::string& key, const std::string& figure) {
    Record r = Get(key);
    auto it = r.values.find(figure);
    return it == r.values.end() ? 0 : it->second;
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

  static inline FakeStat* s_self = nullptr;
  std::mutex m_;
  int32_t next_ = 0;
  uint64_t endurance_ms_ = 0;
  std::map<int32_t, Record> records_;
  std::map<std::string, uint64_t> dns_;  // "name@host" -> figure
};
