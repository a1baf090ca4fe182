#include "engine/ptl/P2pUploadPipe.h"

#include <algorithm>

#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/data_manager/read/ReadDataFile.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "engine/task_manager/Task.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/RangeQueue.h"
#include "stat/TaskStatModule.h"

using namespace ptl;

namespace {

CidStoreDBManager* Store() { return CidStoreDBManager::GetInstance(); }

void Cancel(uint64_t& id) {
  if (id == 0)
    return;
  if (zvTimer* w = P2pPassive_wheel())
    w->CancelTimer(id);
  id = 0;
}

uint32_t SettingMs(const char* key, uint32_t def) {
  int32_t v = static_cast<int32_t>(def);
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("upload", key, v, static_cast<int32_t>(def));
  return v > 0 ? static_cast<uint32_t>(v) : def;
}

}  // namespace

P2pUploadPipe::P2pUploadPipe() = default;

P2pUploadPipe::~P2pUploadPipe() {
  if (m_eventsOpen)
    vt_async_msg_new_queue_uninit(&m_events);
}

Task* P2pUploadPipe::ServingTask() const {
  if (m_taskId != 0)
    return P2pPassive_task_by_id(m_taskId);
  return m_gcid.empty() ? nullptr : P2pPassive_task_by_gcid(m_gcid);
}

bool P2pUploadPipe::GetUpLoadFileSize(uint64_t* size) const {
  if (!m_pureUpload || m_reader == nullptr)
    return false;
  *size = m_reader->GetFileSize();
  return true;
}

uint64_t P2pUploadPipe::GetUploadAvgSpeed() const {
  const uint64_t now = P2pPassive_now_ms();
  if (now <= m_startTime)
    return 0;
  return m_bytesSent * 1000 / (now - m_startTime);
}

void P2pUploadPipe::HandleUploadRequest(uint64_t pos, uint64_t length, uint32_t maxPiece) {
  if (m_state == kUploadPipeClosed || m_pipe == nullptr)
    return;
  ++m_counters.requestRecv;
  if (m_pureUpload)
    if (CidStoreDBManager* store = Store())
      store->NotifyPureUpGetRequest();
  CancelIdle();
  // Answers wait in the connection's sending queue while the peer does not read;
  // a peer that keeps asking regardless is dropped.
  if (m_queue.size() >= kUploadMaxQueuedRequests ||
      VodNewP2pSendingQueue_size(&m_pipe->queue) >= kUploadMaxQueuedRequests) {
    VodNewP2pPipe_fail(m_pipe, -1);
    return;
  }
  const uint64_t size = m_pureUpload && m_reader != nullptr ? m_reader->GetFileSize() : m_resource.fileSize;
  bool valid = maxPiece != 0 && length != 0 && pos < size && length <= size - pos;
  if (valid && !m_pureUpload) {
    // A task serves only what it verified (what its interested response announced).
    Task* task = ServingTask();
    RangeQueue checked;
    if (task != nullptr)
      task->GetCheckedRangeQueue(checked);
    valid = task != nullptr && checked.IsInnerRange(range(pos, length));
  }
  if (!valid) {
    if (VodNewP2pCmdHandler_send_request_result(m_pipe, pos, kRequestRespInvalidParam) != 0) {
      VodNewP2pPipe_fail(m_pipe, kPipeErrSend);
      return;
    }
    if (m_queue.empty())
      ArmIdle();
    return;
  }
  const uint32_t piece = std::min(maxPiece, kUploadMaxPiece);
  m_queue.push_back(Request{pos, length, piece});
  const uint64_t pieces = length / piece + (length % piece != 0 ? 1 : 0);
  m_counters.requestBlockQueued = static_cast<uint32_t>(
      std::min<uint64_t>(UINT32_MAX, static_cast<uint64_t>(m_counters.requestBlockQueued) + pieces));
  ProcessUploadQueue();
}

void P2pUploadPipe::ProcessUploadQueue() {
  if (m_state == kUploadPipeClosed || m_pipe == nullptr || m_pipe->state == kPipeStateFailed)
    return;
  if (m_queue.empty()) {
    m_state = kUploadPipeQueueEmpty;
    ArmIdle();
    return;
  }
  if (m_state == kUploadPipeReading)
    return;
  // One response waits behind the one being sent; more wait here, as ranges.
  if (m_pipe->in_flight != nullptr && VodNewP2pSendingQueue_size(&m_pipe->queue) != 0) {
    m_waitSent = true;
    return;
  }
  const int64_t budget = P2pPassive_upload_budget();
  if (budget == 0) {
    ArmRetry();
    return;
  }
  const Request& head = m_queue.front();
  uint64_t n = std::min<uint64_t>(head.length, head.maxPiece);
  Task* task = nullptr;
  if (m_pureUpload) {
    if (m_reader == nullptr)
      return;
  } else {
    task = ServingTask();
    if (task == nullptr)
      return;  // the task went: the pieces wait until the pipe closes
    if (budget > 0 && static_cast<uint64_t>(budget) < n)
      n = static_cast<uint64_t>(budget);
  }
  // A piece inside the span read last comes from the reader's cache; else a new span
  // is read from the piece on, as far as may be served: to the end of the stored file,
  // or of the verified range of the task that holds the piece. The next requests of a
  // peer that asks range after range find their bytes there too.
  range want(head.pos, n);
  const bool inSpan = m_readSpan.pos <= want.pos && want.end() <= m_readSpan.end() && !m_readSpan.empty();
  if (!inSpan) {
    uint64_t servable = head.length;
    if (m_pureUpload) {
      const uint64_t size = m_reader->GetFileSize();
      servable = size > head.pos ? size - head.pos : 0;
    } else {
      RangeQueue checked;
      task->GetCheckedRangeQueue(checked);
      for (const range& c : checked.Ranges())
        if (c.pos <= head.pos && head.pos < c.end())
          servable = c.end() - head.pos;
    }
    want.length = std::max<uint64_t>(n, std::min<uint64_t>(std::max(servable, head.length), ReadAheadLength()));
  }
  m_readPos = want.pos;
  m_readLength = want.length;
  m_pieceLength = n;
  char* data = nullptr;
  const bool now = m_pureUpload ? m_reader->GetFileData(this, want, &data)
                                : task->GetDataWithRange(this, want, &data) != 0;
  if (!now || data == nullptr) {
    // A piece of the span that is no longer cached is read alone; the next miss reads
    // a span again.
    m_readSpan = range();
    m_state = kUploadPipeReading;
    return;
  }
  if (!inSpan)
    m_readSpan = want;
  if (budget > 0)
    P2pPassive_charge_upload(-static_cast<int64_t>(n));
  if (!SendPiece(head.pos, static_cast<uint32_t>(n), data))
    return;
  DropHeadPiece(n);
  PostTry();
}

uint64_t P2pUploadPipe::ReadAheadLength() const {
  uint64_t limit = kUploadReadAhead;
  if (m_pureUpload && m_reader != nullptr) {
    limit = std::min<uint64_t>(limit, m_reader->MaxReadLength());
  } else if (Setting* s = Setting::GetInstance()) {
    // The task's reader refuses reads longer than this.
    int64_t most = 2 * 1024 * 1024;
    s->GetInt64("upload", "max_read_length", most, most);
    limit = most > 0 ? std::min<uint64_t>(limit, static_cast<uint64_t>(most)) : 0;
  }
  return limit;
}

void P2pUploadPipe::OnGetData(int result, const range& r, const char* data) {
  if (m_state != kUploadPipeReading)
    return;  // closed, or not waiting for this read
  m_state = kUploadPipeReadDone;
  if (result != 0 || data == nullptr) {
    m_state = kUploadPipeReadFailed;
    ++m_counters.readErr;
    m_readSpan = range();
    if (!m_queue.empty())
      DropHeadPiece(m_pieceLength);
    if (!m_queue.empty())
      ArmRetry();
    else
      ProcessUploadQueue();
    return;
  }
  if (!m_queue.empty() && m_queue.front().pos == m_readPos && r.pos == m_readPos && r.length == m_readLength &&
      m_pieceLength <= m_readLength) {
    if (m_readLength > m_pieceLength)
      m_readSpan = r;
    const int64_t budget = P2pPassive_upload_budget();
    if (budget > 0)
      P2pPassive_charge_upload(-static_cast<int64_t>(m_pieceLength));
    if (!SendPiece(m_readPos, static_cast<uint32_t>(m_pieceLength), data))
      return;
    DropHeadPiece(m_pieceLength);
  }
  ProcessUploadQueue();
}

bool P2pUploadPipe::SendPiece(uint64_t pos, uint32_t length, const char* data) {
  if (VodNewP2pCmdHandler_send_request_resp(m_pipe, pos, length, data) != 0) {
    VodNewP2pPipe_change_state_with_code(m_pipe, kPipeStateFailed, kPipeErrSend);
    return false;
  }
  m_state = kUploadPipeRespSent;
  ++m_counters.requestRespSent;
  m_bytesSent += length;
  if (m_pureUpload) {
    if (CidStoreDBManager* store = Store()) {
      store->NotifyPureUpHasRequestResp();
      store->NotifyPureUploadBytes(length);
    }
  } else if (m_taskStatId != 0) {
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskStatId), "UploadBytes", length, 1);
  }
  return true;
}

void P2pUploadPipe::DropHeadPiece(uint64_t length) {
  if (m_queue.empty())
    return;
  Request& head = m_queue.front();
  const uint64_t n = std::min(length, head.length);
  head.pos += n;
  head.length -= n;
  if (head.length == 0)
    m_queue.pop_front();
}

void P2pUploadPipe::OnSent() {
  if (!m_waitSent || m_state == kUploadPipeClosed)
    return;
  m_waitSent = false;
  ProcessUploadQueue();
}

void P2pUploadPipe::PostTry() {
  if (m_tryPosted)
    return;
  if (!m_eventsOpen) {
    vt_async_msg_new_queue_init(&m_events);
    m_eventsOpen = true;
  }
  P2pUploadPipe** holder = nullptr;
  if (wyr_malloc(sizeof(P2pUploadPipe*), &holder) != 0 || holder == nullptr)
    return;
  *holder = this;
  if (vt_async_msg_new_post_function(&m_events, &P2pUploadPipe::OnTry, holder) != 0) {
    wyr_free(holder);
    ArmRetry();  // without the looper the retry timer carries on
    return;
  }
  m_tryPosted = true;
}

void P2pUploadPipe::OnTry(void* data) {
  P2pUploadPipe* pipe = *static_cast<P2pUploadPipe**>(data);
  wyr_free(data);
  pipe->m_tryPosted = false;
  pipe->ProcessUploadQueue();
}

void P2pUploadPipe::ArmRetry() {
  if (m_retryTimerId != 0)
    return;
  if (zvTimer* w = P2pPassive_wheel())
    m_retryTimerId = w->StartTimer(kUploadRetryMs, 0, &P2pUploadPipe::OnRetry, this, nullptr);
}

void P2pUploadPipe::OnRetry(uint64_t, void* self, void*) {
  auto* pipe = static_cast<P2pUploadPipe*>(self);
  pipe->m_retryTimerId = 0;
  pipe->ProcessUploadQueue();
}

void P2pUploadPipe::ArmIdle() {
  Cancel(m_idleTimerId);
  if (m_state == kUploadPipeClosed)
    return;
  if (zvTimer* w = P2pPassive_wheel())
    m_idleTimerId =
        w->StartTimer(SettingMs("idle_timeout", kUploadIdleTimeoutMs), 0, &P2pUploadPipe::OnIdle, this, nullptr);
}

void P2pUploadPipe::CancelIdle() { Cancel(m_idleTimerId); }

void P2pUploadPipe::OnIdle(uint64_t, void* self, void*) {
  auto* pipe = static_cast<P2pUploadPipe*>(self);
  pipe->m_idleTimerId = 0;
  if (pipe->m_state != kUploadPipeClosed && pipe->m_queue.empty())
    P2pPassive_delete_upload_pipe(pipe);
}

void P2pUploadPipe::DoClose() {
  if (m_state == kUploadPipeClosed)
    return;
  m_state = kUploadPipeClosed;
  Cancel(m_retryTimerId);
  Cancel(m_idleTimerId);
  Cancel(m_handshakeTimerId);
  if (m_pureUpload) {
    if (m_reader != nullptr) {
      m_reader->CancelReadFileDataMsg(this);
      m_reader->SubRef();
    }
    m_reader = nullptr;
    m_pureUpload = 0;
  } else if (Task* task = ServingTask()) {
    task->CancelReadFileDataMsg(this);
  }
  m_queue.clear();
  if (m_eventsOpen)
    vt_async_msg_new_queue_uninit(&m_events);
  m_eventsOpen = false;
  m_tryPosted = false;
  if (m_taskStatId != 0)
    zvdownloadlib::TaskStat().AddTaskStatAvgValue(static_cast<int32_t>(m_taskStatId), "UploadSpeed",
                                                  static_cast<int64_t>(GetUploadAvgSpeed()), 0);
}
