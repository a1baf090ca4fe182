#include "stat/report/storage/ReportNode.h"

#include <tinyxml.h>
#include <time.h>

#include <cstdio>
#include <mutex>

#include "stat/report/base/format_utility.h"
#include "stat/report/base/zv_crypto.h"

namespace zvstat {

void ReportNode::add_text_child(TiXmlElement* element, const char* name, const std::string& text) {
  TiXmlElement child(name);
  if (!text.empty())
    child.InsertEndChild(TiXmlText(text));
  element->InsertEndChild(child);
}

bool ReportNode::child_text(const TiXmlElement* element, const char* name, std::string* text) {
  const TiXmlElement* child = element->FirstChildElement(name);
  if (child == nullptr || child->GetText() == nullptr)
    return false;
  *text = child->GetText();
  return true;
}

bool ReportNode::load(const TiXmlElement* element) {
  std::string index, process_id, time, report_time;
  if (element == nullptr || !child_text(element, "index", &index) || !child_text(element, "process_id", &process_id) ||
      !child_text(element, "time", &time) || !child_text(element, "report_time", &report_time))
    return false;
  m_index = static_cast<uint16_t>(format_utility::str_to_uint32(index));
  m_process_id = static_cast<uint16_t>(format_utility::str_to_uint32(process_id));
  m_time = format_utility::str_to_uint64(time);
  m_report_level = format_utility::str_to_sint32(report_time);
  m_ext_data.clear();
  std::string ext;
  if (child_text(element, "ext_data", &ext) && !zv::crypto::base64::decode(ext, &m_ext_data))
    m_ext_data.clear();
  return true;
}

bool ReportNode::save(TiXmlElement* element) const {
  if (element == nullptr)
    return false;
  add_text_child(element, "index", format_utility::to_string(static_cast<uint32_t>(m_index)));
  add_text_child(element, "process_id", format_utility::to_string(static_cast<uint32_t>(m_process_id)));
  add_text_child(element, "time", format_utility::to_string(m_time));
  add_text_child(element, "report_time", format_utility::to_string(m_report_level));
  std::string ext;
  if (!m_ext_data.empty())
    zv::crypto::base64::encode(m_ext_data, &ext);
  add_text_child(element, "ext_data", ext);
  // Local standard time: UTC minus the zone's offset (no summer time). Never read back.
  time_t local;
  {
    // tzset writes the zone globals that are read here; report threads of several
    // instances may save at once.
    static std::mutex s_zone_lock;
    std::lock_guard<std::mutex> lock(s_zone_lock);
    tzset();
    local = static_cast<time_t>(m_time) - timezone;
  }
  struct tm tm{};
  char text[96] = "";
  if (gmtime_r(&local, &tm) != nullptr)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  add_text_child(element, "time_string", text);
  return true;
}

}  // namespace zvstat
