/*
 * Checks MD5 against the RFC vectors and against OpenSSL, both in one call and through a context
 * fed piece by piece. A context goes through md5_initialize, some number of md5_update calls and
 * md5_finish, which leaves it ready for a new message. Two tests look below that interface, at the
 * bit counter inside the context and at the conversion between words and bytes.
 */
#include "runtime/crypto/wyr_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_test_util.h"

namespace {

std::string Md5Hex(const void* data, size_t n) {
  uint8_t out[16];
  md5_digest(data, static_cast<uint32_t>(n), out);
  return crypto_hex(out, sizeof out);
}

struct Md5Vector {
  const char* message;
  const char* digest;
  bool match;  // false: the digest is of a neighbouring message and must not match
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const Md5Vector& c, std::ostream* os) { *os << ::testing::PrintToString(c.message); }

class Md5KnownAnswer : public ::testing::TestWithParam<Md5Vector> {};

TEST_P(Md5KnownAnswer, Digest) {
  const Md5Vector& v = GetParam();
  // The length comes from strlen, so a message in the table cannot contain a zero byte.
  const std::string got = Md5Hex(v.message, std::strlen(v.message));
  if (v.match)
    EXPECT_EQ(got, v.digest);
  else
    EXPECT_NE(got, v.digest);
}

// RFC 1321 appendix A.5.
const Md5Vector kMd5Vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", true},
    {"a", "0cc175b9c0f1b6a831c399e269772661", true},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", true},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", true},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", true},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f", true},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", true},
    {"abd", "900150983cd24fb0d6963f7d28e17f72", false},  // one letter off "abc"
};
INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5KnownAnswer, ::testing::ValuesIn(kMd5Vectors));

// Padding takes one byte plus an 8-byte length: 55 + 1 + 8 = 64 still fits one block, while 56
// needs a second. 119 and 120 repeat that edge one block later.
const size_t kLengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4103, 1048579};

TEST(Md5, MatchesOpenSslOnRandomInput) {
  for (size_t n : kLengths) {
    const std::vector<uint8_t> data = crypto_random_bytes(n, static_cast<uint32_t>(n) + 3);
    EXPECT_EQ(Md5Hex(data.data(), n), crypto_evp_digest(EVP_md5(), data.data(), n)) << "length " << n;
  }
}

TEST(Md5, MatchesOpenSslWithUpdatesSplitAtOddPlaces) {
  std::mt19937 gen(5);
  for (size_t n : kLengths) {
    const std::vector<uint8_t> data = crypto_random_bytes(n, static_cast<uint32_t>(n) + 11);
    _tag_ctx_md5 ctx;
    md5_initialize(&ctx);
    size_t off = 0;
    while (off < n) {
      // Pieces of 1 to 150 bytes may stay inside a block, end in the middle of one or span
      // several. The generator has a fixed seed, so a failure repeats. For length 0 the loop is
      // skipped and finish follows initialize directly.
      size_t piece = 1 + gen() % 150;
      if (piece > n - off) piece = n - off;
      md5_update(&ctx, data.data() + off, static_cast<uint32_t>(piece));
      off += piece;
    }
    uint8_t out[16];
    md5_finish(&ctx, out);
    EXPECT_EQ(crypto_hex(out, 16), crypto_evp_digest(EVP_md5(), data.data(), n)) << "length " << n;
  }
}

TEST(Md5, FinishReinitialisesTheContext) {
  _tag_ctx_md5 ctx;
  md5_initialize(&ctx);
  uint8_t out[16];
  md5_update(&ctx, "something else entirely", 23);
  md5_finish(&ctx, out);
  md5_finish(&ctx, out);  // nothing appended since: the empty message
  EXPECT_EQ(crypto_hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// The bit count is 64 bits wide: a message past 512 MiB carries into the high word.
TEST(Md5, BitCountCarriesIntoTheHighWord) {
  _tag_ctx_md5 ctx;
  md5_initialize(&ctx);
  // The counter is set 0x200 bits, one 64-byte block, short of wrapping. Adding 100 bytes is 800
  // bits, which leaves 800 - 512 = 288 in the low word and 1 in the high word.
  ctx.count[0] = 0xFFFFFE00u;  // a whole number of blocks, so the buffer is empty
  const uint8_t data[100] = {};
  md5_update(&ctx, data, 100);
  EXPECT_EQ(ctx.count[1], 1u);
  EXPECT_EQ(ctx.count[0], 100u * 8 - 0x200u);
}

TEST(Md5, EncodeAndDecodeAreLittleEndian) {
  const uint32_t words[2] = {0x04030201u, 0xDDCCBBAAu};
  uint8_t bytes[8];
  // The last argument counts bytes, not words: 8 covers both words. The lowest byte comes first,
  // so 0x04030201 is written as 01 02 03 04.
  md5_encode(bytes, words, 8);
  EXPECT_EQ(crypto_hex(bytes, 8), "01020304aabbccdd");
  uint32_t back[2] = {};
  md5_decode(back, bytes, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

}  // namespace
