// GlobalInfo: who the engine is and where it runs.
//
// The host application hands the identity (peer id, application key, name and
// version, guid, statistics folders) to the engine at start and updates the rest
// (user id, device facts, network type and carrier, Wi-Fi BSSID, local properties)
// later through the engine API. Nearly every module reads it: hub packets,
// statistics, peer-to-peer and BitTorrent handshakes.
//
// Any thread may call any operation. Strings are handed out as copies taken under
// the object's lock, because the API thread may change them while a worker reads.
// GetPeeridPtr is the one exception: it lends the characters of the peer id, which
// the engine facade sets once before the engine threads start and never again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/types/KeyValue.h"

class GlobalInfo {
 public:
  static constexpr int32_t kNetWorkTypeWifi = 9;     // the network type of a Wi-Fi network
  static constexpr int32_t kNetWorkTypeDefault = 5;  // the network type before the host tells one
  static constexpr uint32_t kBtPeerIdLength = 20;

  GlobalInfo();
  GlobalInfo(const GlobalInfo&) = delete;
  GlobalInfo& operator=(const GlobalInfo&) = delete;

  // Each text is taken only when given with a length above 0; the network type is
  // always taken. Called once by the engine facade's init, before the engine threads
  // start.
  void SetSystemInfo(const char* app_key, uint32_t app_key_len, const char* app_name, uint32_t app_name_len,
                     const char* app_version, uint32_t app_version_len, const char* peer_id, uint32_t peer_id_len,
                     const char* guid, uint32_t guid_len, const char* stat_path, uint32_t stat_path_len,
                     const char* stat_cfg_path, uint32_t stat_cfg_path_len, int32_t net_type);

  std::string GetPeerid() const;
  // The peer id's characters; valid until the next SetSystemInfo (see above).
  const char* GetPeeridPtr() const;
  std::string GetAppKey() const;
  std::string GetAppName() const;
  std::string GetAppVersion() const;
  std::string GetGuid() const;
  std::string GetStatSavePath() const;
  std::string GetStatCfgSavePath() const;

  // A missing text or a length of 0 stores the empty string.
  void SetUserId(const char* text, uint32_t length);
  void SetMac(const char* text, uint32_t length);
  void SetImei(const char* text, uint32_t length);
  void SetUlmoVersion(const char* text, uint32_t length);
  std::string GetUserId() const;
  std::string GetMac() const;
  std::string GetImei() const;
  std::string GetUlmoVersion() const;

  // Stores the type; when it is Wi-Fi and UPnP is permitted, the UPnP client is told
  // that the network changed. Runs on the download thread (an engine API command).
  void SetNetWorkType(int32_t type);
  int32_t GetNetWorkType() const;
  void SetNetWorkCarrier(int32_t carrier);
  int32_t GetNetWorkCarrier() const;

  // An equal text changes nothing; another one is stored and counted.
  void SetWifiBssid(const std::string& bssid);
  std::string GetWifiBssid(uint32_t* out_change_count) const;

  // An empty key is ignored; the first pair with an equal key gets the value, else a
  // pair is appended.
  void SetLocalProperty(const std::string& key, const std::string& value);
  // The value, or empty for a missing or empty key.
  std::string GetLocalProperty(const std::string& key) const;

  void SetStatReportSwitch(bool on);
  bool GetStatReportSwitch() const;

  // 400 divided by the number of task files, 0 without tasks. Download thread.
  uint32_t GetDcdnMaxPipeCount() const;

  static constexpr uint32_t GetProductFlag() { return 0x80000001u; }
  static constexpr uint32_t GetProductVersion() { return 1; }

  // The 20-byte BitTorrent peer id, made on the first call from the MAC and IMEI
  // texts and the clock, then returned unchanged.
  std::string GetBtPeerId();
  // The derivation on its own: "-ZV0018-" and the first 12 bytes of the SHA-1 of a
  // zeroed 256-byte buffer holding the prefix, mac, imei and one step of the minimal
  // standard generator seeded from time_ms.
  static std::string MakeBtPeerId(const std::string& mac, const std::string& imei, uint64_t time_ms);
  // One step of the minimal standard generator (48271, modulo 2^31 - 1) from the low
  // 32 bits of time_ms taken modulo 2^31 - 1 (0 becomes 1).
  static int32_t BtPeerIdNumber(uint64_t time_ms);

  // Adds every value of a "&tr=" parameter of text (up to the next '&' or the end;
  // empty ones skipped) that is not in the list yet. Values stay as they appear.
  void SetBtTrackerNodes(const std::string& text);
  std::vector<std::string> GetBtTrackerNodes() const;

 private:
  mutable std::mutex m_lock;
  std::string m_peerId;
  std::string m_appKey;
  std::string m_appName;
  std::string m_appVersion;
  std::string m_guid;
  std::string m_statSavePath;
  std::string m_statCfgSavePath;
  std::string m_userId = "0";
  std::string m_mac;
  std::string m_imei;
  std::string m_ulmoVersion;
  std::string m_wifiBssid;
  uint32_t m_bssidChangeCount = 0;
  std::vector<KeyValue> m_localProperties;
  int32_t m_netWorkType = kNetWorkTypeDefault;
  int32_t m_netWorkCarrier = 0;
  bool m_statReportSwitch = true;
  std::string m_btPeerId;  // empty until first asked for
  std::vector<std::string> m_btTrackerNodes;
};

// The one instance, made on first use and destroyed at process exit.
GlobalInfo& get_global_info();
