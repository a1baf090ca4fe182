/*
 * Downloads a video from its origin by choosing the byte ranges itself, and can end early once the
 * boxes around the media data and a share of that data are on disk. The dispatcher's tick arrives
 * through Connect at update, which opens and closes pipes and gives free ones a range. The first
 * response head moves the state from waiting to dispatching, and a seek can set it back to the
 * start. Written data comes back through NotifyDataWritten, which walks the MP4 boxes to narrow
 * m_requiredRanges. Both paths share that queue: dispatching reads it to pick ranges, and the walk
 * compares it with what is written.
 */
#include "engine/task_manager/kinds/ShortVideoTask.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/data_manager/read/ISessionListener.h"
#include "engine/http_sources/dispatch/CommonConnectDispatcher.h"
#include "engine/http_sources/dispatch/CommonDispatchStrategy.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/model/DataPipeTypes.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/task_manager/TaskCreateMode.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/manager/IGlobalInfo.h"
#include "engine/task_manager/manager/TaskManager.h"

namespace {

constexpr uint32_t kPipeTimeoutMs = 5000;
constexpr uint64_t kReopenWaitSec = 2;
constexpr uint64_t kNoDataWholeMs = 20000;
constexpr uint64_t kNoDataPreviewMs = 10000;
constexpr uint32_t kBoxHeader = 8;
constexpr uint32_t kLargeBoxHeader = 16;

// Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more cannot
// overflow a signed int.
uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t BigEndian64(const unsigned char* p) {
  return (uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4);
}

// parts / total of payload, rounded down, without a 64-bit product that could wrap.
uint64_t Share(uint64_t payload, uint64_t parts, uint64_t total) {
  // Whole multiples of total are scaled first, then the remainder. For payload 1003 and 3 parts of
  // 10 this gives 100 * 3 + 3 * 3 / 10 = 300. The remainder is below total, and both counts come
  // from 32-bit values, so the second product fits.
  return payload / total * parts + payload % total * parts / total;
}

}  // namespace

// The connect half: every tick is the task's update, and every pipe it opens goes
// through the task.
class ShortVideoTask::Connect : public CommonConnectDispatcher {
 public:
  Connect(ShortVideoTask& task, DispatchInfo& info, ResourceManager& resources, IDataPipeEvents* events,
          DcdnControler* dcdn)
      : CommonConnectDispatcher(info, resources, events, task.GetTaskId(), task.GetReportId(), dcdn), m_task(task) {}
  void DoDispatch() override { m_task.update(); }
  bool OpenPipe(IResource* resource, IDataPipe** out) override { return m_task.OpenPipe(resource, out); }
  IDataPipeEvents* Events() const { return m_pipeEvents; }
  void Enter(IResource* resource, IDataPipe* pipe) { EnterOpenedPipe(resource, pipe); }

 private:
  ShortVideoTask& m_task;
};

// The strategy half: ranges are the task's choice; the tick does nothing here.
class ShortVideoTask::Strategy : public CommonDispatchStrategy {
 public:
  Strategy(ShortVideoTask& task, DispatchInfo& info, IConnectDispatcher& connect, DcdnControler* dcdn)
      : CommonDispatchStrategy(info, connect, task.GetTaskId(), task.GetReportId(), dcdn, false), m_task(task) {}
  void CycleDispatch() override {}
  // The answer is true even when the task found no range to assign to the pipe.
  bool DispatchAtPipe(IDataPipe* pipe) override {
    m_task.DispatchAtPipe(pipe);
    return true;
  }

 private:
  ShortVideoTask& m_task;
};

namespace {

// After the first head, on a later turn: refresh the task's information, then let
// the play server look at its sessions again, since one may wait for the size the
// head just told.
class RefreshEvent : public IAsynEvent {
 public:
  explicit RefreshEvent(P2spTask& task) : m_task(task) {}
  void Run() override {
    m_task.PeriodGetDownloadingInfo();
    if (SessionManager* sessions = SessionManager::GetInstance())
      sessions->CheckSession();
  }

 private:
  P2spTask& m_task;
};

}  // namespace

ShortVideoTask::ShortVideoTask(uint32_t app_seq_id, const std::string& url, uint64_t task_id, int32_t total_parts,
                               int32_t preview_parts, IGlobalInfo* manager)
    : P2spTask(ZV_TASK_TYPE_SHORT_VIDEO),
      m_totalParts(total_parts > 0 ? total_parts : 1),
      m_previewParts(preview_parts) {
  // Runs after the total was forced to at least 1, so 5 parts of 3 become 3 of 3. The value -1,
  // which asks for no preview, passes unchanged.
  if (m_previewParts > m_totalParts)
    m_previewParts = m_totalParts;
  // The open-ended range from 0 also marks that the box walk is not finished: IsPreviewDownloaded
  // goes on walking only while the queue holds exactly this range.
  m_requiredRanges += range(0, range::nlength);
  m_strategyCode = DOWNLOAD_STRATEGY_TASK_PROVIDED;
  SetAppSeqId(app_seq_id);
  SetUrl(url);
  SetTaskId(task_id);
  SetCreateMode(ZV_CREATE_TASK_MODE_CONTINUE);
  // The task manager is the only registry of the engine.
  SetTaskManager(static_cast<TaskManager*>(manager));
  SetAllowUseResource(1);
  m_dispatchStartMs = NowMs();
}

ShortVideoTask::~ShortVideoTask() {
  // A queued RefreshEvent holds a reference to this task, so the queue is emptied before anything
  // else is taken down.
  m_events.Clear();
  // The dispatcher closes its pipes through the pair, which must outlive it.
  UnInitManager();
  CloseMp4();
}

int32_t ShortVideoTask::InitManager(const std::string& path, const std::string& name) {
  int32_t rc = SetFileName(name);
  if (rc != ZV_SUCCESS)
    return rc;
  rc = SetPath(path);
  if (rc != ZV_SUCCESS)
    return rc;
  return P2spTask::InitManager();
}

void ShortVideoTask::setDispatch(DispatchInfo& info, ResourceManager& resources, DcdnControler* dcdn,
                                 IConnectDispatcher** connect, IDispatchStrategy** strategy) {
  m_dispatchInfo = &info;
  // The pair is made on the first call and handed out again on later ones. The strategy is built
  // on the connect half, so that one has to exist first.
  if (!m_connect) {
    m_connect = std::make_unique<Connect>(*this, info, resources, m_dispatcher.get(), dcdn);
    m_strategy = std::make_unique<Strategy>(*this, info, *m_connect, dcdn);
  }
  *connect = m_connect.get();
  *strategy = m_strategy.get();
}

// ---- Dispatching ----

void ShortVideoTask::update() {
  if (!m_connect || !m_dispatchInfo || !IsDownloading())
    return;
  DispatchInfo& d = *m_dispatchInfo;
  // Both refreshes come before any decision, because the code below and DispatchAtPipe read the
  // range queues of the shared dispatch info.
  m_connect->UpdateDispatchInfo();
  m_strategy->UpdateDispatchInfo();
  const uint64_t now = NowMs();
  if (m_dispatchState == DISPATCH_NONE) {
    openOriginPipe();
    // With the size already known, as after a seek, there is no head to wait for. The state moves
    // on even if the open failed, since both later states try again after the wait.
    m_dispatchState = m_indexInfo.HasFileSize() ? DISPATCHING : DISPATCH_WAIT_HEAD;
    m_dispatchStartMs = now;
    return;
  }
  if (m_dispatchState == DISPATCH_WAIT_HEAD) {
    // Another pipe may open while earlier ones still wait for their head; OnHttpGetHeader keeps
    // the one that answers first. The comparison is strict and in whole seconds: after an open at
    // second 100 the next comes at 103.
    if (d.clock.NowSec() > d.lastOpenPipeTime + kReopenWaitSec)
      openOriginPipe();
  } else {
    // Received is not yet written. The pipes can close here, but the task finishes only when
    // CheckPreview sees the same ranges on disk. Returning also skips the no-data limit during
    // that wait.
    if (PreviewAsked() && !m_noPreview && d.recvedRanges.IsContain(m_requiredRanges)) {
      CloseAllPipes(nullptr);
      return;
    }
    RangeQueue wanted;
    m_requiredRanges.SameTo(d.uncompleteRanges, wanted);
    // The pipes are copied out first because closing one may change the map being walked.
    std::vector<IDataPipe*> pipes;
    for (auto& entry : d.pipeInfos)
      pipes.push_back(entry.first);
    for (IDataPipe* pipe : pipes) {
      const int32_t state = pipe->GetPipeState();
      if (PreviewAsked() && !m_noPreview && state == DPS_DOWNLOADING) {
        // A pipe is judged by its next byte alone: once that lies outside the required ranges
        // still incomplete, for instance past the preview's share of the media data, the pipe is
        // closed rather than left to run on.
        const range rest = m_connect->GetPipeUncompleteRanges(pipe);
        if (rest.length != 0 && !wanted.IsInnerRange(range(rest.pos, 1))) {
          m_connect->ClosePipe(pipe);
          continue;
        }
      }
      if (state == DPS_CONNECTED || state == DPS_IDLE)
        DispatchAtPipe(pipe);
    }
    // An origin that fails at once is asked again only after the same wait as
    // while waiting for the head, not at every tick.
    if (d.pipeInfos.empty() && d.clock.NowSec() > d.lastOpenPipeTime + kReopenWaitSec)
      openOriginPipe();
  }
  // No byte for the limit, counted from the start or from the last byte that came.
  const uint64_t limit = PreviewAsked() ? kNoDataPreviewMs : kNoDataWholeMs;
  const uint64_t recv = m_dispatcher ? m_dispatcher->GetRecvBytes() : 0;
  if (recv != m_lastRecvBytes) {
    m_lastRecvBytes = recv;
    m_lastRecvMs = now;
  }
  // The later of the two times counts. With a start at 1000 ms, a last byte at 4000 ms and the
  // preview limit of 10000 ms, the task ends at the first tick after 14000 ms. Adding the limit,
  // rather than subtracting times, avoids an unsigned underflow.
  if (m_dispatcher && now > std::max(m_dispatchStartMs, m_lastRecvMs) + limit)
    FinishTask(P2SP_ERR_NO_DATA, std::string());
}

// Answers 119214 without an origin resource and 111026 when its pipe could not be opened. update
// ignores the code and relies on a later tick to try again.
int32_t ShortVideoTask::openOriginPipe() {
  IResource* origin = m_dispatcher ? m_dispatcher->getOriginRes(false) : nullptr;
  if (origin == nullptr)
    return 119214;
  return OpenPipe(origin, nullptr) ? 0 : 111026;
}

// On success the pipe is entered with the dispatcher and given in *out; on failure *out is null.
// out itself may be null when the caller does not need the pipe.
bool ShortVideoTask::OpenPipe(IResource* source, IDataPipe** out) {
  if (out)
    *out = nullptr;
  if (!source || !m_connect)
    return false;
  IDataPipe* pipe = nullptr;
  if (source->CreateDataPipe(&pipe, m_connect->Events()) != 0 || !pipe)
    return false;
  // The pooled connection is chosen before the pipe connects.
  if (auto* http = dynamic_cast<HttpDataPipe*>(pipe)) {
    http->selectTcpConnection(true);
    http->SetConnectTimeout(kPipeTimeoutMs);
    http->SetRecvTimeout(kPipeTimeoutMs);
  }
  if (pipe->Open() != 0) {
    // A pipe that failed to open was not entered with the dispatcher, so it is given back to the
    // resource that created it.
    source->DeleteDataPipe(pipe);
    return false;
  }
  m_connect->Enter(source, pipe);
  ++m_openedPipes;
  if (out)
    *out = pipe;
  return true;
}

void ShortVideoTask::DispatchAtPipe(IDataPipe* pipe) {
  if (!pipe || !m_strategy || !m_dispatchInfo)
    return;
  DispatchInfo& d = *m_dispatchInfo;
  if (!m_indexInfo.HasFileSize()) {
    // The first bytes only, until a head tells the size.
    m_strategy->AssignRangeToPipe(range(0, kBoxHeader), pipe);
    return;
  }
  if (d.unassignedRanges.RangeQueueSize() == 0)
    return;
  RangeQueue preferred;
  d.unassignedRanges.SameTo(m_requiredRanges, preferred);
  // Required bytes go first; when all of them are assigned, the pipe takes the first unassigned
  // range anywhere. After a seek to 600, the part from 600 on is therefore served before a gap in
  // front of it.
  const range r = preferred.RangeQueueSize() > 0 ? preferred.Ranges()[0] : d.unassignedRanges.Ranges()[0];
  m_strategy->AssignRangeToPipe(r, pipe);
}

void ShortVideoTask::CloseAllPipes(IDataPipe* except) {
  if (!m_connect || !m_dispatchInfo)
    return;
  std::vector<IDataPipe*> pipes;
  for (auto& entry : m_dispatchInfo->pipeInfos)
    if (entry.first != except)
      pipes.push_back(entry.first);
  for (IDataPipe* pipe : pipes)
    m_connect->ClosePipe(pipe);
}

// Only the first head counts, because the state change below makes later ones return at once. If
// no pipe has the given serial, keep stays null and all pipes close; the next ticks then open a
// new one.
void ShortVideoTask::OnHttpGetHeader(uint64_t pipe_serial) {
  if (m_dispatchState != DISPATCH_WAIT_HEAD || !m_dispatchInfo)
    return;
  IDataPipe* keep = nullptr;
  for (auto& entry : m_dispatchInfo->pipeInfos)
    if (entry.first->m_serial == pipe_serial)
      keep = entry.first;
  CloseAllPipes(keep);
  m_dispatchState = DISPATCHING;
  auto* event = new RefreshEvent(*this);
  // A refused event was not taken over, so it is deleted here.
  if (m_events.BindEvent(event) != 0)
    delete event;
}

// ---- Play requests ----

int32_t ShortVideoTask::DoSessionDownload(ISessionListener* session) {
  if (!IsDownloading() || !m_dataManager || !m_dispatcher || !session)
    return -1;
  if (m_firstPlay) {
    m_firstPlay = false;
    StatValue("FirstDoPlayPeriod", NowMs() - m_startTime);
    m_dispatcher->SetStrategyType(DOWNLOAD_STRATEGY_TASK_PROVIDED);
  }
  const int32_t rc = m_dataManager->DoSessionDownload(session);
  const range wanted = session->GetRequestRange();
  // Length 0 stands for a request that runs to the end of the file. A request with a length leaves
  // the required ranges and the pipes as they are.
  if (wanted.length == 0)
    PlayFrom(wanted.pos);
  m_dispatcher->ForceDispatcher(true);
  return rc;
}

void ShortVideoTask::PlayFrom(uint64_t from) {
  uint64_t file_size = 0;
  if (!m_dispatchInfo || !m_connect || !m_indexInfo.FileSize(file_size) || from >= file_size)
    return;
  DispatchInfo& d = *m_dispatchInfo;
  // What no pipe has fetched yet: a pipe's bytes between its assigned start and its
  // next byte are on their way to the data manager.
  RangeQueue missing = d.uncompleteRanges;
  // With a pipe assigned from 200 whose next byte is 500, the bytes 200 to 499 are taken out of
  // missing, so a seek to 300 finds 500 as its first missing byte and the pipe may stay.
  for (auto& [pipe, info] : d.pipeInfos) {
    const range rest = m_connect->GetPipeUncompleteRanges(pipe);
    if (info.assignedRange.pos != range::nlength && rest.length != 0 && rest.pos > info.assignedRange.pos)
      missing -= range(info.assignedRange.pos, rest.pos - info.assignedRange.pos);
  }
  m_requiredRanges.Clear();
  m_requiredRanges += range(from, file_size - from);
  RangeQueue ahead;
  missing.SameTo(m_requiredRanges, ahead);
  if (ahead.RangeQueueSize() == 0)
    return;
  const uint64_t first = ahead.Ranges()[0].pos;
  std::vector<IDataPipe*> closing;
  for (auto& [pipe, info] : d.pipeInfos) {
    if (pipe->GetPipeState() != DPS_DOWNLOADING)
      continue;
    const range rest = m_connect->GetPipeUncompleteRanges(pipe);
    // Closes a pipe that started past the first missing byte or has not reached it yet. With that
    // byte at 600, a pipe assigned from 700 closes, and so does one whose next byte is 500; one
    // whose next byte is 600 stays.
    if (info.assignedRange.pos > first || (rest.length != 0 && rest.pos < first))
      closing.push_back(pipe);
  }
  for (IDataPipe* pipe : closing)
    m_connect->ClosePipe(pipe);
  if (d.pipeInfos.empty()) {
    // Starting over makes update open a pipe in this same call, without the wait between opens.
    m_dispatchState = DISPATCH_NONE;
    update();
  }
}

// ---- The preview ----

int32_t ShortVideoTask::readMp4(uint64_t offset) {
  // The descriptor stays open across the boxes of one walk; CheckPreview closes it afterwards.
  if (m_mp4Fd < 0) {
    // The data manager writes under its own name until the file is complete.
    const std::string name = m_dataManager ? m_dataManager->GetDownloadFile().getDataFileName() : FullPath();
    m_mp4Fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_mp4Fd < 0)
      return errno;
  }
  unsigned char head[kLargeBoxHeader];
  const ssize_t n = ::pread(m_mp4Fd, head, kBoxHeader, static_cast<off_t>(offset));
  if (n != static_cast<ssize_t>(kBoxHeader))
    return SHORT_VIDEO_READ_SHORT;
  uint64_t size = BigEndian32(head);
  if (size == 1) {
    // A 64-bit size follows the type.
    if (::pread(m_mp4Fd, head + kBoxHeader, 8, static_cast<off_t>(offset + kBoxHeader)) != 8)
      return SHORT_VIDEO_READ_SHORT;
    size = BigEndian64(head + kBoxHeader);
  }
  // The header length is chosen from the raw 32-bit field, because size may by now hold the 64-bit
  // value read after it.
  auto it = m_boxes.find(offset);
  if (it == m_boxes.end())
    it = m_boxes.emplace(offset, Box{size, std::string(), BigEndian32(head) == 1 ? kLargeBoxHeader : kBoxHeader}).first;
  it->second.type.assign(reinterpret_cast<const char*>(head + 4), 4);
  return 0;
}

// The walk can stop and resume: m_boxes keeps the boxes read so far, and each call continues
// behind the last one. False can mean that the next header is not written yet, so the caller
// simply asks again after more data.
bool ShortVideoTask::IsPreviewDownloaded(const RangeQueue& written) {
  if (!PreviewAsked() || m_noPreview)
    return false;
  uint64_t file_size = 0;
  // A small file, or one already written whole, is no preview case, so the task does not end with
  // the preview code for it.
  if (!m_indexInfo.FileSize(file_size) || file_size <= kWholeFileLimit || written.IsContain(RangeQueue(range(0, file_size))))
    return false;
  while (m_requiredRanges.RangeQueueSize() == 1 && m_requiredRanges.Ranges()[0].pos == 0 &&
         m_requiredRanges.Ranges()[0].length == range::nlength) {
    uint64_t next = 0;
    if (!m_boxes.empty()) {
      const auto& last = *m_boxes.rbegin();
      uint64_t size = last.second.size;
      if (size == 0)
        size = file_size - last.first;  // runs to the end of the file
      if (size < kBoxHeader) {
        // A size the walk cannot step over: no preview, the whole file downloads.
        m_noPreview = true;
        return false;
      }
      if (last.second.type == "mdat") {
        const uint64_t start = last.first;
        const uint64_t header = last.second.header;
        // A box whose end wraps around 64 bits or passes the end of the file is cut at the file's
        // end.
        const uint64_t end = start + size < start || start + size > file_size ? file_size : start + size;
        const uint64_t payload = end > start + header ? end - start - header : 0;
        RangeQueue required;
        required += range(0, file_size);
        required -= range(start, end - start);
        // In a file of 2000000 bytes with the media box at 5000, size 1900000, header 8 and 1 part
        // of 4, the payload is 1899992 and its share 474998. Required are then bytes 0 to 480005
        // and 1905000 to 1999999. The tail is kept because an MP4 may carry its index after the
        // media data.
        required += range(start, header + Share(payload, static_cast<uint64_t>(m_previewParts),
                                                static_cast<uint64_t>(m_totalParts)));
        m_requiredRanges = required;
        break;
      }
      next = last.first + size;
      // The first test catches a 64-bit wrap, the second an end with no room for another 8-byte
      // header.
      if (next < last.first || next + kBoxHeader > file_size) {
        // No media data before the end: nothing to preview.
        m_noPreview = true;
        return false;
      }
    }
    // Sixteen bytes are awaited so that a 64-bit size can be read too. Near the end fewer are
    // left: with 10 bytes remaining, 10 are enough.
    const uint64_t head = file_size - next < kLargeBoxHeader ? file_size - next : kLargeBoxHeader;
    if (!written.IsInnerRange(range(next, head)) || readMp4(next) != 0)
      return false;
  }
  return written.IsContain(m_requiredRanges);
}

void ShortVideoTask::CheckPreview(const RangeQueue& written) {
  // The result is taken before the file is closed, and the task finishes only after that.
  const bool done = IsDownloading() && IsPreviewDownloaded(written);
  // The data file is opened afresh for each walk: the data manager may make it anew
  // (a size learnt late, a reset record), and a descriptor kept from before would
  // read the old file.
  CloseMp4();
  if (done)
    FinishTask(SHORT_VIDEO_PREVIEW_DONE, std::string());
}

int32_t ShortVideoTask::LoadCfg() {
  if (!m_dataManager)
    return ZV_ERR_TASK_NOT_STARTED;
  const int32_t rc = m_dataManager->LoadCfg(false);
  RangeQueue written;
  m_dataManager->GetWritedRangeQueue(written);
  // On a resumed task the preview may already be on disk, and then no further write would come to
  // trigger the check.
  CheckPreview(written);
  return rc;
}

int ShortVideoTask::NotifyDataWritten(const RangeQueue& written, uint32_t, uint64_t, uint64_t, uint32_t) {
  CheckPreview(written);
  return 0;
}

int32_t ShortVideoTask::StopTask(uint32_t reason) {
  const int32_t rc = P2spTask::StopTask(reason);
  // A direct call of readMp4 leaves its descriptor open, so stopping closes it as well.
  CloseMp4();
  return rc;
}

void ShortVideoTask::CloseMp4() {
  if (m_mp4Fd >= 0)
    ::close(m_mp4Fd);
  // The reset makes a second close harmless and lets the next readMp4 open the file again.
  m_mp4Fd = -1;
}
