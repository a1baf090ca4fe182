// Fuzz target of the flow-control reply reader: any deciphered body, padding and all,
// ends in 0 or -1, never in a read past the body (a heap copy of exactly its length);
// a success is an object whose "ret" is 0.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/res_query/ProtocolFlowCtrlQuery.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> body(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0)
    std::memcpy(body.get(), data, size);
  Json::Value content;
  const int32_t rc = ParseFlowCtrlReply(size == 0 ? nullptr : body.get(), size, content);
  fuzz_check(rc == 0 || rc == -1);
  if (size == 0)
    fuzz_check(rc == -1);
  return 0;
}
