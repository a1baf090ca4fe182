// Fuzz target of the DHT message parser and of the node. The input is copied into a
// buffer of exactly its size, so a read past it shows under ASan. A message that
// parses must keep every bound (transaction, token, record counts within the
// datagram), and its re-encoding must parse to the same message. The nodes it names go
// into a routing table, which must stay within its bucket bounds. Then the input is
// handed to the process-wide node through dht_periodic as a datagram from one of a few
// hundred addresses, on a clock that moves a little each time, with a search running:
// whatever arrives, the node's tables stay within their bounds.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/bt/dht/DhtNode.h"
#include "engine/bt/dht/KrpcMessage.h"
#include "engine/bt/dht/dht.h"
#include "engine/bt/dht/RoutingTable.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace BT::dht;

namespace {

bool Same(const KrpcMessage& a, const KrpcMessage& b) {
  return a.kind == b.kind && a.transaction == b.transaction && a.method == b.method &&
         (a.kind == KrpcKind::kError || a.id == b.id) && a.token == b.token && a.nodes == b.nodes &&
         a.values == b.values && a.errorCode == b.errorCode && a.errorText == b.errorText &&
         (a.kind != KrpcKind::kQuery || a.method == KrpcMethod::kPing || a.method == KrpcMethod::kUnknown ||
          a.target == b.target) &&
         (a.method != KrpcMethod::kAnnouncePeer || (a.port == b.port && a.impliedPort == b.impliedPort));
}

int64_t g_now = 1000;
int64_t Now() { return g_now; }
uint32_t g_random = 1;
size_t g_sent = 0;

// Starts the process-wide node once, with a few nodes in its table and a search.
void StartNode() {
  static bool started = false;
  if (started)
    return;
  started = true;
  dht_set_clock(&Now);
  unsigned char id[20];
  std::memset(id, 0x42, sizeof id);
  fuzz_check(dht_init(3, -1, id, reinterpret_cast<const unsigned char*>("FW01")) == 1);
  for (int i = 1; i <= 12; ++i) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7f000000u + static_cast<uint32_t>(i));
    sa.sin_port = htons(static_cast<uint16_t>(6000 + i));
    unsigned char nid[20];
    std::memset(nid, i * 19, sizeof nid);
    dht_insert_node(nid, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  unsigned char hash[20];
  std::memset(hash, 0x43, sizeof hash);
  fuzz_check(dht_search(hash, 0, AF_INET, nullptr, nullptr) == 1);
}

}  // namespace

int dht_random_bytes(void* buf, size_t size) {
  auto* p = static_cast<uint8_t*>(buf);
  for (size_t i = 0; i < size; ++i) {
    g_random = g_random * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(g_random >> 16);
  }
  return static_cast<int>(size);
}
int dht_blacklisted(const struct sockaddr*, int) { return 0; }
void dht_hash(void* out, int size, const void* a, int al, const void* b, int bl, const void* c, int cl) {
  uint8_t h[16] = {};
  int k = 0;
  for (auto [p, n] : {std::pair{a, al}, std::pair{b, bl}, std::pair{c, cl}})
    for (int i = 0; i < n; ++i)
      h[k++ % 16] ^= static_cast<const uint8_t*>(p)[i];
  std::memcpy(out, h, static_cast<size_t>(std::min(size, 16)));
}
int dht_sendto(int, const void* buf, int len, int, const struct sockaddr* to, int tolen) {
  fuzz_check(buf != nullptr && len > 0 && static_cast<size_t>(len) <= 2 * kMaxDatagram && to != nullptr &&
             tolen == static_cast<int>(sizeof(sockaddr_in)));
  ++g_sent;
  return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16)
    return 0;
  std::unique_ptr<uint8_t[]> input(new uint8_t[size ? size : 1]);
  if (size)
    std::memcpy(input.get(), data, size);
  StartNode();
  {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const uint32_t source = size > 0 ? data[size - 1] : 0;
    from.sin_addr.s_addr = htonl(0x7f000001u + source % 13);  // the known nodes and strangers
    from.sin_port = htons(static_cast<uint16_t>(6001 + source % 13));
    g_now += 1 + (size > 1 ? data[0] % 64 : 0) * 100;
    int64_t sleep = 0;
    dht_periodic(input.get(), size, reinterpret_cast<const sockaddr*>(&from), sizeof from, &sleep, nullptr, nullptr);
    fuzz_check(sleep > 0);
    const DhtNode* node = dht_node();
    fuzz_check(node->PendingCount() <= kMaxPending && node->SearchCount() <= kMaxSearches &&
               node->StoredHashCount() <= kMaxStoredHashes && node->RateSourceCount() <= kMaxRateSources &&
               node->Table().NodeCount() <= kMaxBuckets * kBucketSize);
  }
  KrpcMessage m;
  if (!ParseKrpc(input.get(), size, &m))
    return 0;
  fuzz_check(size <= kMaxDatagram);
  fuzz_check(!m.transaction.empty() && m.transaction.size() <= kMaxTransactionId);
  fuzz_check(m.token.size() <= kMaxToken && m.errorText.size() <= kMaxErrorText);
  fuzz_check(m.nodes.size() * kCompactNode <= size && m.values.size() * kCompactPeer <= size);
  for (const NodeInfo& n : m.nodes)
    fuzz_check(n.at.Valid());
  for (const Endpoint& e : m.values)
    fuzz_check(e.Valid());
  if (m.kind == KrpcKind::kQuery)
    fuzz_check(m.method != KrpcMethod::kNone);
  if (m.method == KrpcMethod::kAnnouncePeer)
    fuzz_check(m.impliedPort || m.port != 0);

  if (m.method != KrpcMethod::kUnknown) {
    const std::string again = EncodeKrpc(m, "FW");
    KrpcMessage back;
    fuzz_check(ParseKrpc(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &back) ||
               again.size() > kMaxDatagram);
    if (again.size() <= kMaxDatagram)
      fuzz_check(Same(m, back));
  }

  RoutingTable table(m.id);
  for (const NodeInfo& n : m.nodes)
    table.Heard(n, true, 0);
  fuzz_check(table.BucketCount() <= kMaxBuckets && table.NodeCount() <= m.nodes.size());
  for (size_t i = 0; i < table.BucketCount(); ++i)
    fuzz_check(table.Bucket(i).size() <= kBucketSize);
  return 0;
}
