// Fuzz target of the CDN manager's reply as its transport hands it over after the
// hex-AES decipher (zero padding included): any body ends in 0 or 115004, never in a
// read past it (a heap copy of exactly its length). A success holds at least one
// entry, its peer entries have ports the task can keep in 16 bits, and at most the
// allowed number of them name a host still to be looked up.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolQueryCdn.h"
#include "runtime/fuzz/fuzz_check.h"

#include <strings.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> body(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0)
    std::memcpy(body.get(), data, size);
  std::vector<CdnInfo> entries;
  const int32_t rc = ParseQueryCdnReply(size == 0 ? nullptr : body.get(), size, entries);
  fuzz_check(rc == 0 || rc == HUB_ERR_NO_PACKET);
  if (rc != 0) {
    fuzz_check(entries.empty());
    return 0;
  }
  fuzz_check(!entries.empty());
  size_t names = 0;
  for (const CdnInfo& e : entries) {
    if (strcasecmp(e.protocol.c_str(), "p2p") == 0) {
      fuzz_check(e.tcpPort >= 1 && e.tcpPort <= 65535);
      fuzz_check(e.udpPort >= 0 && e.udpPort <= 65535);
    }
    if (strcasecmp(e.protocol.c_str(), "https") != 0)
      fuzz_check(e.url.empty());
    if (CdnEntryNeedsLookup(e))
      ++names;
  }
  fuzz_check(names <= kQueryCdnMaxNameLookups);
  return 0;
}
