/*
 * Keeps blocks from near the end of a large file in a side file while the head is still short,
 * then moves them into the data file. check sorts the blocks and drives the state; reqWrite caches
 * a tail block, and handleFile and respWrite store the cached blocks one at a time and add them to
 * m_written. Once the head passes m_finishPos, cached blocks go to the data file's cache and the
 * side file is read back chunk by chunk through the owner. A buffer in m_cache is released here
 * unless its write is in flight.
 */
#include "engine/data_manager/file/tavTailFile.h"

#include <algorithm>
#include <cstring>

#include "engine/data_manager/file/DataFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"

tavTailFile::tavTailFile(ITailFileOwner* owner, uint64_t taskId) : m_owner(owner), m_taskId(taskId) {
  if (Setting* s = Setting::GetInstance()) {
    s->GetInt64("download_play", "min_strategy_size", m_minStrategySize, 314572800);
    s->GetInt64("download_play", "max_tail_size", m_maxTailSize, 20971520);
    s->GetInt32("download_play", "finish_percent", m_finishPercent, 70);
  }
}

// The side file stays on disk for a later task to resume. The owner must still be usable, because
// clear may cancel a merge read through it.
tavTailFile::~tavTailFile() { clear(false); }

// Tells whether a block belongs in the side file. The first call with a known size also settles
// the positions and leaves kWaiting, so the call does more than answer.
bool tavTailFile::check(uint64_t position, uint64_t length) {
  if (m_state == kWaiting) {
    uint64_t size = m_owner->TailFileSize();
    if (size == ~uint64_t{0} || size == 0)
      return false;
    // Turning the tail off while it still holds bytes (a resumed task) would leave
    // them outside the data file for good: such a tail is merged instead.
    if (size < static_cast<uint64_t>(std::max<int64_t>(m_minStrategySize, 0))) {
      setState(m_written.RangeQueueSize() > 0 ? kMerging : kOff);
      return false;
    }
    // A position restored from the record is kept, since the side file's bytes are mapped from it.
    // For a size of 1000000000, a maximum of 20971520 and 70 percent, the tail is size / 50 =
    // 20000000, m_tailPos 980000000 and m_finishPos 700000000.
    if (m_tailPos < 0) {
      uint64_t tail = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(m_maxTailSize, 0)), size / 50);
      m_tailPos = static_cast<int64_t>(size - tail);
    }
    // 64-bit: a 100 GiB size times the percentage stays far below 2^63.
    uint64_t finish = size / 100 * static_cast<uint64_t>(std::max(m_finishPercent, 0)) +
                      size % 100 * static_cast<uint64_t>(std::max(m_finishPercent, 0)) / 100;
    m_finishPos = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(m_tailPos), finish));
    // How far the head got: received, less what waits for the side file or is in it.
    RangeQueue head = m_owner->TailReceivedSet();
    head -= CachedRanges();
    head -= m_written;
    if (head.RangeQueueSize() > 0 && static_cast<uint64_t>(m_finishPos) < head.Bound().end()) {
      setState(m_written.RangeQueueSize() > 0 ? kMerging : kOff);
      return false;
    }
    setState(kActive);
  }
  if (m_state != kActive)
    return false;
  if (static_cast<uint64_t>(m_tailPos) < position)
    return true;
  if (position + length > static_cast<uint64_t>(m_finishPos))
    setState(kMerging);
  return false;
}

// Takes over the buffer on every path: it is either freed here or held in m_cache.
void tavTailFile::reqWrite(char* buffer, uint64_t position, uint32_t length) {
  if (buffer == nullptr || length == 0) {
    data_memory_free_buffer(buffer);
    return;
  }
  auto [it, fresh] = m_cache.try_emplace(position, Block{buffer, position, length});
  if (!fresh) {
    data_memory_free_buffer(buffer);  // the owner hands over new bytes only
    return;
  }
  if (m_opId == 0)
    handleFile();
}

// Writes the lowest cached block. The block stays in m_cache until the answer, so that reads still
// find its bytes, and respWrite calls back for the next one.
void tavTailFile::handleFile() {
  if (m_cache.empty() || m_opId != 0 || m_state != kActive)
    return;
  if (m_file == nullptr) {
    m_file = std::make_unique<AsynFile>(m_path);
    if (m_file->SyncOpen() != SUCCESS) {
      setState(kFailed);
      return;
    }
  }
  Block& b = m_cache.begin()->second;
  uint64_t id = 0;
  int rc = m_file->WriteImpl(FileOffset(b.pos), b.buffer, b.length, &id, this, OnWrite);
  if (rc != SUCCESS) {
    setState(kFailed);
    return;
  }
  m_opId = id;
  m_opPos = static_cast<int64_t>(b.pos);
}

void tavTailFile::OnWrite(int32_t result, AsynFile*, AsynFileOp& op, void* data) {
  static_cast<tavTailFile*>(op.owner)->respWrite(result, static_cast<TAG_FS_IO_PARAM*>(data)->done);
}

void tavTailFile::respWrite(int32_t result, uint32_t done) {
  auto it = m_cache.find(static_cast<uint64_t>(m_opPos));
  // Cleared before setState or handleFile can run, as both take a nonzero id for a write still in
  // flight.
  m_opId = 0;
  int64_t pos = m_opPos;
  m_opPos = -1;
  if (it == m_cache.end()) {
    setState(kFailed);
    return;
  }
  uint32_t length = it->second.length;
  // The buffer belongs to the finished write: its completion releases it.
  m_cache.erase(it);
  if (result != 0 || done != length) {
    setState(kFailed);
    return;
  }
  m_written += range(static_cast<uint64_t>(pos), length);
  handleFile();
}

void tavTailFile::handleMergeCache() {
  DataFile* df = m_owner->TailDataFile();
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    Block b = it->second;
    if (m_opId != 0 && static_cast<uint64_t>(m_opPos) == b.pos) {
      // The buffer travels with the write in flight: copy it, then withdraw the write
      // (its completion releases the original).
      char* copy = data_memory_alloc_buffer(m_taskId, b.length);
      if (copy == nullptr) {
        if (m_state != kFailed) {
          // setState runs this method again from the start and empties m_cache, which leaves the
          // iterator here stale; hence the return.
          setState(kFailed);
          return;
        }
        // Already failing: the block is given up and fetched again.
        m_file->Cancel(m_opId, nullptr);
        m_opId = 0;
        m_opPos = -1;
        it = m_cache.erase(it);
        m_owner->TailDropReceived(RangeQueue(range(b.pos, b.length)));
        continue;
      }
      memcpy(copy, b.buffer, b.length);
      m_file->Cancel(m_opId, nullptr);
      m_opId = 0;
      m_opPos = -1;
      b.buffer = copy;
    }
    it = m_cache.erase(it);
    if (df != nullptr)
      df->cacheWrite(b.buffer, b.pos, b.length);
    else
      data_memory_free_buffer(b.buffer);
  }
  m_owner->TailStartDataWrite();
}

// Moves one chunk per round: the read goes through the owner, and respMergeRead calls back here
// until m_written is empty.
void tavTailFile::handleMergeFile() {
  if (m_mergeReadId != 0)
    return;
  if (m_written.RangeQueueSize() == 0) {
    clear(true);
    // setState(kMerged) would clear a second time, so the state is set directly and the record is
    // saved after the side file is gone.
    ApplyState(kMerged);
    m_owner->TailSaveCfg();
    return;
  }
  range first = m_written.Ranges().front();
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(first.length, kMergeChunk));
  m_mergeBuffer = data_memory_alloc_buffer(m_taskId, n);
  if (m_mergeBuffer == nullptr) {
    setState(kFailed);
    return;
  }
  int64_t id = m_owner->TailRead(m_mergeBuffer, static_cast<int64_t>(first.pos), n, OnMergeRead, this);
  if (id <= 0) {
    data_memory_free_buffer(m_mergeBuffer);
    m_mergeBuffer = nullptr;
    setState(kFailed);
    return;
  }
  m_mergeReadId = static_cast<uint64_t>(id);
}

void tavTailFile::OnMergeRead(CompleteParam* param) { static_cast<tavTailFile*>(param->user)->respMergeRead(param); }

void tavTailFile::respMergeRead(CompleteParam* param) {
  // clear sets the id to 0 before it cancels the read, so an answer to a withdrawn read stops
  // here.
  if (param->request_id != m_mergeReadId)
    return;
  // Taken out of the member, because clear, reached through setState, frees m_mergeBuffer too.
  char* buffer = m_mergeBuffer;
  m_mergeBuffer = nullptr;
  m_mergeReadId = 0;
  range want(static_cast<uint64_t>(param->position), static_cast<uint64_t>(param->length));
  // Only what the side file still holds moves: a range dropped while the read waited
  // (a bad range) left the written set and is fetched again, so its old bytes in the
  // buffer must not reach the data file.
  RangeQueue keep;
  m_written.SameTo(want, keep);
  if (param->result != 0 || !param->filled.IsContain(keep)) {
    data_memory_free_buffer(buffer);
    // A cancelled read says nothing against the side file: m_written and the state stay as they
    // are.
    if (param->result != WYR_ERR_MSG_CANCELLED)
      setState(kFailed);
    return;
  }
  DataFile* df = m_owner->TailDataFile();
  if (df == nullptr) {
    data_memory_free_buffer(buffer);
    setState(kFailed);
    return;
  }
  // An untouched chunk is handed over without a copy. If [1200, 1300) was dropped from [1000,
  // 2000), the pieces [1000, 1200) and [1300, 2000) are copied instead, from buffer offsets 0 and
  // 300.
  if (keep.RangeQueueSize() == 1 && keep.Ranges()[0] == want) {
    df->cacheWrite(buffer, want.pos, static_cast<uint32_t>(want.length));
  } else {
    for (const range& r : keep.Ranges()) {
      char* piece = data_memory_alloc_buffer(m_taskId, static_cast<uint32_t>(r.length));
      if (piece == nullptr) {
        // Not moved, so not kept: the piece leaves the received set with the rest of
        // the tail and is fetched again.
        data_memory_free_buffer(buffer);
        setState(kFailed);
        return;
      }
      memcpy(piece, buffer + (r.pos - want.pos), r.length);
      // Leaves the set at once, so that a failure at a later piece does not drop bytes already
      // handed over.
      m_written -= r;
      df->cacheWrite(piece, r.pos, static_cast<uint32_t>(r.length));
    }
    data_memory_free_buffer(buffer);
  }
  m_owner->TailStartDataWrite();
  m_written -= want;
  handleMergeFile();
}

void tavTailFile::reqMerge() {
  handleMergeCache();
  handleMergeFile();
}

RangeQueue tavTailFile::getCacheData(char* buffer, uint64_t position, uint64_t length) const {
  RangeQueue copied;
  range want(position, length);
  for (const auto& [pos, b] : m_cache) {
    range overlap;
    if (!range::intersection(range(b.pos, b.length), want, overlap))
      continue;
    memcpy(buffer + (overlap.pos - position), b.buffer + (overlap.pos - b.pos), overlap.length);
    copied += overlap;
  }
  return copied;
}

void tavTailFile::CancelData(const range& r) {
  if (m_state == kOff)
    return;
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    range overlap;
    if (!range::intersection(range(it->second.pos, it->second.length), r, overlap)) {
      ++it;
      continue;
    }
    if (m_opId != 0 && static_cast<uint64_t>(m_opPos) == it->second.pos) {
      m_file->Cancel(m_opId, nullptr);  // its completion releases the buffer
      m_opId = 0;
      m_opPos = -1;
    } else {
      data_memory_free_buffer(it->second.buffer);
    }
    it = m_cache.erase(it);
  }
  m_written -= r;
  // No answer comes for a write cancelled above, so the next one is started here.
  handleFile();
}

// Without deleteFile the side file and the positions stay. m_written is emptied either way, so a
// caller that still needs it copies it first, as setState does.
void tavTailFile::clear(bool deleteFile) {
  if (m_file != nullptr) {
    if (m_opId != 0) {
      auto it = m_cache.find(static_cast<uint64_t>(m_opPos));
      if (it != m_cache.end())
        m_cache.erase(it);  // the withdrawn write's completion releases its buffer
      m_file->Cancel(m_opId, nullptr);
      m_file->Close();
    } else {
      m_file->SyncClose();
    }
    m_file.reset();
  }
  m_opId = 0;
  m_opPos = -1;
  if (m_mergeReadId != 0) {
    uint64_t id = m_mergeReadId;
    m_mergeReadId = 0;
    m_owner->TailCancelRead(id);
  }
  data_memory_free_buffer(m_mergeBuffer);
  m_mergeBuffer = nullptr;
  for (auto& [pos, b] : m_cache)
    data_memory_free_buffer(b.buffer);
  m_cache.clear();
  m_written.Clear();
  if (deleteFile) {
    if (!m_path.empty() && wyr_file_exist(m_path.c_str()))
      wyr_delete_file(m_path.c_str());
    m_tailPos = -1;
    m_finishPos = -1;
  }
}

void tavTailFile::ApplyState(int32_t state) { m_state = state; }

// Enters a state, does its work and saves the record. The work may change the state again:
// kMerging ends as kFailed when a copy cannot be had, or at once as kMerged when the side file
// holds nothing.
void tavTailFile::setState(int32_t state) {
  m_state = state;
  switch (state) {
    case kFailed: {
      handleMergeCache();
      m_state = kFailed;  // the move above may have failed too: still failed
      // The side file's bytes leave the received set before clear empties m_written, so that they
      // are fetched again.
      RangeQueue lost = m_written;
      m_owner->TailDropReceived(lost);
      clear(true);
      break;
    }
    case kMerged:
      clear(true);
      break;
    case kMerging:
      handleMergeCache();
      if (m_state == kMerging)
        handleMergeFile();
      break;
    default:
      break;
  }
  m_owner->TailSaveCfg();
}

RangeQueue tavTailFile::CachedRanges() const {
  RangeQueue held;
  for (const auto& [pos, b] : m_cache)
    held += range(b.pos, b.length);
  return held;
}
