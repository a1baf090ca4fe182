#include "TestFiles.h"

#include <zlib.h>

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

std::string DeflateOf(const std::string& data, bool raw) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  bool done = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  out.resize(done ? zs.total_out : 0);
  deflateEnd(&zs);
  return out;
}

std::string TextFile(size_t n) {
  std::string text;
  for (size_t line = 0; text.size() < n; ++line)
    text += "line " + std::to_string(line) + " of a text file that compresses well\n";
  text.resize(n);
  return text;
}

}  // namespace http_fakes
