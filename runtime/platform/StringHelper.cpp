#include "runtime/platform/StringHelper.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_time.h"

namespace {

constexpr int32_t kFormatBuf = 4096;

std::string vformat(int32_t capacity, const char* format, va_list args) {
  if (capacity < 1 || format == nullptr) return std::string();
  std::vector<char> buf(static_cast<size_t>(capacity), '\0');
  int n = std::vsnprintf(buf.data(), buf.size(), format, args);
  if (n < 0) return std::string();
  size_t len = static_cast<size_t>(n) < buf.size() ? static_cast<size_t>(n) : buf.size() - 1;
  return std::string(buf.data(), len);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StringHelper::Trim(std::string text, bool trimLeft, bool trimRight) {
  if (trimRight) {
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
  }
  if (trimLeft) text.erase(0, text.find_first_not_of(' '));
  return text;
}

std::string StringHelper::Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return text;
}

std::string StringHelper::Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return text;
}

std::string StringHelper::NFormat(int32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(capacity, format, args);
  va_end(args);
  return s;
}

std::string StringHelper::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(kFormatBuf, format, args);
  va_end(args);
  return s;
}

std::string StringHelper::FormatTimeMS(uint64_t msSinceEpoch) {
  if (msSinceEpoch == 0) msSinceEpoch = wyr_current_time_ms();
  time_t seconds = static_cast<time_t>(msSinceEpoch / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  return Format("%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(msSinceEpoch % 1000));
}

std::string StringHelper::ErrInfo(const char* sourcePath, int line, int code, const char* format,
                                  ...) {
  const char* name = wyr_get_file_name(sourcePath);
  std::string s = Format("%s-%d-%d", name != nullptr ? name : "", line, code);
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    s += ":";
    s += vformat(kFormatBuf, format, args);
    va_end(args);
    if (s.size() > kFormatBuf - 1) s.resize(kFormatBuf - 1);
  }
  return s;
}

std::string StringHelper::ToHex(const void* data, int32_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (data == nullptr || len < 1) return std::string();
  const auto* p = static_cast<const unsigned char*>(data);
  std::string s(static_cast<size_t>(len) * 2, '0');
  for (int32_t i = 0; i < len; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  return s;
}

std::string StringHelper::ToHex(const std::string& bytes) {
  return ToHex(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string StringHelper::FromHex(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::string();
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::string();
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

const char* StringHelper::DataSizeStringer::String(uint64_t bytes) {
  static const struct {
    uint64_t bound;  // the largest count shown in this unit
    double divisor;
    const char* unit;
  } kUnits[] = {
      {1ULL << 20, 1024.0, "KB"},
      {1ULL << 30, static_cast<double>(1ULL << 20), "MB"},
      {1ULL << 40, static_cast<double>(1ULL << 30), "GB"},
      {1ULL << 50, static_cast<double>(1ULL << 40), "TB"},
  };
  if (bytes <= 1024) {
    std::snprintf(m_text, sizeof(m_text), "%llu B", static_cast<unsigned long long>(bytes));
    return m_text;
  }
  for (const auto& u : kUnits) {
    if (bytes <= u.bound) {
      std::snprintf(m_text, sizeof(m_text), "%.3f %s", static_cast<double>(bytes) / u.divisor, u.unit);
      return m_text;
    }
  }
  std::snprintf(m_text, sizeof(m_text), "%.3f PB",
                static_cast<double>(bytes) / static_cast<double>(1ULL << 50));
  return m_text;
}
