#include "stat/TaskStatInfo.h"

#include <atomic>

#include "runtime/platform/wyr_time.h"

namespace zvdownloadlib {

namespace {
std::atomic<uint64_t (*)()> g_clock{nullptr};
}  // namespace

void TaskStatInfo::SetClockForTest(uint64_t (*now_ms)()) { g_clock.store(now_ms); }

uint64_t TaskStatInfo::NowMs() {
  uint64_t (*clock)() = g_clock.load();
  return clock ? clock() : wyr_monotonic_ms();
}

TaskStatRecord* TaskStatInfo::Find(int32_t id) {
  auto it = m_records.find(id);
  return it == m_records.end() ? nullptr : &it->second;
}

const TaskStatRecord* TaskStatInfo::Find(int32_t id) const {
  auto it = m_records.find(id);
  return it == m_records.end() ? nullptr : &it->second;
}

void TaskStatInfo::StartStat(int32_t id) { m_records[id].start_time = NowMs(); }

void TaskStatInfo::AddStatInfo(int32_t id, const std::string& key, const std::string& value) {
  if (TaskStatRecord* r = Find(id))
    r->texts[key] = value;
}

void TaskStatInfo::AddStatInfo(int32_t id, const std::string& key, uint64_t value, int32_t add) {
  TaskStatRecord* r = Find(id);
  if (r == nullptr)
    return;
  uint64_t& v = r->values[key];
  v = add != 0 ? v + value : value;
}

void TaskStatInfo::SetStatInfo(int32_t id, const std::string& key, uint64_t value, int32_t overwrite) {
  TaskStatRecord* r = Find(id);
  if (r == nullptr)
    return;
  auto it = r->values.find(key);
  if (it == r->values.end())
    r->values.emplace(key, value);
  else if (overwrite != 0)
    it->second = value;
}

void TaskStatInfo::AddStatAvgValue(int32_t id, const std::string& key, int64_t value, int32_t first) {
  TaskStatRecord* r = Find(id);
  if (r == nullptr)
    return;
  auto it = r->averages.find(key);
  if (it == r->averages.end()) {
    TaskStatRecord::Average a;
    a.count = first != 0 ? 0 : 1;
    a.sum = value;
    r->averages.emplace(key, a);
    return;
  }
  it->second.count += 1;
  it->second.sum += value;
}

uint64_t TaskStatInfo::GetTaskEnduranceTime(int32_t id) const {
  const TaskStatRecord* r = Find(id);
  if (r == nullptr || r->start_time == 0)
    return 0;
  const uint64_t now = NowMs();
  return r->start_time < now ? now - r->start_time : 0;
}

uint64_t TaskStatInfo::GetTaskStartTime(int32_t id) const {
  const TaskStatRecord* r = Find(id);
  return r ? r->start_time : 0;
}

void TaskStatInfo::GetAllStatValue(int32_t id, StatExtData& ext) {
  const TaskStatRecord& r = m_records[id];
  for (const auto& [key, value] : r.values)
    ext.AddString(key, std::to_string(static_cast<int64_t>(value)));
  for (const auto& [key, text] : r.texts)
    ext.AddString(key, text);
  for (const auto& [key, avg] : r.averages)
    ext.AddString(key, avg.count != 0 ? std::to_string(avg.sum / avg.count) : std::string("0"));
}

void TaskStatInfo::StopStat(int32_t id) { m_records.erase(id); }

bool TaskStatInfo::GetStatValue(int32_t id, const std::string& key, std::string& out) {
  const TaskStatRecord& r = m_records[id];
  if (auto v = r.values.find(key); v != r.values.end()) {
    out = std::to_string(static_cast<int64_t>(v->second));
    return true;
  }
  if (auto t = r.texts.find(key); t != r.texts.end()) {
    out = t->second;
    return true;
  }
  if (auto a = r.averages.find(key); a != r.averages.end()) {
    out = std::to_string(a->second.sum) + "/" + std::to_string(a->second.count);
    return true;
  }
  return false;
}

}  // namespace zvdownloadlib
