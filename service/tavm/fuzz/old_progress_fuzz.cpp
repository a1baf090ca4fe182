// Fuzz target of the old progress record: decoded, and when it decodes, encoded as the
// engine's old config record. Whatever the bytes, no read leaves the record, every
// range lies inside the file size, and the new record fits the engine's 4 MiB buffer
// and says its own length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/tavm/upgrade/tavmUpgrade.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  EM_OLD_TAV_CFG cfg;
  if (!tavmUpgrade::decodeOldTaskCfg(bytes, cfg))
    return 0;
  for (const range& r : cfg.ranges)
    fuzz_check(r.length == 0 || (r.pos < cfg.file_size && r.length <= cfg.file_size - r.pos));
  std::string record;
  if (!tavmUpgrade::encodeNewTaskCfg(cfg, record))
    return 0;
  fuzz_check(record.size() <= kTavmOldCfgMax && record.size() >= 12);
  uint32_t block = 0;
  for (int i = 0; i < 4; ++i)
    block |= static_cast<uint32_t>(static_cast<uint8_t>(record[8 + i])) << (8 * i);
  fuzz_check(block == record.size() - 12);
  return 0;
}
