// StatHelper: the access client's statistics module. One process-wide instance,
// g_zvuagc_stat_module, owns the access client's own report-library instance and the
// figures its classes record under report ids; at each flush it turns the figures of
// every finished report into the extension text of one "http_dns" or "ip_quality" event.
//
// Init and Uninit run with the task manager's set-up and tear-down; recording and
// reporting run on the access client thread. The module has no lock of its own.
//
// The report library is reached through a StatLibrary table (the zv_stat_ calls), so the
// module runs without reports while none is installed: Init then answers 3800 and every
// recording call is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zvuagc {

// What Init hands the report library (the fields of its init record that are set here).
struct StatInitParams {
  std::string product_key, service_key;
  std::string product_name, service_name;
  std::string product_version, service_version;
  std::string peer_id, guid;
  uint32_t report_interval_s = 120;
  std::string stat_dir, config_dir;
  std::string config_file_name;
  std::string config_xml;
  uint32_t net_type = 2;
  bool report_switch = false;
};

// The report-library calls the module makes; a null entry makes the call do nothing.
// The module uses the report library's zv_stat_ functions unless a test installs others.
struct StatLibrary {
  // true with *handle set when an instance was created.
  bool (*init)(const StatInitParams& params, uint64_t* handle) = nullptr;
  void (*uninit)(uint64_t handle) = nullptr;
  // true with *id set; false (id 0) for an unknown handle.
  bool (*generate_seq_id)(uint64_t handle, uint32_t* id) = nullptr;
  int (*track_event)(uint64_t handle, const char* key, const char* attribute1, const char* attribute2,
                     uint32_t cost1, uint32_t cost2, uint32_t cost3, uint32_t cost4, const char* ext) = nullptr;
  int (*start_heartbeat)(uint64_t handle, const char* key, uint32_t seq_id, const char* ext) = nullptr;
  int (*track_heartbeat)(uint64_t handle, const char* key, uint32_t seq_id, const char* ext) = nullptr;
  int (*end_heartbeat)(uint64_t handle, const char* key, uint32_t seq_id, const char* ext) = nullptr;
  void (*set_current_net_type)(uint64_t handle, uint32_t type) = nullptr;
  void (*set_report_switch)(uint64_t handle, bool on) = nullptr;
};

// The zv_stat_ functions of the report library as a table.
StatLibrary DefaultStatLibrary();

class StatHelper {
 public:
  // Track kinds, sent as attribute1.
  enum { E_TRACK_GSLB_SERVER = 1, E_TRACK_NORMAL = 2, E_TRACK_GATEWAY = 3 };

  // The extension text: key=value pairs joined by single commas; texts URL-encoded,
  // an empty text written "null", numbers in decimal.
  class StatExtData {
   public:
    void AddString(const std::string& key, const std::string& value);
    void AddInt64(const std::string& key, int64_t value);
    const std::string& Text() const { return m_text; }

   private:
    std::string m_text;
    bool m_first = true;
  };

  // The figures: report id -> values, averages and texts, each by key.
  class StatInfo {
   public:
    void Init(int64_t id);
    void Add(int64_t id, const std::string& key, const std::string& value);
    void Add(int64_t id, const std::string& key, int64_t value, bool accumulate);
    void AddAvg(int64_t id, const std::string& key, int64_t value, bool flag);
    // Values (decimal), then texts, then averages (sum / count, "0" without samples),
    // each in key order.
    void GetAll(int64_t id, StatExtData* ext);
    bool Get(int64_t id, const std::string& key, std::string* out) const;
    void Uninit(int64_t id);
    bool Has(int64_t id) const { return m_entries.count(id) != 0; }

   private:
    struct Avg {
      int32_t count = 0;
      int64_t sum = 0;
    };
    struct Entry {
      std::map<std::string, int64_t> values;
      std::map<std::string, Avg> averages;
      std::map<std::string, std::string> texts;
    };
    std::map<int64_t, Entry> m_entries;
  };

  // Installs the report library calls (null: the report library itself; an empty table:
  // none). Before Init.
  static void SetLibrary(const StatLibrary* library);

  // 0, or 3800 when no report instance could be made.
  int Init();
  void Uninit();
  bool IsInit() const { return m_handle != 0; }
  void SetNetworkType(int type);
  // Switches the report instance's report cycles on or off.
  void SetReportSwitch(bool on);
  // The collector and report period Init configures (empty host: the built-in one).
  void SetCollector(const std::string& host, uint16_t port, uint32_t report_interval_s);
  // The configuration text Init hands the report library.
  std::string ConfigXml() const;

  int64_t GenerateReportId(const std::string& event_key);
  void StartTrackEventId(int64_t id, int kind) {
    m_open[id] = kind;
    m_finished.erase(id);
  }
  void FinishTrackEventId(int64_t id, int kind) {
    m_finished[id] = kind;
    m_open.erase(id);
  }

  // Recording by report id (an id below 1 or without an entry is ignored).
  void AddStatInfo(int64_t id, const std::string& key, const std::string& value);
  void AddStatInfo(int64_t id, const std::string& key, int64_t value, bool accumulate);
  void AddAvgStatInfo(int64_t id, const std::string& key, int64_t value, bool flag);
  // Recording by name: one report id per report name of an event.
  void AddStatInfo(const std::string& event_key, const std::string& name, const std::string& key,
                   const std::string& value);
  void AddStatInfo(const std::string& event_key, const std::string& name, const std::string& key, int64_t value,
                   bool accumulate);
  void AddAvgStatInfo(const std::string& event_key, const std::string& name, const std::string& key,
                      int64_t value, bool flag);

  void ReportTrackEvent(int64_t id, const std::string& attribute1, const std::string& attribute2);
  int ReportFinishTrackEventId();
  int ReportAllTrackEventId();
  void ReportStartHeartBeat(int64_t id);
  void ReportTrackHeartBeat(int64_t id);
  void ReportStopHeartBeat(int64_t id);
  bool IsEmpty(int64_t id);
  // A figure as text (a value, a text, or an average as "sum/count"); false without it.
  bool GetStatInfo(int64_t id, const std::string& key, std::string* out) const;

  static const char* TrackKindText(int kind);

 private:
  int64_t IdOfName(const std::string& event_key, const std::string& name);
  std::string KeyOf(int64_t id) const;
  // Hands the id's figures to one heartbeat call of the report library.
  void HeartBeat(int64_t id, int (*call)(uint64_t, const char*, uint32_t, const char*));

  uint64_t m_handle = 0;
  std::shared_ptr<StatInfo> m_stat_info;
  std::map<int64_t, std::string> m_report_keys;
  std::map<std::string, int64_t> m_named;
  std::map<int64_t, int> m_open;
  std::map<int64_t, int> m_finished;
  std::string m_collector_host;
  uint16_t m_collector_port = 80;
  uint32_t m_report_interval_s = 120;
};

extern StatHelper g_zvuagc_stat_module;

// Connection outcomes per server address, as one "ip_quality" report per address and
// flush window.
class IPQualityStat {
 public:
  static void AddStatInfo(const std::string& address, bool success);
};

}  // namespace zvuagc
