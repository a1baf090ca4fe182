#include "Hearthkit/utils/NSString_Velmora.h"

#include <glib.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "Hearthkit/utils/HkUserDirs.h"

namespace {

// printf's %f writes the locale's decimal mark (a GTK program runs in the user's
// locale): these texts always take a '.'.
std::string Format(const char* fmt, double v) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(buf, sizeof buf, fmt, v);
}

std::string Decimal(uint64_t v) { return std::to_string(v); }

// n / unit with two decimals, trimmed, then the unit's name.
std::string Scaled(uint64_t n, double unit, const char* name) {
  return NSString_Velmora::fliterString(Format("%.2f", static_cast<double>(n) / unit)) + name;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NSString_Velmora::fileSizeDesWithUnsignedLongLong(uint64_t n) {
  if (n == 0) return "0B";
  if (n < 1000) return Decimal(n) + "B";
  if (n < 1000000) return Decimal(n / 1000) + "KB";
  if (n < 1000000000) return Scaled(n, 1e6, "MB");
  if (n < 1000000000000ull) return Scaled(n, 1e9, "GB");
  return Scaled(n, 1e12, "TB");
}

std::string NSString_Velmora::speedDesWithUnsignedLongLong(uint64_t n) {
  if (n == 0) return "0B";
  if (n < 1024) return Decimal(n) + "B";
  if (n < (1u << 20)) return Decimal(n >> 10) + "KB";
  if (n < (1u << 30)) return Scaled(n, 1048576.0, "MB");
  if (n < (1ull << 40)) return Scaled(n, 1073741824.0, "GB");
  return Scaled(n, 1099511627776.0, "TB");
}

std::string NSString_Velmora::fliterString(const std::string& s) {
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, ".00") == 0) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, 3, ".00") == 0) i += 3;
      else out.push_back(s[i++]);
    }
    return out;
  }
  if (!s.empty() && s.back() == '0' && s.find('.') != std::string::npos) return s.substr(0, s.size() - 1);
  return s;
}

std::string NSString_Velmora::percentWithUInteger(uint64_t v) {
  if (v >= 10000) return "100%";
  float f = static_cast<float>(v / 10) / 10.0f;
  return Format("%.1f", static_cast<double>(f)) + "%";
}

std::string NSString_Velmora::speedDesWithInteger(int64_t v) {
  if (v == -1) return "未知";
  return speedDesWithUnsignedLongLong(static_cast<uint64_t>(v)) + "/s";
}

std::string NSString_Velmora::timeDesWithSeconds(int64_t s) {
  if (s <= 0) return "--:--:--";
  if (s >= 86400) return "超过一天";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02u:%02u", s / 3600, static_cast<unsigned>(s / 60 % 60),
                static_cast<unsigned>(s % 60));
  return buf;
}

std::optional<std::string> NSString_Velmora::hexStringForData(const std::optional<std::vector<uint8_t>>& data) {
  if (!data) return std::nullopt;
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : *data) {
    out.push_back(k[b >> 4]);
    out.push_back(k[b & 15]);
  }
  return out;
}

std::vector<uint8_t> NSString_Velmora::dataFromHexString(const std::string& text) {
  const size_t chars = HkUtf16Length(text);
  std::vector<uint8_t> out;
  out.reserve((chars + 1) / 2);
  for (size_t i = 0; i < chars; i += 2) {
    // Bytes at i and i + 1 of the UTF-8 text; past its end reads the NUL.
    char a = i < text.size() ? text[i] : '\0';
    char b = i + 1 < text.size() ? text[i + 1] : '\0';
    int hi = HexDigit(a), lo = HexDigit(b);
    int v = hi < 0 ? 0 : (lo < 0 ? hi : hi * 16 + lo);
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string NSString_Velmora::datetimeWithSeconds(uint32_t seconds) {
  if (seconds == 0) return std::string();
  const time_t when = static_cast<time_t>(seconds);  // past 2038 as well
  struct tm tm {};
  if (localtime_r(&when, &tm) == nullptr) return std::string();
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, "%m月%d日  %H:%M", &tm));
}

std::optional<std::string> NSString_Velmora::getStringWithPattern(const std::string& text,
                                                                  const std::string& pattern) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::unique_ptr<GRegex, decltype(&g_regex_unref)> regex(
      g_regex_new(pattern.c_str(), G_REGEX_CASELESS, static_cast<GRegexMatchFlags>(0), nullptr), &g_regex_unref);
  if (!regex) return std::nullopt;
  GMatchInfo* raw = nullptr;
  const bool matched = g_regex_match_full(regex.get(), text.data(), static_cast<gssize>(text.size()), 0,
                                          static_cast<GRegexMatchFlags>(0), &raw, nullptr);
  std::unique_ptr<GMatchInfo, decltype(&g_match_info_free)> info(raw, &g_match_info_free);
  if (!matched) return std::nullopt;
  gint start = -1, end = -1;
  if (g_regex_get_capture_count(regex.get()) < 1 || !g_match_info_fetch_pos(info.get(), 1, &start, &end) ||
      start < 0 || end < start) {
    g_warning("<Exception> getStringWithPattern");
    return std::nullopt;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}
