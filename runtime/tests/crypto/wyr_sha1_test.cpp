#include "runtime/crypto/wyr_sha1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto_test_util.h"

namespace {

// Which block function a test runs on.
enum class Sha1Path { kPortable, kShaNi };
void PrintTo(Sha1Path path, std::ostream* os) { *os << (path == Sha1Path::kPortable ? "portable" : "SHA-NI"); }

std::string PathName(const ::testing::TestParamInfo<Sha1Path>& info) {
  return info.param == Sha1Path::kPortable ? "Portable" : "ShaNi";
}

// Selects the block function for the test and returns to the CPUID choice after it.
// The SHA-extension runs are skipped on processors without them.
class Sha1OnPath : public ::testing::TestWithParam<Sha1Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Sha1Path::kShaNi && !sha1_cpu_has_shani()) GTEST_SKIP() << "CPU without SHA extensions";
    sha1_force_portable(GetParam() == Sha1Path::kPortable);
    ASSERT_EQ(sha1_uses_shani(), GetParam() == Sha1Path::kShaNi);
  }
  void TearDown() override { sha1_force_portable(false); }

  static std::string Digest(const void* data, size_t n) {
    uint8_t out[20];
    sha1_digest(data, static_cast<uint32_t>(n), out);
    return crypto_hex(out, sizeof out);
  }
};

struct Sha1Vector {
  const char* message;
  uint32_t repeat;  // the message is hashed this many times in a row
  const char* digest;
};

// FIPS 180 and RFC 3174 section 7.3.
const Sha1Vector kSha1Vectors[] = {
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
     "opqrstu",
     1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"0123456701234567012345670123456701234567012345670123456701234567", 10,
     "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
};

TEST_P(Sha1OnPath, KnownAnswers) {
  for (const Sha1Vector& v : kSha1Vectors) {
    _tag_ctx_sha1 ctx;
    sha1_initialize(&ctx);
    const uint32_t len = static_cast<uint32_t>(std::strlen(v.message));
    for (uint32_t i = 0; i < v.repeat; ++i) sha1_update(&ctx, v.message, len);
    uint8_t out[20];
    sha1_finish(&ctx, out);
    EXPECT_EQ(crypto_hex(out, 20), v.digest) << v.message << " x" << v.repeat;
  }
}

TEST_P(Sha1OnPath, MillionAsInOneUpdate) {
  const std::string a(1000000, 'a');
  EXPECT_EQ(Digest(a.data(), a.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1OnPath, DiffersForOneFlippedBit) {
  std::vector<uint8_t> data = crypto_random_bytes(1000, 7);
  const std::string before = Digest(data.data(), data.size());
  data[999] ^= 1;
  EXPECT_NE(Digest(data.data(), data.size()), before);
}

TEST_P(Sha1OnPath, ContextIsReusableAfterFinish) {
  _tag_ctx_sha1 ctx;
  sha1_initialize(&ctx);
  uint8_t out[20];
  sha1_update(&ctx, "some earlier message that is longer than one block of sixty-four bytes", 71);
  sha1_finish(&ctx, out);
  sha1_update(&ctx, "abc", 3);
  sha1_finish(&ctx, out);
  EXPECT_EQ(crypto_hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_P(Sha1OnPath, ZeroLengthUpdateDoesNothing) {
  _tag_ctx_sha1 ctx;
  sha1_initialize(&ctx);
  sha1_update(&ctx, "ab", 2);
  sha1_update(&ctx, nullptr, 0);
  sha1_update(&ctx, "c", 1);
  uint8_t out[20];
  sha1_finish(&ctx, out);
  EXPECT_EQ(crypto_hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Lengths around the padding boundaries (55/56 bytes decide whether the length fits
// the last block) and the block size, then large ones.
const size_t kLengths[] = {0,   1,   3,   55,  56,  57,   63,   64,   65,   111,  119,
                           120, 127, 128, 129, 1000, 4095, 4096, 4103, 65536, 1048579};

TEST_P(Sha1OnPath, MatchesOpenSslOnRandomInput) {
  for (size_t n : kLengths) {
    const std::vector<uint8_t> data = crypto_random_bytes(n, static_cast<uint32_t>(n) + 1);
    EXPECT_EQ(Digest(data.data(), n), crypto_evp_digest(EVP_sha1(), data.data(), n)) << "length " << n;
  }
}

TEST_P(Sha1OnPath, MatchesOpenSslWithUpdatesSplitAtOddPlaces) {
  std::mt19937 gen(42);
  for (size_t n : kLengths) {
    const std::vector<uint8_t> data = crypto_random_bytes(n, static_cast<uint32_t>(n) + 99);
    for (int round = 0; round < 4; ++round) {
      _tag_ctx_sha1 ctx;
      sha1_initialize(&ctx);
      size_t off = 0;
      while (off < n) {
        // Pieces of 1 to 200 bytes, so that buffered and direct blocks interleave.
        size_t piece = 1 + gen() % 200;
        if (round == 3) piece = 1 + gen() % 3;
        if (piece > n - off) piece = n - off;
        sha1_update(&ctx, data.data() + off, static_cast<uint32_t>(piece));
        off += piece;
      }
      uint8_t out[20];
      sha1_finish(&ctx, out);
      EXPECT_EQ(crypto_hex(out, 20), crypto_evp_digest(EVP_sha1(), data.data(), n)) << "length " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Sha1OnPath, ::testing::Values(Sha1Path::kPortable, Sha1Path::kShaNi), PathName);

// The two block functions must give the same chaining words from any state, not only
// from the initial one.
TEST(Sha1Blocks, ShaNiMatchesPortableFromRandomStates) {
  if (!sha1_cpu_has_shani()) GTEST_SKIP() << "CPU without SHA extensions";
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    const std::vector<uint8_t> data = crypto_random_bytes(64 * seed, seed);
    const std::vector<uint8_t> start = crypto_random_bytes(20, seed + 1000);
    uint32_t a[5], b[5];
    std::memcpy(a, start.data(), 20);
    std::memcpy(b, start.data(), 20);
    sha1_blocks_portable(a, data.data(), seed);
    sha1_blocks_shani(b, data.data(), seed);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << "blocks " << seed;
  }
}

TEST(Sha1Blocks, ForcingPortableIsUndone) {
  sha1_force_portable(true);
  EXPECT_FALSE(sha1_uses_shani());
  sha1_force_portable(false);
  EXPECT_EQ(sha1_uses_shani(), sha1_cpu_has_shani());
}

}  // namespace

namespace {

// Lengths past 4 GiB carry into the high word of the byte count.
TEST(Sha1Count, CarriesIntoTheHighWord) {
  _tag_ctx_sha1 ctx;
  sha1_initialize(&ctx);
  ctx.count[0] = 0xFFFFFFC0u;  // a whole number of blocks, so the buffer is empty
  const std::vector<uint8_t> data = crypto_random_bytes(100, 3);
  sha1_update(&ctx, data.data(), 100);
  EXPECT_EQ(ctx.count[1], 1u);
  EXPECT_EQ(ctx.count[0], 36u);
}

// The block function may be switched while other threads hash: every digest stays
// right, since both forms keep the same state.
TEST(Sha1Threads, SwitchingTheBlockFunctionWhileHashing) {
  const std::vector<uint8_t> data = crypto_random_bytes(200000, 9);
  const std::string expected = crypto_evp_digest(EVP_sha1(), data.data(), data.size());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        _tag_ctx_sha1 ctx;
        sha1_initialize(&ctx);
        for (size_t off = 0; off < data.size(); off += 1000)
          sha1_update(&ctx, data.data() + off, 1000);
        uint8_t out[20];
        sha1_finish(&ctx, out);
        if (crypto_hex(out, 20) != expected) ++wrong;
      }
    });
  }
  std::thread toggler([&] {
    bool portable = false;
    while (!stop.load()) sha1_force_portable(portable = !portable);
  });
  for (auto& w : workers) w.join();
  stop = true;
  toggler.join();
  sha1_force_portable(false);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
