/*
 * Checks the AES block functions against published vectors, against OpenSSL and against their own
 * inverse. The tests share one path: aes_init expands a key into a ctx_aes, and aes_cipher and
 * aes_invcipher then work on single 16-byte blocks with that one schedule. Initialisation is an
 * ASSERT where blocks follow, since without a schedule their results would mean nothing. Further
 * tests cover refused arguments and the field multiplications.
 */
#include "runtime/crypto/wyr_aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/crypto_test_util.h"
#include "runtime/platform/wyr_errno.h"

namespace {

// Both fields are hex text. The key length comes from the key's digits: 32 digits give 16 bytes,
// so Nk is 4 and Nr is 10.
struct AesVector {
  const char* key;
  const char* cipher;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const AesVector& c, std::ostream* os) { *os << c.key; }

class AesFips197 : public ::testing::TestWithParam<AesVector> {};

// FIPS 197 appendix C: the plaintext 00112233...ff under keys 000102... of 16, 24
// and 32 bytes.
TEST_P(AesFips197, EncryptsAndDecrypts) {
  const std::vector<uint8_t> key = crypto_unhex(GetParam().key);
  const std::vector<uint8_t> plain = crypto_unhex("00112233445566778899aabbccddeeff");
  ctx_aes ctx;
  ASSERT_EQ(aes_init(&ctx, static_cast<uint32_t>(key.size()), key.data()), SUCCESS);
  EXPECT_EQ(ctx.Nb, 4u);
  EXPECT_EQ(ctx.Nk, key.size() / 4);
  EXPECT_EQ(ctx.Nr, ctx.Nk + 6);
  uint8_t out[16];
  aes_cipher(&ctx, plain.data(), out);
  EXPECT_EQ(crypto_hex(out, 16), GetParam().cipher);
  uint8_t back[16];
  aes_invcipher(&ctx, out, back);
  EXPECT_EQ(crypto_hex(back, 16), "00112233445566778899aabbccddeeff");
  // In place.
  aes_cipher(&ctx, back, back);
  EXPECT_EQ(crypto_hex(back, 16), GetParam().cipher);
}

const AesVector kAesVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};
INSTANTIATE_TEST_SUITE_P(AppendixC, AesFips197, ::testing::ValuesIn(kAesVectors));

TEST(Aes, KeyScheduleOfAppendixA1) {
  const std::vector<uint8_t> key = crypto_unhex("2b7e151628aed2a6abf7158809cf4f3c");
  ctx_aes ctx;
  ASSERT_EQ(aes_init(&ctx, 16, key.data()), SUCCESS);
  // w is addressed in bytes, four to a word. With a 16-byte key the first four words are the key
  // itself, so w[4] is the first derived one; 4 * (10 + 1) = 44 words make w[43] the last.
  EXPECT_EQ(crypto_hex(ctx.w + 4 * 4, 4), "a0fafe17");    // w[4]
  EXPECT_EQ(crypto_hex(ctx.w + 4 * 43, 4), "b6630ca6");   // w[43], the last word
}

class AesKeyLength : public ::testing::TestWithParam<uint32_t> {};

// The length 64 is larger than the key array, so the refusal has to come before any key byte is
// read. The 0xAB fill makes a write to Nb visible even though the call fails.
TEST_P(AesKeyLength, OtherLengthsAreRefused) {
  uint8_t key[40] = {};
  ctx_aes ctx;
  std::memset(&ctx, 0xAB, sizeof ctx);
  EXPECT_EQ(aes_init(&ctx, GetParam(), key), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(ctx.Nb, 0xABABABABu);  // left unchanged
}
INSTANTIATE_TEST_SUITE_P(Bad, AesKeyLength, ::testing::Values(0u, 8u, 15u, 17u, 20u, 31u, 33u, 64u));

TEST(Aes, NullArgumentsAreRefused) {
  uint8_t key[16] = {};
  ctx_aes ctx;
  EXPECT_EQ(aes_init(nullptr, 16, key), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(aes_init(&ctx, 16, nullptr), WYR_ERR_INVALID_ARG);
}

TEST(Aes, FieldMultiplications) {
  // FIPS 197 4.2: {57} * {83} = {c1}, {57} * {13} = {fe}, xtime({57}) = {ae}.
  EXPECT_EQ(gfmultby02(0x57), 0xae);
  // The top bit is shifted out here, so the reduction by 0x1b applies; 0x57 above has that bit
  // clear and is only shifted.
  EXPECT_EQ(gfmultby02(0x80), 0x1b);
  EXPECT_EQ(gfmultby03(0x57), 0xae ^ 0x57);
  // {57} * {13} = {57} * ({01} ^ {02} ^ {10}) is checked through 09/0b/0d/0e sums:
  // {0e} ^ {0d} = {03}, {0b} ^ {09} = {02}.
  for (int b = 0; b < 256; ++b) {
    const uint8_t x = static_cast<uint8_t>(b);
    ASSERT_EQ(gfmultby0e(x) ^ gfmultby0d(x), gfmultby03(x));
    ASSERT_EQ(gfmultby0b(x) ^ gfmultby09(x), gfmultby02(x));
    ASSERT_EQ(gfmultby01(x), x);
  }
}

TEST(Aes, MatchesOpenSslOnRandomKeysAndBlocks) {
  const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    // seed % 3 picks both the key length and the entry in ciphers, so the two must keep the same
    // order: seed 1 gives 24 bytes and EVP_aes_192_ecb.
    const uint32_t key_len = 16 + 8 * (seed % 3);
    const std::vector<uint8_t> key = crypto_random_bytes(key_len, seed);
    const std::vector<uint8_t> data = crypto_random_bytes(16 * seed, seed + 500);
    ctx_aes ctx;
    ASSERT_EQ(aes_init(&ctx, key_len, key.data()), SUCCESS);
    std::vector<uint8_t> mine(data.size());
    for (size_t off = 0; off < data.size(); off += 16) aes_cipher(&ctx, data.data() + off, mine.data() + off);
    bool ok = false;
    EXPECT_EQ(mine, crypto_evp_ecb(ciphers[seed % 3], key.data(), true, false, data, &ok)) << "seed " << seed;
    EXPECT_TRUE(ok);
    // Decrypts in place, so each block's input is overwritten by its own output.
    for (size_t off = 0; off < data.size(); off += 16) aes_invcipher(&ctx, mine.data() + off, mine.data() + off);
    EXPECT_EQ(mine, data);
  }
}

}  // namespace
