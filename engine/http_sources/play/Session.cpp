#include "engine/http_sources/play/Session.h"

#include <ev.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/data_manager/file/ConfigRecord.h"
#include "engine/http_sources/play/IPlayTask.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/task_manager/IVodDataListener.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_time.h"
#include "stat/TaskStatModule.h"

namespace {

constexpr int32_t kClientClosed = 118001;
constexpr int32_t kPlayDataEnded = 118002;
constexpr int32_t kPlayDataFinished = 118003;
constexpr int32_t kNotFoundSent = 118005;
constexpr int32_t kNotFoundQueueFailed = 118300;
constexpr int32_t kBadPlayReport = 118302;
constexpr int32_t kChunkFailed = 118305;
constexpr int32_t kSendFailed = 118306;
constexpr int32_t kRecvFailed = 118307;
constexpr int32_t kOutOfTurn = 118308;
constexpr int32_t kSendInWrongState = 118309;
constexpr int32_t kLocalReadFailed = 118311;
constexpr int32_t kSuccess = 118000;
constexpr uint64_t kCodeScale = 1000000000ull;

zvdownloadlib::TaskStatModule& Stat() { return zvdownloadlib::TaskStat(); }

// Opens path for reading only: a player never writes, and nothing is created.
AsynFile* OpenForReading(const std::string& path) {
  uint32_t fd = 0;
  if (wyr_open_ex(path.c_str(), O_RDONLY, &fd) != 0)
    return nullptr;
  auto* file = new AsynFile(path);
  file->SetOpenFd(fd);
  return file;
}

// The run of queue that starts exactly at pos, cut to at most limit bytes.
range RunFrom(const RangeQueue& queue, uint64_t pos, uint64_t limit) {
  for (const range& r : queue.Ranges())
    if (r.pos <= pos && pos < r.end())
      return range(pos, std::min(r.end() - pos, limit));
  return range(pos, 0);
}

}  // namespace

Session::Session(SessionManager* manager, int fd, const std::string& peer, int id)
    : m_manager(manager),
      m_fd(fd),
      m_peer(peer),
      m_id(id),
      m_readWatcher(std::make_unique<ev_io>()),
      m_writeWatcher(std::make_unique<ev_io>()) {
  m_createTime = wyr_monotonic_ms();
  m_lastActivity = m_createTime;
}

Session::~Session() {
  Uninit();
  Stat().AddTaskStatInfo(m_reportId, "AlivePeriod", wyr_monotonic_ms() - m_createTime, 0);
  bool stop = false;
  if (Setting* s = Setting::GetInstance())
    s->GetBool("setting_stat", "setting_session_switch", stop, false);
  if (stop)
    Stat().StopEvent(m_reportId);
}

const char* Session::GetStateName(int32_t state) {
  static const char* const kNames[] = {"init", "wait", "filesize", "head", "body", "not found", "success", "failed"};
  return state >= 0 && state <= 7 ? kNames[state] : "unknown state";
}

int Session::Init(struct ev_loop* loop) {
  m_loop = loop;
  auto& stat = Stat();
  m_reportId = stat.GenerateReportId("SessionStat");
  stat.StartEvent(m_reportId);
  for (const char* key : {"SessionId", "ReqRangePos", "ReqRangeLength", "ErrCode", "TaskReportId", "CompleteSize",
                          "CreateTime", "AlivePeriod", "FirstDownloadRespPeriod"})
    stat.AddTaskStatInfo(m_reportId, key, 0, 0);
  for (const char* key : {"AverageDownloadRespPeriod", "AverageSendRespPeriod"})
    stat.AddTaskStatAvgValue(m_reportId, key, 0, 1);
  stat.AddTaskStatInfo(m_reportId, "SessionId", static_cast<uint64_t>(m_id), 0);
  stat.AddTaskStatInfo(m_reportId, "PeerAddr", m_peer);
  stat.AddTaskStatInfo(m_reportId, "CreateTime", wyr_current_time_ms(), 0);
  uint32_t limit = kDefaultChunkLimit;
  if (Setting* s = Setting::GetInstance())
    s->GetUInt32("download_play", "session_per_download_size", limit, kDefaultChunkLimit);
  m_chunkLimit = std::clamp<uint32_t>(limit, 4096, 16u << 20);
  ev_io_init(m_readWatcher.get(), &Session::OnReadable, m_fd, EV_READ);
  m_readWatcher->data = this;
  ev_io_init(m_writeWatcher.get(), &Session::OnWritable, m_fd, EV_WRITE);
  m_writeWatcher->data = this;
  ev_io_start(m_loop, m_readWatcher.get());
  return 1;
}

int Session::Start() {
  if (m_recv.Alloc(kRecvBytes) == nullptr) {
    Fail(kRecvFailed, ENOMEM);
    return -1;
  }
  m_state = SESSION_WAIT;
  return 1;
}

void Session::Touch() { m_lastActivity = wyr_monotonic_ms(); }

// ---- Receiving a request ----

void Session::OnReadable(struct ev_loop*, ev_io* w, int) { static_cast<Session*>(w->data)->HandleRecv(); }

void Session::HandleRecv() {
  if (m_closed)
    return;
  ssize_t n = ::recv(m_fd, m_recv.GetData(), kRecvBytes, 0);
  if (n == 0) {
    Fail(kClientClosed, 0);
    return;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return;
    Fail(errno == ECONNRESET ? kClientClosed : kRecvFailed, errno);
    return;
  }
  Touch();
  if (m_state != SESSION_WAIT) {
    // Requests are not pipelined: the player sent more before the answer was done.
    Fail(kOutOfTurn, m_state);
    return;
  }
  int rc = m_decode.Write(m_recv.GetData(), static_cast<size_t>(n));
  if (rc == 0)
    return;
  if (rc < 0) {
    SendNotFound(-1);
    return;
  }
  if (m_decode.GetContentLength() > 0) {
    SendNotFound(-2);
    return;
  }
  if (m_decode.GetMethod() == 2) {
    SendNotFound(-3);
    return;
  }
  if (!HostAllowed()) {
    SendNotFound(-1);
    return;
  }
  const std::string* uri = m_decode.GetUri();
  std::string u = uri != nullptr ? *uri : std::string();
  if (u != m_lastUri) {
    m_lastUri = u;
    m_lastUriTime = wyr_current_time_ms();
    m_sent.Clear();
  }
  int opened = OpenFile();
  if (opened < 0) {
    SendNotFound(-4);
    return;
  }
  if (opened == 0) {
    m_state = SESSION_FILESIZE;
    m_waitSince = wyr_monotonic_ms();
    return;
  }
  AnswerHead();
}

bool Session::HostAllowed() const {
  const std::string* host = m_decode.GetKeyValue("Host");
  return host != nullptr && m_manager->HostAllowed(*host);
}

// ---- The file behind the URI ----

void Session::DropTask() {
  if (m_task != nullptr)
    m_task->OnSessionUninit(this);
  m_task = nullptr;
  m_waitingPlayData = false;
}

void Session::CloseFiles() {
  for (AsynFile** f : {&m_dataFile, &m_tailFile}) {
    if (*f == nullptr)
      continue;
    if (m_pendingRead != 0 && m_pendingFile == *f) {
      // The read's completion frees its buffer once withdrawn.
      (*f)->Cancel(m_pendingRead, this);
      m_read.Clear();
      m_pendingRead = 0;
      m_pendingFile = nullptr;
    }
    (*f)->Close();
    delete *f;
    *f = nullptr;
  }
}

int Session::OpenFile() {
  DropTask();
  CloseFiles();
  m_dataRanges.Clear();
  m_tailRanges.Clear();
  m_toRead.Clear();
  m_fileSize = 0;
  m_tailPos = -1;
  IPlayTask* task = nullptr;
  const std::string* uri = m_decode.GetUri();
  if (uri == nullptr || m_manager->GetTaskFromUri(*uri, task, m_fileName) < 0)
    return -2;
  m_tailName = m_fileName + ".tail";
  std::string dataName = m_fileName;
  if (task != nullptr && task->IsDownloading()) {
    uint64_t size = task->FileSize();
    dataName = task->DataFileName();
    if (size == 0 || size == ~uint64_t{0} || !wyr_file_exist(dataName.c_str()))
      return 0;
    m_task = task->VodListener();
    m_fileSize = size;
    task->GetInfoForVodTask(m_dataRanges, m_tailRanges, m_tailPos);
  }
  if (!wyr_file_exist(dataName.c_str())) {
    DropTask();
    return -3;
  }
  m_dataFile = OpenForReading(dataName);
  if (m_dataFile == nullptr) {
    DropTask();
    return -1;
  }
  uint64_t onDisk = 0;
  if (m_fileSize == 0) {
    if (m_dataFile->FileSize(&onDisk) != 0 || onDisk == 0) {
      CloseFiles();
      return -2;
    }
    m_fileSize = onDisk;
  }
  if (m_task == nullptr && task != nullptr) {
    // A task that stopped or ended still knows what it wrote, while its record on disk
    // may not have caught up yet (and no record means a whole file). A task that wrote
    // nothing leaves the file to its record.
    task->GetInfoForVodTask(m_dataRanges, m_tailRanges, m_tailPos);
    if (m_dataRanges.RangeQueueSize() != 0 || m_tailRanges.RangeQueueSize() != 0) {
      // The file grows only as far as the task wrote: its length is the task's size.
      uint64_t size = task->FileSize();
      if (size != 0 && size != ~uint64_t{0})
        m_fileSize = size;
      return 1;
    }
    m_tailPos = -1;
  }
  if (m_task == nullptr)
    return UpdateRqWrited(onDisk);
  return 1;
}

int Session::UpdateRqWrited(uint64_t onDisk) {
  std::string record = ConfigRecordName(m_fileName);
  if (record.empty() || !wyr_file_exist(record.c_str())) {
    m_dataRanges.Clear();
    m_dataRanges += range(0, onDisk);
    return 1;
  }
  Json::Value value;
  if (LoadConfigRecord(record, value) != 0)
    return 1;  // an unreadable record: nothing is known to be present
  tagConfigEntity entity;
  TailRecord tail;
  if (ParseConfigRecord(value, entity, tail) != 0)
    return 1;
  m_dataRanges = entity.rqWrited;
  // An unfinished file is shorter on disk than the file it becomes.
  if (entity.FileSize > 0)
    m_fileSize = static_cast<uint64_t>(entity.FileSize);
  if (wyr_file_exist(m_tailName.c_str()) && tail.present) {
    m_tailRanges = tail.written;
    m_tailPos = m_tailRanges.RangeQueueSize() != 0 ? tail.tailPos : -1;
  }
  // The bytes of a file that is still being written are what the record says.
  return 1;
}

// ---- Answering ----

int Session::DoGetMethodRespone() {
  int64_t start = 0;
  int64_t end = 0;
  int rc = m_decode.GetRange(start, end);
  const auto size = static_cast<int64_t>(m_fileSize);
  std::string head;
  if (rc == 0) {
    m_requestPos = 0;
    m_requestLength = m_fileSize;
    head = m_decode.BuildOk(size);
  } else if (rc > 0) {
    if (rc == 3) {
      // The last `end` bytes; a suffix longer than the file asks for all of it.
      start = end >= size ? 0 : size - end;
      end = size - 1;
    } else if (rc == 2 || end >= size) {
      // An open end, or a last byte at or past the end, means the file's last byte.
      end = size - 1;
    }
    // The same rule whether or not the task is downloading: a range inside the file
    // whose first byte is present (a downloading task fetches the rest first).
    bool inside = start >= 0 && start <= end && end < size;
    bool present = m_task != nullptr || m_dataRanges.IsInnerRange(range(static_cast<uint64_t>(start), 1)) ||
                   m_tailRanges.IsInnerRange(range(static_cast<uint64_t>(start), 1));
    if (!inside || !present)
      return -2;
    if (m_task == nullptr) {
      // A task that is not downloading serves only the run present from the start on.
      RangeQueue present = m_dataRanges;
      present += m_tailRanges;
      range run = RunFrom(present, static_cast<uint64_t>(start), static_cast<uint64_t>(end - start + 1));
      end = static_cast<int64_t>(run.end()) - 1;
    }
    m_requestPos = static_cast<uint64_t>(start);
    m_requestLength = static_cast<uint64_t>(end - start + 1);
    head = m_decode.BuildPartialContent(start, end - start + 1, size);
    Stat().AddTaskStatInfo(m_reportId, "ReqRangePos", m_requestPos, 0);
    Stat().AddTaskStatInfo(m_reportId, "ReqRangeLength", m_requestLength, 0);
  } else {
    return -2;
  }
  m_remaining = range(m_requestPos, m_requestLength);
  // One buffer for the head and every chunk of the body.
  if (m_send.Alloc(static_cast<uint32_t>(std::max<size_t>(head.size(), m_chunkLimit))) == nullptr)
    return -3;
  std::memcpy(m_send.GetData(), head.data(), head.size());
  m_sendLength = static_cast<uint32_t>(head.size());
  return 0;
}

void Session::AnswerHead() {
  int reason = 0;
  // HEAD is answered as GET would be (the same status, length and range, whatever the
  // file's type), without the body: players probe with it before they read.
  m_headOnly = m_decode.GetMethod() == 1;
  if (m_decode.GetMethod() == 0 || m_headOnly) {
    reason = DoGetMethodRespone();
  } else {
    reason = -1;
  }
  if (reason == 0 && m_headOnly) {
    m_remaining = range(0, 0);
    m_requestPos = 0;
    m_requestLength = 0;
    DropTask();  // nothing to fetch: the play data never hears of this session
  }
  if (reason == 0 && m_task != nullptr && !m_headOnly) {
    m_chunk = range(m_requestPos, 0);
    if (m_task->DoSessionDownload(this) < 0)
      reason = -4;
    m_askTime = wyr_monotonic_ms();
  }
  if (reason != 0) {
    SendNotFound(reason);
    return;
  }
  m_state = SESSION_HEAD;
  m_chunk = range(0, m_sendLength);
  if (!StartSending(m_sendLength))
    SendNotFound(-3);
}

void Session::SendNotFound(int reason) {
  // The task is not asked for anything more: a link kept while the answer goes out
  // could outlive the task.
  DropTask();
  m_notFoundReason = reason;
  std::string answer = HttpDecode::BuildNotFound();
  if (m_send.Alloc(static_cast<uint32_t>(std::max<size_t>(answer.size(), m_send.GetSize()))) == nullptr) {
    Fail(kNotFoundQueueFailed, 2);
    return;
  }
  std::memcpy(m_send.GetData(), answer.data(), answer.size());
  m_chunk = range(0, answer.size());
  m_state = SESSION_NOT_FOUND;
  if (!StartSending(static_cast<uint32_t>(answer.size())))
    Fail(kNotFoundQueueFailed, 3);
}

bool Session::StartSending(uint32_t length) {
  if (m_closed || length == 0)
    return false;
  m_sendLength = length;
  m_sentInBuffer = 0;
  m_sendStart = wyr_monotonic_ms();
  if (!m_writing) {
    ev_io_start(m_loop, m_writeWatcher.get());
    m_writing = true;
  }
  return true;
}

// ---- Sending ----

void Session::OnWritable(struct ev_loop*, ev_io* w, int) { static_cast<Session*>(w->data)->HandleSend(); }

void Session::HandleSend() {
  if (m_closed)
    return;
  uint32_t left = m_sendLength - m_sentInBuffer;
  ssize_t n = ::send(m_fd, m_send.GetData() + m_sentInBuffer, left, MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return;
    Fail(errno == ECONNRESET || errno == EPIPE ? kClientClosed : kSendFailed, errno);
    return;
  }
  if (n == 0) {
    Fail(kSendFailed, 0);
    return;
  }
  Touch();
  m_sent += range(m_chunk.pos + m_sentInBuffer, static_cast<uint64_t>(n));
  m_sentInBuffer += static_cast<uint32_t>(n);
  if (m_sentInBuffer < m_sendLength)
    return;
  ev_io_stop(m_loop, m_writeWatcher.get());
  m_writing = false;
  switch (m_state) {
    case SESSION_HEAD:
      if (m_headOnly)
        RequestComplete();
      else
        HandleSendGetHead();
      return;
    case SESSION_BODY:
      Stat().AddTaskStatAvgValue(m_reportId, "AverageSendRespPeriod",
                                 static_cast<int64_t>(wyr_monotonic_ms() - m_sendStart), 0);
      HandleSendGetHead();
      return;
    case SESSION_NOT_FOUND:
      Fail(kNotFoundSent, m_notFoundReason);
      return;
    default:
      Fail(kSendInWrongState, m_state);
      return;
  }
}

void Session::HandleSendGetHead() {
  if (m_remaining.length == 0) {
    RequestComplete();
    return;
  }
  range data = RunFrom(m_dataRanges, m_remaining.pos, std::min<uint64_t>(m_remaining.length, m_chunkLimit));
  range tail = RunFrom(m_tailRanges, m_remaining.pos, std::min<uint64_t>(m_remaining.length, m_chunkLimit));
  bool local = true;
  if (data.length != 0) {
    m_chunk = data;
  } else if (tail.length != 0 && m_tailPos >= 0) {
    m_chunk = tail;
  } else {
    m_chunk = range(m_remaining.pos, std::min<uint64_t>(m_remaining.length, m_chunkLimit));
    local = false;
  }
  m_remaining = range::from_to(m_chunk.end(), m_remaining.end());
  if (m_send.GetSize() < m_chunk.length && m_send.Alloc(static_cast<uint32_t>(m_chunk.length)) == nullptr) {
    Fail(kChunkFailed, 1);
    return;
  }
  m_state = SESSION_BODY;
  if (local) {
    m_toRead.Clear();
    m_toRead += m_chunk;
    if (!DoReadFile())
      Fail(kChunkFailed, 2);
    return;
  }
  if (m_task == nullptr) {
    // The task went on from a stop: look it up again.
    IPlayTask* task = nullptr;
    std::string name;
    if (m_manager->GetTaskFromUri(m_lastUri, task, name) == 1 && task != nullptr && task->IsDownloading())
      m_task = task->VodListener();
    if (m_task == nullptr) {
      Fail(kChunkFailed, 1);
      return;
    }
  }
  if (m_task->DoSessionDownload(this) < 0) {
    Fail(kChunkFailed, 3);
    return;
  }
  m_askTime = wyr_monotonic_ms();
  m_waitSince = m_askTime;
  m_waitingPlayData = true;
}

bool Session::DoReadFile() {
  if (m_pendingRead != 0)
    return true;
  if (m_toRead.RangeQueueSize() == 0)
    return StartSending(static_cast<uint32_t>(m_chunk.length));
  range r = m_toRead.Ranges().front();
  AsynFile* file = nullptr;
  uint64_t offset = r.pos;
  if (m_dataRanges.IsInnerRange(r)) {
    file = m_dataFile;
  } else if (m_tailRanges.IsInnerRange(r)) {
    if (m_tailPos < 0) {
      Fail(kLocalReadFailed, 2);
      return true;
    }
    if (m_tailFile == nullptr)
      m_tailFile = OpenForReading(m_tailName);
    file = m_tailFile;
    offset = r.pos - static_cast<uint64_t>(m_tailPos);
  }
  if (file == nullptr)
    return false;
  if (m_read.Alloc(static_cast<uint32_t>(r.length)) == nullptr)
    return false;
  m_readRange = r;
  uint64_t op = 0;
  if (file->ReadOwnedImpl(m_read.GetData(), offset, static_cast<uint32_t>(r.length), &op, this, &Session::OnFileRead) !=
      0)
    return false;
  m_pendingRead = op;
  m_pendingFile = file;
  return true;
}

void Session::OnFileRead(int32_t result, AsynFile* file, AsynFileOp& op, void* data) {
  (void)file;
  static_cast<Session*>(op.owner)->HandleReadFile(result, data);
}

void Session::HandleReadFile(int32_t result, void* data) {
  m_pendingRead = 0;
  m_pendingFile = nullptr;
  if (m_closed)
    return;
  const auto* io = static_cast<const TAG_FS_IO_PARAM*>(data);
  if (result != 0 || io == nullptr || io->done != m_readRange.length) {
    Fail(kLocalReadFailed, 1);
    return;
  }
  std::memcpy(m_send.GetData() + (m_readRange.pos - m_chunk.pos), m_read.GetData(), m_readRange.length);
  m_toRead -= m_readRange;
  if (m_toRead.RangeQueueSize() != 0) {
    if (!DoReadFile())
      Fail(kLocalReadFailed, 4);
    return;
  }
  if (!StartSending(static_cast<uint32_t>(m_chunk.length)))
    Fail(kLocalReadFailed, 3);
}

// ---- The task's play data ----

void Session::HandleDownload(int result, const range& r, const RangeQueue& read, const RangeQueue& written,
                             const RangeQueue& tailRanges, long long& tailPos) {
  if (m_closed)
    return;
  if (result == 0) {
    if (r.pos != m_chunk.pos) {
      Fail(kBadPlayReport, 2);
      return;
    }
    if (m_state != SESSION_BODY || !m_waitingPlayData) {
      Fail(kBadPlayReport, 3);
      return;
    }
    if (r.length < m_chunk.length) {
      m_remaining = range::from_to(r.end(), m_remaining.end());
      m_chunk.length = r.length;
    }
    uint64_t delay = wyr_monotonic_ms() - m_askTime;
    if (m_firstDelivery)
      Stat().AddTaskStatInfo(m_reportId, "FirstDownloadRespPeriod", delay, 0);
    else
      Stat().AddTaskStatAvgValue(m_reportId, "AverageDownloadRespPeriod", static_cast<int64_t>(delay), 0);
    m_firstDelivery = false;
    m_waitingPlayData = false;
    m_dataRanges = written;
    m_tailRanges = tailRanges;
    m_tailPos = tailPos;
    m_toRead.Clear();
    m_toRead += m_chunk;
    m_toRead -= read;
    if (m_toRead.RangeQueueSize() != 0) {
      if (!DoReadFile())
        Fail(kBadPlayReport, 4);
      return;
    }
    if (!StartSending(static_cast<uint32_t>(m_chunk.length)))
      Fail(kBadPlayReport, 5);
    return;
  }
  // The play data ended (the task stopped or its file is complete). 118002 says a
  // request of this session was still queued: the bytes it waited for may well be in
  // the file by now, so both ends go on from the local files when they are.
  if (result == kPlayDataFinished || result == kPlayDataEnded) {
    m_dataRanges = written;
    m_tailRanges = tailRanges;
    m_tailPos = tailPos;
    m_task = nullptr;  // the play data has forgotten this session already
    // The open descriptors stay good: the data file is renamed, not copied, and a
    // merged tail file's bytes are in the data file's ranges now.
    if (!wyr_file_exist(m_tailName.c_str())) {
      m_tailRanges.Clear();
      m_tailPos = -1;
    }
    if (m_waitingPlayData) {
      m_waitingPlayData = false;
      m_remaining = range::from_to(m_chunk.pos, m_remaining.end());
      RangeQueue present = m_dataRanges;
      present += m_tailRanges;
      if (RunFrom(present, m_remaining.pos, 1).length == 0) {
        // The task stopped before the bytes arrived: nothing more to send.
        Fail(kPlayDataEnded, 0);
        return;
      }
      HandleSendGetHead();
    }
    return;
  }
  Fail(kBadPlayReport, 1);
}

// ---- Ending ----

void Session::RequestComplete() {
  if (m_decode.isKeepAlive()) {
    m_decode.Reset();
    m_state = SESSION_WAIT;
    return;
  }
  Stat().AddTaskStatInfo(m_reportId, "ErrCode", kSuccess * kCodeScale, 0);
  m_state = SESSION_SUCCESS;
  Uninit();
}

void Session::Fail(int32_t code, int64_t sub) {
  if (m_closed)
    return;
  uint64_t magnitude = static_cast<uint64_t>(sub < 0 ? -sub : sub);
  Stat().AddTaskStatInfo(m_reportId, "ErrCode", static_cast<uint64_t>(code) * kCodeScale + magnitude, 0);
  m_state = SESSION_FAILED;
  Uninit();
}

int Session::Update(uint64_t nowMs, uint64_t idleMs, uint64_t waitMs) {
  if (m_state == SESSION_SUCCESS || m_state == SESSION_FAILED)
    return -1;
  bool waitingTask = m_state == SESSION_FILESIZE || m_waitingPlayData;
  if (waitingTask) {
    if (nowMs - m_waitSince > waitMs) {
      Fail(kClientClosed, ETIMEDOUT);
      return -1;
    }
  } else if (nowMs - m_lastActivity > idleMs) {
    // Nothing moved either way: a player that went away, or one that stopped reading.
    Fail(kClientClosed, ETIMEDOUT);
    return -1;
  }
  if (m_state == SESSION_FILESIZE) {
    int rc = OpenFile();
    if (rc < 0)
      SendNotFound(-1);
    else if (rc > 0)
      AnswerHead();
  }
  return m_state == SESSION_SUCCESS || m_state == SESSION_FAILED ? -1 : 0;
}

void Session::Uninit() {
  if (m_closed)
    return;
  m_closed = true;
  if (m_loop != nullptr) {
    ev_io_stop(m_loop, m_readWatcher.get());
    ev_io_stop(m_loop, m_writeWatcher.get());
  }
  m_writing = false;
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  DropTask();
  CloseFiles();
  m_dataRanges.Clear();
  m_tailRanges.Clear();
  m_toRead.Clear();
  m_decode.Reset();
  Stat().AddTaskStatInfo(m_reportId, "CompleteSize", m_remaining.pos - std::min(m_remaining.pos, m_requestPos), 0);
}
