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

namespace {

TEST(BitFieldRecord, PlaceGrowsToTheByteAndSeventeenMoreZeroedAndKeepsTheBits) {
  BT::BitField* field = nullptr;
  ASSERT_TRUE(BT::PlaceBitField(field, 3));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->count, 17u);
  EXPECT_EQ(field->bits, reinterpret_cast<uint8_t*>(field + 1));
  EXPECT_EQ(field->bits[0], 0x10);
  for (uint32_t i = 1; i < field->count; ++i)
    EXPECT_EQ(field->bits[i], 0) << i;
  // Inside: no growth.
  ASSERT_TRUE(BT::PlaceBitField(field, 16 * 8 + 7));
  EXPECT_EQ(field->count, 17u);
  EXPECT_EQ(field->bits[16], 0x01);
  // Past the end: index / 8 + 17 bytes, the old bits kept, the new ones zero.
  ASSERT_TRUE(BT::PlaceBitField(field, 40 * 8));
  EXPECT_EQ(field->count, 57u);
  EXPECT_EQ(field->bits, reinterpret_cast<uint8_t*>(field + 1));
  EXPECT_EQ(field->bits[0], 0x10);
  EXPECT_EQ(field->bits[16], 0x01);
  EXPECT_EQ(field->bits[40], 0x80);
  uint32_t set = 0;
  for (uint32_t i = 0; i < field->count * 8; ++i)
    set += BT::HasBit(field, i) ? 1 : 0;
  EXPECT_EQ(set, 3u);
  EXPECT_FALSE(BT::HasBit(field, 57 * 8));
  EXPECT_FALSE(BT::HasBit(nullptr, 0));
  BT::FreeBitField(field);
}

TEST(BitFieldRecord, CreateGivesTheCountAndEnlargeZeroesOnlyTheNewBytes) {
  BT::BitField* field = BT::CreateBitField(2);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->count, 2u);
  field->bits[0] = 0xab;
  field->bits[1] = 0xcd;
  ASSERT_TRUE(BT::EnlargeBitField(field, 3));
  EXPECT_EQ(field->count, 5u);
  EXPECT_EQ(field->bits[0], 0xab);
  EXPECT_EQ(field->bits[1], 0xcd);
  EXPECT_EQ(field->bits[2], 0);
  EXPECT_EQ(field->bits[4], 0);
  // Growth that would pass the count's range is refused and keeps the field.
  EXPECT_FALSE(BT::EnlargeBitField(field, UINT32_MAX));
  EXPECT_EQ(field->count, 5u);
  BT::FreeBitField(field);
}

}  // namespace
