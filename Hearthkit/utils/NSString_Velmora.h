// NSString_Velmora: the size, speed, percentage, time and date texts the user interface
// shows, hex helpers and a pattern helper. Stateless. Numbers are written with a '.'
// whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"

class HK_EXPORT NSString_Velmora {
 public:
  // 1000-based: "0B", "999B", "999KB", "1.5MB", "1.23GB", "2TB" (from 10^12 on).
  static std::string fileSizeDesWithUnsignedLongLong(uint64_t bytes);
  // 1024-based, no rate suffix: "1KB", "1MB", ..., "TB" from 2^40 on.
  static std::string speedDesWithUnsignedLongLong(uint64_t bytesPerSecond);
  // Trims a zero fraction: "2.00" -> "2", "1.50" -> "1.5", "20" stays.
  static std::string fliterString(const std::string& number);
  // Hundredths of a percent: "100%" from 10000, else "%.1f%%" of (v / 10) / 10.
  static std::string percentWithUInteger(uint64_t hundredths);
  // "未知" for -1, else the speed text and "/s".
  static std::string speedDesWithInteger(int64_t bytesPerSecond);
  // "--:--:--" for 0 and less, "超过一天" from 86400, else "HH:MM:SS".
  static std::string timeDesWithSeconds(int64_t seconds);
  // "" for 0, else the moment (seconds since 1970 UTC) in local time as "MM月dd日  HH:mm".
  static std::string datetimeWithSeconds(uint32_t seconds);
  // Two lower-case hex digits a byte; nullopt for nullopt.
  static std::optional<std::string> hexStringForData(const std::optional<std::vector<uint8_t>>& data);
  // Pairs of hex digits to bytes (each pair read up to its first non-digit, an odd
  // last character paired with NUL): (length + 1) / 2 bytes.
  static std::vector<uint8_t> dataFromHexString(const std::string& text);
  // Capture group 1 of the first caseless match of `pattern` (a GRegex pattern) in
  // `text`; nullopt when the pattern does not compile, the text is not UTF-8, nothing
  // matches, or the match has no group 1 (that last one logged).
  static std::optional<std::string> getStringWithPattern(const std::string& text, const std::string& pattern);
};
