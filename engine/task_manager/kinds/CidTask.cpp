#include "engine/task_manager/kinds/CidTask.h"

#include <cctype>

#include "engine/task_manager/TaskErrors.h"
#include "runtime/types/wyr_hex.h"

namespace {

constexpr size_t kIdBytes = 20;

bool AllHex(const std::string& text) {
  for (unsigned char c : text)
    if (!std::isxdigit(c))
      return false;
  return true;
}

// Hexadecimal text into bytes (even length, digits only).
bool FromHex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0 || !AllHex(text))
    return false;
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  out.swap(bytes);
  return true;
}

// A 20-byte id given as its bytes or as 40 hexadecimal digits.
bool Id20(const std::string& given, std::string& out) {
  if (given.size() == kIdBytes) {
    out = given;
    return true;
  }
  return given.size() == 2 * kIdBytes && FromHex(given, out);
}

}  // namespace

void CidTask::InitTaskStatData() {
  P2spTask::InitTaskStatData();
  StatText("Url", "zvcid:" + cid_to_hex_string(m_indexInfo.CID()) +
                      "&filesize:" + std::to_string(static_cast<long long>(m_indexInfo.GetFileSize())));
}

int32_t CidTask::DecodeIdentity(const std::string& cid, const std::string& gcid, const std::string& bcid_hex,
                                std::string& cid_out, std::string& gcid_out, std::string& bcid_out) {
  std::string c, g, b;
  if (!Id20(cid, c))
    return ZV_ERR_INVALID_PARAM;
  if (!gcid.empty() && !Id20(gcid, g))
    return ZV_ERR_INVALID_PARAM;
  if (!bcid_hex.empty() && (!FromHex(bcid_hex, b) || b.size() % kIdBytes != 0))
    return ZV_ERR_INVALID_PARAM;
  cid_out.swap(c);
  gcid_out.swap(g);
  bcid_out.swap(b);
  return ZV_SUCCESS;
}
