// ReportStorage: every pending report of an instance, newest first, mirrored into the
// XML storage file so that reports survive a restart. The storage lock guards the
// list in every operation: add_node runs on caller threads, the rest on the report
// thread. Delivery is at least once: a report acknowledged after the last save may
// be sent again after a crash.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "runtime/platform/SingletonEx.h"

class TiXmlElement;

namespace zvstat {

class ReportNode;

class ReportStorage {
 public:
  // A storage file larger than this is set aside (".bad") unread.
  static constexpr uint64_t kMaxFileBytes = 64ull << 20;
  // The most encoded node bytes one packet carries.
  static constexpr uint64_t kMaxPacketNodeBytes = 1ull << 20;

  ReportStorage() = default;
  ~ReportStorage();
  ReportStorage(const ReportStorage&) = delete;
  ReportStorage& operator=(const ReportStorage&) = delete;

  // max_records: the configured maximum storage records.
  void init(int32_t max_records) { m_max = max_records > 0 ? max_records : 1; }
  void set_report_storage_path(const std::string& path) { m_path = path; }
  const std::string& get_report_storage_path() const { return m_path; }

  // Reads the storage file into the list, keeping its order (its first node at the
  // front). False when there is no file, it does not parse or has no root; a file
  // over kMaxFileBytes is renamed aside and the list stays empty.
  bool load();
  // The loader over a file image (what load reads).
  bool load_from_text(const char* text);
  // Replaces the storage file with the list (at most the maximum records) through
  // a temporary file forced to disk and renamed; false, the old file untouched, on
  // any failure.
  bool save();
  // The storage file's text of the list as it is now.
  std::string to_text();

  // Takes a reference; drops the oldest node when full; the node goes to the front.
  void add_node(ReportNode* node);
  // Appends to out (with a reference each) the newest nodes the network type lets
  // through (2: all; 3: report level 0 only; other: none), at most count of them and
  // at most max_bytes of encoded nodes (but at least one); the number appended.
  int32_t load_first_n_report_nodes(std::vector<ReportNode*>* out, int32_t count, uint64_t current_time,
                                    uint32_t net_type, uint64_t max_bytes = kMaxPacketNodeBytes);
  // Unlinks and releases the node; false when it is no longer listed.
  bool delete_node(ReportNode* node);
  int32_t count();

 private:
  Mutex m_lock;
  std::list<ReportNode*> m_nodes;  // front = newest; one reference each
  int32_t m_max = 2000;
  std::string m_path;
};

}  // namespace zvstat
