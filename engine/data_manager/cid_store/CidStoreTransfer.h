// CidStoreTransfer: the packed row list exchanged with the local-resource hub, in
// one of two forms named by a separate compression byte: 0 plain, 2 one gzip stream
// of the whole blob. Little-endian throughout:
//   u16 CRC-16/X.25 of every byte from offset 8 on, u16 version 0x0100, u32 body
//   length (bytes from offset 8 on), u32 row count, then per row: u64 file size,
//   20-byte GCID, u8 hub type, 20-byte CID, u32 path length, the path bytes.
// Pure functions over memory; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fs/zv_file_system.h"

// Result codes of the blob.
enum CidStoreTransferResult : int32_t {
  CID_BLOB_OK = 0,
  CID_BLOB_BAD_FORMAT = 115041,     // compression not 0 or 2, a blob under 8 bytes, a head that does not inflate
  CID_BLOB_TOO_LONG = 115042,       // a body (or a plain blob) above the limits
  CID_BLOB_BAD_LENGTH = 115043,     // a plain blob that is not 8 + body length bytes
  CID_BLOB_BAD_CRC = 115044,        // the CRC does not match the body
  CID_BLOB_BAD_INFLATE = 115045,    // a gzip blob that does not inflate to exactly 8 + body length bytes
  CID_BLOB_DEFLATE_FAILED = 115046, // the compression failed
};

class CidStoreTransfer {
 public:
  static constexpr uint8_t kPlain = 0;
  static constexpr uint8_t kGzip = 2;
  static constexpr uint16_t kVersion = 0x0100;
  static constexpr uint32_t kHeadLength = 8;
  // The largest blob, all of it, and so the largest body.
  static constexpr uint32_t kMaxBlob = 16777216;
  static constexpr uint32_t kMaxBody = kMaxBlob - kHeadLength;

  // Packs rows (in their order) into blob with the given compression; 0 or a code.
  static int32_t Marshal(const std::vector<CRcInfo>& rows, std::string& blob, uint8_t compression);
  // Unpacks blob and appends its rows to rows; 0 or a code (rows read before a
  // failing row stay appended only for 115016 at the end of the checks: callers
  // discard the list on any code).
  static int32_t UnMarshal(const std::string& blob, std::vector<CRcInfo>& rows, uint8_t compression);
};
