#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/platform/CRC.h"

// Everything here is local to this file, so that case types of other test files
// with the same names never meet at link time.
namespace {

struct CrcCase {
  std::string data;
  uint16_t crc;
};

class Crc16X25 : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc16X25, KnownAnswers) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(CRC::GetCRC16(c.data.data(), static_cast<uint32_t>(c.data.size())), c.crc);
}

const CrcCase kCrcs[] = {
    {"123456789", 0x906E},  // the standard check value
    {"", 0x0000},
    {"A", 0xA3F5},
    {std::string(1, '\0'), 0xF078},
};
INSTANTIATE_TEST_SUITE_P(All, Crc16X25, ::testing::ValuesIn(kCrcs));

TEST(Crc16X25, RunningRegisterMatchesTheWholeAndLeavesTheResidue) {
  const char* text = "123456789";
  uint16_t reg = CRC::AddCRC16(CRC::kInitial, text, 4);
  reg = CRC::AddCRC16(reg, text + 4, 5);
  uint16_t crc = CRC::InvCRC16(reg);
  EXPECT_EQ(crc, 0x906E);
  EXPECT_TRUE(CRC::IsValidCRC16(reg, crc));
  EXPECT_FALSE(CRC::IsValidCRC16(reg, crc ^ 0x0100)) << "a flipped bit of the CRC is caught";

  // The receiver's way: the data followed by its CRC, low byte first, gives the residue.
  unsigned char record[11];
  std::memcpy(record, text, 9);
  record[9] = static_cast<unsigned char>(crc & 0xFF);
  record[10] = static_cast<unsigned char>(crc >> 8);
  EXPECT_EQ(CRC::AddCRC16(CRC::kInitial, record, 11), 0xF0B8);
  record[3] ^= 0x01;
  uint16_t bad = CRC::AddCRC16(CRC::kInitial, record, 9);
  EXPECT_FALSE(CRC::IsValidCRC16(bad, crc)) << "a flipped bit of the data is caught";
}

}  // namespace
