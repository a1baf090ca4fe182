#include "stat/TaskStatModule.h"

#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/types/LinkWords.h"
#include "runtime/types/url_userinfo.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/report/psid/ProductServiceId.h"
#include "stat/zv_product_key.h"

namespace zvdownloadlib {

namespace {

constexpr uint32_t kDefaultCollectorPort = 80;
constexpr uint32_t kDefaultReportInterval = 120;

uint32_t NowSeconds() {
  uint32_t now = 0;
  wyr_time(&now);
  return now;
}

// Seconds of the monotonic clock (the one of start times), for the online time.
uint32_t MonotonicSeconds() { return static_cast<uint32_t>(TaskStatInfo::NowMs() / 1000); }

// Whether key is a key text that decodes to name (what the library registers a
// service with). A key that does not would make the library refuse the instance.
bool ServiceKeyFits(const std::string& key, const std::string& name) {
  std::string key_name;
  uint16_t id = 0;
  uint8_t kind = 0;
  return !key.empty() && !name.empty() &&
         psid::ProductServiceId::DecryptKey(key.c_str(), key.size(), &key_name, &id, &kind) && key_name == name;
}

// With hooks registered (tests, a host of its own) every operation goes to them and
// the module's own records stay untouched. A hook left empty, or report id 0, makes the
// operation do nothing.
template <auto Hook, class... Args>
bool ForwardedToHooks(int32_t report_id, Args... args) {
  if (!task_stat_hooks_set())
    return false;
  if (auto* f = task_stat_hooks().*Hook; f != nullptr && report_id != 0)
    f(report_id, args...);
  return true;
}

// The same for the operations of the whole module, which carry no report id.
template <auto Hook, class... Args>
bool ForwardedToModuleHooks(Args... args) {
  if (!task_stat_hooks_set())
    return false;
  if (auto* f = task_stat_hooks().*Hook; f != nullptr)
    f(args...);
  return true;
}

// A question: the hook's answer, 0 without it.
template <auto Hook>
bool AskedOfHooks(int32_t report_id, uint64_t* answer) {
  if (!task_stat_hooks_set())
    return false;
  auto* f = task_stat_hooks().*Hook;
  *answer = f != nullptr && report_id != 0 ? f(report_id) : 0;
  return true;
}

}  // namespace

std::string StatStrategyName() {
  std::string name;
  if (Setting* store = Setting::GetInstance())
    store->GetString("strategy", "name", name, "");
  return name;
}

TaskStatModule::TaskStatModule() = default;
TaskStatModule::~TaskStatModule() {
  if (m_statHandle != 0)
    zv_stat_uninit(m_statHandle);
}

std::string TaskStatModule::BuildConfigXml(const std::string& host, uint32_t port) {
  struct Event {
    int index;
    std::string key;
  };
  const std::string bt = link_words::kBtWord;
  const Event events[] = {
      {10001, "P2spTaskStat"},
      {10003, "SdkP2pStat"},
      {10004, "SettingCtrlStat"},
      {10100, std::string(link_words::kEd2kWord) + "TaskStat"},
      {10101, bt + "TaskStat"},
      {10102, "CidTaskStat"},
      {10103, bt + link_words::kMagnetWord + "TaskStat"},
      {10005, "LocalProperty"},
      {10006, "SessionStat"},
      {10007, "WifiStat"},
      {10008, "UpnpStat"},
      {10009, "PureUpload"},
      {5066, "dns_resolve"},
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n";
  xml += "  <server>\n    <tcp host=\"" + host + "\" port=\"" + std::to_string(port) + "\"/>\n  </server>\n";
  xml += "  <priority>\n";
  const int levels[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, -1}, {4, -2}};
  for (const auto& l : levels)
    xml += "    <level id=\"" + std::to_string(l[0]) + "\" report_time=\"" + std::to_string(l[1]) + "\"/>\n";
  xml += "  </priority>\n  <stat>\n";
  for (const Event& e : events)
    xml += "    <event index=\"" + std::to_string(e.index) + "\" key=\"" + e.key + "\" priority=\"2\"/>\n";
  xml += "  </stat>\n";
  xml += "  <max_storage_records>2000</max_storage_records>\n  <max_send_records>200</max_send_records>\n";
  xml += "  <storage_name>statstorage_v5.xml</storage_name>\n";
  xml += "  <seq_id_file_name>seq_id</seq_id_file_name>\n</config>\n";
  return xml;
}

int32_t TaskStatModule::Init() {
  m_lastOnlineTime = MonotonicSeconds();
  GlobalInfo& info = get_global_info();
  std::string host;
  uint32_t port = kDefaultCollectorPort, interval = kDefaultReportInterval;
  if (Setting* store = Setting::GetInstance()) {
    store->GetString("stat", "collector_host", host, "");
    store->GetUInt32("stat", "collector_port", port, kDefaultCollectorPort);
    store->GetUInt32("stat", "report_interval_s", interval, kDefaultReportInterval);
  }
  // A host with a quote or an angle bracket would break the configuration text.
  if (host.find_first_of("\"<>&") != std::string::npos)
    host.clear();
  if (port == 0 || port > 65535)
    port = kDefaultCollectorPort;
  if (interval == 0)
    interval = kDefaultReportInterval;
  const std::string config = BuildConfigXml(host, port);
  const std::string peer_id = info.GetPeerid(), guid = info.GetGuid();
  const std::string app_key = info.GetAppKey(), app_name = info.GetAppName(), app_version = info.GetAppVersion();
  const std::string stat_dir = info.GetStatSavePath(), config_dir = info.GetStatCfgSavePath();

  tagZVStatParam param;
  zv_stat_prepare_param(&param);
  param.product_key = kZvProductKey;
  param.product_name = kEngineProductName;
  param.product_version = kEngineSdkVersion;
  param.report_interval = interval;
  param.peer_id = peer_id.c_str();
  param.guid = guid.c_str();
  // The host's application key names the service; one that does not decode to the
  // application name leaves the service out (service id 0) rather than the instance.
  if (ServiceKeyFits(app_key, app_name)) {
    param.service_key = app_key.c_str();
    param.service_name = app_name.c_str();
    param.service_version = app_version.c_str();
  }
  param.stat_dir = stat_dir.empty() ? nullptr : stat_dir.c_str();
  param.config_dir = config_dir.empty() ? nullptr : config_dir.c_str();
  param.config_file_name = "stat_config.xml";
  param.config_xml = config.c_str();
  param.net_type = ChangeStatNetWorkType(info.GetNetWorkType());
  param.report_switch = false;
  uint64_t handle = 0;
  const int ok = m_statHandle == 0 ? zv_stat_init(&param, &handle) : 1;
  if (m_statHandle == 0)
    m_statHandle = handle;
  if (!m_info)
    m_info = std::make_unique<TaskStatInfo>();
  return ok == 1 ? 0 : -1;
}

int32_t TaskStatModule::Uninit() {
  m_reportKeys.clear();
  m_info.reset();
  if (m_statHandle != 0)
    zv_stat_uninit(m_statHandle);
  m_statHandle = 0;
  return 0;
}

int32_t TaskStatModule::GenerateReportId(const std::string& key) {
  if (task_stat_hooks_set()) {
    auto* f = task_stat_hooks().generate_report_id;
    return f ? f(key.c_str()) : 0;
  }
  uint32_t seq = 0;
  if (zv_stat_generate_seq_id(m_statHandle, &seq) != 1 || seq == 0)
    return 0;
  const int32_t id = static_cast<int32_t>(seq);
  m_reportKeys[id] = key;
  return id;
}

std::string TaskStatModule::GetReportKey(int32_t report_id) { return m_reportKeys[report_id]; }

void TaskStatModule::AddDeviceKeys(StatExtData& ext) {
  GlobalInfo& info = get_global_info();
  ext.AddString("OSVersion", info.GetUlmoVersion());
  ext.AddString("PhoneModel", info.GetLocalProperty("PhoneModel"));
}

void TaskStatModule::StartTask(int32_t report_id, uint32_t app_seq_id, const std::string& mode,
                               const std::string& url, const std::string& ref_url, const std::string& file_name) {
  if (ForwardedToHooks<&TaskStatHooks::start_task>(report_id, app_seq_id, mode.c_str(), url.c_str(), ref_url.c_str(), file_name.c_str()))
    return;
  if (!Open(report_id))
    return;
  // The collector is reached over a cipher with a constant key: a user name or
  // password in the task's addresses never goes into a report.
  const std::string clean_url = url::RemoveUserInfo(url), clean_ref = url::RemoveUserInfo(ref_url);
  StatExtData ext;
  AddDeviceKeys(ext);
  ext.AddInt64("AppSeqId", app_seq_id);
  ext.AddString("Mode", mode);
  ext.AddString("Url", clean_url);
  ext.AddString("RefUrl", clean_ref);
  ext.AddString("Filename", file_name);
  zv_stat_start_heartbeat(m_statHandle, GetReportKey(report_id).c_str(), static_cast<uint32_t>(report_id),
                          ext.GetText().c_str());
  m_info->StartStat(report_id);
}

void TaskStatModule::StopTask(int32_t report_id) {
  if (ForwardedToHooks<&TaskStatHooks::stop_task>(report_id))
    return;
  if (!Open(report_id))
    return;
  StatExtData ext;
  AddDeviceKeys(ext);
  ext.AddString("UserId", get_global_info().GetUserId());
  ext.AddString("StrategyName", StatStrategyName());
  ext.AddString("SdkVersion", kEngineSdkVersion);
  ext.AddInt64("ReportTime", NowSeconds());
  m_info->GetAllStatValue(report_id, ext);
  zv_stat_end_heartbeat(m_statHandle, GetReportKey(report_id).c_str(), static_cast<uint32_t>(report_id),
                        ext.GetText().c_str());
  m_info->StopStat(report_id);
}

void TaskStatModule::StartEvent(int32_t report_id) {
  if (ForwardedToHooks<&TaskStatHooks::start_event>(report_id))
    return;
  if (Open(report_id))
    m_info->StartStat(report_id);
}

void TaskStatModule::StopEvent(int32_t report_id) {
  if (ForwardedToHooks<&TaskStatHooks::stop_event>(report_id))
    return;
  if (!Open(report_id))
    return;
  StatExtData ext;
  m_info->GetAllStatValue(report_id, ext);
  ext.AddString("StrategyName", StatStrategyName());
  zv_stat_track_event(m_statHandle, GetReportKey(report_id).c_str(), nullptr, nullptr, 0, 0, 0, 0,
                      ext.GetText().c_str());
  m_info->StopStat(report_id);
}

void TaskStatModule::AddTaskStatInfo(int32_t report_id, const std::string& key, const std::string& value) {
  if (ForwardedToHooks<&TaskStatHooks::add_stat_text>(report_id, key.c_str(), value.c_str()))
    return;
  if (Open(report_id))
    m_info->AddStatInfo(report_id, key, value);
}

void TaskStatModule::AddTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t add) {
  if (ForwardedToHooks<&TaskStatHooks::add_stat_value>(report_id, key.c_str(), value, add))
    return;
  if (Open(report_id))
    m_info->AddStatInfo(report_id, key, value, add);
}

void TaskStatModule::SetTaskStatInfo(int32_t report_id, const std::string& key, uint64_t value, int32_t overwrite) {
  if (ForwardedToHooks<&TaskStatHooks::set_stat_value>(report_id, key.c_str(), value, overwrite))
    return;
  if (Open(report_id))
    m_info->SetStatInfo(report_id, key, value, overwrite);
}

void TaskStatModule::AddTaskStatAvgValue(int32_t report_id, const std::string& key, int64_t value, int32_t first) {
  if (ForwardedToHooks<&TaskStatHooks::add_avg_value>(report_id, key.c_str(), value, first))
    return;
  if (Open(report_id))
    m_info->AddStatAvgValue(report_id, key, value, first);
}

uint64_t TaskStatModule::GetTaskEnduranceTime(int32_t report_id) {
  if (uint64_t answer = 0; AskedOfHooks<&TaskStatHooks::get_task_endurance_time>(report_id, &answer))
    return answer;
  return m_info ? m_info->GetTaskEnduranceTime(report_id) : 0;
}

uint64_t TaskStatModule::GetTaskStartTime(int32_t report_id) {
  if (uint64_t answer = 0; AskedOfHooks<&TaskStatHooks::get_task_start_time>(report_id, &answer))
    return answer;
  return m_info ? m_info->GetTaskStartTime(report_id) : 0;
}

void TaskStatModule::ReportTaskTrack(int32_t report_id) {
  if (task_stat_hooks_set() || !m_info)
    return;
  StatExtData ext;
  m_info->GetAllStatValue(report_id, ext);
  zv_stat_track_heartbeat(m_statHandle, GetReportKey(report_id).c_str(), static_cast<uint32_t>(report_id),
                          ext.GetText().c_str());
}

void TaskStatModule::StartSDK(int32_t report_id) {
  if (task_stat_hooks_set())
    return;
  m_lastOnlineTime = MonotonicSeconds();
  zv_stat_start_heartbeat(m_statHandle, GetReportKey(report_id).c_str(), static_cast<uint32_t>(report_id), "");
}

void TaskStatModule::ReportSDKTrack(int32_t report_id) {
  if (task_stat_hooks_set())
    return;
  const uint32_t now = MonotonicSeconds();
  StatExtData ext;
  ext.AddInt64("OnlineTime", static_cast<uint32_t>(now - m_lastOnlineTime));
  m_lastOnlineTime = now;
  zv_stat_track_heartbeat(m_statHandle, GetReportKey(report_id).c_str(), static_cast<uint32_t>(report_id),
                          ext.GetText().c_str());
}

void TaskStatModule::StopSDK(int32_t report_id) {
  if (task_stat_hooks_set())
    return;
  const uint32_t now = MonotonicSeconds();
  StatExtData ext;
  ext.AddInt64("OnlineTime", static_cast<uint32_t>(now - m_lastOnlineTime));
  m_lastOnlineTime = now;
  zv_stat_end_heartbeat(m_statHandle, GetReportKey(report_id).c_str(), static_cast<uint32_t>(report_id),
                        ext.GetText().c_str());
}

void TaskStatModule::ReportLocalProperty(const std::string& name, const std::string& value) {
  if (ForwardedToModuleHooks<&TaskStatHooks::report_local_property>(name.c_str(), value.c_str()))
    return;
  if (name != "Guid")
    return;
  StatExtData ext;
  ext.AddString("Guid", value);
  zv_stat_track_event(m_statHandle, "LocalProperty", nullptr, nullptr, 0, 0, 0, 0, ext.GetText().c_str());
}

uint32_t TaskStatModule::ChangeStatNetWorkType(int32_t type) {
  // An unsigned comparison with 9: negative types land in the last column.
  static const uint32_t kTable[10] = {1, 3, 3, 3, 3, 1, 1, 1, 1, 2};
  const uint32_t t = static_cast<uint32_t>(type);
  return t <= 9 ? kTable[t] : 1;
}

void TaskStatModule::SetCurrentNetWorkType(int32_t type) {
  if (ForwardedToModuleHooks<&TaskStatHooks::set_current_network_type>(type))
    return;
  zv_stat_set_current_net_type(m_statHandle, ChangeStatNetWorkType(type));
}

void TaskStatModule::SetReportSwitch(bool on) {
  if (ForwardedToModuleHooks<&TaskStatHooks::set_report_switch>(on))
    return;
  zv_stat_set_report_switch(m_statHandle, on);
}

}  // namespace zvdownloadlib
