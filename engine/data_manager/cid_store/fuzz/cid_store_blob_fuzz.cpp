// Fuzz target of the packed row list from the local-resource hub: the first input
// byte picks the compression (its low bit: plain or gzip), the rest is the blob
// (a heap copy of exactly its length). Any input must end in one of the blob's codes,
// never in a read outside it; a list that unpacks packs again to the same rows.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/data_manager/cid_store/CidStoreTransfer.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t compression = (data[0] & 1) != 0 ? CidStoreTransfer::kGzip : CidStoreTransfer::kPlain;
  const std::string blob(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<CRcInfo> rows;
  const int32_t rc = CidStoreTransfer::UnMarshal(blob, rows, compression);
  fuzz_check(rc == 0 || (rc >= 115041 && rc <= 115045) || rc == 115005 || rc == 115016);
  if (rc != 0)
    return 0;
  std::string again;
  fuzz_check(CidStoreTransfer::Marshal(rows, again, CidStoreTransfer::kPlain) == 0);
  std::vector<CRcInfo> back;
  fuzz_check(CidStoreTransfer::UnMarshal(again, back, CidStoreTransfer::kPlain) == 0);
  fuzz_check(back.size() == rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    fuzz_check(back[i].path == rows[i].path && back[i].file_size == rows[i].file_size);
  return 0;
}
