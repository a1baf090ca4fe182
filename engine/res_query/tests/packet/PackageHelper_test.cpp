#include "engine/res_query/packet/PackageHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Bytes(const std::vector<int>& v) {
  std::string s;
  for (int b : v)
    s += static_cast<char>(b);
  return s;
}

TEST(PackageHelperWrite, IntegersAreLittleEndianInTheirWidth) {
  char buf[15] = {};
  PackageHelper w(buf, sizeof buf);
  EXPECT_TRUE(w.PushValue(static_cast<uint8_t>(0xAB)));
  EXPECT_TRUE(w.PushValue(static_cast<uint16_t>(258)));
  EXPECT_TRUE(w.PushValue(static_cast<uint32_t>(0x11223344)));
  EXPECT_TRUE(w.PushValue(static_cast<uint64_t>(0x0102030405060708ull)));
  EXPECT_EQ(w.Remaining(), 0);
  EXPECT_EQ(std::string(buf, 15), Bytes({0xAB, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(PackageHelperWrite, ShortPushFailsStickily) {
  char buf[3] = {1, 2, 3};
  PackageHelper w(buf, sizeof buf);
  EXPECT_FALSE(w.PushValue(static_cast<uint32_t>(7)));
  EXPECT_EQ(w.Remaining(), -1);
  EXPECT_FALSE(w.PushValue(static_cast<uint8_t>(1)));
  EXPECT_EQ(std::string(buf, 3), Bytes({1, 2, 3}));  // nothing written
}

TEST(PackageHelperWrite, StringsAndBlocks) {
  char buf[16] = {};
  PackageHelper w(buf, sizeof buf);
  EXPECT_TRUE(w.PushString("abc"));
  EXPECT_TRUE(w.PushString(""));
  EXPECT_EQ(std::string(buf, 11), Bytes({3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0}));
  EXPECT_FALSE(w.PushCStr("xy", -1));  // 5 bytes left: the word fits, the bytes do not
  EXPECT_EQ(w.Remaining(), -1);
}

struct CStrCase {
  int room;
  const char* text;
  bool ok;
  int remaining_after;
};
// The length word that does not fit leaves the cursor usable; bytes that do not fit fail it.
const CStrCase kCStrCases[] = {
    {8, "abcd", true, 0},
    {3, "abcd", false, 3},
    {6, "abcd", false, -1},
    {4, "", true, 0},
};
class PushCStr : public ::testing::TestWithParam<CStrCase> {};
TEST_P(PushCStr, Fits) {
  const CStrCase& c = GetParam();
  std::vector<char> buf(c.room);
  PackageHelper w(buf.data(), c.room);
  EXPECT_EQ(w.PushCStr(c.text, -1), c.ok);
  EXPECT_EQ(w.Remaining(), c.remaining_after);
}
INSTANTIATE_TEST_SUITE_P(All, PushCStr, ::testing::ValuesIn(kCStrCases));

TEST(PackageHelperWrite, ZeroLengthBlockIsRefusedAndFails) {
  char buf[4];
  PackageHelper w(buf, sizeof buf);
  EXPECT_FALSE(w.PushBytes("x", 0));
  EXPECT_TRUE(w.IsFailed());
}

TEST(PackageHelperRead, ValuesAndSignedness) {
  std::string s = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x7F});
  PackageHelper r(s.data(), static_cast<int32_t>(s.size()));
  int32_t i = 0;
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  EXPECT_TRUE(r.PopValue(i));
  EXPECT_EQ(i, -1);
  EXPECT_TRUE(r.PopValue(u16));
  EXPECT_EQ(u16, 258);
  EXPECT_TRUE(r.PopValue(u8));
  EXPECT_EQ(u8, 0x7F);
  uint32_t untouched = 42;
  EXPECT_FALSE(r.PopValue(untouched));
  EXPECT_EQ(untouched, 42u);
  EXPECT_TRUE(r.IsFailed());
}

TEST(PackageHelperRead, PopStringPastThePacketKeepsTheLengthConsumedButNotFailed) {
  std::string s = Bytes({10, 0, 0, 0, 'a', 'b', 'c', 'd'});
  PackageHelper r(s.data(), static_cast<int32_t>(s.size()));
  std::string out = "old";
  EXPECT_FALSE(r.PopString(out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.Remaining(), 4);
  // A negative length is refused the same way.
  std::string neg = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'});
  PackageHelper r2(neg.data(), static_cast<int32_t>(neg.size()));
  EXPECT_FALSE(r2.PopString(out));
  EXPECT_EQ(r2.Remaining(), 1);
  // No length word at all: nothing consumed.
  PackageHelper r3(neg.data(), 3);
  EXPECT_FALSE(r3.PopString(out));
  EXPECT_EQ(r3.Remaining(), 3);
}

TEST(PackageHelperRead, PopCStrChecksCapacityAndFails) {
  std::string s = Bytes({3, 0, 0, 0, 'x', 'y', 'z'});
  char out[8] = {'-', '-', '-', '-'};
  int32_t cap = 2;
  PackageHelper r(s.data(), static_cast<int32_t>(s.size()));
  EXPECT_FALSE(r.PopCStr(out, cap));
  EXPECT_TRUE(r.IsFailed());
  EXPECT_EQ(out[0], '-');
  PackageHelper r2(s.data(), static_cast<int32_t>(s.size()));
  cap = 8;
  EXPECT_TRUE(r2.PopCStr(out, cap));
  EXPECT_EQ(cap, 3);
  EXPECT_EQ(std::string(out, 3), "xyz");
}

// Operation scripts on a 10-byte reply: each row runs one operation after reading 4
// bytes and says what must remain (-1: failed).
struct SkipCase {
  const char* name;
  int op;  // 0 IgnoreByte, 1 Retreat, 2 PopBytes
  int32_t n;
  bool ok;
  int32_t remaining;
};
const SkipCase kSkipCases[] = {
    {"skip within", 0, 3, true, 3},
    {"skip all", 0, 6, true, 0},
    {"skip past end", 0, 7, false, -1},
    {"negative skip never leaves the buffer", 0, -2, false, -1},
    {"retreat to fewer", 1, 2, true, 2},
    {"retreat backwards", 1, 9, true, 9},
    {"retreat to the start", 1, 10, true, 10},
    {"retreat before the start", 1, 11, false, -1},
    {"retreat negative", 1, -1, false, -1},
    {"block within", 2, 6, true, 0},
    {"block too long", 2, 7, false, -1},
    {"block negative", 2, -1, false, -1},
};
class CursorScript : public ::testing::TestWithParam<SkipCase> {};
TEST_P(CursorScript, StaysInsideThePacket) {
  const SkipCase& c = GetParam();
  std::string s = "0123456789";
  PackageHelper r(s.data(), 10);
  uint32_t first = 0;
  ASSERT_TRUE(r.PopValue(first));
  char out[16];
  bool ok = c.op == 0 ? r.IgnoreByte(c.n) : c.op == 1 ? r.Retreat(c.n) : r.PopBytes(out, c.n);
  EXPECT_EQ(ok, c.ok) << c.name;
  EXPECT_EQ(r.Remaining(), c.remaining) << c.name;
  if (c.ok && c.remaining > 0) {
    uint8_t b = 0;
    ASSERT_TRUE(r.PopValue(b));
    EXPECT_EQ(b, static_cast<uint8_t>(s[10 - c.remaining])) << c.name;
  }
}
INSTANTIATE_TEST_SUITE_P(All, CursorScript, ::testing::ValuesIn(kSkipCases));

TEST(PackageHelperRead, RetreatAfterFailureChangesNothing) {
  std::string s = "abc";
  PackageHelper r(s.data(), 3);
  uint32_t v = 0;
  EXPECT_FALSE(r.PopValue(v));
  EXPECT_FALSE(r.Retreat(3));
  EXPECT_EQ(r.Remaining(), -1);
}

TEST(PackageHelperRead, IgnoreStringLikePopString) {
  std::string s = Bytes({2, 0, 0, 0, 'a', 'b', 9, 0, 0, 0, 'c'});
  PackageHelper r(s.data(), static_cast<int32_t>(s.size()));
  EXPECT_TRUE(r.IgnoreString());
  EXPECT_EQ(r.Remaining(), 5);
  EXPECT_FALSE(r.IgnoreString());
  EXPECT_EQ(r.Remaining(), 1);
  EXPECT_FALSE(r.IsFailed());
}

}  // namespace
