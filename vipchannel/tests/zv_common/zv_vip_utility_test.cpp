#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/platform/wyr_errno.h"
#include "vipchannel/zv_common/zv_vip_platform.h"
#include "vipchannel/zv_common/zv_vip_utility.h"

namespace {

struct ToaCase {
  uint64_t value;
  int32_t size;
  uint32_t base;
  int rc;
  const char* text;  // null: out untouched
};

const ToaCase kToaCases[] = {
    {255, 3, 16, SUCCESS, "FF"},
    {4096, 3, 16, SUCCESS, "00"},  // the two lowest digits of 1000
    {0, 2, 10, SUCCESS, "0"},
    {0, 1, 10, SUCCESS, ""},
    {12345, 1, 10, SUCCESS, ""},  // no room for a digit
    {5, 8, 2, SUCCESS, "101"},
    {0xFFFFFFFFFFFFFFFFull, 21, 10, SUCCESS, "18446744073709551615"},
    {0xFFFFFFFFFFFFFFFFull, 65, 2, SUCCESS,
     "1111111111111111111111111111111111111111111111111111111111111111"},
    {35, 4, 16, SUCCESS, "23"},
    {7, 4, 1, WYR_ERR_INVALID_ARG, nullptr},  // base 1 never ends
    {7, 4, 0, WYR_ERR_INVALID_ARG, nullptr},
    {7, 4, 17, WYR_ERR_INVALID_ARG, nullptr},
};

class U64Toa : public ::testing::TestWithParam<ToaCase> {};

TEST_P(U64Toa, WritesTheLowestDigits) {
  const ToaCase& c = GetParam();
  char out[80];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(wyr_u64_toa(c.value, out, c.size, c.base), c.rc);
  if (c.text != nullptr)
    EXPECT_STREQ(out, c.text);
  else
    EXPECT_EQ(out[0], '#');
  if (c.value <= 0xFFFFFFFFu) {
    char out32[80];
    std::memset(out32, '#', sizeof out32);
    EXPECT_EQ(wyr_u32_toa(static_cast<uint32_t>(c.value), out32, c.size, c.base), c.rc);
    EXPECT_EQ(std::memcmp(out, out32, sizeof out), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(All, U64Toa, ::testing::ValuesIn(kToaCases));

struct Base64Case {
  std::string bytes;
  const char* text;
};

const Base64Case kBase64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {std::string("\xfb\xff", 2), "*-8="},  // 62 and 63 are "*" and "-"
    {std::string("\xff\xff\xff", 3), "----"},
    {std::string("\xfb\xef\xbe", 3), "****"},
};

class Base64Encode : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Encode, UsesStarAndDash) {
  const Base64Case& c = GetParam();
  char out[32];
  const uint32_t n = base_64_encode(out, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    static_cast<uint32_t>(c.bytes.size()));
  EXPECT_STREQ(out, c.text);
  EXPECT_EQ(n, std::strlen(c.text));
}

INSTANTIATE_TEST_SUITE_P(All, Base64Encode, ::testing::ValuesIn(kBase64Cases));

struct VersionCase {
  const char* text;
  uint64_t value;
};

const VersionCase kVersionCases[] = {
    {"1.2.3.4", 16908292},  // 1 << 24 | 2 << 16 | 4: the third part is skipped
    {"1.2", (1u << 24) + (2u << 16)},
    {"7", 7u << 24},
    {"", 0},
    {nullptr, 0},
};

class VersionToLong : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionToLong, SkipsTheThirdPart) {
  EXPECT_EQ(zv_velmora_version_tolong(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(All, VersionToLong, ::testing::ValuesIn(kVersionCases));

TEST(VipUtility, HexTrimLowerAndTime) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  char hex[9];
  zv_bin_to_hex(hex, bytes, 4);
  EXPECT_STREQ(hex, "009FA0FF");

  char text[] = " a\tb\r\nc d ";
  EXPECT_EQ(trim_ex(text, static_cast<uint32_t>(std::strlen(text))), 4u);
  EXPECT_STREQ(text, "abcd");
  // Only the first length bytes are looked at.
  char part[] = "a b c";
  EXPECT_EQ(trim_ex(part, 2), 1u);
  EXPECT_STREQ(part, "a");

  char mixed[] = "AbC-Z09";
  to_lower(mixed);
  EXPECT_STREQ(mixed, "abc-z09");
  to_lower(nullptr);

  uint32_t t = 99;
  EXPECT_EQ(wyr_time_se(&t), SUCCESS);
  EXPECT_EQ(t, 0u);
}

TEST(VipProcessValues, SettersIgnoreEmptyTextsAndStartFromTheirDefaults) {
  wyr_reset_process_values_vip();
  EXPECT_EQ(wyr_get_storage_path(), "./");
  EXPECT_EQ(get_net_type(), 1u);
  EXPECT_EQ(wyr_get_peerid_vip(), "");
  EXPECT_EQ(wyr_get_velmora_flag(), 0);
  EXPECT_EQ(wyr_get_product_ver(), "");

  wyr_set_storage_path("/tmp/vip/xx", 8);  // counted: only the first 8 bytes
  EXPECT_EQ(wyr_get_storage_path(), "/tmp/vip");
  wyr_set_storage_path(nullptr, 4);
  wyr_set_storage_path("/other", 0);
  wyr_set_storage_path("/other", -1);
  EXPECT_EQ(wyr_get_storage_path(), "/tmp/vip");
  wyr_set_peerid_vip("PEER0001", 8);
  wyr_set_product_ver("1.0", 3);
  wyr_set_net_type(3);
  wyr_set_velmora_flag(2);
  EXPECT_EQ(wyr_get_peerid_vip(), "PEER0001");
  EXPECT_EQ(wyr_get_product_ver(), "1.0");
  EXPECT_EQ(get_net_type(), 3u);
  EXPECT_EQ(wyr_get_velmora_flag(), 2);
  wyr_reset_process_values_vip();
  EXPECT_EQ(wyr_get_storage_path(), "./");
}

TEST(VipMemory, AllocatesZeroedMessagesAndCountsTexts) {
  TAG_MSG* msg = wyr_msg_alloc_vip();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->_msg_id, 0u);
  EXPECT_EQ(msg->_handler, nullptr);
  wyr_msg_free_vip(msg);
  wyr_msg_free_vip(nullptr);
  void* p = nullptr;
  EXPECT_EQ(wyr_malloc_vip(16, &p), SUCCESS);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(wyr_free_vip(p), SUCCESS);
  EXPECT_EQ(wyr_free_vip(nullptr), SUCCESS);
  EXPECT_EQ(wyr_strlen_vip("abc"), 3u);
  EXPECT_EQ(wyr_strlen_vip(nullptr), 0u);
}

}  // namespace
