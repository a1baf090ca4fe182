#include "runtime/codec/GzipBody.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace {

enum class InflateResult { kDone, kOverflow, kFailed };

// Inflates data into output[0, capacity) with zlib's window bits (gzip, zlib or raw
// framing); produced is what came out. kDone only when the stream reached its end
// with room left for the terminating zero.
InflateResult InflateWith(int window_bits, char* output, uint64_t capacity, const char* data, uint64_t length,
                          uint64_t& produced) {
  produced = 0;
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return InflateResult::kFailed;
  // The whole input is given once; each pass only offers the room left in the output.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(length);
  InflateResult result = InflateResult::kFailed;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(output + produced);
    zs.avail_out = static_cast<uInt>(capacity - produced);
    int zrc = inflate(&zs, Z_NO_FLUSH);
    produced = capacity - zs.avail_out;
    if (zrc == Z_STREAM_END) {
      // The terminating zero must fit after the data.
      result = produced < capacity ? InflateResult::kDone : InflateResult::kOverflow;
      break;
    }
    if (zrc != Z_OK && zrc != Z_BUF_ERROR) break;  // data, memory or dictionary error
    if (zs.avail_out == 0) {
      result = InflateResult::kOverflow;
      break;
    }
    if (zs.avail_in == 0) break;  // input used up before the stream's end: truncated
  }
  inflateEnd(&zs);
  return result;
}

// The framings tried in turn; the first that inflates the whole stream wins.
bool Uncompress(const int* window_bits, int count, char* output, uint64_t& out_length, const char* data,
                uint64_t length) {
  uint64_t capacity = out_length < Gzip::kMaxOutput ? out_length : Gzip::kMaxOutput;
  out_length = 0;
  if (output == nullptr || data == nullptr || capacity == 0 || length > UINT_MAX) return false;
  bool overflow = false;
  for (int i = 0; i < count; ++i) {
    uint64_t produced = 0;
    InflateResult r = InflateWith(window_bits[i], output, capacity, data, length, produced);
    if (r == InflateResult::kDone) {
      output[produced] = '\0';
      out_length = produced;
      return true;
    }
    if (r == InflateResult::kOverflow) {
      overflow = true;
      break;
    }
  }
  if (overflow && length <= capacity) {
    memcpy(output, data, length);
    if (length < capacity) output[length] = '\0';
    out_length = length;
  }
  return false;
}

}  // namespace

bool Gzip::Uncompress(char* output, uint64_t& out_length, const char* data, uint64_t length) {
  static const int kGzip[] = {15 + 16};
  return ::Uncompress(kGzip, 1, output, out_length, data, length);
}

bool Gzip::UncompressDeflate(char* output, uint64_t& out_length, const char* data, uint64_t length) {
  // RFC 9110's "deflate" is the zlib format (RFC 1950); some servers send the bare
  // deflate stream (RFC 1951) under the same name.
  static const int kDeflate[] = {15, -15};
  return ::Uncompress(kDeflate, 2, output, out_length, data, length);
}
