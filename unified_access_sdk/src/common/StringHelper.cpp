#include "unified_access_sdk/src/common/StringHelper.h"

#include <cstdio>
#include <ctime>

namespace zvuagc {

std::vector<std::string> StringHelper::Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  if (text.empty())
    return out;
  if (sep.empty()) {
    out.push_back(text);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string::npos) {
      if (start < text.size())
        out.push_back(text.substr(start));
      return out;
    }
    if (at > start)
      out.push_back(text.substr(start, at - start));
    // Resumes one character after the match's start (all users pass one character).
    start = at + 1;
  }
}

std::vector<std::string> StringHelper::SplitFistOf(const std::string& text, const std::string& seps) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t begin = text.find_first_not_of(seps, start);
    if (begin == std::string::npos)
      break;
    size_t end = text.find_first_of(seps, begin);
    if (end == std::string::npos)
      end = text.size();
    out.push_back(text.substr(begin, end - begin));
    start = end;
  }
  return out;
}

std::string StringHelper::Trim(const std::string& text, bool left, bool right) {
  size_t begin = 0;
  size_t end = text.size();
  if (left)
    while (begin < end && text[begin] == ' ')
      ++begin;
  if (right)
    while (end > begin && text[end - 1] == ' ')
      --end;
  return text.substr(begin, end - begin);
}

namespace {

const char kHex[] = "0123456789ABCDEF";

bool KeptInUrl(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
    return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string StringHelper::UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (KeptInUrl(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string StringHelper::ToHex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string StringHelper::ToHex(const char* data, int len) {
  if (data == nullptr || len <= 0)
    return std::string();
  return ToHex(std::string(data, static_cast<size_t>(len)));
}

std::string StringHelper::ToPrint(const char* data, int len) {
  if (data == nullptr || len <= 0)
    return std::string();
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // The POSIX locale's printable characters and white space.
    bool printable = c >= 0x20 && c < 0x7F;
    bool space = c == ' ' || (c >= '\t' && c <= '\r');
    if (!printable && !space)
      return ToHex(data, len);
  }
  return std::string(data, static_cast<size_t>(len));
}

std::string StringHelper::FormatTimeMs(
    const std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& tp) {
  auto us = tp.time_since_epoch().count();
  long long seconds = us / 1000000;
  long long ms = (us % 1000000) / 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d:%03lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return buf;
}

bool StringHelper::IsNumber(const char* text) {
  if (text == nullptr)
    return false;
  if (*text == '+' || *text == '-')
    ++text;
  if (*text == '\0')
    return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9')
      return false;
  return true;
}

std::string StringHelper::ExtractMethodName(const std::string& signature) {
  size_t close = signature.rfind(')');
  if (close == std::string::npos || close == 0)
    return signature;
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = close + 1; i-- > 0;) {
    if (signature[i] == ')') {
      ++depth;
    } else if (signature[i] == '(') {
      if (--depth == 0) {
        open = i;
        break;
      }
    }
  }
  if (open == std::string::npos || open == 0)
    return signature;
  size_t before = std::string::npos;
  for (size_t i = open; i-- > 0;) {
    if (signature[i] == ' ' || signature[i] == ')') {
      before = i;
      break;
    }
  }
  if (before == std::string::npos || before == 0)
    return signature;
  std::string name = signature.substr(before + 1, open - before - 1);
  if (!name.empty() && (name[0] == '*' || name[0] == '&'))
    name.erase(0, 1);
  size_t colons = name.find("::");
  if (colons == std::string::npos)
    return name;
  if (colons == 0)
    return name.substr(2);
  if (name.compare(0, colons, "zvuagc") == 0)
    return name.substr(colons + 2);
  return name;
}

std::string StringHelper::SubFileName(const std::string& path) {
  size_t at = path.rfind('/');
  if (at == std::string::npos)
    at = path.rfind('\\');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace zvuagc
