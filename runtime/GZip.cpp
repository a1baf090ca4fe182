#include "runtime/GZip.h"

#include <zlib.h>

namespace {

// zlib's gzip wrapper: 15-bit window plus 16.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

int GZip::Compress(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t capacity) {
  if (data == nullptr || output == nullptr) return -2;
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return 0;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = length;
  zs.next_out = output;
  zs.avail_out = capacity;
  int zrc = deflate(&zs, Z_FINISH);
  int result;
  if (zrc == Z_STREAM_END)
    result = static_cast<int>(zs.total_out);
  else if (zrc == Z_OK || zrc == Z_BUF_ERROR)
    result = -1;  // the output filled before the stream could be finished
  else
    result = -2;
  deflateEnd(&zs);
  return result;
}

int GZip::Decompress(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t capacity) {
  if (data == nullptr || output == nullptr) return -1;
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return 0;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = length;
  zs.next_out = output;
  zs.avail_out = capacity;
  int zrc = inflate(&zs, Z_FINISH);
  int result = zrc == Z_STREAM_END ? static_cast<int>(zs.total_out) : -1;
  inflateEnd(&zs);
  return result;
}

int GZip::DecompressForLen(const uint8_t* data, uint32_t length, uint8_t* output,
                           uint32_t expected_length) {
  if (data == nullptr || output == nullptr) return -1;
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return 0;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = length;
  zs.next_out = output;
  zs.avail_out = expected_length;
  int zrc = inflate(&zs, Z_FINISH);
  bool done = zrc == Z_STREAM_END || ((zrc == Z_OK || zrc == Z_BUF_ERROR) && zs.avail_out == 0);
  int result = done && zs.total_out == expected_length ? static_cast<int>(expected_length) : -1;
  inflateEnd(&zs);
  return result;
}
