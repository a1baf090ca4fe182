// Fuzz target of the index, server-resource and ed2k hubs' reply bodies: the input
// is a reply packet that goes through the real reply-header check of the hub packet
// transport, then through the resource information, BCID, server resource and ed2k
// information body parsers. Any input must end in a code, never in a read outside
// the packet (a heap copy of exactly its length).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "engine/res_query/query_cmds/ProtocolQueryVelmoraeInfo.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

template <class Parse>
void Behind(const std::vector<uint8_t>& packet, uint16_t reply_command, Parse&& parse) {
  const uint8_t* data = packet.data();
  uint64_t length = packet.size();
  PlainPackCommonField field;
  if (hub_parse_reply_header(&data, &length, reply_command, &field, kExtraSpecialCommands, nullptr) != 0)
    return;
  fuzz_check(data >= packet.data() && data + length == packet.data() + packet.size());
  // The body as its own heap block, so a read past it is caught.
  std::vector<uint8_t> body(data, data + length);
  parse(body.data(), body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> packet(data, data + size);
  Behind(packet, ProtocolQueryResInfo::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    QueryResInfoResponse r;
    const int32_t rc = ParseQueryResInfoBody(b, n, r);
    fuzz_check(rc == 0 || rc == 115016);
    if (rc == 0)
      fuzz_check(r.cid.size() + r.gcid.size() + r.bcid.size() + r.fileSuffix.size() <= n);
  });
  Behind(packet, ProtocolQueryBcid::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    QueryBcidResponse r;
    const int32_t rc = ParseQueryBcidBody(b, n, r);
    fuzz_check(rc == 0 || rc == 115016);
  });
  Behind(packet, ProtocolQueryServerRes::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    QueryServerResResponse r;
    const int32_t rc = ParseQueryServerResBody(b, n, 40, r);
    fuzz_check(rc == 0 || rc == 115004 || rc == 115016);
    if (rc == 0)
      fuzz_check(r.servers.size() <= r.serverCount && r.serverCount < 80);
  });
  Behind(packet, ProtocolQueryVelmoraeInfo::kReplyCommand, [](const uint8_t* b, uint64_t n) {
    QueryVelmoraeInfoResponse r;
    r.fileSize = 5;
    const int32_t rc = ParseQueryVelmoraeInfoBody(b, n, r);
    fuzz_check(rc == 0 || rc == 115016);
    fuzz_check(r.fileSize == 5);
    if (rc == 0) {
      fuzz_check(r.firstText.size() + r.secondText.size() + r.cid.size() + r.gcid.size() <= n);
      fuzz_check(r.found != 0 || (r.cid.empty() && r.gcid.empty()));
    }
  });
  return 0;
}
