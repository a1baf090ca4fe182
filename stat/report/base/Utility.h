// Utility: cursor helpers over raw bytes. A cursor is a byte pointer and a signed
// count of the bytes remaining, both advanced by each call; a call that needs more
// than remains answers -1 and moves nothing. No locks.
#pragma once

#include <cstdint>

namespace zvstat {

class Utility {
 public:
  static int set_int16_to_lt(uint8_t*& p, int32_t& remain, int16_t v);
  static int set_int32_to_lt(uint8_t*& p, int32_t& remain, int32_t v);
  static int set_int64_to_lt(uint8_t*& p, int32_t& remain, int64_t v);
  static int get_int16_from_lt(const uint8_t*& p, int32_t& remain, int16_t* v);
  static int get_int32_from_lt(const uint8_t*& p, int32_t& remain, int32_t* v);
  static int get_int64_from_lt(const uint8_t*& p, int32_t& remain, int64_t* v);
  static int set_int16_to_bg(uint8_t*& p, int32_t& remain, int16_t v);
  static int set_int32_to_bg(uint8_t*& p, int32_t& remain, int32_t v);
  static int set_int64_to_bg(uint8_t*& p, int32_t& remain, int64_t v);
  static int get_int16_from_bg(const uint8_t*& p, int32_t& remain, int16_t* v);
  static int get_int32_from_bg(const uint8_t*& p, int32_t& remain, int32_t* v);
  static int get_int64_from_bg(const uint8_t*& p, int32_t& remain, int64_t* v);
  static int set_int8(uint8_t*& p, int32_t& remain, int8_t v);
  static int get_int8(const uint8_t*& p, int32_t& remain, int8_t* v);
  // Raw bytes; set_bytes of length 0 fails.
  static int set_bytes(uint8_t*& p, int32_t& remain, const void* bytes, int32_t length);
  static int get_bytes(const uint8_t*& p, int32_t& remain, void* bytes, int32_t length);
  // A 32-bit little-endian count, then the bytes. An empty text writes the count 0
  // and answers -1.
  static int set_string(uint8_t*& p, int32_t& remain, const char* text, int32_t length);
  // Reads the count into *count; with no destination moves back and answers 0 with
  // the count only; a count above capacity (or more than remains) moves back and fails.
  static int get_string(const uint8_t*& p, int32_t& remain, char* dest, int32_t capacity, int32_t* count);

  // The current Unix time in whole seconds (wall clock: stored in reports).
  static uint64_t get_current_time_by_seconds();
  // Marks the host as little-endian; runs at every instance start.
  static void bytebuffer_init();
  static bool is_little_endian() { return s_little_endian; }

 private:
  static bool s_little_endian;
};

}  // namespace zvstat
