// Fuzz target of the hub connection's response framing (HubHttpReader), fed in
// chunks whose sizes the input chooses: any response ends complete, truncated or
// with a code, within the caps, and a complete body has exactly its Content-Length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/transport/HubHttpReader.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  // The first byte seeds the chunk sizes; a small cap makes the cap reachable.
  uint32_t seed = data[0];
  HubHttpReader r(4096);
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  bool in_body = false;
  int32_t rc = HubHttpReader::kNeedMore;
  size_t at = 0;
  while (at < input.size() && rc == HubHttpReader::kNeedMore) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    std::string chunk = input.substr(at, n);
    at += chunk.size();
    if (!in_body) {
      rc = r.FeedHead(chunk.data(), chunk.size());
      if (rc == HubHttpReader::kComplete) {
        fuzz_check(r.head().size() <= HubHttpReader::kMaxHeadBytes);
        fuzz_check(r.head().size() >= 4 && r.head().compare(r.head().size() - 4, 4, "\r\n\r\n") == 0);
        (void)HubHttpReader::CheckStatus(r.head());
        in_body = true;
        rc = r.BeginBody();
      }
    } else {
      rc = r.FeedBody(chunk.data(), chunk.size());
    }
  }
  if (rc == HubHttpReader::kNeedMore && in_body)
    rc = r.EndByClose();
  fuzz_check(rc == HubHttpReader::kNeedMore || rc == HubHttpReader::kComplete || rc == HUB_HTTP_ERR_BAD_STATUS ||
        rc == HUB_HTTP_ERR_BAD_LENGTH);
  if (rc == HubHttpReader::kComplete) {
    fuzz_check(r.body().size() <= r.body_cap());
    if (r.content_length() >= 0)
      fuzz_check(r.body().size() == static_cast<size_t>(r.content_length()));
  }
  return 0;
}
