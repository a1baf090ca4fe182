#include "runtime/codec/GzipBody.h"

#include <zlib.h>

#include <climits>
#include <cstring>

bool Gzip::Uncompress(char* output, uint64_t& out_length, const char* data, uint64_t length) {
  uint64_t capacity = out_length < kMaxOutput ? out_length : kMaxOutput;
  out_length = 0;
  if (output == nullptr || data == nullptr || capacity == 0 || length > UINT_MAX) return false;
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  // The whole input is given once; each pass only offers the room left in the output.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(length);
  uint64_t produced = 0;
  bool ok = false;
  bool overflow = false;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(output + produced);
    zs.avail_out = static_cast<uInt>(capacity - produced);
    int zrc = inflate(&zs, Z_NO_FLUSH);
    produced = capacity - zs.avail_out;
    if (zrc == Z_STREAM_END) {
      // The terminating zero must fit after the data.
      if (produced < capacity)
        ok = true;
      else
        overflow = true;
      break;
    }
    if (zrc != Z_OK && zrc != Z_BUF_ERROR) break;  // data, memory or dictionary error
    if (zs.avail_out == 0) {
      overflow = true;
      break;
    }
    if (zs.avail_in == 0) break;  // input used up before the stream's end: truncated
  }
  inflateEnd(&zs);
  if (ok) {
    output[produced] = '\0';
    out_length = produced;
    return true;
  }
  if (overflow && length <= capacity) {
    memcpy(output, data, length);
    if (length < capacity) output[length] = '\0';
    out_length = length;
  }
  return false;
}
