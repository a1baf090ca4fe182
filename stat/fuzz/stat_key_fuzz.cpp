// Fuzz target of the product and service key decoder: a key either is refused or
// decodes to a name without NUL, and a key made again from what it decoded to
// decodes the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stat/report/interface/zv_stat.h"
#include "stat/report/psid/ProductServiceId.h"
#include "stat/report/psid/psid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string key(reinterpret_cast<const char*>(data), size);
  std::string name;
  uint16_t id = 0;
  uint8_t kind = 0;
  if (!psid::ProductServiceId::DecryptKey(key.data(), key.size(), &name, &id, &kind))
    return 0;
  if (name.find('\0') != std::string::npos)
    std::abort();
  if (key.find('\0') == std::string::npos && zv_stat_get_appid(key.c_str()) != id)
    std::abort();
  std::string again;
  PSID_GenerateKey(name.c_str(), id, kind == 2 ? psid::APPTYPE_SERVICE : psid::APPTYPE_PRODUCT, &again);
  std::string name2;
  uint16_t id2 = 0;
  if (!psid::ProductServiceId::DecryptKey(again.data(), again.size(), &name2, &id2, nullptr) || name2 != name ||
      id2 != id)
    std::abort();
  return 0;
}
