/*
 * Chooses which written bytes of a torrent's sub-file to hash next, gets them from disk or from
 * the buffers being written, and hands them to the base Checker for SHA-1. TryToCalc takes pieces
 * shared with neighbouring files first, then whole pieces; a read ends in OnRead, which splits or
 * completes the data and calls Start. Ranges are in file positions, except for the neighbours'
 * cache, which uses torrent positions; m_filePos is the distance between the two. The generation
 * noted when a read starts lets OnRead drop data that has since gone stale.
 */
#include "engine/bt/data/BtChecker.h"

#include <algorithm>
#include <cstring>

#include "engine/bt/data/BtPieceManager.h"
#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_memory.h"
#include "stat/TaskStatModule.h"

namespace {
// Gives null for zero bytes and for sizes beyond 32 bits, so callers test the pointer and not the
// size. The memory is released with wyr_free.
char* Alloc(uint64_t n) {
  if (n == 0 || n > UINT32_MAX)
    return nullptr;
  char* p = nullptr;
  wyr_malloc(static_cast<size_t>(n), &p);
  return p;
}
}  // namespace

// File position and piece length are read from the piece manager once, here, so it must know both
// before the checker is built. With a piece length of 0, TryToCalc starts nothing.
BtChecker::BtChecker(ICheckFile* file, uint32_t statId, ICheckerEvent* listener, BtPieceManager* pieces,
                     CheckGenerations* gens, CheckerClockRef clock)
    : Checker(file, listener, CHECKER_TYPE_BT, statId, gens, clock),
      m_pieces(pieces),
      m_filePos(pieces->GetSubFilePosInBt()),
      m_pieceLength(pieces->GetPieceLen()) {
  int64_t limit = kDefaultBatchLimit;
  if (Setting* s = Setting::GetInstance())
    s->GetInt64("task", "bt_task_max_calc_size_once", limit, kDefaultBatchLimit);
  if (limit <= 0)
    limit = kDefaultBatchLimit;
  // The limit is raised to at least one piece: a setting of 1 MiB with 4 MiB pieces gives a batch
  // limit of 4 MiB. A setting of zero or less has already been replaced by the default.
  m_batchLimit = std::max<uint64_t>(static_cast<uint64_t>(limit), m_pieceLength);
}

BtChecker::~BtChecker() {
  Checker::CancelCalc();
  // The map holds raw pointers to copies made by CacheExtraData, so clearing it alone would leak
  // them.
  for (auto& [pos, block] : m_cache)
    wyr_free(block.data);
  m_cache.clear();
}

void BtChecker::CancelCalc() { Checker::CancelCalc(); }

// Finds a block by its exact start in the torrent, not by a position inside it. The pointer still
// belongs to the cache and is valid until the block's piece is dropped.
const char* BtChecker::CachedBlockAt(uint64_t btPos, uint64_t* length) const {
  auto it = m_cache.find(btPos);
  if (it == m_cache.end())
    return nullptr;
  if (length != nullptr)
    *length = it->second.length;
  return it->second.data;
}

// Bytes on disk that still lack a hash, in file positions: with 0 to 100 written and 0 to 64
// calculated, 64 to 100 remain. It works on a copy, so the file's own set stays as it is.
RangeQueue BtChecker::WrittenNotCalced() const {
  RangeQueue written = m_file->GetWritedRangeQueue();
  written -= m_pieces->GetCalcedBtHashRangeList();
  return written;
}

// ---- Choosing work.

bool BtChecker::TryToCalc() {
  // The bytes of work in flight are not in the calculated set yet: starting more now
  // would hash them twice.
  if (IsCalculating() || m_pieceLength == 0 || m_file->GetFileSize() == range::nlength || !m_pieces->IsLaidOut())
    return false;
  if (TryToCalcBtCrossFileHash())
    return true;
  return TryToCalcBtPieceHash();
}

// A shared piece is ready once this file's part is written but not yet hashed and the neighbours'
// parts are in the cache. The first ready piece decides the outcome: if its read cannot start,
// later ones are not tried in this call.
bool BtChecker::TryToCalcBtCrossFileHash() {
  if (!m_pieces->CanCalcBtCrossFileHash())
    return false;
  RangeQueue written = WrittenNotCalced();
  const RangeQueue& cached = m_pieces->GetCachedExtraRangeList();
  for (const auto& [index, piece] : m_pieces->GetCrossFilePieces()) {
    if (piece.ownPart.empty() || !cached.IsContain(piece.extraRanges) || !written.IsInnerRange(piece.ownPart))
      continue;
    if (m_statId != 0)
      zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_statId), "CrossFilePieceCheckCount", 1, 1);
    return TryToCalcBtHashFromDisk(piece.ownPart);
  }
  return false;
}

// Appends the pieces that lie wholly inside fileRange, in file positions. With pieces of 100,
// filePos 30 and a range of 0 to 250, the torrent span is 30 to 280: piece 0 starts too early,
// piece 1 gives 70 to 170, and piece 2 is cut off. If the torrent ends at 280, piece 2 is its
// short last one and gives 170 to 250.
void BtChecker::GetCheckPieces(const range& fileRange, uint64_t filePos, uint64_t pieceLength, uint64_t totalSize,
                               std::vector<range>& out) {
  if (pieceLength == 0 || fileRange.empty())
    return;
  uint64_t c = fileRange.pos + filePos;
  // Compares before adding, so a very long range ends at nlength instead of wrapping round.
  uint64_t e = fileRange.length > range::nlength - c ? range::nlength : c + fileRange.length;
  if (e > totalSize)
    e = totalSize;  // no piece lies past the torrent's end
  if (e <= c)
    return;
  // The last index comes from e - 1, so a span ending exactly on a piece boundary does not reach
  // into the next piece.
  for (uint64_t index = c / pieceLength; index <= (e - 1) / pieceLength; ++index) {
    uint64_t s = index * pieceLength;
    if (s < c)
      continue;
    if (pieceLength <= e - s) {
      out.emplace_back(s - filePos, pieceLength);
    } else {
      // Only the torrent's short last piece may end inside the range's last piece.
      if (e == totalSize)
        out.emplace_back(s - filePos, e - s);
      break;
    }
    // The next piece start would pass the largest position, so the loop ends before the product
    // can wrap.
    if (s > range::nlength - pieceLength)
      break;
  }
}

// Takes the first range that reaches the limit, cut to whole pieces: limit 1000 and pieces of 300
// give 900 bytes. If no range reaches it, or the limit is 0, the longest one is returned whole,
// the earliest among equals, and an empty set gives an empty range.
range BtChecker::GetSuitableRangeForCalcBtHash(const RangeQueue& candidates, uint64_t limit, uint64_t pieceLength) {
  range longest;
  for (const range& r : candidates.Ranges()) {
    if (limit != 0 && r.length >= limit) {
      uint64_t n = pieceLength != 0 ? limit / pieceLength * pieceLength : limit;
      if (n == 0)
        n = std::min(r.length, pieceLength);
      return range(r.pos, n);
    }
    if (r.length > longest.length)
      longest = r;
  }
  return longest;
}

bool BtChecker::TryToCalcBtPieceHash() {
  RangeQueue written = WrittenNotCalced();
  std::vector<range> pieces;
  for (const range& r : written.Ranges())
    GetCheckPieces(r, m_filePos, m_pieceLength, m_pieces->GetBtTotalSize(), pieces);
  if (pieces.empty())
    return false;
  // Adjacent pieces join into one run here, so a single read can cover several of them. A run
  // begins on a piece start, which CalcBtPieceHash needs in order to split the data correctly.
  RangeQueue gathered(pieces);
  range batch = GetSuitableRangeForCalcBtHash(gathered, m_batchLimit, m_pieceLength);
  if (batch.empty())
    return false;
  return TryToCalcBtHashFromDisk(batch);
}

// On success the checker takes over both data and digest; on false they stay with the caller, who
// must free them. Kinds from 6 up are started but not counted, which keeps the index within range.
bool BtChecker::Start(const range& r, char* data, uint64_t len, char* digest, uint32_t kind, uint64_t gen) {
  if (len > UINT32_MAX || !StartCalc(r, data, static_cast<unsigned>(len), digest, SHA1_DIGEST_LEN, kind, gen))
    return false;
  if (kind < 6)
    ++m_started[kind];
  return true;
}

// ---- Reads.

bool BtChecker::TryToCalcBtHashFromDisk(const range& r) {
  // One read at a time, and no longer than the 32-bit byte counts of the callback can express.
  if (m_readOpId != 0 || r.empty() || r.length > UINT32_MAX)
    return false;
  uint32_t fd = m_file->GetReadFd();  // asks for an open while there is none
  if (fd == 0)
    return false;
  uint64_t id = 0;
  if (check_read_new(fd, r, this, &BtChecker::ReadCallback, &id) != 0)
    return false;
  // The id is stored after the call returns, so the callback has to come on a later turn: run
  // inside check_read_new, it would clear the id before it was set and block further reads.
  m_readOpId = id;
  m_readGen = Gen();
  ++m_readCount;
  m_lastRead = r;
  NoteStart();
  return true;
}

void BtChecker::ReadCallback(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                             uint32_t done) {
  static_cast<BtChecker*>(owner)->OnRead(result, buffer, pos, asked, done);
}

void BtChecker::OnRead(int32_t result, char* buffer, uint64_t pos, uint32_t asked, uint32_t done) {
  // Cleared before the result is examined, so a failed or stale read does not keep the next one
  // from starting.
  m_readOpId = 0;
  if (m_pending.empty())
    m_startTime = 0;
  if (result != 0 || done != asked || done == 0 || m_readGen != Gen()) {
    // Failed, short (the file is not what the written set says), or over bytes
    // dropped since the read began: tried again later.
    wyr_free(buffer);
    return;
  }
  range r(pos, done);
  // A result shorter than a piece is this file's part of a shared piece or the torrent's short
  // last piece. Both take the cross-file path; a last piece lying wholly in this file simply needs
  // nothing from the cache.
  if (r.length < m_pieceLength)
    CalcCrossFileBtHash(buffer, r);
  else
    CalcBtPieceHash(buffer, r);
}

// Splits the read into pieces, each hashed from its own copy, since Start gives the memory away
// per piece: 250 bytes with pieces of 100 become 100, 100 and 50. A failure ends the loop, but
// pieces already started run on. The read buffer is freed here in every case.
void BtChecker::CalcBtPieceHash(char* buffer, const range& r) {
  if (m_pieceLength == 0) {
    wyr_free(buffer);
    NotifyBtHashCalcFailed();
    return;
  }
  for (uint64_t off = 0; off < r.length; off += m_pieceLength) {
    uint64_t n = std::min(m_pieceLength, r.length - off);
    char* copy = Alloc(n);
    char* digest = Alloc(SHA1_DIGEST_LEN);
    if (copy != nullptr)
      std::memcpy(copy, buffer + off, static_cast<size_t>(n));
    if (copy == nullptr || digest == nullptr ||
        !Start(range(r.pos + off, n), copy, n, digest, kCalcFromDisk, m_readGen)) {
      wyr_free(copy);
      wyr_free(digest);
      NotifyBtHashCalcFailed();
      break;
    }
  }
  wyr_free(buffer);
}

// Puts a whole piece together from this file's bytes and the cached neighbours. With pieces of
// 100, m_filePos 30 and r from 0 to 70, the own bytes go to offset 30 and a cached block covering
// 0 to 30 fills the front. The range must lie within one piece, as the buffer is just that long.
void BtChecker::CalcCrossFileBtHash(char* buffer, const range& r) {
  const uint64_t L = m_pieceLength;
  if (r.length >= L || L == 0) {
    wyr_free(buffer);
    NotifyBtHashCalcFailed();
    return;
  }
  char* piece = Alloc(L);
  if (piece == nullptr) {
    wyr_free(buffer);
    NotifyBtHashCalcFailed();
    return;
  }
  const uint64_t btStart = m_filePos + r.pos;
  const uint64_t index = btStart / L;
  const uint64_t pieceStart = index * L;
  std::memcpy(piece + (btStart - pieceStart), buffer, static_cast<size_t>(r.length));
  wyr_free(buffer);
  RangeQueue have(range(btStart, r.length));
  for (auto it = m_cache.lower_bound(pieceStart); it != m_cache.end() && it->first / L == index; ++it) {
    // Only the block's bytes inside this piece (a block never reaches past it when it
    // was kept for this piece, but the buffer is piece-sized).
    range part = range::intersection(range(it->second.pos, it->second.length), range(pieceStart, L));
    if (part.empty())
      continue;
    std::memcpy(piece + (part.pos - pieceStart), it->second.data + (part.pos - it->second.pos),
                static_cast<size_t>(part.length));
    have += part;
  }
  // The piece's bytes must run from its first byte without a gap.
  if (have.RangeQueueSize() != 1 || have.Ranges()[0].pos != pieceStart) {
    wyr_free(piece);
    NotifyBtHashCalcFailed();
    return;
  }
  char* digest = Alloc(SHA1_DIGEST_LEN);
  // The length gathered is hashed, not m_pieceLength, because the torrent's last piece may be
  // shorter.
  uint64_t total = have.AllRangeLength();
  if (digest == nullptr ||
      !Start(r, piece, total, digest, kCalcCrossFile, m_readGen)) {
    wyr_free(piece);
    wyr_free(digest);
    NotifyBtHashCalcFailed();
  }
}

// ---- Written data.

bool BtChecker::TryToCalcBtHashFromMemory(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset,
                                          uint64_t length) {
  if (IsCalculating() || m_file->GetFileSize() == range::nlength || !m_pieces->IsLaidOut())
    return false;
  std::vector<range> pieces;
  GetCheckPieces(range(offset, length), m_filePos, m_pieceLength, m_pieces->GetBtTotalSize(), pieces);
  if (pieces.empty())
    return false;
  // Without buffers the call is a pure question: true means the range holds a complete piece, and
  // nothing is started.
  if (entries == nullptr || count == 0)
    return true;
  // Just the first complete piece is hashed from memory; others in the same write are left for the
  // disk path.
  const range piece = pieces.front();
  char* buf = Alloc(piece.length);
  if (buf == nullptr)
    return false;
  uint64_t filled = 0;
  uint64_t pos = offset;
  for (uint32_t i = 0; i < count && filled < piece.length; ++i) {
    // Copies the overlap of this buffer with the piece. For a write at 50 of two 80-byte buffers
    // and the piece 100 to 200, the first gives 30 bytes from its offset 50 and the second 70
    // bytes from its start.
    range part = range::intersection(range(pos, entries[i].len), piece);
    if (!part.empty() && entries[i].data != nullptr) {
      std::memcpy(buf + (part.pos - piece.pos), entries[i].data + (part.pos - pos), static_cast<size_t>(part.length));
      filled += part.length;
    }
    // Moves on even when an entry gave nothing, as the position of the next one depends on it.
    pos += entries[i].len;
  }
  char* digest = Alloc(SHA1_DIGEST_LEN);
  // A missing or short entry leaves the piece incomplete; it is then given up here, and the disk
  // path can take it once it is written.
  if (filled != piece.length || digest == nullptr ||
      !Start(piece, buf, piece.length, digest, kCalcFromMemory, Gen())) {
    wyr_free(buf);
    wyr_free(digest);
    return false;
  }
  return true;
}

// ---- Neighbours' bytes.

void BtChecker::CacheExtraData(char* buffer, uint64_t btPos, uint64_t length) {
  if (buffer != nullptr && length != 0 && m_cache.find(btPos) == m_cache.end()) {
    if (char* copy = Alloc(length)) {
      std::memcpy(copy, buffer, static_cast<size_t>(length));
      m_cache[btPos] = CachedBlock{copy, btPos, length};
      m_pieces->GetCachedExtraRangeList() += range(btPos, length);
    }
  }
  data_memory_free_buffer(buffer);
}

// Removes the blocks that start in this piece, from the map and from the cached ranges alike. With
// pieces of 100, index 2 covers the starts 200 to 299.
void BtChecker::DropCachedPiece(uint64_t pieceIndex) {
  if (m_pieceLength == 0)
    return;
  for (auto it = m_cache.lower_bound(pieceIndex * m_pieceLength); it != m_cache.end();) {
    if (it->first / m_pieceLength != pieceIndex)
      break;
    m_pieces->GetCachedExtraRangeList() -= range(it->second.pos, it->second.length);
    wyr_free(it->second.data);
    it = m_cache.erase(it);
  }
}

// ---- Results.

void BtChecker::OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t msgId) {
  // The pending entry is looked up before the base class handles the result, as its tag and range
  // are needed here. The neighbours' bytes are dropped whatever the result says, so hashing the
  // piece again needs them cached anew.
  auto it = m_pending.find(msgId);
  if (it != m_pending.end() && it->second.tag == kCalcCrossFile && m_pieceLength != 0)
    DropCachedPiece((it->second.r.pos + m_filePos) / m_pieceLength);
  Checker::OnCalcFinish(result, msgId);
}

// Tells the listener that a calculation could not be made, with an empty range and no digest.
void BtChecker::NotifyBtHashCalcFailed() { m_target->OnCalcedFinish(1, CHECKER_TYPE_BT, range(), std::string()); }
