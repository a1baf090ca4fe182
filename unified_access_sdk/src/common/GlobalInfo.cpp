/*
 * Keeps the access client's identity and network facts in one global object that starts from the
 * defaults in Reset. Text setters that guard against empty input leave the earlier value in place,
 * so a partial update cannot wipe a default. The version text is built on first request and then
 * kept.
 */
#include "unified_access_sdk/src/common/GlobalInfo.h"

#include <vector>

#include "stat/report/interface/zv_stat.h"
#include "stat/zv_product_key.h"
#include "unified_access_sdk/src/common/StringHelper.h"

namespace zvuagc {

GlobalInfo g_zvuagc_global_info;

namespace {

// The engine's statistics product key, whose product name is the default one below.
constexpr const char* kDefaultAppKey = kZvProductKey;

}  // namespace

const char* GlobalInfo::DefaultAppKey() { return kDefaultAppKey; }

GlobalInfo::GlobalInfo() { Reset(); }

// Also run by the constructor during static initialization. Clearing m_sdk_version makes
// GetSDKVersion build it again.
void GlobalInfo::Reset() {
  m_peer_id.clear();
  m_guid.clear();
  m_channel = "android_morvik";
  m_sdk_version.clear();
  m_app_key = kDefaultAppKey;
  m_product_name = kZvProductName;
  m_product_version.clear();
  m_stat_save_path = ".";
  m_stat_config_path = ".";
  m_bssid.clear();
  m_permission_level = 0;
  m_network_type = 5;
  m_carrier = 0;
}

void GlobalInfo::SetPeerId(const std::string& v) {
  if (!v.empty())
    m_peer_id = v;
}

void GlobalInfo::SetGUID(const std::string& v) {
  if (!v.empty())
    m_guid = v;
}

void GlobalInfo::SetProductChannel(const std::string& v) {
  if (!v.empty())
    m_channel = v;
}

void GlobalInfo::SetProductInfo(const std::string& app_key, const std::string& product_name,
                                const std::string& product_version) {
  // The three values change together or not at all, so a key is never paired with the name or
  // version of another product.
  if (app_key.empty() || product_name.empty() || product_version.empty())
    return;
  // A key that does not decode would keep the statistics instance from starting.
  if (zv_stat_get_appid(app_key.c_str()) == 0)
    return;
  m_app_key = app_key;
  m_product_name = product_name;
  m_product_version = product_version;
}

void GlobalInfo::SetSDKInfo(const std::string& config_path, const std::string& save_path) {
  // Unlike the product info, the two paths are judged separately: one may change while the other
  // stays.
  if (!config_path.empty())
    m_stat_config_path = config_path;
  if (!save_path.empty())
    m_stat_save_path = save_path;
}

// The first call after a reset writes the member, so this is not a pure read.
const std::string& GlobalInfo::GetSDKVersion() {
  if (!m_sdk_version.empty())
    return m_sdk_version;
  std::vector<std::string> fields = StringHelper::Split("1.18.0907.9", ".");
  if (fields.size() == 4) {
    if (fields[1].size() == 1)
      fields[1] = "0" + fields[1];
    if (fields[2].size() == 3)
      fields[2] = "0" + fields[2];
    m_sdk_version = fields[0] + "." + fields[1] + "." + fields[2] + "." + fields[3];
  } else {
    m_sdk_version = "1.18.0907.9";
  }
  return m_sdk_version;
}

}  // namespace zvuagc
