#include "engine/bt/dht/RoutingTable.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace BT::dht;

// An id equal to base with bit `bit` (0 = most significant) flipped and the bits after
// it filled from salt: it shares exactly `bit` leading bits with base.
NodeId Sharing(const NodeId& base, int bit, uint32_t salt) {
  NodeId id = base;
  id[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  std::mt19937 rng(salt);
  for (int b = bit + 1; b < 160; ++b)
    if (rng() & 1)
      id[b / 8] ^= static_cast<uint8_t>(0x80 >> (b % 8));
  return id;
}

NodeInfo At(const NodeId& id, uint32_t n) { return {id, {0x7f000000u + n, static_cast<uint16_t>(1000 + n)}}; }

class DhtTable : public ::testing::Test {
 protected:
  NodeId self_{};
  void SetUp() override {
    for (size_t i = 0; i < kIdLength; ++i)
      self_[i] = static_cast<uint8_t>(0x5a + i * 7);
  }
};

TEST_F(DhtTable, SharedPrefixCountsLeadingBits) {
  EXPECT_EQ(SharedPrefix(self_, self_), 160);
  for (int bit : {0, 1, 7, 8, 9, 100, 159})
    EXPECT_EQ(SharedPrefix(self_, Sharing(self_, bit, 1)), bit) << bit;
}

TEST_F(DhtTable, OurBucketSplitsWhenFullAFarOneDoesNot) {
  RoutingTable t(self_);
  // Eight nodes far away (first bit differs) fill the single bucket.
  for (uint32_t i = 0; i < kBucketSize; ++i)
    ASSERT_EQ(t.Heard(At(Sharing(self_, 0, i), i), true, 0), RoutingTable::Added::kAdded);
  EXPECT_EQ(t.BucketCount(), 1u);
  // A ninth node near us splits it: the far eight stay in bucket 0, the new one in bucket 1.
  ASSERT_EQ(t.Heard(At(Sharing(self_, 5, 99), 99), true, 0), RoutingTable::Added::kAdded);
  EXPECT_EQ(t.BucketCount(), 2u);
  EXPECT_EQ(t.Bucket(0).size(), kBucketSize);
  EXPECT_EQ(t.Bucket(1).size(), 1u);
  // Another far node: bucket 0 no longer holds our id, so it is full for good.
  EXPECT_EQ(t.Heard(At(Sharing(self_, 0, 50), 50), true, 0), RoutingTable::Added::kFull);
  EXPECT_EQ(t.NodeCount(), kBucketSize + 1);
}

TEST_F(DhtTable, BadNodeGivesWayInAFullBucket) {
  RoutingTable t(self_);
  for (uint32_t i = 0; i < kBucketSize; ++i)
    t.Heard(At(Sharing(self_, 0, i), i), true, 0);
  t.Heard(At(Sharing(self_, 3, 77), 77), true, 0);  // split
  const NodeId victim = Sharing(self_, 0, 2);
  for (int i = 0; i < kBadAfterFailures; ++i)
    t.Failed(victim);
  const NodeId newcomer = Sharing(self_, 0, 60);
  EXPECT_EQ(t.Heard(At(newcomer, 60), false, 10), RoutingTable::Added::kAdded);
  EXPECT_EQ(t.Find(victim), nullptr);
  EXPECT_NE(t.Find(newcomer), nullptr);
  // A single failure does not make a node bad.
  t.Failed(Sharing(self_, 0, 3));
  EXPECT_EQ(t.Heard(At(Sharing(self_, 0, 61), 61), false, 10), RoutingTable::Added::kFull);
}

TEST_F(DhtTable, RefusesSelfInvalidEndpointsAndMovedIds) {
  RoutingTable t(self_);
  EXPECT_EQ(t.Heard(At(self_, 1), true, 0), RoutingTable::Added::kRefused);
  const NodeId other = Sharing(self_, 2, 1);
  EXPECT_EQ(t.Heard({other, {0, 6881}}, true, 0), RoutingTable::Added::kRefused);
  EXPECT_EQ(t.Heard({other, {0x7f000001, 0}}, true, 0), RoutingTable::Added::kRefused);
  ASSERT_EQ(t.Heard(At(other, 1), true, 0), RoutingTable::Added::kAdded);
  // The same id from another endpoint does not take over the entry while it answers.
  EXPECT_EQ(t.Heard(At(other, 2), true, 5), RoutingTable::Added::kRefused);
  EXPECT_EQ(t.Find(other)->info.at, At(other, 1).at);
  // Once bad, the entry follows the new endpoint.
  t.Failed(other);
  t.Failed(other);
  EXPECT_EQ(t.Heard(At(other, 2), true, 6), RoutingTable::Added::kUpdated);
  EXPECT_EQ(t.Find(other)->info.at, At(other, 2).at);
  EXPECT_EQ(t.Find(other)->failures, 0);
}

TEST_F(DhtTable, ClosestOrdersByXorAndSkipsBad) {
  RoutingTable t(self_);
  std::vector<NodeId> ids;
  for (int bit = 0; bit < 40; ++bit) {
    ids.push_back(Sharing(self_, bit, static_cast<uint32_t>(bit)));
    t.Heard(At(ids.back(), static_cast<uint32_t>(bit)), true, 0);
  }
  auto closest = t.Closest(self_, 8);
  ASSERT_EQ(closest.size(), 8u);
  for (size_t i = 0; i < closest.size(); ++i)
    EXPECT_EQ(closest[i].id, ids[39 - i]);  // more shared bits is closer
  t.Failed(ids[39]);
  t.Failed(ids[39]);
  EXPECT_EQ(t.Closest(self_, 1)[0].id, ids[38]);
  EXPECT_EQ(t.Closest(self_, 1000).size(), 39u);
}

TEST_F(DhtTable, GoodMeansAnsweredRecently) {
  RoutingTable t(self_);
  const NodeId a = Sharing(self_, 1, 1), b = Sharing(self_, 2, 2), c = Sharing(self_, 3, 3);
  t.Heard(At(a, 1), true, 1000);
  t.Heard(At(b, 2), true, 2000);
  t.Heard(At(c, 3), false, 2000);  // queried us only: not good yet
  auto good = t.Good(10, 3000);
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(good[0].id, b);  // latest answer first
  EXPECT_EQ(t.Good(1, 3000).size(), 1u);
  // After kGoodForMs without an answer a node is questionable: worth a ping.
  EXPECT_EQ(t.Good(10, 1000 + kGoodForMs).size(), 1u);
  auto stale = t.Questionable(1000 + kGoodForMs, 60000);
  ASSERT_EQ(stale.size(), 2u);  // a (expired) and c (never answered)
}

TEST_F(DhtTable, StaysBoundedUnderAFlood) {
  RoutingTable t(self_);
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 20000; ++i) {
    NodeId id;
    for (auto& byte : id)
      byte = static_cast<uint8_t>(rng());
    t.Heard(At(id, i % 50000 + 1), true, 0);
  }
  // Every id shares a prefix with ours, so crafted ids would split down to 160 buckets;
  // random ones reach about log2(20000 / 8) of them. Either way each holds at most 8.
  EXPECT_LE(t.BucketCount(), kMaxBuckets);
  for (size_t i = 0; i < t.BucketCount(); ++i)
    EXPECT_LE(t.Bucket(i).size(), kBucketSize);
  // Ids crafted to share ever longer prefixes: still at most 160 buckets.
  RoutingTable deep(self_);
  for (int bit = 0; bit < 160; ++bit)
    for (uint32_t k = 0; k < 10; ++k)
      deep.Heard(At(Sharing(self_, bit, k), static_cast<uint32_t>(bit * 10 + k + 1)), true, 0);
  EXPECT_LE(deep.BucketCount(), kMaxBuckets);
  EXPECT_LE(deep.NodeCount(), kMaxBuckets * kBucketSize);
}

}  // namespace
