#include "engine/task_manager/ReportBssid.h"

#include "engine/task_manager/task_setting.h"
#include "runtime/crypto/wyr_md5.h"
#include "runtime/types/wyr_hex.h"

std::string GetReportBssid(const std::string& bssid) {
  if (bssid.empty())
    return std::string();
  std::string text = task_setting::String("stat", "bssid_salt", "Qmbtuvarlgpz") + bssid;
  uint8_t digest[MD5_DIGEST_LEN];
  md5_digest(text.data(), static_cast<uint32_t>(text.size()), digest);
  char hex[2 * MD5_DIGEST_LEN];
  str2hex(digest, MD5_DIGEST_LEN, hex, sizeof hex);
  return std::string(hex, sizeof hex);
}
