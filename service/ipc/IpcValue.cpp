/*
 * Implements the typed reads of IpcValue, the dictionary look-ups built on them, and the UTF-8
 * check. Integers are stored as 64 bits, signed or unsigned, with the width kept apart; GetI64 and
 * GetU64 cross between the two forms when the value fits, and the 32-bit reads narrow their
 * results. The look-ups go through DictFind and then the matching reader, so a missing key and a
 * wrong kind both end as false or null.
 */
#include "service/ipc/IpcValue.h"

#include <cstring>
#include <limits>

namespace fwipc {

IpcValue IpcValue::Signed(int64_t v, uint8_t width) {
  // The constructor sets width 8, which is then replaced. Nothing checks that v fits the width.
  // Equality compares widths too, so Signed(5, 1) and Signed(5, 4) differ although GetI32 reads 5
  // from both.
  IpcValue out(v);
  out.width_ = width;
  return out;
}

IpcValue IpcValue::Unsigned(uint64_t v, uint8_t width) {
  IpcValue out(v);
  out.width_ = width;
  return out;
}

IpcKind IpcValue::kind() const {
  // The case numbers are positions in the variant's type list; reordering or inserting an
  // alternative there means changing them here.
  switch (v_.index()) {
    case 0: return IpcKind::kNull;
    case 1: return IpcKind::kBool;
    case 2: return IpcKind::kInt;
    case 3: return IpcKind::kUInt;
    case 4: return IpcKind::kDouble;
    case 5: return IpcKind::kString;
    case 6: return IpcKind::kBytes;
    case 7: return IpcKind::kArray;
    default: return IpcKind::kDict;
  }
}

bool IpcValue::GetBool(bool* out) const {
  const bool* b = std::get_if<bool>(&v_);
  if (b == nullptr) return false;
  *out = *b;
  return true;
}

bool IpcValue::GetI64(int64_t* out) const {
  if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    *out = *i;
    return true;
  }
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) {
    // 9223372036854775807 still passes; one more would turn negative in the cast.
    if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(*u);
    return true;
  }
  return false;
}

bool IpcValue::GetU64(uint64_t* out) const {
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) {
    *out = *u;
    return true;
  }
  if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    if (*i < 0) return false;
    *out = static_cast<uint64_t>(*i);
    return true;
  }
  return false;
}

bool IpcValue::GetI32(int32_t* out) const {
  int64_t v = 0;
  // Range-checked in 64 bits before narrowing, so an unsigned 3000000000 fails here instead of
  // wrapping to a negative number.
  if (!GetI64(&v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool IpcValue::GetU32(uint32_t* out) const {
  uint64_t v = 0;
  // GetU64 has already refused negatives, so only the upper bound is left to test.
  if (!GetU64(&v) || v > std::numeric_limits<uint32_t>::max()) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool IpcValue::GetDouble(double* out) const {
  const double* d = std::get_if<double>(&v_);
  if (d == nullptr) return false;
  *out = *d;
  return true;
}

const std::string* IpcValue::AsString() const { return std::get_if<std::string>(&v_); }
const IpcBytes* IpcValue::AsBytes() const { return std::get_if<IpcBytes>(&v_); }
const IpcArray* IpcValue::AsArray() const { return std::get_if<IpcArray>(&v_); }
const IpcDict* IpcValue::AsDict() const { return std::get_if<IpcDict>(&v_); }
IpcArray* IpcValue::AsArray() { return std::get_if<IpcArray>(&v_); }
IpcDict* IpcValue::AsDict() { return std::get_if<IpcDict>(&v_); }

// The pointer refers into d and lasts only as long as that entry does. A key that holds null gives
// a non-null pointer to a null value, unlike a missing key.
const IpcValue* DictFind(const IpcDict& d, const std::string& key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

bool DictU32(const IpcDict& d, const std::string& key, uint32_t* out) {
  const IpcValue* v = DictFind(d, key);
  return v != nullptr && v->GetU32(out);
}
bool DictU64(const IpcDict& d, const std::string& key, uint64_t* out) {
  const IpcValue* v = DictFind(d, key);
  return v != nullptr && v->GetU64(out);
}
bool DictI32(const IpcDict& d, const std::string& key, int32_t* out) {
  const IpcValue* v = DictFind(d, key);
  return v != nullptr && v->GetI32(out);
}
bool DictI64(const IpcDict& d, const std::string& key, int64_t* out) {
  const IpcValue* v = DictFind(d, key);
  return v != nullptr && v->GetI64(out);
}
const std::string* DictString(const IpcDict& d, const std::string& key) {
  const IpcValue* v = DictFind(d, key);
  return v == nullptr ? nullptr : v->AsString();
}
const IpcArray* DictArray(const IpcDict& d, const std::string& key) {
  const IpcValue* v = DictFind(d, key);
  return v == nullptr ? nullptr : v->AsArray();
}
const IpcDict* DictDict(const IpcDict& d, const std::string& key) {
  const IpcValue* v = DictFind(d, key);
  return v == nullptr ? nullptr : v->AsDict();
}

bool IsValidUtf8(const char* text, size_t len) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < len) {
    // Runs of ASCII (every key and most texts) eight bytes at a time.
    if (len - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      // Tests the top bit of all eight bytes at once, whatever the byte order. i always stands at
      // the start of a character here, so skipping eight ASCII bytes cannot split one.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0x80 to 0xBF are continuation
    // bytes, so none of them may start a character. n counts the bytes that must follow.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The character needs n + 1 bytes; this keeps the loop below from reading past len when the
    // text is cut short.
    if (len - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80 to
    // 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (too large).
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace fwipc
