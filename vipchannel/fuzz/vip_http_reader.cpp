// Fuzz target: the channel transport's answer reader over any bytes, fed in pieces
// whose sizes the first byte picks. It answers more-wanted, complete or one of the
// head's failure codes, never reads outside its input, and a complete answer has
// exactly the body its head announced. The whole answer at once gives the same result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/fuzz/fuzz_check.h"
#include "vipchannel/channel/transport/vip_http_reader.h"

namespace {

uint32_t feed_all(const uint8_t* data, size_t size, size_t piece, VipHttpReader* reader) {
  uint32_t rc = 0;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    // Each piece in a block of its own size, so a read past it is seen.
    const std::string block(reinterpret_cast<const char*>(data) + at, n);
    rc = reader->Feed(block.data(), block.size());
    if (rc != 0)
      break;
  }
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const size_t piece = 1 + data[0] % 97;
  VipHttpReader split;
  const uint32_t rc = feed_all(data + 1, size - 1, piece, &split);
  fuzz_check(rc == 0 || rc == 1 || (rc >= 11103 && rc <= 11106));
  if (rc == 1) {
    fuzz_check(split.head().status == 200);
    fuzz_check(split.head().content_length <= kVipHttpBodyMax);
    fuzz_check(split.body().size() == split.head().content_length);
  }
  VipHttpReader whole;
  const uint32_t whole_rc = feed_all(data + 1, size - 1, size, &whole);
  fuzz_check(whole_rc == rc);
  if (rc == 1)
    fuzz_check(whole.body() == split.body());
  // The status code alone, over the same text.
  const int status = vip_http_status_code(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  fuzz_check(status >= 0 && status <= 999);
  return 0;
}
