/*
 * Converts numbers for display and back, answering the integer 0 for input it cannot use instead
 * of failing. The speed transformer divides and multiplies by 1024. The limited transformer keeps
 * two parallel lists and sends both directions through Map(), swapping the lists for the way back.
 * The callers of Map() first check the lists and the lower bound, and rely on that when they use
 * its result.
 */
#include "Hearthkit/utils/HkValueTransformer.h"

#include <cmath>
#include <optional>
#include <string>

#include "Hearthkit/utils/DownloadModeController.h"

const char* const downloadTransformerName = "ZVDownloadValueTransformer";
const char* const uploadTransformerName = "ZVUploadValueTransformer";
const char* const speedTransformerName = "ZVSpeedValueTransformer";

namespace {

// A number holding a 64-bit integer (not a double, not a boolean).
std::optional<int64_t> IntegerOf(const Json::Value& v) {
  if (v.type() == Json::intValue) return v.asInt64();
  // An unsigned number above the signed 64-bit maximum is refused rather than wrapped.
  if (v.type() == Json::uintValue && v.isInt64()) return v.asInt64();
  return std::nullopt;
}

// A text's leading 32-bit integer, saturated (" -12abc" gives -12, none 0).
int32_t Int32Of(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stops once the outcome is bound to saturate, so a long run of digits cannot overflow v. The
    // extra 1 lets "-2147483648" be read exactly.
    if (v > int64_t(INT32_MAX) + 1) break;
  }
  v = neg ? -v : v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t Truncate(double d) {
  // As a double this literal rounds up to 2^63, so the test catches every value too large for the
  // cast.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Maps v from the breakpoints xs to the targets ys; nullopt when the lists are empty
// or of different lengths. Above the last breakpoint: the last target.
std::optional<int64_t> Map(int64_t v, const std::vector<int64_t>& xs, const std::vector<int64_t>& ys) {
  if (xs.empty() || xs.size() != ys.size()) return std::nullopt;
  for (size_t i = 0; i < xs.size(); ++i) {
    // An exact hit is taken first, so of two equal breakpoints the earlier one decides.
    if (xs[i] == v) return ys[i];
    if (xs[i] > v && i > 0) {
      // The callers refuse v below xs[0], so here xs[i - 1] < v < xs[i] and the divisor is
      // positive. With xs {0, 100}, ys {0, 50} and v 25, q is 0.25, t is 12.5 and the result 12.
      double q = (static_cast<double>(v) - static_cast<double>(xs[i - 1])) /
                 (static_cast<double>(xs[i]) - static_cast<double>(xs[i - 1]));
      double t = (static_cast<double>(ys[i]) - static_cast<double>(ys[i - 1])) * q;
      // The step is truncated, not the sum, which matters for negative targets: halfway from -10
      // to -5 the step 2.5 becomes 2 and gives -8, where truncating -7.5 would give -7.
      return Truncate(static_cast<double>(ys[i - 1]) + std::trunc(t));
    }
  }
  return v > xs.back() ? std::optional<int64_t>(ys.back()) : std::optional<int64_t>(ys.front());
}

}  // namespace

Json::Value ZVSpeedValueTransformer::transformedValue(const Json::Value& value) const {
  // The remainder is lost: 1500 becomes "1", which converts back to 1024.
  if (auto n = IntegerOf(value)) return std::to_string(kb(*n));
  return Json::Value(0);
}

Json::Value ZVSpeedValueTransformer::reverseTransformedValue(const Json::Value& value) const {
  if (!value.isString()) return Json::Value(0);
  // Widened before multiplying, since a saturated 32-bit value times 1024 does not fit in 32 bits.
  return Json::Value(static_cast<Json::Int64>(int64_t(Int32Of(value.asString())) * 1024));
}

ZVLimitedValueTransformer::ZVLimitedValueTransformer(std::vector<int64_t> values, std::vector<int64_t> transformedValues)
    : values_(std::move(values)), transformedValues_(std::move(transformedValues)) {}

Json::Value ZVLimitedValueTransformer::transformedValue(const Json::Value& value) const {
  std::optional<int64_t> v = IntegerOf(value);
  // Covers each case in which Map() answers nullopt, so its result can be dereferenced below.
  if (!v || values_.empty() || values_.size() != transformedValues_.size() || *v < values_.front())
    return Json::Value(0);
  return Json::Value(static_cast<double>(*Map(*v, values_, transformedValues_)));
}

Json::Value ZVLimitedValueTransformer::reverseTransformedValue(const Json::Value& value) const {
  if (!value.isNumeric() || value.isBool()) return Json::Value(0);
  double d = value.asDouble();
  // NaN, infinities and doubles beyond the 64-bit range have no integer.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return Json::Value(0);
  // The cast comes before the lower bound test, so with a first breakpoint of 0 an input of -0.5
  // becomes 0 and is accepted.
  int64_t v = static_cast<int64_t>(d);
  if (transformedValues_.empty() || values_.size() != transformedValues_.size() || v < transformedValues_.front())
    return Json::Value(0);
  // Where several values share a target, the first one comes back: values {0, 100, 200} with
  // targets {0, 50, 50} turn 50 into 100.
  return Json::Value(static_cast<Json::Int64>(*Map(v, transformedValues_, values_)));
}
