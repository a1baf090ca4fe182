#include "runtime/codec/wyr_base_n.h"

#include <cstring>

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 for '=' and anything outside the alphabet.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int wyr_decode_base16(const char* text, uint32_t length, uint8_t* output, uint32_t capacity) {
  if (text == nullptr || output == nullptr) return -1;
  // An odd length still writes the high half of one more byte, so it needs room too.
  if (capacity < length / 2 + (length & 1u)) return -1;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < '0' || c > 'F') return -1;
    uint8_t v;
    if (c <= '9')
      v = static_cast<uint8_t>(c - '0');
    else if (c >= 'A')
      v = static_cast<uint8_t>(c - 'A' + 10);
    else
      v = 9;
    if ((i & 1u) == 0)
      output[i / 2] = static_cast<uint8_t>(v << 4);
    else
      output[i / 2] = static_cast<uint8_t>(output[i / 2] | v);
  }
  return 0;
}

int wyr_decode_base32(const char* text, uint32_t length, uint8_t* output, uint32_t capacity) {
  if (text == nullptr || output == nullptr) return -1;
  uint64_t expected = static_cast<uint64_t>(length) * 5 / 8;
  if (capacity < expected) return -1;
  uint32_t bits = 0;
  uint32_t acc = 0;
  uint64_t produced = 0;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return -1;
    acc = ((acc << 5) | v) & 0xFFFFu;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      if (produced >= expected) return -1;
      output[produced++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  return produced == expected ? 0 : -1;
}

int32_t wyr_base64_encode(const uint8_t* data, int32_t length, char* output) {
  if (data == nullptr || output == nullptr || length < 0) return -1;
  int32_t i = 0;
  char* o = output;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *o++ = kBase64Alphabet[(v >> 18) & 63];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = kBase64Alphabet[(v >> 6) & 63];
    *o++ = kBase64Alphabet[v & 63];
  }
  int32_t rest = length - i;
  if (rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    *o++ = kBase64Alphabet[(v >> 18) & 63];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  *o = '\0';
  return 0;
}

int wyr_base64_decode(const char* text, uint8_t* output, int32_t* out_count) {
  if (text == nullptr || output == nullptr) return -1;
  size_t n = strnlen(text, WYR_BASE64_DECODE_MAX_TEXT + 3);
  // A line break after the text is what an editor leaves; it is not part of it.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  if (n > WYR_BASE64_DECODE_MAX_TEXT) return -1;
  size_t pad = 0;
  if (n % 4 == 0) {
    while (pad < 2 && pad < n && text[n - 1 - pad] == '=') ++pad;
  }
  size_t body = n - pad;
  if (body % 4 == 1) return -1;
  uint32_t acc = 0;
  uint32_t bits = 0;
  size_t produced = 0;
  for (size_t i = 0; i < body; ++i) {
    int v = base64_value(static_cast<unsigned char>(text[i]));
    if (v < 0) return -1;
    acc = ((acc << 6) | static_cast<uint32_t>(v)) & 0xFFFFFFu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      output[produced++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  if (produced < n) output[produced] = 0;
  if (out_count != nullptr) *out_count = static_cast<int32_t>(produced + 1);
  return 0;
}

int wyr_base64_decode_link(const char* text, uint8_t* output, int32_t* out_count) {
  if (text == nullptr || output == nullptr) return -1;
  size_t n = strnlen(text, WYR_BASE64_LINK_MAX_TEXT + 1);
  if (n > WYR_BASE64_LINK_MAX_TEXT) return -1;
  if (n > 0 && text[n - 1] == '/') --n;
  size_t produced = 0;
  // Whole groups of four; a short last group counts as padded with '='. Decoding
  // stops at the first '=': what follows is not part of the payload.
  for (size_t i = 0; i < n; i += 4) {
    int v[4];
    int real = 0;  // characters before the first '=' (or the end) in this group
    for (int k = 0; k < 4; ++k) {
      unsigned char c = i + k < n ? static_cast<unsigned char>(text[i + k]) : '=';
      if (c == '=') break;
      int x = base64_value(c);
      v[k] = x < 0 ? 0 : x;
      ++real;
    }
    if (real >= 2) output[produced++] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
    if (real >= 3) output[produced++] = static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2));
    if (real == 4) output[produced++] = static_cast<uint8_t>((v[2] << 6) | v[3]);
    if (real < 4) break;
  }
  if (out_count != nullptr) *out_count = static_cast<int32_t>(produced + 1);
  return 0;
}
