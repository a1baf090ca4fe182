// wyr_iconv::to_utf8: guess, convert, and make sure the answer is valid UTF-8.
#include "runtime/charset/wyr_iconv.h"

#include <cstdint>

#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_icu.h"

namespace wyr_iconv {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

inline bool is_continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

// Length of the valid UTF-8 sequence at p with n bytes left, 0 when none starts there.
size_t utf8_sequence(const unsigned char* p, size_t n) {
  unsigned c = p[0];
  if (c < 0x80)
    return 1;
  if (c >= 0xC2 && c <= 0xDF)
    return n >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return n >= 3 && p[1] >= lo && p[1] <= hi && is_continuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return n >= 4 && p[1] >= lo && p[1] <= hi && is_continuation(p[2]) && is_continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

// Replaces every byte at which no valid sequence starts with U+FFFD.
std::string sanitize_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t len = utf8_sequence(p + i, n - i);
    if (len == 0) {
      out.append(kReplacement, 3);
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

inline bool gbk_trail(unsigned t) {
  return t >= 0x40 && t <= 0xFE && t != 0x7F;
}

inline bool big5_trail(unsigned t) {
  return (t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE);
}

// Table conversion that never fails: each two-byte code with no character, each byte
// that cannot start one and each lead byte without a trail becomes U+FFFD. The output
// is sized for the worst case (every input byte growing to three).
std::string double_byte_to_utf8(const std::string& text, bool big5) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  std::string out(n * 3 + 1, '\0');  // +1: the character writer may add a zero byte
  char* w = out.data();
  unsigned lead_min = big5 ? 0xA1 : 0x81;
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      ++i;
      continue;
    }
    bool lead = c >= lead_min && c <= 0xFE;
    bool trail = lead && i + 1 < n && (big5 ? big5_trail(p[i + 1]) : gbk_trail(p[i + 1]));
    if (!trail) {
      for (char r : {kReplacement[0], kReplacement[1], kReplacement[2]})
        *w++ = r;
      ++i;
      continue;
    }
    uint16_t cp = 0;
    const char* code = text.data() + i;
    int rc = big5 ? wyr_big5_2_unicode_char(code, &cp) : wyr_gbk_2_unicode_char(code, &cp);
    int written = rc == 0 ? wyr_unicode_to_uft8(cp, w) : -1;
    if (written < 0) {
      for (char r : {kReplacement[0], kReplacement[1], kReplacement[2]})
        *w++ = r;
    } else {
      w += written;
    }
    i += 2;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

// The ICU converter for the guessed code page, when ICU is on; false when it is off or
// fails or gives something that is not valid UTF-8.
bool icu_to_utf8(const std::string& text, int code_page, std::string* result) {
  if (!wyr_load_icu_function() || text.size() > 0x0FFFFFFF / 3)
    return false;
  std::string out(text.size() * 3 + 1, '\0');
  auto len = static_cast<uint32_t>(out.size());
  auto in_len = static_cast<uint32_t>(text.size());
  int rc = code_page == CODE_PAGE_GBK ? wyr_gbk_2_utf8(text.data(), in_len, out.data(), &len)
                                      : wyr_big5_2_utf8(text.data(), in_len, out.data(), &len);
  if (rc != 0 || !is_valid_utf8(out.data(), len))
    return false;
  out.resize(len);
  *result = std::move(out);
  return true;
}

}  // namespace

bool is_valid_utf8(const char* bytes, size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < len;) {
    size_t n = utf8_sequence(p + i, len - i);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

std::string to_utf8(const std::string& text) {
  // A name that already is valid UTF-8 stays as it is. The code-page guess counts
  // pairs, and common UTF-8 names ("café", an emoji, short kana) score as GBK pairs;
  // converting them again would turn a correct name into a wrong one. A GBK or Big5
  // text that happens to be valid UTF-8 is rare beyond a character or two.
  if (is_valid_utf8(text.data(), text.size()))
    return text;
  int code_page = wyr_conjecture_code_page(text.c_str());
  if (code_page == CODE_PAGE_GBK || code_page == CODE_PAGE_BIG5) {
    std::string converted;
    if (icu_to_utf8(text, code_page, &converted))
      return converted;
    return double_byte_to_utf8(text, code_page == CODE_PAGE_BIG5);
  }
  // Guessed plain or UTF-8 but not valid: a damaged or cut name. Each byte that starts
  // no valid sequence becomes U+FFFD, so the answer is valid UTF-8.
  return sanitize_utf8(text);
}

}  // namespace wyr_iconv
