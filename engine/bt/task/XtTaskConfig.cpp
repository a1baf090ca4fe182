/*
 * Carries each file's progress, hub flags and content ids between the sink's records and two
 * on-disk layouts: JSON, which is read and written, and an older binary one, which is read. A
 * resume reads the binary file first and the JSON second, so where both describe a file the JSON
 * values stay. Both loaders check the info hash before they touch a record, and compare byte
 * counts with the record's fileSize, so the sink must have filled in the sizes before init. The
 * binary path runs in stages: header checks, then the unit table, then the id records that the
 * units point to.
 */
#include "engine/bt/task/XtTaskConfig.h"

#include <fcntl.h>

#include <cstring>
#include <new>
#include <vector>

#include "runtime/codec/JsonHelper.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/types/wyr_hex.h"

namespace {

// These two results of JsonHelper::Load make LoadCfg try the file again as plain JSON; other
// failures are returned as they are.
constexpr int kJsonNotJson = 111135;
constexpr int kJsonEmptyBase64 = 111157;

// Bytes of the parts of the older layout.
constexpr uint32_t kHeadRead = 20;      // kind, version, count and the first kind-specific bytes
// A kind 0 header is 12 bytes of kind, version and count plus the 20-byte info hash, so 32. Kind 1
// puts two 4-byte lengths before the hash, which makes 40.
constexpr uint32_t kKind0Header = 32;
constexpr uint32_t kKind1HeaderMin = 40;
constexpr uint32_t kUnitV0 = 40;
constexpr uint32_t kUnitV1 = 24;
constexpr uint32_t kUnitV2 = 32;
constexpr uint32_t kRecordIds = 44;     // index, CID, GCID
constexpr uint32_t kRecordWithBcid = 53;

// Little-endian, built byte by byte, so the host's byte order and the pointer's alignment do not
// matter: 01 02 00 00 gives 513.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t U64(const uint8_t* p) { return static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32; }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
int64_t I64(const uint8_t* p) { return static_cast<int64_t>(U64(p)); }

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

bool IsHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

// The bytes of a content id's hexadecimal text: a CID or GCID must be exactly 40
// digits, a BCID a whole number of 40-digit block hashes; anything else is absent.
std::string IdFromHex(const Json::Value& sub, const char* key, bool blocks) {
  const std::string text = JsonHelper::GetString(sub, key, "");
  if (text.empty() || !IsHex(text))
    return std::string();
  if (blocks ? text.size() % 40 != 0 : text.size() != 40)
    return std::string();
  std::string bytes(text.size() / 2, '\0');
  hex2str(text.data(), static_cast<int>(text.size()), reinterpret_cast<unsigned char*>(bytes.data()),
          static_cast<int>(bytes.size()));
  return bytes;
}

// Call it after the ids are assigned. A CID and GCID without a BCID give 8 + 1 + 2 = 11 and
// indexState 2; with either of them missing, indexState keeps its earlier value.
void SetMask(XtSubTaskInfo& info) {
  info.indexInfoMask = 8u | (info.cid.empty() ? 0u : 1u) | (info.gcid.empty() ? 0u : 2u) | (info.bcid.empty() ? 0u : 4u);
  if (!info.cid.empty() && !info.gcid.empty())
    info.indexState = 2;
}

// Reads exactly length bytes at offset; false when that fails or falls short.
bool ReadAt(uint32_t fd, uint64_t offset, void* out, uint32_t length) {
  if (wyr_setfilepos(fd, offset) != 0)
    return false;
  uint8_t* p = static_cast<uint8_t*>(out);
  uint32_t done = 0;
  while (done < length) {
    uint32_t got = 0;
    // A read may deliver less than asked, hence the loop. Zero bytes means the end of the file and
    // must fail, or the loop would not end.
    if (wyr_read(fd, p + done, length - done, &got) != 0 || got == 0)
      return false;
    done += got;
  }
  return true;
}

// Holds the sink as a bare pointer, so it must not outlive it; CloseConfig drops waiting events
// for that reason. The mask is a copy taken at posting, which a LoadCfg later in the same init
// does not change.
class IndexInfoEvent : public IAsynEvent {
 public:
  IndexInfoEvent(ISinkForTaskConfig* sink, uint32_t index, uint32_t mask) : m_sink(sink), m_index(index), m_mask(mask) {}
  void Run() override { m_sink->OnSubTaskIndexInfo(m_index, true, m_mask); }

 private:
  ISinkForTaskConfig* m_sink;
  uint32_t m_index;
  uint32_t m_mask;
};

}  // namespace

int XtTaskConfig::init(ISinkForTaskConfig* sink, bool fresh, uint32_t fileCount, const std::string& savePath,
                       const uint8_t infoHash[20]) {
  m_sink = sink;
  m_fileCount = fileCount;
  std::memcpy(m_infoHash, infoHash, 20);
  m_infoHashHex = cid_to_hex_string(infoHash, 20);
  m_oldPath = savePath + "." + m_infoHashHex;
  m_path = m_oldPath + ".js";
  if (fresh) {
    if (wyr_file_exist(m_path.c_str()))
      wyr_delete_file(m_path.c_str());
    return 0;
  }
  int rc = 0;
  if (wyr_file_exist(m_oldPath.c_str())) {
    rc = LoadOldCfg(m_oldPath);
    wyr_delete_file(m_oldPath.c_str());
  }
  if (wyr_file_exist(m_path.c_str()))
    rc = LoadCfg();
  return rc;
}

// Call it before CloseConfig: without a sink the loop is skipped, and the saved file would hold
// the info hash and no file entries.
int XtTaskConfig::SaveCfg() {
  Json::Value root(Json::objectValue);
  root["infohash"] = m_infoHashHex;
  for (uint32_t i = 0; m_sink != nullptr && i < m_fileCount; ++i) {
    const XtSubTaskInfo* info = m_sink->GetSubTaskInfo(i);
    if (info == nullptr)
      continue;
    Json::Value sub(Json::objectValue);
    sub["strategy"] = Json::UInt(info->strategy);
    sub["errcode"] = Json::UInt(info->errcode);
    sub["cid"] = cid_to_hex_string(info->cid);
    sub["bcid"] = cid_to_hex_string(info->bcid);
    sub["gcid"] = cid_to_hex_string(info->gcid);
    sub["dlsize"] = Json::UInt64(info->downloadedSize);
    // Read back into completedLastRun, not into status, so a load does not by itself mark a file
    // complete.
    sub["complete"] = info->status == 2;
    root["subinfo" + std::to_string(i)] = sub;
  }
  return JsonHelper::Save(m_path, root, true);
}

int XtTaskConfig::LoadCfg() {
  Json::Value root;
  int rc = JsonHelper::Load(m_path, root, true);
  if (rc == kJsonEmptyBase64 || rc == kJsonNotJson) {
    // Starts the second attempt from an empty value, so nothing from the failed one can remain in
    // root.
    root = Json::Value();
    rc = JsonHelper::Load(m_path, root, false);
  }
  if (rc != 0)
    return rc;
  if (JsonHelper::GetString(root, "infohash", "") != m_infoHashHex)
    return kErrOtherTask;
  for (uint32_t i = 0; m_sink != nullptr && i < m_fileCount; ++i) {
    XtSubTaskInfo* info = m_sink->GetSubTaskInfo(i);
    if (info == nullptr)
      continue;
    const Json::Value& sub = root["subinfo" + std::to_string(i)];
    if (!sub.isObject())
      continue;
    const uint64_t downloaded = JsonHelper::GetUInt64(sub, "dlsize", 0);
    // A count above the file's size discredits the whole entry, ids and flags included: for a file
    // of 100 bytes, 100 is accepted and 101 leaves the record untouched.
    if (downloaded > info->fileSize)
      continue;
    info->downloadedSize = downloaded;
    info->completedLastRun = JsonHelper::GetBool(sub, "complete", false);
    info->strategy = static_cast<uint32_t>(JsonHelper::GetUInt64(sub, "strategy", 0));
    info->errcode = static_cast<uint32_t>(JsonHelper::GetUInt64(sub, "errcode", 0));
    info->cid = IdFromHex(sub, "cid", false);
    info->bcid = IdFromHex(sub, "bcid", true);
    info->gcid = IdFromHex(sub, "gcid", false);
    SetMask(*info);
  }
  return 0;
}

int XtTaskConfig::LoadOldCfg(const std::string& path) {
  uint32_t fd = 0;
  if (wyr_open_ex(path.c_str(), O_RDONLY, &fd) != 0)
    return kErrOpen;
  // Closes the descriptor on every return below, and so before init deletes the file.
  struct Closer {
    uint32_t fd;
    ~Closer() { wyr_close_ex(fd); }
  } closer{fd};
  uint64_t size = 0;
  if (wyr_filesize(fd, &size) != 0 || size < kHeadRead)
    return kErrOldTooShort;
  uint8_t head[kHeadRead + 20];
  if (!ReadAt(fd, 0, head, kHeadRead))
    return kErrRead;
  const uint32_t kind = U32(head);
  const uint32_t version = U32(head + 4);
  if (U32(head + 8) != m_fileCount)
    return kErrOtherTask;
  if (kind > 1)
    return kErrOldLayout;
  // Completes the header to 32 bytes for kind 0 (20 + 12) or 40 for kind 1 (20 + 20), which is all
  // that head can hold.
  const uint32_t rest = kind == 0 ? 12 : 20;
  if (!ReadAt(fd, kHeadRead, head + kHeadRead, rest))
    return kErrRead;
  const uint8_t* hash = nullptr;
  if (kind == 0) {
    if (version >= 2)
      return kErrOldLayout;
    m_headerLength = kKind0Header;
    m_unitLength = version == 0 ? kUnitV0 : kUnitV1;
    hash = head + 12;
  } else {
    m_headerLength = U32(head + 12);
    m_unitLength = U32(head + 16);
    hash = head + 20;
    // Every unit is read up to the last field of its version: a shorter unit would be
    // read past its end, into the next unit or past the file.
    const uint32_t unitMin = version == 0 ? kUnitV0 : version == 1 ? kUnitV1 : kUnitV2;
    // Versions above 2 are read as version 2 and need its 32 bytes too. Longer units are fine,
    // since the step from unit to unit is the length the file gives.
    if (m_headerLength < kKind1HeaderMin || m_unitLength < unitMin)
      return kErrOldLayout;
  }
  m_kind = kind;
  m_version = version;
  if (std::memcmp(hash, m_infoHash, 20) != 0)
    return kErrOtherTask;
  // The header and every unit must be in the file before anything is allocated for
  // them (the lengths come from the file).
  const uint64_t needed = static_cast<uint64_t>(m_headerLength) + static_cast<uint64_t>(m_fileCount) * m_unitLength;
  // For example, kind 0, version 1 and three files need 32 + 3 * 24 = 104 bytes. The 32-bit limit
  // keeps the counter and the cast in the read loop below exact.
  if (needed > size || needed > UINT32_MAX)
    return kErrOldTruncated;
  std::string image;
  try {
    image.resize(static_cast<size_t>(needed));
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  if (wyr_setfilepos(fd, 0) != 0)
    return kErrRead;
  uint32_t done = 0;
  while (done < needed) {
    uint32_t got = 0;
    if (wyr_read(fd, image.data() + done, static_cast<uint32_t>(needed) - done, &got) != 0)
      return kErrRead;
    if (got == 0)
      return kErrOldTruncated;
    done += got;
  }
  return LoadUnits(image, fd, size);
}

int XtTaskConfig::LoadUnits(const std::string& image, uint32_t fd, uint64_t fileSize) {
  std::string units = image;  // cleared fields are written here
  // Unit i starts after the header and i whole units: with a header of 40 and units of 32, unit 2
  // starts at byte 104.
  auto unit = [&](uint32_t i) {
    return reinterpret_cast<uint8_t*>(units.data()) + m_headerLength + static_cast<size_t>(i) * m_unitLength;
  };
  // Version 0 units carry the file's total size at byte 32 and yield just the byte count. The
  // total must equal the record's size, so progress of a different file is not taken over.
  if (m_version == 0) {
    for (uint32_t i = 0; m_sink != nullptr && i < m_fileCount; ++i) {
      XtSubTaskInfo* info = m_sink->GetSubTaskInfo(i);
      if (info == nullptr)
        continue;
      const uint8_t* u = unit(i);
      const uint64_t downloaded = U64(u + 24);
      const uint64_t total = U64(u + 32);
      if (U32(u) != i || total == 0 || total != info->fileSize || downloaded > total)
        continue;
      info->downloadedSize = downloaded;
      info->startAttempts = 0;
    }
    return 0;
  }
  // Byte ranges of the file already claimed: the header and units, then each index
  // record taken. Two records that share bytes make every record suspect.
  const uint64_t unitsEnd = m_headerLength + static_cast<uint64_t>(m_fileCount) * m_unitLength;
  std::vector<std::pair<uint64_t, uint64_t>> claimed{{0, unitsEnd}};
  struct Pending {
    uint32_t index;
    uint64_t offset;
    uint32_t length;
  };
  std::vector<Pending> records;
  for (uint32_t i = 0; m_sink != nullptr && i < m_fileCount; ++i) {
    XtSubTaskInfo* info = m_sink->GetSubTaskInfo(i);
    if (info == nullptr)
      continue;
    uint8_t* u = unit(i);
    const int64_t downloaded = I64(u + 8);
    const int32_t recordLength = I32(u + 16);
    const int32_t recordOffset = I32(u + 20);
    if (U32(u) != i || recordLength < 0 || recordOffset < 0 || downloaded < 0 ||
        static_cast<uint64_t>(downloaded) > info->fileSize) {
      // Clears everything after the index and leaves the sink's record as it was; the remaining
      // units are still read.
      std::memset(u + 4, 0, m_unitLength - 4);
      continue;
    }
    if (recordLength > 0) {
      const uint64_t start = static_cast<uint64_t>(recordOffset);
      const uint64_t end = start + static_cast<uint64_t>(recordLength);
      bool overlaps = false;
      for (const auto& r : claimed)
        if (start < r.second && r.first < end)
          overlaps = true;
      if (overlaps) {
        // Zeroes record length and offset in every unit, so later units pass with their byte
        // counts but without ids. Counts already stored from earlier units stay; the unit that
        // overlapped is skipped entirely.
        for (uint32_t j = 0; j < m_fileCount; ++j)
          std::memset(unit(j) + 16, 0, 8);
        claimed.assign(1, {0, unitsEnd});
        records.clear();
        continue;
      }
      claimed.emplace_back(start, end);
      records.push_back({i, start, static_cast<uint32_t>(recordLength)});
    }
    info->downloadedSize = static_cast<uint64_t>(downloaded);
    // Bytes 24 to 31 exist from version 2 on; in a 24-byte version 1 unit they would belong to the
    // next unit.
    info->strategy = m_version >= 2 ? U32(u + 24) : 0;
    info->errcode = m_version >= 2 ? U32(u + 28) : 0;
  }
  // Records are read in a second pass because an overlap found at the last unit still discards all
  // those collected before it.
  for (const Pending& p : records) {
    XtSubTaskInfo* info = m_sink->GetSubTaskInfo(p.index);
    // A record must lie inside the file and hold at least the index and both ids.
    if (info == nullptr || p.length < kRecordIds || p.offset + p.length > fileSize)
      continue;
    std::string record(p.length, '\0');
    if (!ReadAt(fd, p.offset, record.data(), p.length))
      continue;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(record.data());
    // The record repeats its file's index; a mismatch means the offset led to something else, and
    // the ids are not used.
    if (U32(r) != p.index)
      continue;
    // Twenty zero bytes stand for an unknown id, which must stay empty because SetMask counts any
    // non-empty id as known.
    if (!AllZero(r + 4, 20))
      info->cid.assign(record, 4, 20);
    if (!AllZero(r + 24, 20))
      info->gcid.assign(record, 24, 20);
    // The BCID is the rest of the record: a length of 64 leaves 64 - 44 = 20 bytes, one block
    // hash.
    if (p.length >= kRecordWithBcid)
      info->bcid.assign(record, kRecordIds, p.length - kRecordIds);
    SetMask(*info);
    auto* event = new (std::nothrow) IndexInfoEvent(m_sink, p.index, info->indexInfoMask);
    // The event manager owns the event once BindEvent returns 0; otherwise it is still ours to
    // delete. A lost event costs the notice, while the ids are already in the record.
    if (event != nullptr && m_events.BindEvent(event) != 0)
      delete event;
  }
  return 0;
}

void XtTaskConfig::CloseConfig(bool del) {
  // Events go first because they hold the sink's pointer. With m_sink null, the loops over the
  // files in the loaders and SaveCfg do nothing.
  m_events.Clear();
  m_sink = nullptr;
  if (del && !m_path.empty() && wyr_file_exist(m_path.c_str()))
    wyr_delete_file(m_path.c_str());
}
