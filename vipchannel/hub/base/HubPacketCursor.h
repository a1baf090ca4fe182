// The bounded writer and reader every member hub packet goes through.
//
// HubPacketWriter fills a work area of fixed capacity (102400 bytes for a request);
// a write that does not fit marks it failed and writes nothing more, so a request
// that is too large is refused instead of running past the area. HubReadCursor
// reads little-endian fields from a reply between a start and an end it never
// passes: a field that would reach past the end fails the cursor, and a failed
// cursor stays failed and reads nothing more. Both are plain values of one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The hub family's own result codes.
constexpr uint32_t kHubReplyMalformed = 11110;   // undecryptable, oversized or truncated reply
constexpr uint32_t kHubRequestTooLarge = 11111;  // the request does not fit its work area
constexpr uint32_t kHubEntryMismatch = 88;       // a list entry's length does not match its fields
// Sizes of the request work area and the largest reply accepted.
constexpr uint32_t kHubWorkAreaSize = 102400;
constexpr uint32_t kHubMaxReplySize = 10485760;

class HubPacketWriter {
 public:
  explicit HubPacketWriter(size_t capacity = kHubWorkAreaSize) : m_capacity(capacity) {}

  template <class T>
  void Put(T value) {
    if (!Room(sizeof(T)))
      return;
    for (size_t i = 0; i < sizeof(T); ++i)
      m_bytes.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
  }
  void PutU8(uint8_t v) { Put(v); }
  void PutU16(uint16_t v) { Put(v); }
  void PutU32(uint32_t v) { Put(v); }
  void PutU64(uint64_t v) { Put(v); }
  void PutBytes(const void* data, size_t n);
  void PutZeros(size_t n);
  // Overwrites four bytes already written (a length field filled in afterwards).
  void SetU32At(size_t offset, uint32_t value);

  bool ok() const { return m_ok; }
  size_t size() const { return m_bytes.size(); }
  size_t capacity() const { return m_capacity; }
  std::string& bytes() { return m_bytes; }
  const std::string& bytes() const { return m_bytes; }

 private:
  bool Room(size_t n);

  std::string m_bytes;
  size_t m_capacity;
  bool m_ok = true;
};

class HubReadCursor {
 public:
  HubReadCursor(const char* data, size_t size, size_t offset = 0);
  explicit HubReadCursor(const std::string& data, size_t offset = 0) : HubReadCursor(data.data(), data.size(), offset) {}

  // Reads a little-endian value: false (and *out 0) once past the end.
  template <class T>
  bool Get(T* out) {
    T v = 0;
    if (!Room(sizeof(T))) {
      *out = 0;
      return false;
    }
    for (size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>(v | (static_cast<T>(static_cast<uint8_t>(m_data[m_pos + i])) << (8 * i)));
    m_pos += sizeof(T);
    *out = v;
    return true;
  }
  // Steps over n bytes.
  bool Skip(size_t n);
  // Hands out the next n bytes and steps over them.
  bool Take(size_t n, const char** out);
  // A length-prefixed text as it stands.
  bool GetText(std::string* out);
  // Steps over a length-prefixed text.
  bool SkipText();

  void Fail() { m_ok = false; }
  bool ok() const { return m_ok; }
  size_t pos() const { return m_pos; }
  size_t left() const { return m_ok ? m_size - m_pos : 0; }

 private:
  bool Room(size_t n);

  const char* m_data;
  size_t m_size;
  size_t m_pos;
  bool m_ok = true;
};
