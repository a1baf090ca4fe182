#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/res_query/query/ProtocolHelper.h"

namespace {

TEST(ProtocolHelper, PushesUntilFullAndNeverPastIt) {
  char buf[12] = {};
  ProtocolHelper w(buf, sizeof buf);
  EXPECT_EQ(w.push(uint32_t{0x01020304}), 4);
  EXPECT_EQ(buf[0], 0x04);  // host order: little-endian here
  // A 10-byte text into 8 free bytes: the length goes in, the bytes do not.
  EXPECT_EQ(w.pushString("0123456789"), -1);
  EXPECT_EQ(w.getOff(), 8);
  EXPECT_EQ(w.push("abcde", 5), -1);  // nothing written
  EXPECT_EQ(w.getOff(), 8);
  EXPECT_EQ(w.push("abcd", 4), 12);
  EXPECT_EQ(w.push("", 0), 12);
  EXPECT_EQ(w.push("x", -1), -1);
  EXPECT_EQ(w.getRemain(), 0);
}

TEST(ProtocolHelper, PushStringIntoExactlyTwelveFreeBytes) {
  char buf[12] = {};
  ProtocolHelper w(buf, sizeof buf);
  EXPECT_EQ(w.pushString("0123456789"), -1);
  EXPECT_EQ(w.getOff(), 4);
  char two[3] = {};
  ProtocolHelper tiny(two, sizeof two);
  EXPECT_EQ(tiny.pushString(""), -1);  // not even the length fits
  EXPECT_EQ(tiny.getOff(), 0);
}

TEST(ProtocolHelper, ReadsWithStatus) {
  const uint8_t bytes[] = {7, 0x34, 0x12, 3, 0, 0, 0, 'a', 'b', 'c', 9, 0, 0, 0, 'x'};
  ProtocolHelper r(bytes, sizeof bytes);
  int32_t st = 0;
  EXPECT_EQ(r.getUint8(&st), 7);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(r.getUint16(&st), 0x1234);
  EXPECT_EQ(r.getString(&st), "abc");
  EXPECT_EQ(st, 1);
  // A length beyond the remaining bytes: empty, -2, only the length consumed.
  EXPECT_EQ(r.getString(&st), "");
  EXPECT_EQ(st, -2);
  EXPECT_EQ(r.getRemain(), 1);
  // Too few bytes for a value: 0, -1, the offset unchanged.
  EXPECT_EQ(r.getUint32(&st), 0u);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(r.getUint64(&st), 0u);
  EXPECT_EQ(r.getRemain(), 1);
  EXPECT_EQ(r.getString(&st), "");  // not even a length
  EXPECT_EQ(st, -1);
  EXPECT_EQ(r.getString(2, &st), "");
  EXPECT_EQ(st, -2);
  EXPECT_EQ(r.getString(1, &st), "x");
  EXPECT_EQ(r.getUint8(), 0);  // the status may be omitted
}

TEST(ProtocolHelper, CopiesAndLendsBytes) {
  const uint8_t bytes[] = {'h', 'i', '!', '?'};
  ProtocolHelper r(bytes, sizeof bytes);
  char dest[3];
  EXPECT_EQ(r.getString(dest, 2), 1);
  EXPECT_STREQ(dest, "hi");
  EXPECT_EQ(r.getString(dest, 3), -1);
  int32_t st = 0;
  EXPECT_EQ(r.getBuf(3, &st), nullptr);
  EXPECT_EQ(st, -1);
  const char* p = r.getBuf(2, &st);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 2), "!?");
  EXPECT_EQ(r.getBuf(-1, &st), nullptr);
  ProtocolHelper none(static_cast<char*>(nullptr), 16);
  EXPECT_EQ(none.getRemain(), 0);
  EXPECT_EQ(none.push("a", 1), -1);
}

}  // namespace
