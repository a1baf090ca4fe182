// ReportEventNode: an event report (class type 0): two attribute texts and four costs.
#pragma once

#include "stat/report/storage/ReportNode.h"

namespace zvstat {

class ReportEventNode : public ReportNode {
 public:
  ReportEventNode() = default;
  void set_event(std::string attribute1, std::string attribute2, uint32_t c1, uint32_t c2, uint32_t c3,
                 uint32_t c4) {
    m_attribute1 = std::move(attribute1);
    m_attribute2 = std::move(attribute2);
    m_cost[0] = c1;
    m_cost[1] = c2;
    m_cost[2] = c3;
    m_cost[3] = c4;
  }
  const std::string& get_attribute1() const { return m_attribute1; }
  const std::string& get_attribute2() const { return m_attribute2; }
  uint32_t get_cost(int i) const { return m_cost[i]; }

  bool encode(uint8_t* buffer, int32_t capacity, int64_t time_offset) const override;
  // 42 + the byte lengths of the two attributes and the extension text.
  int32_t get_encode_length() const override;
  bool load(const TiXmlElement* element) override;
  bool save(TiXmlElement* element) const override;
  int32_t get_class_type() const override { return kEventType; }

 private:
  std::string m_attribute1;
  std::string m_attribute2;
  uint32_t m_cost[4] = {0, 0, 0, 0};
};

}  // namespace zvstat
