// StringUtils: text tests, version texts, dates, the cookies the web views keep, and
// the product's folders under the user's data folder ($XDG_DATA_HOME, the Linux
// place of Application Support). Class operations only; no state except the cached
// system version. Positions and lengths count UTF-16 units (a character above U+FFFF
// counts two). Failures show only in the results (nullopt, -1).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"

class HK_EXPORT StringUtils {
 public:
  // MD5 of the file's bytes, 32 lower-case hex digits; nullopt when the file cannot be
  // opened or a read fails (never the digest of what was read before the failure).
  static std::optional<std::string> fileToMD5(const std::string& path);
  // True for nullopt and "".
  static bool isEmpty(const std::optional<std::string>& text);
  // True as isEmpty, or when only white space and line breaks remain.
  static bool isEmptyWithSpaceAndNewLine(const std::optional<std::string>& text);
  // Does nothing.
  static void removeSameString(const Json::Value& object, bool caseSensitive);
  // The object's description: a text as it is, a number in decimal, a boolean "1"/"0",
  // null "(null)", an array or dictionary as compact JSON.
  static std::string int2NSString(const Json::Value& object);
  // "%f" of the value (six decimals, a '.' whatever the locale).
  static std::string float2NSString(float value);
  // Position of the first (last) occurrence of substring in text; -1 when either is
  // nullopt or empty, or there is none.
  static int32_t indexOfString(const std::optional<std::string>& text, const std::optional<std::string>& substring);
  static int32_t lastIndexOfString(const std::optional<std::string>& text,
                                   const std::optional<std::string>& substring);
  // Local time now as "MM月dd日  HH:mm" (two spaces), and the local date "yyyy-MM-dd".
  static std::string getCurrentDateTime();
  static std::string getCurrentDate();
  // Each byte as a signed 8-bit value widened to 32 bits, "%x": "A\n" gives "41a", 0xE4
  // gives "ffffffe4". nullopt for a null pointer.
  static std::optional<std::string> charArray2HexStr(const char* bytes);
  // With three or more dot-separated parts, all but the last ("5.2.1.3000" -> "5.2.1");
  // otherwise the text unchanged.
  static std::string getShortVersion(const std::string& version);
  // With four or more parts, the last part's leading integer; otherwise -1.
  static int32_t getVersionBuildNo(const std::string& version);
  // The main bundle's short version, then "." and its version when it has one.
  static std::string appVersion();
  // The system's "major.minor" (os-release VERSION_ID, else the kernel release), made
  // once and kept.
  static std::string systemVersion();
  // systemVersion's text from an os-release file's text and a kernel release.
  static std::string systemVersionFrom(const std::string& osRelease, const std::string& kernelRelease);
  // "name=value;" of every cookie the web views' store ($XDG_DATA_HOME/<id>/
  // cookies.sqlite, opened read-only) holds for the URL, concatenated; nullopt when the
  // URL is nullopt or not an http(s) URL, or no cookie applies.
  static std::optional<std::string> getCookieForUrl(const std::optional<std::string>& url);
  // The user's data folder; nullopt without a home.
  static std::optional<std::string> userApplicationSupportPath();
  // The data folder's "Velmora" and its "BT", "Image" and "Package" folders, made with
  // their parents (0700) when missing; nullopt when one cannot be made or something
  // other than a folder is in its place.
  static std::optional<std::string> velmoraApplicationSupportPath();
  static std::optional<std::string> torrentBackupDir();
  static std::optional<std::string> imageBackupDir();
  static std::optional<std::string> packageBackupDir();
  // 1 for each UTF-16 unit below 128, 2 for any other.
  static int64_t ascciLengthOfString(const std::string& text);
};
