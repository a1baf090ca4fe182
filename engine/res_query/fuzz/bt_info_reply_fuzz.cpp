// Fuzz target of the torrent information replies: the first byte chooses the info
// reply (even) or the pool reply (odd); the rest is a reply packet that goes through
// the real extended reply-header check of that command, then through its body parser
// (the pool's against a fixed info hash, so a torrent must match to pass). Any input
// must end in a code, never in a read outside the packet.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/res_query/bt_cmds/ProtocolQueryXtInfo.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const bool pool = (data[0] & 1) != 0;
  const std::vector<uint8_t> packet(data + 1, data + size);
  const uint8_t* at = packet.data();
  uint64_t length = packet.size();
  PlainPackCommonField field;
  const uint32_t special = pool ? EXTRA_SPECIAL_EXTENDED_HEADER | EXTRA_SPECIAL_U32_RESULT |
                                      EXTRA_SPECIAL_ZERO_IS_SUCCESS
                                : kExtraSpecialCommands;
  const uint16_t command = pool ? ProtocolQueryXtPool::kReplyCommand : ProtocolQueryXtInfo::kReplyCommand;
  const int32_t header = hub_parse_reply_header(&at, &length, command, &field, special, nullptr);
  if (header != 0)
    return 0;
  fuzz_check(at >= packet.data() && at + length == packet.data() + packet.size());
  std::vector<uint8_t> body(at, at + length);
  if (pool) {
    QueryXtPoolResponse r;
    const int32_t rc = ParseQueryXtPoolBody(body.data(), body.size(), std::string(20, 'h'), r);
    fuzz_check(rc == 0 || rc == 115004 || rc == 115016 || rc == 115021);
    fuzz_check(rc == 0 || r.torrent.empty());
    fuzz_check(r.torrent.size() <= body.size());
  } else {
    QueryXtInfoResponse r;
    const int32_t rc = ParseQueryXtInfoBody(body.data(), body.size(), r);
    fuzz_check(rc == 0 || rc == 115016);
    fuzz_check(r.cid.size() + r.gcid.size() + r.bcid.size() <= body.size());
  }
  return 0;
}
