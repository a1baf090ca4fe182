#include "engine/data_manager/cid_store/CidStoreTransfer.h"

#include <cstring>
#include <new>

#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "runtime/codec/GZipRecord.h"
#include "runtime/platform/CRC.h"

namespace {

// Bytes of a row before its path.
constexpr uint64_t kRowFixed = 8 + 20 + 1 + 20 + 4;

bool WriteRow(PackageHelper& w, const CRcInfo& row) {
  w.PushValue(row.file_size);
  w.PushBytes(row.gcid, sizeof row.gcid);
  w.PushValue(row.hub_type);
  w.PushBytes(row.cid, sizeof row.cid);
  w.PushValue(static_cast<uint32_t>(row.path.size()));
  if (!row.path.empty())
    w.PushBytes(row.path.data(), static_cast<int32_t>(row.path.size()));
  return !w.IsFailed();
}

bool ReadRow(PackageHelper& r, CRcInfo& row) {
  uint32_t path_length = 0;
  if (!r.PopValue(row.file_size) || !r.PopBytes(row.gcid, sizeof row.gcid) || !r.PopValue(row.hub_type) ||
      !r.PopBytes(row.cid, sizeof row.cid) || !r.PopValue(path_length))
    return false;
  if (path_length > static_cast<uint32_t>(r.Remaining()))
    return false;
  row.path.assign(r.Cursor(), path_length);
  return r.IgnoreByte(static_cast<int32_t>(path_length));
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int32_t CidStoreTransfer::Marshal(const std::vector<CRcInfo>& rows, std::string& blob, uint8_t compression) {
  if (compression != kPlain && compression != kGzip)
    return CID_BLOB_BAD_FORMAT;
  uint64_t total = kHeadLength + 4;
  for (const CRcInfo& row : rows)
    total += kRowFixed + row.path.size();
  // The far side refuses a body above the limit in either form, so none is built.
  if (total > kMaxBlob)
    return CID_BLOB_TOO_LONG;
  std::string plain;
  try {
    plain.assign(static_cast<size_t>(total), '\0');
  } catch (const std::bad_alloc&) {
    return HUB_ERR_NO_MEMORY;
  }
  PackageHelper w(plain.data(), static_cast<int32_t>(total));
  w.PushValue(uint16_t{0});  // the CRC, once the body is written
  w.PushValue(kVersion);
  w.PushValue(static_cast<uint32_t>(total - kHeadLength));
  w.PushValue(static_cast<uint32_t>(rows.size()));
  for (const CRcInfo& row : rows)
    if (!WriteRow(w, row))
      return HUB_ERR_PACKET_OVERFLOW;
  if (w.IsFailed() || w.Remaining() != 0)
    return HUB_ERR_PACKET_OVERFLOW;
  const uint16_t crc = CRC::GetCRC16(plain.data() + kHeadLength, static_cast<uint32_t>(total - kHeadLength));
  plain[0] = static_cast<char>(crc & 0xFF);
  plain[1] = static_cast<char>(crc >> 8);
  if (compression == kPlain) {
    blob.swap(plain);
    return CID_BLOB_OK;
  }
  uint64_t capacity = total < kMaxBlob ? total : kMaxBlob;
  if (capacity < kMaxBlob / 2)
    capacity *= 2;
  if (capacity > kMaxBlob)
    capacity = kMaxBlob;
  // Room for the gzip head and trailer of a tiny list.
  if (capacity < 64)
    capacity = 64;
  std::string packed;
  try {
    packed.assign(static_cast<size_t>(capacity), '\0');
  } catch (const std::bad_alloc&) {
    return HUB_ERR_NO_MEMORY;
  }
  const int n = GZip::Compress(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(total),
                               reinterpret_cast<uint8_t*>(packed.data()), static_cast<uint32_t>(capacity));
  if (n < 1)
    return CID_BLOB_DEFLATE_FAILED;
  packed.resize(static_cast<size_t>(n));
  blob.swap(packed);
  return CID_BLOB_OK;
}

int32_t CidStoreTransfer::UnMarshal(const std::string& blob, std::vector<CRcInfo>& rows, uint8_t compression) {
  if (blob.size() < kHeadLength || blob.size() > UINT32_MAX)
    return CID_BLOB_BAD_FORMAT;
  const auto* in = reinterpret_cast<const uint8_t*>(blob.data());
  const auto in_length = static_cast<uint32_t>(blob.size());
  std::string inflated;
  const uint8_t* plain = nullptr;
  uint32_t body_length = 0;
  if (compression == kGzip) {
    uint8_t head[kHeadLength];
    if (GZip::DecompressForLen(in, in_length, head, kHeadLength) != static_cast<int>(kHeadLength))
      return CID_BLOB_BAD_FORMAT;
    body_length = ReadU32(head + 4);
    if (body_length > kMaxBody)
      return CID_BLOB_TOO_LONG;
    try {
      // One byte more than the blob may hold, so that a stream that inflates longer
      // is seen as such.
      inflated.assign(kHeadLength + body_length + 1, '\0');
    } catch (const std::bad_alloc&) {
      return HUB_ERR_NO_MEMORY;
    }
    const int n = GZip::Decompress(in, in_length, reinterpret_cast<uint8_t*>(inflated.data()),
                                   static_cast<uint32_t>(inflated.size()));
    if (n != static_cast<int>(kHeadLength + body_length))
      return CID_BLOB_BAD_INFLATE;
    plain = reinterpret_cast<const uint8_t*>(inflated.data());
  } else if (compression == kPlain) {
    body_length = ReadU32(in + 4);
    if (body_length > kMaxBody)
      return CID_BLOB_TOO_LONG;
    if (static_cast<uint64_t>(kHeadLength) + body_length != in_length)
      return CID_BLOB_BAD_LENGTH;
    plain = in;
  } else {
    return CID_BLOB_BAD_FORMAT;
  }
  const uint16_t stored = static_cast<uint16_t>(plain[0] | plain[1] << 8);
  if (!CRC::IsValidCRC16(CRC::AddCRC16(CRC::kInitial, plain + kHeadLength, body_length), stored))
    return CID_BLOB_BAD_CRC;
  PackageHelper r(plain + kHeadLength, static_cast<int32_t>(body_length));
  uint32_t count = 0;
  if (!r.PopValue(count))
    return HUB_ERR_PACKET_OVERFLOW;
  for (uint32_t i = 0; i < count; ++i) {
    CRcInfo row;
    if (!ReadRow(r, row))
      return HUB_ERR_PACKET_OVERFLOW;
    rows.push_back(std::move(row));
  }
  return CID_BLOB_OK;
}
