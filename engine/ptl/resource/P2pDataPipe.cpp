#include "engine/ptl/resource/P2pDataPipe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/layer/PtlNewStaticInfo.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/ResComeFrom.h"
#include "stat/P2pStatInfo.h"
#include "stat/TaskStatModule.h"

using namespace ptl;

namespace {

zvTimer* g_wheel = nullptr;
zvTimer* Wheel() { return g_wheel != nullptr ? g_wheel : zv_get_thread_timer(); }

void Count(const char* key) { P2pStat().AddP2pStatInfo(key, 1, 1); }
void Mark(uint64_t pipeId, const char* key) { P2pStat().AddP2pStatInfo(pipeId, key, 1, 1); }
void MarkWithAllocStrategy(uint64_t pipeId, const char* key) {
  Mark(pipeId, key);
  P2pStat().AddP2pStatInfoForSnAllocStrategy(pipeId, key, 1, 1);
}
void TaskAdd(uint32_t taskId, const char* key, uint64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(taskId), key, value, 1);
}
void TaskAvg(uint32_t taskId, const char* key, uint64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatAvgValue(static_cast<int32_t>(taskId), key, static_cast<int64_t>(value), 0);
}

// The per-origin key of an open attempt and of a transport connected; null for
// origins without one.
const char* OriginKey(uint8_t origin, bool connected) {
  switch (origin) {
    case 0: return connected ? "TrackerSuccConnPeerNum" : "TrackerConnPeerNum";
    case 1: return connected ? "PhubSuccConnPeerNum" : "PhubConPeerNum";
    case 2: return connected ? "AntiSuccConnPeerNum" : "AntiConnPeerNum";
    case 3: return connected ? "DcdnSuccConnPeerNum" : "DcdnConnPeerNum";
    case 6: return connected ? "VipHubSuccConnPeerNum" : "VipHubConntPeerNum";
    case 9: return connected ? "DphubSuccConnPeerNum" : "DphubConnPeerNum";
    default: return nullptr;
  }
}

uint32_t OpenTimeoutMs() {
  uint32_t ms = P2pDataPipe::kOpenTimeoutDefaultMs;
  if (Setting* s = Setting::GetInstance())
    s->GetUInt32("P2P", "p2p_open_pipe_timeout", ms, P2pDataPipe::kOpenTimeoutDefaultMs);
  return ms;
}

// A reliable-UDP transport that a retry took out of its connection. Its device may be
// the one whose callback is running, so it is closed on a later loop turn.
struct DetachedTransport {
  VOD_UDT_CONNECTION* udt;
};
VT_ASYNC_MSG_QUEUE g_detached{};
bool g_detachedOpen = false;

void CloseDetached(void* data) {
  auto* d = static_cast<DetachedTransport*>(data);
  P2P_CONNECTION holder;
  holder.type = kConnectTypeUdt;
  holder.transport = d->udt;
  P2pConnectionNew_close(&holder);
  wyr_free(d);
}

void CloseUdtTransport(VOD_UDT_CONNECTION* udt) {
  P2P_CONNECTION holder;
  holder.type = kConnectTypeUdt;
  holder.transport = udt;
  if (udt->device == nullptr) {
    P2pConnectionNew_close(&holder);  // no device: nothing runs inside its callback
    return;
  }
  if (!g_detachedOpen) {
    vt_async_msg_new_queue_init(&g_detached);
    g_detachedOpen = true;
  }
  DetachedTransport* d = nullptr;
  if (wyr_malloc(sizeof(DetachedTransport), &d) == 0 && d != nullptr) {
    d->udt = udt;
    if (vt_async_msg_new_post_function(&g_detached, &CloseDetached, d) == 0)
      return;
    wyr_free(d);
  }
  // No later turn to be had: closing now is better than keeping the socket for ever.
  P2pConnectionNew_close(&holder);
}

}  // namespace

void P2pDataPipe::SetTimer(zvTimer* wheel) { g_wheel = wheel; }

P2pDataPipe::P2pDataPipe(IP2pDataPipeEventListener* listener, const P2P_RESOURCE& record, IDataMemoryManager* memory,
                         IDataMemoryFree* memoryFree, IDataManagerWriteData* dataWrite)
    : IDataPipe(memory, memoryFree, dataWrite), m_record(record), m_listener(listener) {}

P2pDataPipe::~P2pDataPipe() {
  Close();
  CancelTimers();
}

// ---- Timers ----

void P2pDataPipe::CancelTimer(uint64_t* id) {
  if (*id != 0)
    if (zvTimer* w = Wheel())
      w->CancelTimer(*id);
  *id = 0;
}

void P2pDataPipe::CancelTimers() {
  CancelTimer(&m_timerId);
  CancelTimer(&m_retryTimerId);
  StopWaitingForMemory();
}

void P2pDataPipe::StopWaitingForMemory() {
  if (!m_waitingForMemory)
    return;
  m_waitingForMemory = false;
  if (TaskDataMemroy* memory = zv_get_thread_task_memory_manager())
    memory->StopWaiting(this);
}

void P2pDataPipe::OnMemoryFreed(void* self) {
  auto* pipe = static_cast<P2pDataPipe*>(self);
  pipe->m_waitingForMemory = false;
  // Only while the held block still waits (the retry timer runs until it is taken).
  if (pipe->m_retryTimerId == 0)
    return;
  pipe->CancelTimer(&pipe->m_retryTimerId);
  if (pipe->m_peerPipe != nullptr)
    VodNewP2pPipe_renotify_download_result(pipe->m_peerPipe);
}

void P2pDataPipe::StartOpenTimer() {
  CancelTimer(&m_timerId);
  if (zvTimer* w = Wheel())
    m_timerId = w->StartTimer(OpenTimeoutMs(), 0, &OnTimer, this, reinterpret_cast<void*>(uintptr_t{kTimerOpen}));
}

void P2pDataPipe::RestartRecvTimer() {
  CancelTimer(&m_timerId);
  if (zvTimer* w = Wheel())
    m_timerId = w->StartTimer(kRecvTimeoutMs, 0, &OnTimer, this, reinterpret_cast<void*>(uintptr_t{kTimerRecv}));
}

void P2pDataPipe::OnTimer(uint64_t id, void* self, void* kind) {
  static_cast<P2pDataPipe*>(self)->HandleTimeout(id, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kind)));
}

void P2pDataPipe::HandleTimeout(uint64_t id, uint32_t kind) {
  if (id != 0 && id == m_retryTimerId) {
    m_retryTimerId = 0;
    StopWaitingForMemory();
    if (m_peerPipe != nullptr)
      VodNewP2pPipe_renotify_download_result(m_peerPipe);
    return;
  }
  if (id != 0 && id == m_timerId) {
    m_timerId = 0;
    // The connection stays: the dispatcher closes the pipe.
    Fail(kind == kTimerOpen ? kErrOpenTimeout : kErrRecvTimeout);
  }
}

// ---- Statistics ----

void P2pDataPipe::CountOpenAttempt() {
  Count("P2pConnectTotalNum");
  MarkWithAllocStrategy(m_serial, "TotalConnectPeerNum");
  if (m_comeFrom == RCF_ANTIHACK)
    Mark(m_serial, "TotalConnectAntiNum");
  if (const char* key = OriginKey(m_record.origin, false))
    Mark(m_serial, key);
}

// ---- Interface ----

int32_t P2pDataPipe::Open() {
  IDataPipe::Open();
  CountOpenAttempt();
  m_loop = P2pTransferLayerNew_loop();
  if (m_loop != nullptr)
    m_peerPipe = VodNewP2pPipe_create(m_serial, m_loop, &m_record, &OnPeerState, &OnPeerData, this, false, 0);
  if (m_peerPipe == nullptr) {
    m_state = DPS_FAILED;
    return kErrNoConnection;
  }
  const int32_t rc = VodNewP2pPipe_open(m_peerPipe, m_socketValue);
  if (rc != 0) {
    m_state = DPS_FAILED;
    return rc;
  }
  m_state = DPS_CONNECTING;
  StartOpenTimer();
  return 0;
}

int32_t P2pDataPipe::Close() {
  if (m_state == DPS_CLOSED)
    return 0;
  m_state = DPS_CLOSED;
  CancelTimers();
  // Bytes gathered but not handed up are not received: they are fetched again.
  DropGathered();
  if (m_peerPipe != nullptr) {
    VodNewP2pPipe_destory(m_peerPipe);
    m_peerPipe = nullptr;
  }
  return 0;
}

int32_t P2pDataPipe::UncompleteRanges(range* out) {
  RangeQueue rest = m_assignedRanges;
  rest -= m_recvedRanges;
  const range none(0, 0);
  if (out != nullptr)
    *out = rest.RangeQueueSize() != 0 ? rest.Ranges().front() : none;
  return 0;
}

int32_t P2pDataPipe::RecvedRanges(RangeQueue* out) {
  if (out != nullptr)
    *out = m_recvedRanges;
  return 0;
}

RangeQueue P2pDataPipe::GetCanDownloadRange() {
  RangeQueue out;
  if (m_peerPipe == nullptr)
    return out;
  for (const range& r : VodNewP2pPipe_get_ranges_list(m_peerPipe)) {
    // A length that would pass the end of the addressable space is cut there.
    const uint64_t length = r.length > range::nlength - r.pos ? range::nlength - r.pos : r.length;
    if (length != 0)
      out += range(r.pos, length);
  }
  return out;
}

void P2pDataPipe::SetLowSpeed(bool low) {
  // The peer-protocol connection keeps no speed class of its own; the flag is the base's.
  IDataPipe::SetLowSpeed(low);
}

uint64_t P2pDataPipe::GetSpeed() { return m_peerPipe != nullptr ? IDataPipe::GetSpeed() : 0; }

int32_t P2pDataPipe::ChangeRanges(RangeQueue* ranges) {
  if (m_state != DPS_CONNECTED && m_state != DPS_IDLE)
    return -1;
  HandGathered();  // what the last range left (none after it completed)
  m_assignedRanges = ranges != nullptr ? *ranges : RangeQueue();
  CancelTimers();
  if (m_peerPipe == nullptr || m_peerPipe->state != kPipeStateReady || m_assignedRanges.RangeQueueSize() == 0)
    return 0;
  const range first = m_assignedRanges.Ranges().front();
  m_rangePos = first.pos;
  m_rangeEnd = first.end();
  m_rangeValue = -1;
  m_state = DPS_DOWNLOADING;
  m_rangeBytes = 0;
  VodNewP2pPipe_assign_range(m_peerPipe, range::from_to(m_rangePos, m_rangeEnd), nullptr);
  // The assignment may have failed the connection already (its request not sent).
  if (m_state == DPS_DOWNLOADING)
    RestartRecvTimer();
  m_rangeAssigned = 1;
  return 0;
}

// ---- Peer-protocol reports ----

void P2pDataPipe::OnPeerState(void* owner, VOD_P2P_DATA_PIPE*, uint32_t previous, uint32_t state, int32_t code) {
  static_cast<P2pDataPipe*>(owner)->HandleStateChanged(previous, state, code);
}

void P2pDataPipe::OnPeerData(void* owner, VOD_P2P_DATA_PIPE*, const range*, uint32_t, uint32_t bytes, void*) {
  auto* self = static_cast<P2pDataPipe*>(owner);
  self->RestartRecvTimer();
  self->HandleDownloadResult(bytes);
}

void P2pDataPipe::HandleStateChanged(uint32_t previous, uint32_t state, int32_t code) {
  switch (state) {
    case kPipeNoticeConnected:
      Count("P2pConnectSuccessNum");
      MarkWithAllocStrategy(m_serial, "TotalSuccessPtlConnectPeerNum");
      if (const char* key = OriginKey(m_record.origin, true))
        Mark(m_serial, key);
      break;
    case kPipeStateConnected:
      // The peer choked a pipe that was connected already.
      if (m_state == DPS_CONNECTED || m_state == DPS_DOWNLOADING || m_state == DPS_IDLE) {
        HandGathered();  // the bytes so far are good
        m_state = DPS_CHOKED;
      }
      break;
    case kPipeStateReady:
      if (m_state == DPS_CHOKED) {
        m_state = DPS_IDLE;
        m_listener->OnDispatch(this);
      } else if (m_state == DPS_CONNECTING && m_lastPeerState == kPipeNoticeRangesKnown) {
        BecomeConnected();
      }
      break;
    case kPipeNoticeRangesKnown:
      if (m_state == DPS_CONNECTING && m_lastPeerState == kPipeStateReady)
        BecomeConnected();
      break;
    case kPipeStateFailed: {
      int32_t failCode = code;
      if (previous == kPipeStateConnecting && RetryOpen(&failCode))
        return;  // connecting again over TCP; 7 is not remembered
      if (m_peerPipe != nullptr) {
        m_peerPipe->close_code = failCode;
        // Never inside the connection's own callback (a reliable-UDP device, a socket
        // that is reporting): the connection is closed on a later loop turn.
        if (VodNewP2pPipe_post_close(m_peerPipe) != 0)
          VodNewP2pPipe_close(m_peerPipe);
      }
      Fail(failCode);
      break;
    }
    default:
      break;
  }
  m_lastPeerState = state;
}

void P2pDataPipe::BecomeConnected() {
  CancelTimer(&m_timerId);
  m_state = DPS_CONNECTED;
  Mark(m_serial, "TotalCanDownloadPeerNum");
  m_listener->OnOpen(this);
  m_listener->OnGetCanDownloadRanges(this, GetCanDownloadRange());
  const uint64_t cost = SourceNowMs() - m_openTime;
  if (m_comeFrom == RCF_DCDN)
    TaskAvg(m_statTaskId, "DcdnPipeOpenSuccessCost", cost);
  else if (m_comeFrom == RCF_ANTIHACK)
    TaskAvg(m_statTaskId, "AntiCDNOpenTimeCost", cost);
}

void P2pDataPipe::Fail(int32_t code) {
  if (m_state == DPS_FAILED || m_state == DPS_CLOSED)
    return;
  // One failure: no timer of the open, the receive or a held block fires after it.
  CancelTimers();
  HandGathered();  // the bytes gathered before it are good
  Count("TotalFailPeerNum");
  if (code % 1000 == 305 && code > 10000 && m_comeFrom == RCF_HIGH)
    TaskAdd(m_statTaskId, "HighPipeConnAbort", 1);
  if (code == 102 || code == 112500)
    m_listener->OnResourceNotExist(this);
  // The listener reads the state before the failure (an open failure or not).
  m_listener->OnError(this, code);
  m_state = DPS_FAILED;
}

int32_t P2pDataPipe::HandleDownloadResult(uint32_t bytes) {
  if (m_peerPipe == nullptr || m_state == DPS_FAILED || m_state == DPS_CLOSED)
    return 0;
  const uint64_t length = m_rangeEnd - m_rangePos;
  const uint64_t taken = m_rangeBytes + m_gatherLength;  // bytes of the range taken from the connection
  const bool complete = taken + bytes >= length;
  if (bytes != 0 || complete) {
    m_state = DPS_DOWNLOADING;
    if (bytes != 0) {
      if (m_gather != nullptr && m_gatherLength + bytes > m_gatherCapacity)
        HandGathered();
      if (m_gather == nullptr) {
        // Blocks are gathered into one buffer of the task's memory for up to
        // kGatherBytes of the range: the task writes, checks and counts far fewer
        // buffers than one per peer block.
        const uint64_t rest = length > taken ? length - taken : bytes;
        const uint32_t want = static_cast<uint32_t>(std::max<uint64_t>(bytes, std::min<uint64_t>(kGatherBytes, rest)));
        char* buffer = nullptr;
        if (m_dataMemoryManager == nullptr ||
            m_dataMemoryManager->AllocDataBuffer(&buffer, want, 0, __FILE__, __LINE__) != 0 || buffer == nullptr) {
          // The connection keeps the block; it is delivered again when the timer fires,
          // or sooner, once a buffer came back to this thread's task memory (the disk
          // writes free theirs within milliseconds, long before 300 ms are over).
          if (m_retryTimerId == 0)
            if (zvTimer* w = Wheel())
              m_retryTimerId = w->StartTimer(kMemoryRetryMs, 0, &OnTimer, this, nullptr);
          if (!m_waitingForMemory)
            if (TaskDataMemroy* memory = zv_get_thread_task_memory_manager()) {
              memory->WaitForMemory(&OnMemoryFreed, this);
              m_waitingForMemory = true;
            }
          return 1;
        }
        m_gather = buffer;
        m_gatherCapacity = want;
        m_gatherLength = 0;
      }
      std::memcpy(m_gather + m_gatherLength, VodNewP2pPipe_get_data_buffer(m_peerPipe), bytes);
      m_gatherLength += bytes;
      m_speed.add_bytes(bytes);
      TaskAdd(m_statTaskId, "PeerBytes", bytes);
      if (m_gatherLength == m_gatherCapacity || m_rangeBytes + m_gatherLength >= length)
        HandGathered();
    }
  }
  VodNewP2pPipe_continue_recv_data(m_peerPipe);
  // Continuing may have failed the connection (a failed read).
  if (m_state == DPS_FAILED || m_state == DPS_CLOSED || m_rangeBytes < length)
    return 0;
  CancelTimers();
  m_state = DPS_IDLE;
  m_listener->OnAllDataRecved(this, range::from_to(m_rangePos, m_rangeEnd));
  const uint64_t speed = GetAvgSpeed();
  if (m_comeFrom == RCF_ANTIHACK)
    TaskAvg(m_statTaskId, "AntiCDNDownloadSpeed", speed);
  else if (m_comeFrom == RCF_HIGH)
    TaskAvg(m_statTaskId, "HighPipeDownloadSpeed", speed);
  else if (m_comeFrom == RCF_DCDN)
    TaskAvg(m_statTaskId, "DcdnPipeDownloadSpeed", speed);
  return 0;
}

void P2pDataPipe::HandGathered() {
  if (m_gather == nullptr)
    return;
  char* buffer = m_gather;
  const uint32_t held = m_gatherLength;
  const uint32_t capacity = m_gatherCapacity;
  m_gather = nullptr;
  m_gatherLength = m_gatherCapacity = 0;
  if (held == 0) {
    if (m_dataMemoryFree != nullptr)
      m_dataMemoryFree->FreeDataBuffer(buffer);
    return;
  }
  // The room not filled (the range ended, or the pipe stops) goes back to the budget.
  if (held < capacity && m_dataMemoryManager != nullptr)
    m_dataMemoryManager->ReturnDataBudget(capacity - held);
  const uint64_t pos = m_rangePos + m_rangeBytes;
  const uint64_t n = held > range::nlength - pos ? range::nlength - pos : held;
  const range block(pos, n);
  m_listener->OnRecvData(this, buffer, block);
  if (m_firstData) {
    m_firstData = false;
    if (m_comeFrom == RCF_DCDN)
      TaskAdd(m_statTaskId, "DcdnPipeRecvedCount", 1);
    else if (m_comeFrom == RCF_HIGH)
      TaskAdd(m_statTaskId, "HighPipeRecvedCount", 1);
  }
  m_rangeBytes += held;
  m_recvedRanges += block;
  m_recvBytes += n;
}

void P2pDataPipe::DropGathered() {
  if (m_gather != nullptr && m_dataMemoryFree != nullptr)
    m_dataMemoryFree->FreeDataBuffer(m_gather);
  m_gather = nullptr;
  m_gatherLength = m_gatherCapacity = 0;
}

// ---- Retry over TCP ----

bool P2pDataPipe::RetryOpen(int32_t* code) {
  CancelTimer(&m_timerId);
  P2P_CONNECTION* c = m_peerPipe != nullptr ? m_peerPipe->connection : nullptr;
  if (c == nullptr || c->transport == nullptr)
    return false;
  const uint32_t strategy = c->info.strategy;
  if (c->type == kConnectTypeUdt) {
    auto* udt = static_cast<VOD_UDT_CONNECTION*>(c->transport);
    uint32_t next = 0;
    uint32_t ob = 0;
    if (strategy == kStrategyUdpDirectly) {
      next = kStrategyTcpDirectly;
    } else if (strategy == kStrategyUdpBroker) {
      next = kStrategyTcpBroker;
      ob = udt->ob_version;
    } else {
      return false;
    }
    VOD_TCP_CONNECTION* tcp = TcpConnectionNew_create(c->connection_id, udt->peer_id, next, ob, &P2pConnectionNew_connect_cb,
                                                      &P2pConnectionNew_send_cb, &P2pConnectionNew_recv_cb, c);
    if (tcp == nullptr)
      return false;
    CloseUdtTransport(udt);
    c->transport = tcp;
    c->type = kConnectTypeTcp;
    c->info.previous_strategy = strategy;
    c->info.strategy = next;
    c->info.ob_version = ob;
  } else if (c->type == kConnectTypeTcp && strategy == kStrategyTcpDirectly) {
    auto* tcp = static_cast<VOD_TCP_CONNECTION*>(c->transport);
    tcp->state = kTransportCreated;
    tcp->strategy = kStrategyTcpBroker;
    // The failed socket reports from its own connect callback, its last step.
    VodNewSocketProxy_tcp_destory(tcp->socket);
    tcp->socket = nullptr;
    c->info.previous_strategy = kStrategyTcpDirectly;
    c->info.strategy = kStrategyTcpBroker;
    c->info.ob_version = tcp->ob_version;
  } else {
    return false;  // punch hole and TCP broker are not retried
  }
  c->info.connected = 0;
  P2pStat().RetSetResInfoForRetry(c->connection_id);
  PtlNewStaticInfo_set_connection_num(c->info);
  CountOpenAttempt();
  const int32_t rc = VodNewP2pPipe_open(m_peerPipe, m_socketValue);
  if (rc != 0) {
    *code = rc;
    return false;
  }
  m_openTime = SourceNowMs();
  m_state = DPS_CONNECTING;
  StartOpenTimer();
  return true;
}
