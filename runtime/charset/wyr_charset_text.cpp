// Text converters between GBK, Big5, UTF-8 and UCS-2 over the built-in tables, and the
// entry points that go through ICU when it is loaded.
#include <cstring>

#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_icu.h"

namespace {

// Capacity when the caller passes no output and only wants the size.
constexpr uint32_t kMeasureOnly = 0x0FFFFFFF;

// Number of bytes wyr_uft8_to_unicode reads at p (p[0] is not zero).
inline uint32_t utf8_read_length(const unsigned char* p) {
  if (p[0] >= 0xE0 && p[0] <= 0xEF && p[1] != 0 && p[2] != 0)
    return 3;
  if (p[0] >= 0xC0 && p[0] <= 0xEF && p[1] != 0)
    return 2;
  return 1;
}

// The shared walk of the byte-text converters. Unit is the output unit (char or uint16_t);
// lead_min the first byte that starts a multi-byte character; convert(in, out) writes one
// character and returns the units it wrote or -1; need is the room (in units, including
// the terminator) a character needs; in_step(in) the input bytes a character takes.
template <typename Unit, typename Convert, typename Step>
int convert_text(const char* in, uint32_t in_len, Unit* out, uint32_t* out_len, unsigned lead_min,
                 uint32_t need, Convert convert, Step in_step) {
  if (in == nullptr || out_len == nullptr || strnlen(in, in_len + 1u) != in_len)
    return -1;
  uint32_t cap = out != nullptr ? *out_len : kMeasureOnly;
  if (out != nullptr)
    memset(out, 0, static_cast<size_t>(cap) * sizeof(Unit));
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  Unit scratch[4];
  uint32_t written = 0;
  int chars = 0;
  for (uint32_t i = 0; i < in_len;) {
    if (p[i] < lead_min || i + 1 == in_len) {
      if (written >= cap)
        return -1;
      if (out != nullptr)
        out[written] = static_cast<Unit>(p[i]);
      ++written;
      ++i;
      continue;
    }
    if (cap - written < need)
      return -1;
    int n = convert(in + i, out != nullptr ? out + written : scratch);
    if (n < 0)
      return -1;
    written += static_cast<uint32_t>(n);
    i += in_step(p + i);
    ++chars;
  }
  if (written >= cap)
    return -1;  // no unit left for the terminator
  *out_len = written;
  return chars;
}

inline uint32_t two_bytes(const unsigned char*) {
  return 2;
}

// Maps a _str result onto 0 / -1, clearing the out length on failure.
inline int table_result(int rc, uint32_t* out_len) {
  if (rc >= 0)
    return 0;
  if (out_len != nullptr)
    *out_len = 0;
  return -1;
}

// One ICU conversion when ICU is loaded and there is an output to fill; true when it was
// tried (then *rc holds 0 or -1).
bool via_icu(const char* from, const char* to, const char* in, uint32_t in_len, char* out, uint32_t* out_len,
             int* rc) {
  if (out == nullptr || out_len == nullptr || in == nullptr || !wyr_load_icu_function())
    return false;
  *rc = wyr_icu_ucnv_convert_ex(from, to, in, in_len, out, out_len) ? 0 : -1;
  return true;
}

}  // namespace

int wyr_gbk_2_utf8_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  return convert_text(in, in_len, out, out_len, 0x81, 3, wyr_gbk_2_utf8_char, two_bytes);
}

int wyr_big5_2_utf8_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  return convert_text(in, in_len, out, out_len, 0xA1, 3, wyr_big5_2_utf8_char, two_bytes);
}

int wyr_utf8_2_gbk_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  auto one = [](const char* s, char* o) { return wyr_utf8_2_gbk_char(s, o) == 0 ? 2 : -1; };
  return convert_text(in, in_len, out, out_len, 0x80, 3, one, utf8_read_length);
}

int wyr_utf8_2_big5_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  auto one = [](const char* s, char* o) { return wyr_utf8_2_big5_char(s, o) == 0 ? 2 : -1; };
  return convert_text(in, in_len, out, out_len, 0x80, 3, one, utf8_read_length);
}

int wyr_big5_2_gbk_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  return convert_text(in, in_len, out, out_len, 0xA1, 3, wyr_big5_2_gbk_char, two_bytes);
}

int wyr_gbk_2_unicode_str(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len) {
  auto one = [](const char* s, uint16_t* o) { return wyr_gbk_2_unicode_char(s, o) == 0 ? 1 : -1; };
  return convert_text(in, in_len, out, out_len, 0x81, 2, one, two_bytes);
}

int wyr_big5_2_unicode_str(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len) {
  auto one = [](const char* s, uint16_t* o) { return wyr_big5_2_unicode_char(s, o) == 0 ? 1 : -1; };
  return convert_text(in, in_len, out, out_len, 0xA1, 2, one, two_bytes);
}

int wyr_unicode_2_gbk_str(const uint16_t* in, uint32_t in_len, char* out, uint32_t* out_len) {
  if (in == nullptr || out_len == nullptr)
    return -1;
  uint32_t cap = out != nullptr ? *out_len : kMeasureOnly;
  if (out != nullptr)
    memset(out, 0, cap);
  char scratch[2];
  uint32_t written = 0;
  int chars = 0;
  for (uint32_t i = 0; i < in_len && in[i] != 0; ++i) {
    if (in[i] < 0x80) {
      if (written >= cap)
        return -1;
      if (out != nullptr)
        out[written] = static_cast<char>(in[i]);
      ++written;
      continue;
    }
    if (cap - written < 3)
      return -1;
    if (wyr_unidoe_2_gbk_char(in[i], out != nullptr ? out + written : scratch) != 0)
      return -1;
    written += 2;
    ++chars;
  }
  if (written >= cap)
    return -1;
  *out_len = written;
  return chars;
}

int wyr_utf8_2_unicode(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len) {
  if (in == nullptr || out_len == nullptr)
    return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  auto cont = [&](uint32_t at) { return at < in_len && (p[at] & 0x80) != 0; };
  if (out == nullptr) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < in_len; ++count) {
      unsigned c = p[i];
      if (c < 0x80) {
        i += 1;
      } else if (c >= 0xC0 && c <= 0xDF) {
        if (!cont(i + 1))
          return -1;
        i += 2;
      } else if (c >= 0xE0) {
        if (!cont(i + 1))
          return -1;
        i += cont(i + 2) ? 3 : 2;
      } else {
        return -1;  // a continuation byte with no lead
      }
    }
    *out_len = count;
    return 0;
  }
  uint32_t cap = *out_len;
  if (cap == 0)
    return -1;
  memset(out, 0, static_cast<size_t>(cap) * sizeof(uint16_t));
  uint32_t written = 0;
  uint32_t i = 0;
  while (i < in_len) {
    unsigned c = p[i];
    if (c > 0xEF)
      break;  // four-byte forms have no UCS-2 point: the text ends here
    if (cap - written < 2)
      return -1;  // input left over and no room for it
    if (c < 0x80) {
      out[written++] = static_cast<uint16_t>(c);
      i += 1;
    } else if (c >= 0xE0 && cont(i + 1) && cont(i + 2)) {
      out[written++] = static_cast<uint16_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
      i += 3;
    } else if (c >= 0xC0 && cont(i + 1)) {
      out[written++] = static_cast<uint16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else {
      return -1;
    }
  }
  *out_len = written;
  return 0;
}

int wyr_unicode_2_utf8(const uint16_t* in, uint32_t in_len, char* out, uint32_t* out_len) {
  if (in == nullptr || out_len == nullptr)
    return -1;
  if (out == nullptr) {
    uint32_t need = 0;
    for (uint32_t i = 0; i < in_len && in[i] <= 0xFFE5; ++i)
      need += in[i] < 0x80 ? 1 : (in[i] < 0x800 ? 2 : 3);
    *out_len = need;
    return 0;
  }
  uint32_t cap = *out_len;
  if (cap == 0)
    return -1;
  memset(out, 0, cap);
  uint32_t written = 0;
  for (uint32_t i = 0; i < in_len; ++i) {
    if (in[i] > 0xFFE5)
      break;
    if (cap - written <= 3)
      return -1;  // input left over and no room for it
    written += static_cast<uint32_t>(wyr_unicode_to_uft8(in[i], out + written));
  }
  *out_len = written;
  return 0;
}

int wyr_gbk_2_utf8(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  int rc = 0;
  if (via_icu("gbk", "utf8", in, in_len, out, out_len, &rc))
    return rc;
  return table_result(wyr_gbk_2_utf8_str(in, in_len, out, out_len), out_len);
}

int wyr_big5_2_utf8(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  int rc = 0;
  if (via_icu("big5", "utf8", in, in_len, out, out_len, &rc))
    return rc;
  return table_result(wyr_big5_2_utf8_str(in, in_len, out, out_len), out_len);
}

int wyr_utf8_2_gbk(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  int rc = 0;
  if (via_icu("utf8", "gbk", in, in_len, out, out_len, &rc))
    return rc;
  return table_result(wyr_utf8_2_gbk_str(in, in_len, out, out_len), out_len);
}

int wyr_utf8_2_big5(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  int rc = 0;
  if (via_icu("utf8", "big5", in, in_len, out, out_len, &rc))
    return rc;
  return table_result(wyr_utf8_2_big5_str(in, in_len, out, out_len), out_len);
}

int wyr_big5_2_gbk(const char* in, uint32_t in_len, char* out, uint32_t* out_len) {
  int rc = 0;
  if (via_icu("big5", "gbk", in, in_len, out, out_len, &rc))
    return rc;
  return table_result(wyr_big5_2_gbk_str(in, in_len, out, out_len), out_len);
}

int wyr_gbk_2_unicode(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len) {
  return table_result(wyr_gbk_2_unicode_str(in, in_len, out, out_len), out_len);
}

int wyr_big5_2_unicode(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len) {
  return table_result(wyr_big5_2_unicode_str(in, in_len, out, out_len), out_len);
}

int wyr_unicode_2_gbk(const uint16_t* in, uint32_t in_len, char* out, uint32_t* out_len) {
  return table_result(wyr_unicode_2_gbk_str(in, in_len, out, out_len), out_len);
}
