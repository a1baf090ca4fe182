// Fuzz target of the content-id store's hub replies: the first input byte picks the
// reply (0 the local-resource list, 1 the need-sync answer, 2 the online answer), the
// rest is a reply packet that goes through the real classic reply-header check with
// that reply's command and rule, then through its body reader (a heap copy of
// exactly its length). Any input must end in a code, never in a read outside it.
#include <cstdint>
#include <vector>

#include "engine/res_query/local_res/LocalResRecords.h"
#include "engine/res_query/transport/hub_reply_header.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const int kind = data[0] % 3;
  const std::vector<uint8_t> packet(data + 1, data + size);
  const uint8_t* at = packet.data();
  uint64_t length = packet.size();
  static const uint16_t kReply[] = {104, 102, 52};
  static const uint32_t kRule[] = {EXTRA_SPECIAL_NONE, EXTRA_SPECIAL_NONE, EXTRA_SPECIAL_ZERO_IS_SUCCESS};
  PlainPackCommonField field;
  const int32_t header = hub_parse_reply_header(&at, &length, kReply[kind], &field, kRule[kind], nullptr);
  if (header != 0 || length == 0)
    return 0;
  fuzz_check(at >= packet.data() && at + length == packet.data() + packet.size());
  const std::vector<uint8_t> body(at, at + length);
  int32_t rc = 0;
  if (kind == 0) {
    QueryLocalResResponse r;
    rc = ParseQueryLocalResBody(body.data(), body.size(), r);
    if (rc == 0)
      fuzz_check(r.m_peerid.size() + r.m_list.size() + 9 <= body.size());
  } else if (kind == 1) {
    NeedSyncLocalResResponse r;
    rc = ParseNeedSyncLocalResBody(body.data(), body.size(), r);
    if (rc == 0)
      fuzz_check(r.m_host.size() + 12 <= body.size());
  } else {
    IsRCOnlineResponse r;
    rc = ParseIsRCOnlineBody(body.data(), body.size(), r);
  }
  fuzz_check(rc == 0 || rc == 115016);
  return 0;
}
