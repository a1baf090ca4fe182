#include "engine/data_manager/check/BcidChecker.h"

#include <algorithm>
#include <new>

#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

struct BcidChecker::SharedBuf {
  char* data;
  uint32_t refs;
  bool taskMemory;  // a received data buffer (task data memory), else a check read's (wyr_malloc)
};

struct BcidChecker::BlockStream {
  _tag_ctx_sha1 ctx;  // touched by one step at a time, on the thread that runs it
  uint32_t refs;      // the held block's and its steps' (download thread only)
};

struct BcidChecker::JobHold {
  std::vector<SharedBuf*> bufs;
  BlockStream* stream = nullptr;
};

namespace {

char* DigestBuffer() {
  void* p = nullptr;
  wyr_malloc(SHA1_DIGEST_LEN, &p);
  return static_cast<char*>(p);
}

}  // namespace

BcidChecker::BcidChecker(ICheckFile* file, ICheckerEvent* target, uint32_t statId, CheckGenerations* gens,
                         CheckerClockRef clock)
    : Checker(file, target, CHECKER_TYPE_BCID, statId, gens, clock) {
  int32_t limit = 10485760;
  int64_t hold = 64ll << 20;
  int64_t budget = 6291456;
  int64_t budgetBuffers = 192;
  int32_t readSize = 65536;
  // The pipes' reads start at "http_pipe_buffer" and grow while they come back full up
  // to "http_pipe_buffer_max" (the HTTP pipe's defaults: 64 KiB and 256 KiB).
  int32_t readSizeMax = 262144;
  if (Setting* s = Setting::GetInstance()) {
    s->GetInt32("task", "task_max_calc_size_once", limit, 10485760);
    s->GetInt64("task", "checker_memory_hold_max", hold, 64ll << 20);
    s->GetInt64("P2P", "data_buffer_size", budget, 6291456);
    s->GetInt64("P2P", "data_buffer_count", budgetBuffers, 192);
    s->GetInt32("P2P", "http_pipe_buffer", readSize, 65536);
    s->GetInt32("P2P", "http_pipe_buffer_max", readSizeMax, 262144);
  }
  readSize = std::max(readSize, readSizeMax);
  m_readLimit = limit;
  // Held pieces still count against the task's receive budget ("data_buffer_size"):
  // holding more than half of it would leave the pipes no memory to complete the
  // very blocks that are held, and the download would stall.
  if (budget > 0)
    hold = std::min(hold, budget / 2);
  m_holdLimit = hold > 0 ? static_cast<uint64_t>(hold) : 0;
  // The budget counts buffers as well ("data_buffer_count"): at most half of them
  // held, for the same reason (a piece counts once per block it lies in).
  m_holdPieceLimit = budgetBuffers > 0 ? static_cast<uint64_t>(budgetBuffers / 2) : 0;
  // A held piece keeps its whole receive buffer, which the budget counts at its full
  // size however few bytes the read filled (a slow source fills a read with a few KiB):
  // at most half the byte budget in buffers of the pipes' largest read. Counted in
  // reads of the first size, grown reads of 128 KiB held the whole 6 MiB, and every
  // pipe waited for memory that only the blocks they were to complete would give back.
  if (budget > 0 && readSize > 0)
    m_holdPieceLimit = std::min(m_holdPieceLimit, static_cast<uint64_t>(budget / 2) / static_cast<uint64_t>(readSize));
}

BcidChecker::~BcidChecker() {
  CancelTimer();
  CancelCalc();
}

void BcidChecker::IsContainsCheckRange(const range& r, uint64_t bs, uint64_t fileSize, std::vector<range>& out) {
  if (r.empty() || bs == 0)
    return;
  uint64_t end = r.end();
  uint64_t first = (r.pos + bs - 1) / bs;
  uint64_t last = end / bs;
  for (uint64_t i = first; i < last; ++i)
    out.emplace_back(i * bs, bs);
  if (end == fileSize) {
    uint64_t start = last * bs;
    if (start < fileSize && start >= r.pos)
      out.emplace_back(start, fileSize - start);
  }
}

range BcidChecker::GetSuitableRangeForCalcBcid(const RangeQueue& candidates, uint64_t readLimit, uint64_t bs) {
  // A limit below one block would read nothing: one block then.
  uint64_t take = bs == 0 ? readLimit : readLimit - readLimit % bs;
  if (take == 0)
    take = bs;
  range longest;
  for (const range& r : candidates.Ranges()) {
    if (r.length >= readLimit) {
      range chosen(r.pos, std::min(take, r.length));
      if (chosen.length > range::nlength - chosen.pos)
        chosen.length = range::nlength - chosen.pos;
      return chosen;
    }
    if (r.length > longest.length)
      longest = r;
  }
  return longest;
}

range BcidChecker::BlockRange(uint64_t index) const {
  uint64_t bs = m_file->GetBlockSize();
  uint64_t size = m_file->GetFileSize();
  uint64_t start = index * bs;
  if (start >= size)
    return range();
  return range(start, std::min(bs, size - start));
}

void BcidChecker::BusyBlocks(RangeQueue& out) const {
  out.Clear();
  for (const auto& [index, held] : m_held)
    out += BlockRange(index);
  for (const auto& [id, job] : m_pending)
    out += job.r;
}

bool BcidChecker::StillValid(const PendingJob& job) const {
  uint64_t bs = m_file->GetBlockSize();
  if (bs == 0 || m_gens == nullptr)
    return false;
  return job.gen == m_gens->Block(job.r.pos / bs) && m_file->GetWritedRangeQueue().IsInnerRange(job.r);
}

bool BcidChecker::TryToCalc() {
  uint64_t size = m_file->GetFileSize();
  uint64_t bs = m_file->GetBlockSize();
  if (size == range::nlength || bs == 0 || m_readOpId != 0)
    return false;
  if (TryToReadTail())
    return true;
  RangeQueue candidates = m_file->GetWritedRangeQueue();
  candidates -= m_file->GetCalcedRangeQueue();
  RangeQueue busy;
  BusyBlocks(busy);
  candidates -= busy;
  std::vector<range> blocks;
  for (const range& r : candidates.Ranges())
    IsContainsCheckRange(r, bs, size, blocks);
  if (blocks.empty())
    return false;
  RangeQueue merged;
  merged += blocks;
  range chosen = GetSuitableRangeForCalcBcid(merged, static_cast<uint64_t>(std::max<int32_t>(m_readLimit, 0)), bs);
  if (chosen.empty())
    return false;
  return TryToCalcBcidFromDisk(chosen);
}

bool BcidChecker::TryToCalcBcidFromDisk(const range& r) {
  uint32_t fd = m_file->GetReadFd();
  if (fd == 0 || m_readOpId != 0 || r.length > UINT32_MAX)
    return false;
  uint64_t id = 0;
  if (check_read_new(fd, r, this, &BcidChecker::ReadFileCallback, &id) != SUCCESS)
    return false;
  m_readOpId = id;
  m_readRange = r;
  m_readTail = kNoTail;
  m_readGens.clear();
  uint64_t bs = m_file->GetBlockSize();
  for (uint64_t i = r.pos / bs; i * bs < r.end(); ++i)
    m_readGens.push_back(m_gens->Block(i));
  NoteStart();
  return true;
}

void BcidChecker::ReadFileCallback(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                                   uint32_t done) {
  static_cast<BcidChecker*>(owner)->OnRead(result, buffer, pos, asked, done);
}

void BcidChecker::OnRead(int32_t result, char* buffer, uint64_t pos, uint32_t asked, uint32_t done) {
  m_readOpId = 0;
  const uint64_t tail = m_readTail;
  m_readTail = kNoTail;
  uint64_t bs = m_file->GetBlockSize();
  // A read shorter than asked (the file was cut under it) is a failure: bytes that
  // were not read are never hashed.
  if (result != 0 || bs == 0 || done != asked) {
    wyr_free(buffer);
    if (m_pending.empty())
      m_startTime = 0;
    NotifyBcidCalcFailed();
    return;
  }
  m_bytesReadBack += done;
  auto* shared = new (std::nothrow) SharedBuf{buffer, 1, false};
  if (shared == nullptr) {
    wyr_free(buffer);
    NotifyBcidCalcFailed();
    return;
  }
  if (tail != kNoTail) {
    // The rest of a tail block: it continues the block's digest, which ends with it.
    auto it = m_held.find(tail);
    range block = BlockRange(tail);
    if (it == m_held.end() || !it->second.tail || it->second.gen != m_readGens.front() ||
        pos != block.pos + it->second.fed || pos + done != block.end() || !it->second.pieces.empty()) {
      Unref(shared);  // dropped or changed since the read started: taken up again later
      return;
    }
    HeldBlock& held = it->second;
    held.pieces.push_back(HeldPiece{pos, buffer, done, shared});
    held.covered += range(pos, done);
    held.bytes += done;
    held.readBack += done;
    m_heldBytes += done;
    ++m_heldPieces;
    FeedStream(tail);
    return;
  }
  RangeQueue busy;
  BusyBlocks(busy);
  range read(pos, done);
  uint64_t firstIndex = pos / bs;
  bool failed = false;
  for (uint64_t i = firstIndex; i * bs < read.end() && !failed; ++i) {
    range block = range::intersection(BlockRange(i), read);
    if (block.empty() || block != BlockRange(i))
      continue;
    size_t k = static_cast<size_t>(i - firstIndex);
    uint64_t gen = k < m_readGens.size() ? m_readGens[k] : ~uint64_t{0};
    if (gen != m_gens->Block(i) || busy.IsRelevant(RangeQueue(block)) ||
        m_file->GetCalcedRangeQueue().IsInnerRange(block))
      continue;  // dropped since the read started, or already being hashed
    auto* hold = new (std::nothrow) JobHold;
    char* digest = DigestBuffer();
    if (hold == nullptr || digest == nullptr) {
      delete hold;
      wyr_free(digest);
      failed = true;
      break;
    }
    ++shared->refs;
    hold->bufs.push_back(shared);
    std::vector<CalcPiece> pieces{{buffer + (block.pos - pos), static_cast<uint32_t>(block.length)}};
    if (!StartCalcPieces(block, pieces, &BcidChecker::ReleaseJob, hold, digest, kFromDisk, gen)) {
      ReleaseJob(hold);
      wyr_free(digest);
      failed = true;
    }
  }
  Unref(shared);
  if (failed)
    NotifyBcidCalcFailed();
}

void BcidChecker::NotifyBcidCalcFailed() { m_target->OnCalcedFinish(1, CHECKER_TYPE_BCID, range(), std::string()); }

void BcidChecker::Unref(SharedBuf* buf) {
  if (--buf->refs != 0)
    return;
  if (buf->taskMemory)
    data_memory_free_buffer(buf->data);
  else
    wyr_free(buf->data);
  delete buf;
}

void BcidChecker::Unref(BlockStream* stream) {
  if (stream != nullptr && --stream->refs == 0)
    delete stream;
}

void BcidChecker::ReleaseJob(void* cookie) {
  auto* hold = static_cast<JobHold*>(cookie);
  for (SharedBuf* b : hold->bufs)
    Unref(b);
  Unref(hold->stream);
  delete hold;
}

void BcidChecker::ReleaseHeld(HeldBlock& held) {
  for (HeldPiece& p : held.pieces)
    Unref(p.buf);
  m_heldBytes -= held.bytes;
  m_heldPieces -= held.pieces.size();
  held.pieces.clear();
  held.covered.Clear();
  held.bytes = 0;
  // Steps still out keep the digest alive until they are over; the last one's digest
  // is then of bytes dropped since, and is not used.
  Unref(held.stream);
  held.stream = nullptr;
  held.fed = 0;
  held.tail = false;
  held.readBack = 0;
}

void BcidChecker::ToTail(HeldBlock& held, const range& block) {
  for (HeldPiece& p : held.pieces)
    Unref(p.buf);
  m_heldBytes -= held.bytes;
  m_heldPieces -= held.pieces.size();
  held.pieces.clear();
  held.bytes = 0;
  held.covered.Clear();
  if (held.fed != 0)
    held.covered += range(block.pos, held.fed);
  held.tail = true;
}

bool BcidChecker::TryToReadTail() {
  if (m_readOpId != 0)
    return false;
  const RangeQueue& written = m_file->GetWritedRangeQueue();
  // A block all written but not all seen here (writes of a part went by without this
  // calculator, while another one ran) would wait for those bytes for ever, held and
  // so never hashed from disk either: what lies past its digest is read back.
  for (auto& [index, held] : m_held) {
    const range block = BlockRange(index);
    if (!held.tail && !block.empty() && held.gen == m_gens->Block(index) && written.IsInnerRange(block) &&
        !held.covered.IsInnerRange(block))
      ToTail(held, block);
  }
  for (auto& [index, held] : m_held) {
    range block = BlockRange(index);
    if (!held.tail || !held.pieces.empty() || held.gen != m_gens->Block(index) || block.empty() ||
        !written.IsInnerRange(block))
      continue;
    // Steps of the digest still out are fine: the read's step follows them in order.
    range r = range::from_to(block.pos + held.fed, block.end());
    uint32_t fd = m_file->GetReadFd();
    uint64_t id = 0;
    if (fd == 0 || check_read_new(fd, r, this, &BcidChecker::ReadFileCallback, &id) != SUCCESS)
      return false;
    m_readOpId = id;
    m_readRange = r;
    m_readTail = index;
    m_readGens.assign(1, held.gen);
    NoteStart();
    return true;
  }
  return false;
}

void BcidChecker::DropHeld(const range& r) {
  for (auto it = m_held.begin(); it != m_held.end();) {
    if (range::intersection(BlockRange(it->first), r).empty()) {
      ++it;
      continue;
    }
    ReleaseHeld(it->second);
    it = m_held.erase(it);
  }
}

void BcidChecker::DropAllHeld() {
  for (auto& [index, held] : m_held)
    ReleaseHeld(held);
  m_held.clear();
}

void BcidChecker::CancelCalc() {
  Checker::CancelCalc();
  m_readTail = kNoTail;
  DropAllHeld();
}

void BcidChecker::FeedStream(uint64_t index) {
  auto it = m_held.find(index);
  if (it == m_held.end())
    return;
  HeldBlock& held = it->second;
  if (held.pieces.empty())
    return;
  auto giveUp = [&] {
    // The disk path hashes the block once all of it is written.
    ReleaseHeld(held);
    m_held.erase(it);
  };
  range block = BlockRange(index);
  uint64_t at = block.pos + held.fed;
  std::vector<HeldPiece>& pieces = held.pieces;
  if (pieces.front().pos < at) {
    // Bytes the digest already took, written again: it no longer stands for the disk.
    giveUp();
    return;
  }
  size_t n = 0;
  uint64_t end = at;
  while (n < pieces.size() && pieces[n].pos == end)
    end += pieces[n++].len;
  if (n == 0)
    return;  // the bytes at the digest's end have not reached the disk yet
  if (n < pieces.size() && pieces[n].pos < end) {
    giveUp();
    return;
  }
  bool last = end == block.end();
  if (held.stream == nullptr)
    held.stream = new (std::nothrow) BlockStream{{}, 1};
  auto* hold = new (std::nothrow) JobHold;
  char* digest = last ? DigestBuffer() : nullptr;
  if (held.stream == nullptr || hold == nullptr || (last && digest == nullptr)) {
    delete hold;
    wyr_free(digest);
    giveUp();
    return;
  }
  hold->stream = held.stream;
  ++held.stream->refs;
  std::vector<CalcPiece> calc;
  uint64_t bytes = 0;
  for (size_t k = 0; k < n; ++k) {
    hold->bufs.push_back(pieces[k].buf);  // the hold takes over the piece's reference
    calc.push_back(CalcPiece{pieces[k].data, pieces[k].len});
    bytes += pieces[k].len;
  }
  pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  held.bytes -= bytes;
  m_heldBytes -= bytes;
  m_heldPieces -= n;
  bool begin = held.fed == 0;
  if (!StartStreamStep(block, &held.stream->ctx, begin, end - block.pos, calc, &BcidChecker::ReleaseJob, hold, digest,
                       kFromMemory, held.gen, nullptr)) {
    ReleaseJob(hold);
    wyr_free(digest);
    giveUp();
    return;
  }
  held.fed = end - block.pos;
  if (last) {
    // The last step carries the digest back like any job over the block.
    m_bytesFromMemory += block.length - held.readBack;
    ReleaseHeld(held);
    m_held.erase(it);
  }
}

void BcidChecker::TryToCalcBcidFromMemory(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t offset,
                                          uint64_t length) {
  uint64_t size = m_file->GetFileSize();
  uint64_t bs = m_file->GetBlockSize();
  if (size == range::nlength || bs == 0 || entries == nullptr || length == 0)
    return;
  const range write(offset, length);
  std::map<uint64_t, bool> eligible;  // per touched block: may its pieces be held
  uint64_t pos = offset;
  for (uint32_t e = 0; e < count; ++e) {
    range piece(pos, entries[e].len);
    pos += entries[e].len;
    if (entries[e].data == nullptr || piece.empty())
      continue;
    SharedBuf* shared = nullptr;
    for (uint64_t i = piece.pos / bs; i * bs < piece.end() && i * bs < size; ++i) {
      range block = BlockRange(i);
      auto el = eligible.find(i);
      if (el == eligible.end()) {
        bool ok = !m_file->GetCalcedRangeQueue().IsInnerRange(block);
        HeldBlock& held = m_held[i];
        if (held.gen != m_gens->Block(i) || (held.pieces.empty() && held.stream == nullptr)) {
          ReleaseHeld(held);
          held.gen = m_gens->Block(i);
        }
        if (ok && !held.tail) {
          // Written bytes of the block that are neither this write's nor held are only
          // on disk: they are read back once the block is all written, and the digest
          // takes in memory only what continues it until then.
          RangeQueue rest;
          m_file->GetWritedRangeQueue().SameTo(block, rest);
          rest -= held.covered;
          rest -= range::intersection(write, block);
          if (rest.RangeQueueSize() != 0)
            ToTail(held, block);
        }
        if (!ok) {
          ReleaseHeld(held);
          m_held.erase(i);
        }
        el = eligible.emplace(i, ok).first;
      }
      if (!el->second)
        continue;
      range part = range::intersection(piece, block);
      HeldBlock& held = m_held[i];
      // Bytes that continue the block's digest from its start go to its next step at
      // the end of this call: they are not held.
      bool next = part.pos == block.pos || held.covered.IsInnerRange(range::from_to(block.pos, part.pos));
      if (!next && held.tail)
        continue;  // on disk; read back with the rest of the block
      if (!next && (m_heldBytes + part.length > m_holdLimit || m_heldPieces + 1 > m_holdPieceLimit) &&
          !held.covered.IsInnerRange(block)) {
        // Over the memory path's limits: what the block holds goes, and its bytes past
        // the digest are read back once it is all written.
        ToTail(held, block);
        continue;
      }
      if (shared == nullptr) {
        shared = new (std::nothrow) SharedBuf{const_cast<char*>(entries[e].data), 0, true};
        if (shared == nullptr)
          break;
        entries[e].data = nullptr;  // the write no longer releases it: the holds do
      }
      ++shared->refs;
      auto at = std::upper_bound(held.pieces.begin(), held.pieces.end(), part.pos,
                                 [](uint64_t p, const HeldPiece& h) { return p < h.pos; });
      held.pieces.insert(at, HeldPiece{part.pos, shared->data + (part.pos - piece.pos),
                                       static_cast<uint32_t>(part.length), shared});
      held.covered += part;
      held.bytes += part.length;
      m_heldBytes += part.length;
      ++m_heldPieces;
      if (!next)
        m_peakHeld = std::max(m_peakHeld, m_heldBytes);
    }
  }
  for (const auto& [i, ok] : eligible)
    if (ok)
      FeedStream(i);
  TryToReadTail();
}
