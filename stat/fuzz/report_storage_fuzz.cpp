// Fuzz target of the storage file loader over a file image: whatever loads saves and
// loads again to the same queue.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stat/report/storage/ReportStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zvstat::ReportStorage storage;
  storage.init(50);
  if (!storage.load_from_text(text.c_str()))
    return 0;
  const std::string saved = storage.to_text();
  zvstat::ReportStorage again;
  again.init(50);
  if (!again.load_from_text(saved.c_str()) || again.count() != storage.count() || again.to_text() != saved)
    std::abort();
  return 0;
}
