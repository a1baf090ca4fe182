// ReportHeartbeatNode: a heartbeat report (class type 4) of one tracked activity:
// its sequence id and status.
#pragma once

#include "stat/report/storage/ReportNode.h"

namespace zvstat {

enum HeartbeatStatus : int32_t {
  HEARTBEAT_START = 0,
  HEARTBEAT_TRACK = 1,
  HEARTBEAT_END = 2,
};

class ReportHeartbeatNode : public ReportNode {
 public:
  ReportHeartbeatNode() = default;
  void set_heartbeat(uint32_t seq_id, HeartbeatStatus status) {
    m_seq_id = seq_id;
    m_status = status;
  }
  uint32_t get_seq_id() const { return m_seq_id; }
  HeartbeatStatus get_status() const { return m_status; }

  bool encode(uint8_t* buffer, int32_t capacity, int64_t time_offset) const override;
  // 26 + the byte length of the extension text.
  int32_t get_encode_length() const override;
  bool load(const TiXmlElement* element) override;
  bool save(TiXmlElement* element) const override;
  int32_t get_class_type() const override { return kHeartbeatType; }

 private:
  uint32_t m_seq_id = 0;
  HeartbeatStatus m_status = HEARTBEAT_START;
};

}  // namespace zvstat
