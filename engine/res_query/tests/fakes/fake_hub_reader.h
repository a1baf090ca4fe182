// The fakes' own little-endian packet reader and writer, sharing nothing with the
// engine's cursors, so that a mistake in those cannot pass a test. A read past the
// end fails and stays failed. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace fake_hub {

class FieldReader {
 public:
  explicit FieldReader(std::string bytes) : m_bytes(std::move(bytes)) {}
  template <class T>
  T Get() {
    T v = 0;
    if (!m_ok || m_pos + sizeof(T) > m_bytes.size()) {
      m_ok = false;
      return v;
    }
    for (size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>(v | (static_cast<T>(static_cast<uint8_t>(m_bytes[m_pos + i])) << (8 * i)));
    m_pos += sizeof(T);
    return v;
  }
  template <class T>
  bool Get(T* out) {
    *out = Get<T>();
    return m_ok;
  }
  std::string Text() {
    const uint32_t n = Get<uint32_t>();
    if (!m_ok || n > m_bytes.size() - m_pos) {
      m_ok = false;
      return std::string();
    }
    std::string t = m_bytes.substr(m_pos, n);
    m_pos += n;
    return t;
  }
  bool Text(std::string* out) {
    *out = Text();
    return m_ok;
  }
  void Skip(size_t n) {
    if (!m_ok || n > m_bytes.size() - m_pos)
      m_ok = false;
    else
      m_pos += n;
  }
  bool ok() const { return m_ok; }
  size_t pos() const { return m_pos; }
  size_t left() const { return m_ok ? m_bytes.size() - m_pos : 0; }
  bool Done() const { return m_ok && m_pos == m_bytes.size(); }

 private:
  std::string m_bytes;
  size_t m_pos = 0;
  bool m_ok = true;
};

template <class T>
void PutValue(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
}

inline void PutText(std::string& out, const std::string& text) {
  PutValue(out, static_cast<uint32_t>(text.size()));
  out += text;
}

}  // namespace fake_hub
