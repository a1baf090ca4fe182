// Value transformers between what is stored and what a settings screen shows, on the
// HkValueTransformer base. Values are Json::Value; "nil" is a null value.
//   ZVSpeedValueTransformer: a speed (integer) to the text of its kb(), and a text
//     back to its 32-bit integer value times 1024; anything else gives the number 0.
//   ZVLimitedValueTransformer: between two scales joined by breakpoints (values[i]
//     corresponds to transformedValues[i], both ascending), linear between them and
//     clamped to the last target above the last breakpoint, both ways. Below the
//     first breakpoint, for anything not a number, for NaN, infinite or
//     out-of-range doubles, and for lists that are empty or of different lengths,
//     the answer is the integer 0.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <vector>

#include "Hearthkit/contract/HkObject.h"

// The names the transformers may be registered under (nothing registers them).
HK_EXPORT extern const char* const downloadTransformerName;  // "ZVDownloadValueTransformer"
HK_EXPORT extern const char* const uploadTransformerName;    // "ZVUploadValueTransformer"
HK_EXPORT extern const char* const speedTransformerName;     // "ZVSpeedValueTransformer"

class HK_EXPORT HkValueTransformer : public virtual HkObject {
 public:
  // The kind of value transformedValue answers.
  virtual Json::ValueType transformedValueClass() const = 0;
  virtual bool allowsReverseTransformation() const = 0;
  virtual Json::Value transformedValue(const Json::Value& value) const = 0;
  virtual Json::Value reverseTransformedValue(const Json::Value& value) const = 0;
};

class HK_EXPORT ZVSpeedValueTransformer : public HkValueTransformer {
 public:
  Json::ValueType transformedValueClass() const override { return Json::stringValue; }
  bool allowsReverseTransformation() const override { return true; }
  Json::Value transformedValue(const Json::Value& value) const override;
  Json::Value reverseTransformedValue(const Json::Value& value) const override;
};

class HK_EXPORT ZVLimitedValueTransformer : public HkValueTransformer {
 public:
  ZVLimitedValueTransformer(std::vector<int64_t> values, std::vector<int64_t> transformedValues);
  Json::ValueType transformedValueClass() const override { return Json::realValue; }
  bool allowsReverseTransformation() const override { return true; }
  // An integer at or above values[0]: its mapping as a double number.
  Json::Value transformedValue(const Json::Value& value) const override;
  // A number d, truncated toward zero, at or above transformedValues[0]: its
  // mapping back as an integer number.
  Json::Value reverseTransformedValue(const Json::Value& value) const override;

  const std::vector<int64_t>& values() const { return values_; }
  const std::vector<int64_t>& transformedValues() const { return transformedValues_; }

 private:
  std::vector<int64_t> values_, transformedValues_;
};
