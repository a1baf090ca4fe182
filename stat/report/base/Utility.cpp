/*
 * Encodes and decodes integers, byte runs and counted strings through a cursor the caller owns,
 * its pointer and remaining count moving together. The fixed-width calls share two templates that
 * build values by shifting, so the layout follows the order asked for and not the host's; the
 * s_little_endian flag plays no part in it. The string calls put a little-endian 32-bit count in
 * front of the bytes using the same helpers.
 */
#include "stat/report/base/Utility.h"

#include <sys/time.h>

#include <cstring>
#include <type_traits>

namespace zvstat {

bool Utility::s_little_endian = true;

namespace {

template <class T>
int set_ordered(uint8_t*& p, int32_t& remain, T v, bool little) {
  constexpr int32_t n = sizeof(T);
  if (p == nullptr || remain < n)
    return -1;
  using U = std::make_unsigned_t<T>;
  // Shifting the unsigned form keeps sign bits out of the result. For the 16-bit value 0x1234,
  // little order uses shifts 0 and 8 and stores 34 12; big order uses 8 and 0 and stores 12 34.
  U u = static_cast<U>(v);
  for (int32_t i = 0; i < n; ++i) {
    const int shift = little ? i * 8 : (n - 1 - i) * 8;
    p[i] = static_cast<uint8_t>(u >> shift);
  }
  p += n;
  remain -= n;
  return 0;
}

template <class T>
int get_ordered(const uint8_t*& p, int32_t& remain, T* v, bool little) {
  constexpr int32_t n = sizeof(T);
  if (p == nullptr || v == nullptr || remain < n)
    return -1;
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int shift = little ? i * 8 : (n - 1 - i) * 8;
    // Types narrower than int are promoted by the shift and the OR, so the casts bring each step
    // back to the width of T.
    u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[i]) << shift));
  }
  *v = static_cast<T>(u);
  p += n;
  remain -= n;
  return 0;
}

}  // namespace

int Utility::set_int16_to_lt(uint8_t*& p, int32_t& r, int16_t v) { return set_ordered(p, r, v, true); }
int Utility::set_int32_to_lt(uint8_t*& p, int32_t& r, int32_t v) { return set_ordered(p, r, v, true); }
int Utility::set_int64_to_lt(uint8_t*& p, int32_t& r, int64_t v) { return set_ordered(p, r, v, true); }
int Utility::get_int16_from_lt(const uint8_t*& p, int32_t& r, int16_t* v) { return get_ordered(p, r, v, true); }
int Utility::get_int32_from_lt(const uint8_t*& p, int32_t& r, int32_t* v) { return get_ordered(p, r, v, true); }
int Utility::get_int64_from_lt(const uint8_t*& p, int32_t& r, int64_t* v) { return get_ordered(p, r, v, true); }
int Utility::set_int16_to_bg(uint8_t*& p, int32_t& r, int16_t v) { return set_ordered(p, r, v, false); }
int Utility::set_int32_to_bg(uint8_t*& p, int32_t& r, int32_t v) { return set_ordered(p, r, v, false); }
int Utility::set_int64_to_bg(uint8_t*& p, int32_t& r, int64_t v) { return set_ordered(p, r, v, false); }
int Utility::get_int16_from_bg(const uint8_t*& p, int32_t& r, int16_t* v) { return get_ordered(p, r, v, false); }
int Utility::get_int32_from_bg(const uint8_t*& p, int32_t& r, int32_t* v) { return get_ordered(p, r, v, false); }
int Utility::get_int64_from_bg(const uint8_t*& p, int32_t& r, int64_t* v) { return get_ordered(p, r, v, false); }
// A single byte has no order: the shift is 0 either way, so the flag passed here makes no
// difference.
int Utility::set_int8(uint8_t*& p, int32_t& r, int8_t v) { return set_ordered(p, r, v, true); }
int Utility::get_int8(const uint8_t*& p, int32_t& r, int8_t* v) { return get_ordered(p, r, v, true); }

int Utility::set_bytes(uint8_t*& p, int32_t& remain, const void* bytes, int32_t length) {
  if (p == nullptr || bytes == nullptr || length <= 0 || remain < length)
    return -1;
  std::memcpy(p, bytes, static_cast<size_t>(length));
  p += length;
  remain -= length;
  return 0;
}

int Utility::get_bytes(const uint8_t*& p, int32_t& remain, void* bytes, int32_t length) {
  if (p == nullptr || bytes == nullptr || length < 0 || remain < length)
    return -1;
  if (length > 0)
    std::memcpy(bytes, p, static_cast<size_t>(length));
  p += length;
  remain -= length;
  return 0;
}

int Utility::set_string(uint8_t*& p, int32_t& remain, const char* text, int32_t length) {
  if (text == nullptr || length < 0)
    length = 0;
  // Room for count and bytes is checked together before anything is written, so a text that does
  // not fit leaves no lone count behind. With 10 bytes remaining, length 6 fits and 7 is refused.
  // Testing remain < 4 first keeps the subtraction from going negative.
  if (p == nullptr || remain < 4 || length > remain - 4)
    return -1;
  set_int32_to_lt(p, remain, length);
  if (length == 0)
    return -1;
  return set_bytes(p, remain, text, length);
}

int Utility::get_string(const uint8_t*& p, int32_t& remain, char* dest, int32_t capacity, int32_t* count) {
  int32_t n = 0;
  if (get_int32_from_lt(p, remain, &n) != 0)
    return -1;
  if (count)
    *count = n;
  // Lets a caller ask for the size first and then call again with memory, as the cursor is back on
  // the count. The count is handed out as read, before the range checks below, so it may be
  // negative or larger than what remains.
  if (dest == nullptr) {
    p -= 4;
    remain += 4;
    return 0;
  }
  // The count comes from the data, so it is checked against both the destination and the bytes
  // left; remain no longer includes the count's own 4 bytes here. The negative test matters
  // because the size_t cast would turn such a count into a huge length.
  if (n < 0 || n > capacity || n > remain) {
    p -= 4;
    remain += 4;
    return -1;
  }
  if (n > 0)
    std::memcpy(dest, p, static_cast<size_t>(n));
  p += n;
  remain -= n;
  return 0;
}

uint64_t Utility::get_current_time_by_seconds() {
  struct timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec);
}

void Utility::bytebuffer_init() { s_little_endian = true; }

}  // namespace zvstat
