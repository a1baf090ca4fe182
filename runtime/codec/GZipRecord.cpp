#include "runtime/codec/GZipRecord.h"

#include <zlib.h>

namespace {

// zlib's gzip wrapper: 15-bit window plus 16.
constexpr int kGzipWindowBits = 15 + 16;

// What one inflate call over a whole gzip member left behind.
struct InflateOutcome {
  int zrc;          // inflate's code
  uLong total_out;  // bytes written to the output
  uInt avail_out;   // room left in it
};

// Inflates data into output (capacity bytes) with a single Z_FINISH call and ends the
// stream; false when the stream could not be set up.
bool inflate_whole(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t capacity,
                   InflateOutcome* out) {
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = length;
  zs.next_out = output;
  zs.avail_out = capacity;
  out->zrc = inflate(&zs, Z_FINISH);
  out->total_out = zs.total_out;
  out->avail_out = zs.avail_out;
  inflateEnd(&zs);
  return true;
}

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
  InflateOutcome o;
  if (!inflate_whole(data, length, output, capacity, &o)) return 0;
  return o.zrc == Z_STREAM_END ? static_cast<int>(o.total_out) : -1;
}

int GZip::DecompressForLen(const uint8_t* data, uint32_t length, uint8_t* output,
                           uint32_t expected_length) {
  if (data == nullptr || output == nullptr) return -1;
  InflateOutcome o;
  if (!inflate_whole(data, length, output, expected_length, &o)) return 0;
  bool done = o.zrc == Z_STREAM_END || ((o.zrc == Z_OK || o.zrc == Z_BUF_ERROR) && o.avail_out == 0);
  return done && o.total_out == expected_length ? static_cast<int>(expected_length) : -1;
}
