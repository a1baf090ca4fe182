// format_utility_t: number-to-text and text-to-number conversions of the report
// library, for narrow (char) and wide (wchar_t) texts. No shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace zvstat {

template <class C>
class format_utility_t {
 public:
  using string_t = std::basic_string<C>;

  static string_t to_string(uint32_t v) { return print("%u", v); }
  static string_t to_string(int32_t v) { return print("%d", v); }
  static string_t to_string(uint64_t v) { return print("%llu", static_cast<unsigned long long>(v)); }
  static string_t to_string(int64_t v) { return print("%lld", static_cast<long long>(v)); }
  static string_t to_string(float v) { return print("%f", static_cast<double>(v)); }
  static string_t to_string(double v) { return print("%lf", v); }

  // Decimal text with an optional sign; 0 for text that is not a number (or that
  // does not fit the type).
  static uint32_t str_to_uint32(const string_t& s) { return static_cast<uint32_t>(parse_unsigned(s, 0xFFFFFFFFull)); }
  static int32_t str_to_sint32(const string_t& s) {
    return static_cast<int32_t>(parse_signed(s, INT32_MIN, INT32_MAX));
  }
  static uint64_t str_to_uint64(const string_t& s) { return parse_unsigned(s, UINT64_MAX); }
  static int64_t str_to_sint64(const string_t& s) { return parse_signed(s, INT64_MIN, INT64_MAX); }
  static float str_to_float32(const string_t& s) { return static_cast<float>(str_to_float64(s)); }
  static double str_to_float64(const string_t& s) {
    std::string n = narrow(s);
    char* end = nullptr;
    double v = std::strtod(n.c_str(), &end);
    return end == n.c_str() ? 0.0 : v;
  }
  // "true" in any case, or "1".
  static bool str_to_bool(const string_t& s) {
    std::string n = narrow(s);
    if (n == "1")
      return true;
    if (n.size() != 4)
      return false;
    for (char& c : n)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return n == "true";
  }
  // A byte count as text: "1.50KB", "2.00MB", ... up to "TB"; "1024B"; empty for
  // a negative count.
  static string_t kilo_format(double bytes) {
    const double k = 1024.0;
    if (bytes > k * k * k * k)
      return print("%0.2lfTB", bytes / (k * k * k * k));
    if (bytes > k * k * k)
      return print("%0.2lfGB", bytes / (k * k * k));
    if (bytes > k * k)
      return print("%0.2lfMB", bytes / (k * k));
    if (bytes > k)
      return print("%0.2lfKB", bytes / k);
    if (bytes >= 0)
      return print("%.0lfB", bytes);
    return string_t();
  }

 private:
  template <class... A>
  static string_t print(const char* fmt, A... args) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0)
      return string_t();
    string_t out;
    for (int i = 0; i < n && i < static_cast<int>(sizeof buf) - 1; ++i)
      out.push_back(static_cast<C>(buf[i]));
    return out;
  }
  static std::string narrow(const string_t& s) {
    std::string n;
    for (C c : s)
      n.push_back(static_cast<unsigned>(c) < 128 ? static_cast<char>(c) : '?');
    return n;
  }
  static uint64_t parse_unsigned(const string_t& s, uint64_t max) {
    std::string n = narrow(s);
    size_t i = 0;
    if (i < n.size() && n[i] == '+')
      ++i;
    if (i >= n.size())
      return 0;
    uint64_t v = 0;
    for (; i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9')
        return 0;
      const uint64_t d = static_cast<uint64_t>(n[i] - '0');
      if (v > (max - d) / 10)
        return 0;
      v = v * 10 + d;
    }
    return v;
  }
  static int64_t parse_signed(const string_t& s, int64_t min, int64_t max) {
    if (!s.empty() && s[0] == static_cast<C>('-')) {
      const uint64_t m = parse_unsigned(s.substr(1), static_cast<uint64_t>(-(min + 1)) + 1);
      return m == 0 ? 0 : static_cast<int64_t>(0 - m);
    }
    return static_cast<int64_t>(parse_unsigned(s, static_cast<uint64_t>(max)));
  }
};

using format_utility = format_utility_t<char>;
using wformat_utility = format_utility_t<wchar_t>;

}  // namespace zvstat
