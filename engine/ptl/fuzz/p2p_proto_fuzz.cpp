// Fuzz target of the peer protocol's extractors: the input is one command as it comes
// off a connection; the command byte (offset 8) chooses the extractor, and an input
// with any other byte goes through every extractor. Any input must end in 0 or 11273,
// never in a read outside the input (a heap copy of exactly its length); what parses
// must lie within the frame.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/ptl/proto/VodNewP2pCmdExtractor.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace ptl;

namespace {

void Check(int32_t rc) { fuzz_check(rc == 0 || rc == kP2pErrMalformedCmd); }

void RunOne(uint8_t command, const char* d, uint32_t n) {
  switch (command) {
    case kCmdHandshake: {
      HANDSHAKE_CMD c;
      const int32_t rc = VodNewP2pCmdExtractor_extract_handshake_cmd(d, n, &c);
      Check(rc);
      if (rc == 0)
        fuzz_check(c.ip_len <= kHandshakeIpTextMax && c.str_len <= n && c.peer_id[16] == 0);
      break;
    }
    case kCmdHandshakeResp: {
      HANDSHAKE_RESP_CMD c;
      const int32_t rc = VodNewP2pCmdExtractor_extract_handshake_resp_cmd(d, n, &c);
      Check(rc);
      if (rc == 0)
        fuzz_check(c.str_len <= n && c.str[kHandshakeStringMax] == 0);
      break;
    }
    case kCmdInterested: {
      INTERESTED_CMD c;
      Check(VodNewP2pCmdExtractor_extract_interested_cmd(d, n, &c));
      break;
    }
    case kCmdInterestedResp: {
      INTERESTED_RESP_CMD c;
      const int32_t rc = VodNewP2pCmdExtractor_extract_interested_resp_cmd(d, n, &c);
      Check(rc);
      if (rc == 0)
        fuzz_check(c.ranges.RangeQueueSize() <= c.range_count && c.range_count <= n);
      break;
    }
    case kCmdRequest: {
      REQUEST_CMD c;
      Check(VodNewP2pCmdExtractor_extract_request_cmd(d, n, &c));
      break;
    }
    case kCmdRequestResp: {
      REQUEST_RESP_CMD c;
      const int32_t rc = VodNewP2pCmdExtractor_extract_request_resp_cmd(d, n, &c);
      Check(rc);
      if (rc == 0)
        fuzz_check(static_cast<uint64_t>(c.data_pos) + c.data_len <= c.header.length + 8ull &&
                   c.header.length + 8ull <= n);
      break;
    }
    case kCmdCancelResp: {
      CANCEL_RESP_CMD c;
      Check(VodNewP2pCmdExtractor_extract_cancel_resp_cmd(d, n, &c));
      break;
    }
    case kCmdExtraDataResp: {
      EXTRA_DATA_RESP_CMD c;
      Check(VodNewP2pCmdExtractor_extract_extra_data_resp_cmd(d, n, &c));
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFu)
    return 0;
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size > 0)
    std::memcpy(copy.get(), data, size);
  const auto n = static_cast<uint32_t>(size);
  const uint8_t known[] = {kCmdHandshake, kCmdHandshakeResp, kCmdInterested, kCmdInterestedResp,
                           kCmdRequest,   kCmdRequestResp,   kCmdCancelResp, kCmdExtraDataResp};
  const uint8_t command = size > 8 ? data[8] : 0;
  bool chosen = false;
  for (uint8_t k : known)
    if (k == command)
      chosen = true;
  if (chosen) {
    RunOne(command, copy.get(), n);
  } else {
    for (uint8_t k : known)
      RunOne(k, copy.get(), n);
  }
  return 0;
}
