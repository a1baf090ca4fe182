#include "stat/report/storage/ReportEventNode.h"

#include <tinyxml.h>

#include "stat/report/base/Utility.h"
#include "stat/report/base/format_utility.h"

namespace zvstat {

namespace {

// An i32 count and the bytes; an empty text is the count alone.
void put_text(uint8_t*& p, int32_t& remain, const std::string& s) {
  Utility::set_int32_to_lt(p, remain, static_cast<int32_t>(s.size()));
  if (!s.empty())
    Utility::set_bytes(p, remain, s.data(), static_cast<int32_t>(s.size()));
}

}  // namespace

int32_t ReportEventNode::get_encode_length() const {
  return static_cast<int32_t>(42 + m_attribute1.size() + m_attribute2.size() + m_ext_data.size());
}

bool ReportEventNode::encode(uint8_t* buffer, int32_t capacity, int64_t time_offset) const {
  if (buffer == nullptr || capacity < get_encode_length())
    return false;
  uint8_t* p = buffer;
  int32_t remain = capacity;
  Utility::set_int16_to_lt(p, remain, static_cast<int16_t>(m_process_id));
  Utility::set_int32_to_lt(p, remain, m_index);
  put_text(p, remain, m_attribute1);
  put_text(p, remain, m_attribute2);
  for (uint32_t c : m_cost)
    Utility::set_int32_to_lt(p, remain, static_cast<int32_t>(c));
  put_text(p, remain, m_ext_data);
  Utility::set_int64_to_lt(p, remain, static_cast<int64_t>(get_time(time_offset)));
  return true;
}

bool ReportEventNode::load(const TiXmlElement* element) {
  if (!ReportNode::load(element))
    return false;
  const TiXmlElement* a1 = element->FirstChildElement("attribute1");
  const TiXmlElement* a2 = element->FirstChildElement("attribute2");
  if (a1 == nullptr || a2 == nullptr)
    return false;
  m_attribute1 = a1->GetText() ? a1->GetText() : "";
  m_attribute2 = a2->GetText() ? a2->GetText() : "";
  static const char* const kCosts[] = {"cost1", "cost2", "cost3", "cost4"};
  for (int i = 0; i < 4; ++i) {
    std::string text;
    if (!child_text(element, kCosts[i], &text))
      return false;
    m_cost[i] = format_utility::str_to_uint32(text);
  }
  return true;
}

bool ReportEventNode::save(TiXmlElement* element) const {
  if (element == nullptr)
    return false;
  element->SetAttribute("type", "ReportEventNode");
  ReportNode::save(element);
  add_text_child(element, "attribute1", m_attribute1);
  add_text_child(element, "attribute2", m_attribute2);
  add_text_child(element, "cost1", format_utility::to_string(m_cost[0]));
  add_text_child(element, "cost2", format_utility::to_string(m_cost[1]));
  add_text_child(element, "cost3", format_utility::to_string(m_cost[2]));
  add_text_child(element, "cost4", format_utility::to_string(m_cost[3]));
  return true;
}

}  // namespace zvstat
