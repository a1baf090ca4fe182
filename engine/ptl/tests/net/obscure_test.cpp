#include <gtest/gtest.h>

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ObscureOracle.h"
#include "engine/ptl/net/EncryptionAlgorithm.h"
#include "engine/ptl/net/ObscureProtoUdp.h"

using namespace ptl;

namespace {

std::vector<uint8_t> Random(size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n)
    got += static_cast<size_t>(getrandom(out.data() + got, n - got, 0));
  return out;
}

// Random bytes whose byte 4 gives a header of length len.
std::vector<uint8_t> RandomFor(int len) {
  std::vector<uint8_t> r = Random(12);
  r[4] = static_cast<uint8_t>((r[4] & ~3) | (len - 9));
  return r;
}

// A header the engine accepts, made of the random bytes the way a sender makes one.
std::vector<uint8_t> HeaderFrom(uint32_t variant, std::vector<uint8_t> r) {
  r[3] = static_cast<uint8_t>((r[3] & 0x1F) | (variant << 5));
  const int len = EncryptionAlgorithm::HeaderLengthOf(r[4]);
  ObscureCheckBytes(r[len - 3], len, &r[len - 2], &r[len - 1]);
  r.resize(static_cast<size_t>(len));
  return r;
}

std::vector<uint8_t> Transform(uint32_t variant, const std::vector<uint8_t>& header, std::vector<uint8_t> data, bool scramble,
                         const std::vector<int>& splits = {}) {
  auto s = EncryptionAlgorithm::Make(variant);
  int32_t len = 0;
  EXPECT_TRUE(s->create_key(reinterpret_cast<const char*>(header.data()), static_cast<int32_t>(header.size()), nullptr,
                            &len));
  char* p = reinterpret_cast<char*>(data.data());
  size_t at = 0;
  for (int n : splits) {
    scramble ? s->encrypt(p + at, n) : s->decrypt(p + at, n);
    at += static_cast<size_t>(n);
  }
  const auto rest = static_cast<int32_t>(data.size() - at);
  scramble ? s->encrypt(p + at, rest) : s->decrypt(p + at, rest);
  return data;
}

class Obscure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_oracle.Started()); }
  ObscureOracle m_oracle;
};

struct VariantLength {
  uint32_t variant;
  int length;
};

class ObscureRows : public Obscure, public ::testing::WithParamInterface<VariantLength> {};

// Variants 1 to 3 with every header length, in both directions, against the second
// implementation.
TEST_P(ObscureRows, MatchesTheSecondImplementation) {
  const uint32_t v = GetParam().variant;
  const int len = GetParam().length;
  const std::vector<uint8_t> rand = RandomFor(len);
  const std::vector<uint8_t> header = HeaderFrom(v, rand);
  ASSERT_EQ(static_cast<size_t>(len), header.size());
  EXPECT_EQ(header, m_oracle.Header(v, rand));
  EXPECT_EQ(len, m_oracle.Check(header));
  const std::vector<uint8_t> data = Random(300);
  const std::vector<uint8_t> ours = Transform(v, header, data, true);
  EXPECT_EQ(m_oracle.Scramble(header, data), ours);
  EXPECT_NE(data, ours);
  // Our unscrambling of the oracle's scrambling, and the other way round.
  EXPECT_EQ(data, Transform(v, header, m_oracle.Scramble(header, data), false));
  EXPECT_EQ(data, m_oracle.Unscramble(header, ours));
  // A header we make checks there; a datagram we scramble it reads back.
  auto fresh = EncryptionAlgorithm::Make(v);
  char made[kObscureHeaderMax];
  int32_t madeLen = 0;
  ASSERT_TRUE(fresh->create_key(nullptr, 0, made, &madeLen));
  EXPECT_EQ(v, EncryptionAlgorithm::VariantOf(made));
  EXPECT_EQ(madeLen, m_oracle.Check(std::vector<uint8_t>(made, made + madeLen)));
  std::vector<char> datagram(data.size() + kObscureHeaderMax);
  int32_t out = 0;
  ASSERT_TRUE(ObscureProtoUdp::encrypt(static_cast<int32_t>(v), reinterpret_cast<const char*>(data.data()),
                                       static_cast<int32_t>(data.size()), datagram.data(), &out));
  datagram.resize(static_cast<size_t>(out));
  const auto [variant, plain] = m_oracle.UdpDecrypt(std::vector<uint8_t>(datagram.begin(), datagram.end()));
  EXPECT_EQ(static_cast<int>(v), variant);
  EXPECT_EQ(data, plain);
}

std::vector<VariantLength> AllRows() {
  std::vector<VariantLength> rows;
  for (uint32_t v = 1; v <= 3; ++v)
    for (int len = 9; len <= 12; ++len)
      rows.push_back({v, len});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(All, ObscureRows, ::testing::ValuesIn(AllRows()), [](const auto& info) {
  return "v" + std::to_string(info.param.variant) + "_len" + std::to_string(info.param.length);
});

// A stream scrambled in calls of 5 and 7 bytes equals the 12 bytes scrambled at once.
TEST_F(Obscure, SplitCallsContinueOneStream) {
  for (uint32_t v = 1; v <= 3; ++v) {
    const std::vector<uint8_t> header = HeaderFrom(v, Random(12));
    const std::vector<uint8_t> data = Random(12);
    const std::vector<uint8_t> once = Transform(v, header, data, true);
    EXPECT_EQ(once, Transform(v, header, data, true, {5, 7})) << v;
    EXPECT_EQ(once, m_oracle.Scramble(header, data, {5, 7})) << v;
    EXPECT_EQ(data, Transform(v, header, once, false, {5, 7})) << v;
  }
}

// Variant 3 scrambled twice from the same header and position gives the input back.
TEST_F(Obscure, Variant3TwiceIsTheInput) {
  const std::vector<uint8_t> header = HeaderFrom(3, Random(12));
  const std::vector<uint8_t> data = Random(64);
  EXPECT_EQ(data, Transform(3, header, Transform(3, header, data, true), true));
}

// Datagrams that pass plain: result 0, bytes and length unchanged.
struct PlainCase {
  const char* name;
  std::vector<uint8_t> datagram;
};

std::vector<uint8_t> WithWord(uint32_t word, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> d(4 + rest.size());
  for (int i = 0; i < 4; ++i)
    d[static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
  std::copy(rest.begin(), rest.end(), d.begin() + 4);
  return d;
}

std::vector<PlainCase> PlainCases() {
  std::vector<PlainCase> rows;
  rows.push_back({"plain_version_number", WithWord(0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9})});
  rows.push_back({"small_version", WithWord(68, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
  rows.push_back({"variant_5", WithWord(5u << 29, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
  rows.push_back({"bit31_set", WithWord(0x80000001, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
  // Byte 4 of 0x07 announces 12 bytes: 11 bytes cannot hold the header.
  std::vector<uint8_t> sevenAt4 = Random(12);
  sevenAt4[4] = 0x07;
  std::vector<uint8_t> eleven = HeaderFrom(1, sevenAt4);
  eleven.resize(11);
  rows.push_back({"eleven_bytes_header_12", eleven});
  std::vector<uint8_t> badCheck = HeaderFrom(2, RandomFor(10));
  badCheck[9] ^= 0x40;
  badCheck.insert(badCheck.end(), {1, 2, 3});
  rows.push_back({"bad_check_byte", badCheck});
  rows.push_back({"three_bytes", {0x01, 0x02, 0x20}});
  rows.push_back({"empty", {}});
  return rows;
}

class PlainDatagram : public Obscure, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainDatagram, PassesUnchanged) {
  const std::vector<uint8_t>& in = GetParam().datagram;
  std::vector<char> out(in.size() + 1);
  int32_t outLen = -1;
  EXPECT_EQ(0, ObscureProtoUdp::decrypt(reinterpret_cast<const char*>(in.data()), static_cast<int32_t>(in.size()),
                                        out.data(), &outLen));
  ASSERT_EQ(static_cast<int32_t>(in.size()), outLen);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), reinterpret_cast<const uint8_t*>(out.data())));
  std::vector<char> inPlace(in.begin(), in.end());
  inPlace.push_back(0);
  int32_t len = static_cast<int32_t>(in.size());
  EXPECT_EQ(0, ObscureProtoUdp::decrypt(inPlace.data(), &len));
  EXPECT_EQ(static_cast<int32_t>(in.size()), len);
  EXPECT_EQ(0, m_oracle.UdpDecrypt(in).first);
}

INSTANTIATE_TEST_SUITE_P(All, PlainDatagram, ::testing::ValuesIn(PlainCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ObscureHeader, CheckNeedsTheWholeHeader) {
  const std::vector<uint8_t> header = HeaderFrom(1, RandomFor(12));
  EncryptionAlgorithm1 s;
  int32_t len = 0;
  EXPECT_FALSE(s.create_key(reinterpret_cast<const char*>(header.data()), 4, nullptr, &len));
  EXPECT_FALSE(s.create_key(reinterpret_cast<const char*>(header.data()), 11, nullptr, &len));
  EXPECT_TRUE(s.create_key(reinterpret_cast<const char*>(header.data()), 12, nullptr, &len));
  EXPECT_EQ(12, len);
  // A wrong check byte still gives the length.
  std::vector<uint8_t> bad = header;
  bad[10] ^= 1;
  len = 0;
  EXPECT_FALSE(s.create_key(reinterpret_cast<const char*>(bad.data()), 12, nullptr, &len));
  EXPECT_EQ(12, len);
}

// The in-place forms stop at 2048 bytes.
TEST(ObscureInPlace, BoundIs2048) {
  for (int32_t size : {2048, 2049}) {
    const std::vector<uint8_t> data = Random(static_cast<size_t>(size));
    std::vector<char> buf(data.begin(), data.end());
    buf.resize(static_cast<size_t>(size) + kObscureHeaderMax);
    int32_t len = size;
    const bool scrambled = ObscureProtoUdp::encrypt(1, buf.data(), &len);
    if (size > ObscureProtoUdp::kInPlaceMax) {
      EXPECT_FALSE(scrambled);
      EXPECT_EQ(size, len);
      EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
      // A scrambled datagram above the bound is not unscrambled either.
      std::vector<char> big(static_cast<size_t>(size) + kObscureHeaderMax);
      int32_t bigLen = 0;
      ASSERT_TRUE(ObscureProtoUdp::encrypt(1, reinterpret_cast<const char*>(data.data()), size, big.data(), &bigLen));
      const std::vector<char> before(big.begin(), big.begin() + bigLen);
      EXPECT_EQ(0, ObscureProtoUdp::decrypt(big.data(), &bigLen));
      EXPECT_EQ(before, std::vector<char>(big.begin(), big.begin() + bigLen));
      continue;
    }
    ASSERT_TRUE(scrambled);
    EXPECT_GE(len, size + kObscureHeaderMin);
    EXPECT_LE(len, size + kObscureHeaderMax);
    // 2048 + L bytes scrambled do not fit the in-place bound: unscrambled by copy.
    std::vector<char> plain(static_cast<size_t>(len));
    int32_t plainLen = 0;
    EXPECT_EQ(1, ObscureProtoUdp::decrypt(buf.data(), len, plain.data(), &plainLen));
    ASSERT_EQ(size, plainLen);
    EXPECT_EQ(0, std::memcmp(plain.data(), data.data(), data.size()));
  }
  // Within the bound in place both ways.
  const std::vector<uint8_t> data = Random(2000);
  std::vector<char> buf(data.begin(), data.end());
  buf.resize(2000 + kObscureHeaderMax);
  int32_t len = 2000;
  ASSERT_TRUE(ObscureProtoUdp::encrypt(2, buf.data(), &len));
  EXPECT_EQ(2, ObscureProtoUdp::decrypt(buf.data(), &len));
  ASSERT_EQ(2000, len);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
  // Variant 0: a plain copy.
  len = 2000;
  ASSERT_TRUE(ObscureProtoUdp::encrypt(0, buf.data(), &len));
  EXPECT_EQ(2000, len);
}

// Headers come from the kernel's random source: no two alike, also between processes
// started at once (the engine's seeded generator could repeat).
TEST(ObscureHeader, HeadersDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    EncryptionAlgorithm2 s;
    char h[kObscureHeaderMax];
    int32_t len = 0;
    ASSERT_TRUE(s.create_key(nullptr, 0, h, &len));
    seen.insert(std::string(h, static_cast<size_t>(len)));
  }
  EXPECT_EQ(200u, seen.size());
}

}  // namespace
