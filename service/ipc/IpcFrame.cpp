/*
 * Turns IpcValue trees into length-prefixed frames and back, and maps those trees to messages.
 * Incoming bytes are cut into frames by IpcFrameReader::Next, decoded recursively by a Decoder set
 * up in DecodeValue, and taken apart by ParseMessage. Outgoing messages are built by the Make
 * functions as arrays whose element order ParseMessage relies on, then written by EncodeFrame.
 * EncodeValue, EncodedSize and Decoder::Value describe the same wire layout, so a change to one
 * has to be made in all three.
 */
#include "service/ipc/IpcFrame.h"

#include <cstring>

namespace fwipc {

namespace {

// The integer tags are bases to which a width index of 0 to 3 is added. Decoder::Value needs the
// signed and unsigned ranges to stay adjacent, as it tests them as one run of eight.
enum : uint8_t {
  kTNull = 0x00,
  kTFalse = 0x01,
  kTTrue = 0x02,
  kTInt8 = 0x10,
  kTUInt8 = 0x14,
  kTDouble = 0x20,
  kTString = 0x30,
  kTBytes = 0x31,
  kTArray = 0x40,
  kTDict = 0x41,
};

// Gives the exponent of the width, so 1 << index yields the width again: 4 gives 2, and 1 << 2 is
// 4. Any width other than 1, 2 or 4 is written as 8 bytes.
uint8_t WidthIndex(uint8_t width) {
  switch (width) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 3;
  }
}

// Shifting picks the lowest byte first whatever the host's byte order: 0x0102 in 2 bytes becomes
// 02 01. bytes may be at most 8, the size of b.
void PutLe(uint64_t v, int bytes, std::string* out) {
  char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out->append(b, static_cast<size_t>(bytes));
}

void PutU32(uint32_t v, std::string* out) { PutLe(v, 4, out); }

void PutText(const std::string& s, std::string* out) {
  PutU32(static_cast<uint32_t>(s.size()), out);
  out->append(s);
}

// A single-use cursor over one frame body. p_ moves forward only after a check against end_, so
// Left() cannot go below zero, and charged_ only grows.
class Decoder {
 public:
  Decoder(const uint8_t* p, size_t len, const IpcLimits& limits)
      : p_(p), end_(p + len), limits_(limits) {}  // the caller checked the top node fits

  // The memory charged so far.
  size_t charged() const { return charged_; }

  // Reads one value at the cursor; depth is the number of containers around it. Containers are
  // built in a local and moved into *out at the end, so a failing call leaves its own *out as it
  // was.
  IpcDecode Value(IpcValue* out, uint32_t depth) {
    if (p_ >= end_) return IpcDecode::kTruncated;
    uint8_t t = *p_++;
    switch (t) {
      case kTNull: *out = IpcValue(); return IpcDecode::kOk;
      case kTFalse: *out = IpcValue(false); return IpcDecode::kOk;
      case kTTrue: *out = IpcValue(true); return IpcDecode::kOk;
      case kTDouble: {
        uint64_t bits = 0;
        if (!Le(8, &bits)) return IpcDecode::kTruncated;
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        *out = IpcValue(d);
        return IpcDecode::kOk;
      }
      case kTString: {
        std::string s;
        IpcDecode rc = Text(&s);
        if (rc != IpcDecode::kOk) return rc;
        *out = IpcValue(std::move(s));
        return IpcDecode::kOk;
      }
      case kTBytes: {
        uint64_t n = 0;
        // Le runs first and consumes the length, so Left() counts just the bytes behind it. The
        // bounds test comes before the budget, and both come before the copy.
        if (!Le(4, &n) || n > Left()) return IpcDecode::kTruncated;
        if (!Charge(n)) return IpcDecode::kOverBudget;
        IpcBytes b{std::string(reinterpret_cast<const char*>(p_), n)};
        p_ += n;
        *out = IpcValue(std::move(b));
        return IpcDecode::kOk;
      }
      case kTArray: {
        // With max_depth 1, an array at depth 0 passes (1 > 1 is false) and an array inside it is
        // refused. Scalars are not tested, so they may sit in the deepest allowed container.
        if (depth + 1 > limits_.max_depth) return IpcDecode::kTooDeep;
        uint64_t n = 0;
        // Every element takes at least its type byte.
        if (!Le(4, &n) || n > Left()) return IpcDecode::kTruncated;
        IpcArray a;
        // The count only bounds the loop: a value takes more memory than its byte on
        // the wire, so room is made as elements arrive, not from the count.
        a.reserve(n < 64 ? n : 64);
        for (uint64_t i = 0; i < n; ++i) {
          // Each element is charged before it is made: its node and the room a
          // doubling vector keeps beside it. It is decoded where it stays.
          if (!Charge(2 * sizeof(IpcValue))) return IpcDecode::kOverBudget;
          // The pointer to the new element stays good during the recursion, because nested calls
          // fill their own containers and this vector grows again only after Value returns.
          IpcDecode rc = Value(&a.emplace_back(), depth + 1);
          if (rc != IpcDecode::kOk) return rc;
        }
        *out = IpcValue(std::move(a));
        return IpcDecode::kOk;
      }
      case kTDict: {
        if (depth + 1 > limits_.max_depth) return IpcDecode::kTooDeep;
        // An entry needs 4 + 1 bytes at the least, so with 12 bytes left after the count, 2
        // entries are accepted and 3 are refused without entering the loop.
        uint64_t n = 0;
        // Every entry takes at least a key length and a type byte.
        if (!Le(4, &n) || n > Left() / 5) return IpcDecode::kTruncated;
        IpcDict d;
        for (uint64_t i = 0; i < n; ++i) {
          // A tree node: its links, the key and the value.
          if (!Charge(kMapNodeLinks + sizeof(std::string) + sizeof(IpcValue))) return IpcDecode::kOverBudget;
          std::string key;
          // Text charges the key's characters on top of the node charged above.
          IpcDecode rc = Text(&key);
          if (rc != IpcDecode::kOk) return rc;
          // Our encoder writes the keys in order: each then goes after the last one
          // without a search. A key out of order (other writers) takes the search; a
          // key given twice adds nothing.
          const size_t before = d.size();
          auto at = d.emplace_hint(d.end(), std::move(key), IpcValue());
          // emplace_hint returns the existing entry for a repeated key without saying so, hence
          // the size comparison. Testing before Value runs keeps the first entry from being
          // overwritten.
          if (d.size() == before) return IpcDecode::kDuplicateKey;
          rc = Value(&at->second, depth + 1);
          if (rc != IpcDecode::kOk) return rc;
        }
        *out = IpcValue(std::move(d));
        return IpcDecode::kOk;
      }
      default:
        break;
    }
    // Tag 0x11 is signed with index 1, so 2 bytes follow; tag 0x16 is unsigned with index 2, so 4
    // bytes follow.
    if (t >= kTInt8 && t < kTInt8 + 8) {
      bool is_signed = t < kTUInt8;
      int idx = is_signed ? t - kTInt8 : t - kTUInt8;
      uint8_t width = static_cast<uint8_t>(1u << idx);
      uint64_t raw = 0;
      if (!Le(width, &raw)) return IpcDecode::kTruncated;
      if (is_signed) {
        // Sign-extend from the wire width.
        int shift = 64 - 8 * width;
        // The left shift brings the wire's sign bit to bit 63 and the right shift copies it down.
        // For width 1 and raw 0xFE the shift is 56 and the result is -2; for width 8 the shift is
        // 0.
        int64_t v = static_cast<int64_t>(raw << shift) >> shift;
        *out = IpcValue::Signed(v, width);
      } else {
        *out = IpcValue::Unsigned(raw, width);
      }
      return IpcDecode::kOk;
    }
    return IpcDecode::kBadType;
  }

  bool AtEnd() const { return p_ == end_; }

 private:
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

  // On false neither the cursor nor *out has changed. Each byte is widened before its shift, since
  // shifting a promoted int by 32 or more would be undefined.
  bool Le(int bytes, uint64_t* out) {
    if (Left() < static_cast<size_t>(bytes)) return false;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += bytes;
    *out = v;
    return true;
  }

  // Length, budget and UTF-8 are all checked on the wire bytes before the copy, so refused text
  // costs no allocation.
  IpcDecode Text(std::string* out) {
    uint64_t n = 0;
    if (!Le(4, &n) || n > Left()) return IpcDecode::kTruncated;
    if (!Charge(n)) return IpcDecode::kOverBudget;
    const char* s = reinterpret_cast<const char*>(p_);
    if (!IsValidUtf8(s, n)) return IpcDecode::kBadUtf8;
    out->assign(s, n);
    p_ += n;
    return IpcDecode::kOk;
  }

  // Room for n more bytes in the budget.
  bool Charge(uint64_t n) {
    // Subtracting avoids an overflow in charged_ + n, but needs charged_ to be within the limit
    // already. DecodeValue ensures that for the starting charge, and this test keeps it so.
    if (n > limits_.max_decoded_bytes - charged_) return false;
    charged_ += static_cast<size_t>(n);
    return true;
  }

  // A red-black tree node's colour, parent and two children.
  static constexpr size_t kMapNodeLinks = 4 * sizeof(void*);

  const uint8_t* p_;
  const uint8_t* end_;
  // Held by reference, so the limits must outlive the decoder.
  const IpcLimits& limits_;
  size_t charged_ = sizeof(IpcValue);  // the top value's own node
};

}  // namespace

const char* IpcDecodeText(IpcDecode rc) {
  switch (rc) {
    case IpcDecode::kOk: return "ok";
    case IpcDecode::kNeedMore: return "incomplete frame";
    case IpcDecode::kTooLarge: return "frame over the size cap";
    case IpcDecode::kTruncated: return "length beyond the frame";
    case IpcDecode::kTooDeep: return "nesting over the depth cap";
    case IpcDecode::kBadType: return "unknown type byte";
    case IpcDecode::kBadUtf8: return "text is not UTF-8";
    case IpcDecode::kDuplicateKey: return "duplicate dictionary key";
    case IpcDecode::kTrailing: return "bytes after the value";
    case IpcDecode::kOverBudget: return "decoded value over the memory budget";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer.
  return "unknown";
}

// Appends to out without clearing it, which lets EncodeFrame put the length word in front. The
// depth and memory limits are applied when decoding, not here.
void EncodeValue(const IpcValue& v, std::string* out) {
  switch (v.kind()) {
    case IpcKind::kNull: out->push_back(static_cast<char>(kTNull)); return;
    case IpcKind::kBool: {
      bool b = false;
      v.GetBool(&b);
      out->push_back(static_cast<char>(b ? kTTrue : kTFalse));
      return;
    }
    case IpcKind::kInt: {
      int64_t i = 0;
      v.GetI64(&i);
      uint8_t idx = WidthIndex(v.width());
      out->push_back(static_cast<char>(kTInt8 + idx));
      // The low bytes of the two's complement form are enough: -2 in width 1 is written as FE, and
      // the decoder extends the sign again.
      PutLe(static_cast<uint64_t>(i), 1 << idx, out);
      return;
    }
    case IpcKind::kUInt: {
      uint64_t u = 0;
      v.GetU64(&u);
      uint8_t idx = WidthIndex(v.width());
      out->push_back(static_cast<char>(kTUInt8 + idx));
      PutLe(u, 1 << idx, out);
      return;
    }
    case IpcKind::kDouble: {
      double d = 0;
      v.GetDouble(&d);
      uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      out->push_back(static_cast<char>(kTDouble));
      PutLe(bits, 8, out);
      return;
    }
    case IpcKind::kString:
      out->push_back(static_cast<char>(kTString));
      PutText(*v.AsString(), out);
      return;
    case IpcKind::kBytes:
      out->push_back(static_cast<char>(kTBytes));
      // Bytes share the layout of text; only the tag tells the decoder to skip the UTF-8 check.
      PutText(v.AsBytes()->data, out);
      return;
    case IpcKind::kArray: {
      const IpcArray& a = *v.AsArray();
      out->push_back(static_cast<char>(kTArray));
      PutU32(static_cast<uint32_t>(a.size()), out);
      for (const IpcValue& item : a) EncodeValue(item, out);
      return;
    }
    case IpcKind::kDict: {
      const IpcDict& d = *v.AsDict();
      out->push_back(static_cast<char>(kTDict));
      PutU32(static_cast<uint32_t>(d.size()), out);
      for (const auto& [key, item] : d) {
        PutText(key, out);
        EncodeValue(item, out);
      }
      return;
    }
  }
}

namespace {

// The bytes EncodeValue appends for v, so that a frame is written into one allocation.
size_t EncodedSize(const IpcValue& v) {
  // The 5 is a type byte plus a 32-bit length or count. The result only reserves room, so a wrong
  // size would cost a reallocation or spare memory, not a bad frame.
  switch (v.kind()) {
    case IpcKind::kNull:
    case IpcKind::kBool: return 1;
    case IpcKind::kInt:
    case IpcKind::kUInt: return 1 + (size_t{1} << WidthIndex(v.width()));
    case IpcKind::kDouble: return 9;
    case IpcKind::kString: return 5 + v.AsString()->size();
    case IpcKind::kBytes: return 5 + v.AsBytes()->data.size();
    case IpcKind::kArray: {
      size_t n = 5;
      for (const IpcValue& item : *v.AsArray()) n += EncodedSize(item);
      return n;
    }
    case IpcKind::kDict: {
      size_t n = 5;
      // A key has a length word but no type byte. A dictionary with the key "a" and a null value
      // takes 5 + 4 + 1 + 1 = 11 bytes.
      for (const auto& [key, item] : *v.AsDict()) n += 4 + key.size() + EncodedSize(item);
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string EncodeFrame(const IpcValue& v) {
  std::string out;
  out.reserve(4 + EncodedSize(v));
  // Holds the place of the length word, which is filled in once the value is written. A null gives
  // the frame 01 00 00 00 00: length 1, then the type byte.
  out.assign(4, '\0');
  EncodeValue(v, &out);
  uint32_t len = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return out;
}

// Use *out only on kOk: with kTrailing it has already been filled. *decoded is also set when
// decoding fails, except on the early budget refusal.
IpcDecode DecodeValue(const uint8_t* data, size_t len, const IpcLimits& limits, IpcValue* out,
                      size_t* decoded) {
  if (limits.max_decoded_bytes < sizeof(IpcValue)) return IpcDecode::kOverBudget;
  Decoder d(data, len, limits);
  IpcDecode rc = d.Value(out, 0);
  if (decoded != nullptr) *decoded = d.charged();
  if (rc != IpcDecode::kOk) return rc;
  return d.AtEnd() ? IpcDecode::kOk : IpcDecode::kTrailing;
}

// Call again after each kOk until kNeedMore, as one Feed may complete several frames. An error
// leaves pos_ in place, so a further call meets the same frame again.
IpcDecode IpcFrameReader::Next(IpcValue* out) {
  size_t have = buf_.size() - pos_;
  if (have < 4) return IpcDecode::kNeedMore;
  const auto* p = reinterpret_cast<const uint8_t*>(buf_.data() + pos_);
  uint32_t len = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  // Refused before waiting for (and buffering) the announced bytes.
  if (len > limits_.max_frame_bytes) return IpcDecode::kTooLarge;
  // have is at least 4 here, so the subtraction cannot wrap. A length of 10 needs have to be 14. A
  // length of 0 goes on to DecodeValue, which finds no type byte and returns kTruncated.
  if (have - 4 < len) return IpcDecode::kNeedMore;
  IpcDecode rc = DecodeValue(p + 4, len, limits_, out, &last_decoded_);
  if (rc != IpcDecode::kOk) return rc;
  pos_ += 4 + static_cast<size_t>(len);
  // Drop consumed bytes once they outweigh what is left, so the buffer stays small.
  if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    // The decoded value owns copies of its text, so moving the buffer does not affect it. With
    // pos_ 70000 of 100000 bytes, 30000 are moved down; of 200000 bytes, the erase waits, which
    // keeps the moving cheaper than the reading.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return IpcDecode::kOk;
}

// Takes v by value so that argument trees can be moved out of it. On false, type and serial may
// already be set, and fields a message type does not use are left alone, so pass a fresh
// IpcMessage.
bool ParseMessage(IpcValue v, IpcMessage* out) {
  IpcArray* a = v.AsArray();
  if (a == nullptr || a->empty()) return false;
  uint32_t type = 0;
  if (!(*a)[0].GetU32(&type)) return false;
  out->type = type;
  switch (type) {
    case kIpcCall: {
      // The exact size is tested first, which makes the indexing up to element 3 valid.
      if (a->size() != 4 || !(*a)[1].GetU64(&out->serial)) return false;
      const std::string* sel = (*a)[2].AsString();
      IpcArray* args = (*a)[3].AsArray();
      // Both kinds are checked before anything is moved out.
      if (sel == nullptr || args == nullptr) return false;
      out->name = *sel;
      out->args = std::move(*args);
      return true;
    }
    case kIpcReply: {
      if (a->size() != 3 || !(*a)[1].GetU64(&out->serial)) return false;
      IpcArray* res = (*a)[2].AsArray();
      if (res == nullptr) return false;
      out->args = std::move(*res);
      return true;
    }
    case kIpcError: {
      if (a->size() != 4 || !(*a)[1].GetU64(&out->serial) || !(*a)[2].GetI32(&out->code))
        return false;
      const std::string* text = (*a)[3].AsString();
      if (text == nullptr) return false;
      out->text = *text;
      return true;
    }
    case kIpcEvent: {
      // An event has no serial, so its name sits at index 1 and out->serial is not written.
      if (a->size() != 3) return false;
      const std::string* name = (*a)[1].AsString();
      IpcArray* args = (*a)[2].AsArray();
      if (name == nullptr || args == nullptr) return false;
      out->name = *name;
      out->args = std::move(*args);
      return true;
    }
    default:
      return false;
  }
}

namespace {

// An array built by moving its elements in: a braced list would copy each one, and a
// reply or event may carry a large tree.
template <typename... T>
IpcValue Message(T&&... items) {
  IpcArray a;
  // Elements land in argument order, the positions ParseMessage reads, and the exact reserve means
  // none is moved a second time.
  a.reserve(sizeof...(items));
  (a.emplace_back(std::forward<T>(items)), ...);
  return IpcValue(std::move(a));
}

}  // namespace

// args is taken by value: a caller that moves its array in avoids copying the tree on the way to
// the message.
IpcValue MakeCall(uint64_t serial, const std::string& selector, IpcArray args) {
  return Message(IpcValue(static_cast<uint8_t>(kIpcCall)), IpcValue(serial), IpcValue(selector),
                 IpcValue(std::move(args)));
}

// The serial must be the one from the call, as it is all that ties the reply to it.
IpcValue MakeReply(uint64_t serial, IpcArray results) {
  return Message(IpcValue(static_cast<uint8_t>(kIpcReply)), IpcValue(serial),
                 IpcValue(std::move(results)));
}

// The code stays a signed 32-bit value, to match the GetI32 that reads it back.
IpcValue MakeError(uint64_t serial, int32_t code, const std::string& text) {
  return Message(IpcValue(static_cast<uint8_t>(kIpcError)), IpcValue(serial), IpcValue(code),
                 IpcValue(text));
}

// Has three elements like a reply; the leading type is what tells them apart.
IpcValue MakeEvent(const std::string& name, IpcArray args) {
  return Message(IpcValue(static_cast<uint8_t>(kIpcEvent)), IpcValue(name), IpcValue(std::move(args)));
}

}  // namespace fwipc
