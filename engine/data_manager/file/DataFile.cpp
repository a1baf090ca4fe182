/*
 * Collects received buffers in a map sorted by position and hands contiguous runs to the file as
 * one write. cacheWrite only stores; reqWrite picks a run, moves it from m_cache to m_flight and
 * posts it, and respWrite clears the flight state before telling the owner, who may then call
 * reqWrite again. A nonzero m_opId marks the operation in flight and holds back the next batch.
 * There is no locking, so the members rely on being used from one thread.
 */
#include "engine/data_manager/file/DataFile.h"

#include <algorithm>
#include <cstring>

#include "engine/data_manager/file/data_errno.h"
#include "engine/data_manager/file/data_memory.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"

DataFile::DataFile(const std::string& path, IDataFileOwner* owner) : m_path(path), m_owner(owner) {
  if (Setting* s = Setting::GetInstance()) {
    s->GetInt32("P2P", "WriteQueueCount", m_writeQueueCount, 3);
    s->GetInt32("P2P", "WriteContinueRangeCount", m_writeContinueRangeCount, 2);
  }
}

DataFile::~DataFile() {
  // Operations carry this object as their owner, so they are withdrawn before it goes away.
  CancelIOAndData();
  if (m_file != nullptr && m_file->IsOpened())
    m_file->Close();
}

void DataFile::EnsureFile() {
  if (m_file == nullptr)
    m_file = std::make_unique<AsynFile>(m_path);
}

int DataFile::reqOpen(bool async, bool deleteFirst) {
  EnsureFile();
  if (m_file->IsOpened())
    return SUCCESS;
  if (async) {
    uint64_t id = 0;
    int rc = m_file->OpenFileImpl(&id, this, deleteFirst ? 1 : 0, OnOpen);
    if (rc == SUCCESS)
      m_opId = id;
    return rc;
  }
  if (m_opId != 0) {
    // An asynchronous open in flight would hand over a second descriptor: it goes.
    m_file->Cancel(m_opId, nullptr);
    m_opId = 0;
  }
  // Deleting comes before opening, since a descriptor opened first would refer to the removed
  // file. The result is ignored; the open decides success.
  if (deleteFirst)
    wyr_delete_file(m_path.c_str());
  return m_file->SyncOpen() == SUCCESS ? SUCCESS : DM_ERR_OPEN_FAILED;
}

void DataFile::OnOpen(int32_t result, AsynFile*, AsynFileOp& op, void*) {
  static_cast<DataFile*>(op.owner)->respOpen(result);
}

void DataFile::respOpen(int32_t result) {
  // Cleared before the owner is told, because DownloadFile starts writing from that call and
  // reqWrite would answer 111302.
  m_opId = 0;
  m_owner->respOpenDataFile(result, GetLastSystemErrInfo());
}

void DataFile::cacheWrite(char* buffer, uint64_t position, uint32_t length) {
  // Ownership passes to this method even for an empty block, so the buffer is released here.
  if (buffer == nullptr || length == 0) {
    data_memory_free_buffer(buffer);
    return;
  }
  // try_emplace leaves an existing entry alone and reports it through fresh, so the two lengths
  // can be compared before either buffer is given up.
  auto [it, fresh] = m_cache.try_emplace(position, Block{buffer, position, length});
  if (!fresh) {
    // Two blocks at one position: keep the longer one.
    if (it->second.length >= length) {
      data_memory_free_buffer(buffer);
      return;
    }
    data_memory_free_buffer(it->second.buffer);
    it->second = Block{buffer, position, length};
  }
}

// Below m_writeQueueCount blocks, the lowest position goes first. Otherwise the run with the most
// blocks wins, counted in blocks and not bytes. With the defaults 3 and 2, 10-byte blocks at 0,
// 100 and 110 form runs of one and two, so the batch starts at 100.
DataFile::Cache::iterator DataFile::GetPriorityWriteToFileIterator() {
  // The clamp keeps a negative setting from turning into a huge size_t.
  if (m_cache.size() < static_cast<size_t>(std::max(m_writeQueueCount, 0)))
    return m_cache.begin();
  auto best = m_cache.end();
  size_t bestLen = 0;
  auto runStart = m_cache.begin();
  size_t runLen = 0;
  uint64_t runEnd = 0;
  for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
    if (runLen > 0 && it->second.pos == runEnd) {
      ++runLen;
    } else {
      runStart = it;
      runLen = 1;
    }
    runEnd = it->second.pos + it->second.length;
    // The strict comparison lets the earlier of two equally long runs win.
    if (runLen > bestLen) {
      bestLen = runLen;
      best = runStart;
    }
  }
  // No run is long enough to be worth the jump, so writing continues from the lowest position.
  if (bestLen < static_cast<size_t>(std::max(m_writeContinueRangeCount, 0)))
    return m_cache.begin();
  return best;
}

int DataFile::reqWrite() {
  if (m_opId != 0)
    return DM_ERR_AF_BUSY;
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  if (m_cache.empty())
    return DM_ERR_AF_BAD_ARG;
  auto it = GetPriorityWriteToFileIterator();
  uint64_t start = it->second.pos;
  uint64_t end = start;
  std::vector<Block> batch;
  // The first block matches because end begins at its position; after that a gap ends the batch.
  while (it != m_cache.end() && batch.size() < kMaxBatchBlocks && it->second.pos == end) {
    int rc = m_file->CommitWriteVData(it->second.pos, it->second.buffer, it->second.length);
    if (rc != SUCCESS)
      break;  // a batch past 4 GiB - 1: the rest waits for the next one
    batch.push_back(it->second);
    end = it->second.pos + it->second.length;
    it = m_cache.erase(it);
  }
  uint64_t id = 0;
  int rc = m_file->FlushWriteVDataImpl(&id, this, OnWrite);
  if (rc != SUCCESS) {
    // Nothing was posted: the blocks go back to the cache, the batch is emptied.
    for (const Block& b : batch)
      m_cache.emplace(b.pos, b);
    m_file->ForgetBatch();
    return rc;
  }
  // Recorded only once the write is posted. These entries let getCacheData still read the bytes,
  // but the operation now owns the buffers, so they must not be freed through m_flight.
  for (const Block& b : batch) {
    m_flight.push_back(b);
    m_flightRanges += range(b.pos, b.length);
  }
  m_opId = id;
  m_batchPos = start;
  m_batchLength = end - start;
  m_batchBlocks = static_cast<uint32_t>(batch.size());
  // A later run may be written before an earlier one, so the maximum is kept and not the latest
  // end.
  m_lastDataPos = std::max(m_lastDataPos, end);
  return SUCCESS;
}

void DataFile::OnWrite(int32_t result, AsynFile*, AsynFileOp& op, void*) {
  static_cast<DataFile*>(op.owner)->respWrite(result, op);
}

void DataFile::respWrite(int32_t result, AsynFileOp& op) {
  // The buffers belong to the finished operation now: the callback releases them.
  m_flight.clear();
  // Uses the batch fields, so it has to come before they are zeroed below.
  m_flightRanges -= range(m_batchPos, m_batchLength);
  uint64_t pos = op.position;
  uint64_t length = op.length;
  m_opId = 0;
  m_batchPos = 0;
  m_batchLength = 0;
  m_batchBlocks = 0;
  // A copy, because the owner may destroy this object, and the file holding the text, during the
  // call.
  std::string err = result == 0 ? std::string() : GetLastSystemErrInfo();
  // Last: the owner may start the next batch or discard this file.
  m_owner->respDataFileWrite(result, op.entries.data(), static_cast<uint32_t>(op.entries.size()), pos, length,
                             GetWriteFileBlockNum(), err);
}

uint32_t DataFile::GetWriteFileBlockNum() const {
  return static_cast<uint32_t>(m_cache.size() + m_flightRanges.RangeQueueSize());
}

// A block leaves whole even when r touches only part of it: r = [90, 100) drops all of a block [0,
// 100). Blocks in flight are not stopped and are returned even if they overlap r;
// DownloadFile::HandleRangeError subtracts those itself.
std::vector<range> DataFile::CancelData(const range& r) {
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    range b(it->second.pos, it->second.length);
    range overlap;
    if (range::intersection(b, r, overlap)) {
      data_memory_free_buffer(it->second.buffer);
      it = m_cache.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<range> out;
  for (const auto& [pos, b] : m_cache)
    out.emplace_back(b.pos, b.length);
  for (const range& f : m_flightRanges.Ranges())
    out.push_back(f);
  return out;
}

RangeQueue DataFile::getCacheData(char* buffer, uint64_t position, uint64_t length) const {
  RangeQueue copied;
  range want(position, length);
  auto copy = [&](const Block& b) {
    range overlap;
    if (!range::intersection(range(b.pos, b.length), want, overlap))
      return;
    // Each side is offset from its own start. For a span at 100 of length 50 and a block at 120 of
    // length 100, 30 bytes go from the block's start to buffer + 20. Bytes outside the returned
    // ranges stay untouched.
    memcpy(buffer + (overlap.pos - position), b.buffer + (overlap.pos - b.pos), overlap.length);
    copied += overlap;
  };
  for (const auto& [pos, b] : m_cache)
    copy(b);
  for (const Block& b : m_flight)
    copy(b);
  return copied;
}

void DataFile::CancelIOAndData() {
  if (m_file != nullptr) {
    m_file->Cancel(m_opId, this);
  }
  // Resets the flight state without freeing m_flight's buffers, which belong to the withdrawn
  // operation and would otherwise be released twice. The file itself stays open.
  m_opId = 0;
  m_batchPos = 0;
  m_batchLength = 0;
  m_batchBlocks = 0;
  m_flight.clear();
  m_flightRanges.Clear();
  ReleaseCache();
}

void DataFile::ReleaseCache() {
  for (auto& [pos, b] : m_cache)
    data_memory_free_buffer(b.buffer);
  // Emptied along with the buffers, so that a second release, as in the destructor after an
  // explicit cancel, finds nothing to free.
  m_cache.clear();
}

int DataFile::SyncCloseFile() { return m_file != nullptr ? m_file->SyncClose() : DM_ERR_AF_BAD_ARG; }

void DataFile::SetFileName(const std::string& path) {
  // The path is kept here as well, for an AsynFile that EnsureFile creates later.
  m_path = path;
  if (m_file != nullptr)
    m_file->SetPath(path);
}

const std::string& DataFile::GetLastSystemErrInfo() const {
  // The result is a reference, so the empty text needs storage that outlives the call.
  static const std::string kNone;
  return m_file != nullptr ? m_file->GetLastSystemErrorInfo() : kNone;
}

int DataFile::preAllocFileSize(uint64_t size) { return m_file != nullptr ? m_file->preAllocFileSize(size) : 0; }

// DownloadFile::StopWriteDataFile takes this set before CancelIOAndData, which empties both
// sources.
RangeQueue DataFile::HeldRanges() const {
  RangeQueue held = m_flightRanges;
  for (const auto& [pos, b] : m_cache)
    held += range(b.pos, b.length);
  return held;
}
