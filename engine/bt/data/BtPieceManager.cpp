/*
 * Turns the file's place in the torrent into piece bookkeeping: which pieces cross its edges,
 * which foreign bytes they need, and where each computed hash is stored. SetUpCrossFilePieces must
 * run with a known size first; until then there are no hash slots, so AddCalcedBtHash drops what
 * it is given and GetCalcedHashAt returns null. UpdateNeedDownloadExtraRange settles a checked
 * crossing piece by moving it from the needed set to the success set, and ReopenCrossFilePieces
 * undoes exactly that when its bytes are lost.
 */
#include "engine/bt/data/BtPieceManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "stat/TaskStatModule.h"

BtPieceManager::BtPieceManager(const char* pieceHashes, uint32_t hashLength, uint64_t pieceLength, uint64_t filePos,
                               uint64_t totalSize, uint32_t reportId)
    : m_pieceHashes(pieceHashes),
      m_hashLength(hashLength),
      m_pieceLength(pieceLength),
      m_filePos(filePos),
      m_totalSize(totalSize),
      m_reportId(reportId) {}

void BtPieceManager::SetStat(const char* key, uint64_t value, int32_t add) {
  if (m_reportId != 0)
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), key, value, add);
}

// The result points at 20 raw bytes inside the borrowed string, with no terminator. Integer
// division ignores an incomplete hash at the end.
const char* BtPieceManager::GetTorrentPieceHash(uint64_t index) const {
  if (m_pieceHashes == nullptr || index >= m_hashLength / kHashLen)
    return nullptr;
  return m_pieceHashes + index * kHashLen;
}

// The length is cut so that position plus length stays within range::nlength. The result is not
// clipped to the file's size, so callers intersect with the file first where that matters.
range BtPieceManager::BtRangeToFileRange(const range& bt) const {
  if (bt.pos < m_filePos)
    return range(0, 0);
  uint64_t s = bt.pos - m_filePos;
  uint64_t n = bt.length;
  if (n > range::nlength - s)
    n = range::nlength - s;
  return range(s, n);
}

range BtPieceManager::FileRangeToBtRange(const range& file) const {
  if (file.pos > range::nlength - m_filePos)
    return range(0, 0);
  uint64_t s = file.pos + m_filePos;
  uint64_t n = file.length;
  if (n > range::nlength - s)
    return range(s, range::nlength - s);  // runs to the end
  if (s + n > m_totalSize)
    return range(0, 0);
  return range(s, n);
}

// Worked example: piece length 100, file position 250, size 500, total 1000. The head piece is
// (200,100) and needs (200,50); the file ends at 750, so the tail piece is (700,100) and needs
// (750,50). A file inside one piece, say size 30, finds piece 2 both times, and its single record
// collects (200,50) and (280,20).
void BtPieceManager::SetUpCrossFilePieces(uint64_t fileSize) {
  if (fileSize == 0 || m_pieceLength == 0 || fileSize == range::nlength)
    return;
  const uint64_t L = m_pieceLength;
  const uint64_t P = m_filePos;
  const uint64_t T = m_totalSize;
  if (m_laidOut && m_fileSize == fileSize) {
    // The same size again (a record loaded after the size came): only the pieces the
    // checked set now vouches for are settled.
    for (auto& [index, piece] : m_crossFilePieces) {
      if (!m_checkedBtHashRanges.IsInnerRange(piece.ownPart))
        continue;
      // Counts a success once per piece: a piece already in the success set was counted when it
      // entered.
      if (!m_checkedCrossFileRanges.IsInnerRange(piece.ownPart))
        SetStat("CrossFilePieceCheckSuccessCount", 1, 1);
      UpdateNeedDownloadExtraRange(piece.ownPart);
    }
    return;
  }
  if (m_laidOut) {
    // Another size: nothing computed for the old layout holds.
    m_calcedRanges.Clear();
    m_cachedExtraRanges.Clear();
  }
  m_crossFileRanges.Clear();
  m_extraRanges.Clear();
  m_crossFilePieces.clear();
  m_fileSize = fileSize;
  m_laidOut = true;
  auto pieceRange = [&](uint64_t start) {
    uint64_t len = L;
    // The second test catches a sum that wraps past 64 bits; both cases cut the piece at the
    // torrent's end.
    if (start + len > T || start + len < start)
      len = T > start ? T - start : 0;
    return range(start, len);
  };
  if (P % L != 0) {
    uint64_t h = P - P % L;
    range piece = pieceRange(h);
    m_crossFileRanges += piece;
    range extra(h, P - h);
    m_extraRanges += extra;
    UpdateCrossFilePieceInfo(fileSize, piece, extra);
  }
  uint64_t E = P + fileSize;
  // A file that ends on a piece boundary or at the torrent's end has no following neighbour inside
  // its last piece, so there is no tail piece to set up.
  if (E % L != 0 && E != T && E < T) {
    uint64_t t = E - E % L;
    range piece = pieceRange(t);
    m_crossFileRanges += piece;
    // Only bytes that exist: the torrent's short last piece ends at T.
    range extra = range::from_to(E, piece.end());
    if (!extra.empty()) {
      m_extraRanges += extra;
      UpdateCrossFilePieceInfo(fileSize, piece, extra);
    }
  }
  InitCalcedPieceHash(fileSize);
}

// Runs twice on the same record when one piece crosses both ends, so the extra ranges are added
// rather than assigned. They must be recorded before UpdateNeedDownloadExtraRange, which subtracts
// the record's whole list.
void BtPieceManager::UpdateCrossFilePieceInfo(uint64_t fileSize, const range& piece, const range& extra) {
  uint64_t index = piece.pos / m_pieceLength;
  BtCrossFilePiece& record = m_crossFilePieces[static_cast<uint32_t>(index)];
  record.extraRanges += extra;
  record.index = static_cast<uint32_t>(index);
  range inFile = range::intersection(piece, range(m_filePos, fileSize));
  record.ownPart = BtRangeToFileRange(inFile);
  if (!record.ownPart.empty() && m_checkedBtHashRanges.IsInnerRange(record.ownPart)) {
    if (!m_checkedCrossFileRanges.IsInnerRange(record.ownPart))
      SetStat("CrossFilePieceCheckSuccessCount", 1, 1);
    UpdateNeedDownloadExtraRange(record.ownPart);
  }
  SetStat("CrossFilePieceCount", m_crossFilePieces.size(), 0);
}

// fileSize must not be zero, or the last byte's position would wrap; the caller has ruled that
// out. With position 250, size 500 and piece length 100 the pieces are 2 to 7: six slots, 120
// bytes, two crossing and four common.
void BtPieceManager::InitCalcedPieceHash(uint64_t fileSize) {
  uint64_t first = m_filePos / m_pieceLength;
  uint64_t last = (m_filePos + fileSize - 1) / m_pieceLength;
  uint64_t slots = last - first + 1;
  m_calcedHashes.assign(slots * kHashLen, '\0');
  uint64_t crossing = m_crossFilePieces.size();
  SetStat("CommonPieceCount", slots > crossing ? slots - crossing : 0, 0);
}

void BtPieceManager::AddCalcedBtHash(const range& r, const char* hash, uint32_t hashLength) {
  if (m_pieceLength == 0 || hash == nullptr)
    return;
  // Slots count from the file's first piece, not the torrent's. At file position 50, with the file
  // at 250 and pieces of 100, the slot is 300/100 - 250/100 = 1, so the hash starts at byte 20.
  // The stride is hashLength here but kHashLen in GetCalcedHashAt, so hashes must be 20 bytes
  // long.
  uint64_t slot = (m_filePos + r.pos) / m_pieceLength - m_filePos / m_pieceLength;
  uint64_t at = slot * hashLength;
  if (at + hashLength > m_calcedHashes.size() || at + hashLength < at)
    return;  // outside the file's pieces (a layout that changed under the job)
  std::memcpy(&m_calcedHashes[at], hash, hashLength);
  m_calcedRanges += r;
}

// A non-null result does not mean the hash was computed, since unused slots hold zeros; the
// calculated set tells that. The pointer lasts until the slots are laid out again.
const char* BtPieceManager::GetCalcedHashAt(uint64_t pos) const {
  if (m_pieceLength == 0)
    return nullptr;
  uint64_t slot = (m_filePos + pos) / m_pieceLength - m_filePos / m_pieceLength;
  uint64_t at = slot * kHashLen;
  if (at + kHashLen > m_calcedHashes.size())
    return nullptr;
  return m_calcedHashes.data() + at;
}

// The length test comes before the subtraction so that it cannot wrap. With a total of 1050,
// (1000,50) is the last piece.
bool BtPieceManager::IsBtLastPiece(uint64_t start, uint64_t length) const {
  return m_pieceLength != 0 && start % m_pieceLength == 0 && length <= m_totalSize && start == m_totalSize - length;
}

// A cheap gate: it does not tell whether the cached bytes complete any one piece.
bool BtPieceManager::CanCalcBtCrossFileHash() const {
  return m_cachedExtraRanges.RangeQueueSize() != 0 && m_crossFileRanges.RangeQueueSize() != 0;
}

void BtPieceManager::UpdateNeedDownloadExtraRange(const range& r) {
  if (m_pieceLength == 0)
    return;
  range bt = FileRangeToBtRange(r);
  // The piece is found from the first byte of r alone; a range starting in a piece that does not
  // cross changes nothing.
  auto it = m_crossFilePieces.find(static_cast<uint32_t>(bt.pos / m_pieceLength));
  if (it == m_crossFilePieces.end())
    return;
  m_extraRanges -= it->second.extraRanges;
  m_checkedCrossFileRanges += it->second.ownPart;
  StatCrossFilePieceCheckSuccessRange();
}

void BtPieceManager::StatCrossFilePieceCheckSuccessRange() {
  std::string text;
  unsigned i = 1;
  for (const range& r : m_checkedCrossFileRanges.Ranges()) {
    // A length of nlength is printed as the end itself, which avoids a wrapping sum. Own parts
    // (0,50) and (450,50) give "(1)(0_50_50)(2)(450_50_500)".
    uint64_t end = r.length == range::nlength ? r.length : r.pos + r.length;
    char buf[96];
    std::snprintf(buf, sizeof(buf), "(%u)(%" PRIu64 "_%" PRIu64 "_%" PRIu64 ")", i++, r.pos, r.length, end);
    text += buf;
  }
  if (m_reportId != 0)
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_reportId), "CrossFilePieceCheckSuccessRange",
                                              text);
}

bool BtPieceManager::IsFileRangeInCrossFileRange(const range& r) const {
  if (m_pieceLength == 0)
    return false;
  range bt = FileRangeToBtRange(r);
  auto it = m_crossFilePieces.find(static_cast<uint32_t>(bt.pos / m_pieceLength));
  if (it == m_crossFilePieces.end())
    return false;
  // The whole of r must lie in the own part: with own part (0,50), (10,20) passes and (40,20) does
  // not.
  const range& own = it->second.ownPart;
  if (r.pos < own.pos)
    return false;
  return own.end() >= r.end();
}

void BtPieceManager::ReopenCrossFilePieces(const range& r) {
  if (r.empty())
    return;
  for (auto& [index, piece] : m_crossFilePieces) {
    if (piece.ownPart.empty() || range::intersection(piece.ownPart, r).empty())
      continue;
    // An unsettled piece still has its extra ranges in the needed set, so there is nothing to put
    // back.
    if (!m_checkedCrossFileRanges.IsRangeRelevant(piece.ownPart))
      continue;
    m_checkedCrossFileRanges -= piece.ownPart;
    m_extraRanges += piece.extraRanges;
  }
}
