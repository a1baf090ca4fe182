// BufferStream: a read/write position over a ZVStatBuffer, in the machine's byte
// order (little-endian here). Every operation answers 0, or -1 without moving when
// the position is at or past the end or the buffer cannot hold the bytes. One thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stat/report/base/ZVStatBuffer.h"

namespace zvstat {

class BufferStream {
 public:
  // Takes a reference on buffer (may be null: every operation then fails).
  explicit BufferStream(ZVStatBuffer* buffer);
  ~BufferStream();
  BufferStream(const BufferStream&) = delete;
  BufferStream& operator=(const BufferStream&) = delete;

  int write_char(char v) { return put(&v, 1); }
  int read_char(char* v) { return get(v, 1); }
  int write_byte(uint8_t v) { return put(&v, 1); }
  int read_byte(uint8_t* v) { return get(v, 1); }
  int write_short(int16_t v) { return put(&v, 2); }
  int read_short(int16_t* v) { return get(v, 2); }
  int write_ushort(uint16_t v) { return put(&v, 2); }
  int read_ushort(uint16_t* v) { return get(v, 2); }
  int write_int32(int32_t v) { return put(&v, 4); }
  int read_int32(int32_t* v) { return get(v, 4); }
  int write_uint32(uint32_t v) { return put(&v, 4); }
  int read_uint32(uint32_t* v) { return get(v, 4); }
  int write_int64(int64_t v) { return put(&v, 8); }
  int read_int64(int64_t* v) { return get(v, 8); }
  int write_uint64(uint64_t v) { return put(&v, 8); }
  int read_uint64(uint64_t* v) { return get(v, 8); }

  // Length 0 succeeds without effect; no memory fails.
  int write_bytes(const void* memory, uint32_t length);
  int read_bytes(void* memory, uint32_t length, uint32_t* done = nullptr);
  // The text and its NUL terminator.
  int write_utf8_string(const char* text);
  // Exactly length bytes (no terminator is added); length 0 fails.
  int read_utf8_string(char* out, uint32_t length);

  // A u16 count, then the bytes. Writing a count of 0 fails; when the bytes do not
  // fit the position moves back over the count. A read whose count exceeds capacity
  // fails (moving back); a read into no memory reports the count and fails.
  int write_bytes_with_short_length(const void* memory, uint16_t length);
  int read_bytes_with_short_length(void* memory, uint16_t capacity, uint16_t* count);
  int write_utf8_string_with_short_length(const char* text);
  int read_utf8_string_with_short_length(char* out, uint16_t capacity, uint16_t* count);
  // A u32 count, then the bytes; a count of 0 writes the count alone.
  int write_bytes_with_int_length(const void* memory, uint32_t length);
  int read_bytes_with_int_length(void* memory, uint32_t capacity, uint32_t* count);
  int write_utf8_with_int_length(const char* text);
  int read_utf8_with_int_length(char* out, uint32_t capacity, uint32_t* count);

  int64_t get_current_pos() const { return m_pos; }
  // origin 0 start, 1 current, 2 end; a position outside [0, size] fails.
  int set_current_pos(int64_t offset, int origin);

 private:
  int put(const void* v, size_t n);
  int get(void* v, size_t n);
  bool fits(size_t n) const;

  ZVStatBuffer* m_buffer;
  int64_t m_pos = 0;
};

}  // namespace zvstat
