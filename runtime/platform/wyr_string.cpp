#include "runtime/platform/wyr_string.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/containers/wyr_list.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_memory.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

// Case folding of the search functions: A-Z and 0xC1-0xDA to their lower forms.
struct FoldMap {
  unsigned char map[256];
  constexpr FoldMap() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
    for (int i = 'A'; i <= 'Z'; ++i) map[i] = static_cast<unsigned char>(i + 0x20);
    for (int i = 0xC1; i <= 0xDA; ++i) map[i] = static_cast<unsigned char>(i + 0x20);
  }
};
constexpr FoldMap kFold;

inline unsigned char fold(unsigned char c) { return kFold.map[c]; }

inline bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The start of a search: null when the offset is negative or lies past the end.
const char* search_start(const char* text, int32_t offset) {
  if (text == nullptr || offset < 0) return nullptr;
  if (offset > 0 && std::memchr(text, 0, static_cast<size_t>(offset)) != nullptr) return nullptr;
  return text + offset;
}

}  // namespace

int wyr_strncpy(char* dst, const char* src, int32_t count) {
  if (dst == nullptr || src == nullptr || count <= 0) return SUCCESS;
  std::strncpy(dst, src, static_cast<size_t>(count));
  return SUCCESS;
}

char* wyr_strndup(const char* src, uint32_t count) {
  if (src == nullptr) return nullptr;
  char* p = nullptr;
  if (wyr_malloc(static_cast<size_t>(count) + 1, &p) != SUCCESS) return nullptr;
  std::strncpy(p, src, count);
  p[count] = '\0';
  return p;
}

int32_t wyr_strlen(const char* text) {
  return text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text));
}

int wyr_strcat(char* dst, const char* src, int32_t count) {
  if (dst == nullptr || src == nullptr || count <= 0) return SUCCESS;
  std::strncat(dst, src, static_cast<size_t>(count));
  return SUCCESS;
}

int wyr_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }

int wyr_strncmp(const char* a, const char* b, int32_t count) {
  return count <= 0 ? 0 : std::strncmp(a, b, static_cast<size_t>(count));
}

int wyr_stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int wyr_strnicmp(const char* a, const char* b, int32_t count) {
  return count <= 0 ? 0 : strncasecmp(a, b, static_cast<size_t>(count));
}

char* wyr_strchr(const char* text, int c, int32_t offset) {
  const char* s = search_start(text, offset);
  return s == nullptr ? nullptr : const_cast<char*>(std::strchr(s, c));
}

char* wyr_strichr(const char* text, int c, int32_t offset) {
  const char* s = search_start(text, offset);
  if (s == nullptr) return nullptr;
  unsigned char want = fold(static_cast<unsigned char>(c));
  for (;; ++s) {
    if (fold(static_cast<unsigned char>(*s)) == want) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

char* wyr_strstr(const char* text, const char* pattern, int32_t offset) {
  const char* s = search_start(text, offset);
  if (s == nullptr || pattern == nullptr) return nullptr;
  return const_cast<char*>(std::strstr(s, pattern));
}

char* wyr_stristr(const char* text, const char* pattern, int32_t offset) {
  const char* s = search_start(text, offset);
  if (s == nullptr || pattern == nullptr || *s == '\0') return nullptr;
  if (*pattern == '\0') return const_cast<char*>(s);
  for (; *s != '\0'; ++s) {
    const char* a = s;
    const char* b = pattern;
    while (*a != '\0' && *b != '\0' &&
           fold(static_cast<unsigned char>(*a)) == fold(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (*b == '\0') return const_cast<char*>(s);
    if (*a == '\0') return nullptr;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

char* wyr_strrchr(const char* text, int c) {
  return text == nullptr ? nullptr : const_cast<char*>(std::strrchr(text, c));
}

char* wyr_strirchr(const char* text, int c) {
  if (text == nullptr) return nullptr;
  unsigned char want = fold(static_cast<unsigned char>(c));
  const char* last = nullptr;
  for (const char* s = text;; ++s) {
    if (fold(static_cast<unsigned char>(*s)) == want) last = s;
    if (*s == '\0') break;
  }
  return const_cast<char*>(last);
}

int wyr_memset(void* dst, int c, int32_t len) {
  if (dst != nullptr && len > 0) std::memset(dst, c, static_cast<size_t>(len));
  return SUCCESS;
}

int wyr_memcpy(void* dst, const void* src, int32_t len) {
  if (dst != nullptr && src != nullptr && len > 0) std::memcpy(dst, src, static_cast<size_t>(len));
  return SUCCESS;
}

int wyr_memmove(void* dst, const void* src, int32_t len) {
  if (dst == src || len <= 0 || dst == nullptr || src == nullptr) return SUCCESS;
  std::memmove(dst, src, static_cast<size_t>(len));
  return SUCCESS;
}

int wyr_memcmp(const void* a, const void* b, uint32_t len) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < len; ++i) {
    if (pa[i] != pb[i]) return static_cast<int8_t>(pa[i]) - static_cast<int8_t>(pb[i]);
  }
  return 0;
}

int wyr_trim_prefix_lws(char* text) {
  if (text == nullptr) return SUCCESS;
  size_t skip = 0;
  while (is_lws(text[skip])) ++skip;
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return SUCCESS;
}

int wyr_trim_postfix_lws(char* text) {
  if (text == nullptr) return SUCCESS;
  size_t n = std::strlen(text);
  while (n > 0 && is_lws(text[n - 1])) --n;
  text[n] = '\0';
  return SUCCESS;
}

int wyr_toupper(int c) { return std::toupper(c); }

int wyr_tolower(int c) { return std::tolower(c); }

int wyr_strtolower(char* text) {
  if (text == nullptr) return SUCCESS;
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
  return SUCCESS;
}

uint32_t wyr_get_sub_utf8_str_len(const char* text, uint32_t max_bytes) {
  if (text == nullptr) return 0;
  uint32_t pos = 0;
  while (text[pos] != '\0') {
    auto lead = static_cast<unsigned char>(text[pos]);
    uint32_t n = 1;
    if (lead >= 0x80) {
      n = 0;
      for (unsigned char b = lead; b & 0x80; b = static_cast<unsigned char>(b << 1)) ++n;
    }
    if (n > max_bytes - pos) break;
    for (uint32_t i = 1; i < n; ++i) {
      if (text[pos + i] == '\0') return pos;  // the sequence would pass the text's end
    }
    pos += n;
  }
  return pos;
}

int wyr_u64toa(uint64_t value, char* buf, int32_t capacity, uint32_t radix) {
  if (radix < 1 || radix > 16) return WYR_ERR_INVALID_ARG;
  if (buf == nullptr || capacity <= 0) return SUCCESS;
  if (capacity < 2) {
    buf[0] = '\0';
    return SUCCESS;
  }
  if (value == 0) {
    buf[0] = '0';
    buf[1] = '\0';
    return SUCCESS;
  }
  int32_t n = 0;
  while (value != 0 && n < capacity - 1) {
    buf[n++] = kDigits[value % radix];
    value /= radix;
  }
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    char t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
  }
  buf[n] = '\0';
  return SUCCESS;
}

int wyr_i64toa(int64_t value, char* buf, int32_t capacity, uint32_t radix) {
  if (value >= 0) return wyr_u64toa(static_cast<uint64_t>(value), buf, capacity, radix);
  if (radix < 1 || radix > 16) return WYR_ERR_INVALID_ARG;
  if (buf == nullptr || capacity <= 0) return SUCCESS;
  if (capacity < 3) {
    std::memset(buf, 0, static_cast<size_t>(capacity));
    return SUCCESS;
  }
  buf[0] = '-';
  // 0 - value in unsigned arithmetic is the magnitude, INT64_MIN included.
  return wyr_u64toa(0 - static_cast<uint64_t>(value), buf + 1, capacity - 1, radix);
}

int wyr_u32toa(uint32_t value, char* buf, int32_t capacity, uint32_t radix) {
  return wyr_u64toa(value, buf, capacity, radix);
}

int wyr_i32toa(int32_t value, char* buf, int32_t capacity, uint32_t radix) {
  return wyr_i64toa(value, buf, capacity, radix);
}

int32_t wyr_u64_to_str(uint64_t value, char* buf, int32_t capacity) {
  return wyr_snprintf(buf, capacity, "%llu", static_cast<unsigned long long>(value));
}

int32_t wyr_u32_to_str(uint32_t value, char* buf, int32_t capacity) {
  return wyr_snprintf(buf, capacity, "%u", value);
}

int wyr_str_to_u64(const char* text, uint32_t len, uint64_t* out) {
  if (text == nullptr || len == 0 || out == nullptr) return WYR_ERR_INVALID_ARG;
  uint64_t v = 0;
  for (uint32_t i = 0; i < len; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return WYR_ERR_INVALID_ARG;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return SUCCESS;
}

int wyr_str_to_i64_v2(const char* text, uint32_t len, int64_t* out) {
  if (out == nullptr) return WYR_ERR_INVALID_ARG;
  *out = 0;
  if (text == nullptr || len == 0) return WYR_ERR_INVALID_ARG;
  uint32_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  uint64_t v = 0;
  for (; i < len; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return WYR_ERR_INVALID_ARG;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = static_cast<int64_t>(negative ? 0 - v : v);
  return SUCCESS;
}

uint32_t wyr_digit_bit_count(uint64_t value) {
  uint32_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

int wyr_atoi(const char* text) { return std::atoi(text); }

int32_t wyr_vsnprintf(char* buf, int32_t capacity, const char* format, va_list args) {
  if (buf == nullptr || capacity < 1) return 0;
  buf[capacity - 1] = '\0';
  if (capacity < 2 || format == nullptr) {
    buf[0] = '\0';
    return 0;
  }
  int32_t len = 0;
  const char* f = format;
  while (len < capacity - 1 && *f != '\0') {
    if (*f != '%') {
      buf[len++] = *f++;
      continue;
    }
    const char* spec = f + 1;
    char* at = buf + len;
    int32_t room = capacity - len;  // terminator included
    int rc = SUCCESS;
    bool converted = true;
    const char* next = spec + 1;
    switch (*spec) {
      case 'd':
        rc = wyr_i32toa(va_arg(args, int32_t), at, room, 10);
        break;
      case 'u':
        rc = wyr_u32toa(va_arg(args, uint32_t), at, room, 10);
        break;
      case 'x':
      case 'X':
        rc = wyr_u32toa(va_arg(args, uint32_t), at, room, 16);
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        int32_t n = 0;
        if (s != nullptr) {
          while (n < room - 1 && s[n] != '\0') {
            at[n] = s[n];
            ++n;
          }
        }
        at[n] = '\0';
        break;
      }
      case 'l':
        if (spec[1] == 'd') {
          // The slot is a long, but only its low 32 bits are printed.
          rc = wyr_i32toa(static_cast<int32_t>(va_arg(args, long)), at, room, 10);
          next = spec + 2;
        } else if (spec[1] == 'u') {
          rc = wyr_u32toa(static_cast<uint32_t>(va_arg(args, unsigned long)), at, room, 10);
          next = spec + 2;
        } else if (spec[1] == 'l' && spec[2] == 'd') {
          rc = wyr_i64toa(va_arg(args, long long), at, room, 10);
          next = spec + 3;
        } else if (spec[1] == 'l' && spec[2] == 'u') {
          rc = wyr_u64toa(va_arg(args, unsigned long long), at, room, 10);
          next = spec + 3;
        } else {
          converted = false;
        }
        break;
      default:
        converted = false;
        break;
    }
    if (!converted) {
      // Not a conversion of ours: the '%' is an ordinary character.
      buf[len++] = '%';
      f = spec;
      continue;
    }
    if (rc != SUCCESS) {
      buf[len] = '\0';
      return rc == WYR_RESULT_MINUS_ONE_MARK ? -1 : rc;
    }
    len += static_cast<int32_t>(std::strlen(at));
    f = next;
  }
  buf[len] = '\0';
  return len;
}

int32_t wyr_snprintf(char* buf, int32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = wyr_vsnprintf(buf, capacity, format, args);
  va_end(args);
  return n;
}

int wyr_vfprintf(uint32_t fd, const char* format, va_list args) {
  char text[512];
  int32_t n = wyr_vsnprintf(text, sizeof(text), format, args);
  if (n < 0) return n;
  // The whole text or a failure: a short write is never reported as done.
  return wyr_write_all(fd, text, static_cast<uint32_t>(n));
}

int wyr_fprintf(uint32_t fd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = wyr_vfprintf(fd, format, args);
  va_end(args);
  return rc;
}

// ---- Replacing and dividing ----

int wyr_replace_str(char* text, const char* from, const char* to) {
  if (text == nullptr || from == nullptr || to == nullptr || from[0] == '\0')
    return -1;
  const size_t from_len = std::strlen(from);
  const size_t to_len = std::strlen(to);
  const char* hit = std::strstr(text, from);
  if (hit == nullptr)
    return 0;
  if (to_len > from_len) {
    // Growing: the result is built in a work copy of 1024 bytes and only copied back
    // whole, so a result that does not fit leaves the text as it was.
    constexpr size_t kWork = 1024;
    const size_t text_len = std::strlen(text);
    if (text_len > kWork - 1)
      return -1;
    char work[kWork];
    size_t out = 0;
    const char* rest = text;
    while (hit != nullptr) {
      const size_t keep = static_cast<size_t>(hit - rest);
      if (out + keep + to_len > kWork - 1)
        return -1;
      std::memcpy(work + out, rest, keep);
      out += keep;
      std::memcpy(work + out, to, to_len);
      out += to_len;
      rest = hit + from_len;
      hit = std::strstr(rest, from);
    }
    const size_t tail = std::strlen(rest);
    if (out + tail > kWork - 1)
      return -1;
    std::memcpy(work + out, rest, tail + 1);
    std::memcpy(text, work, out + tail + 1);
    return 0;
  }
  // Not growing: write over the text from the front; the writer never passes the reader.
  char* write = text;
  const char* read = text;
  while (hit != nullptr) {
    const size_t keep = static_cast<size_t>(hit - read);
    std::memmove(write, read, keep);
    write += keep;
    std::memcpy(write, to, to_len);
    write += to_len;
    read = hit + from_len;
    hit = std::strstr(read, from);
  }
  std::memmove(write, read, std::strlen(read) + 1);
  return 0;
}

namespace {

int push_piece(LIST* list, const char* start, size_t length) {
  char* piece = nullptr;
  int rc = wyr_malloc(length + 1, &piece);
  if (rc != SUCCESS || piece == nullptr)
    return rc != SUCCESS ? rc : WYR_ERR_NO_MEMORY;
  std::memcpy(piece, start, length);
  piece[length] = '\0';
  rc = list_push(list, piece);
  if (rc != SUCCESS)
    wyr_free(piece);
  return rc;
}

}  // namespace

int wyr_divide_str(const char* text, char separator, tagLIST* list) {
  if (text == nullptr || list == nullptr)
    return WYR_ERR_INVALID_ARG;
  const char* start = text;
  int rc = SUCCESS;
  for (const char* p = text; rc == SUCCESS; ++p) {
    if (*p == separator && separator != '\0') {
      rc = push_piece(list, start, static_cast<size_t>(p - start));
      start = p + 1;
    } else if (*p == '\0') {
      if (p != start)
        rc = push_piece(list, start, static_cast<size_t>(p - start));
      break;
    }
  }
  if (rc != SUCCESS) {
    void* entry = nullptr;
    while (list_size(list) > 0 && list_pop(list, &entry) == SUCCESS)
      wyr_free(entry);
  }
  return rc;
}
