// KeyGenerator: makes product and service keys (see psid.h).
#pragma once

#include <cstdint>
#include <string>

#include "stat/report/psid/psid.h"

namespace psid {

class KeyGenerator {
 public:
  // The Base64 text of name, a NUL, id little-endian and the kind byte.
  static std::string GenerateKey(const std::string& name, uint16_t id, APPTYPE kind);
};

}  // namespace psid
