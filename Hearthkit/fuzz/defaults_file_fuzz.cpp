// Fuzz target: the defaults-file loader. Any bytes as the store file give either the
// store they hold (a JSON object) or an empty store with the bytes moved aside, never a
// crash or an exception.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Hearthkit/utils/PreferenceManager.h"

namespace {
const std::string& Folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/hk_defaults_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Json::Value parsed;
  bool isObject = HkParseDefaults(bytes, &parsed);
  if (isObject && !parsed.isObject()) std::abort();

  const std::string path = Folder() + "/defaults.json";
  const std::string bad = path + ".bad";
  std::remove(bad.c_str());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  Json::Value store;
  HkLoadDefaultsFile(path, &store);
  if (!store.isObject()) std::abort();
  bool kept = access(path.c_str(), F_OK) == 0;
  bool movedAside = access(bad.c_str(), F_OK) == 0;
  if (kept == movedAside || kept != isObject) std::abort();
  if (!isObject && store.size() != 0) std::abort();
  std::remove(path.c_str());
  std::remove(bad.c_str());
  return 0;
}
