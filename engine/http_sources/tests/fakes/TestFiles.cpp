#include "TestFiles.h"

#include "runtime/codec/GZipRecord.h"

namespace http_fakes {

std::string MakeFile(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string GzipOf(const std::string& data) {
  std::string out(data.size() + 1024, '\0');
  int n = GZip::Compress(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                         reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace http_fakes
