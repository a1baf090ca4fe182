#include "vipchannel/channel/VipStatInfo.h"

void VipStatInfo::AddTaskEvent(uint64_t task_id, uint32_t report_id) {
  if (m_tasks.count(task_id) != 0)
    return;
  m_tasks[task_id].report_id = report_id;
}

void VipStatInfo::DeleteTaskInfo(uint64_t task_id) { m_tasks.erase(task_id); }

void VipStatInfo::AddStatInfo(uint64_t task_id, const std::string& name, const std::string& text) {
  auto it = m_tasks.find(task_id);
  if (it != m_tasks.end())
    it->second.texts[name] = text;
}

void VipStatInfo::AddStatInfo(uint64_t task_id, const std::string& name, uint64_t value, bool accumulate) {
  auto it = m_tasks.find(task_id);
  if (it == m_tasks.end())
    return;
  uint64_t& figure = it->second.numbers[name];
  figure = accumulate ? figure + value : value;
}

bool VipStatInfo::GetAllStatValue(uint64_t task_id, zvdownloadlib::StatExtData& out) {
  auto it = m_tasks.find(task_id);
  if (it == m_tasks.end())
    return false;
  for (const auto& [name, value] : it->second.numbers) out.AddString(name, std::to_string(value));
  for (const auto& [name, text] : it->second.texts) out.AddString(name, text);
  return true;
}

uint32_t VipStatInfo::GetReportId(uint64_t task_id) {
  auto it = m_tasks.find(task_id);
  return it != m_tasks.end() ? it->second.report_id : 0;
}
