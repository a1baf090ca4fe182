#include "Hearthkit/utils/StringUtils.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Hearthkit/contract/HkBundle.h"
#include "Hearthkit/utils/HkUserDirs.h"
#include "Hearthkit/utils/ZVCryptoUtil.h"

namespace {

// White space and line breaks: tab, LF to CR, NEL and the Unicode separators.
bool SpaceOrLineBreak(gunichar c) {
  if (c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  GUnicodeType t = g_unichar_type(c);
  return t == G_UNICODE_SPACE_SEPARATOR || t == G_UNICODE_LINE_SEPARATOR || t == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// The first (last) occurrence's position in UTF-16 units; -1 for none.
int32_t Position(const std::optional<std::string>& text, const std::optional<std::string>& substring, bool last) {
  if (!text || !substring || substring->empty()) return -1;
  size_t at = last ? text->rfind(*substring) : text->find(*substring);
  if (at == std::string::npos) return -1;
  return static_cast<int32_t>(HkUtf16Length(std::string_view(*text).substr(0, at)));
}

std::string LocalTime(time_t when, const char* format) {
  struct tm tm {};
  if (localtime_r(&when, &tm) == nullptr) return std::string();
  char buf[64];
  size_t n = strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A text's leading integer as a 32-bit value: white space, a sign, digits; saturates;
// 0 without digits.
int32_t LeadingInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) break;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The leading "major[.minor]" of a version text as "%ld.%ld"; nullopt without a digit.
std::optional<std::string> MajorMinor(const std::string& text) {
  const char* p = text.c_str();
  if (*p < '0' || *p > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long major = std::strtol(p, &end, 10);
  long minor = 0;
  if (*end == '.' && end[1] >= '0' && end[1] <= '9') minor = std::strtol(end + 1, nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld.%ld", major, minor);
  return std::string(buf);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool IsSqliteDatabase(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  static const char kMagic[16] = "SQLite format 3";  // and its NUL
  char head[16] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

// The folder at `path`, made with its parents (0700) when nothing is there.
std::optional<std::string> Folder(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  struct stat st {};
  if (stat(path->c_str(), &st) != 0 && g_mkdir_with_parents(path->c_str(), 0700) != 0) return std::nullopt;
  if (stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return path;
}

std::optional<std::string> Below(const std::optional<std::string>& parent, const char* name) {
  if (!parent) return std::nullopt;
  return Folder(*parent + "/" + name);
}

}  // namespace

std::optional<std::string> StringUtils::fileToMD5(const std::string& path) { return HkMd5OfFile(path); }

bool StringUtils::isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool StringUtils::isEmptyWithSpaceAndNewLine(const std::optional<std::string>& text) {
  if (isEmpty(text)) return true;
  const char* p = text->c_str();
  const char* end = p + text->size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !SpaceOrLineBreak(c)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

void StringUtils::removeSameString(const Json::Value&, bool) {}

std::string StringUtils::int2NSString(const Json::Value& object) {
  switch (object.type()) {
    case Json::nullValue:
      return "(null)";
    case Json::stringValue:
      return object.asString();
    case Json::intValue:
      return std::to_string(object.asInt64());
    case Json::uintValue:
      return std::to_string(object.asUInt64());
    case Json::booleanValue:
      return object.asBool() ? "1" : "0";
    case Json::realValue: {
      char buf[G_ASCII_DTOSTR_BUF_SIZE];
      return g_ascii_formatd(buf, sizeof buf, "%.16g", object.asDouble());
    }
    default: {
      Json::StreamWriterBuilder b;
      b["indentation"] = "";
      return Json::writeString(b, object);
    }
  }
}

std::string StringUtils::float2NSString(float value) {
  // Up to 39 digits before the point for a float, six after.
  char buf[64];
  return g_ascii_formatd(buf, sizeof buf, "%f", static_cast<double>(value));
}

int32_t StringUtils::indexOfString(const std::optional<std::string>& text,
                                   const std::optional<std::string>& substring) {
  return Position(text, substring, false);
}

int32_t StringUtils::lastIndexOfString(const std::optional<std::string>& text,
                                       const std::optional<std::string>& substring) {
  return Position(text, substring, true);
}

std::string StringUtils::getCurrentDateTime() { return LocalTime(time(nullptr), "%m月%d日  %H:%M"); }

std::string StringUtils::getCurrentDate() { return LocalTime(time(nullptr), "%Y-%m-%d"); }

std::optional<std::string> StringUtils::charArray2HexStr(const char* bytes) {
  if (bytes == nullptr) return std::nullopt;
  std::string out;
  char buf[16];
  for (const char* p = bytes; *p != '\0'; ++p) {
    int32_t widened = static_cast<int8_t>(*p);
    std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(widened));
    out += buf;
  }
  return out;
}

std::string StringUtils::getShortVersion(const std::string& version) {
  std::vector<std::string> parts = Split(version, '.');
  if (parts.size() < 3) return version;
  std::string out = parts[0];
  for (size_t i = 1; i + 1 < parts.size(); ++i) out += "." + parts[i];
  return out;
}

int32_t StringUtils::getVersionBuildNo(const std::string& version) {
  std::vector<std::string> parts = Split(version, '.');
  if (parts.size() < 4) return -1;
  return LeadingInt32(parts.back());
}

std::string StringUtils::appVersion() {
  auto bundle = HkBundle::mainBundle();
  std::string text = bundle->shortVersion().value_or("");
  if (auto build = bundle->version()) text += "." + *build;
  return text;
}

std::string StringUtils::systemVersionFrom(const std::string& osRelease, const std::string& kernelRelease) {
  std::istringstream lines(osRelease);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (auto v = MajorMinor(value)) return *v;
  }
  return MajorMinor(kernelRelease).value_or(kernelRelease);
}

std::string StringUtils::systemVersion() {
  static const std::string version = [] {
    std::string osRelease = ReadText("/etc/os-release");
    if (osRelease.empty()) osRelease = ReadText("/usr/lib/os-release");
    struct utsname u {};
    return systemVersionFrom(osRelease, uname(&u) == 0 ? u.release : "");
  }();
  return version;
}

std::optional<std::string> StringUtils::getCookieForUrl(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  GUri* uri = g_uri_parse(url->c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (uri == nullptr) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> home = HkUserDataHome();
  std::optional<std::string> out;
  if (scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
      host != nullptr && host[0] != '\0' && home) {
    const std::string store = *home + "/" + HkProgramId() + "/cookies.sqlite";
    // Only a file that is an SQLite database already: the jar would make the store's
    // table in anything else (an empty file, one not there yet).
    if (IsSqliteDatabase(store)) {
      SoupCookieJar* jar = soup_cookie_jar_db_new(store.c_str(), TRUE);
      GSList* cookies = soup_cookie_jar_get_cookie_list(jar, uri, TRUE);
      std::string text;
      for (GSList* l = cookies; l != nullptr; l = l->next) {
        auto* cookie = static_cast<SoupCookie*>(l->data);
        text += std::string(soup_cookie_get_name(cookie)) + "=" + soup_cookie_get_value(cookie) + ";";
      }
      if (cookies != nullptr) out = text;
      soup_cookies_free(cookies);
      g_object_unref(jar);
    }
  }
  g_uri_unref(uri);
  return out;
}

std::optional<std::string> StringUtils::userApplicationSupportPath() { return HkUserDataHome(); }

std::optional<std::string> StringUtils::velmoraApplicationSupportPath() {
  return Below(userApplicationSupportPath(), "Velmora");
}

std::optional<std::string> StringUtils::torrentBackupDir() { return Below(velmoraApplicationSupportPath(), "BT"); }

std::optional<std::string> StringUtils::imageBackupDir() { return Below(velmoraApplicationSupportPath(), "Image"); }

std::optional<std::string> StringUtils::packageBackupDir() {
  return Below(velmoraApplicationSupportPath(), "Package");
}

int64_t StringUtils::ascciLengthOfString(const std::string& text) {
  int64_t length = 0;
  for (unsigned char c : text) {
    if (c < 0x80) length += 1;
    else if ((c & 0xC0) != 0x80) length += c >= 0xF0 ? 4 : 2;  // a unit pair above U+FFFF
  }
  return length;
}
