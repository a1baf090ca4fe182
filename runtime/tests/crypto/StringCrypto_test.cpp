#include "runtime/crypto/StringCrypto.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto_test_util.h"
#include "runtime/crypto/StringCryptoKeys.h"

namespace {

// Texts written by every build carry these exact characters; a change of the key
// word breaks them.
TEST(StringCrypto, PinnedOutput) {
  EXPECT_EQ(StringCrypto(""), "01");
  EXPECT_EQ(StringCrypto("abc"), "0176F85D6C00000000");
  EXPECT_EQ(StringCrypto("abcdefgh"), "0176F85D0865666768");
  EXPECT_EQ(StringCrypto("abcdefghi").size(), 2u + 32u);
}

TEST(StringCrypto, DecodingReversesEncodingWithTheFillBytes) {
  EXPECT_EQ(StringDecrypto(StringCrypto("abc")), std::string("abc\0\0\0\0\0", 8));
  for (size_t n : {1, 7, 8, 9, 16, 100}) {
    const std::vector<uint8_t> v = crypto_random_bytes(n, static_cast<uint32_t>(n));
    const std::string text(reinterpret_cast<const char*>(v.data()), n);
    std::string back = StringDecrypto(StringCrypto(text));
    ASSERT_EQ(back.size(), (n + 7) / 8 * 8);
    EXPECT_EQ(back.substr(0, n), text);
    EXPECT_EQ(back.substr(n), std::string(back.size() - n, '\0'));
  }
}

TEST(StringCrypto, LowerCaseDigitsAreRead) {
  EXPECT_EQ(StringDecrypto("0176f85d6c00000000"), std::string("abc\0\0\0\0\0", 8));
}

TEST(StringCrypto, OtherVersionsUseTheirTableWord) {
  // Version 0 is the zero word: the bytes come out as written.
  EXPECT_EQ(StringDecrypto("004142434445464748"), "ABCDEFGH");
  // Version 2 XORs all eight bytes with its word.
  const uint64_t k = STRING_DECRYPTO_KEY_TABLE[2];
  const std::string got = StringDecrypto("020000000000000000");
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(k >> (8 * i)));
}

class StringDecryptoBad : public ::testing::TestWithParam<std::string> {};
TEST_P(StringDecryptoBad, GivesEmpty) { EXPECT_EQ(StringDecrypto(GetParam()), ""); }
INSTANTIATE_TEST_SUITE_P(Refused, StringDecryptoBad,
                         ::testing::Values("", "01", "0176F85D6C0000000",       // 17 characters
                                           "0176F85D6C000000000",               // 19: not 2 + 16k
                                           "1076F85D6C00000000",                // version 16
                                           "FF76F85D6C00000000",                // version 255
                                           "0176F85D6C0000000G",                // not a hex digit
                                           "G176F85D6C00000000"));

}  // namespace
