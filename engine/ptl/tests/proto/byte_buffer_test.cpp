#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "runtime/platform/wyr_errno.h"

using namespace ptl;

namespace {

// One cursor operation on a buffer with `room` bytes left: its result, and the bytes
// it wrote (or read from the buffer's 01 02 03 ... pattern).
struct CursorCase {
  const char* name;
  int32_t room;
  std::function<int(char**, int32_t*)> op;
  int rc;
  int32_t moved;  // bytes the cursor advanced
};

const CursorCase kCursorCases[] = {
    {"u32_with_three_left", 3, [](char** c, int32_t* r) { int32_t v; return VodNewByteBuffer_get_int32_from_lt(c, r, &v); },
     WYR_ERR_BUFFER_TOO_SMALL, 0},
    {"u32_with_four_left", 4, [](char** c, int32_t* r) { int32_t v; return VodNewByteBuffer_get_int32_from_lt(c, r, &v); },
     0, 4},
    {"set_u64_with_seven_left", 7, [](char** c, int32_t* r) { return VodNewByteBuffer_set_int64_to_lt(c, r, 1); },
     WYR_ERR_BUFFER_TOO_SMALL, 0},
    {"set_bytes_0", 8, [](char** c, int32_t* r) { return VodNewByteBuffer_set_bytes(c, r, "x", 0); },
     WYR_ERR_INVALID_ARG, 0},
    {"get_bytes_0", 8, [](char** c, int32_t* r) { char out; return VodNewByteBuffer_get_bytes(c, r, &out, 0); }, 0, 0},
    {"get_bytes_past_the_end", 2, [](char** c, int32_t* r) { char out[3]; return VodNewByteBuffer_get_bytes(c, r, out, 3); },
     WYR_ERR_BUFFER_TOO_SMALL, 0},
    {"get_u8_with_none_left", 0, [](char** c, int32_t* r) { int8_t v; return VodNewByteBuffer_get_int8(c, r, &v); },
     WYR_ERR_BUFFER_TOO_SMALL, 0},
    {"set_u16_be", 2, [](char** c, int32_t* r) { return VodNewByteBuffer_set_int16_to_bg(c, r, 0x0102); }, 0, 2},
};

class Cursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(Cursor, MovesOnlyOnSuccess) {
  char buf[16];
  for (int i = 0; i < 16; ++i)
    buf[i] = static_cast<char>(i + 1);
  char* at = buf;
  int32_t left = GetParam().room;
  EXPECT_EQ(GetParam().rc, GetParam().op(&at, &left));
  EXPECT_EQ(GetParam().moved, at - buf);
  EXPECT_EQ(GetParam().room - GetParam().moved, left);
}

INSTANTIATE_TEST_SUITE_P(All, Cursor, ::testing::ValuesIn(kCursorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cursor, ByteOrders) {
  VodNewByteBuffer_init();
  char buf[30] = {};
  char* at = buf;
  int32_t left = sizeof(buf);
  ASSERT_EQ(0, VodNewByteBuffer_set_int16_to_lt(&at, &left, 0x0102));
  ASSERT_EQ(0, VodNewByteBuffer_set_int32_to_bg(&at, &left, 0x03040506));
  ASSERT_EQ(0, VodNewByteBuffer_set_int64_to_lt(&at, &left, 0x0708090A0B0C0D0Ell));
  ASSERT_EQ(0, VodNewByteBuffer_set_int64_to_bg(&at, &left, 0x0F10111213141516ll));
  ASSERT_EQ(0, VodNewByteBuffer_set_int16_to_bg(&at, &left, 0x1718));
  const unsigned char expected[] = {0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
                                    0x07, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  EXPECT_EQ(0, std::memcmp(buf, expected, sizeof(expected)));
  at = buf;
  left = sizeof(expected);
  int16_t a = 0;
  int32_t b = 0;
  int64_t c = 0;
  int64_t d = 0;
  int16_t e = 0;
  ASSERT_EQ(0, VodNewByteBuffer_get_int16_from_lt(&at, &left, &a));
  ASSERT_EQ(0, VodNewByteBuffer_get_int32_from_bg(&at, &left, &b));
  ASSERT_EQ(0, VodNewByteBuffer_get_int64_from_lt(&at, &left, &c));
  ASSERT_EQ(0, VodNewByteBuffer_get_int64_from_bg(&at, &left, &d));
  ASSERT_EQ(0, VodNewByteBuffer_get_int16_from_bg(&at, &left, &e));
  EXPECT_EQ(0x0102, a);
  EXPECT_EQ(0x03040506, b);
  EXPECT_EQ(0x0708090A0B0C0D0Ell, c);
  EXPECT_EQ(0x0F10111213141516ll, d);
  EXPECT_EQ(0x1718, e);
  EXPECT_EQ(0, left);
}

}  // namespace
