#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/types/wyr_hex.h"

namespace {

TEST(Hex, CharAndStringToHexRespectCapacity) {
  char out[8];
  EXPECT_EQ(char2hex(0x0F, out, 2), -1);
  ASSERT_EQ(char2hex(0x0F, out, 3), 0);
  EXPECT_STREQ(out, "0F");

  const unsigned char bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::memset(out, '.', sizeof(out));
  EXPECT_EQ(str2hex(bytes, 4, out, 5), 0);  // room for two bytes only
  EXPECT_EQ(std::string(out, 6), "DEAD..");

  unsigned char back[4] = {};
  EXPECT_EQ(hex2str("deADzz1", 7, back, 4), 0);  // 3 pairs; "zz" counts as 0
  EXPECT_EQ(back[0], 0xDE);
  EXPECT_EQ(back[1], 0xAD);
  EXPECT_EQ(back[2], 0x00);
  EXPECT_EQ(back[3], 0x00);
  EXPECT_EQ(hex2str("0102030405", 10, back, 2), 0);  // stops at the output's room
  EXPECT_EQ(back[1], 0x02);
  EXPECT_EQ(back[2], 0x00);
}

struct HexStrCase {
  const char* text;
  uint32_t value;
};
void PrintTo(const HexStrCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

const HexStrCase kHexStr[] = {
    {"0x1A", 26},
    {"1A", 26},
    {"12345678", 0x12345678},
    {"0XFFFFFFFF", 0xFFFFFFFF},
    {"123456789", 0},     // 9 characters need the prefix
    {"0x123456789", 0},   // above 10
    {"1Z", 0x10},         // a non-digit counts as 0
    {"", 0},
};

class HexStr2Int : public ::testing::TestWithParam<HexStrCase> {};

TEST_P(HexStr2Int, Value) {
  const HexStrCase& c = GetParam();
  EXPECT_EQ(wyr_hexstr_2_int(c.text, static_cast<int>(std::strlen(c.text))), c.value) << c.text;
}

INSTANTIATE_TEST_SUITE_P(All, HexStr2Int, ::testing::ValuesIn(kHexStr));

struct CidCase {
  const char* text;
  int rc;
};
void PrintTo(const CidCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

const CidCase kCids[] = {
    {"0000000000000000000000000000000000000000", 1},   // empty CID
    {"000000000000000000000000000000000000000", -1},   // 39 digits
    {"0123456789abcdefABCDEF0123456789abcdefAB", 0},
    {"0123456789abcdefABCDEF0123456789abcdefABtrailing", 0},  // only the first 40 count
    {"0123456789abcdefABCDEF0123456789abcdefAg", -1},
    {"g123456789abcdefABCDEF0123456789abcdefAB", -1},
    {"", -1},
};

class StringToCid : public ::testing::TestWithParam<CidCase> {};

TEST_P(StringToCid, Parses) {
  unsigned char cid[20];
  EXPECT_EQ(wyr_string_to_cid(GetParam().text, cid), GetParam().rc) << GetParam().text;
  if (GetParam().rc == 0) {
    EXPECT_EQ(cid[0], 0x01);
    EXPECT_EQ(cid[19], 0xAB);
  }
}

INSTANTIATE_TEST_SUITE_P(All, StringToCid, ::testing::ValuesIn(kCids));

TEST(Cid, NullArgumentsAreRefused) {
  unsigned char cid[20];
  EXPECT_EQ(wyr_string_to_cid(nullptr, cid), -1);
  EXPECT_EQ(wyr_string_to_cid("0000000000000000000000000000000000000000", nullptr), -1);
  EXPECT_EQ(wyr_string_to_hex(nullptr, cid), -1);
  EXPECT_EQ(wyr_string_to_hex("", cid), -1);
}

TEST(Cid, RoundTripsThroughBothCases) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    unsigned char cid[20];
    for (unsigned char& b : cid) b = static_cast<unsigned char>(rng());
    cid[round % 20] = 0xA5;  // never all zero
    const std::string upper = cid_to_hex_string(cid, 20);
    const std::string lower = cid_to_hex_string_lc(cid, 20);
    ASSERT_EQ(upper.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
      ASSERT_FALSE(upper[i] >= 'a' && upper[i] <= 'f');
      ASSERT_FALSE(lower[i] >= 'A' && lower[i] <= 'F');
    }
    unsigned char back[20];
    ASSERT_EQ(wyr_string_to_cid(upper.c_str(), back), 0);
    ASSERT_TRUE(wyr_is_cid_equal(cid, back));
    ASSERT_EQ(wyr_string_to_cid(lower.c_str(), back), 0);
    ASSERT_TRUE(wyr_is_cid_equal(cid, back));
    char fixed[40];
    ASSERT_EQ(wyr_cid_to_hex_string(cid, 20, fixed, 40), 0);
    ASSERT_EQ(std::string(fixed, 40), upper);
  }
  EXPECT_EQ(cid_to_hex_string(std::string("\x00\xff", 2)), "00FF");
  EXPECT_EQ(cid_to_hex_string_lc(std::string("\xab", 1)), "ab");
  EXPECT_EQ(cid_to_hex_string(std::string()), "");
  char small[39];
  const unsigned char cid[20] = {};
  EXPECT_EQ(wyr_cid_to_hex_string(cid, 20, small, 39), -1);
}

TEST(Cid, StringToHexWholeText) {
  unsigned char out[4] = {};
  EXPECT_EQ(wyr_string_to_hex("0A0b", out), 0);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x0B);
  EXPECT_EQ(wyr_string_to_hex("0000", out), 1);
  EXPECT_EQ(wyr_string_to_hex("0A0", out), -1);  // odd length fails at the last pair
  EXPECT_EQ(wyr_string_to_hex("0x", out), -1);
}

TEST(Cid, EqualityAndValidity) {
  unsigned char a[20] = {}, b[20] = {};
  EXPECT_FALSE(wyr_is_cid_valid(a));
  EXPECT_FALSE(wyr_is_cid_valid(nullptr));
  a[19] = 1;
  EXPECT_TRUE(wyr_is_cid_valid(a));
  EXPECT_FALSE(wyr_is_cid_equal(a, b));
  b[19] = 1;
  EXPECT_TRUE(wyr_is_cid_equal(a, b));
  EXPECT_FALSE(wyr_is_cid_equal(a, nullptr));
  EXPECT_TRUE(wyr_is_bcid_equal(a, 20, b, 20));
  EXPECT_FALSE(wyr_is_bcid_equal(a, 20, b, 19));
  EXPECT_FALSE(wyr_is_bcid_equal(nullptr, 0, b, 0));
  EXPECT_TRUE(wyr_data_cmp(a, b, 20));
  EXPECT_TRUE(wyr_data_cmp(a, nullptr, 0));
  b[0] = 9;
  EXPECT_FALSE(wyr_data_cmp(a, b, 1));
}

struct BcidCase {
  uint64_t file_size;
  uint32_t blocks, block_size;
  bool valid;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const BcidCase& c, std::ostream* os) { *os << c.file_size << " bytes, " << c.blocks << " x " << c.block_size; }

const BcidCase kBcids[] = {
    {0, 0, 1024, true},
    {1, 1, 1024, true},
    {1024, 1, 1024, true},
    {1025, 2, 1024, true},
    {1025, 1, 1024, false},
    {100ull << 30, 25600, 4 << 20, true},  // 100 GiB in 4 MiB blocks
    {1024, 1, 0, false},                   // block size 0 is refused
};

class BcidValid : public ::testing::TestWithParam<BcidCase> {};

TEST_P(BcidValid, BlockCount) {
  const BcidCase& c = GetParam();
  EXPECT_EQ(wyr_is_bcid_valid(c.file_size, c.blocks, c.block_size), c.valid);
}

INSTANTIATE_TEST_SUITE_P(All, BcidValid, ::testing::ValuesIn(kBcids));

}  // namespace
