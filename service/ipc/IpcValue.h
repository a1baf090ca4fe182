// IpcValue: one value that crosses the service socket: null, bool, a signed or
// unsigned integer of 8 to 64 bits, double, UTF-8 string, bytes, array or dictionary.
// A plain value type: copyable, movable, no shared state, usable on any thread.
//
// Readers are lenient about integer width and strict about kind: an integer of any
// width is accepted wherever its value fits the width asked for, while a value of
// another kind (a string where a number is expected, say) reads as missing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fwipc {

// The value kinds; the number is also the wire type byte's family.
enum class IpcKind : uint8_t {
  kNull = 0,
  kBool = 1,
  kInt = 2,     // signed integer; width() tells 1, 2, 4 or 8 bytes
  kUInt = 3,    // unsigned integer; width() tells 1, 2, 4 or 8 bytes
  kDouble = 4,
  kString = 5,  // always valid UTF-8 once decoded
  kBytes = 6,
  kArray = 7,
  kDict = 8,
};

class IpcValue;
using IpcArray = std::vector<IpcValue>;
using IpcDict = std::map<std::string, IpcValue>;
struct IpcBytes {
  std::string data;
  bool operator==(const IpcBytes&) const = default;
};

class IpcValue {
 public:
  IpcValue() = default;  // null
  IpcValue(std::nullptr_t) {}
  IpcValue(bool b) : v_(b) {}
  IpcValue(int8_t i) : v_(static_cast<int64_t>(i)), width_(1) {}
  IpcValue(int16_t i) : v_(static_cast<int64_t>(i)), width_(2) {}
  IpcValue(int32_t i) : v_(static_cast<int64_t>(i)), width_(4) {}
  IpcValue(int64_t i) : v_(i), width_(8) {}
  IpcValue(long long i) : v_(static_cast<int64_t>(i)), width_(8) {}
  IpcValue(uint8_t u) : v_(static_cast<uint64_t>(u)), width_(1) {}
  IpcValue(uint16_t u) : v_(static_cast<uint64_t>(u)), width_(2) {}
  IpcValue(uint32_t u) : v_(static_cast<uint64_t>(u)), width_(4) {}
  IpcValue(uint64_t u) : v_(u), width_(8) {}
  IpcValue(unsigned long long u) : v_(static_cast<uint64_t>(u)), width_(8) {}
  IpcValue(double d) : v_(d) {}
  IpcValue(const char* s) : v_(std::string(s)) {}
  IpcValue(std::string s) : v_(std::move(s)) {}
  IpcValue(IpcBytes b) : v_(std::move(b)) {}
  IpcValue(IpcArray a) : v_(std::move(a)) {}
  IpcValue(IpcDict d) : v_(std::move(d)) {}

  // An integer of the given kind and width (1, 2, 4, 8), as the decoder makes them.
  static IpcValue Signed(int64_t v, uint8_t width);
  static IpcValue Unsigned(uint64_t v, uint8_t width);

  IpcKind kind() const;
  uint8_t width() const { return width_; }  // bytes of an integer; 0 for other kinds
  bool is_null() const { return kind() == IpcKind::kNull; }
  bool is_integer() const { return kind() == IpcKind::kInt || kind() == IpcKind::kUInt; }

  // Typed reads; false (out untouched) when the kind differs or the value does not fit.
  bool GetBool(bool* out) const;
  bool GetI32(int32_t* out) const;
  bool GetI64(int64_t* out) const;
  bool GetU32(uint32_t* out) const;
  bool GetU64(uint64_t* out) const;
  bool GetDouble(double* out) const;  // a double only; integers are not widened
  const std::string* AsString() const;
  const IpcBytes* AsBytes() const;
  const IpcArray* AsArray() const;
  const IpcDict* AsDict() const;
  IpcArray* AsArray();
  IpcDict* AsDict();

  bool operator==(const IpcValue& o) const { return v_ == o.v_ && width_ == o.width_; }

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, IpcBytes,
               IpcArray, IpcDict>
      v_;
  uint8_t width_ = 0;
};

// Dictionary look-ups: false when the key is missing or holds another kind.
const IpcValue* DictFind(const IpcDict& d, const std::string& key);
bool DictU32(const IpcDict& d, const std::string& key, uint32_t* out);
bool DictU64(const IpcDict& d, const std::string& key, uint64_t* out);
bool DictI32(const IpcDict& d, const std::string& key, int32_t* out);
bool DictI64(const IpcDict& d, const std::string& key, int64_t* out);
const std::string* DictString(const IpcDict& d, const std::string& key);
const IpcArray* DictArray(const IpcDict& d, const std::string& key);
const IpcDict* DictDict(const IpcDict& d, const std::string& key);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const char* text, size_t len);

}  // namespace fwipc
