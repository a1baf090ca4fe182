// GlobalInfo: the access client's product identity, versions and network facts. One
// process-wide object, g_zvuagc_global_info. Written by the first init (before any task
// exists) and by the notices on the access client thread; read there. Distinct from the
// engine's GlobalInfo.
#pragma once

#include <cstdint>
#include <string>

namespace zvuagc {

class GlobalInfo {
 public:
  GlobalInfo();

  // Each keeps the old value when given an empty text.
  void SetPeerId(const std::string& v);
  void SetGUID(const std::string& v);
  void SetProductChannel(const std::string& v);
  // All three taken only when none is empty and the key decodes as a product key.
  void SetProductInfo(const std::string& app_key, const std::string& product_name,
                      const std::string& product_version);
  void SetSDKInfo(const std::string& config_path, const std::string& save_path);
  void SetPermissionLevel(int32_t v) { m_permission_level = v; }
  void SetNetworkType(int v) { m_network_type = v; }
  void SetNetworkCarrier(int v) { m_carrier = v; }
  void SetWifiBSSID(const std::string& v) { m_bssid = v; }
  // Back to the defaults (tests).
  void Reset();

  const std::string& GetPeerId() const { return m_peer_id; }
  const std::string& GetGUID() const { return m_guid; }
  const std::string& GetProductChannel() const { return m_channel; }
  const std::string& GetAppKey() const { return m_app_key; }
  const std::string& GetProductName() const { return m_product_name; }
  const std::string& GetProductVersion() const { return m_product_version; }
  const std::string& GetStatSavePath() const { return m_stat_save_path; }
  const std::string& GetStatConfigPath() const { return m_stat_config_path; }
  int32_t GetPermissionLevel() const { return m_permission_level; }
  int GetNetworkType() const { return m_network_type; }
  int GetNetworkCarrier() const { return m_carrier; }
  const std::string& GetWifiBSSID() const { return m_bssid; }
  // "1.18.0907.9": the second field padded to two digits, the third to four.
  const std::string& GetSDKVersion();

  // The app key taken when the init record gives none that decodes.
  static const char* DefaultAppKey();

 private:
  std::string m_peer_id, m_guid, m_channel, m_sdk_version, m_app_key, m_product_name, m_product_version;
  std::string m_stat_save_path, m_stat_config_path, m_bssid;
  int32_t m_permission_level = 0;
  int m_network_type = 5;
  int m_carrier = 0;
};

extern GlobalInfo g_zvuagc_global_info;

}  // namespace zvuagc
