/*
 * Queues the play sessions' requests and answers them one read at a time from what the task has
 * received. A session's first call only registers it and moves the play position; later calls
 * queue its id. HandleSessionDownload picks a request and starts the read, and ReadComplete
 * delivers the bytes and picks the next. m_readingSession is the gate: while it is not -1, no
 * other read starts.
 */
#include "engine/data_manager/read/VodData.h"

#include <algorithm>
#include <string>

#include "engine/data_manager/file/DownloadFile.h"
#include "runtime/identity/Setting.h"
#include "stat/TaskStatModule.h"

namespace {
constexpr int kEndWaiting = 118002;  // the task's file job ended while the session waited
constexpr int kEndIdle = 118003;     // it ended while the session waited for nothing
}  // namespace

VodData::VodData(DownloadFile* file, uint32_t taskId) : m_taskId(taskId), m_file(file) {
  bool tail = false;
  if (Setting* s = Setting::GetInstance()) {
    s->GetBool("download_play", "tail_file_enable", tail, false);
    s->GetBool("download_play", "close_prior_download", m_closePriorDownload, false);
  }
  if (tail)
    m_file->setTailMode();
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(taskId), "DplayTailFileEnable", tail ? 1 : 0, 0);
}

// Delivering the end results uses m_file, so the download file must outlive this object.
VodData::~VodData() { HandleFileFinish(); }

int VodData::DoSessionDownload(ISessionListener* listener) {
  int id = listener->GetSessionId();
  range request = listener->GetRequestRange();
  auto it = m_sessions.find(id);
  if (it == m_sessions.end()) {
    m_sessions.emplace(id, Session{listener, id, request, listener->GetReportId()});
    m_playPos = request.pos;
    m_priorSession = id;
    auto& stat = zvdownloadlib::TaskStat();
    stat.AddTaskStatInfo(listener->GetReportId(), "TaskReportId", m_taskId, 0);
    stat.AddTaskStatInfo(static_cast<int32_t>(m_taskId), "SessionNum", 1, 1);
    return 2;
  }
  // A session holds one request, the latest. If it asks twice before being served, its id is
  // queued twice but both entries mean the newer range, and RemoveRequests takes both out.
  it->second.request = request;
  m_requests.push_back(id);
  return 1;
}

void VodData::RemoveRequests(int id) {
  m_requests.erase(std::remove(m_requests.begin(), m_requests.end(), id), m_requests.end());
}

int VodData::OnSessionUninit(ISessionListener* listener) {
  int id = listener->GetSessionId();
  m_sessions.erase(id);
  RemoveRequests(id);
  if (m_priorSession == id)
    m_priorSession = -1;
  if (m_readingSession == id) {
    // The read fills this session's own buffer, so it must not go on once the session is gone.
    if (m_readId > 0)
      m_file->cancel(static_cast<uint64_t>(m_readId));
    m_readingSession = -1;
    m_readId = -1;
  }
  return 1;
}

void VodData::HandleSessionDownload() {
  if (m_requests.empty() || m_readingSession != -1)
    return;
  int candidate = -1;
  for (int id : m_requests) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
      continue;
    const range& want = it->second.request;
    RangeQueue available;
    m_file->GetRecvedRanges().SameTo(want, available);
    // Only bytes from the request's first position on are of use. For 50 bytes wanted at 100,
    // received bytes 0-119 give 20 from the start and qualify; received bytes 110-199 do not.
    if (available.RangeQueueSize() == 0 || available.Ranges()[0].pos != want.pos)
      continue;
    // Without a request available in full, the last partly available one in the queue is read.
    candidate = id;
    if (available.Ranges()[0].length >= want.length)
      break;  // the first request available in full wins
  }
  if (candidate == -1)
    return;
  RemoveRequests(candidate);
  Session& s = m_sessions.at(candidate);
  int64_t id = m_file->reqRead(s.listener->GetDataBuffer(), static_cast<int64_t>(s.request.pos),
                               static_cast<int64_t>(s.request.length), &VodData::OnReadComplete, this);
  if (id <= 0)
    return;
  m_readingSession = candidate;
  m_readId = id;
}

void VodData::OnReadComplete(CompleteParam* param) { static_cast<VodData*>(param->user)->ReadComplete(param); }

void VodData::Deliver(Session& s, int result, const range& r, const RangeQueue& read) {
  long long tailPos = m_file->GetTailFile().GetTailPos();
  s.listener->HandleDownload(result, r, read, m_file->GetWritedRanges(), m_file->GetTailFile().GetWritedRange(),
                             tailPos);
}

void VodData::ReadComplete(CompleteParam* param) {
  int id = m_readingSession;
  // Cleared first, or the HandleSessionDownload call at the end would return at once and the queue
  // would stand still.
  m_readingSession = -1;
  m_readId = -1;
  auto it = m_sessions.find(id);
  if (it != m_sessions.end()) {
    if (param->result != 0)
      Deliver(it->second, param->result, it->second.request, param->filled);
    else if (param->filled.RangeQueueSize() != 0)
      Deliver(it->second, 0, param->filled.Ranges()[0], param->filled);
  }
  HandleSessionDownload();
}

int VodData::GetNeedDownloadRangeQueue(RangeQueue& ranges, int& session) {
  ranges.Clear();
  session = -1;
  uint64_t size = m_file->GetFileSize();
  if (size == DownloadFile::kUnknownSize)
    return 2;
  if (m_closePriorDownload || m_requests.empty()) {
    // A play position past the end is cut to the file size, which gives an empty range: nothing to
    // fetch, and no prior session.
    range r = range::from_to(std::min(m_playPos, size), size);
    if (m_file->GetRecvedRanges().IsInnerRange(r) || r.empty()) {
      m_priorSession = -1;
    } else {
      ranges += r;
      session = m_priorSession;
    }
    return 3;
  }
  int id = m_requests.front();
  m_priorSession = id;
  session = id;
  m_playPos = m_sessions.count(id) ? m_sessions.at(id).request.pos : m_playPos;
  range r = range::from_to(std::min(m_playPos, size), size);
  if (!r.empty())
    ranges += r;
  // Comes last because it may take the front request, used above, off the queue.
  HandleSessionDownload();
  return 1;
}

void VodData::HandleFileFinish() {
  HandleSessionDownload();
  if (m_readId > 0)
    m_file->cancel(static_cast<uint64_t>(m_readId));
  m_readingSession = -1;
  m_readId = -1;
  std::map<int, Session> sessions;
  // Listeners are called over a private copy, so one that unregisters itself from the callback
  // does not disturb the loop. A second run, as from the destructor, finds no session to tell
  // again.
  sessions.swap(m_sessions);
  for (auto& [id, s] : sessions) {
    // Waiting means still queued: a session whose read had already started has left m_requests and
    // hears kEndIdle.
    bool waited = std::find(m_requests.begin(), m_requests.end(), id) != m_requests.end();
    RemoveRequests(id);
    Deliver(s, waited ? kEndWaiting : kEndIdle, s.request, RangeQueue());
  }
  m_priorSession = -1;
}
