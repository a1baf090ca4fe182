// Fuzz target of the JSON transports' 598 error replies: the body read as text
// within its length, and the same bytes taken as the hex text of an AES body that
// is decoded and deciphered first (as HubClientHttpHijackAes does). Every input
// ends in 115004 or 115015 with a mapped code, never in a read past the body (the
// body is a heap copy of exactly its length).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/hub_packet_crypto.h"
#include "engine/res_query/transport/hub_json_reply.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

void CheckParse(const std::vector<uint8_t>& body) {
  PlainPackCommonField field;
  int32_t rc = hub_parse_json_common_field(kJsonStatusError, body.data(), body.size(), &field);
  fuzz_check(rc == HUB_ERR_NO_PACKET || rc == HUB_ERR_CONTROL_CODE);
  if (rc == HUB_ERR_CONTROL_CODE)
    fuzz_check(field.control_code == HUB_ERR_BAD_REPLY ||
          (field.control_code >= HUB_ERR_JSON_1010001 && field.control_code <= HUB_ERR_JSON_2030002));
  fuzz_check(hub_parse_json_common_field(kJsonStatusGood, body.data(), body.size(), &field) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> body(data, data + size);
  CheckParse(body);
  std::string bytes;
  if (hub_hex_decode(reinterpret_cast<const char*>(body.data()), body.size(), &bytes) && !bytes.empty()) {
    static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> plain(bytes.begin(), bytes.end());
    if (aes_decrypt(plain.data(), static_cast<uint32_t>(plain.size()), kKey) == 0)
      CheckParse(plain);
    fuzz_check(hub_hex_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).size() == body.size());
  }
  return 0;
}
