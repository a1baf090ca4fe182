#include "runtime/identity/SettingManager.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "runtime/codec/JsonHelper.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"

// The member key of an object value, null when missing.
static const Json::Value* JsonMember(const Json::Value& v, const std::string& key) {
  return v.find(key.data(), key.data() + key.size());
}

namespace {

SettingQueryFactory g_queryFactory = nullptr;

int64_t WallSeconds() {
  uint32_t s = 0;
  wyr_time(&s);
  return static_cast<int64_t>(s);
}


}  // namespace

SettingManager::SettingManager() = default;

SettingManager::~SettingManager() {
  SaveSettingsToFile();
  StopStartTimer();
  DeleteQuery();
}

void SettingManager::SetQueryFactory(SettingQueryFactory factory) { g_queryFactory = factory; }

zvTimer* SettingManager::Timer() const { return m_timer ? m_timer : zv_get_thread_timer(); }

int64_t SettingManager::Now() const { return m_now ? m_now() : WallSeconds(); }

Setting* SettingManager::Store() const { return Setting::GetInstance(); }

bool SettingManager::Init() {
  InitStat();
  LoadSettingFromFile();
  return true;
}

void SettingManager::Uninit() {
  StopStartTimer();
  DeleteQuery();
  UninitStat();
}

std::string SettingManager::GetSettingFilePath() const {
  std::string path = get_global_info().GetStatSavePath();
  // Without a statistics folder there is no settings file (never one in "/").
  if (path.empty())
    return path;
  append_path(path, kFileName);
  return path;
}

bool SettingManager::LoadSettingFromFile() {
  Setting* store = Store();
  if (store == nullptr)
    return false;
  std::string path = GetSettingFilePath();
  if (path.empty() || !wyr_file_exist(path.c_str()))
    return false;
  std::string text;
  if (!wyr_read_whole_file(path, kMaxFileSize, text))
    return false;
  // The decoder wants a terminated text and room for as many bytes as characters.
  std::vector<uint8_t> decoded(text.size() + 1);
  int32_t count = 0;
  if (wyr_base64_decode(text.c_str(), decoded.data(), &count) != 0 || count <= 1)
    return false;
  Json::Value root;
  if (JsonHelper::Parse(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(count - 1), root) != 0 ||
      !root.isObject())
    return false;
  store->SetSettings(root);
  store->GetString("grayinfo", "name", m_grayName, "");
  return true;
}

int SettingManager::SaveSettingsToFile() {
  Setting* store = Store();
  if (store == nullptr)
    return WYR_ERR_INVALID_ARG;
  Json::Value settings = store->GetSettings();
  // An empty store writes nothing and keeps the file that is there.
  if (settings.isNull())
    return WYR_ERR_PARSE;
  std::string json = settings.toStyledString();
  if (json.empty())
    return WYR_ERR_PARSE;
  std::string base64(4 * ((json.size() + 2) / 3) + 1, '\0');
  if (wyr_base64_encode(reinterpret_cast<const uint8_t*>(json.data()), static_cast<int32_t>(json.size()),
                        &base64[0]) != 0)
    return WYR_ERR_PARSE;
  base64.resize(base64.size() - 1);
  std::string path = GetSettingFilePath();
  if (path.empty())
    return WYR_ERR_INVALID_ARG;
  return wyr_replace_file(path.c_str(), base64.data(), base64.size());
}

bool SettingManager::IsNeedQueryNewSetting() const {
  Setting* store = Store();
  if (store == nullptr)
    return false;
  Json::Value settings = store->GetSettings();
  if (!settings.isObject())
    return true;
  const Json::Value* control = JsonMember(settings, "control");
  if (control == nullptr || !control->isObject())
    return true;
  const Json::Value* tick = JsonMember(*control, "last_update_tick");
  // A tick that is not an integer counts as missing.
  if (tick == nullptr || tick->isNull() || !tick->isInt64())
    return true;
  int64_t last = tick->asInt64();
  if (last == kNeverQueryTick)
    return false;
  int64_t now = Now();
  if (last < now)
    return now - last > kQueryIntervalSeconds - 1;
  return true;
}

void SettingManager::TryQueryNewSetting() {
  if (m_query != nullptr)
    return;
  bool due = IsNeedQueryNewSetting();
  wyr_stat_add_value(m_reportId, "isNeedQuery", due ? 1 : 0, 0);
  if (!due || g_queryFactory == nullptr)
    return;
  zvTimer* timer = Timer();
  if (timer == nullptr)
    return;
  m_query = g_queryFactory(this);
  if (m_query == nullptr)
    return;
  m_query->SetReportID(static_cast<uint32_t>(m_reportId));
  StopStartTimer();
  uint64_t id = 0;
  if (timer->start_timer(&SettingManager::OnStartTimer, this, nullptr, kQueryDelayMs, &id) == 0)
    m_startTimerId = id;
}

void SettingManager::StopQueryNewSetting() {
  StopStartTimer();
  DeleteQuery();
}

void SettingManager::OnStartTimer(void* user1, void*) {
  auto* self = static_cast<SettingManager*>(user1);
  self->m_startTimerId = 0;
  self->QueryNewSetting();
}

Json::Value SettingManager::BuildQueryBody() const {
  GlobalInfo& info = get_global_info();
  Json::Value body(Json::objectValue);
  body["sdkversion"] = kSdkVersion;
  body["appkey"] = info.GetAppKey();
  body["appversion"] = info.GetAppVersion();
  body["peerid"] = info.GetPeerid();
  body["net"] = std::to_string(info.GetNetWorkType());
  char ip[32] = {};
  wyr_inet_ntoa(wyr_get_local_ip(), ip, sizeof ip);
  body["ip"] = ip;
  body["ulmoversion"] = info.GetUlmoVersion();
  return body;
}

void SettingManager::QueryNewSetting() {
  if (m_query == nullptr)
    return;
  wyr_stat_add_value(m_reportId, "QueryCtrlServerTimes", 1, 1);
  Json::Value body = BuildQueryBody();
  m_queryStartMs = wyr_monotonic_ms();
  int32_t rc = m_query->QueryFlowCtrl(body);
  // A request that never went out gets no answer: book it as a failed query, so
  // that the tick moves on and the next start does not ask again at once.
  if (rc != 0)
    OnQueryFailed(m_query, rc);
}

void SettingManager::OnQuerySuccess(ISettingQuery* command, const Json::Value* content) {
  wyr_stat_add_value(m_reportId, "QueryCtrlServerTimeCosts", wyr_monotonic_ms() - m_queryStartMs, 0);
  wyr_stat_add_value(m_reportId, "QueryCtrlServerResult", 1, 0);
  if (command == nullptr || command->GetProtocolType() != ISettingQuery::kFlowCtrlProtocolType)
    return;
  Setting* store = Store();
  if (store == nullptr)
    return;
  if (content != nullptr && content->isObject()) {
    store->SetContent(*content);
    store->GetString("grayinfo", "name", m_grayName, "");
    wyr_stat_add_value(m_reportId, "QueryCtrlServerSuccessTimes", 1, 1);
  }
  StampAndSave();
}

void SettingManager::OnQueryFailed(ISettingQuery*, int32_t code) {
  wyr_stat_add_value(m_reportId, "QueryCtrlServerFailedCode", static_cast<uint64_t>(static_cast<int64_t>(code)), 0);
  wyr_stat_add_value(m_reportId, "QueryCtrlServerTimeCosts", wyr_monotonic_ms() - m_queryStartMs, 0);
  StampAndSave();
}

void SettingManager::StampAndSave() {
  Setting* store = Store();
  if (store == nullptr)
    return;
  store->SetLastUpdateTick(Now());
  SaveSettingsToFile();
}

void SettingManager::StopStartTimer() {
  if (m_startTimerId == 0)
    return;
  zvTimer* timer = Timer();
  if (timer != nullptr)
    timer->CancelTimer(m_startTimerId);
  m_startTimerId = 0;
}

void SettingManager::DeleteQuery() {
  delete m_query;
  m_query = nullptr;
}

void SettingManager::InitStat() {
  if (m_reportId != 0)
    return;
  m_reportId = wyr_stat_generate_report_id("SettingCtrlStat");
  wyr_stat_start_event(m_reportId);
  wyr_stat_add_text(m_reportId, "OSVersion", "");
  static const char* const kCounters[] = {"isNeedQuery",           "QueryCtrlServerTimes",
                                          "QueryCtrlServerSuccessTimes", "QueryCtrlServerTimeCosts",
                                          "QueryCtrlServerResult", "QueryCtrlServerFailedCode"};
  for (const char* key : kCounters)
    wyr_stat_add_value(m_reportId, key, 0, 0);
}

void SettingManager::UninitStat() {
  Setting* store = Store();
  bool report = false;
  if (store != nullptr)
    store->GetBool("setting_stat", "setting_cfg_switch", report, false);
  if (report) {
    wyr_stat_add_text(m_reportId, "OSVersion", get_global_info().GetUlmoVersion().c_str());
    wyr_stat_stop_event(m_reportId);
  }
  m_reportId = 0;
}
