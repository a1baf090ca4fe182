#include "vipchannel/hub/base/offline_string_utils.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

const char* const kOfflineFileSuffixes[74] = {
    ".chm", ".doc", ".docx", ".pdf",  ".txt",  ".xls",     ".xlsx", ".ppt",  ".pptx", ".srt", ".htm",  ".html",
    ".rtf", ".png", ".jpg",  ".jpeg", ".bmp",  ".gif",     ".au",   ".aif",  ".aac",  ".ape", ".amr",  ".mp3pro",
    ".mp3", ".ogg", ".wav",  ".wma",  ".sacd", ".snd",     ".cda",  ".vqf",  ".ra",   ".rmx", ".flac", ".xv",
    ".avi", ".asf", ".asx",  ".mpe",  ".mpeg", ".mpga",    ".mpg",  ".mp4",  ".m4v",  ".m3u", ".mov",  ".wmv",
    ".rmvb", ".rm", ".rmv",  ".3gp",  ".dat",  ".flv",     ".f4v",  ".ts",   ".mkv",  ".vob", ".exe",  ".msi",
    ".jar", ".ipa", ".apk",  ".img",  ".rar",  ".zip",     ".iso",  ".bz2",  ".tar",  ".ra",  ".gz",   ".7z",
    ".bin", ".torrent",
};

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The number of bytes of the longest prefix of text[0, n) that ends on a character
// boundary of UTF-8 (a lead byte whose sequence is cut is dropped with its tail).
size_t utf8_boundary(const char* text, size_t n) {
  size_t i = n;
  size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0)
    return n;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  size_t need = 1;
  if ((lead & 0xE0) == 0xC0)
    need = 2;
  else if ((lead & 0xF0) == 0xE0)
    need = 3;
  else if ((lead & 0xF8) == 0xF0)
    need = 4;
  if (need == 1)
    return n;
  return back + 1 >= need ? n : i - 1;
}

// GB18030 to UTF-8 into dst (capacity - 1 bytes at most, cut on a character); false
// when the text is not GB18030 (dst untouched).
bool gb18030_to_utf8(const char* text, size_t n, char* dst, uint32_t capacity) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::vector<char> out(capacity > 0 ? capacity - 1 : 0);
  char* in = const_cast<char*>(text);
  size_t in_left = n;
  char* op = out.data();
  size_t out_left = out.size();
  bool ok = true;
  if (iconv(cd, &in, &in_left, &op, &out_left) == static_cast<size_t>(-1) && errno != E2BIG)
    ok = false;  // an invalid or incomplete sequence
  iconv_close(cd);
  if (!ok)
    return false;
  // iconv writes whole characters only, so a full buffer already ends on a boundary.
  const size_t written = out.size() - out_left;
  std::memcpy(dst, out.data(), written);
  dst[written] = '\0';
  return true;
}

}  // namespace

bool putStr(HubPacketWriter& cursor, uint32_t length, const char* text) {
  cursor.PutU32(length);
  size_t copy = 0;
  if (text != nullptr)
    copy = strnlen(text, length);
  cursor.PutBytes(text, copy);
  cursor.PutZeros(length - copy);
  return cursor.ok();
}

bool putStr(HubPacketWriter& cursor, const std::string& text) {
  cursor.PutU32(static_cast<uint32_t>(text.size()));
  cursor.PutBytes(text.data(), text.size());
  return cursor.ok();
}

bool getStr(HubReadCursor& cursor, char* dst, uint32_t capacity) {
  uint32_t length = 0;
  const char* bytes = nullptr;
  if (!cursor.Get(&length) || !cursor.Take(length, &bytes))
    return false;
  if (dst != nullptr && length < capacity) {
    std::memset(dst, 0, static_cast<size_t>(length) + 1);
    std::memcpy(dst, bytes, length);
  }
  return true;
}

bool getUTF8Str(HubReadCursor& cursor, char* dst, uint32_t capacity) {
  uint32_t length = 0;
  const char* bytes = nullptr;
  if (!cursor.Get(&length) || !cursor.Take(length, &bytes))
    return false;
  if (dst == nullptr || length == 0 || length >= capacity)
    return true;
  std::memset(dst, 0, capacity);
  std::vector<char> scratch(bytes, bytes + length);
  scratch.push_back('\0');
  offline_urldecode(scratch.data(), static_cast<int>(length));
  const size_t n = std::strlen(scratch.data());
  if (IsUTF8(scratch.data(), n)) {
    const size_t keep = utf8_boundary(scratch.data(), n < capacity - 1 ? n : capacity - 1);
    std::memcpy(dst, scratch.data(), keep);
    dst[keep] = '\0';
  } else if (!gb18030_to_utf8(scratch.data(), n, dst, capacity)) {
    std::memset(dst, 0, capacity);
  }
  return true;
}

bool IsUTF8(const char* text) { return text == nullptr || IsUTF8(text, std::strlen(text)); }

bool IsUTF8(const char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t follow = 0;
    if (c < 0x80)
      follow = 0;
    else if ((c & 0xE0) == 0xC0)
      follow = 1;
    else if ((c & 0xF0) == 0xE0)
      follow = 2;
    else if ((c & 0xF8) == 0xF0)
      follow = 3;
    else
      return false;  // a continuation byte where none is due, or 5+ leading ones
    ++i;
    for (size_t k = 0; k < follow; ++k, ++i) {
      if (i >= length || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        return false;
    }
  }
  return true;
}

int offline_urldecode(char* text, int length) {
  if (text == nullptr || length <= 0) {
    if (text != nullptr)
      text[0] = '\0';
    return 0;
  }
  int out = 0;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '+') {
      text[out++] = ' ';
    } else if (c == '%' && i + 2 < length &&
               hex_digit(static_cast<unsigned char>(text[i + 1])) >= 0 &&
               hex_digit(static_cast<unsigned char>(text[i + 2])) >= 0) {
      text[out++] = static_cast<char>(hex_digit(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_digit(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      text[out++] = c;
    }
  }
  text[out] = '\0';
  return out;
}

int offline_get_file_suffix(char* dst, char* name) {
  if (dst == nullptr || name == nullptr)
    return -1;
  char* dot = std::strrchr(name, '.');
  if (dot == nullptr)
    return -2;
  for (char* p = dot; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z')
      *p = static_cast<char>(*p - 'A' + 'a');
  }
  for (const char* known : kOfflineFileSuffixes) {
    if (std::strcmp(dot, known) == 0) {
      std::strcpy(dst, known + 1);
      break;
    }
  }
  return 0;
}

std::string offline_url_without_userinfo(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t stop = end == std::string::npos ? url.size() : end;
  const size_t at = url.rfind('@', stop == 0 ? 0 : stop - 1);
  if (at == std::string::npos || at < start || at >= stop)
    return url;
  return url.substr(0, start) + url.substr(at + 1);
}
