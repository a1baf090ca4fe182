// ProtocolHelper: the bounded cursor of the query module (and of the task layer's
// one-time import of its old store) for building and reading packets.
//
// It walks a buffer its caller owns; integers are in the host's byte order
// (little-endian on every platform the engine runs on), texts are a u32 length and
// the bytes. No operation reads or writes outside [buffer, buffer + size). Any thread;
// one cursor belongs to one caller.
#pragma once

#include <cstdint>
#include <string>

class ProtocolHelper {
 public:
  ProtocolHelper(char* buffer, int32_t size);
  ProtocolHelper(const uint8_t* buffer, int32_t size)
      : ProtocolHelper(const_cast<char*>(reinterpret_cast<const char*>(buffer)), size) {}

  // Copies n bytes at the offset; the new offset, or -1 (nothing written) when they
  // do not fit or n is negative.
  int32_t push(const void* bytes, int32_t n);
  template <class T>
  int32_t push(T value) {
    return push(&value, static_cast<int32_t>(sizeof value));
  }
  // The u32 length, then the bytes. -1 when the length does not fit; when only the
  // bytes do not fit, -1 with the length written and the offset past it.
  int32_t pushString(const std::string& text);

  // The value at the offset and status 1; too few bytes: 0, the offset unchanged and
  // status -1.
  uint8_t getUint8(int32_t* status = nullptr);
  uint16_t getUint16(int32_t* status = nullptr);
  uint32_t getUint32(int32_t* status = nullptr);
  uint64_t getUint64(int32_t* status = nullptr);
  // A u32 length and that many bytes. Too few bytes for the length: empty, status -1;
  // a length beyond the remaining bytes: empty, status -2, the offset past the length.
  std::string getString(int32_t* status = nullptr);
  // n bytes as text; too few (or n negative): empty, status -2, offset unchanged.
  std::string getString(int32_t n, int32_t* status);
  // Copies n bytes and a terminating zero into destination (n + 1 bytes); -1 when too
  // few remain, else 1.
  int32_t getString(char* destination, int32_t n);
  // The n bytes at the offset, the offset advanced; too few: null, status -1.
  const char* getBuf(int32_t n, int32_t* status = nullptr);

  int32_t getOff() const { return m_offset; }
  int32_t getRemain() const { return m_size - m_offset; }

 private:
  bool Take(void* out, int32_t n, int32_t* status);

  char* m_buffer;
  int32_t m_size;
  int32_t m_offset = 0;
};
