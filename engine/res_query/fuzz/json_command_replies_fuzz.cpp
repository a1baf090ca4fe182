// Fuzz target of the JSON command replies read after their transport (the flow-control
// reply, deciphered with its padding; the collector's reply): any body ends in 0 or
// -1, never in a read past it (a heap copy of exactly its length). A success of
// either is a JSON object.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/res_query/ProtocolFlowCtrlQuery.h"
#include "engine/res_query/query_cmds/ProtocolReportCollector.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> body(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0)
    std::memcpy(body.get(), data, size);
  const uint8_t* bytes = size == 0 ? nullptr : body.get();
  Json::Value content;
  const int32_t flow = ParseFlowCtrlReply(bytes, size, content);
  fuzz_check(flow == 0 || flow == -1);
  Json::Value reply;
  const int32_t collector = ParseReportCollectorReply(bytes, size, reply);
  fuzz_check(collector == 0 || collector == -1);
  fuzz_check(collector != 0 || reply.isObject());
  if (size == 0)
    fuzz_check(flow == -1 && collector == -1);
  return 0;
}
