// A little-endian byte writer for the tests' own peer protocol frames: how another
// peer of any version lays a command out, written from the field tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class WireWriter {
 public:
  WireWriter& U8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  WireWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  WireWriter& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
      m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  WireWriter& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_bytes.insert(m_bytes.end(), b, b + n);
    return *this;
  }
  WireWriter& Raw(const std::string& s) { return Raw(s.data(), s.size()); }
  // A u32 count and the bytes.
  WireWriter& Str(const std::string& s) { return U32(static_cast<uint32_t>(s.size())).Raw(s); }
  // The 9-byte header with the length field left for Finish.
  WireWriter& Header(uint32_t version, uint8_t command) { return U32(version).U32(0).U8(command); }
  // Sets the length field to the bytes after it.
  std::vector<uint8_t> Finish() {
    const uint32_t length = static_cast<uint32_t>(m_bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
      m_bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return m_bytes;
  }
  std::vector<uint8_t>& bytes() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// Reads little-endian fields of a built command back, for the byte-exact rows.
inline uint32_t LeU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint64_t LeU64(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint64_t>(LeU32(b, at)) | static_cast<uint64_t>(LeU32(b, at + 4)) << 32;
}
