#include "vipchannel/task/VipTransStat.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/platform/wyr_time.h"

VipTransStat::VipTransStat(const VipTransTask* task, VipTransEngine* engine, int sub_index)
    : m_task(task), m_engine(engine), m_subIndex(sub_index) {}

std::string VipTransStat::u64ToStr(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

uint64_t VipTransStat::NowMs() {
  uint64_t ms = 0;
  wyr_time_ms(&ms);
  return ms;
}

std::string VipTransStat::calcCostTimeStr(uint64_t since_ms) {
  const uint64_t now = NowMs();
  return u64ToStr(now > since_ms ? now - since_ms : 0);
}

void VipTransStat::addTaskStatInfo(uint64_t engine_task_id, int32_t file_index, const char* key,
                                   const std::string& value) {
  if (m_engine && engine_task_id != 0)
    m_engine->StatExternalInfo(engine_task_id, file_index, key, value);
}

void VipTransStat::addSubTaskStatInfo(const char* key, uint64_t value) {
  if (!m_task || m_task->sub_tasks.empty())
    return;
  if (m_subIndex < 0) {
    addTaskStatInfo(m_task->sub_tasks[0].engine_task_id, -1, key, u64ToStr(value));
    return;
  }
  if (static_cast<size_t>(m_subIndex) >= m_task->sub_tasks.size())
    return;
  const VipTransSubTask& s = m_task->sub_tasks[static_cast<size_t>(m_subIndex)];
  addTaskStatInfo(s.engine_task_id, s.file_index, key, u64ToStr(value));
}
