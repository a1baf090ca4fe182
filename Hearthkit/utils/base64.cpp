#include "Hearthkit/utils/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of an alphabet character, -1 for anything else.
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int32_t base64_encode(unsigned char* dst, uint32_t* capacity, const unsigned char* src, uint32_t length) {
  if (src == nullptr || length == 0 || capacity == nullptr) return -16;
  // In 64 bits: 8 x length wraps in 32 from 512 MiB on.
  uint64_t bits = 8ull * length;
  uint64_t n = bits / 6;
  if (bits - 6 * n == 2) n += 3;
  else if (bits - 6 * n == 4) n += 2;
  if (n + 1 > UINT32_MAX) return -16;  // no capacity can hold it
  if (dst == nullptr || *capacity < n + 1) {
    *capacity = static_cast<uint32_t>(n + 1);
    return -16;
  }
  unsigned char* out = dst;
  uint32_t i = 0;
  for (; length - i >= 3; i += 3) {
    uint32_t v = (uint32_t(src[i]) << 16) | (uint32_t(src[i + 1]) << 8) | src[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (length - i == 1) {
    uint32_t v = uint32_t(src[i]) << 16;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (length - i == 2) {
    uint32_t v = (uint32_t(src[i]) << 16) | (uint32_t(src[i + 1]) << 8);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  }
  *out = '\0';
  *capacity = static_cast<uint32_t>(out - dst);
  return 0;
}

int32_t base64_decode(unsigned char* dst, uint32_t* capacity, const unsigned char* src, uint32_t length) {
  if (src == nullptr || length == 0 || capacity == nullptr) return -18;
  // First pass: validate and count the significant characters ("=" included).
  uint64_t count = 0;
  uint32_t pads = 0;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = src[i];
    if (c == '\r' && i + 1 < length && src[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c == '\n') continue;
    if (c == '=') {
      if (++pads > 2) return -18;
    } else if (Sextet(c) < 0 || pads > 0) {
      return -18;
    }
    ++count;
  }
  if (count == 0) return 0;
  // A last group of fewer than four characters is not base64: dropping it would
  // answer a cut result as a success.
  if (count % 4 != 0) return -18;
  uint64_t needed = (6 * count + 7) / 8;
  if (dst == nullptr || *capacity < needed) {
    *capacity = static_cast<uint32_t>(needed);
    return -16;
  }
  // Second pass: four characters give three bytes, less one for each "=".
  uint32_t acc = 0, inQuad = 0, seenPads = 0;
  uint64_t written = 0;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = src[i];
    if (c == '\r' || c == '\n') continue;
    int v = 0;
    if (c == '=') ++seenPads;
    else v = Sextet(c);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++inQuad == 4) {
      unsigned char bytes[3] = {static_cast<unsigned char>(acc >> 16), static_cast<unsigned char>(acc >> 8),
                                static_cast<unsigned char>(acc)};
      for (uint32_t k = 0; k < 3 - seenPads; ++k) dst[written++] = bytes[k];
      acc = 0;
      inQuad = 0;
    }
  }
  *capacity = static_cast<uint32_t>(written);
  return 0;
}
