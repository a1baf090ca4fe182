/*
 * Carries a task's bytes from its sources into the download file, and the checkers' verdicts back
 * to those sources. ComiteWriteOperator hands each block to m_file and credits the newly accepted
 * ranges to the source. File events then drive the checker, whose result arrives in
 * OnCheckBcidResult: a good block is marked checked, a bad one is dropped and traced through the
 * credited ranges to decide who is blamed and who may fetch it again. Whenever bytes are dropped
 * the checker must hear of it, so drops go through Dropping and its callers. In try-fix mode,
 * bytes not credited to the origin are dropped at set points.
 */
#include "engine/data_manager/manager/P2spDataManager.h"

#include <new>

#include "engine/data_manager/file/data_memory.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "runtime/platform/StringHelper.h"
#include "stat/TaskStatModule.h"

namespace {
constexpr int kSizeChanged = 111150;
constexpr int kTooManyBadBlocks = 111179;
constexpr uint32_t kMaxBlockFailures = 5;
// At exactly this GCIDLevel a bad block follows the strict path, where its fifth failure ends the
// task. At other levels the three origin handlers decide and the failure count ends nothing.
constexpr uint32_t kTrustedGcidLevel = 100;
constexpr uint32_t kPartOriginTryFixBit = 8;

bool IsAnti(IResource* r) { return r->m_comeFrom == RCF_ANTIHACK || r->m_comeFrom == RCF_ANTIHTTPS; }
}  // namespace

P2spDataManager::P2spDataManager(IDataManagerEvent* event, uint64_t taskId, int32_t statId, bool check,
                                 TaskIndexInfo* index)
    : m_event(event),
      m_taskId(taskId),
      m_statId(statId),
      m_check(check),
      m_index(index),
      m_file(taskId, statId, this, index),
      m_checkView(&m_file, index),
      m_speed(100, 50) {
  // A download leaves nothing in the folder until its first byte comes.
  m_file.SetOpenWithFirstByte(true);
}

P2spDataManager::~P2spDataManager() {
  Uninit();
  m_resRanges.clear();
  m_antiResRanges.clear();
  m_errorMap.clear();
}

void P2spDataManager::SetStat(const char* key, uint64_t value, int32_t mode) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_statId, key, value, mode);
}

void P2spDataManager::Init() {
  CreateTaskCheckerAndStart();
  m_reader = std::make_unique<ReadDataFile>(&m_checkView, this);
  m_reader->Init();
}

// The checker and reader hold a pointer to m_checkView, and the play data one to m_file, so all
// three go before those members are destroyed.
void P2spDataManager::Uninit() {
  m_checker.reset();
  m_reader.reset();
  m_vod.reset();
}

void P2spDataManager::CreateTaskCheckerAndStart() {
  m_file.SetCheckFlag(m_check);
  m_checker = std::make_unique<P2spTaskChecker>(&m_checkView, this, static_cast<uint32_t>(m_statId), m_check);
  m_checker->Start();
}

// ---- Drops.

template <typename Fn>
void P2spDataManager::Dropping(Fn&& fn) {
  // Compares the sets before and after fn, so the checker learns what was really lost even when fn
  // drops more than it was asked to. If the written set shrinks from [0, 300) to [0, 200), it is
  // told of [200, 300). Calculated ranges are compared as well, since they can shrink while the
  // bytes stay written.
  RangeQueue before = m_file.GetWritedRanges();
  RangeQueue calcBefore = m_file.GetCalcedRanges();
  fn();
  before -= m_file.GetWritedRanges();
  calcBefore -= m_file.GetCalcedRanges();
  before += calcBefore;
  if (m_checker)
    for (const range& r : before.Ranges())
      m_checker->OnRangeDropped(r);
}

// The checker can be told of the same range twice, once from the comparison in Dropping and once
// here, so OnRangeDropped has to accept repeats.
void P2spDataManager::DropRange(const range& r) {
  Dropping([&] { m_file.HandleRangeError(r); });
  if (m_checker)
    m_checker->OnRangeDropped(r);  // also bytes still held in memory, not yet written
}

void P2spDataManager::DropRanges(const RangeQueue& set) {
  Dropping([&] { m_file.HandleRangesError(set); });
  if (m_checker)
    for (const range& r : set.Ranges())
      m_checker->OnRangeDropped(r);
}

void P2spDataManager::KeepOnly(const RangeQueue& keep) {
  // With [0, 500) received and [0, 200) to keep, [200, 500) is dropped. Received bytes credited to
  // nobody are dropped too unless keep covers them.
  RangeQueue drop = m_file.GetRecvedRanges();
  drop -= keep;
  // The dropped bytes leave every set, the write cache and the tail file; the rebuild
  // then keeps checked within calculated within written within received.
  DropRanges(drop);
  Dropping([&] { m_file.HandleRangeError(range()); });
}

// ---- Blocks from sources.

int P2spDataManager::ComiteWriteOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) {
  if (SpeedLimitor* s = SpeedLimitor::GetInstance())
    s->AddDownloadBytes(length);
  // The speed counter takes 32 bits, so a longer block is counted as UINT32_MAX instead of
  // wrapping to a small number.
  m_speed.add_bytes(static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)));
  RangeQueue fresh;
  int rc = -1;
  if (length <= UINT32_MAX) {
    rc = m_file.reqWrite(buffer, position, static_cast<uint32_t>(length), fresh);
  } else {
    // The buffer belongs to this method whatever happens. reqWrite takes it over in the other
    // branch; here nobody else would free it.
    data_memory_free_buffer(*buffer);
    *buffer = nullptr;
  }
  // Only the ranges reported in fresh are credited, not the whole block, so a source is not blamed
  // for bytes it did not add. Origin, anti and other sources are kept apart because error handling
  // treats each group differently.
  if (rc == 0 && source != nullptr && fresh.RangeQueueSize() != 0) {
    if (source->m_comeFrom == RCF_ORIGIN) {
      m_originRanges += fresh;
      m_lastOrigin = source;
    } else if (IsAnti(source)) {
      m_antiResRanges[source] += fresh;
    } else {
      m_resRanges[source] += fresh;
    }
  }
  if (rc == 0 && m_vod)
    m_vod->HandleSessionDownload();
  m_event->NotifyTaskInfoChanged(0);
  return 0;
}

int P2spDataManager::ComiteVelmorazOperator(IResource*, char** buffer, uint64_t position, uint64_t length) {
  if (SpeedLimitor* s = SpeedLimitor::GetInstance())
    s->AddDownloadBytes(length);
  m_speed.add_bytes(static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)));
  RangeQueue fresh;
  if (length > UINT32_MAX) {
    data_memory_free_buffer(*buffer);
    *buffer = nullptr;
    return -1;
  }
  // The fresh ranges are not credited to anyone. Such bytes are therefore never traced to a
  // source, and in try-fix mode they count as not coming from the origin.
  return m_file.reqWrite(buffer, position, static_cast<uint32_t>(length), fresh);
}

// ---- Sets and information.

void P2spDataManager::GetUncompleteRangeQueue(RangeQueue& out) {
  out.Clear();
  uint64_t size = m_file.GetFileSize();
  if (size == DownloadFile::kUnknownSize || size == 0)
    return;
  out += range(0, size);
  out -= m_file.GetRecvedRanges();
}

void P2spDataManager::GetRecvedRangeQueue(RangeQueue& out) const { out = m_file.GetRecvedRanges(); }

void P2spDataManager::GetWritedRangeQueue(RangeQueue& out) const {
  out = m_file.GetWritedRanges();
  out += const_cast<DownloadFile&>(m_file).GetTailFile().GetWritedRange();
}

void P2spDataManager::GetCheckedRangeQueue(RangeQueue& out) const { out = m_file.GetCheckedRanges(); }

void P2spDataManager::GetInfoForVodTask(RangeQueue& written, RangeQueue& tailWritten, long long& tailPos) const {
  auto& tail = const_cast<DownloadFile&>(m_file).GetTailFile();
  written = m_file.GetWritedRanges();
  tailWritten = tail.GetWritedRange();
  tailPos = tail.GetTailPos();
}

int P2spDataManager::GetCheckInfo(std::string& cid, std::string& gcid, std::string& blockHashes) const {
  // The outputs are touched only when all three values are present, so on -1 the caller's strings
  // keep their old contents.
  if (m_file.GetCalcedCid().empty() || m_file.GetCalcedGcid().empty() || m_file.GetCalcedBcid().empty())
    return -1;
  cid = m_file.GetCalcedCid();
  gcid = m_file.GetCalcedGcid();
  blockHashes = m_file.GetCalcedBcid();
  return 0;
}

int P2spDataManager::GetCheckInfo(std::string& cid, std::string& gcid) const {
  if (m_file.GetCalcedCid().empty() || m_file.GetCalcedGcid().empty())
    return -1;
  cid = m_file.GetCalcedCid();
  gcid = m_file.GetCalcedGcid();
  return 0;
}

void P2spDataManager::GetDownloadDataInfo(uint64_t& size, uint64_t& received, uint64_t& written, uint64_t& speed) {
  size = m_file.GetFileSize();
  received = m_file.GetRecvedRanges().AllRangeLength();
  // Counts the data file's written set alone, whereas GetWritedRangeQueue also adds what lies in
  // the tail's side file.
  written = m_file.GetWritedRanges().AllRangeLength();
  speed = m_speed.speed_value();
}

void P2spDataManager::GetTaskLocalFileInfo(uint64_t& size, std::string& cid, std::string& gcid, std::string& path) {
  size = m_file.GetFileSize();
  cid = m_file.GetCalcedCid();
  gcid = m_file.GetCalcedGcid();
  path = m_file.GetFileName();
}

// ---- Task life.

int P2spDataManager::SetTaskSize(uint64_t size) {
  // Taken before SetFileSize, so that the test below sees how far the written bytes reached before
  // the file reacted to the new size.
  range bound = m_file.GetWritedRanges().Bound();
  int rc = m_file.SetFileSize(size);
  if (rc == kSizeChanged && m_checker)
    m_checker->ResetCheckInfo();
  m_advice.SetTaskSize(size);
  if (m_tryFix && m_index != nullptr && m_index->BCID().empty()) {
    const RangeQueue& w = m_file.GetWritedRanges();
    // In try-fix mode without block hashes, a single written range ending exactly at the size
    // triggers the drop of non-origin bytes. So does a size below the old extent, say 800 when
    // bytes reached 1000, if the index became ready without a query.
    if (w.RangeQueueSize() == 1 && w.Ranges()[0].end() == size) {
      DropUntrustDataAtTryFixMode();
      return rc;
    }
    if (m_index->ReadySource() == INDEX_READY_WITHOUT_QUERY && w.RangeQueueSize() != 0 && size < bound.end())
      DropUntrustDataAtTryFixMode();
  }
  if (m_checker)
    m_checker->TryToCalc();
  return rc;
}

void P2spDataManager::ResetTaskSize() {
  // The credits and error entries describe bytes that are about to be cleared. Left in place, they
  // would blame sources for blocks fetched anew.
  m_originRanges.Clear();
  m_resRanges.clear();
  m_antiResRanges.clear();
  m_errorMap.clear();
  if (m_checker)
    m_checker->ResetCheckInfo();
  m_file.ClearReset();
}

void P2spDataManager::InvalidOrigin() {
  // What the origin delivered leaves every set, not only the received one, so that
  // the file can never finish on it.
  RangeQueue origin = m_originRanges;
  // The copy above lets the credit set be emptied first. The empty range passed at the end asks
  // the file for the same rebuild as in KeepOnly.
  m_originRanges.Clear();
  DropRanges(origin);
  Dropping([&] { m_file.HandleRangeError(range()); });
}

void P2spDataManager::InvalidMultiSource() {
  KeepOnly(m_originRanges);
  if (m_checker)
    m_checker->CheckErrorClearInfo();
  m_errorMap.clear();
}

void P2spDataManager::SetFileName(const std::string& path) {
  // The first name wins; later calls are ignored once the file has a name.
  if (!m_file.GetFileName().empty())
    return;
  m_file.SetFileName(path);
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_statId, "Filename", path);
}

void P2spDataManager::SetOrginalUrl(const std::string& url) {
  m_url = url;
  m_file.SetUrl(url);
  m_advice.SetOrginalUrl(url);
}

void P2spDataManager::SetFileNameAdviceTools(const FileNameAdviceTools& tools) {
  m_advice.SetContentTypes(tools.types);
  m_readHead = tools.read_head;
}

void P2spDataManager::OnHttpGetHeader(HttpResource* source, int status, int code,
                                      const RCPtr<HttpResponseHeader>& head) {
  if (m_readHead == nullptr || source == nullptr || !head)
    return;
  FileNameAdvice::Head h;
  // Status and code are filled in after the reader has run, so the caller's values stand whatever
  // it put there.
  m_readHead(source, *head, h);
  h.status = status;
  h.code = code;
  m_advice.OnHttpGetHeader(h);
}

void P2spDataManager::Stop() {
  // Writing stops first, inside Dropping, because stopping can take ranges out of the sets. The
  // try-fix drop has to come before saveCfg, or the saved record would still claim the bytes it
  // removes.
  Dropping([&] { m_file.StopWriteDataFile(); });
  if (m_checker)
    m_checker->Stop();
  if (m_reader)
    m_reader->UnInit();
  if (m_tryFix && (m_index == nullptr || m_index->BCID().empty()))
    DropUntrustDataAtTryFixMode();
  m_file.saveCfg();
}

int P2spDataManager::LoadCfg(bool checkUrl) {
  m_file.loadCfg(checkUrl);
  return 0;
}

void P2spDataManager::SetCheck(int check) {
  if (check != 0 && m_checker)
    m_checker->TryToCheck();
}

void P2spDataManager::NotifyLoadCfgSucc() {
  uint64_t size = 0;
  if (m_index != nullptr && m_index->FileSize(size))
    m_file.SetFileSize(size);
  if (m_checker)
    m_checker->TryToCalc();
  m_event->NotifyTaskInfoChanged(0);
}

void P2spDataManager::ResetFileInfo() {
  if (m_checker)
    m_checker->ResetCheckInfo();
  m_file.ClearReset();
}

int P2spDataManager::OpenFile() {
  // Returns 0 without opening anything when there is no name or no data on disk yet, so a resumed
  // or new task does not create an empty file here.
  if (m_file.GetFileName().empty() || !m_file.DataOnDisk())
    return 0;
  return m_file.reqOpenDataFile(true);
}

void P2spDataManager::AbandonRecvedData(IResource* source) {
  if (source == nullptr)
    return;
  bool any = false;
  if (source->m_comeFrom == RCF_ORIGIN) {
    any = m_originRanges.RangeQueueSize() != 0;
    // DropRanges takes the set by reference, so the credits are cleared only after the drop. The
    // value of any is read earlier, while the set still shows whether this source delivered
    // something.
    DropRanges(m_originRanges);
    m_originRanges.Clear();
  } else {
    auto it = m_resRanges.find(source);
    if (it != m_resRanges.end()) {
      any = it->second.RangeQueueSize() != 0;
      RangeQueue set = it->second;
      it->second.Clear();
      DropRanges(set);
    }
  }
  if (any && m_checker)
    m_checker->CheckErrorClearInfo();
}

void P2spDataManager::AbandonRecvedData(const std::vector<IResource*>& sources) {
  for (IResource* s : sources)
    AbandonRecvedData(s);
}

// ---- Readers and play data.

bool P2spDataManager::GetDataWithRange(GetDataListener* listener, const range& r, char** buffer) {
  if (!m_reader) {
    *buffer = nullptr;
    return false;
  }
  return m_reader->GetFileData(listener, r, buffer);
}

void P2spDataManager::CancelReadFileDataMsg(GetDataListener* listener) {
  if (m_reader)
    m_reader->CancelReadFileDataMsg(listener);
}

void P2spDataManager::OnReadData(int result, GetDataListener* listener, const range& r, const char* data) {
  // A failed read is passed on as well: a peer's request is answered either way.
  if (listener != nullptr)
    listener->OnGetData(result, result == 0 ? r : range(), result == 0 ? data : nullptr);
}

int P2spDataManager::DoSessionDownload(ISessionListener* session) {
  // The play data is made at the first session only. A failed allocation gives -1 instead of an
  // exception.
  if (!m_vod)
    m_vod.reset(new (std::nothrow) VodData(&m_file, static_cast<uint32_t>(m_taskId)));
  if (!m_vod)
    return -1;
  return m_vod->DoSessionDownload(session);
}

int P2spDataManager::OnSessionUninit(ISessionListener* session) {
  return m_vod ? m_vod->OnSessionUninit(session) : -1;
}

int P2spDataManager::GetPriorRangeQueue(RangeQueue& out, int& id) const {
  if (!m_vod) {
    out.Clear();
    id = -1;
    return -1;
  }
  return m_vod->GetNeedDownloadRangeQueue(out, id);
}

// ---- File events.

void P2spDataManager::OnFileOpen(int32_t) {
  if (m_checker)
    m_checker->TryToCalc();
}

void P2spDataManager::OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t position,
                                  uint64_t length, uint32_t pending) {
  // The task hears of the written batch before the checker does, and the try-fix drop comes last,
  // so both see the batch while its bytes are still in the written set.
  m_event->NotifyDataWritten(m_file.GetWritedRanges(), count, position, length, pending);
  if (m_checker)
    m_checker->OnFileWrite(entries, count, position, length);
  if (m_tryFix && (m_index == nullptr || m_index->BCID().empty())) {
    const RangeQueue& w = m_file.GetWritedRanges();
    if (w.RangeQueueSize() == 1 && w.Ranges()[0].pos == 0 && w.Ranges()[0].length == m_file.GetFileSize())
      DropUntrustDataAtTryFixMode();
  }
}

void P2spDataManager::OnFileOpFinish(int32_t code, const std::string& errorText) {
  if (m_vod)
    m_vod->HandleFileFinish();
  // A failed file job (a full disk, a vanished file) ends the checking too: nothing
  // more is read or claimed.
  if (code != 0 && m_checker)
    m_checker->Stop();
  m_event->NotifyTaskFinish(code, errorText);
}

void P2spDataManager::OnLoadCfg(int32_t code, bool reset) {
  // A state rebuilt without its record turns on try-fix mode, in which restored bytes carry no
  // origin credit and can be dropped. No method defined here turns it off again.
  if (reset)
    m_tryFix = true;
  m_event->NotifyLoadCfg(code, reset);
}

// ---- Hash results.

void P2spDataManager::OnCheckBcidResult(const range& block, int ok) {
  // The finish was decided on the bytes as they are and is moving the file into place:
  // a check ending now (over digests that came a moment late) must not drop its
  // ranges, ask for other sources or end the task a second time.
  if (m_file.IsFinishBegun())
    return;
  if (ok) {
    m_file.AddCheckedRange(block);
  } else {
    SetStat("CheckErrorNum", 1, 1);
    SetStat("AllBcidCalced", 0, 0);
    // The bad bytes leave the file's sets before the task is told, so that by then they already
    // count as missing and can be fetched again. onCheckResult follows in both cases, once the
    // sets are up to date.
    DropRange(block);
    HandleCheckBlockError(block);
  }
  m_file.onCheckResult();
}

void P2spDataManager::OnCalcedGcid(const std::string& gcid) {
  m_file.SetCalcedGcid(gcid);
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_statId, "RealGcid", StringHelper::ToHex(gcid));
  // Either content id can be the last thing the file was waiting for, so this handler and
  // OnCalcedCid both test for completion.
  if (m_file.IsDownloadComplete())
    m_file.SetDownloadFinished();
}

void P2spDataManager::OnCalcedCid(const std::string& cid) {
  m_file.SetCalcedCid(cid);
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_statId, "RealCid", StringHelper::ToHex(cid));
  if (m_file.IsDownloadComplete())
    m_file.SetDownloadFinished();
}

// ---- Try-fix mode.

void P2spDataManager::DropUntrustDataAtTryFixMode() {
  uint64_t size = m_file.GetFileSize();
  uint64_t bs = m_file.GetBlockSize();
  if (size == DownloadFile::kUnknownSize || bs == 0)
    return;
  RangeQueue untrusted = m_file.GetWritedRanges();
  untrusted -= m_originRanges;
  if (untrusted.RangeQueueSize() == 0)
    return;
  range last = untrusted.Ranges().back();
  uint64_t end = last.end();
  // Rounds the end of the last range up to a block boundary: with blocks of 100, [250, 310) grows
  // to [250, 400), so origin bytes in the rest of that block go as well. If the sum wraps, the
  // result falls below end and range::nlength is used.
  uint64_t rounded = (end + bs - 1) / bs * bs;
  if (rounded < end)
    rounded = range::nlength;
  untrusted += range::from_to(last.pos, rounded);
  DropRanges(untrusted);
}

// ---- Error-block correction.

void P2spDataManager::Blame(IResource* source, const range& block) {
  source->m_errorBlocks += block;
  source->m_errorBlockCount += 1;
}

IResource* P2spDataManager::SoleSourceOf(const range& block) const {
  IResource* sole = nullptr;
  // Only m_resRanges is searched, so bytes from the origin or an anti source do not affect the
  // answer. Null means either no such source or several.
  for (const auto& [res, set] : m_resRanges) {
    if (!set.IsRangeRelevant(block))
      continue;
    if (sole != nullptr)
      return nullptr;  // more than one: nobody is blamed
    sole = res;
  }
  return sole;
}

// If such an origin has delivered [0, 500), a block at 300 gives true, while one at 600 gives
// false because the origin is still on its way there.
bool P2spDataManager::OriginCannotServe(const range& block) const {
  // An origin without byte ranges that has delivered up to the block must start over
  // from 0 to reach it again, so the block is not kept for the origin alone.
  return m_lastOrigin != nullptr && !m_lastOrigin->IsSupportRange() && m_originRanges.Bound().end() >= block.pos;
}

void P2spDataManager::RemoveResFromErrorBlockMap(IResource* source) {
  // A blamed source loses every correction it was assigned, not only the block that failed, which
  // frees those blocks for other sources.
  for (auto& [r, e] : m_errorMap)
    if (e.m_assignedRes == source)
      e.m_assignedRes = nullptr;
}

void P2spDataManager::HandleCheckBlockError(const range& block) {
  // The entry survives between failures, so m_failCount adds up over repeated fetches of the same
  // block. The whole-origin handler may clear the map, so this reference must not be used after
  // that branch.
  ErrorCorrectInfo& entry = m_errorMap[block];
  entry.m_failCount += 1;
  uint32_t level = m_index != nullptr ? m_index->GCIDLevel() : 0;
  if (level != kTrustedGcidLevel) {
    if (m_originRanges.IsInnerRange(block))
      HandleWholeOrigionBlockError(block);
    else if (m_originRanges.IsRangeRelevant(block))
      HandlePartOrigionBlockError(block, m_errorMap[block]);
    else
      HandleNotOrigionBlockError(block, m_errorMap[block]);
    // Runs after the handlers because SoleSourceOf reads these sets. Once the block is removed,
    // its next failure is traced only to those who deliver it from now on.
    for (auto& [res, set] : m_resRanges)
      set -= block;
    return;
  }
  m_event->NotifyHasErrorBlock();
  // On this path the block is opened to all sources again after each failure, with no one
  // assigned.
  entry.m_assignedRes = nullptr;
  entry.m_originOnly = 0;
  if (entry.m_failCount >= kMaxBlockFailures) {
    m_event->NotifyTaskFinish(kTooManyBadBlocks, std::string());
    return;
  }
  CheckErrorBlockComeFrom(block, entry);
  // These are exact comparisons of a union of classes, so a block that also holds origin or other
  // bytes is counted under none of the three keys.
  if (entry.m_comeFrom == (RCF_ANTIHACK | RCF_ANTIHTTPS))
    SetStat("AntiMultiResErrorCount", 1, 1);
  else if (entry.m_comeFrom == RCF_ANTIHTTPS)
    SetStat("AntiHttpsErrorCount", 1, 1);
  else if (entry.m_comeFrom == RCF_ANTIHACK)
    SetStat("AntiHijackErrorCount", 1, 1);
  DropRange(block);
}

void P2spDataManager::CheckErrorBlockComeFrom(const range& block, ErrorCorrectInfo& entry) {
  entry.m_comeFrom = 0;
  entry.m_resSet.clear();
  entry.m_antiResSet.clear();
  if (m_originRanges.IsRangeRelevant(block)) {
    entry.m_comeFrom |= RCF_ORIGIN;
    // Must be tested before the block is taken out of m_originRanges below. The origin is blamed
    // only when it delivered the whole block, and the task is warned once its count passes 5, that
    // is from the sixth.
    bool whole = m_originRanges.IsInnerRange(block);
    if (m_tryFix && !whole)
      entry.m_comeFrom |= kPartOriginTryFixBit;
    if (whole && m_lastOrigin != nullptr) {
      Blame(m_lastOrigin, block);
      SetStat("OriginErrorTimes", 1, 1);
    }
    m_originRanges -= block;
    if (m_lastOrigin != nullptr && m_lastOrigin->m_errorBlockCount > 5)
      m_event->NotifyOriginErrorTooMuch();
  }
  auto trace = [&](std::map<IResource*, RangeQueue>& map, std::set<IResource*>& into) {
    for (auto& [res, set] : map) {
      if (!set.IsRangeRelevant(block))
        continue;
      entry.m_comeFrom |= static_cast<uint32_t>(res->m_comeFrom);
      // A source that delivered only part of the block is listed but not blamed, since the bad
      // bytes may be someone else's.
      if (set.IsInnerRange(block))
        Blame(res, block);
      into.insert(res);
      set -= block;
    }
  };
  trace(m_resRanges, entry.m_resSet);
  trace(m_antiResRanges, entry.m_antiResSet);
}

void P2spDataManager::HandleWholeOrigionBlockError(const range& block) {
  // When the task switches to its origin only, everything not credited to the origin goes and the
  // error map starts afresh. Otherwise only this block is dropped.
  if (m_event->NotifyWholeOriginBlockError()) {
    KeepOnly(m_originRanges);
    if (m_checker)
      m_checker->CheckErrorClearInfo();
    m_errorMap.clear();
  } else {
    DropRange(block);
  }
}

void P2spDataManager::HandlePartOrigionBlockError(const range& block, ErrorCorrectInfo& entry) {
  IResource* culprit = SoleSourceOf(block);
  if (culprit != nullptr) {
    Blame(culprit, block);
    RemoveResFromErrorBlockMap(culprit);
  }
  DropRange(block);
  entry.m_assignedRes = nullptr;
  // Asked while the block is still in m_originRanges, because the answer depends on how far the
  // origin has got. If the origin can reach the block, it alone may fetch it again.
  entry.m_originOnly = OriginCannotServe(block) ? 0 : 1;
  m_originRanges -= block;
  m_event->NotifyErrorBlock(culprit, block);
}

void P2spDataManager::HandleNotOrigionBlockError(const range& block, ErrorCorrectInfo& entry) {
  IResource* culprit = SoleSourceOf(block);
  DropRange(block);
  if (culprit != nullptr) {
    // While the origin has delivered nothing, the first six failures leave the block open to all
    // sources. From the seventh on it is kept for the origin, unless OriginCannotServe says
    // otherwise.
    bool earlyWithoutOrigin = m_originRanges.RangeQueueSize() == 0 && entry.m_failCount < 7;
    entry.m_originOnly = (OriginCannotServe(block) || earlyWithoutOrigin) ? 0 : 1;
    Blame(culprit, block);
    RemoveResFromErrorBlockMap(culprit);
  }
  entry.m_assignedRes = nullptr;
  m_event->NotifyErrorBlock(culprit, block);
}
