/*
 * Keeps known DHT nodes in buckets by how many leading id bits they share with our own id. Bucket
 * i holds nodes sharing exactly i bits, except the last, which holds those sharing that many or
 * more; only this one is ever split. Heard adds and refreshes nodes and Failed counts against
 * them, while the listing methods scan all buckets and filter by those counts and times.
 */
#include "engine/bt/dht/RoutingTable.h"

#include <algorithm>

namespace BT::dht {

int SharedPrefix(const NodeId& a, const NodeId& b) {
  for (size_t i = 0; i < kIdLength; ++i) {
    const uint8_t x = a[i] ^ b[i];
    // x is widened to 32 bits, so the 24 extra leading zeros are subtracted: a first difference of
    // 0x10 in byte 2 gives 16 + 27 - 24 = 19 shared bits. The zero test matters, as
    // __builtin_clz(0) is undefined.
    if (x != 0)
      return static_cast<int>(i * 8) + __builtin_clz(x) - 24;
  }
  return static_cast<int>(kIdLength * 8);
}

// XOR distance compared from the most significant byte, where the first difference decides. Equal
// distances answer false, as the sort in Closest requires of a strict ordering.
bool Closer(const NodeId& target, const NodeId& a, const NodeId& b) {
  for (size_t i = 0; i < kIdLength; ++i) {
    const uint8_t da = a[i] ^ target[i];
    const uint8_t db = b[i] ^ target[i];
    if (da != db)
      return da < db;
  }
  return false;
}

namespace {

bool IsBad(const RoutingTable::Node& n) { return n.failures >= kBadAfterFailures; }

bool IsGood(const RoutingTable::Node& n, int64_t nowMs) {
  // A lastReplyMs of -1 marks a node that has never answered, which is therefore not good however
  // recently it was heard.
  return !IsBad(n) && n.lastReplyMs >= 0 && nowMs - n.lastReplyMs < kGoodForMs;
}

}  // namespace

RoutingTable::RoutingTable(const NodeId& self) : self_(self), buckets_(1) {}

size_t RoutingTable::BucketOf(const NodeId& id) const {
  const size_t shared = static_cast<size_t>(SharedPrefix(self_, id));
  // With 3 buckets, an id sharing 7 bits lands in bucket 2, the last; later splits can move it
  // further.
  return std::min(shared, buckets_.size() - 1);
}

RoutingTable::Node* RoutingTable::FindMutable(const NodeId& id) {
  for (Node& n : buckets_[BucketOf(id)])
    if (n.info.id == id)
      return &n;
  return nullptr;
}

const RoutingTable::Node* RoutingTable::Find(const NodeId& id) const {
  for (const Node& n : buckets_[BucketOf(id)])
    if (n.info.id == id)
      return &n;
  return nullptr;
}

void RoutingTable::Split() {
  const size_t last = buckets_.size() - 1;
  std::vector<Node> stay;
  std::vector<Node> move;
  for (Node& n : buckets_[last])
    (static_cast<size_t>(SharedPrefix(self_, n.info.id)) > last ? move : stay).push_back(n);
  buckets_[last] = std::move(stay);
  buckets_.push_back(std::move(move));
}

RoutingTable::Added RoutingTable::Heard(const NodeInfo& info, bool replied, int64_t nowMs) {
  if (info.id == self_ || !info.at.Valid())
    return Added::kRefused;
  if (Node* known = FindMutable(info.id)) {
    // Only a node already counted bad may change its endpoint, so another sender cannot take over
    // the entry of a working one. Being heard without a reply leaves its failures as they are.
    if (IsBad(*known))
      known->info.at = info.at;
    else if (!(known->info.at == info.at))
      return Added::kRefused;  // an id seen at a second endpoint keeps its first
    known->lastHeardMs = nowMs;
    if (replied) {
      known->lastReplyMs = nowMs;
      known->failures = 0;
    }
    return Added::kUpdated;
  }
  Node fresh;
  fresh.info = info;
  fresh.lastHeardMs = nowMs;
  fresh.lastReplyMs = replied ? nowMs : -1;
  for (;;) {
    // Looked up anew on each turn, since Split grows buckets_, which invalidates references into
    // it and may change the bucket this id belongs to.
    const size_t b = BucketOf(info.id);
    std::vector<Node>& bucket = buckets_[b];
    if (bucket.size() < kBucketSize) {
      bucket.push_back(fresh);
      return Added::kAdded;
    }
    // A bad node's place is reused before a split is considered, so the table grows only when a
    // bucket is full of usable nodes.
    auto bad = std::find_if(bucket.begin(), bucket.end(), IsBad);
    if (bad != bucket.end()) {
      *bad = fresh;
      return Added::kAdded;
    }
    // A split can leave all nodes on one side, so the loop may split again; kMaxBuckets ensures
    // that it ends.
    if (b != buckets_.size() - 1 || buckets_.size() >= kMaxBuckets)
      return Added::kFull;
    Split();
  }
}

void RoutingTable::Failed(const NodeId& id) {
  if (Node* n = FindMutable(id))
    ++n->failures;
}

void RoutingTable::Remove(const NodeId& id) {
  std::vector<Node>& bucket = buckets_[BucketOf(id)];
  bucket.erase(std::remove_if(bucket.begin(), bucket.end(), [&](const Node& n) { return n.info.id == id; }),
               bucket.end());
}

std::vector<NodeInfo> RoutingTable::Closest(const NodeId& target, size_t count) const {
  std::vector<NodeInfo> all;
  for (const auto& bucket : buckets_)
    for (const Node& n : bucket)
      if (!IsBad(n))
        all.push_back(n.info);
  const size_t keep = std::min(count, all.size());
  // Orders only the first keep entries, which is enough because the rest are cut off.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                    [&](const NodeInfo& a, const NodeInfo& b) { return Closer(target, a.id, b.id); });
  all.resize(keep);
  return all;
}

std::vector<NodeInfo> RoutingTable::Good(size_t count, int64_t nowMs) const {
  std::vector<const Node*> good;
  for (const auto& bucket : buckets_)
    for (const Node& n : bucket)
      if (IsGood(n, nowMs))
        good.push_back(&n);
  // Most recent reply first, so a small count gets the nodes most likely to be still up.
  std::stable_sort(good.begin(), good.end(),
                   [](const Node* a, const Node* b) { return a->lastReplyMs > b->lastReplyMs; });
  std::vector<NodeInfo> out;
  for (size_t i = 0; i < good.size() && i < count; ++i)
    out.push_back(good[i]->info);
  return out;
}

std::vector<NodeInfo> RoutingTable::Questionable(int64_t nowMs, int64_t staleMs) const {
  std::vector<NodeInfo> out;
  for (const auto& bucket : buckets_)
    for (const Node& n : bucket)
      if (!IsBad(n) && !IsGood(n, nowMs) && nowMs - n.lastHeardMs >= staleMs)
        out.push_back(n.info);
  return out;
}

size_t RoutingTable::NodeCount() const {
  size_t n = 0;
  for (const auto& bucket : buckets_)
    n += bucket.size();
  return n;
}

}  // namespace BT::dht
