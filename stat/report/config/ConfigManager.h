// ConfigManager: one report-library instance's configuration: the collector, the
// priority levels with their report times, the events it may report, contexts, and
// the limits and file names of its storage. Loaded on the caller's thread during
// zv_stat_init and read-only afterwards, so every thread reads it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TiXmlElement;

namespace zvstat {

// A priority level. Report time -2: no report is made; 0: also sent on network
// type 3; any other value: sent on network type 2 only.
class ConfigPriority {
 public:
  ConfigPriority(int32_t level, int32_t report_time) : m_level(level), m_report_time(report_time) {}
  int32_t get_level() const { return m_level; }
  int32_t get_report_time() const { return m_report_time; }

 private:
  int32_t m_level;
  int32_t m_report_time;
};

// A configured event: its index on the wire, its key and two levels (the one of
// start and end heartbeats may differ).
class ConfigStat {
 public:
  ConfigStat(int32_t index, std::string key, const ConfigPriority* priority, const ConfigPriority* start_end)
      : m_index(index), m_key(std::move(key)), m_priority(priority), m_start_end(start_end) {}
  int32_t get_index() const { return m_index; }
  const std::string& get_key() const { return m_key; }
  const ConfigPriority* get_priority() const { return m_priority; }
  const ConfigPriority* get_start_end_priority() const { return m_start_end; }

 private:
  int32_t m_index = -1;
  std::string m_key;
  const ConfigPriority* m_priority;   // owned by the manager's level map
  const ConfigPriority* m_start_end;  // owned by the manager's level map
};

class ConfigContext {
 public:
  ConfigContext(int32_t id, std::string key) : m_id(id), m_key(std::move(key)) {}
  int32_t get_id() const { return m_id; }
  const std::string& get_key() const { return m_key; }

 private:
  int32_t m_id;
  std::string m_key;
};

class ConfigManager {
 public:
  static constexpr int32_t kDefaultMaxStorageRecords = 2000;
  static constexpr int32_t kDefaultMaxSendRecords = 200;

  // False for a null path or a file that is no XML; else clears what is held and
  // answers the load of the document's first element.
  bool load_config_from_file(const char* path);
  // False for null text or text that does not parse to its end; else as above.
  bool load_config_from_buffer(const char* text);

  // Key given: the event's index and the report time of its level (the start/end
  // level when start_end is set; level 0 when the level is missing); false when
  // the key is not configured. No key: index 0 and level 0's report time; false
  // without a level 0.
  bool get_config_stat(const char* key, int32_t* index, int32_t* report_time, bool start_end) const;

  const std::string& get_tcp_host_address() const { return m_host; }
  int32_t get_tcp_port() const { return m_port; }
  int32_t get_max_storage_record_num() const { return m_max_storage; }
  int32_t get_max_send_record_num() const { return m_max_send; }
  const std::string& get_storage_name() const { return m_storage_name; }
  const std::string& get_seq_id_file_name() const { return m_seq_id_file_name; }

  // -1 when the key has no context.
  int32_t get_config_context_id(const char* key) const;
  // Null when no context has the id.
  const char* get_config_key(int32_t id) const;
  // The report time of the contexts' level; false when that level does not exist.
  bool get_context_stat(int32_t* report_time) const;

  // Frees events, levels and contexts; the limits and file names stay.
  void clear_config();

 private:
  bool load_element(const TiXmlElement* root);

  std::map<std::string, std::unique_ptr<ConfigStat>> m_events;
  std::map<int32_t, std::unique_ptr<ConfigPriority>> m_priorities;
  std::map<std::string, std::unique_ptr<ConfigContext>> m_contexts;
  std::string m_host;
  int32_t m_port = 0;
  int32_t m_context_level = 0;
  int32_t m_max_storage = kDefaultMaxStorageRecords;
  int32_t m_max_send = kDefaultMaxSendRecords;
  std::string m_storage_name;
  std::string m_seq_id_file_name;
};

}  // namespace zvstat
