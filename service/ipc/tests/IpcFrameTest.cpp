/*
 * Checks the encoder, the decoder and the message parser in memory, with no socket or thread.
 * Values either go through EncodeFrame and come back out of an IpcFrameReader, or reach the
 * decoder as bytes built by hand, which allows lengths, key orders and duplicates the encoder
 * would not write. The table-driven suites pair each input with the IpcDecode result it must give,
 * so a refusal has to come for the right reason. Each test makes its own reader and limits, so
 * none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "service/ipc/IpcFrame.h"

using namespace fwipc;

namespace {

// Gives the whole frame to a fresh reader under default limits. A failed decode is reported by
// EXPECT, since gtest's ASSERT macros need a function returning void, so the caller still goes on
// with whatever out holds.
IpcValue RoundTrip(const IpcValue& v) {
  IpcFrameReader reader{IpcLimits()};
  std::string frame = EncodeFrame(v);
  reader.Feed(frame.data(), frame.size());
  IpcValue out;
  EXPECT_EQ(reader.Next(&out), IpcDecode::kOk);
  return out;
}

}  // namespace

TEST(IpcValue, EveryKindSurvivesTheWireWithItsWidth) {
  IpcDict d;
  // All 64 bits set: read as signed anywhere on the way, this would come back as -1.
  d["DSKeyTaskInfoTaskId"] = IpcValue(uint64_t{0xFFFFFFFFFFFFFFFFull});
  d["DSKeyTaskInfoErrorCode"] = IpcValue(int32_t{-6001});
  d["DSKeyTaskInfoFileName"] = IpcValue("naïve.bin");
  IpcArray a{IpcValue(), IpcValue(true), IpcValue(false), IpcValue(int8_t{-128}),
             IpcValue(int16_t{-300}), IpcValue(std::numeric_limits<int64_t>::min()),
             IpcValue(uint8_t{255}), IpcValue(uint16_t{65535}), IpcValue(uint32_t{4000000000u}),
             IpcValue(2.5), IpcValue(IpcBytes{std::string("\0\xff", 2)}), IpcValue(d),
             IpcValue(IpcArray{})};
  IpcValue back = RoundTrip(IpcValue(a));
  EXPECT_EQ(back, IpcValue(a));
  // Index 4 is the int16_t -300, too small for one byte; index 8 is the uint32_t 4000000000, which
  // is above INT32_MAX and so must come back unsigned.
  EXPECT_EQ((*back.AsArray())[4].width(), 2);
  EXPECT_EQ((*back.AsArray())[8].kind(), IpcKind::kUInt);
}

// An integer is read at whatever width the caller asks when its value fits.
TEST(IpcValue, IntegersOfAnyWidthAreReadWhenTheValueFits) {
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  EXPECT_TRUE(IpcValue(uint8_t{7}).GetU32(&u32));
  EXPECT_EQ(u32, 7u);
  EXPECT_TRUE(IpcValue(int64_t{5}).GetU32(&u32));
  EXPECT_FALSE(IpcValue(int32_t{-1}).GetU32(&u32));           // negative
  // 1 << 32 is 4294967296, one more than a uint32_t holds; cutting it to its low 32 bits would
  // yield 0 and look like a success.
  EXPECT_FALSE(IpcValue(uint64_t{1ull << 32}).GetU32(&u32));  // too wide a value
  EXPECT_TRUE(IpcValue(uint64_t{1ull << 32}).GetU64(&u64));
  // 1 << 63 is one past INT64_MAX, so the unsigned value has no signed 64-bit equal.
  EXPECT_FALSE(IpcValue(uint64_t{1ull << 63}).GetI64(&i64));
  // The edge of the signed range: 2147483647 still fits an int32_t, 2147483648 on the next line
  // does not.
  EXPECT_TRUE(IpcValue(uint32_t{0x7FFFFFFF}).GetI32(&i32));
  EXPECT_FALSE(IpcValue(uint32_t{0x80000000}).GetI32(&i32));
  EXPECT_FALSE(IpcValue("5").GetU32(&u32));  // a text is not a number
  EXPECT_FALSE(IpcValue(true).GetU32(&u32));
  EXPECT_FALSE(IpcValue(1.0).GetU32(&u32));
}

TEST(IpcValue, ADictionaryValueOfTheWrongKindCountsAsMissing) {
  IpcDict d{{"n", IpcValue("12")}, {"s", IpcValue(uint32_t{3})}, {"a", IpcValue(IpcDict{})}};
  // Starts at 99 so that a failed lookup that writes to its output shows up: callers can preset a
  // default and keep it.
  uint32_t n = 99;
  EXPECT_FALSE(DictU32(d, "n", &n));
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(DictString(d, "s"), nullptr);
  EXPECT_EQ(DictArray(d, "a"), nullptr);
  EXPECT_EQ(DictString(d, "missing"), nullptr);
  EXPECT_TRUE(DictU32(d, "s", &n));
  EXPECT_EQ(n, 3u);
}

TEST(IpcValue, NaNAndInfinityCrossUnchanged) {
  IpcValue back = RoundTrip(IpcValue(std::numeric_limits<double>::quiet_NaN()));
  // A NaN is unequal even to itself, so isnan is asked instead of comparing values.
  double d = 0;
  ASSERT_TRUE(back.GetDouble(&d));
  EXPECT_TRUE(std::isnan(d));
  // If nothing were read here, d would still hold the NaN from above and the isinf check would
  // fail.
  RoundTrip(IpcValue(std::numeric_limits<double>::infinity())).GetDouble(&d);
  EXPECT_TRUE(std::isinf(d));
}

struct Utf8Case {
  const char* text;
  size_t len;
  bool valid;
};
// Each len counts bytes, not characters: the last row has 2 + 8 + 3 = 13. Its literal is split
// because a hex escape takes every hex digit that follows, so "\xa9abcdef" would be read as a
// single escape.
const Utf8Case kUtf8Cases[] = {
    {"plain", 5, true},
    {"\xc3\xa9", 2, true},                // é
    {"\xf0\x9f\x98\x80", 4, true},        // an emoji, four bytes
    {"\xc3", 1, false},                   // cut short
    {"\xc0\xaf", 2, false},               // overlong '/'
    {"\xed\xa0\x80", 3, false},           // a surrogate
    {"\xf4\x90\x80\x80", 4, false},       // past U+10FFFF
    {"\xff", 1, false},
    {"a\x80", 2, false},                  // a lone continuation byte
    // Past the eight-byte runs of ASCII: what follows a run is still checked.
    {"abcdefgh", 8, true},
    {"abcdefgh\xc3\xa9", 10, true},
    {"abcdefgh\x80", 9, false},            // right after a run
    {"abcdefg\x80", 8, false},             // inside the first eight bytes
    {"abcdefghijklmno\xff", 16, false},     // the last byte of the second run
    {"abcdefgh\xe2\x82", 10, false},        // cut short after a run
    {"\xc3\xa9" "abcdefgh" "\xed\xa0\x80", 13, false},  // a surrogate after a run
};
class Utf8 : public ::testing::TestWithParam<Utf8Case> {};
TEST_P(Utf8, Checks) { EXPECT_EQ(IsValidUtf8(GetParam().text, GetParam().len), GetParam().valid); }
// Without a name generator gtest numbers these cases by position, so a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(All, Utf8, ::testing::ValuesIn(kUtf8Cases));

// Feeding one byte at a time puts a split at every position, inside the length words as well as
// the bodies. After each byte Next is called until it stops giving values, and it must stop with
// kNeedMore, also when a frame has just been completed and nothing is left over.
TEST(IpcFrameReader, FramesSplitAnywhereAreReassembled) {
  std::string stream = EncodeFrame(MakeCall(1, "a", {IpcValue(uint32_t{1})})) +
                       EncodeFrame(MakeEvent("b", {IpcValue("x")}));
  IpcFrameReader reader{IpcLimits()};
  int got = 0;
  for (char c : stream) {
    reader.Feed(&c, 1);
    IpcValue v;
    IpcDecode rc;
    while ((rc = reader.Next(&v)) == IpcDecode::kOk) ++got;
    ASSERT_EQ(rc, IpcDecode::kNeedMore);
  }
  EXPECT_EQ(got, 2);
}

TEST(IpcFrameReader, AnOversizedLengthIsRefusedBeforeItsBytesArrive) {
  IpcLimits limits;
  limits.max_frame_bytes = 1000;
  IpcFrameReader reader(limits);
  // The cast is needed because 0xE9 does not fit a signed char and braces refuse a narrowing
  // conversion.
  const char len[4] = {static_cast<char>(0xE9), 0x03, 0, 0};  // 1001
  reader.Feed(len, 4);
  IpcValue v;
  // Only the length word has been fed, so kNeedMore here would mean that the reader waits for a
  // body it is going to refuse.
  EXPECT_EQ(reader.Next(&v), IpcDecode::kTooLarge);
}

// A frame's decoded memory is bounded by its budget, whatever its wire size: each
// value is charged before it is made, so a refused frame never grows past the budget.
std::string Le32(uint32_t v) {
  // Lowest byte first: 1001 is 0x3E9 and becomes E9 03 00 00.
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// A type byte, a four-byte count and one zero byte per null: 1000 nulls make a body of 1005 bytes.
std::string NullArray(uint32_t n) { return "\x40" + Le32(n) + std::string(n, '\0'); }
std::string LongString(uint32_t n) { return "\x30" + Le32(n) + std::string(n, 'a'); }
// Keys are the decimal numbers from 0, so none repeats, but they are not in byte order ("10" sorts
// before "9"). An entry takes four length bytes, its digits and a null: six bytes for "7".
std::string SmallDict(uint32_t n) {
  std::string s = "\x41" + Le32(n);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string key = std::to_string(i);
    s += Le32(static_cast<uint32_t>(key.size())) + key + std::string(1, '\0');
  }
  return s;
}
struct BudgetCase {
  const char* name;
  std::string body;
  size_t budget;  // 0: the default
  IpcDecode rc;
};
std::vector<BudgetCase> BudgetCases() {
  // Budgets are given in multiples of the value's size, so the cases follow it when its layout
  // changes.
  const size_t node = sizeof(IpcValue);
  // The pairs bracket the charge: 1000 nulls must cost more than 1000 nodes but no more than 3000.
  // In the last row the 5 bytes subtracted are the type byte and the count, which makes the body
  // exactly 16 MiB; kOverBudget rather than kTooLarge also requires the default frame cap to let
  // that size through.
  return {
      {"thousand_nulls_within", NullArray(1000), 3000 * node, IpcDecode::kOk},
      {"thousand_nulls_one_node_each_is_not_enough", NullArray(1000), 1000 * node, IpcDecode::kOverBudget},
      {"long_string_within", LongString(100000), 200000, IpcDecode::kOk},
      {"long_string_past", LongString(100000), 64 * 1024, IpcDecode::kOverBudget},
      {"dictionary_past", SmallDict(1000), 1000 * node, IpcDecode::kOverBudget},
      {"dictionary_within", SmallDict(1000), 1000 * (4 * node), IpcDecode::kOk},
      // 16 MiB of one-byte nulls: over a gigabyte as values, refused at the default.
      {"sixteen_mib_of_nulls", NullArray(16u * 1024 * 1024 - 5), 0, IpcDecode::kOverBudget},
  };
}
class DecodedBudget : public ::testing::TestWithParam<BudgetCase> {};
TEST_P(DecodedBudget, BoundsTheMemoryOfOneFrame) {
  const BudgetCase& c = GetParam();
  IpcLimits limits;
  if (c.budget != 0) limits.max_decoded_bytes = c.budget;
  IpcFrameReader reader(limits);
  const std::string frame = Le32(static_cast<uint32_t>(c.body.size())) + c.body;
  reader.Feed(frame.data(), frame.size());
  IpcValue v;
  EXPECT_EQ(reader.Next(&v), c.rc);
  if (c.rc == IpcDecode::kOk) {
    EXPECT_LE(reader.last_decoded_bytes(), limits.max_decoded_bytes);
    EXPECT_GE(reader.last_decoded_bytes(), c.body.size());  // no value is cheaper than its bytes
  }
}
// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, DecodedBudget, ::testing::ValuesIn(BudgetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Dictionaries by the order of their keys on the wire: this encoder writes them in
// order, other writers may not; a key given twice is refused wherever it comes again.
std::string KeyedNulls(const std::vector<std::string>& keys) {
  // The count includes repeated keys, and the keys are written just as given, so the bytes are
  // well formed apart from the duplicate under test.
  std::string s = "\x41" + Le32(static_cast<uint32_t>(keys.size()));
  for (const std::string& k : keys) s += Le32(static_cast<uint32_t>(k.size())) + k + std::string(1, '\0');
  return s;
}
struct KeyOrderCase {
  const char* name;
  std::vector<std::string> keys;
  IpcDecode rc;
};
// Comparing each key with the one before it is not enough: in b, a, b the second b sorts after a
// and looks in order, though it was already seen. An empty key is valid, but counts as a duplicate
// like any other.
const KeyOrderCase kKeyOrderCases[] = {
    {"in_order", {"DSKeyTaskInfoCID", "DSKeyTaskInfoGCID", "DSKeyTaskInfoTaskId"}, IpcDecode::kOk},
    {"reversed", {"c", "b", "a"}, IpcDecode::kOk},
    {"out_of_order_in_the_middle", {"a", "c", "b", "d"}, IpcDecode::kOk},
    {"empty_key_first", {"", "a"}, IpcDecode::kOk},
    {"twice_in_a_row", {"a", "b", "b"}, IpcDecode::kDuplicateKey},
    {"again_after_a_later_key", {"a", "b", "a"}, IpcDecode::kDuplicateKey},
    {"again_after_an_earlier_key", {"b", "a", "b"}, IpcDecode::kDuplicateKey},
    {"empty_key_twice", {"", "a", ""}, IpcDecode::kDuplicateKey},
};
class KeyOrder : public ::testing::TestWithParam<KeyOrderCase> {};
TEST_P(KeyOrder, EveryKeyIsFoundAndNoneTwice) {
  const KeyOrderCase& c = GetParam();
  const std::string body = KeyedNulls(c.keys);
  IpcValue v;
  ASSERT_EQ(DecodeValue(reinterpret_cast<const uint8_t*>(body.data()), body.size(), IpcLimits(), &v), c.rc);
  if (c.rc != IpcDecode::kOk) return;
  const IpcDict* d = v.AsDict();
  ASSERT_NE(d, nullptr);
  // An equal size shows that no entry was lost or merged; the lookups below then show that each
  // key can be found even if it arrived out of order.
  EXPECT_EQ(d->size(), c.keys.size());
  for (const std::string& k : c.keys) EXPECT_NE(DictFind(*d, k), nullptr) << k;
  // And back: the encoder writes the keys in order, whatever order they came in.
  IpcValue again;
  std::string wire;
  EncodeValue(v, &wire);
  ASSERT_EQ(DecodeValue(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), IpcLimits(), &again),
            IpcDecode::kOk);
  // Values are compared rather than bytes, because keys that arrived as c, b, a are written back
  // in another order.
  EXPECT_EQ(again, v);
}
INSTANTIATE_TEST_SUITE_P(All, KeyOrder, ::testing::ValuesIn(kKeyOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame is written in one piece whatever it holds: its length word tells its body.
TEST(IpcFrame, TheLengthWordTellsTheBodyOfEveryKind) {
  // The key "naïve" is five characters but six bytes in UTF-8, so a length counted in characters
  // would come out short.
  IpcDict d{{"k", IpcValue(IpcArray{IpcValue(int16_t{-2}), IpcValue(2.5), IpcValue(IpcBytes{"\x01"})})},
            {"naïve", IpcValue(uint64_t{1} << 40)}};
  // The string of 300 characters takes the body past 255 bytes, so more than the lowest byte of
  // the length word is in use.
  const IpcValue values[] = {IpcValue(), IpcValue(true), IpcValue(uint8_t{1}), IpcValue(int64_t{-1}),
                             IpcValue(std::string(300, 'x')), IpcValue(d),
                             MakeReply(7, {IpcValue(d), IpcValue(IpcArray{})})};
  for (const IpcValue& v : values) {
    const std::string frame = EncodeFrame(v);
    std::string body;
    EncodeValue(v, &body);
    // Must stop the test on failure: substr(4) below throws on a frame shorter than four bytes.
    ASSERT_EQ(frame.size(), 4 + body.size());
    EXPECT_EQ(frame.substr(0, 4), Le32(static_cast<uint32_t>(body.size())));
    EXPECT_EQ(frame.substr(4), body);
  }
}

TEST(IpcMessage, TheFourShapesParseAndOthersDoNot) {
  // One message is reused for all the parses, so the fields checked after each must have been set
  // by that parse.
  IpcMessage m;
  ASSERT_TRUE(ParseMessage(MakeCall(5, "getTaskInfo:withReply:", {IpcValue(uint32_t{9})}), &m));
  EXPECT_EQ(m.type, kIpcCall);
  EXPECT_EQ(m.serial, 5u);
  EXPECT_EQ(m.name, "getTaskInfo:withReply:");
  ASSERT_TRUE(ParseMessage(MakeError(5, 2, "no"), &m));
  EXPECT_EQ(m.code, 2);
  ASSERT_TRUE(ParseMessage(MakeReply(6, {}), &m));
  ASSERT_TRUE(ParseMessage(MakeEvent("onFileNameChange:", {}), &m));
  // Type 1 is a call, and the name and argument array are in their places, which leaves the serial
  // as the only reason to refuse.
  EXPECT_FALSE(ParseMessage(IpcValue(IpcArray{IpcValue(uint8_t{1}), IpcValue(int32_t{-1}),
                                              IpcValue("x"), IpcValue(IpcArray{})}),
                            &m));  // negative serial
  EXPECT_FALSE(ParseMessage(IpcValue(IpcArray{IpcValue(uint8_t{9})}), &m));
  EXPECT_FALSE(ParseMessage(IpcValue("call"), &m));
}
