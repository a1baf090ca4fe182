#include "runtime/identity/GlobalInfo.h"

#include <cstdio>
#include <cstring>

#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/platform/wyr_time.h"

namespace {

void TakeText(std::string& field, const char* text, uint32_t length) {
  if (text != nullptr && length != 0)
    field.assign(text, length);
}

void SetOrClear(std::string& field, const char* text, uint32_t length) {
  if (text != nullptr && length != 0)
    field.assign(text, length);
  else
    field.clear();
}

}  // namespace

GlobalInfo::GlobalInfo() = default;

void GlobalInfo::SetSystemInfo(const char* app_key, uint32_t app_key_len, const char* app_name,
                               uint32_t app_name_len, const char* app_version, uint32_t app_version_len,
                               const char* peer_id, uint32_t peer_id_len, const char* guid, uint32_t guid_len,
                               const char* stat_path, uint32_t stat_path_len, const char* stat_cfg_path,
                               uint32_t stat_cfg_path_len, int32_t net_type) {
  std::lock_guard<std::mutex> lk(m_lock);
  TakeText(m_appKey, app_key, app_key_len);
  TakeText(m_appName, app_name, app_name_len);
  TakeText(m_appVersion, app_version, app_version_len);
  TakeText(m_peerId, peer_id, peer_id_len);
  TakeText(m_guid, guid, guid_len);
  TakeText(m_statSavePath, stat_path, stat_path_len);
  TakeText(m_statCfgSavePath, stat_cfg_path, stat_cfg_path_len);
  m_netWorkType = net_type;
}

#define GLOBALINFO_GETTER(name, field)            \
  std::string GlobalInfo::name() const {          \
    std::lock_guard<std::mutex> lk(m_lock);       \
    return field;                                 \
  }

GLOBALINFO_GETTER(GetPeerid, m_peerId)
GLOBALINFO_GETTER(GetAppKey, m_appKey)
GLOBALINFO_GETTER(GetAppName, m_appName)
GLOBALINFO_GETTER(GetAppVersion, m_appVersion)
GLOBALINFO_GETTER(GetGuid, m_guid)
GLOBALINFO_GETTER(GetStatSavePath, m_statSavePath)
GLOBALINFO_GETTER(GetStatCfgSavePath, m_statCfgSavePath)
GLOBALINFO_GETTER(GetUserId, m_userId)
GLOBALINFO_GETTER(GetMac, m_mac)
GLOBALINFO_GETTER(GetImei, m_imei)
GLOBALINFO_GETTER(GetUlmoVersion, m_ulmoVersion)

#undef GLOBALINFO_GETTER

const char* GlobalInfo::GetPeeridPtr() const { return m_peerId.c_str(); }

void GlobalInfo::SetUserId(const char* text, uint32_t length) {
  std::lock_guard<std::mutex> lk(m_lock);
  SetOrClear(m_userId, text, length);
}

void GlobalInfo::SetMac(const char* text, uint32_t length) {
  std::lock_guard<std::mutex> lk(m_lock);
  SetOrClear(m_mac, text, length);
}

void GlobalInfo::SetImei(const char* text, uint32_t length) {
  std::lock_guard<std::mutex> lk(m_lock);
  SetOrClear(m_imei, text, length);
}

void GlobalInfo::SetUlmoVersion(const char* text, uint32_t length) {
  std::lock_guard<std::mutex> lk(m_lock);
  SetOrClear(m_ulmoVersion, text, length);
}

void GlobalInfo::SetNetWorkType(int32_t type) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_netWorkType = type;
  }
  // Outside the lock: the UPnP client reads the identity while it reacts.
  if (type == kNetWorkTypeWifi && get_permission_ctrl().GetPermission("PermissionCtrlUpnp")) {
    Upnpc* upnp = Upnpc::GetInstance();
    if (upnp != nullptr)
      upnp->ChangeWifi();
  }
}

int32_t GlobalInfo::GetNetWorkType() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_netWorkType;
}

void GlobalInfo::SetNetWorkCarrier(int32_t carrier) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_netWorkCarrier = carrier;
}

int32_t GlobalInfo::GetNetWorkCarrier() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_netWorkCarrier;
}

void GlobalInfo::SetWifiBssid(const std::string& bssid) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (bssid == m_wifiBssid)
    return;
  ++m_bssidChangeCount;
  m_wifiBssid = bssid;
}

std::string GlobalInfo::GetWifiBssid(uint32_t* out_change_count) const {
  std::lock_guard<std::mutex> lk(m_lock);
  if (out_change_count != nullptr)
    *out_change_count = m_bssidChangeCount;
  return m_wifiBssid;
}

void GlobalInfo::SetLocalProperty(const std::string& key, const std::string& value) {
  if (key.empty())
    return;
  std::lock_guard<std::mutex> lk(m_lock);
  SetKeyValue(m_localProperties, key, value);
}

std::string GlobalInfo::GetLocalProperty(const std::string& key) const {
  if (key.empty())
    return std::string();
  std::lock_guard<std::mutex> lk(m_lock);
  return FindKeyValue(m_localProperties, key, std::string());
}

void GlobalInfo::SetStatReportSwitch(bool on) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_statReportSwitch = on;
}

bool GlobalInfo::GetStatReportSwitch() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_statReportSwitch;
}

uint32_t GlobalInfo::GetDcdnMaxPipeCount() const {
  const WyrTaskHooks& tasks = wyr_task_hooks();
  uint32_t count = tasks.total_task_count ? tasks.total_task_count() : 0;
  return count == 0 ? 0 : 400 / count;
}

int32_t GlobalInfo::BtPeerIdNumber(uint64_t time_ms) {
  const int64_t m = 2147483647;  // 2^31 - 1
  int64_t x = static_cast<int64_t>(static_cast<uint32_t>(time_ms)) % m;
  if (x == 0)
    x = 1;
  // Schrage's method keeps 48271 * x inside 32 bits: m = 48271 * 44488 + 3399.
  x = 48271 * (x % 44488) - 3399 * (x / 44488);
  if (x < 0)
    x += m;
  return static_cast<int32_t>(x);
}

std::string GlobalInfo::MakeBtPeerId(const std::string& mac, const std::string& imei, uint64_t time_ms) {
  static const char kPrefix[] = "-ZV0018-";
  char seed[256];
  memset(seed, 0, sizeof seed);
  snprintf(seed, sizeof seed, "%s%s%s%d", kPrefix, mac.c_str(), imei.c_str(), BtPeerIdNumber(time_ms));
  uint8_t digest[20];
  sha1_digest(seed, sizeof seed, digest);
  std::string id(kPrefix, 8);
  id.append(reinterpret_cast<const char*>(digest), 12);
  return id;
}

std::string GlobalInfo::GetBtPeerId() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_btPeerId.empty())
    m_btPeerId = MakeBtPeerId(m_mac, m_imei, wyr_current_time_ms());
  return m_btPeerId;
}

void GlobalInfo::SetBtTrackerNodes(const std::string& text) {
  if (text.size() < 4)
    return;
  static const char kParam[] = "&tr=";
  std::lock_guard<std::mutex> lk(m_lock);
  size_t pos = 0;
  while ((pos = text.find(kParam, pos)) != std::string::npos) {
    size_t start = pos + 4;
    size_t end = text.find('&', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start) {
      std::string value = text.substr(start, end - start);
      bool known = false;
      for (const std::string& have : m_btTrackerNodes) {
        if (have == value) {
          known = true;
          break;
        }
      }
      if (!known)
        m_btTrackerNodes.push_back(std::move(value));
    }
    pos = end;
  }
}

std::vector<std::string> GlobalInfo::GetBtTrackerNodes() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_btTrackerNodes;
}

GlobalInfo& get_global_info() {
  static GlobalInfo s_info;
  return s_info;
}
