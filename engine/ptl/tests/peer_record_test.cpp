#include <gtest/gtest.h>

#include <cstddef>

#include "engine/ptl/P2pResource.h"

// The record's field order is what every reader of it relies on: the capability word
// follows the 16 bytes of the peer id directly, so a writer of the id never goes past
// its 16 bytes (a 16-character id has no terminator in the record).
TEST(PeerRecord, CapabilityFollowsThePeerId) {
  EXPECT_EQ(offsetof(P2P_RESOURCE, capability), offsetof(P2P_RESOURCE, peerId) + 16);
  EXPECT_EQ(sizeof(P2P_RESOURCE::peerId), 16u);
  EXPECT_EQ(sizeof(P2P_RESOURCE::gcid), 20u);
  const P2P_RESOURCE fresh;
  EXPECT_EQ(2u, fresh.kind);
  EXPECT_EQ(0u, fresh.capability);
  EXPECT_EQ(nullptr, fresh.jmpKey);
}
