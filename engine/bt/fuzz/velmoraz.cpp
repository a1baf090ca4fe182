// Fuzz target of the torrent reader, from memory: every getter is asked about every
// file (and one past the last) at buffer sizes from 0 to 40 bytes, and every answer
// must stay inside its buffer and be terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/bt/Velmoraz.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

// A buffer of exactly size bytes on the heap, so a write past it shows under ASan.
template <typename F>
void Ask(uint32_t size, F&& f) {
  std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
  if (f(size ? buffer.get() : nullptr, size))
    fuzz_check(size > 0 && std::memchr(buffer.get(), '\0', size) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  std::unique_ptr<char[]> input(new char[size ? size : 1]);
  if (size)
    std::memcpy(input.get(), data, size);
  Velmoraz v(input.get(), static_cast<uint32_t>(size));
  bool several = false;
  const int32_t count = v.getFilesCount(several);
  fuzz_check(count >= 0);
  if (v.IsLoaded()) {
    fuzz_check(v.getPieceLength() > 0 && v.getPieceLength() <= static_cast<uint64_t>(Velmoraz::kMaxPieceLength));
    fuzz_check(v.getPieceInfo().first == static_cast<int64_t>(v.getPieceCount()) * 20);
    fuzz_check(v.getTotalSize() <= static_cast<uint64_t>(INT64_MAX));
  }
  for (int32_t i = -1; i <= count && i < 64; ++i) {
    for (uint32_t s = 0; s <= 40; s += (s < 8 ? 1 : 8)) {
      Ask(s, [&](char* b, uint32_t n) { return v.getFileName(i, b, n); });
      Ask(s, [&](char* b, uint32_t n) { return v.getSubPath(i, b, n, '/'); });
      Ask(s, [&](char* b, uint32_t n) { return v.getSubPathAndName(i, b, n, '/'); });
      Ask(s, [&](char* b, uint32_t n) { return v.getAllSubPath(i, b, n, '\\'); });
      Ask(s, [&](char* b, uint32_t n) { return v.getAllSubPathAndName(i, b, n, '\\'); });
      Ask(s, [&](char* b, uint32_t n) { return v.getFileProperty(i, "attr", b, n); });
      Ask(s, [&](char* b, uint32_t n) { return v.getFolderName(b, n); });
    }
    char full[4096];
    if (v.IsLoaded() && i >= 0 && i < count && v.getSubPathAndName(i, full, sizeof full, '/')) {
      // A path that stays inside the save folder.
      const std::string wrapped = "/" + std::string(full) + "/";
      fuzz_check(wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos &&
            wrapped.find("//") == std::string::npos);
    }
    (void)v.getFileSize(i);
    (void)v.getFileName(i);
    const int32_t real = v.getRealIndex(i);
    (void)v.getFilePosByRealIndex(real);
  }
  for (int t = -1; t <= 7; ++t) (void)v.getInfo(static_cast<VelmorazInfoType>(t));
  (void)v.getInfoHash();
  (void)v.getTrackers();
  (void)v.getDHTNodes();
  return 0;
}
