/*
 * Checks that generated keys decode back to their name, id and kind, and which keys a registration
 * stores. A key is base64 over the name, a NUL, two id bytes with the low one first, and a kind
 * byte; the hand-built keys of the table cut this layout short at several points. Registered names
 * outlive a test, so the fixture clears them, and the tests without it register nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "stat/report/base/zv_crypto.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/report/psid/ProductServiceId.h"
#include "stat/report/psid/psid.h"
#include "stat/zv_product_key.h"

namespace {

// Takes a std::string because raw keys hold NUL bytes; a literal with one inside needs its length
// given, or it would end there.
std::string B64(const std::string& bytes) {
  std::string out;
  zv::crypto::base64::encode(bytes, &out);
  return out;
}

class Psid : public ::testing::Test {
 protected:
  void SetUp() override { PSID_ClearAll(); }
  void TearDown() override { PSID_ClearAll(); }
};

}  // namespace

TEST_F(Psid, AKeyDecodesToItsNameIdAndKindAndRegistersOnlyUnderItsName) {
  std::string key;
  PSID_GenerateKey("abc", 7, psid::APPTYPE_PRODUCT, &key);
  std::string name;
  uint16_t id = 0;
  uint8_t kind = 0;
  ASSERT_TRUE(psid::ProductServiceId::DecryptKey(key.c_str(), key.size(), &name, &id, &kind));
  EXPECT_EQ("abc", name);
  EXPECT_EQ(7, id);
  EXPECT_EQ(1, kind);

  EXPECT_EQ(7, PSID_RegisterKey(key.c_str(), "abd"));  // the id, but nothing registered
  // 99 is a marker that a failed product lookup must leave alone; the service lookup further down
  // writes 0 instead.
  uint16_t out = 99;
  EXPECT_FALSE(PSID_GetIDFromProductName("abd", &out));
  EXPECT_EQ(99, out);  // untouched
  EXPECT_EQ(7, PSID_RegisterKey(key.c_str(), "abc"));
  EXPECT_TRUE(PSID_GetIDFromProductName("abc", &out));
  EXPECT_EQ(7, out);
  // A second key of the same name keeps the first id.
  std::string other;
  PSID_GenerateKey("abc", 8, psid::APPTYPE_PRODUCT, &other);
  // Returns the id read from the key, 8, though the map keeps 7, so the return value does not
  // prove a registration.
  EXPECT_EQ(8, PSID_RegisterKey(other.c_str(), "abc"));
  EXPECT_TRUE(PSID_GetIDFromProductName("abc", &out));
  EXPECT_EQ(7, out);
  // Services go to their own map.
  std::string service;
  // 300 is 0x012c and needs both id bytes; the low one alone would give 44.
  PSID_GenerateKey("svc", 300, psid::APPTYPE_SERVICE, &service);
  EXPECT_EQ(300, PSID_RegisterKey(service.c_str(), "svc"));
  EXPECT_FALSE(PSID_GetIDFromProductName("svc", &out));
  EXPECT_TRUE(PSID_GetIDFromServiceName("svc", &out));
  EXPECT_EQ(300, out);
  EXPECT_FALSE(PSID_GetIDFromServiceName("abc", &out));
  EXPECT_EQ(0, out);  // set to 0 when absent
  EXPECT_FALSE(PSID_GetIDFromServiceName(nullptr, &out));
  EXPECT_FALSE(PSID_GetIDFromProductName(nullptr, &out));
  PSID_ClearAll();
  EXPECT_FALSE(PSID_GetIDFromProductName("abc", &out));
}

struct KeyCase {
  const char* name;
  std::string key;
  uint16_t id;  // 0: refused
};
class KeyDecode : public ::testing::TestWithParam<KeyCase> {};
TEST_P(KeyDecode, IdOrNothing) {
  EXPECT_EQ(GetParam().id, zv_stat_get_appid(GetParam().key.c_str()));
  // The id is read, whatever the name; nothing is registered by the reader.
  uint16_t out = 0;
  EXPECT_FALSE(PSID_GetIDFromProductName("abc", &out));
}
// Without the kind byte the bytes 07 01 still give the id 0x0107, but a single id byte is refused.
// An empty name does not stop the id from being read.
INSTANTIATE_TEST_SUITE_P(
    All, KeyDecode,
    ::testing::Values(KeyCase{"product", B64(std::string("abc\0\x07\x00\x01", 7)), 7},
                      KeyCase{"no_kind_byte", B64(std::string("abc\0\x07\x01", 6)), 0x0107},
                      KeyCase{"one_id_byte", B64(std::string("abc\0\x07", 5)), 0},
                      KeyCase{"no_nul", B64("abcdef"), 0},
                      KeyCase{"not_base64", "ab*c", 0},
                      KeyCase{"empty", "", 0},
                      KeyCase{"empty_name", B64(std::string("\0\x05\x00\x01", 4)), 5}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST_F(Psid, AKeyWithoutItsKindByteRegistersNothing) {
  // The id is complete, so 7 comes back, but without a kind neither map takes the name.
  const std::string key = B64(std::string("abc\0\x07\x00", 6));
  EXPECT_EQ(7, PSID_RegisterKey(key.c_str(), "abc"));
  uint16_t out = 0;
  EXPECT_FALSE(PSID_GetIDFromProductName("abc", &out));
  EXPECT_FALSE(PSID_GetIDFromServiceName("abc", &out));
  EXPECT_EQ(0, PSID_RegisterKey(nullptr, "abc"));
  EXPECT_EQ(0u, zv_stat_get_appid(nullptr));
}

TEST(ProductKey, DecodesToTheEngineProductNameAndId) {
  std::string name;
  uint16_t id = 0;
  uint8_t kind = 0;
  // The - 1 leaves the terminating NUL out of the key's length.
  ASSERT_TRUE(psid::ProductServiceId::DecryptKey(kZvProductKey, sizeof kZvProductKey - 1, &name, &id, &kind));
  EXPECT_EQ(kZvProductName, name);
  EXPECT_EQ(kZvProductId, id);
  EXPECT_EQ(psid::APPTYPE_PRODUCT, kind);
  EXPECT_EQ(kZvProductId, zv_stat_get_appid(kZvProductKey));
  std::string again;
  PSID_GenerateKey(kZvProductName, kZvProductId, psid::APPTYPE_PRODUCT, &again);
  EXPECT_EQ(kZvProductKey, again);
}
