/*
 * Packs a name, id and kind into bytes and encodes them as Base64.
 */
#include "stat/report/psid/KeyGenerator.h"

#include <cstring>

#include "stat/report/base/zv_crypto.h"

namespace psid {

std::string KeyGenerator::GenerateKey(const std::string& name, uint16_t id, APPTYPE kind) {
  // The zero fill supplies the NUL: "ab" with id 0x0102 gives 61 62 00 02 01, then the kind.
  std::string bytes(name.size() + 4, '\0');
  std::memcpy(bytes.data(), name.data(), name.size());
  bytes[name.size() + 1] = static_cast<char>(id & 0xFF);
  bytes[name.size() + 2] = static_cast<char>(id >> 8);
  bytes[name.size() + 3] = static_cast<char>(kind);
  std::string key;
  zv::crypto::base64::encode(bytes, &key);
  return key;
}

}  // namespace psid
