#include "runtime/types/wyr_hex.h"

#include <cstring>

namespace {

const char kUpper[] = "0123456789ABCDEF";
const char kLower[] = "0123456789abcdef";

// The digit's value, or -1.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ToHex(const unsigned char* bytes, size_t length, const char* digits) {
  std::string out;
  if (bytes == nullptr) return out;
  out.resize(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

// Decodes count pairs strictly: -1 on any bad character, 1 when all zero, else 0.
int DecodePairs(const char* text, size_t count, unsigned char* out) {
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const int hi = Digit(text[2 * i]);
    const int lo = hi < 0 ? -1 : Digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out[i] = static_cast<unsigned char>((hi << 4) | lo);
    any = any || out[i] != 0;
  }
  return any ? 0 : 1;
}

}  // namespace

int char2hex(unsigned char c, char* out, int capacity) {
  if (out == nullptr || capacity < 3) return -1;
  out[0] = kUpper[c >> 4];
  out[1] = kUpper[c & 0x0F];
  out[2] = '\0';
  return 0;
}

int str2hex(const unsigned char* data, int length, char* out, int capacity) {
  if (data == nullptr || out == nullptr) return 0;
  for (int i = 0, w = 0; i < length && w + 2 <= capacity; ++i, w += 2) {
    out[w] = kUpper[data[i] >> 4];
    out[w + 1] = kUpper[data[i] & 0x0F];
  }
  return 0;
}

int hex2str(const char* hex, int length, unsigned char* out, int capacity) {
  if (hex == nullptr || out == nullptr) return 0;
  for (int i = 0; i < length / 2 && i < capacity; ++i)
    out[i] = static_cast<unsigned char>((wyr_hex_2_int(hex[2 * i]) << 4) | wyr_hex_2_int(hex[2 * i + 1]));
  return 0;
}

int wyr_hex_2_int(char c) {
  const int d = Digit(c);
  return d < 0 ? 0 : d;
}

uint32_t wyr_hexstr_2_int(const char* text, int length) {
  if (text == nullptr || length <= 0 || length > 10) return 0;
  int start = 0;
  if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    start = 2;
  } else if (length > 8) {
    return 0;
  }
  uint32_t value = 0;
  for (int i = start; i < length; ++i) value = (value << 4) | static_cast<uint32_t>(wyr_hex_2_int(text[i]));
  return value;
}

int wyr_string_to_cid(const char* text, unsigned char* out) {
  if (text == nullptr || out == nullptr) return -1;
  if (strnlen(text, 40) < 40) return -1;
  return DecodePairs(text, 20, out);
}

int wyr_string_to_hex(const char* text, unsigned char* out) {
  if (text == nullptr || out == nullptr || text[0] == '\0') return -1;
  const size_t length = std::strlen(text);
  // An odd length fails at the last pair: its second character is the terminator.
  return DecodePairs(text, (length + 1) / 2, out);
}

int wyr_cid_to_hex_string(const unsigned char* bytes, int length, char* out, int capacity) {
  if (bytes == nullptr || out == nullptr || length < 0 || capacity < 2 * length) return -1;
  for (int i = 0; i < length; ++i) {
    out[2 * i] = kUpper[bytes[i] >> 4];
    out[2 * i + 1] = kUpper[bytes[i] & 0x0F];
  }
  return 0;
}

std::string cid_to_hex_string(const std::string& bytes) {
  return ToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kUpper);
}

std::string cid_to_hex_string(const unsigned char* bytes, size_t length) { return ToHex(bytes, length, kUpper); }

std::string cid_to_hex_string_lc(const std::string& bytes) {
  return ToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kLower);
}

std::string cid_to_hex_string_lc(const unsigned char* bytes, size_t length) { return ToHex(bytes, length, kLower); }

bool wyr_is_cid_equal(const unsigned char* a, const unsigned char* b) {
  return a != nullptr && b != nullptr && std::memcmp(a, b, 20) == 0;
}

bool wyr_is_cid_valid(const unsigned char* cid) {
  if (cid == nullptr) return false;
  for (int i = 0; i < 20; ++i)
    if (cid[i] != 0) return true;
  return false;
}

bool wyr_is_bcid_equal(const unsigned char* a, uint32_t a_length, const unsigned char* b, uint32_t b_length) {
  return a != nullptr && b != nullptr && a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

bool wyr_is_bcid_valid(uint64_t file_size, uint32_t block_count, uint32_t block_size) {
  if (block_size == 0) return false;
  const uint64_t blocks = file_size / block_size + (file_size % block_size != 0 ? 1 : 0);
  return blocks == block_count;
}

bool wyr_data_cmp(const void* a, const void* b, int length) {
  if (length <= 0) return true;
  return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
}
