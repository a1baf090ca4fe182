#include "runtime/types/BasicTypeConversion.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsLws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Signed(long long v) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%lld", v);
  return buf;
}

std::string Unsigned(unsigned long long v) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%llu", v);
  return buf;
}

}  // namespace

std::string BasicTypeConversion::Long2Str(long value) { return Signed(value); }
std::string BasicTypeConversion::Short2Str(short value) { return Signed(value); }
std::string BasicTypeConversion::Char2Str(char value) { return Signed(static_cast<signed char>(value)); }
std::string BasicTypeConversion::LongLong2Str(long long value) { return Signed(value); }
std::string BasicTypeConversion::ULong2Str(unsigned long value) { return Unsigned(value); }
std::string BasicTypeConversion::UShort2Str(unsigned short value) { return Unsigned(value); }
std::string BasicTypeConversion::UChar2Str(unsigned char value) { return Unsigned(value); }
std::string BasicTypeConversion::ULongLong2Str(unsigned long long value) { return Unsigned(value); }

// strtol/strtoll rather than atol/atoll: the same result, without undefined behaviour
// on values out of range (they saturate).
long BasicTypeConversion::Str2Long(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }
unsigned long BasicTypeConversion::Str2ULong(const std::string& text) {
  return static_cast<unsigned long>(Str2Long(text));
}
long long BasicTypeConversion::Str2LongLong(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}
unsigned long long BasicTypeConversion::Str2ULongLong(const std::string& text) {
  return static_cast<unsigned long long>(Str2LongLong(text));
}
short BasicTypeConversion::Str2Short(const std::string& text) { return static_cast<short>(Str2Long(text)); }
unsigned short BasicTypeConversion::Str2UShort(const std::string& text) {
  return static_cast<unsigned short>(Str2Long(text));
}
char BasicTypeConversion::Str2Char(const std::string& text) {
  return static_cast<char>(static_cast<signed char>(Str2Long(text)));
}
unsigned char BasicTypeConversion::Str2UChar(const std::string& text) {
  return static_cast<unsigned char>(Str2Long(text));
}

bool BasicTypeConversion::IsHexCharVaild(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool BasicTypeConversion::IsHexStringVaild(const std::string& text) {
  for (char c : text)
    if (!IsHexCharVaild(c)) return false;
  return true;
}

bool BasicTypeConversion::IsHexNumValid(const char* text) {
  return text != nullptr && IsHexCharVaild(text[0]) && IsHexCharVaild(text[1]);
}

int BasicTypeConversion::ConvertHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool BasicTypeConversion::HexToChar(const char* src, char& out) {
  if (!IsHexNumValid(src)) return false;
  out = static_cast<char>((ConvertHexDigit(src[0]) << 4) | ConvertHexDigit(src[1]));
  return true;
}

void BasicTypeConversion::CharToHex(unsigned char byte, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0x0F];
}

bool BasicTypeConversion::HexStringToInt(const std::string& text, int32_t& value) {
  if (!IsHexStringVaild(text)) return false;
  // Summed in 64 bits and stopped at the first digit that passes 2^31 - 1: a server's
  // oversized chunk size is refused, never wrapped into a small or negative one.
  uint64_t sum = 0;
  for (char c : text) {
    sum = sum * 16 + static_cast<uint64_t>(ConvertHexDigit(c));
    if (sum > static_cast<uint64_t>(INT32_MAX)) return false;
  }
  value = static_cast<int32_t>(sum);
  return true;
}

bool BasicTypeConversion::NameValueParse(const char* text, uint32_t length, char separator, std::string& name,
                                         std::string& value) {
  if (text == nullptr) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == separator) {
      name.assign(text, i);
      value.assign(text + i + 1, length - i - 1);
      return true;
    }
  }
  return false;
}

void BasicTypeConversion::DivideString(const std::string& text, char separator, std::vector<std::string>& list) {
  list.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t cut = text.find(separator, start);
    if (cut == std::string::npos) cut = text.size();
    if (cut > start) list.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
}

std::string BasicTypeConversion::Trim(const std::string& text) {
  if (text.empty()) return text;
  return TrimHelper(2, text);
}

std::string BasicTypeConversion::TrimHelper(int mode, const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsLws(text[first])) ++first;
  if (first == last) return std::string();  // all LWS: empty in every mode
  if (mode == 1) first = 0;
  if (mode != 0)
    while (last > first && IsLws(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void BasicTypeConversion::ToLower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool BasicTypeConversion::IsSuffix(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
