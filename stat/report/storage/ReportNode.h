// ReportNode: one pending report, an event (ReportEventNode) or a heartbeat
// (ReportHeartbeatNode). Reference counted with an atomic count: a caller thread
// creates and queues it while the report thread may already hold it; the last
// release destroys it. Its fields do not change once it is queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class TiXmlElement;

namespace zvstat {

class ReportNode {
 public:
  // Class types: the index of the sender's node list.
  enum { kEventType = 0, kHeartbeatType = 4 };

  // Writes the wire encoding (little-endian integers, texts as an i32 count and the
  // bytes) with time + time_offset; false, writing nothing, when capacity is below
  // get_encode_length().
  virtual bool encode(uint8_t* buffer, int32_t capacity, int64_t time_offset) const = 0;
  virtual int32_t get_encode_length() const = 0;
  // The fields from / into a "node" element of the storage file.
  virtual bool load(const TiXmlElement* element);
  virtual bool save(TiXmlElement* element) const;
  virtual int32_t get_class_type() const = 0;

  uint16_t get_index() const { return m_index; }
  int32_t get_report_level() const { return m_report_level; }
  uint16_t get_process_id() const { return m_process_id; }
  uint64_t get_time(int64_t offset) const { return m_time + static_cast<uint64_t>(offset); }
  const std::string& get_ext_data() const { return m_ext_data; }

  void set_base(uint16_t process_id, uint16_t index, uint64_t time, int32_t report_level, std::string ext) {
    m_process_id = process_id;
    m_index = index;
    m_time = time;
    m_report_level = report_level;
    m_ext_data = std::move(ext);
  }

  void add_ref() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

 protected:
  ReportNode() = default;
  virtual ~ReportNode() = default;

  // Appends <name>text</name> to element.
  static void add_text_child(TiXmlElement* element, const char* name, const std::string& text);
  // The text of the child name; false when the child or its text is missing.
  static bool child_text(const TiXmlElement* element, const char* name, std::string* text);

  uint16_t m_process_id = 0;
  uint16_t m_index = 0;
  uint64_t m_time = 0;
  int32_t m_report_level = 0;
  std::string m_ext_data;

 private:
  std::atomic<int64_t> m_refs{1};
};

}  // namespace zvstat
