#include "stat/report/storage/ReportHeartbeatNode.h"

#include <tinyxml.h>

#include "stat/report/base/Utility.h"
#include "stat/report/base/format_utility.h"

namespace zvstat {

int32_t ReportHeartbeatNode::get_encode_length() const { return static_cast<int32_t>(26 + m_ext_data.size()); }

bool ReportHeartbeatNode::encode(uint8_t* buffer, int32_t capacity, int64_t time_offset) const {
  if (buffer == nullptr || capacity < get_encode_length())
    return false;
  uint8_t* p = buffer;
  int32_t remain = capacity;
  Utility::set_int16_to_lt(p, remain, static_cast<int16_t>(m_process_id));
  Utility::set_int32_to_lt(p, remain, static_cast<int32_t>(m_seq_id));
  Utility::set_int32_to_lt(p, remain, m_index);
  Utility::set_int32_to_lt(p, remain, m_status);
  Utility::set_int32_to_lt(p, remain, static_cast<int32_t>(m_ext_data.size()));
  if (!m_ext_data.empty())
    Utility::set_bytes(p, remain, m_ext_data.data(), static_cast<int32_t>(m_ext_data.size()));
  Utility::set_int64_to_lt(p, remain, static_cast<int64_t>(get_time(time_offset)));
  return true;
}

bool ReportHeartbeatNode::load(const TiXmlElement* element) {
  if (!ReportNode::load(element))
    return false;
  std::string seq, status;
  if (!child_text(element, "seqid", &seq) || !child_text(element, "status", &status))
    return false;
  m_seq_id = format_utility::str_to_uint32(seq);
  m_status = static_cast<HeartbeatStatus>(format_utility::str_to_sint32(status));
  return true;
}

bool ReportHeartbeatNode::save(TiXmlElement* element) const {
  if (element == nullptr)
    return false;
  element->SetAttribute("type", "ReportHeartbeatNode");
  ReportNode::save(element);
  add_text_child(element, "seqid", format_utility::to_string(m_seq_id));
  add_text_child(element, "status", format_utility::to_string(static_cast<int32_t>(m_status)));
  return true;
}

}  // namespace zvstat
