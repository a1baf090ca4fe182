#include "engine/bt/wire/BitField.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "engine/bt/wire/SocketAddress.h"

namespace {

struct UnpackCase {
  const char* name;
  uint64_t fileSize;
  uint64_t pieceLength;
  std::vector<uint8_t> bits;
  std::vector<range> ranges;
};

const UnpackCase kUnpackCases[] = {
    // Bits 0, 1 and 3: the first two merge, the last is cut at the size.
    {"merged_and_cut", 50000, 16384, {0xd0}, {{0, 32768}, {49152, 50000 - 49152}}},
    {"none", 50000, 16384, {0x00}, {}},
    {"all_four", 50000, 16384, {0xf0}, {{0, 50000}}},
    // Spare bits past the fourth piece name nothing: no range at or past the size.
    {"spare_bits_dropped", 50000, 16384, {0xff}, {{0, 50000}}},
    {"only_spare_bits", 50000, 16384, {0x0f}, {}},
    {"longer_than_the_torrent", 50000, 16384, {0x10, 0xff, 0xff}, {{49152, 50000 - 49152}}},
    {"exact_multiple", 32768, 16384, {0xc0}, {{0, 32768}}},
    {"runs_across_bytes", 16 * 10, 10, {0x81, 0x81}, {{0, 10}, {70, 20}, {150, 10}}},
    {"zero_piece_length", 100, 0, {0xff}, {}},
    {"zero_size", 0, 16384, {0xff}, {}},
};

class Unpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(Unpack, GivesTheRangesOfTheSetBits) {
  const UnpackCase& c = GetParam();
  std::vector<range> out = {{1, 1}};  // emptied first
  BT::UnpackBitField(c.fileSize, c.pieceLength, c.bits.data(), static_cast<uint32_t>(c.bits.size()), out);
  EXPECT_EQ(out, c.ranges);
  for (const range& r : out) {
    EXPECT_LT(r.pos, c.fileSize);
    EXPECT_LE(r.end(), c.fileSize);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, Unpack, ::testing::ValuesIn(kUnpackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitFieldHelpers, RunCountsAndRequests) {
  const uint8_t a[] = {0xd0};
  EXPECT_EQ(BT::RangeCountInBitField(a, 1), 2u);
  const uint8_t b[] = {0x01, 0x80, 0xff};
  EXPECT_EQ(BT::RangeCountInBitField(b, 3), 2u);  // a run crossing a byte border counts once
  EXPECT_EQ(BT::RangeCountInBitField(b, 0), 0u);
  // Requests: 64-bit offsets for pieces past 4 GiB.
  EXPECT_EQ(BT::RequestToRange(BT::Request{3, 100, 16384}, 16384), range(3 * 16384 + 100, 16384));
  EXPECT_EQ(BT::RequestToRange(BT::Request{70000, 0, 16384}, 1 << 20), range(70000ull << 20, 16384));
}

TEST(SocketAddressHash, EqualAddressesHashEquallyAndEachFieldCounts) {
  BT::SocketAddress a;
  a.family = WYR_AF_INET6;
  for (int i = 0; i < 16; ++i)
    a.v6[i] = static_cast<uint8_t>(i * 7);
  a.port = htons(6881);
  a.scope = 3;
  BT::SocketAddress b = a;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(BT::Hash(a), BT::Hash(b));
  b.scope = 4;
  EXPECT_FALSE(a == b);
  EXPECT_NE(BT::Hash(a), BT::Hash(b));
  b = a;
  b.v6[15] ^= 1;
  EXPECT_NE(BT::Hash(a), BT::Hash(b));
  b = a;
  b.port = htons(6882);
  EXPECT_NE(BT::Hash(a), BT::Hash(b));
  // The spelled-out combination for the IPv6 form.
  uint64_t first = 0;
  uint64_t last = 0;
  std::memcpy(&first, a.v6, 8);
  std::memcpy(&last, a.v6 + 8, 8);
  auto combine = [](uint64_t s, uint64_t v) { return s ^ (s * 64 + s / 4 + v + 0x9e3779b9u); };
  EXPECT_EQ(BT::Hash(a), combine(combine(a.port, combine(first, last)), a.scope));
  // IPv4: the port and the word.
  const BT::SocketAddress v4 = BT::SocketAddress::IPv4(htonl(0x7f000001), htons(50000));
  EXPECT_EQ(BT::Hash(v4), combine(v4.port, v4.v4));
  EXPECT_TRUE(BT::SocketAddress::FromRecord(v4.ToRecord()) == v4);
}

}  // namespace
