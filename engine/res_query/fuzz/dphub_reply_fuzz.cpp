// Fuzz target of the DPhub replies: the input is a reply packet that goes through the
// real DPhub reply-header check for each of the three reply commands, then through
// the owner, resource or node body parser. Any input must end in a code, never in a
// read outside the packet (a heap copy of exactly its length).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/res_query/dphub/ProtocolDPhubNodeQuery.h"
#include "engine/res_query/dphub/ProtocolDPhubOwnerQuery.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/transport/HubClientDPHUB.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

template <class Parse>
void Behind(const std::vector<uint8_t>& packet, uint16_t reply_command, Parse&& parse) {
  const uint8_t* data = packet.data();
  uint64_t length = packet.size();
  const int32_t rc = hub_parse_dphub_reply_header(&data, &length, reply_command);
  if (rc != 0) {
    fuzz_check(rc == 115004 || rc == 115010 || rc == 115014 || rc == 115015 || rc == 115017 || rc == 115018);
    return;
  }
  fuzz_check(data >= packet.data() && data + length == packet.data() + packet.size());
  std::vector<uint8_t> body(data, data + length);
  parse(body.data(), body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> packet(data, data + size);
  Behind(packet, ProtocolDPhubOwnerQuery::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    DPhubOwnerQueryResponse r;
    const int32_t rc = ParseDPhubOwnerQueryBody(b, n, r);
    fuzz_check(rc == 0 || rc == 115016);
    if (rc == 0)
      fuzz_check(r.ownerHost.size() + r.carriedText.size() <= n);
  });
  Behind(packet, ProtocolDPhubRcQuery::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    DPhubRcQueryResponse r;
    const int32_t rc = ParseDPhubRcQueryBody(b, n, r);
    fuzz_check(rc == 0 || rc == 115004 || rc == 115016);
    if (rc == 115004)
      fuzz_check(r.peers.empty());
    fuzz_check(r.peers.size() <= kDphubMaxRecords);
  });
  Behind(packet, ProtocolDPhubNodeQuery::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    DPhubNodeQueryResponse r;
    const int32_t rc = ParseDPhubNodeQueryBody(b, n, r);
    fuzz_check(rc == 0 || rc == 115004 || rc == 115016);
    fuzz_check(r.nodes.size() <= kDphubMaxRecords);
  });
  return 0;
}
