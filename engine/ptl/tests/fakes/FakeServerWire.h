// The byte code of the test's peer-to-peer servers (FakeNatCheckServer, FakeNatServer,
// FakeSuperNode, FakePingServer), kept apart from the engine's cursor so that a fault
// in one is not mirrored by the other: little-endian integers, IPv4 addresses as their
// 4 bytes in network order, peer ids as a u32 count and the bytes.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace fake_wire {

class Out {
 public:
  Out& U8(uint32_t v) {
    m_bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Out& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  Out& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  // An address held in network order goes out as its bytes, first octet first.
  Out& Ip(uint32_t network_order) {
    const auto* b = reinterpret_cast<const unsigned char*>(&network_order);
    return U8(b[0]).U8(b[1]).U8(b[2]).U8(b[3]);
  }
  Out& Raw(const std::string& bytes) {
    m_bytes += bytes;
    return *this;
  }
  // A peer id field: the count and 16 bytes (zero padded).
  Out& Id(const std::string& id) {
    std::string padded = id.substr(0, 16);
    padded.resize(16, '\0');
    return U32(16).Raw(padded);
  }
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Reads from a datagram; a read past its end gives 0 and marks the reader short.
class In {
 public:
  explicit In(const std::string& bytes) : m_bytes(bytes) {}
  uint32_t U8() {
    if (m_at + 1 > m_bytes.size()) {
      m_short = true;
      return 0;
    }
    return static_cast<unsigned char>(m_bytes[m_at++]);
  }
  uint32_t U16() {
    const uint32_t lo = U8();
    return lo | (U8() << 8);
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (U16() << 16);
  }
  uint32_t Ip() {
    uint32_t v = 0;
    auto* b = reinterpret_cast<unsigned char*>(&v);
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<unsigned char>(U8());
    return v;
  }
  std::string Raw(size_t n) {
    if (m_at + n > m_bytes.size()) {
      m_short = true;
      m_at = m_bytes.size();
      return std::string();
    }
    std::string s = m_bytes.substr(m_at, n);
    m_at += n;
    return s;
  }
  // A peer id field; the count must be 16.
  std::string Id() {
    if (U32() != 16)
      m_short = true;
    return Raw(16);
  }
  void Skip(size_t n) { Raw(n); }
  size_t at() const { return m_at; }
  bool short_read() const { return m_short; }

 private:
  const std::string& m_bytes;
  size_t m_at = 0;
  bool m_short = false;
};

inline uint32_t Addr(const char* dotted) { return inet_addr(dotted); }

}  // namespace fake_wire
