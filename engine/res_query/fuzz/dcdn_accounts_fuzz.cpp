// Fuzz target of the DCDN byte accounts' file: the input is the contents of a
// "dcdncost.info" (Base64 of a JSON array) read by the storage's parse. Any input
// ends in records or none, never in a read outside the text; every record loaded has
// a 20-byte GCID, and records written back read back the same.
#include <cstdint>
#include <string>

#include "engine/res_query/dcdn/DcdnAccountsStorage.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string contents(reinterpret_cast<const char*>(data), size);
  DownBytesRecordMap records;
  const bool loaded = DcdnAccountsStorage::ParseContents(contents, records);
  fuzz_check(loaded || records.empty());
  for (const auto& [account, record] : records)
    fuzz_check(record.gcid.size() == DcdnAccountsStorage::kGcidBytes);
  if (!records.empty()) {
    DownBytesRecordMap again;
    fuzz_check(DcdnAccountsStorage::ParseContents(DcdnAccountsStorage::PackContents(records), again));
    fuzz_check(again.size() == records.size());
    for (const auto& [account, record] : records) {
      auto it = again.find(account);
      fuzz_check(it != again.end() && it->second.bytes == record.bytes && it->second.p2pId == record.p2pId &&
                 it->second.gcid == record.gcid);
    }
  }
  return 0;
}
