/*
 * Reads and writes packet fields through a caller-held cursor, and converts byte order. The
 * integer calls are thin wrappers that fix the type and order for get_field() and set_field(),
 * which work byte by byte and so need neither alignment nor a known host order. String fields
 * combine a little-endian length with the raw byte calls. The wyr_hton and wyr_ntoh conversions
 * are separate: they depend on a flag that wyr_endian_init() must set first.
 */
#include "runtime/platform/wyr_bytebuffer.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "runtime/platform/wyr_errno.h"

namespace {

// The cursor writes fields with shifts, so its flag does not change the bytes; it is
// kept because the start-up sets it.
std::atomic<bool> g_cursor_little_endian{true};
// Read by every conversion on any thread, set once at start-up.
std::atomic<bool> g_convert_little_endian{false};

// Checks pointers only; each caller compares the value of *remain with its own need, which also
// turns a negative count away.
inline bool valid(char** cursor, int32_t* remain) {
  return cursor != nullptr && *cursor != nullptr && remain != nullptr;
}

// Gathers the value from its most significant byte down. Bytes 12 34 (hex) give 0x1234 in
// big-endian order; in little-endian order index 1 is read first and the result is 0x3412.
template <typename T>
int get_field(char** cursor, int32_t* remain, T* out, bool big_endian) {
  if (!valid(cursor, remain) || out == nullptr) return WYR_ERR_INVALID_ARG;
  constexpr int32_t n = sizeof(T);
  if (*remain < n) return WYR_ERR_BUFFER_TOO_SMALL;
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t b = p[big_endian ? i : n - 1 - i];
    v = (v << 8) | b;
  }
  *out = static_cast<T>(v);
  *cursor += n;
  *remain -= n;
  return SUCCESS;
}

// Emits the lowest byte first and picks its place by order: 0x1234 puts 34 at index 1 for
// big-endian and at index 0 for little-endian.
template <typename T>
int set_field(char** cursor, int32_t* remain, T value, bool big_endian) {
  if (!valid(cursor, remain)) return WYR_ERR_INVALID_ARG;
  constexpr int32_t n = sizeof(T);
  if (*remain < n) return WYR_ERR_BUFFER_TOO_SMALL;
  auto* p = reinterpret_cast<unsigned char*>(*cursor);
  // Going through the unsigned type of the same width keeps a negative value from spreading its
  // sign into the upper bytes of v.
  auto v = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
  for (int32_t i = 0; i < n; ++i) {
    p[big_endian ? n - 1 - i : i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  *cursor += n;
  *remain -= n;
  return SUCCESS;
}

}  // namespace

int bytebuffer_init() {
  g_cursor_little_endian.store(true, std::memory_order_relaxed);
  return SUCCESS;
}

int wyr_get_int8(char** c, int32_t* r, int8_t* out) { return get_field(c, r, out, true); }
int wyr_set_int8(char** c, int32_t* r, int8_t v) { return set_field(c, r, v, true); }
int wyr_get_int16_from_bg(char** c, int32_t* r, int16_t* out) { return get_field(c, r, out, true); }
int wyr_set_int16_to_bg(char** c, int32_t* r, int16_t v) { return set_field(c, r, v, true); }
int wyr_get_int32_from_bg(char** c, int32_t* r, int32_t* out) { return get_field(c, r, out, true); }
int wyr_set_int32_to_bg(char** c, int32_t* r, int32_t v) { return set_field(c, r, v, true); }
int wyr_get_int64_from_bg(char** c, int32_t* r, int64_t* out) { return get_field(c, r, out, true); }
int wyr_set_int64_to_bg(char** c, int32_t* r, int64_t v) { return set_field(c, r, v, true); }
int wyr_get_int16_from_lt(char** c, int32_t* r, int16_t* out) { return get_field(c, r, out, false); }
int wyr_set_int16_to_lt(char** c, int32_t* r, int16_t v) { return set_field(c, r, v, false); }
int wyr_get_int32_from_lt(char** c, int32_t* r, int32_t* out) { return get_field(c, r, out, false); }
int wyr_set_int32_to_lt(char** c, int32_t* r, int32_t v) { return set_field(c, r, v, false); }
int wyr_get_int64_from_lt(char** c, int32_t* r, int64_t* out) { return get_field(c, r, out, false); }
int wyr_set_int64_to_lt(char** c, int32_t* r, int64_t v) { return set_field(c, r, v, false); }

int wyr_get_bytes(char** cursor, int32_t* remain, char* out, int32_t len) {
  // A null out is accepted for length 0, because nothing is copied then.
  if (!valid(cursor, remain) || len < 0 || (out == nullptr && len > 0)) return WYR_ERR_INVALID_ARG;
  if (*remain < len) return WYR_ERR_BUFFER_TOO_SMALL;
  if (len > 0) std::memcpy(out, *cursor, static_cast<size_t>(len));
  *cursor += len;
  *remain -= len;
  return SUCCESS;
}

int wyr_set_bytes(char** cursor, int32_t* remain, const char* data, int32_t len) {
  if (!valid(cursor, remain) || len < 1 || data == nullptr) return WYR_ERR_INVALID_ARG;
  if (*remain < len) return WYR_ERR_BUFFER_TOO_SMALL;
  std::memcpy(*cursor, data, static_cast<size_t>(len));
  *cursor += len;
  *remain -= len;
  return SUCCESS;
}

// Reads the length first, then decides whether the cursor may stay moved. *out_len is filled as
// soon as the length is read, so after a refusal for capacity the caller still learns the size
// announced.
int wyr_get_string(char** cursor, int32_t* remain, char* out, int32_t capacity, uint32_t* out_len) {
  if (!valid(cursor, remain) || out_len == nullptr) return WYR_ERR_INVALID_ARG;
  char* start = *cursor;
  int32_t start_remain = *remain;
  int32_t len = 0;
  int rc = wyr_get_int32_from_lt(cursor, remain, &len);
  if (rc != SUCCESS) return rc;
  *out_len = static_cast<uint32_t>(len);
  if (out != nullptr) {
    // Comparing as unsigned also catches a negative length: -1 becomes 0xFFFFFFFF, more than any
    // capacity can be.
    if (capacity < 0 || static_cast<uint32_t>(capacity) < *out_len) {
      rc = WYR_ERR_BUFFER_TOO_SMALL;
    } else {
      rc = wyr_get_bytes(cursor, remain, out, len);  // len <= capacity, so not negative
    }
  }
  // The length read has already moved the cursor by 4, so a peek or a failure must put both values
  // back.
  if (out == nullptr || rc != SUCCESS) {
    *cursor = start;
    *remain = start_remain;
  }
  return rc;
}

int wyr_set_string(char** cursor, int32_t* remain, const char* data, int32_t len) {
  if (!valid(cursor, remain) || len < 1 || data == nullptr) return WYR_ERR_INVALID_ARG;
  // Subtracting from *remain avoids the overflow that len + 4 could have. With 10 bytes left a
  // text of 6 fits and one of 7 is refused before its length is written.
  if (*remain < 4 || *remain - 4 < len) return WYR_ERR_BUFFER_TOO_SMALL;
  int rc = wyr_set_int32_to_lt(cursor, remain, len);
  if (rc != SUCCESS) return rc;
  return wyr_set_bytes(cursor, remain, data, len);
}

int wyr_endian_init() {
  g_convert_little_endian.store(true, std::memory_order_relaxed);
  return SUCCESS;
}

// Answers from the flag without probing the machine, so it is false until wyr_endian_init() has
// run.
bool wyr_is_host_little_endian() { return g_convert_little_endian.load(std::memory_order_relaxed); }

bool wyr_is_host_big_endian() { return false; }

uint16_t wyr_reverse_u16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t wyr_reverse_u32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t wyr_reverse_u64(uint64_t v) { return __builtin_bswap64(v); }

uint16_t wyr_htons(uint16_t v) { return wyr_is_host_little_endian() ? wyr_reverse_u16(v) : v; }
// Reversing the bytes twice restores them, so one function serves both directions; the 32-bit and
// 64-bit pairs do the same.
uint16_t wyr_ntohs(uint16_t v) { return wyr_htons(v); }
uint32_t wyr_htonl(uint32_t v) { return wyr_is_host_little_endian() ? wyr_reverse_u32(v) : v; }
uint32_t wyr_ntohl(uint32_t v) { return wyr_htonl(v); }
uint64_t wyr_htonll(uint64_t v) { return wyr_is_host_little_endian() ? wyr_reverse_u64(v) : v; }
uint64_t wyr_ntohll(uint64_t v) { return wyr_htonll(v); }

int wyr_transform_big_endian(void* dst, const void* src, int32_t len) {
  // Null buffers or a length below 1 count as success, and dst is left untouched.
  if (dst == nullptr || src == nullptr || len <= 0) return SUCCESS;
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  // Four bytes 78 56 34 12 (hex) become 12 34 56 78. Working in place would overwrite source bytes
  // before they are read.
  for (int32_t i = 0; i < len; ++i) d[len - 1 - i] = s[i];
  return SUCCESS;
}
