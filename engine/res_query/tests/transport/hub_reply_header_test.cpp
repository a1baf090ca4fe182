#include "engine/res_query/transport/hub_reply_header.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/res_query/hub_errno.h"

namespace {

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string Head(uint32_t version) { return U32(version) + U32(1) + U32(0); }

struct HeaderCase {
  const char* name;
  std::string reply;
  uint16_t expected;
  uint32_t special;
  int32_t rc;
  uint32_t code;
  uint32_t arg;
  size_t left;  // bytes after the header on success
};
const HeaderCase kCases[] = {
    {"classic ok", Head(54) + "\x41\x01" "rest", 0x41, 0, 0, 0, 0, 4},
    {"classic result zero fails", Head(54) + std::string("\x41\x00", 2), 0x41, 0, HUB_ERR_SERVER_FAILED, 0, 0, 0},
    {"short", Head(54).substr(0, 11), 0x41, 0, HUB_ERR_REPLY_TOO_SHORT, 0, 0, 0},
    {"no command byte", Head(54), 0x41, 0, HUB_ERR_REPLY_TOO_SHORT, 0, 0, 0},
    {"no result byte", Head(54) + "\x41", 0x41, 0, HUB_ERR_REPLY_TOO_SHORT, 0, 0, 0},
    {"other command even when good", Head(54) + "\x42\x01", 0x41, 0, HUB_ERR_COMMAND_MISMATCH, 0, 0, 0},
    {"extended old version", Head(54) + std::string(6, '\0') + U16(300) + "\x01", 300, 9, 0, 0, 0, 0},
    {"extended reserve", Head(60) + std::string(6, '\0') + U32(3) + "abc" + U16(300) + "\x01" "x", 300, 9, 0, 0, 0, 1},
    {"reserve past the reply", Head(60) + std::string(6, '\0') + U32(30) + "abc", 300, 9, HUB_ERR_NO_PACKET, 0, 0, 0},
    {"control code with argument", Head(60) + std::string(6, '\0') + U32(0) + U16(300) + std::string(1, '\0') + U32(1) + U32(30),
     300, 9, HUB_ERR_CONTROL_CODE, 1, 30, 0},
    {"control code without argument", Head(61) + std::string(6, '\0') + U32(0) + U16(300) + std::string(1, '\0') + U32(7),
     300, 9, HUB_ERR_CONTROL_CODE, 7, 0, 0},
    // A failing reply too short for its control code is no code 0.
    {"control code missing", Head(60) + std::string(6, '\0') + U32(0) + U16(300) + std::string(1, '\0') + "\x01\x00",
     300, 9, HUB_ERR_REPLY_TOO_SHORT, 0, 0, 0},
    {"control code before version 60", Head(59) + std::string(6, '\0') + U16(300) + std::string(1, '\0') + U32(1), 300, 9,
     HUB_ERR_SERVER_FAILED, 0, 0, 0},
    {"u32 result, low byte counts", Head(54) + "\x41" + U32(0x100), 0x41, 2, HUB_ERR_SERVER_FAILED, 0, 0, 0},
    {"zero is success", Head(54) + std::string("\x41\x00", 2), 0x41, 4, 0, 0, 0, 0},
    {"zero is success: hub's own code", Head(54) + "\x41\x07", 0x41, 4, 7, 0, 0, 0},
};
class ReplyHeader : public ::testing::TestWithParam<HeaderCase> {};
TEST_P(ReplyHeader, Checks) {
  const HeaderCase& c = GetParam();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(c.reply.data());
  uint64_t length = c.reply.size();
  PlainPackCommonField field{99, 99, 99};
  int32_t state = 0;
  EXPECT_EQ(hub_parse_reply_header(&data, &length, c.expected, &field, c.special, &state), c.rc) << c.name;
  if (c.rc == 0) {
    EXPECT_EQ(length, c.left) << c.name;
    EXPECT_EQ(data + length, reinterpret_cast<const uint8_t*>(c.reply.data()) + c.reply.size());
    EXPECT_EQ(field.control_code, 0u);
  } else {
    EXPECT_EQ(length, c.reply.size()) << c.name;  // nothing consumed
  }
  if (c.rc == HUB_ERR_CONTROL_CODE) {
    EXPECT_EQ(field.control_code, c.code) << c.name;
    EXPECT_EQ(field.control_arg, c.arg) << c.name;
    EXPECT_EQ(state, kHubReplyStateParseError);
  }
}
INSTANTIATE_TEST_SUITE_P(All, ReplyHeader, ::testing::ValuesIn(kCases));

}  // namespace
