// DownBytesRecord: the bytes received from one DCDN peer account that wait to be
// reported, with the peer's P2P id and the file's GCID as first recorded. Plain
// record; download thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct DownBytesRecord {
  uint64_t bytes = 0;  // received from the account's peers
  uint64_t p2pId = 0;  // the peer resource's P2P id
  std::string gcid;    // the file's 20-byte GCID
};

// Records by account (the peer id text), ordered byte-wise.
using DownBytesRecordMap = std::map<std::string, DownBytesRecord>;

// The bytes of all records (saturating: a sum past 64 bits reads as the largest).
inline uint64_t dcdn_records_bytes(const DownBytesRecordMap& records) {
  uint64_t total = 0;
  for (const auto& [account, record] : records)
    total = record.bytes > UINT64_MAX - total ? UINT64_MAX : total + record.bytes;
  return total;
}
