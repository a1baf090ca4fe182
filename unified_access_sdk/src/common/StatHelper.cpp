#include "unified_access_sdk/src/common/StatHelper.h"

#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StringHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

StatHelper g_zvuagc_stat_module;

namespace {

StatLibrary g_library = DefaultStatLibrary();

}  // namespace

void StatHelper::SetLibrary(const StatLibrary* library) {
  g_library = library != nullptr ? *library : DefaultStatLibrary();
}

// --- StatExtData ---

void StatHelper::StatExtData::AddString(const std::string& key, const std::string& value) {
  if (!m_first)
    m_text += ",";
  m_text += key + "=" + (value.empty() ? std::string("null") : StringHelper::UrlEncode(value));
  m_first = false;
}

void StatHelper::StatExtData::AddInt64(const std::string& key, int64_t value) {
  if (!m_first)
    m_text += ",";
  m_text += key + "=" + std::to_string(value);
  m_first = false;
}

// --- StatInfo ---

void StatHelper::StatInfo::Init(int64_t id) { m_entries[id]; }

void StatHelper::StatInfo::Add(int64_t id, const std::string& key, const std::string& value) {
  auto it = m_entries.find(id);
  if (it != m_entries.end())
    it->second.texts[key] = value;
}

void StatHelper::StatInfo::Add(int64_t id, const std::string& key, int64_t value, bool accumulate) {
  auto it = m_entries.find(id);
  if (it == m_entries.end())
    return;
  auto& values = it->second.values;
  auto v = values.find(key);
  int64_t base = accumulate && v != values.end() ? v->second : 0;
  values[key] = base + value;
}

void StatHelper::StatInfo::AddAvg(int64_t id, const std::string& key, int64_t value, bool flag) {
  auto it = m_entries.find(id);
  if (it == m_entries.end())
    return;
  auto& averages = it->second.averages;
  auto a = averages.find(key);
  if (a == averages.end()) {
    averages[key] = Avg{flag ? 0 : 1, value};
    return;
  }
  a->second.count += 1;
  a->second.sum += value;
}

void StatHelper::StatInfo::GetAll(int64_t id, StatExtData* ext) {
  const Entry& e = m_entries[id];
  for (const auto& [key, value] : e.values)
    ext->AddInt64(key, value);
  for (const auto& [key, text] : e.texts)
    ext->AddString(key, text);
  for (const auto& [key, avg] : e.averages)
    ext->AddInt64(key, avg.count < 1 ? 0 : avg.sum / avg.count);
}

bool StatHelper::StatInfo::Get(int64_t id, const std::string& key, std::string* out) const {
  auto it = m_entries.find(id);
  if (it == m_entries.end())
    return false;
  const Entry& e = it->second;
  if (auto v = e.values.find(key); v != e.values.end()) {
    *out = std::to_string(v->second);
    return true;
  }
  if (auto t = e.texts.find(key); t != e.texts.end()) {
    *out = t->second;
    return true;
  }
  if (auto a = e.averages.find(key); a != e.averages.end()) {
    *out = std::to_string(a->second.sum) + "/" + std::to_string(a->second.count);
    return true;
  }
  return false;
}

void StatHelper::StatInfo::Uninit(int64_t id) { m_entries.erase(id); }

// --- StatHelper ---

const char* StatHelper::TrackKindText(int kind) {
  switch (kind) {
    case E_TRACK_GSLB_SERVER: return "gslb_server";
    case E_TRACK_NORMAL: return "normal";
    case E_TRACK_GATEWAY: return "gateway";
    default: return "";
  }
}

void StatHelper::SetCollector(const std::string& host, uint16_t port, uint32_t report_interval_s) {
  m_collector_host = host;
  m_collector_port = port;
  m_report_interval_s = report_interval_s;
}

std::string StatHelper::ConfigXml() const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n";
  xml += "  <server>\n    <tcp host=\"" + m_collector_host + "\" port=\"" + std::to_string(m_collector_port) +
         "\"/>\n  </server>\n";
  xml += "  <priority>\n";
  const int levels[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, -1}, {4, -2}};
  for (const auto& l : levels)
    xml += "    <level id=\"" + std::to_string(l[0]) + "\" report_time=\"" + std::to_string(l[1]) + "\"/>\n";
  xml += "  </priority>\n  <stat>\n";
  xml += "    <event index=\"5184\" key=\"sdk_receive_tips\" priority=\"1\"/>\n";
  xml += "    <event index=\"5082\" key=\"http_dns\" priority=\"2\"/>\n";
  xml += "    <event index=\"5083\" key=\"ip_quality\" priority=\"2\"/>\n";
  xml += "  </stat>\n";
  xml += "  <max_storage_records>2000</max_storage_records>\n  <max_send_records>200</max_send_records>\n";
  xml += "  <storage_name>zvuagc_statstorage_v5.xml</storage_name>\n";
  xml += "  <seq_id_file_name>zvuagc_seq_id</seq_id_file_name>\n</config>\n";
  return xml;
}

int StatHelper::Init() {
  GlobalInfo& info = g_zvuagc_global_info;
  StatInitParams p;
  p.product_key = p.service_key = info.GetAppKey();
  p.product_name = p.service_name = info.GetProductName();
  p.product_version = info.GetSDKVersion();
  p.service_version = info.GetProductVersion();
  p.peer_id = info.GetPeerId();
  p.guid = info.GetGUID();
  p.report_interval_s = m_report_interval_s;
  p.stat_dir = info.GetStatSavePath();
  p.config_dir = info.GetStatConfigPath();
  p.config_file_name = "zvuagc_stat_config.xml";
  p.config_xml = ConfigXml();
  p.net_type = 2;
  p.report_switch = false;
  uint64_t handle = 0;
  if (g_library.init == nullptr || !g_library.init(p, &handle) || handle == 0)
    return ZVUAGC_ERR_STAT_HELPER_INIT_FAIL;
  m_handle = handle;
  SetNetworkType(info.GetNetworkType());
  m_stat_info = std::make_shared<StatInfo>();
  return 0;
}

void StatHelper::Uninit() {
  m_report_keys.clear();
  m_named.clear();
  m_open.clear();
  m_finished.clear();
  m_stat_info.reset();
  if (m_handle != 0 && g_library.uninit != nullptr)
    g_library.uninit(m_handle);
  m_handle = 0;
}

void StatHelper::SetNetworkType(int type) {
  uint32_t mapped;
  switch (type) {
    case 0: case 5: mapped = 1; break;
    case 1: case 2: case 3: case 4: mapped = 3; break;
    case 9: mapped = 2; break;
    default: return;
  }
  if (m_handle != 0 && g_library.set_current_net_type != nullptr)
    g_library.set_current_net_type(m_handle, mapped);
}

void StatHelper::SetReportSwitch(bool on) {
  if (m_handle != 0 && g_library.set_report_switch != nullptr)
    g_library.set_report_switch(m_handle, on);
}

int64_t StatHelper::GenerateReportId(const std::string& event_key) {
  uint32_t id = 0;
  if (m_handle == 0 || !m_stat_info || g_library.generate_seq_id == nullptr ||
      !g_library.generate_seq_id(m_handle, &id))
    return 0;
  m_report_keys[id] = event_key;
  m_stat_info->Init(id);
  return id;
}

void StatHelper::AddStatInfo(int64_t id, const std::string& key, const std::string& value) {
  if (id >= 1 && m_stat_info)
    m_stat_info->Add(id, key, value);
}

void StatHelper::AddStatInfo(int64_t id, const std::string& key, int64_t value, bool accumulate) {
  if (id >= 1 && m_stat_info)
    m_stat_info->Add(id, key, value, accumulate);
}

void StatHelper::AddAvgStatInfo(int64_t id, const std::string& key, int64_t value, bool flag) {
  if (id >= 1 && m_stat_info)
    m_stat_info->AddAvg(id, key, value, flag);
}

int64_t StatHelper::IdOfName(const std::string& event_key, const std::string& name) {
  auto it = m_named.find(name);
  if (it != m_named.end())
    return it->second;
  int64_t id = GenerateReportId(event_key);
  if (id >= 1)
    m_named[name] = id;
  return id;
}

void StatHelper::AddStatInfo(const std::string& event_key, const std::string& name, const std::string& key,
                             const std::string& value) {
  AddStatInfo(IdOfName(event_key, name), key, value);
}

void StatHelper::AddStatInfo(const std::string& event_key, const std::string& name, const std::string& key,
                             int64_t value, bool accumulate) {
  AddStatInfo(IdOfName(event_key, name), key, value, accumulate);
}

void StatHelper::AddAvgStatInfo(const std::string& event_key, const std::string& name, const std::string& key,
                                int64_t value, bool flag) {
  AddAvgStatInfo(IdOfName(event_key, name), key, value, flag);
}

std::string StatHelper::KeyOf(int64_t id) const {
  auto it = m_report_keys.find(id);
  return it != m_report_keys.end() ? it->second : std::string();
}

void StatHelper::ReportTrackEvent(int64_t id, const std::string& attribute1, const std::string& attribute2) {
  if (id < 1 || !m_stat_info)
    return;
  StatExtData ext;
  m_stat_info->GetAll(id, &ext);
  if (g_library.track_event != nullptr)
    g_library.track_event(m_handle, KeyOf(id).c_str(), attribute1.c_str(), attribute2.c_str(), 0, 0, 0, 0,
                          ext.Text().c_str());
  m_stat_info->Uninit(id);
  m_report_keys.erase(id);
}

int StatHelper::ReportFinishTrackEventId() {
  std::map<int64_t, int> finished = std::move(m_finished);
  m_finished.clear();
  for (const auto& [id, kind] : finished)
    ReportTrackEvent(id, TrackKindText(kind), "");
  std::map<std::string, int64_t> named = std::move(m_named);
  m_named.clear();
  for (const auto& [name, id] : named)
    ReportTrackEvent(id, "", "");
  return 0;
}

int StatHelper::ReportAllTrackEventId() {
  ReportFinishTrackEventId();
  std::map<int64_t, int> open = std::move(m_open);
  m_open.clear();
  for (const auto& [id, kind] : open)
    ReportTrackEvent(id, TrackKindText(kind), "");
  return 0;
}

void StatHelper::HeartBeat(int64_t id, int (*call)(uint64_t, const char*, uint32_t, const char*)) {
  if (id < 1 || !m_stat_info)
    return;
  StatExtData ext;
  m_stat_info->GetAll(id, &ext);
  if (call != nullptr)
    call(m_handle, KeyOf(id).c_str(), static_cast<uint32_t>(id), ext.Text().c_str());
}

void StatHelper::ReportStartHeartBeat(int64_t id) {
  HeartBeat(id, g_library.start_heartbeat);
  if (id >= 1 && m_stat_info) {
    m_stat_info->Uninit(id);
    m_stat_info->Init(id);
  }
}

void StatHelper::ReportTrackHeartBeat(int64_t id) { HeartBeat(id, g_library.track_heartbeat); }

void StatHelper::ReportStopHeartBeat(int64_t id) {
  HeartBeat(id, g_library.end_heartbeat);
  if (id >= 1 && m_stat_info)
    m_stat_info->Uninit(id);
}

bool StatHelper::IsEmpty(int64_t id) {
  if (!m_stat_info)
    return true;
  StatExtData ext;
  m_stat_info->GetAll(id, &ext);
  return ext.Text().empty();
}

bool StatHelper::GetStatInfo(int64_t id, const std::string& key, std::string* out) const {
  return m_stat_info && m_stat_info->Get(id, key, out);
}

void IPQualityStat::AddStatInfo(const std::string& address, bool success) {
  StatHelper& m = g_zvuagc_stat_module;
  m.AddStatInfo("ip_quality", address, "ReportIP", address);
  m.AddStatInfo("ip_quality", address, "SDKVersion", g_zvuagc_global_info.GetSDKVersion());
  m.AddStatInfo("ip_quality", address, success ? "ConnectSuccessCount" : "ConnectFailCount", int64_t{1}, true);
}

}  // namespace zvuagc
