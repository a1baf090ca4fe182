/*
 * Drives the four hash calculators of one sub-task file and turns their digests into verdicts for
 * the target. TryToCalc or OnFileWrite starts a job when none is running; OnCalcedFinish stores
 * the digest and compares it; PostCheckResult queues the verdict, which comes back through
 * AsynNotifyCheckResult::Run to ApplyCheckResult. There it is tested against the current sets,
 * handed to the sink, and CheckBtHashCorrect carries the cycle on. The calculators share m_gens,
 * the drop counters that void a job whose bytes were dropped while it ran.
 */
#include "engine/bt/data/BtSubTaskChecker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/bt/data/AsynNotifyCheckResult.h"
#include "engine/bt/data/BtPieceManager.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "runtime/crypto/wyr_sha1.h"

void AsynNotifyCheckResult::Run() {
  // The checker's event manager runs this only while the checker lives and is not
  // stopped (Stop and the destructor withdraw pending events).
  (void)m_sink;
  m_checker->ApplyCheckResult(m_kind, m_range, m_matches);
}

// pieces must not be null: its piece length and file position are read here and kept. All four
// calculators get this object as listener, so their results meet in OnCalcedFinish.
BtSubTaskChecker::BtSubTaskChecker(ICheckFile* file, IBtTaskCheckerEvent* target, uint32_t statId, bool btCheckFlag,
                                   BtPieceManager* pieces, bool bcidCheckFlag, CheckerClockRef clock)
    : TaskChecker(file, target, statId),
      m_btCheckFlag(btCheckFlag),
      m_bcidCheckFlag(bcidCheckFlag),
      m_pieces(pieces),
      m_pieceLength(pieces->GetPieceLen()),
      m_filePos(pieces->GetSubFilePosInBt()) {
  m_bt = std::make_unique<BtChecker>(file, statId, this, pieces, &m_gens, clock);
  m_bcid = std::make_unique<BcidChecker>(file, this, statId, &m_gens, clock);
  m_gcid = std::make_unique<GcidChecker>(file, this, statId, false, &m_gens, clock);
  m_cid = std::make_unique<CidChecker>(file, this, statId, &m_gens, clock);
}

// The timer and the posted results go first, because applying a result can start a new
// calculation; only then are the running jobs cancelled.
BtSubTaskChecker::~BtSubTaskChecker() {
  CancelTimer();
  m_events.Clear();
  CancelCalc();
}

// The cast holds because the constructor accepts nothing but an IBtTaskCheckerEvent as target.
IBtTaskCheckerEvent* BtSubTaskChecker::Sink() const { return static_cast<IBtTaskCheckerEvent*>(m_target); }

void BtSubTaskChecker::SyncGenerations() {
  uint64_t bs = m_file->GetBlockSize();
  // Resets only when the block size differs, so that drops counted for the current layout are not
  // lost while a job depends on them.
  if (m_gens.BlockSize() != bs)
    m_gens.Reset(bs, m_file->GetBlockCount());
}

// Grows a file range to the pieces it touches, clipped to the file. With piece length 100, file
// position 250 and size 500, (60,10) is torrent 310 to 320, widens to 300 to 400 and gives
// (50,100); (10,5) lies in the head piece and gives (0,50).
range BtSubTaskChecker::WidenToPieces(const range& r) const {
  uint64_t size = m_file->GetFileSize();
  if (m_pieceLength == 0 || size == range::nlength || r.empty())
    return r;
  uint64_t start = m_filePos + r.pos;
  uint64_t first = start / m_pieceLength * m_pieceLength;
  // The end is clipped before the file position is added, so a range that runs to the end cannot
  // wrap the sum.
  uint64_t end = r.end() >= size ? m_filePos + size : m_filePos + r.end();
  uint64_t last = (end + m_pieceLength - 1) / m_pieceLength * m_pieceLength;
  uint64_t lo = first < m_filePos ? 0 : first - m_filePos;
  uint64_t hi = std::min(last - m_filePos, size);
  return range::from_to(lo, hi);
}

void BtSubTaskChecker::CancelCalc() {
  m_bt->CancelCalc();
  m_bcid->CancelCalc();
  m_gcid->CancelCalc();
  m_cid->CancelCalc();
}

bool BtSubTaskChecker::IsChecking() {
  return m_bt->IsCalculating() || m_bcid->IsCalculating() || m_gcid->IsCalculating() || m_cid->IsCalculating();
}

// The order is the priority: piece hashes first, then block hashes, then the two whole-file ids.
// The first calculator that starts a job ends the search, which keeps one job running at a time.
bool BtSubTaskChecker::TryToCalc() {
  if (m_stopped || m_file->GetFileSize() == range::nlength)
    return false;
  SyncGenerations();
  if (IsChecking())
    return false;
  if (m_bt->TryToCalc())
    return true;
  if (m_bcid->TryToCalc())
    return true;
  if (m_gcid->TryToCalc())
    return true;
  return m_cid->TryToCalc();
}

void BtSubTaskChecker::OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset,
                                   uint64_t length) {
  if (m_stopped || m_file->GetFileSize() == range::nlength)
    return;
  SyncGenerations();
  if (!IsChecking())
    m_bt->TryToCalcBtHashFromMemory(entries, count, offset, length);
  // Asked again because the piece hash above may just have started; one write feeds at most one of
  // the two.
  if (!IsChecking())
    m_bcid->TryToCalcBcidFromMemory(entries, count, offset, length);
}

void BtSubTaskChecker::CacheData(char* buffer, uint64_t btPos, uint64_t length) {
  m_bt->CacheExtraData(buffer, btPos, length);
}

void BtSubTaskChecker::TickCheckers() {
  m_bt->OnTick();
  m_bcid->OnTick();
  m_gcid->OnTick();
  m_cid->OnTick();
}

// ---- Drops.

void BtSubTaskChecker::OnRangeDropped(const range& r) {
  SyncGenerations();
  // Counted before anything else, so that a job already running over these bytes gives no result.
  m_gens.Drop(r);
  m_bcid->DropHeld(r);
  // Bytes that left the written set lose their piece state: the piece is hashed and
  // compared again once they are back. Bytes still written keep it (a failed block
  // inside a verified piece).
  RangeQueue lost(r);
  lost -= m_file->GetWritedRangeQueue();
  for (const range& l : lost.Ranges()) {
    // A piece hash covers all its bytes, so losing a few voids the whole piece. The written set
    // must already lack the dropped bytes when this runs, or nothing counts as lost.
    range pieces = WidenToPieces(l);
    m_pieces->GetCalcedBtHashRangeList() -= pieces;
    m_pieces->GetCheckedBtHashRangeList() -= pieces;
    m_pieces->ReopenCrossFilePieces(pieces);
  }
}

void BtSubTaskChecker::ResetCheckInfo() {
  // Pending verdicts and running jobs go before the sets are cleared, so that none of them reports
  // on the old state. Unlike CheckErrorClearInfo, this starts no new calculation.
  m_events.Clear();
  CancelCalc();
  m_file->ClearCheckInfo();
  m_pieces->GetCalcedBtHashRangeList().Clear();
  m_gens.DropAll();
  m_bcid->DropAllHeld();
  SyncGenerations();
}

void BtSubTaskChecker::CheckErrorClearInfo() {
  m_events.Clear();
  CancelCalc();
  // Block and piece states stay only for whole blocks and pieces still written.
  const RangeQueue& written = m_file->GetWritedRangeQueue();
  // These are copies because ClearCheckInfo below empties sets they are taken from; the loops then
  // put back the part that still holds.
  RangeQueue calced = m_file->GetCalcedRangeQueue();
  RangeQueue checked = m_file->GetCheckedRangeQueue();
  RangeQueue btChecked = m_pieces->GetCheckedBtHashRangeList();
  RangeQueue btSuccess = m_pieces->GetCrossFileSuccessRangeList();
  RangeQueue btCalced = m_pieces->GetCalcedBtHashRangeList();
  m_file->ClearCheckInfo();  // also empties the piece manager's checked sets
  uint64_t bs = m_file->GetBlockSize();
  uint64_t count = m_file->GetBlockCount();
  const std::string hashes = m_file->GetCalcedBcid();
  for (uint64_t i = 0; i < count && bs != 0; ++i) {
    range block(i * bs, bs);
    // The block is tested at its full length, so a short last block is not restored here.
    if (!written.IsInnerRange(block) || !calced.IsInnerRange(block))
      continue;
    if ((i + 1) * SHA1_DIGEST_LEN <= hashes.size())
      m_file->AddCalcedBcid(block, hashes.data() + i * SHA1_DIGEST_LEN, SHA1_DIGEST_LEN);
    if (checked.IsInnerRange(block))
      m_file->AddCheckedRange(block);
  }
  RangeQueue gone;
  // gone receives the calculated bytes that are no longer written; each is widened to its pieces
  // before being taken out of the copies.
  btCalced.SubTo(written, gone);
  for (const range& g : gone.Ranges()) {
    range pieces = WidenToPieces(g);
    btCalced -= pieces;
    btChecked -= pieces;
    btSuccess -= pieces;
    m_pieces->ReopenCrossFilePieces(pieces);
  }
  m_pieces->GetCalcedBtHashRangeList() = btCalced;
  m_pieces->CheckedBtHashRanges() = btChecked;
  m_pieces->CheckedCrossFileRanges() = btSuccess;
  TryToCalc();
}

// ---- Results of the calculators.

void BtSubTaskChecker::OnCalcedFinish(int failed, unsigned type, const range& r, const std::string& digest) {
  // Nothing is stored for a failed job, so its range is not marked as calculated and can be chosen
  // again.
  if (failed != 0) {
    TryToCalc();
    return;
  }
  uint64_t size = m_file->GetFileSize();
  switch (type) {
    case CHECKER_TYPE_BCID:
      // For a small file the content id is the hash of the whole file.
      if (size <= CidChecker::kSamplesLen && r.pos == 0 && r.length == size)
        m_target->OnCalcedCid(digest);
      m_file->AddCalcedBcid(r, digest.data(), static_cast<uint32_t>(digest.size()));
      CheckBcidForCrossFilePiece(r);
      break;
    case CHECKER_TYPE_GCID:
      m_target->OnCalcedGcid(digest);
      break;
    case CHECKER_TYPE_CID:
      m_target->OnCalcedCid(digest);
      break;
    case CHECKER_TYPE_BT:
      // Stored before comparing, because the comparisons read the hash back from the piece
      // manager's slots.
      m_pieces->AddCalcedBtHash(r, digest.data(), static_cast<uint32_t>(digest.size()));
      // A result shorter than a piece is a crossing piece's own part or the torrent's short last
      // piece, and is compared at once by itself.
      if (r.length < m_pieceLength)
        CheckCrossFileHash(r);
      else
        CheckBtHashCorrect();
      break;
    default:
      break;
  }
  // Does nothing if a branch above already started a job, since TryToCalc refuses while one is
  // running.
  TryToCalc();
}

// ---- Comparisons.

void BtSubTaskChecker::PostCheckResult(int kind, const range& r, int matches) {
  // The verdict is queued, not delivered from inside the calculator's callback. If the event
  // cannot be bound it is still owned here and is deleted. A piece verdict lost this way is not
  // final: the range stays calculated but unchecked, so a later CheckBtHashCorrect compares it
  // again.
  auto* ev = new (std::nothrow) AsynNotifyCheckResult(this, Sink(), matches, r, kind);
  if (ev != nullptr && m_events.BindEvent(ev) != 0)
    delete ev;
}

// Judges a block by its index hash when it touches a crossing piece, which needs no neighbours'
// bytes. Blocks away from the file's edges get no verdict here.
void BtSubTaskChecker::CheckBcidForCrossFilePiece(const range& r) {
  if (!m_file->CanCheckBcid() || !m_bcidCheckFlag)
    return;
  uint64_t bs = m_file->GetBlockSize();
  if (bs == 0)
    return;
  range bt = m_pieces->FileRangeToBtRange(r);
  RangeQueue crossing;
  // crossing receives the part of the block inside crossing pieces: with the file at 250 and
  // pieces of 100, block (0,100) is torrent (250,100), meets piece (200,100) in (250,50), and that
  // is file range (0,50).
  m_pieces->GetCrossFilePieceRangeList().SameTo(bt, crossing);
  if (crossing.RangeQueueSize() == 0)
    return;
  RangeQueue inFile;
  for (const range& c : crossing.Ranges())
    inFile += m_pieces->BtRangeToFileRange(c);
  // If the piece hashes have already confirmed all these bytes, the block hash adds nothing.
  if (m_pieces->GetCheckedBtHashRangeList().IsContain(inFile))
    return;
  uint64_t at = r.pos / bs * SHA1_DIGEST_LEN;
  const std::string expected = m_file->GetIndexBcid();
  const std::string& calced = m_file->GetCalcedBcid();
  // A digest missing on either side counts as a mismatch; the size tests also keep the comparison
  // inside both strings.
  bool ok = at + SHA1_DIGEST_LEN <= expected.size() && at + SHA1_DIGEST_LEN <= calced.size() &&
            std::memcmp(expected.data() + at, calced.data() + at, SHA1_DIGEST_LEN) == 0;
  PostCheckResult(kBlockCheck, r, ok ? 1 : 0);
}

void BtSubTaskChecker::CheckCrossFileHash(const range& r) {
  if (m_pieceLength == 0)
    return;
  // The torrent's hash is found by torrent piece index, the computed one by file position. With
  // the file at 250 and pieces of 100, position 0 compares torrent hash 2 with slot 0.
  uint64_t c = (m_filePos + r.pos) / m_pieceLength;
  const char* expected = m_pieces->GetTorrentPieceHash(c);
  const char* calced = m_pieces->GetCalcedHashAt(r.pos);
  bool ok = expected != nullptr && calced != nullptr && std::memcmp(expected, calced, SHA1_DIGEST_LEN) == 0;
  PostCheckResult(kPieceCheck, r, ok ? 1 : 0);
}

// Takes whole, aligned pieces only and joins neighbours with the same verdict into one event.
// Three pieces of 100 from position 0 that match, match and fail post (0,200) with 1 and (200,100)
// with 0.
void BtSubTaskChecker::CheckBtPieceHash(const range& r) {
  const uint64_t L = m_pieceLength;
  if (L == 0 || r.empty() || r.length % L != 0 || (m_filePos + r.pos) % L != 0)
    return;
  uint64_t first = (m_filePos + r.pos) / L;
  uint64_t count = r.length / L;
  uint64_t runStart = r.pos;
  int runOk = -1;
  for (uint64_t i = 0; i < count; ++i) {
    const char* expected = m_pieces->GetTorrentPieceHash(first + i);
    const char* calced = m_pieces->GetCalcedHashAt(r.pos + i * L);
    int ok = expected != nullptr && calced != nullptr && std::memcmp(expected, calced, SHA1_DIGEST_LEN) == 0;
    if (runOk >= 0 && ok != runOk) {
      PostCheckResult(kPieceCheck, range::from_to(runStart, r.pos + i * L), runOk);
      runStart = r.pos + i * L;
    }
    runOk = ok;
  }
  // The last run is still open after the loop. The checks at the top guarantee at least one piece,
  // so runOk is 0 or 1 here.
  PostCheckResult(kPieceCheck, range::from_to(runStart, r.end()), runOk);
}

void BtSubTaskChecker::CheckBtHashCorrect() {
  if (m_stopped)
    return;
  if (m_events.EventCount() != 0)
    return;  // the posted result runs this again
  if (!m_btCheckFlag) {
    TryToCalc();
    return;
  }
  // Calculated but not yet checked ranges are what remains to compare. This is a copy, so the sets
  // may change while it is walked.
  RangeQueue fresh = m_pieces->GetCalcedBtHashRangeList();
  fresh -= m_pieces->GetCheckedBtHashRangeList();
  if (fresh.RangeQueueSize() == 0) {
    TryToCalc();
    return;
  }
  const uint64_t L = m_pieceLength;
  const uint64_t size = m_file->GetFileSize();
  RangeQueue stray;  // calculated bytes that are no comparable piece
  for (const range& r : fresh.Ranges()) {
    // A range may join a crossing piece's own part, whole pieces and the short last
    // piece: each is compared on its own terms.
    uint64_t pos = r.pos;
    // Whole pieces from runStart up to pos wait to be compared in one go. With file position 250,
    // size 500 and pieces of 100, a fresh (0,500) splits into crossing part (0,50), run (50,400)
    // and crossing part (450,50).
    uint64_t runStart = pos;
    auto flushRun = [&](uint64_t end) {
      if (end > runStart)
        CheckBtPieceHash(range::from_to(runStart, end));
    };
    while (pos < r.end()) {
      uint64_t bt = m_filePos + pos;
      uint64_t pieceStart = bt / L * L;
      uint64_t pieceEnd = std::min(pieceStart + L, m_pieces->GetBtTotalSize());
      uint64_t lo = pieceStart < m_filePos ? 0 : pieceStart - m_filePos;
      uint64_t hi = std::min(pieceEnd - m_filePos, size);
      range inFile = range::from_to(lo, hi);
      bool whole = inFile.length == L && pos == lo;
      if (whole && inFile.end() <= r.end()) {
        pos = inFile.end();
        continue;
      }
      // The run must be closed before the odd piece, because CheckBtPieceHash rejects a range that
      // is not made of whole pieces.
      flushRun(pos);
      if (pos == lo && inFile.end() <= r.end())
        CheckCrossFileHash(inFile);  // crossing piece or the short last piece
      else
        stray += range::intersection(inFile, r);
      pos = std::min(inFile.end(), r.end());
      runStart = pos;
    }
    flushRun(pos);
  }
  // Part of a piece cannot be compared. Left in the calculated set it would come up as fresh on
  // each pass, so it is taken out and can be hashed again.
  if (stray.RangeQueueSize() != 0)
    m_pieces->GetCalcedBtHashRangeList() -= stray;
  // With a verdict posted, ApplyCheckResult continues the cycle; without one, nothing else here
  // would start the next job.
  if (m_events.EventCount() == 0)
    TryToCalc();
}

void BtSubTaskChecker::ApplyCheckResult(int kind, const range& r, int matches) {
  if (m_stopped)
    return;
  if (kind == kPieceCheck) {
    // A result over bytes dropped (or already settled) since the comparison is stale:
    // the piece is hashed again.
    bool valid = m_pieces->GetCalcedBtHashRangeList().IsInnerRange(r) &&
                 !m_pieces->GetCheckedBtHashRangeList().IsInnerRange(r);
    // The sink has to settle r, by marking it checked or dropping it: this code changes neither
    // set for a delivered verdict, so r would otherwise still count as fresh.
    if (valid)
      Sink()->OnCheckBtHashResult(r, matches);
    else if (!m_pieces->GetCheckedBtHashRangeList().IsInnerRange(r))
      m_pieces->GetCalcedBtHashRangeList() -= r;
  } else if (m_file->GetCalcedRangeQueue().IsInnerRange(r)) {
    // A block verdict is delivered only while the block is still calculated; one that was dropped
    // meanwhile is ignored.
    Sink()->OnCheckBcidResult(r, matches);
  }
  // Runs for stale verdicts too, so that the next comparison or calculation starts whatever became
  // of this one.
  CheckBtHashCorrect();
}
