/*
 * Checks the string-based OpenSSL wrappers against three kinds of reference: the runtime's own
 * digest and AES helpers, published test values, and direct OpenSSL calls. Binary data travels in
 * std::string with an explicit length, so zero bytes survive. Failures are expected as an empty
 * string, not as an exception or a code. The RSA tests share one generated key, encrypt with its
 * modulus text and decrypt with the private half to see what was really encrypted.
 */
#include "runtime/crypto/OpenSSLCrypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "crypto/crypto_test_util.h"
#include "runtime/crypto/wyr_aes_helper.h"
#include "runtime/crypto/wyr_md5.h"
#include "runtime/crypto/wyr_sha1.h"

using engine_crypto::OpenSSLCrypto;

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size()); }

TEST(OpenSSLCrypto, DigestsAgreeWithTheOwnOnes) {
  // 64 bytes is exactly one MD5 or SHA-1 input block, so the padding has to go into a further
  // block; 1000 spans many blocks.
  for (size_t n : {0, 3, 64, 1000}) {
    const std::string text = Bytes(crypto_random_bytes(n, static_cast<uint32_t>(n) + 8));
    uint8_t md5[16], sha1[20];
    md5_digest(text.data(), static_cast<uint32_t>(n), md5);
    sha1_digest(text.data(), static_cast<uint32_t>(n), sha1);
    EXPECT_EQ(OpenSSLCrypto::Md5Encode(text), std::string(reinterpret_cast<char*>(md5), 16));
    EXPECT_EQ(OpenSSLCrypto::Sha1Encode(text), std::string(reinterpret_cast<char*>(sha1), 20));
  }
  // Fixed published digests guard against both implementations being wrong in the same way.
  EXPECT_EQ(crypto_hex(OpenSSLCrypto::Sha1Encode("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(crypto_hex(OpenSSLCrypto::Md5Encode("")), "d41d8cd98f00b204e9800998ecf8427e");
}

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

struct Base64Case {
  std::string bytes;
  std::string text;
};
void PrintTo(const Base64Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.bytes); }
class OpenSSLCryptoBase64 : public ::testing::TestWithParam<Base64Case> {};

// RFC 4648 section 10, and a line longer than the filter's 64-character lines.
TEST_P(OpenSSLCryptoBase64, BothWays) {
  EXPECT_EQ(OpenSSLCrypto::Base64Encode(GetParam().bytes), GetParam().text);
  EXPECT_EQ(OpenSSLCrypto::Base64Decode(GetParam().text), GetParam().bytes);
}
// The entry with a zero byte passes its length, since a plain literal would end at that byte; its
// text also covers the digits '/' and '+'. The last entry is 99 bytes, which gives 132 characters.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, OpenSSLCryptoBase64,
    ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                      Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="}, Base64Case{"fooba", "Zm9vYmE="},
                      Base64Case{"foobar", "Zm9vYmFy"}, Base64Case{std::string("\x00\xff\xfe", 3), "AP/+"},
                      Base64Case{Repeat("xyz", 33), Repeat("eHl6", 33)}));

TEST(OpenSSLCryptoBase64Long, HasNoLineBreaks) {
  const std::string bytes = Bytes(crypto_random_bytes(1000, 77));
  const std::string text = OpenSSLCrypto::Base64Encode(bytes);
  // Each started group of three bytes becomes four characters: 1000 bytes make 334 groups and 1336
  // characters.
  EXPECT_EQ(text.size(), 4u * ((1000 + 2) / 3));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(OpenSSLCrypto::Base64Decode(text), bytes);
}

class OpenSSLCryptoBase64Bad : public ::testing::TestWithParam<std::string> {};
TEST_P(OpenSSLCryptoBase64Bad, GivesEmpty) { EXPECT_EQ(OpenSSLCrypto::Base64Decode(GetParam()), ""); }
// The second text begins with a valid group, so it shows that no partly decoded result is
// returned.
INSTANTIATE_TEST_SUITE_P(Undecodable, OpenSSLCryptoBase64Bad, ::testing::Values("!!!!", "Zm9v!mFy", "@@@@@@@@"));

// ---- AES ----

struct AesKeyCase {
  int bits;
  // A function pointer, because OpenSSL hands out its cipher descriptions through getter
  // functions.
  const EVP_CIPHER* (*cipher)();
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const AesKeyCase& c, std::ostream* os) { *os << c.bits << " bits"; }
class OpenSSLCryptoAes : public ::testing::TestWithParam<AesKeyCase> {};

TEST_P(OpenSSLCryptoAes, RoundTripsAndMatchesEvpPadding) {
  const std::vector<uint8_t> key = crypto_random_bytes(GetParam().bits / 8, GetParam().bits);
  for (size_t n : {1, 15, 16, 17, 100, 4096}) {
    const std::vector<uint8_t> plain = crypto_random_bytes(n, static_cast<uint32_t>(n));
    const std::string cipher = OpenSSLCrypto::AesEncode(key.data(), GetParam().bits, Bytes(plain));
    bool ok = false;
    EXPECT_EQ(cipher, Bytes(crypto_evp_ecb(GetParam().cipher(), key.data(), true, true, plain, &ok)));
    // Padding adds 1 to 16 bytes: 15 becomes 16, while 16 and 17 both become 32.
    EXPECT_EQ(cipher.size(), n - n % 16 + 16);
    EXPECT_EQ(OpenSSLCrypto::AesDecode(key.data(), GetParam().bits, cipher), Bytes(plain));
  }
}

TEST_P(OpenSSLCryptoAes, EmptyAndPartialBlocksGiveEmpty) {
  const std::vector<uint8_t> key(GetParam().bits / 8, 7);
  // Empty text gives empty output here, not the single block of padding that PKCS#7 would produce.
  EXPECT_EQ(OpenSSLCrypto::AesEncode(key.data(), GetParam().bits, ""), "");
  EXPECT_EQ(OpenSSLCrypto::AesDecode(key.data(), GetParam().bits, ""), "");
  EXPECT_EQ(OpenSSLCrypto::AesDecode(key.data(), GetParam().bits, std::string(17, 'a')), "");
  EXPECT_EQ(OpenSSLCrypto::AesDecode(key.data(), GetParam().bits, std::string(15, 'a')), "");
}

INSTANTIATE_TEST_SUITE_P(KeySizes, OpenSSLCryptoAes,
                         ::testing::Values(AesKeyCase{128, EVP_aes_128_ecb}, AesKeyCase{192, EVP_aes_192_ecb},
                                           AesKeyCase{256, EVP_aes_256_ecb}));

TEST(OpenSSLCryptoAesKey, OtherSizesAndNullKeyGiveEmpty) {
  const std::vector<uint8_t> key(32, 1);
  // 127 and 129 sit right beside a valid size, so a size rounded to whole bytes would be noticed.
  for (int bits : {0, 64, 127, 129, 512})
    EXPECT_EQ(OpenSSLCrypto::AesEncode(key.data(), bits, "text"), "") << bits;
  EXPECT_EQ(OpenSSLCrypto::AesEncode(nullptr, 128, "text"), "");
  EXPECT_EQ(OpenSSLCrypto::AesDecode(key.data(), 100, std::string(16, 'a')), "");
}

TEST(OpenSSLCryptoAesKey, Aes128AgreesWithTheOwnHelpers) {
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> plain = crypto_random_bytes(77, 1);
  std::vector<uint8_t> own(96);
  // Goes in as the buffer's capacity and comes back as the length written, 80 for 77 bytes.
  uint32_t own_len = 96;
  ASSERT_EQ(em_aes_encrypt(plain.data(), 77, own.data(), &own_len, key), 0);
  own.resize(own_len);
  EXPECT_EQ(OpenSSLCrypto::AesEncode(key, 128, Bytes(plain)), Bytes(own));
}

// ---- Raw RSA ----

// A 1024-bit key made for the test, with its modulus as hexadecimal text.
class OpenSSLCryptoRsa : public ::testing::Test {
 protected:
  // Generating a key is slow, so it is done once for the suite and not for each test.
  static void SetUpTestSuite() {
    key_ = EVP_RSA_gen(1024);
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n);
    char* hex = BN_bn2hex(n);
    modulus_ = hex;
    // BN_bn2hex allocates the text with OpenSSL's allocator, so it must be released with
    // OPENSSL_free after the copy into modulus_.
    OPENSSL_free(hex);
    BN_free(n);
  }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  // The raw RSA decryption of the blocks of a hexadecimal cipher text.
  static std::string Decrypt(const std::string& hex) {
    const std::vector<uint8_t> cipher = crypto_unhex(hex);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // Without padding removal each block comes back as its full 128 bytes, zero fill included,
    // which lets the test compare the fill.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::string plain;
    for (size_t off = 0; off < cipher.size(); off += 128) {
      unsigned char out[128];
      size_t out_len = sizeof out;
      // Stopping early leaves the result short, so the comparison in the caller fails.
      if (EVP_PKEY_decrypt(ctx, out, &out_len, cipher.data() + off, 128) != 1) break;
      plain.append(reinterpret_cast<char*>(out), out_len);
    }
    EVP_PKEY_CTX_free(ctx);
    return plain;
  }

  static EVP_PKEY* key_;
  static std::string modulus_;
};
EVP_PKEY* OpenSSLCryptoRsa::key_ = nullptr;
std::string OpenSSLCryptoRsa::modulus_;

TEST_F(OpenSSLCryptoRsa, EncryptsPiecesOfTheModulusSize) {
  ASSERT_NE(key_, nullptr);
  // The first byte stays below the modulus's top byte, so every piece is below it.
  std::string text(200, 'q');
  // 'q' is 0x71, and the top byte of a 1024-bit modulus is at least 0x80. The 200 bytes split into
  // pieces of 128 and 72.
  const std::string hex = OpenSSLCrypto::RsaEncode(text, modulus_);
  ASSERT_EQ(hex.size(), 2u * 2 * 128);  // two blocks of 128 bytes
  EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);  // upper case
  std::string expected = text;
  expected.append(56, '\0');  // the last piece zero-filled to 128 bytes
  EXPECT_EQ(Decrypt(hex), expected);
  // Raw RSA has no random padding: the same text gives the same result.
  EXPECT_EQ(OpenSSLCrypto::RsaEncode(text, modulus_), hex);
}

TEST_F(OpenSSLCryptoRsa, FailuresGiveEmpty) {
  // 128 bytes of 0xFF form the largest 1024-bit number, which no 1024-bit modulus can exceed.
  EXPECT_EQ(OpenSSLCrypto::RsaEncode(std::string(128, '\xff'), modulus_), "");  // piece not below the modulus
  EXPECT_EQ(OpenSSLCrypto::RsaEncode("abc", "not hex"), "");
  EXPECT_EQ(OpenSSLCrypto::RsaEncode("abc", ""), "");
  EXPECT_EQ(OpenSSLCrypto::RsaEncode("", modulus_), "");
}

}  // namespace
