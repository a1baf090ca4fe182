// Fuzz target of the old task store's reader: the input is the part of a store after
// its header (the target puts a header of the right version in front), and also a
// whole store as it stands. Whatever the bytes, the walk ends inside the buffer (a
// heap copy of exactly its length), and every task it keeps has an absolute folder
// without "." or ".." parts and a name that is one file's name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "service/tavm/upgrade/tavmUpgrade.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

void Walk(const std::vector<uint8_t>& store) {
  std::map<uint32_t, em_task> tasks;
  const int32_t rc = tavmUpgrade::parse(store.data(), store.size(), tasks);
  fuzz_check(rc == 1 || rc == -1);
  for (const auto& [id, t] : tasks) {
    fuzz_check(t.task_id == id);
    fuzz_check(!t.folder.empty() && t.folder[0] == '/');
    fuzz_check(t.folder.find("/../") == std::string::npos && t.folder.find("/./") == std::string::npos);
    fuzz_check(!t.file_name.empty() && t.file_name != "." && t.file_name != "..");
    for (unsigned char c : t.file_name)
      fuzz_check(c >= 0x20 && c != '/' && c != 0x7F);
    fuzz_check(t.selected.size() == t.entries.size());
    fuzz_check(t.record_start >= kTavmOldStoreHeader && t.record_start < store.size());
    (void)tavmUpgrade::getValueFromUserData(t.text5, 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> store(kTavmOldStoreHeader + size, 0);
  store[2] = 1;
  if (size > 0)
    std::memcpy(store.data() + kTavmOldStoreHeader, data, size);
  Walk(store);
  Walk(std::vector<uint8_t>(data, data + size));
  (void)tavmUpgrade::getValueFromUserData(std::string(reinterpret_cast<const char*>(data), size), 8);
  return 0;
}
