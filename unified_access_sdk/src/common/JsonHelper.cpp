/*
 * Reads jsoncpp values into typed variables and parses text under a nesting limit. The getters
 * share one pattern: null gives ZVUAGC_ERR_JSON_VALUE_NULL, an unfit value gives
 * ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID, and out is assigned only on success, so a caller's preset
 * value survives a failure. The integer getters take JSON numbers through WholeNumber and decimal
 * texts through NumberText. Parse measures the depth with NestingDepth before jsoncpp sees the
 * text.
 */
#include "unified_access_sdk/src/common/JsonHelper.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

namespace {

// A text of optional leading white space, a sign and decimal digits, nothing after
// them, as a 64-bit number; false when it is not one or lies outside the range.
bool NumberText(const std::string& text, int64_t* out) {
  const char* s = text.c_str();
  while (*s != '\0' && isspace(static_cast<unsigned char>(*s)))
    ++s;
  const char* digits = s;
  if (*digits == '+' || *digits == '-')
    ++digits;
  // Refuses an empty text, a lone sign and "+-5", none of which has a digit here.
  if (!isdigit(static_cast<unsigned char>(*digits)))
    return false;
  // strtoll stops at a zero byte, so without this test "12", a zero byte and more text would pass
  // as 12.
  if (text.find('\0') != std::string::npos)
    return false;
  // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this call's.
  // "9223372036854775808" is one above the range and sets it.
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(s, &end, 10);
  if (errno == ERANGE || end == nullptr || *end != '\0')
    return false;
  *out = v;
  return true;
}

// A JSON number with a whole value in [low, high].
bool WholeNumber(const Json::Value& value, double low, double high, int64_t* out) {
  if (value.isInt64()) {
    const int64_t v = value.asInt64();
    if (static_cast<double>(v) < low || static_cast<double>(v) > high)
      return false;
    *out = v;
    return true;
  }
  if (value.isUInt64()) {
    const uint64_t v = value.asUInt64();
    // No lower check is needed: the value is unsigned and the calls here pass a low of 0 or less.
    // Their high lies below 2^63, so the cast keeps the value.
    if (static_cast<double>(v) > high)
      return false;
    *out = static_cast<int64_t>(v);
    return true;
  }
  if (!value.isDouble())
    return false;
  const double d = value.asDouble();
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. 3.5 is refused, as its floor is 3.
  if (!std::isfinite(d) || std::floor(d) != d || d < low || d > high)
    return false;
  *out = static_cast<int64_t>(d);
  return true;
}

}  // namespace

int JsonHelper::HandleValue(const Json::Value& value, int32_t& out) {
  if (value.isNull())
    return ZVUAGC_ERR_JSON_VALUE_NULL;
  int64_t v = 0;
  // true and false are refused instead of being read as 1 and 0. The number 3.0 is taken as 3, but
  // the text "3.0" is not, because NumberText stops at the point.
  if (value.isNumeric() && !value.isBool()) {
    if (!WholeNumber(value, INT32_MIN, INT32_MAX, &v))
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  } else if (value.isString()) {
    // NumberText checks only the 64-bit range, so the 32-bit limits are applied here: "2147483648"
    // is refused.
    if (!NumberText(value.asString(), &v) || v < INT32_MIN || v > INT32_MAX)
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  } else {
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  }
  out = static_cast<int32_t>(v);
  return 0;
}

int JsonHelper::HandleValue(const Json::Value& value, uint32_t& out) {
  if (value.isNull())
    return ZVUAGC_ERR_JSON_VALUE_NULL;
  int64_t v = 0;
  if (value.isNumeric() && !value.isBool()) {
    if (!WholeNumber(value, 0, UINT32_MAX, &v))
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  } else if (value.isString()) {
    if (!NumberText(value.asString(), &v))
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  } else {
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  }
  out = static_cast<uint32_t>(static_cast<uint64_t>(v));
  return 0;
}

int JsonHelper::HandleValue(const Json::Value& value, int64_t& out) {
  if (value.isNull())
    return ZVUAGC_ERR_JSON_VALUE_NULL;
  int64_t v = 0;
  // The upper bound is the largest double below 2^63; INT64_MAX itself would round up to 2^63 as a
  // double.
  if (value.isNumeric() && !value.isBool()) {
    // The double range check keeps the conversion defined; 2^63 itself is refused.
    if (!WholeNumber(value, -9223372036854775808.0, 9223372036854774784.0, &v))
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  } else if (value.isString()) {
    if (!NumberText(value.asString(), &v))
      return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  } else {
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  }
  out = v;
  return 0;
}

int JsonHelper::HandleValue(const Json::Value& value, std::string& out) {
  if (value.isNull())
    return ZVUAGC_ERR_JSON_VALUE_NULL;
  // Numbers are not turned into text: 5 is refused and "5" is taken.
  if (!value.isString())
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  out = value.asString();
  return 0;
}

int JsonHelper::HandleValue(const Json::Value& value, Json::Value& out) {
  if (value.isNull())
    return ZVUAGC_ERR_JSON_VALUE_NULL;
  // Objects only. Arrays have HandleArray, which needs its own name because its parameter types
  // are the same.
  if (!value.isObject())
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  out = value;
  return 0;
}

int JsonHelper::HandleArray(const Json::Value& value, Json::Value& out) {
  if (value.isNull())
    return ZVUAGC_ERR_JSON_VALUE_NULL;
  if (!value.isArray())
    return ZVUAGC_ERR_JSON_VALUE_TYPE_INVALID;
  out = value;
  return 0;
}

// Finds the deepest bracket level in one pass without recursion, so hostile depth costs no stack.
// Brackets inside strings do not count: {"a[":[1]} gives 2. It does not check that brackets match.
int JsonHelper::NestingDepth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // A stray closing bracket cannot take depth below 0, so it cannot hide levels opened later.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool JsonHelper::Parse(const std::string& text, Json::Value& root) {
  // Only the text before the first zero byte is parsed; with none, find returns npos and substr
  // takes it all.
  const std::string input = text.substr(0, text.find('\0'));
  if (NestingDepth(input) > kMaxDepth)
    return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // One more than the depth allowed above, since a plain value inside the deepest container takes
  // a further level on the reader's stack.
  builder["stackLimit"] = kMaxDepth + 1;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // jsoncpp reports an exceeded stack limit by throwing; here that becomes an ordinary false.
  try {
    return reader->parse(input.data(), input.data() + input.size(), &root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

std::string JsonHelper::Styled(const Json::Value& value) { return value.toStyledString(); }

}  // namespace zvuagc
