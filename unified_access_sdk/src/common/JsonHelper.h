// JsonHelper: type-checked reads of parsed JSON values for the GSLB packets, and the
// reader they are parsed with. A member that is absent reads as null. Results are the
// access client's codes: 0, 3002 for null, 3001 for a value of another type. No state;
// any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace zvuagc {

class JsonHelper {
 public:
  // The deepest nesting of arrays and objects a parsed text may have.
  static constexpr int kMaxDepth = 32;

  // A whole JSON number in the signed 32-bit range, or a text holding a whole base-10
  // number in that range (leading white space and a sign allowed, nothing after it).
  static int HandleValue(const Json::Value& value, int32_t& out);
  // The same for 0 to 4294967295; a numeric text is taken modulo 2^32.
  static int HandleValue(const Json::Value& value, uint32_t& out);
  // A whole number (JSON number or numeric text) as it is, without any modulo; a text or
  // number outside the 64-bit range is 3001.
  static int HandleValue(const Json::Value& value, int64_t& out);
  static int HandleValue(const Json::Value& value, std::string& out);
  // An object.
  static int HandleValue(const Json::Value& value, Json::Value& out);
  // An array.
  static int HandleArray(const Json::Value& value, Json::Value& out);

  // Parses text (up to its first zero byte) into root: true on success. Texts nested
  // deeper than kMaxDepth are refused before the parser sees them.
  static bool Parse(const std::string& text, Json::Value& root);
  // The library's indented, multi-line form.
  static std::string Styled(const Json::Value& value);
  // The deepest nesting of arrays and objects in text, outside strings.
  static int NestingDepth(const std::string& text);
};

}  // namespace zvuagc
