// Fuzz target of the DCDN hub's peer reply: the first input byte chooses whether the
// query asked for a range (the peer items then carry two more values); the rest is a
// reply packet that goes through the real classic reply-header check (reply 92, a
// zero result byte for success), then through the peer query's body parser. Any
// input must end in a code, never in a read outside the packet (a heap copy of
// exactly its length).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/res_query/dcdn/ProtocolDcdnPeerQuery.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const bool withRange = (data[0] & 1) != 0;
  const std::vector<uint8_t> packet(data + 1, data + size);
  const uint8_t* at = packet.data();
  uint64_t length = packet.size();
  PlainPackCommonField field;
  const int32_t header = hub_parse_reply_header(&at, &length, ProtocolDcdnPeerQuery::kReplyCommand, &field,
                                                EXTRA_SPECIAL_ZERO_IS_SUCCESS, nullptr);
  if (header != 0) {
    fuzz_check(header > 0);
    return 0;
  }
  std::vector<uint8_t> body(at, at + length);
  DcdnPeerQueryResponse r;
  const int32_t rc = ParseDcdnPeerQueryBody(body.data(), body.size(), withRange, r);
  fuzz_check(rc == 0 || rc == 115016);
  if (rc == 0) {
    fuzz_check(r.peers.size() <= r.peerCount);
    // Each item takes at least its length word and its fields.
    fuzz_check(r.peers.size() <= body.size() / 4);
  }
  return 0;
}
