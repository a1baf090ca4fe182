#include "vipchannel/channel/VipStatModule.h"

#include "stat/TaskStatModule.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/report/psid/ProductServiceId.h"
#include "stat/zv_product_key.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/zv_common/VipChannelSettings.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

VipStatModule* g_instance = nullptr;  // channel thread only

// The network type the instance starts with.
constexpr uint32_t kInitialNetType = 1;

// The host's app key names the service only when it decodes to the app name; another
// key would make the library refuse the whole instance.
bool ServiceKeyFits(const std::string& key, const std::string& name) {
  std::string key_name;
  uint16_t id = 0;
  uint8_t kind = 0;
  return !key.empty() && !name.empty() &&
         psid::ProductServiceId::DecryptKey(key.c_str(), key.size(), &key_name, &id, &kind) && key_name == name;
}

}  // namespace

VipStatModule* VipStatModule::GetInstance() {
  if (g_instance == nullptr) {
    g_instance = new VipStatModule;
    g_instance->Init();
  }
  return g_instance;
}

void VipStatModule::DestroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

bool VipStatModule::HasInstance() { return g_instance != nullptr; }

VipStatModule::~VipStatModule() { Uninit(); }

std::string VipStatModule::BuildConfigXml(const std::string& host, uint32_t port) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n";
  xml += "  <server>\n    <tcp host=\"" + host + "\" port=\"" + std::to_string(port) + "\"/>\n  </server>\n";
  xml += "  <priority>\n";
  const char* levels[][2] = {{"0", "0"}, {"1", "0"}, {"2", "1"}, {"3", "-1"}, {"4", "-2"}};
  for (const auto& level : levels)
    xml += std::string("    <level id=\"") + level[0] + "\" report_time=\"" + level[1] + "\"/>\n";
  xml += "  </priority>\n  <stat>\n";
  xml += std::string("    <event index=\"3933\" key=\"") + kVipStatDefaultEvent + "\" priority=\"2\"/>\n";
  xml += std::string("    <event index=\"4682\" key=\"") + kVipStatHighTryEvent + "\" priority=\"2\"/>\n";
  xml += "  </stat>\n";
  xml += "  <max_storage_records>2000</max_storage_records>\n  <max_send_records>200</max_send_records>\n";
  xml += std::string("  <storage_name>") + kVipStatStorageFile + "</storage_name>\n";
  xml += std::string("  <seq_id_file_name>") + kVipStatSeqIdFile + "</seq_id_file_name>\n</config>\n";
  return xml;
}

int VipStatModule::Init() {
  const VipChannelSettings settings = vip_channel_settings();
  std::string host = settings.collector_host;
  // A quote or an angle bracket would break the configuration text.
  if (host.find_first_of("\"<>&") != std::string::npos)
    host.clear();
  const uint32_t port = settings.collector_port != 0 ? settings.collector_port : 80;
  const std::string config = BuildConfigXml(host, port);
  const std::string peer_id = GetClientInfo().peer_id;
  const std::string guid = GetGuid(), app_key = GetAppKey(), app_name = GetAppName(), app_version = GetAppVersion();
  const std::string storage = wyr_get_storage_path();

  tagZVStatParam param;
  zv_stat_prepare_param(&param);
  param.product_key = kZvProductKey;
  param.product_name = zvdownloadlib::kEngineProductName;
  param.product_version = zvdownloadlib::kEngineSdkVersion;
  param.peer_id = peer_id.c_str();
  param.guid = guid.c_str();
  if (ServiceKeyFits(app_key, app_name)) {
    param.service_key = app_key.c_str();
    param.service_name = app_name.c_str();
    param.service_version = app_version.c_str();
  }
  param.stat_dir = storage.c_str();
  param.config_dir = storage.c_str();
  param.config_file_name = kVipStatConfigFile;
  param.config_xml = config.c_str();
  param.net_type = kInitialNetType;
  if (settings.report_interval_s != 0)
    param.report_interval = settings.report_interval_s;
  int ok = 1;
  if (m_handle == 0) {
    uint64_t handle = 0;
    ok = zv_stat_init(&param, &handle);
    m_handle = handle;
  }
  m_defaultReportId = GenerateReportId(kVipStatDefaultEvent);
  if (!m_info)
    m_info = std::make_unique<VipStatInfo>();
  return ok == 1 ? 0 : -1;
}

void VipStatModule::Uninit() {
  m_idToName.clear();
  m_nameToId.clear();
  if (m_handle != 0)
    zv_stat_uninit(m_handle);
  m_info.reset();
  m_handle = 0;
  m_defaultReportId = 0;
}

uint32_t VipStatModule::GenerateReportId(const std::string& name) {
  auto it = m_nameToId.find(name);
  if (it != m_nameToId.end())
    return it->second;
  uint32_t id = 0;
  if (zv_stat_generate_seq_id(m_handle, &id) != 1 || id == 0)
    return 0;  // no instance: nothing is recorded, a later call asks again
  m_idToName[id] = name;
  m_nameToId[name] = id;
  return id;
}

void VipStatModule::AddReportEventNode(uint64_t task_id) {
  if (m_info)
    m_info->AddTaskEvent(task_id, m_defaultReportId);
}

void VipStatModule::AddReportEventNode(uint64_t task_id, const std::string& name) {
  if (m_info)
    m_info->AddTaskEvent(task_id, GenerateReportId(name));
}

void VipStatModule::DeleteReportEventNode(uint64_t task_id) {
  if (m_info)
    m_info->DeleteTaskInfo(task_id);
}

void VipStatModule::AddTaskStatInfo(uint64_t task_id, const std::string& name, const std::string& text) {
  if (m_info)
    m_info->AddStatInfo(task_id, name, text);
}

void VipStatModule::AddTaskStatInfo(uint64_t task_id, const std::string& name, uint64_t value, bool accumulate) {
  if (m_info)
    m_info->AddStatInfo(task_id, name, value, accumulate);
}

void VipStatModule::ReportEvent(uint64_t task_id) {
  if (!m_info)
    return;
  zvdownloadlib::StatExtData ext;
  if (!m_info->GetAllStatValue(task_id, ext))
    return;
  auto it = m_idToName.find(m_info->GetReportId(task_id));
  if (it == m_idToName.end())
    return;
  zv_stat_track_event(m_handle, it->second.c_str(), nullptr, nullptr, 0, 0, 0, 0, ext.GetText().c_str());
}

uint32_t VipStatModule::ChangeStatNetWorkType(uint32_t type) { return type >= 1 && type <= 3 ? type : 0; }

void VipStatModule::SetCurrentNetWorkType(uint32_t type) {
  zv_stat_set_current_net_type(m_handle, type);
  wyr_set_net_type(type);
}
