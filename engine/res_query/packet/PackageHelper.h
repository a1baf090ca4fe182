// PackageHelper: the bounded cursor with which hub commands write their request
// packets and read their replies, little-endian whatever the host's order.
//
// It owns no memory: it walks a buffer its caller allocated and sized. A remaining
// count of -1 is the failed state; it is sticky, so a command pushes or pops all its
// fields and tests once at the end (IsFailed: 115016). A short operation never reads
// or writes outside the buffer and leaves the bytes and the cursor untouched.
//
// The string operations are the only failing ones that do not set the failed state
// (the length word of a PopString that runs past the packet stays consumed): every
// parser tests their result itself. IgnoreByte with a negative count and a Retreat
// before the buffer's start fail and set the failed state. Any thread; one cursor
// belongs to one caller.
#pragma once

#include <cstdint>
#include <string>

class PackageHelper {
 public:
  static constexpr int32_t kFailed = -1;

  PackageHelper(char* buffer, int32_t length);
  PackageHelper(const uint8_t* buffer, int32_t length)
      : PackageHelper(const_cast<char*>(reinterpret_cast<const char*>(buffer)), length) {}

  bool PushValue(uint8_t value);
  bool PushValue(uint16_t value);
  bool PushValue(uint32_t value);
  bool PushValue(uint64_t value);

  // The target is untouched on failure.
  bool PopValue(uint8_t& value);
  bool PopValue(uint16_t& value);
  bool PopValue(uint32_t& value);
  bool PopValue(int32_t& value);
  bool PopValue(uint64_t& value);

  bool PushString(const std::string& text);
  // A negative length means strlen(text). Writes the u32 length, then the bytes when
  // there is at least one. The length word does not fit: false, remaining unchanged;
  // the bytes do not fit: failed state.
  bool PushCStr(const char* text, int32_t length);
  // Length 0 or negative, or no room: failed state.
  bool PushBytes(const void* data, int32_t length);

  // Empties text, reads the u32 length and then that many bytes. Length word missing:
  // false, nothing consumed; length negative or above what remains: false, the word
  // stays consumed and the cursor is not failed.
  bool PopString(std::string& text);
  // Reads the u32 length; it must fit both what remains and capacity; capacity
  // becomes the length and the bytes are copied without a terminator. Any failure
  // sets the failed state and writes nothing to buffer.
  bool PopCStr(char* buffer, int32_t& capacity);
  // Exactly length bytes; a negative or too large length sets the failed state.
  bool PopBytes(void* buffer, int32_t length);
  // Skips n bytes; n negative or above what remains sets the failed state.
  bool IgnoreByte(int32_t n);
  // Reads a u32 length and skips that many bytes; as PopString on failure.
  bool IgnoreString();
  // Moves the cursor so that exactly n bytes remain (backwards when n exceeds what
  // remains). False when already failed; n negative or beyond the buffer's length
  // sets the failed state.
  bool Retreat(int32_t n);

  int32_t Remaining() const { return m_remain; }
  bool IsFailed() const { return m_remain < 0; }
  char* Cursor() const { return m_cursor; }
  // Bytes written or read so far; meaningless in the failed state.
  int32_t Consumed() const { return m_length - m_remain; }

 private:
  void Fail() { m_remain = kFailed; }

  char* m_cursor;
  int32_t m_remain;
  char* m_begin;     // where the buffer starts: Retreat never moves before it
  int32_t m_length;  // the buffer's length
};
