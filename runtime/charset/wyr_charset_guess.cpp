// The code-page guess and the converters that pick their source by it.
#include <cstring>

#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_icu.h"

namespace {

// Class counters of one candidate: first-level (odd classes), common (classes sharing a
// bit with 0x13), class 4 and class 8.
struct ClassCounts {
  int first = 0;
  int common = 0;
  int ext_low = 0;
  int ext_high = 0;

  void count(uint16_t gbk_code) {
    int type = wyr_get_gbk_type(gbk_code);
    if ((type & 1) != 0)
      ++first;
    if (wyr_is_gbk_type(type, kGbkCommonMask))
      ++common;
    else if (type == GBK_CHAR_EXT_LOW)
      ++ext_low;
    else if (type == GBK_CHAR_EXT_HIGH)
      ++ext_high;
  }
};

inline uint16_t code_of(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint16_t code_of(const char* p) {
  return code_of(reinterpret_cast<const unsigned char*>(p));
}

inline bool is_continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

// Decision between UTF-8 and one double-byte candidate (GBK or Big5) that leads with
// n characters and class counts d; u are the UTF-8 scan's counts with u_seq sequences
// and u_none sequences without a GBK equivalent.
int decide(int candidate, int n, const ClassCounts& d, int u_seq, int u_none, const ClassCounts& u) {
  if (n == 0)
    return CODE_PAGE_UTF8;
  if (u_seq == 0)
    return candidate;
  if (u.ext_low == 0 && u.common == 0 && u.ext_high == 0 && d.common == 0 && u_none > 0)
    return CODE_PAGE_UTF8;
  if (n == d.common)
    return d.first > u.first ? candidate : CODE_PAGE_UTF8;
  if (u_seq == u_none + u.common)
    return CODE_PAGE_UTF8;
  if (d.common > u.common)
    return d.first > u.first ? candidate : CODE_PAGE_UTF8;
  if (d.common < u.common)
    return CODE_PAGE_UTF8;
  // Equal common counts: weigh the extension classes.
  int x = u_none + u.common + u.ext_low;
  if (n == d.common + d.ext_low) {
    if (d.ext_low > u.ext_low || u_seq != x)
      return candidate;
  } else {
    if (u_seq == x)
      return CODE_PAGE_UTF8;
    if (d.ext_low > u.ext_low)
      return candidate;
  }
  if (d.ext_low < u.ext_low)
    return CODE_PAGE_UTF8;
  if (d.ext_high > u.ext_low)
    return candidate;
  return d.ext_high >= u.ext_high ? candidate : CODE_PAGE_UTF8;
}

// Copies a text that already is in the target form. What fits is copied; a text that
// does not fit whole (with its terminator when there is room for one) gives -1.
int copy_text(const char* text, uint32_t len, char* out, uint32_t* out_len) {
  if (out == nullptr) {
    *out_len = len;
    return 0;
  }
  uint32_t n = len < *out_len ? len : *out_len;
  memcpy(out, text, n);
  if (len < *out_len) {
    out[len] = 0;
    *out_len = len;
    return 0;
  }
  return len == *out_len ? 0 : -1;
}

inline bool bad_args(const char* text, uint32_t len, const uint32_t* out_len) {
  return text == nullptr || len == 0 || out_len == nullptr;
}

}  // namespace

bool wyr_is_acp_page_code(const char* text, uint32_t len) {
  if (text == nullptr)
    return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (uint32_t i = 0; i < len && p[i] != 0; ++i) {
    if (p[i] >= 0x81)
      return false;
  }
  return true;
}

int wyr_conjecture_code_page_impl(const char* text) {
  if (text == nullptr)
    return CODE_PAGE_PLAIN;
  const auto* p = reinterpret_cast<const unsigned char*>(text);

  // 1. Pair scan: every byte from 0x81 to 0xFE starts a two-byte code for both
  // double-byte candidates; a candidate drops out (count 0) at its first non-character.
  bool gbk_on = true;
  bool big5_on = true;
  int g = 0;
  int b = 0;
  ClassCounts gc;
  ClassCounts bc;
  for (size_t i = 0; (gbk_on || big5_on) && p[i] != 0;) {
    if (p[i] < 0x81 || p[i] == 0xFF) {
      ++i;
      continue;
    }
    if (p[i + 1] == 0) {
      g = 0;
      b = 0;
      break;
    }
    uint16_t code = code_of(p + i);
    if (gbk_on) {
      if (is_gbk_char(code)) {
        ++g;
        gc.count(code);
      } else {
        g = 0;
        gbk_on = false;
      }
    }
    if (big5_on) {
      if (is_big5_char(code)) {
        ++b;
        uint16_t cp = 0;
        char gbk[2];
        if (wyr_big5_2_unicode_char(text + i, &cp) == 0 && wyr_unidoe_2_gbk_char(cp, gbk) == 0)
          bc.count(code_of(gbk));
      } else {
        b = 0;
        big5_on = false;
      }
    }
    i += 2;
  }

  // 2. UTF-8 scan: every byte from 0x81 to 0xFE must start a two- or three-byte form.
  int u = 0;
  int u_none = 0;
  ClassCounts uc;
  for (size_t i = 0; p[i] != 0;) {
    if (p[i] < 0x81 || p[i] == 0xFF) {
      ++i;
      continue;
    }
    if (p[i] < 0xC0 || p[i] > 0xEF || !is_continuation(p[i + 1])) {
      u = 0;
      break;
    }
    char gbk[2];
    if (wyr_utf8_2_gbk_char(text + i, gbk) != 0)
      ++u_none;
    else
      uc.count(code_of(gbk));
    i += (p[i] >= 0xE0 && is_continuation(p[i + 2])) ? 3 : 2;
    ++u;
  }

  // 3. Decision.
  if (g == 0 && b == 0 && u == 0)
    return CODE_PAGE_PLAIN;
  if (g >= b)
    return decide(CODE_PAGE_GBK, g, gc, u, u_none, uc);
  return decide(CODE_PAGE_BIG5, b, bc, u, u_none, uc);
}

int wyr_conjecture_code_page(const char* text) {
  if (text == nullptr)
    return CODE_PAGE_PLAIN;
  if (wyr_load_icu_function())
    return wyr_icu_code_page_detect(text, static_cast<uint32_t>(strlen(text)));
  return wyr_conjecture_code_page_impl(text);
}

int wyr_special_format_to_gbk(CODE_PAGE from, const char* text, uint32_t len, char* out, uint32_t* out_len) {
  if (bad_args(text, len, out_len))
    return -1;
  switch (from) {
    case CODE_PAGE_UTF8:
      return wyr_utf8_2_gbk(text, len, out, out_len);
    case CODE_PAGE_BIG5:
      return wyr_big5_2_gbk(text, len, out, out_len);
    default:
      return copy_text(text, len, out, out_len);
  }
}

int wyr_special_format_to_utf8(CODE_PAGE from, const char* text, uint32_t len, char* out, uint32_t* out_len) {
  if (bad_args(text, len, out_len))
    return -1;
  switch (from) {
    case CODE_PAGE_GBK:
      return wyr_gbk_2_utf8(text, len, out, out_len);
    case CODE_PAGE_BIG5:
      return wyr_big5_2_utf8(text, len, out, out_len);
    default:
      return copy_text(text, len, out, out_len);
  }
}

int wyr_special_format_to_big5(CODE_PAGE from, const char* text, uint32_t len, char* out, uint32_t* out_len) {
  if (bad_args(text, len, out_len))
    return -1;
  switch (from) {
    case CODE_PAGE_UTF8:
      return wyr_utf8_2_big5(text, len, out, out_len);
    case CODE_PAGE_GBK:
      return 1;  // no GBK to Big5 converter
    default:
      return copy_text(text, len, out, out_len);
  }
}

int wyr_any_format_to_gbk(const char* text, uint32_t len, char* out, uint32_t* out_len) {
  if (bad_args(text, len, out_len))
    return -1;
  if (wyr_load_icu_function())
    return wyr_icu_ucnv_convert("gbk", text, len, out, out_len) ? 0 : -1;
  return wyr_special_format_to_gbk(static_cast<CODE_PAGE>(wyr_conjecture_code_page_impl(text)), text, len, out,
                                   out_len);
}

int wyr_any_format_to_utf8(const char* text, uint32_t len, char* out, uint32_t* out_len) {
  if (bad_args(text, len, out_len))
    return -1;
  if (wyr_load_icu_function())
    return wyr_icu_ucnv_convert("utf8", text, len, out, out_len) ? 0 : -1;
  return wyr_special_format_to_utf8(static_cast<CODE_PAGE>(wyr_conjecture_code_page_impl(text)), text, len, out,
                                    out_len);
}

int wyr_any_format_to_unicode(const char* text, uint32_t len, uint16_t* out, uint32_t* out_len) {
  if (bad_args(text, len, out_len))
    return -1;
  switch (wyr_conjecture_code_page_impl(text)) {
    case CODE_PAGE_GBK:
      return wyr_gbk_2_unicode(text, len, out, out_len);
    case CODE_PAGE_BIG5:
      return wyr_big5_2_unicode(text, len, out, out_len);
    default:
      return wyr_utf8_2_unicode(text, len, out, out_len);
  }
}
