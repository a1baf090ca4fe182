#include "engine/data_manager/file/DownloadFile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/bt/BtPieceManager.h"
#include "engine/data_manager/file/DownloadFileJob.h"
#include "engine/data_manager/file/data_errno.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_time.h"
#include "stat/TaskStatModule.h"

namespace {

// A test sets the clock from its own thread while the download thread reads it.
std::atomic<uint64_t (*)()> g_now_ms{nullptr};

uint64_t now_ms() {
  uint64_t (*fn)() = g_now_ms.load(std::memory_order_acquire);
  return fn != nullptr ? fn() : wyr_monotonic_ms();
}

constexpr uint64_t kMinBlock = 262144;
// The first gap between saves once bytes are on disk (see SaveGapMs).
constexpr uint64_t kFirstSaveGapMs = 1000;
constexpr uint64_t kMaxBlock = 2097152;

}  // namespace

void DownloadFile::SetClockForTest(uint64_t (*fn)()) { g_now_ms.store(fn, std::memory_order_release); }

DownloadFile::DownloadFile(uint64_t taskId, int32_t statId, IFileEventListener* listener, TaskIndexInfo* indexInfo)
    : m_taskId(taskId),
      m_statId(statId),
      m_listener(listener),
      m_indexInfo(indexInfo),
      m_channel(std::make_shared<DownloadFileChannel>()),
      m_tail(this, taskId) {
  m_channel->owner = this;
  if (Setting* s = Setting::GetInstance())
    s->GetInt64("task_config", "update_interval", m_saveIntervalMs, 10000);
  m_lastSaveMs = now_ms();
}

DownloadFile::~DownloadFile() {
  // A save that was waiting for the one in flight goes now: the file-system thread
  // runs it after that one, also while it stops.
  if (m_savePending && !m_finished && !m_path.empty())
    PostJob(DownloadFileSaveJob::kSave);
  m_channel->owner = nullptr;
  m_events.Clear();
  if (m_readOpId != 0)
    m_readBuffer.Clear();  // the withdrawn read's completion frees it
  m_readerData.reset();
  m_readerTail.reset();
  m_reads.clear();
  m_tail.clear(false);
  for (DataFile::Block& b : m_parked)
    data_memory_free_buffer(b.buffer);
  m_parked.clear();
  m_dataFile.reset();
}

// ---- Names ----

std::string DownloadFile::GetConfigName(const std::string& target) { return ConfigRecordName(target); }

std::string DownloadFile::GetTailFileName(const std::string& target) { return SideFileName(target, ".tail"); }

std::string DownloadFile::GetDataFileNameWithSuffix(const std::string& target) {
  return SideFileName(target, ".zvtd");
}

uint64_t DownloadFile::GetBlockSizeFromFileSize(uint64_t size) {
  uint64_t block = kMinBlock;
  while (block * 512 < size && block < kMaxBlock)
    block *= 2;
  return block;
}

uint64_t DownloadFile::GetBlockCountFromFileSize(uint64_t size) {
  uint64_t block = GetBlockSizeFromFileSize(size);
  return size / block + (size % block != 0 ? 1 : 0);
}

std::string DownloadFile::getDataFileName() const {
  return m_suffixMode == 1 ? GetDataFileNameWithSuffix(m_path) : m_path;
}

// ---- Set-up ----

void DownloadFile::SetStat(const char* key, uint64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_statId, key, value, 0);
}

void DownloadFile::SetFileName(const std::string& path) {
  if (path.empty())
    return;
  m_path = path;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    wyr_mkdir(path.substr(0, slash).c_str());
  if (m_dataFile != nullptr)
    m_dataFile->SetFileName(getDataFileName());
  m_tail.SetPath(getTailFileName());
}

void DownloadFile::EnsureDataFile() {
  if (m_dataFile == nullptr)
    m_dataFile = std::make_unique<DataFile>(getDataFileName(), this);
}

DataFile* DownloadFile::TailDataFile() {
  if (m_path.empty())
    return nullptr;
  EnsureDataFile();
  return m_dataFile.get();
}

int DownloadFile::SetFileSize(uint64_t size) {
  if (size > kMaxFileSize)
    return DM_ERR_FILE_TOO_LARGE;
  if (m_fileSize == size)
    return SUCCESS;
  int rc = SUCCESS;
  if (m_fileSize != kUnknownSize) {
    ClearReset();
    SetStat("OriginChange", 1);
    rc = DM_ERR_SIZE_CHANGED;
  }
  m_fileSize = size;
  SetStat("FileSize", size);
  range beyond(size, range::nlength);
  m_received -= beyond;
  m_written -= beyond;
  m_calculated -= beyond;
  m_checked -= beyond;
  m_blockSize = GetBlockSizeFromFileSize(size);
  m_blockCount = GetBlockCountFromFileSize(size);
  m_calcBcid.resize(m_blockCount * 20, '\0');
  const bool onDisk = DataOnDisk();
  if (!m_finished) {
    if (onDisk)
      reqOpenDataFile(true);
    if (IsDownloadComplete())
      SetDownloadFinished();
  }
  if (onDisk || IsOpened())
    saveCfg();
  if (m_bt != nullptr)
    m_bt->UpdateCrossFilePieceRange(size);
  return rc;
}

void DownloadFile::ClearReset() {
  m_received.Clear();
  m_written.Clear();
  m_calculated.Clear();
  m_checked.Clear();
  m_droppedInFlight.Clear();
  m_fence.Clear();
  for (DataFile::Block& b : m_parked)
    data_memory_free_buffer(b.buffer);
  m_parked.clear();
  clearAllRead();
  // Queued behind a save in flight, so that save cannot bring the record back; a
  // save still waiting would only describe the state being thrown away.
  m_savePending = false;
  if (!m_path.empty())
    PostJob(DownloadFileSaveJob::kDelete);
  if (m_dataFile != nullptr) {
    m_dataFile->CancelIOAndData();
    m_dataFile->InitLastDataPos(0);
    m_dataFile.reset();
  }
  m_fileSize = kUnknownSize;
  m_savedWritten = false;
  m_rampSaves = 0;
  m_savedAtOpen = false;
  m_blockSize = 0;
  m_blockCount = 0;
  m_calcBcid.clear();
  m_calcGcid.clear();
  m_calcCid.clear();
  m_deleteFirst = true;
  m_tail.clear(true);
  if (m_bt != nullptr) {
    m_bt->CheckedBtHashRanges().Clear();
    m_bt->CheckedCrossFileRanges().Clear();
  }
}

bool DownloadFile::DataOnDisk() const {
  return !m_openWithFirstByte || m_fileSize == 0 || m_written.RangeQueueSize() != 0 ||
         m_received.RangeQueueSize() != 0;
}

int DownloadFile::reqOpenDataFile(bool async) {
  if (m_path.empty())
    return SUCCESS;
  if (m_finished)
    return DM_ERR_AFTER_FINISH;
  EnsureDataFile();
  if (m_dataFile->IsOpened())
    return SUCCESS;
  int rc = m_dataFile->reqOpen(async, m_deleteFirst);
  if (rc == SUCCESS && !async)
    m_deleteFirst = false;
  if (rc == SUCCESS || rc == DM_ERR_AF_BAD_ARG || rc == DM_ERR_AF_HAS_FD)
    return SUCCESS;
  m_listener->OnFileOpFinish(rc, m_dataFile->GetLastSystemErrInfo());
  return rc;
}

void DownloadFile::respOpenDataFile(int32_t result, const std::string& errorText) {
  if (result == ZV_FS_FAILED) {
    m_listener->OnFileOpFinish(DM_ERR_OPEN_FAILED, errorText);
    return;
  }
  m_deleteFirst = false;
  if (!m_savedAtOpen) {
    // A record from the start, queued before any data: a disk that fills up later
    // still has the record's own space to write what is on it into.
    m_savedAtOpen = true;
    saveCfg();
  }
  if (IsDownloadComplete())
    SetDownloadFinished();
  else
    reqWriteDataFile();
}

void DownloadFile::StopWriteDataFile() {
  if (m_dataFile == nullptr)
    return;
  // Cached blocks and the withdrawn batch were never written: they leave the
  // received set and are fetched again.
  RangeQueue held = m_dataFile->HeldRanges();
  m_dataFile->CancelIOAndData();
  m_received -= held;
  m_droppedInFlight.Clear();
}

// ---- Writing ----

int DownloadFile::reqWrite(char** buffer, uint64_t position, uint32_t length, RangeQueue& newRanges) {
  newRanges.Clear();
  char* data = *buffer;
  *buffer = nullptr;
  auto refuse = [&](int rc) {
    data_memory_free_buffer(data);
    return rc;
  };
  if (data == nullptr || length == 0)
    return refuse(DM_ERR_NOTHING_NEW);
  if (m_finished || m_finishing)
    return refuse(DM_ERR_AFTER_FINISH);
  if (m_fileSize != kUnknownSize && position >= m_fileSize)
    return refuse(DM_ERR_BLOCK_BEYOND_SIZE);
  if (!IsOpened()) {
    int rc = reqOpenDataFile(true);
    if (rc != SUCCESS)
      return refuse(rc);
  }
  uint64_t end = position + length;
  if (m_fileSize != kUnknownSize)
    end = std::min(end, m_fileSize);
  range block = range::from_to(position, end);
  RangeQueue fresh;
  RangeSubRangeQueue(block, m_received, fresh);
  if (fresh.RangeQueueSize() == 0)
    return refuse(DM_ERR_NOTHING_NEW);
  // Every new piece after the first is copied into a buffer of its own (before the
  // first piece moves to the start of the block's buffer, which it keeps).
  std::vector<std::pair<char*, range>> pieces;
  const std::vector<range>& parts = fresh.Ranges();
  for (size_t i = 1; i < parts.size(); ++i) {
    uint32_t n = static_cast<uint32_t>(parts[i].length);
    char* out = data_memory_alloc_buffer(m_taskId, n);
    if (out == nullptr)
      continue;  // not cached, so not received: it is fetched again
    memcpy(out, data + (parts[i].pos - position), n);
    pieces.emplace_back(out, parts[i]);
  }
  if (parts[0].pos != position)
    memmove(data, data + (parts[0].pos - position), parts[0].length);
  pieces.emplace(pieces.begin(), data, parts[0]);
  for (const auto& [buf, r] : pieces)
    newRanges += r;
  for (const auto& [buf, r] : pieces)
    cacheWrite(buf, r.pos, static_cast<uint32_t>(r.length));
  m_received += newRanges;
  reqWriteDataFile();
  return SUCCESS;
}

void DownloadFile::cacheWrite(char* buffer, uint64_t position, uint32_t length) {
  if (m_fence.IsRangeRelevant(range(position, length))) {
    // Bytes a saved record may still vouch for: they wait for a record without them.
    m_parked.push_back(DataFile::Block{buffer, position, length});
    return;
  }
  if (m_tail.check(position, length)) {
    m_tail.reqWrite(buffer, position, length);
    return;
  }
  EnsureDataFile();
  m_dataFile->cacheWrite(buffer, position, length);
}

void DownloadFile::reqWriteDataFile() {
  if (m_dataFile == nullptr)
    return;
  int rc = m_dataFile->reqWrite();
  if (rc == SUCCESS || rc == WYR_ERR_THREAD_STOPPED || rc == DM_ERR_AF_BAD_ARG || rc == DM_ERR_AF_BUSY ||
      rc == DM_ERR_AF_NOT_OPEN)
    return;
  m_listener->OnFileOpFinish(WYR_ERR_NO_MEMORY, std::string());
}

void DownloadFile::respDataFileWrite(int32_t result, TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count,
                                     uint64_t position, uint64_t length, uint32_t pending,
                                     const std::string& errorText) {
  range batch(position, length);
  if (result != 0) {
    // 2 is a full disk; the task hears it as 111085 (fatal for a BitTorrent task),
    // any other failure as 111127. The batch stays received but not written.
    m_droppedInFlight -= batch;
    m_listener->OnFileOpFinish(result == ZV_FS_DISK_FULL ? DM_ERR_FILE_VANISHED : DM_ERR_WRITE_FAILED, errorText);
    return;
  }
  RangeQueue done(batch);
  done -= m_droppedInFlight;  // dropped while on the file-system thread: not written
  m_droppedInFlight -= batch;
  m_written += done;
  m_received += done;
  // Pieces dropped while on the file-system thread are stale bytes (a block that
  // failed its check, say) that a later write replaces: the checker must not hash
  // them as the block's content, so it sees them without their data.
  std::vector<std::pair<uint32_t, const char*>> hidden;
  uint64_t at = position;
  for (uint32_t e = 0; e < count; ++e) {
    range piece(at, entries[e].len);
    at += entries[e].len;
    if (entries[e].data != nullptr && !piece.empty() && !done.IsInnerRange(piece)) {
      hidden.emplace_back(e, entries[e].data);
      entries[e].data = nullptr;
    }
  }
  m_listener->OnFileWrite(entries, count, position, length, pending);
  for (const auto& [e, data] : hidden)
    entries[e].data = data;  // the finished write releases them
  if (IsDownloadComplete()) {
    SetDownloadFinished();
    return;
  }
  reqWriteDataFile();
  if (!m_savedWritten) {
    // The first bytes on disk get a record at once: a kill before the first interval
    // would otherwise leave a record that claims nothing and lose all of them.
    if (saveCfg()) {
      m_savedWritten = true;
      m_lastSaveMs = now_ms();
    }
    return;
  }
  MaybeSaveOnInterval();
}

uint64_t DownloadFile::SaveGapMs() const {
  // The gaps after the first bytes' record start at a second and double up to the
  // interval: a kill early in a download loses about as much as it had fetched since
  // the last save, never the whole first interval's worth, and a long download saves
  // on the interval as before.
  const uint64_t interval = static_cast<uint64_t>(m_saveIntervalMs);
  if (m_rampSaves >= 16)
    return interval;
  return std::min(interval, kFirstSaveGapMs << m_rampSaves);
}

void DownloadFile::MaybeSaveOnInterval() {
  if (m_saveIntervalMs < 0 || now_ms() - m_lastSaveMs <= SaveGapMs())
    return;
  if (saveCfg()) {
    m_lastSaveMs = now_ms();  // the save itself moves it again when it lands
    if (m_savedWritten && m_rampSaves < 16)
      ++m_rampSaves;
  }
}

// ---- Checking and completion ----

bool DownloadFile::CanCheckBcid() {
  bool can = m_blockCount > 0 && m_blockSize > 0 && m_indexInfo != nullptr && !m_indexInfo->IsOriginOnly() &&
             m_indexInfo->BCID().size() == m_blockCount * 20;
  if (static_cast<int32_t>(can) != m_lastCanCheckBcid) {
    m_lastCanCheckBcid = can ? 1 : 0;
    SetStat("CanCheckBcid", can ? 1 : 0);
  }
  return can;
}

void DownloadFile::AddCalcedBcid(const range& r, const char* hash, uint32_t hashLength) {
  if (m_blockSize == 0 || r.empty() || hash == nullptr || !m_written.IsInnerRange(r))
    return;
  uint64_t offset = r.pos / m_blockSize * hashLength;
  if (offset + hashLength > m_calcBcid.size())
    return;
  memcpy(&m_calcBcid[offset], hash, hashLength);
  m_calculated += r;
  if (m_calculated.RangeQueueSize() == 1 && m_calculated.Ranges()[0] == range(0, m_fileSize))
    SetStat("AllBcidCalced", 1);
}

void DownloadFile::AddCheckedRange(const range& r) {
  if (m_calculated.IsInnerRange(r))
    m_checked += r;
}

void DownloadFile::ClearCheckInfo() {
  m_calculated.Clear();
  m_checked.Clear();
  m_calcGcid.clear();
  m_calcCid.clear();
  if (m_bt != nullptr) {
    m_bt->CheckedBtHashRanges().Clear();
    m_bt->CheckedCrossFileRanges().Clear();
  }
}

void DownloadFile::DropFromCalculated(const range& r) {
  if (m_blockSize == 0 || !m_calculated.IsRangeRelevant(r))
    return;
  // Whole blocks leave: a block's hash covers all of it.
  uint64_t first = r.pos / m_blockSize * m_blockSize;
  uint64_t last = r.end() == range::nlength ? range::nlength : (r.end() + m_blockSize - 1) / m_blockSize * m_blockSize;
  range blocks = range::from_to(first, last);
  m_calculated -= blocks;
  m_checked -= blocks;
  // The file's ids were computed over bytes that are no longer trusted.
  m_calcGcid.clear();
  m_calcCid.clear();
}

void DownloadFile::Fence(const RangeQueue& dropped) {
  RangeQueue claimed = m_claimLanded;
  claimed += m_claimFlight;
  RangeQueue vouched;
  dropped.SameTo(claimed, vouched);
  if (vouched.RangeQueueSize() == 0)
    return;
  m_fence += vouched;
  m_fenceSeq = m_saveSeq + 1;  // the next snapshot no longer claims them
  saveCfg();
}

void DownloadFile::ReleaseParked() {
  std::vector<DataFile::Block> parked;
  parked.swap(m_parked);
  for (DataFile::Block& b : parked) {
    if (m_received.IsRangeRelevant(range(b.pos, b.length)))
      cacheWrite(b.buffer, b.pos, b.length);
    else
      data_memory_free_buffer(b.buffer);
  }
  reqWriteDataFile();
}

void DownloadFile::HandleRangeError(const range& r) {
  if (!r.empty()) {
    m_received -= r;
    m_written -= r;
    m_checked -= r;
    DropFromCalculated(r);
    m_tail.CancelData(r);
    if (m_dataFile != nullptr) {
      RangeQueue inFlight;
      m_dataFile->InFlightRanges().SameTo(r, inFlight);
      m_droppedInFlight += inFlight;
    }
    for (auto it = m_parked.begin(); it != m_parked.end();) {
      range overlap;
      if (range::intersection(range(it->pos, it->length), r, overlap)) {
        data_memory_free_buffer(it->buffer);
        it = m_parked.erase(it);
      } else {
        ++it;
      }
    }
    Fence(RangeQueue(r));
  }
  m_written.Same(m_received);
  RangeQueue received = m_written;
  if (m_dataFile != nullptr) {
    RangeQueue held(m_dataFile->CancelData(r));
    held -= m_droppedInFlight;
    received += held;
  }
  for (const DataFile::Block& b : m_parked)
    received += range(b.pos, b.length);
  received += m_tail.GetWritedRange();
  received += m_tail.CachedRanges();
  m_received.Swap(received);
  // checked ⊆ calculated ⊆ written.
  RangeQueue lost;
  m_calculated.SubTo(m_written, lost);
  for (const range& l : lost.Ranges())
    DropFromCalculated(l);
  m_checked.Same(m_calculated);
}

void DownloadFile::HandleRangesError(const RangeQueue& set) {
  RangeQueue copy = set;
  for (const range& r : copy.Ranges())
    HandleRangeError(r);
}

bool DownloadFile::IsDownloadComplete() {
  if (m_fileSize == kUnknownSize)
    return false;
  if (m_finished)
    return true;
  if (m_dataFile == nullptr || !m_dataFile->IsOpened() || m_dataFile->IsIOBusy() || m_finishing)
    return false;
  if (m_fileSize == 0)
    return true;
  range whole(0, m_fileSize);
  auto isWhole = [&](const RangeQueue& q) { return q.RangeQueueSize() == 1 && q.Ranges()[0] == whole; };
  if (!isWhole(m_written))
    return false;
  if (m_bt != nullptr) {
    RangeQueue checked = m_checked;
    checked += m_bt->GetCheckedBtHashRangeList();
    return isWhole(checked) && isWhole(m_calculated) && !m_calcGcid.empty() && !m_calcCid.empty();
  }
  if (CanCheckBcid() && m_checkFlag)
    return isWhole(m_checked) && !m_calcGcid.empty() && !m_calcCid.empty();
  return isWhole(m_calculated) && m_calcGcid.size() == 20 && m_calcCid.size() == 20;
}

void DownloadFile::SetDownloadFinished() {
  if (m_finished || m_finishing || m_dataFile == nullptr || m_dataFile->IsIOBusy())
    return;
  auto* job = new DownloadFileSaveJob();
  job->kind = DownloadFileSaveJob::kFinish;
  job->channel = m_channel;
  job->recordPath = getConfigName();
  job->size = m_fileSize;
  job->rename = m_suffixMode == 1;
  job->dataPath = getDataFileName();
  job->targetPath = m_path;
  if (AsynFile* f = m_dataFile->GetAsynFile(); f != nullptr && f->IsOpened())
    job->dataFd = dup(static_cast<int>(f->GetOpenFd()));
  m_savePending = false;
  m_finishing = true;
  PostDownloadFileJob(job);
}

void DownloadFile::onCheckResult() {
  if (IsDownloadComplete()) {
    SetDownloadFinished();
    return;
  }
  MaybeSaveOnInterval();
}

void DownloadFile::TailDropReceived(const RangeQueue& ranges) {
  m_received -= ranges;
  m_written.Same(m_received);
}

// ---- Record saving ----

void DownloadFile::Snapshot(tagConfigEntity& e, TailRecord& tail) const {
  e.FileSize = m_fileSize == kUnknownSize ? -1 : static_cast<int64_t>(m_fileSize);
  if (m_indexInfo != nullptr) {
    e.Cid = m_indexInfo->CID();
    e.Gcid = m_indexInfo->GCID();
    e.Bcid = m_indexInfo->BCID();
    e.GcidLevel = static_cast<int32_t>(m_indexInfo->GCIDLevel());
    e.ControlFlag = static_cast<int32_t>(m_indexInfo->ControlFlag());
    e.OnlyUseOrigion = m_indexInfo->IsOriginOnly() ? 1 : 0;
  }
  e.Url = m_url;
  e.CalcBcid = m_calcBcid;
  e.Suffix = m_suffixMode;
  e.OriginValidator = m_originValidator;
  e.rqWrited = m_written;
  e.rqCheckedBcid = m_checked;
  if (m_bt != nullptr)
    e.rqCheckedBT = m_bt->GetCheckedBtHashRangeList();
  const RangeQueue& tw = m_tail.GetWritedRange();
  if (tw.RangeQueueSize() > 0 && wyr_file_exist(getTailFileName().c_str())) {
    tail.present = true;
    tail.written = tw;
    tail.tailPos = m_tail.GetTailPos();
    tail.finishPos = m_tail.GetFinishPos();
  }
}

bool DownloadFile::PostJob(int kind) {
  auto* job = new DownloadFileSaveJob();
  job->kind = kind;
  job->channel = m_channel;
  job->recordPath = getConfigName();
  if (job->recordPath.empty()) {
    delete job;
    return false;
  }
  if (kind == DownloadFileSaveJob::kSave) {
    Snapshot(job->entity, job->tail);
    job->bt = m_bt != nullptr;
    job->claim = job->entity.rqWrited;
    job->claim += job->tail.written;
    job->seq = ++m_saveSeq;
    // The flush runs on the file-system thread over a descriptor of its own, so a
    // close of the data file meanwhile cannot pull it away.
    if (m_dataFile != nullptr) {
      AsynFile* f = m_dataFile->GetAsynFile();
      if (f != nullptr && f->IsOpened())
        job->dataFd = dup(static_cast<int>(f->GetOpenFd()));
    }
    m_claimFlight += job->claim;
    ++m_saveInFlight;
  }
  PostDownloadFileJob(job);
  return true;
}

bool DownloadFile::saveCfg() {
  if (m_finished || m_finishing || m_path.empty())
    return false;
  if (m_saveInFlight > 0) {
    m_savePending = true;  // folded into the next save
    return true;
  }
  return PostJob(DownloadFileSaveJob::kSave);
}

void DownloadFile::OnJobAnswerForChannel(DownloadFileSaveJob* job) {
  switch (job->kind) {
    case DownloadFileSaveJob::kSave: {
      if (m_saveInFlight > 0)
        --m_saveInFlight;
      if (m_saveInFlight == 0)
        m_claimFlight.Clear();
      if (job->result == SUCCESS) {
        m_claimLanded = job->claim;
        m_lastSaveMs = now_ms();
        if (m_fence.RangeQueueSize() > 0 && job->seq >= m_fenceSeq) {
          m_fence.Clear();
          ReleaseParked();
        }
      }
      if (m_savePending && m_saveInFlight == 0) {
        m_savePending = false;
        saveCfg();
      }
      break;
    }
    case DownloadFileSaveJob::kDelete:
      m_claimLanded.Clear();
      break;
    case DownloadFileSaveJob::kFinish: {
      m_finishing = false;
      if (job->result != SUCCESS) {
        // The record stays; the task decides (111127 is a write failure it handles).
        m_listener->OnFileOpFinish(job->result, job->err);
        return;
      }
      if (m_dataFile != nullptr) {
        m_dataFile->CancelIOAndData();
        m_dataFile->SyncCloseFile();
        m_dataFile.reset();
      }
      m_claimLanded.Clear();
      m_finished = true;
      m_listener->OnFileOpFinish(SUCCESS, std::string());  // last: the owner may end here
      return;
    }
  }
}

void DownloadFile::OnPostAsynEvent(IAsynEvent* event) {
  if (m_events.BindEvent(event) != SUCCESS)
    delete event;
}
