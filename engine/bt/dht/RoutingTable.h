// RoutingTable: the DHT node's table of other nodes (BEP 5). Buckets of at most 8
// nodes each cover a range of the id space; only the bucket whose range holds our own
// id splits when full, so the table knows many nodes near us and a few far away. It
// holds at most 160 buckets (one per bit of the id), so at most 1,280 nodes.
//
// The bucket list is kept by shared prefix: bucket i (i below the last) holds the
// nodes whose ids share exactly i leading bits with ours; the last bucket holds all
// that share at least as many bits as its index. Splitting the last bucket moves the
// nodes that share more bits into a new last bucket.
//
// Times are milliseconds of the caller's monotonic clock. Owned by the node; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bt/dht/KrpcMessage.h"

namespace BT::dht {

constexpr size_t kBucketSize = 8;
constexpr size_t kMaxBuckets = kIdLength * 8;
// A node that answered within this time is good.
constexpr int64_t kGoodForMs = 15 * 60 * 1000;
// Unanswered queries in a row that make a node bad.
constexpr int kBadAfterFailures = 2;

// Number of leading bits a and b share (160 when equal).
int SharedPrefix(const NodeId& a, const NodeId& b);
// true when a is closer to target than b (XOR metric).
bool Closer(const NodeId& target, const NodeId& a, const NodeId& b);

class RoutingTable {
 public:
  struct Node {
    NodeInfo info;
    int64_t lastReplyMs = -1;   // last answer from it; -1 none yet
    int64_t lastHeardMs = 0;    // last message of any kind from it
    int failures = 0;           // unanswered queries since its last answer
  };

  enum class Added { kAdded, kUpdated, kFull, kRefused };

  explicit RoutingTable(const NodeId& self);

  const NodeId& Self() const { return self_; }

  // A message from info arrived; replied tells an answer to our query from a query
  // of its own. A known id refreshes its times (an answer clears its failures); its
  // endpoint is not changed while the entry is not bad. A new node joins its bucket,
  // splitting ours when full; in a full bucket that cannot split it takes the place of
  // a bad node, else it is dropped (kFull). Our own id and invalid endpoints: kRefused.
  Added Heard(const NodeInfo& info, bool replied, int64_t nowMs);
  // A query to id went unanswered.
  void Failed(const NodeId& id);
  // Removes id (a node that answered with another id, say).
  void Remove(const NodeId& id);

  // Up to count nodes that are not bad, closest to target first.
  std::vector<NodeInfo> Closest(const NodeId& target, size_t count) const;
  // Up to count good nodes (answered within kGoodForMs), most recently answered first.
  std::vector<NodeInfo> Good(size_t count, int64_t nowMs) const;
  // Nodes that are neither good nor bad and not heard from for staleMs: worth a ping.
  std::vector<NodeInfo> Questionable(int64_t nowMs, int64_t staleMs) const;

  const Node* Find(const NodeId& id) const;
  size_t BucketCount() const { return buckets_.size(); }
  size_t NodeCount() const;
  // The nodes of bucket i (test view).
  const std::vector<Node>& Bucket(size_t i) const { return buckets_[i]; }

 private:
  size_t BucketOf(const NodeId& id) const;
  Node* FindMutable(const NodeId& id);
  void Split();

  NodeId self_;
  std::vector<std::vector<Node>> buckets_;
};

}  // namespace BT::dht
