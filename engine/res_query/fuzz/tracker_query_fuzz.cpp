// Fuzz target of the tracker hub's query reply: the input is a reply packet that goes
// through the real classic reply-header check (reply 236, a zero result byte for
// success), then through the tracker query's body parser. Any input must end in a
// code, never in a read outside the packet (a heap copy of exactly its length).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/res_query/query_cmds/ProtocolQueryTracker.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> packet(data, data + size);
  const uint8_t* at = packet.data();
  uint64_t length = packet.size();
  PlainPackCommonField field;
  const int32_t header = hub_parse_reply_header(&at, &length, ProtocolQueryTracker::kReplyCommand, &field,
                                                EXTRA_SPECIAL_ZERO_IS_SUCCESS, nullptr);
  if (header != 0) {
    fuzz_check(header > 0);
    return 0;
  }
  fuzz_check(at >= packet.data() && at + length == packet.data() + packet.size());
  std::vector<uint8_t> body(at, at + length);
  QueryTrackerResponse r;
  const int32_t rc = ParseQueryTrackerBody(body.data(), body.size(), r);
  fuzz_check(rc == 0 || rc == 115004 || rc == 115016);
  // Every entry read took at least its 19 fixed bytes of the body.
  fuzz_check((r.firstPeers.size() + r.secondPeers.size()) * 19 <= body.size() + 19);
  return 0;
}
