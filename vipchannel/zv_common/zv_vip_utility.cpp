#include "vipchannel/zv_common/zv_vip_utility.h"

#include <cstdlib>
#include <cstring>

#include "runtime/platform/wyr_errno.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-";

int to_text(uint64_t value, char* out, int32_t size, uint32_t base) {
  // Base 1 would never reduce the value; 0 would divide by zero.
  if (out == nullptr || base < 2 || base > 16)
    return WYR_ERR_INVALID_ARG;
  if (size < 2) {
    if (size == 1)
      out[0] = '\0';
    return SUCCESS;
  }
  char digits[64];
  int n = 0;
  do {
    digits[n++] = kDigits[value % base];
    value /= base;
  } while (value != 0 && n < 64);
  const int keep = n < size - 1 ? n : size - 1;  // the lowest digits
  for (int i = 0; i < keep; ++i)
    out[i] = digits[keep - 1 - i];
  out[keep] = '\0';
  return SUCCESS;
}

}  // namespace

void zv_bin_to_hex(char* out, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  out[2 * length] = '\0';
}

int wyr_u64_toa(uint64_t value, char* out, int32_t size, uint32_t base) { return to_text(value, out, size, base); }

int wyr_u32_toa(uint32_t value, char* out, int32_t size, uint32_t base) { return to_text(value, out, size, base); }

uint32_t base_64_encode(char* out, const uint8_t* data, uint32_t length) {
  uint32_t o = 0;
  uint32_t i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = kBase64Alphabet[(v >> 18) & 63];
    out[o++] = kBase64Alphabet[(v >> 12) & 63];
    out[o++] = kBase64Alphabet[(v >> 6) & 63];
    out[o++] = kBase64Alphabet[v & 63];
  }
  if (i < length) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < length)
      v |= uint32_t{data[i + 1]} << 8;
    out[o++] = kBase64Alphabet[(v >> 18) & 63];
    out[o++] = kBase64Alphabet[(v >> 12) & 63];
    out[o++] = i + 1 < length ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

uint32_t trim_ex(char* text, uint32_t length) {
  if (text == nullptr)
    return 0;
  uint32_t w = 0;
  for (uint32_t r = 0; r < length; ++r) {
    const char c = text[r];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    text[w++] = c;
  }
  // Nothing past length is read: the text need not be terminated there.
  if (w < length)
    text[w] = '\0';
  return w;
}

uint64_t zv_velmora_version_tolong(const char* text) {
  if (text == nullptr || *text == '\0')
    return 0;
  uint64_t parts[4] = {0, 0, 0, 0};
  const char* p = text;
  for (int i = 0; i < 4 && *p != '\0'; ++i) {
    parts[i] = std::strtoull(p, nullptr, 10);
    const char* dot = std::strchr(p, '.');
    if (dot == nullptr)
      break;
    p = dot + 1;
  }
  return (parts[0] << 24) + (parts[1] << 16) + parts[3];
}

void to_lower(char* text) {
  if (text == nullptr)
    return;
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z')
      *p = static_cast<char>(*p - 'A' + 'a');
}

int wyr_time_se(uint32_t* out) {
  if (out != nullptr)
    *out = 0;
  return SUCCESS;
}
