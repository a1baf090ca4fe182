// Fuzz target of the DHT message parser. The input is copied into a buffer of exactly
// its size, so a read past it shows under ASan. A message that parses must keep every
// bound (transaction, token, record counts within the datagram), and its re-encoding
// must parse to the same message. The nodes it names go into a routing table, which
// must stay within its bucket bounds.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/bt/dht/KrpcMessage.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16)
    return 0;
  std::unique_ptr<uint8_t[]> input(new uint8_t[size ? size : 1]);
  if (size)
    std::memcpy(input.get(), data, size);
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
