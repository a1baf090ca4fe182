/*
 * Drives the cursor calls that pack and unpack integers, raw bytes and length-prefixed strings,
 * checking how far the pointer moved and how much room is left, and that a refused call changes
 * neither. Cursor supplies the buffer, the pointer and the remaining count that the calls update.
 * Table rows feed the parameterised tests through adapters that give differently typed setters and
 * getters one signature. The byte-order test depends on a process-wide flag, so it looks at the
 * conversions before wyr_endian_init as well as after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/platform/wyr_bytebuffer.h"
#include "runtime/platform/wyr_errno.h"

// Everything here is local to this file, so that case types of other test files
// with the same names never meet at link time.
namespace {

namespace {

// A buffer with a cursor over it; the bytes past `size` are guard bytes that no call
// may touch.
struct Cursor {
  // The eight extra bytes also give a cursor of size 0 a real address to point at.
  explicit Cursor(int32_t size) : bytes(static_cast<size_t>(size) + 8, '\x5A'), remain(size) {
    at = bytes.data();
  }
  // Derived from the pointer alone, so a call that moves at but forgets remain, or the reverse,
  // shows up as a mismatch.
  int32_t used() const { return static_cast<int32_t>(at - bytes.data()); }
  std::string written() const { return std::string(bytes.data(), static_cast<size_t>(used())); }
  // The whole buffer starts as 0x5A, so passing 0 instead of the room checks that not even the
  // usable part was written.
  bool guard_intact(int32_t size) const {
    for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i) {
      if (bytes[i] != '\x5A') return false;
    }
    return true;
  }
  std::vector<char> bytes;
  // Points into bytes, so a copied Cursor would still point into the buffer of its source.
  char* at;
  int32_t remain;
};

}  // namespace

// One case per field kind: the value, its bytes on the wire, and a room that may be
// too small (then nothing moves and 111039 comes back).
struct FieldCase {
  const char* name;
  int (*set)(char**, int32_t*, int64_t);
  int (*get)(char**, int32_t*, int64_t*);
  int64_t value;
  // A std::string because the bytes may include zeros; it is empty in the rows that must fail.
  std::string wire;
  // Used for the writing and the reading cursor alike, so one rc has to hold for both directions.
  int32_t room;
  int rc;
};

// Narrows the table's int64_t to the setter's own type, which lets one function pointer type serve
// all widths.
template <typename T, int (*Set)(char**, int32_t*, T)>
int SetAs(char** c, int32_t* r, int64_t v) {
  return Set(c, r, static_cast<T>(v));
}
template <typename T, int (*Get)(char**, int32_t*, T*)>
int GetAs(char** c, int32_t* r, int64_t* out) {
  // Starts at 0 so that a getter that fails without storing anything does not leave an unset value
  // to copy out.
  T v = 0;
  int rc = Get(c, r, &v);
  *out = v;
  return rc;
}

// Expands to two initialisers separated by a comma, filling set and get of a FieldCase together.
#define FIELD(T, setf, getf) SetAs<T, setf>, GetAs<T, getf>

// INT64_MIN needs the explicit length 8, because its little-endian form begins with seven zero
// bytes and a plain literal would end at the first one.
const FieldCase kFields[] = {
    {"Int8", FIELD(int8_t, wyr_set_int8, wyr_get_int8), -2, "\xFE", 1, SUCCESS},
    {"Int16Bg", FIELD(int16_t, wyr_set_int16_to_bg, wyr_get_int16_from_bg), 0x1234, "\x12\x34", 2, SUCCESS},
    {"Int16Lt", FIELD(int16_t, wyr_set_int16_to_lt, wyr_get_int16_from_lt), 0x1234, "\x34\x12", 2, SUCCESS},
    {"Int16BgNegative", FIELD(int16_t, wyr_set_int16_to_bg, wyr_get_int16_from_bg), -2, "\xFF\xFE", 2, SUCCESS},
    {"Int32Bg", FIELD(int32_t, wyr_set_int32_to_bg, wyr_get_int32_from_bg), 0x01020304, "\x01\x02\x03\x04", 4, SUCCESS},
    {"Int32Lt", FIELD(int32_t, wyr_set_int32_to_lt, wyr_get_int32_from_lt), 0x01020304, "\x04\x03\x02\x01", 4, SUCCESS},
    {"Int64Bg", FIELD(int64_t, wyr_set_int64_to_bg, wyr_get_int64_from_bg), 0x0102030405060708LL,
     "\x01\x02\x03\x04\x05\x06\x07\x08", 8, SUCCESS},
    {"Int64Lt", FIELD(int64_t, wyr_set_int64_to_lt, wyr_get_int64_from_lt), INT64_MIN,
     std::string("\0\0\0\0\0\0\0\x80", 8), 8, SUCCESS},
    {"Int32BgShort", FIELD(int32_t, wyr_set_int32_to_bg, wyr_get_int32_from_bg), 7, "", 3, WYR_ERR_BUFFER_TOO_SMALL},
    {"Int8Empty", FIELD(int8_t, wyr_set_int8, wyr_get_int8), 7, "", 0, WYR_ERR_BUFFER_TOO_SMALL},
    {"Int64LtShort", FIELD(int64_t, wyr_set_int64_to_lt, wyr_get_int64_from_lt), 7, "", 7, WYR_ERR_BUFFER_TOO_SMALL},
};

class ByteCursorField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ByteCursorField, WritesAndReadsBack) {
  const FieldCase& c = GetParam();
  Cursor w(c.room);
  ASSERT_EQ(c.set(&w.at, &w.remain, c.value), c.rc);
  EXPECT_EQ(w.written(), c.wire);
  // For Int32BgShort the room is 3 and wire is empty, so remain must still be 3; for Int32Bg it is
  // 4 - 4 = 0.
  EXPECT_EQ(w.remain, c.room - static_cast<int32_t>(c.wire.size()));
  EXPECT_TRUE(w.guard_intact(c.room));

  Cursor r(c.room);
  std::memcpy(r.bytes.data(), c.wire.data(), c.wire.size());
  int64_t got = 99;
  ASSERT_EQ(c.get(&r.at, &r.remain, &got), c.rc);
  EXPECT_EQ(r.used(), static_cast<int32_t>(c.wire.size())) << "a failure moves nothing";
  EXPECT_EQ(r.remain, c.room - static_cast<int32_t>(c.wire.size()));
  if (c.rc == SUCCESS) {
    EXPECT_EQ(got, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ByteCursorField, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteCursor, RawBytes) {
  Cursor w(4);
  // A length of 0 is an argument error even though there is room, while 5 bytes into a room of 4
  // is a space error.
  EXPECT_EQ(wyr_set_bytes(&w.at, &w.remain, "abc", 0), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(wyr_set_bytes(&w.at, &w.remain, "abcde", 5), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(w.used(), 0);
  EXPECT_EQ(wyr_set_bytes(&w.at, &w.remain, "abc", 3), SUCCESS);
  EXPECT_EQ(w.written(), "abc");
  EXPECT_EQ(w.remain, 1);

  Cursor r(3);
  std::memcpy(r.bytes.data(), "xyz", 3);
  // Zeroed so that the two bytes copied later are followed by a terminator, which wyr_get_bytes is
  // not asked to supply.
  char out[4] = {};
  EXPECT_EQ(wyr_get_bytes(&r.at, &r.remain, out, 4), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(wyr_get_bytes(&r.at, &r.remain, out, -1), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(r.used(), 0);
  EXPECT_EQ(wyr_get_bytes(&r.at, &r.remain, out, 2), SUCCESS);
  EXPECT_STREQ(out, "xy");
  EXPECT_EQ(r.remain, 1);
}

TEST(ByteCursor, StringRoundTrip) {
  Cursor w(16);
  ASSERT_EQ(wyr_set_string(&w.at, &w.remain, "hello", 5), SUCCESS);
  // The length goes first as four little-endian bytes, so 4 + 5 = 9 of the 16 bytes are used and 7
  // remain.
  EXPECT_EQ(w.written(), std::string("\x05\0\0\0hello", 9));
  EXPECT_EQ(w.remain, 7);

  Cursor r(9);
  std::memcpy(r.bytes.data(), w.bytes.data(), 9);
  uint32_t len = 0;
  // A null output with capacity 0 asks for the length only, so a caller can size its buffer and
  // then read from the same position.
  ASSERT_EQ(wyr_get_string(&r.at, &r.remain, nullptr, 0, &len), SUCCESS);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(r.used(), 0) << "a peek moves nothing";
  EXPECT_EQ(r.remain, 9);
  char out[8] = {};
  EXPECT_EQ(wyr_get_string(&r.at, &r.remain, out, 4, &len), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.used(), 0);
  // Capacity 5 is enough for five characters, so no room for a terminator is demanded; the zeroed
  // array provides it.
  ASSERT_EQ(wyr_get_string(&r.at, &r.remain, out, 5, &len), SUCCESS);
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(r.remain, 0);
}

// The set side refuses before writing: a failure leaves the cursor and the buffer as
// they were, so a builder that checks each call never sends a stray length field.
struct SetStringCase {
  const char* text;
  int32_t len;
  int32_t room;
  int rc;
};

class ByteCursorSetString : public ::testing::TestWithParam<SetStringCase> {};

TEST_P(ByteCursorSetString, MovesNothingOnFailure) {
  const SetStringCase& c = GetParam();
  Cursor w(c.room);
  EXPECT_EQ(wyr_set_string(&w.at, &w.remain, c.text, c.len), c.rc);
  if (c.rc != SUCCESS) {
    EXPECT_EQ(w.used(), 0);
    EXPECT_EQ(w.remain, c.room);
    EXPECT_TRUE(w.guard_intact(0)) << "no byte was written";
  } else {
    EXPECT_EQ(w.used(), 4 + c.len);
  }
}

// The first row is an exact fit: 4 length bytes plus 3 characters fill the room of 7.
const SetStringCase kSetStrings[] = {
    {"abc", 3, 7, SUCCESS},
    {"", 0, 16, WYR_ERR_INVALID_ARG},          // an empty string is refused up front
    {"abc", 3, 6, WYR_ERR_BUFFER_TOO_SMALL},   // the length fits, the bytes do not
    {"abc", 3, 3, WYR_ERR_BUFFER_TOO_SMALL},
    {nullptr, 3, 16, WYR_ERR_INVALID_ARG},
};
INSTANTIATE_TEST_SUITE_P(All, ByteCursorSetString, ::testing::ValuesIn(kSetStrings));

TEST(ByteCursor, GetStringWithTooFewBytesMovesNothing) {
  Cursor r(6);
  std::memcpy(r.bytes.data(), "\x05\0\0\0he", 6);  // says 5 bytes, holds 2
  char out[8];
  uint32_t len = 0;
  EXPECT_EQ(wyr_get_string(&r.at, &r.remain, out, 8, &len), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.used(), 0);
  EXPECT_EQ(r.remain, 6);
  // Three bytes cannot hold the four-byte length, so even a peek fails.
  Cursor s(3);
  EXPECT_EQ(wyr_get_string(&s.at, &s.remain, nullptr, 0, &len), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.used(), 0);
}

TEST(ByteOrder, ConversionsSwapOnlyAfterInit) {
  // The flag is process-wide; no other test of this program runs before this one sets it.
  if (!wyr_is_host_little_endian()) {
    EXPECT_EQ(wyr_htons(0x1234), 0x1234);
    EXPECT_EQ(wyr_htonl(0x01020304u), 0x01020304u);
  }
  EXPECT_EQ(wyr_endian_init(), SUCCESS);
  // Holds on a little-endian host only, as do the swapped values expected below.
  EXPECT_TRUE(wyr_is_host_little_endian());
  EXPECT_FALSE(wyr_is_host_big_endian());
  EXPECT_EQ(wyr_htons(0x1234), 0x3412);
  EXPECT_EQ(wyr_ntohs(0x3412), 0x1234);
  EXPECT_EQ(wyr_htonl(0x01020304u), 0x04030201u);
  EXPECT_EQ(wyr_ntohl(0x04030201u), 0x01020304u);
  EXPECT_EQ(wyr_htonll(0x0102030405060708ULL), 0x0807060504030201ULL);
  EXPECT_EQ(wyr_ntohll(0x0807060504030201ULL), 0x0102030405060708ULL);
  EXPECT_EQ(wyr_reverse_u16(0xABCD), 0xCDAB);
  EXPECT_EQ(wyr_reverse_u32(0x11223344u), 0x44332211u);
  EXPECT_EQ(wyr_reverse_u64(0x1ULL), 0x0100000000000000ULL);
  EXPECT_EQ(bytebuffer_init(), SUCCESS);
}

TEST(ByteOrder, TransformReversesTheBytes) {
  // An odd count leaves a middle byte, 3, that must stay in place while the others trade ends.
  const unsigned char src[5] = {1, 2, 3, 4, 5};
  unsigned char dst[5] = {};
  EXPECT_EQ(wyr_transform_big_endian(dst, src, 5), SUCCESS);
  const unsigned char want[5] = {5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(dst, want, 5), 0);
}

}  // namespace
