// glibc's iconv(3) as the reference the character-set tests compare against.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <string>

namespace charset_test {

// Converts in from one charset to another with glibc's iconv; false when any byte of
// the input has no conversion.
inline bool iconv_convert(const char* from, const char* to, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::string buf(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = buf.data();
  size_t dst_left = buf.size();
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || src_left != 0)
    return false;
  buf.resize(buf.size() - dst_left);
  *out = buf;
  return true;
}

// The text in the given charset; empty when iconv cannot convert it.
inline std::string encode(const char* charset, const std::string& utf8) {
  std::string out;
  return iconv_convert("UTF-8", charset, utf8, &out) ? out : std::string();
}

// Two bytes of a double-byte code, lead first.
inline std::string code_bytes(unsigned code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

}  // namespace charset_test
