// StringHelper: the access client's text utilities. No state; every operation returns a
// new value and leaves its arguments as they were. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zvuagc {

class StringHelper {
 public:
  // The non-empty pieces between occurrences of sep, in order; an empty text gives none.
  static std::vector<std::string> Split(const std::string& text, const std::string& sep);
  // The maximal runs of characters not in seps, in order.
  static std::vector<std::string> SplitFistOf(const std::string& text, const std::string& seps);
  // Removes spaces (0x20 only) at the start and/or the end.
  static std::string Trim(const std::string& text, bool left, bool right);
  // Letters, digits and - _ . ! ~ * ' ( ) kept, space as "+", any other byte "%XX".
  static std::string UrlEncode(const std::string& text);
  // Two upper-case hex digits per byte.
  static std::string ToHex(const std::string& bytes);
  static std::string ToHex(const char* data, int len);
  // The bytes as text when all are printable or white space, else ToHex.
  static std::string ToPrint(const char* data, int len);
  // Local time as "YYYY-MM-DD hh:mm:ss:mmm".
  static std::string FormatTimeMs(
      const std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& tp);
  // An optional sign and one or more decimal digits, nothing else.
  static bool IsNumber(const char* text);
  // The qualified name of a function signature, without this namespace's word.
  static std::string ExtractMethodName(const std::string& signature);
  // The text after the last "/" (else the last "\"), or the whole path.
  static std::string SubFileName(const std::string& path);
};

}  // namespace zvuagc
