#include "engine/bt/resource/BtInputDataPipe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/resource/BtResourceEvents.h"
#include "engine/bt/resource/IBtInputDataPipeEventListener.h"
#include "engine/bt/wire/BTModule.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/threads/zvTimer.h"
#include "stat/TaskStatModule.h"

uint32_t BtInputDataPipe::s_connectTimeoutMs = BtInputDataPipe::kConnectTimeoutMs;
uint32_t BtInputDataPipe::s_bufferRetryMs = BtInputDataPipe::kBufferRetryMs;

namespace {

std::unique_ptr<BT::Clock>& RecvClockSlot() {
  static std::unique_ptr<BT::Clock> clock;
  return clock;
}
uint32_t g_recvClockMs = BtInputDataPipe::kRecvClockMs;

}  // namespace

void BtInputDataPipe::SetRecvClockPeriod(uint32_t ms) {
  g_recvClockMs = ms;
  std::unique_ptr<BT::Clock>& clock = RecvClockSlot();
  if (clock && clock->Watchers() == 0 && clock->Period() != ms)
    clock.reset();
}

BT::Clock& BtInputDataPipe::RecvBufferClock() {
  std::unique_ptr<BT::Clock>& clock = RecvClockSlot();
  if (!clock || (clock->Watchers() == 0 && clock->Period() != g_recvClockMs))
    clock = std::make_unique<BT::Clock>(g_recvClockMs);
  return *clock;
}

BtInputDataPipe::BtInputDataPipe(IBtInputDataPipeEventListener* listener, IBtPexEvent* pex, Velmoraz* torrent,
                                 const std::string& address, uint32_t port, BT::BTConectionSocketType socketType,
                                 IDataMemoryManager* memory, IDataMemoryFree* memoryFree,
                                 IDataManagerWriteData* dataWrite)
    : IDataPipe(memory, memoryFree, dataWrite),
      m_listener(listener),
      m_pex(pex),
      m_torrent(torrent),
      m_portNet(htons(static_cast<uint16_t>(port))),
      m_socketType(socketType) {
  uint32_t v4 = 0;
  if (wyr_inet_aton(address.c_str(), &v4) == 0)
    m_peerAddress.SetIPv4(v4);
  else
    m_peerAddress.family = 0;  // no address: Open fails
}

BtInputDataPipe::~BtInputDataPipe() {
  if (m_state != DPS_CLOSED)
    Close();
}

int32_t BtInputDataPipe::Open() {
  IDataPipe::Open();
  m_state = DPS_CONNECTING;
  BT::BTModule* module = BT::BTModule::GetInstance();
  if (m_peerAddress.family != WYR_AF_INET) {
    OnBreak(WYR_ERR_INET_ATON);
    return SUCCESS;
  }
  BT::ConnectionContext context;
  context.address = m_peerAddress;
  context.owner = static_cast<int32_t>(m_socketValue);
  context.port = m_portNet;
  context.socketType = m_socketType;
  bool created = false;
  BT::BTPipeSession* session =
      module != nullptr ? module->CreateInputSession(m_torrent, context, this, &created) : nullptr;
  if (session == nullptr) {
    // The peer's session for this torrent serves another pipe.
    OnBreak(BT_ERR_SESSION_CLOSED);
    return SUCCESS;
  }
  m_session = session;
  m_createdSession = created;
  if (created) {
    if (zvTimer* wheel = zv_get_thread_timer())
      m_connectTimer = wheel->StartTimer(s_connectTimeoutMs, 0, &BtInputDataPipe::OnConnectTimer, this, nullptr);
    // A start that fails reports OnConnect at once and may end the pipe here.
    session->Connect();
  } else {
    OnConnect(SUCCESS);
    session->InputPipePull();
  }
  return SUCCESS;
}

int32_t BtInputDataPipe::Close() {
  m_state = DPS_CLOSED;
  DetachSession();
  StopTimers();
  StopBufferWatch();
  ReleaseBuffer();
  return SUCCESS;
}

void BtInputDataPipe::DetachSession() {
  BT::BTPipeSession* session = m_session;
  m_session = nullptr;
  if (session == nullptr)
    return;
  if (BT::BTModule* module = BT::BTModule::GetInstance())
    module->CloseInput(session);
}

void BtInputDataPipe::StopTimers() {
  zvTimer* wheel = zv_get_thread_timer();
  if (m_connectTimer != 0 && wheel != nullptr)
    wheel->CancelTimer(m_connectTimer);
  if (m_retryTimer != 0 && wheel != nullptr)
    wheel->CancelTimer(m_retryTimer);
  m_connectTimer = 0;
  m_retryTimer = 0;
}

void BtInputDataPipe::StopBufferWatch() {
  if (m_bufferWatch == nullptr)
    return;
  RecvBufferClock().StopWatch(m_bufferWatch);
  m_bufferWatch = nullptr;
}

void BtInputDataPipe::ReleaseBuffer() {
  if (m_buffer == nullptr)
    return;
  if (m_dataMemoryFree != nullptr)
    m_dataMemoryFree->FreeDataBuffer(m_buffer);
  m_buffer = nullptr;
  m_bufferRange = range();
}

void BtInputDataPipe::AddStat(const char* key) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), key, 1, 1);
}

// ---- IDataPipe ----

int32_t BtInputDataPipe::UncompleteRanges(range* out) {
  if (out == nullptr)
    return WYR_ERR_INVALID_ARG;
  RangeQueue left;
  m_pending.SubTo(m_requested, left);
  *out = left.Ranges().empty() ? range() : left.Ranges().front();
  return SUCCESS;
}

int32_t BtInputDataPipe::ChangeRanges(RangeQueue* ranges) {
  m_received.Clear();
  m_recvSinceAssign = 0;
  m_pending = ranges != nullptr ? *ranges : RangeQueue();
  // Nothing past the torrent's end exists: a range reaching past it would never count
  // as received, and the pipe would never report its range complete.
  if (m_torrent != nullptr) {
    RangeQueue inside;
    m_pending.SameTo(range(0, m_torrent->getTotalSize()), inside);
    m_pending.Swap(inside);
  }
  // What is asked already comes anyway: it is not asked twice.
  m_pending -= m_requested;
  m_state = DPS_DOWNLOADING;
  SendRequest();
  IsRcvAllData();
  return SUCCESS;
}

int32_t BtInputDataPipe::RecvedRanges(RangeQueue* out) {
  if (out == nullptr)
    return WYR_ERR_INVALID_ARG;
  *out = m_received;
  return SUCCESS;
}

RangeQueue BtInputDataPipe::GetCanDownloadRange() {
  const uint64_t total = m_torrent != nullptr ? m_torrent->getTotalSize() : 0;
  RangeQueue out;
  if (total <= m_filePos)
    return out;
  m_peerRanges.SameTo(range(m_filePos, total - m_filePos), out);
  out.DecOffset(m_filePos);
  return out;
}

RangeQueue BtInputDataPipe::GetOriginalDownloadRange() { return m_peerRanges; }

// ---- requests and data ----

void BtInputDataPipe::SendRequest() {
  if (m_session == nullptr || m_peerChokes || m_pending.Ranges().empty())
    return;
  const std::vector<range> ranges = m_pending.Ranges();
  const BT::BTPipeSession::RequestProgress progress = m_session->RequestDataRanges(ranges);
  const uint32_t whole = std::min<uint32_t>(progress.wholeRanges, static_cast<uint32_t>(ranges.size()));
  for (uint32_t i = 0; i < whole; ++i) {
    m_requested += ranges[i];
    m_pending -= ranges[i];
  }
  if (whole < ranges.size() && progress.partBytes > 0) {
    const range part(ranges[whole].pos, progress.partBytes);
    m_requested += part;
    m_pending -= part;
  }
}

void BtInputDataPipe::OnPeerResponseData(const uint8_t* data, const range& r) {
  if (m_state == DPS_CLOSED || m_state == DPS_FAILED || data == nullptr)
    return;
  PushRcvData(data, r.pos, r.length);
}

bool BtInputDataPipe::TakeBuffer(uint64_t position) {
  char* buffer = nullptr;
  if (m_dataMemoryManager == nullptr ||
      (m_dataMemoryManager->AllocDataBuffer(&buffer, kBufferSize, 0, __FILE__, __LINE__) != SUCCESS &&
       m_dataMemoryManager->AllocDataBuffer(&buffer, kBufferSize, 1, __FILE__, __LINE__) != SUCCESS)) {
    buffer = nullptr;
  }
  if (buffer == nullptr) {
    // Not even past the speed budget: the task has no memory for this pipe.
    OnBreak(WYR_ERR_NO_MEMORY);
    return false;
  }
  m_buffer = buffer;
  m_bufferRange = range(position, 0);
  if (m_bufferWatch == nullptr)
    m_bufferWatch = RecvBufferClock().WatchTick(&BtInputDataPipe::OnRecvClockTick, this);
  return true;
}

void BtInputDataPipe::PushRcvData(const uint8_t* data, uint64_t position, uint64_t length) {
  while (length > 0) {
    if (m_buffer == nullptr && !TakeBuffer(position))
      return;
    if (position != m_bufferRange.end()) {
      CommitRcvBufData();
      continue;
    }
    const uint64_t room = kBufferSize - m_bufferRange.length;
    const uint64_t n = std::min(room, length);
    std::memcpy(m_buffer + m_bufferRange.length, data, n);
    m_bufferRange.length += n;
    data += n;
    position += n;
    length -= n;
    if (m_bufferRange.length == kBufferSize)
      CommitRcvBufData();
    if (m_state == DPS_CLOSED || m_state == DPS_FAILED)
      return;
  }
  // All that was asked is in hand: no need to wait for the clock's tick.
  if (m_buffer != nullptr && m_pending.Ranges().empty()) {
    RangeQueue outside = m_requested;
    outside -= m_bufferRange;
    if (outside.Ranges().empty())
      CommitRcvBufData();
  }
  if (m_dataMemoryManager != nullptr && !m_dataMemoryManager->CanAllocDataBuffer(0) && m_retryTimer == 0) {
    zvTimer* wheel = zv_get_thread_timer();
    if (wheel != nullptr && m_session != nullptr) {
      m_retryTimer = wheel->StartTimer(s_bufferRetryMs, 0, &BtInputDataPipe::OnRetryTimer, this, nullptr);
      if (m_retryTimer != 0 && m_session->GetConnection() != nullptr)
        m_session->GetConnection()->StopRecv();
    }
  }
  IsRcvAllData();
  if (m_state == DPS_DOWNLOADING)
    SendRequest();
}

void BtInputDataPipe::CommitRcvBufData() {
  if (m_buffer == nullptr || m_bufferRange.length == 0)
    return;
  const range block = m_bufferRange;
  char* buffer = m_buffer;
  m_buffer = nullptr;
  m_bufferRange = range();
  m_received += block;
  m_recvSinceAssign += block.length;
  m_recvTotal += block.length;
  m_speed.add_bytes(block.length);
  m_requested -= block;
  StopBufferWatch();
  m_listener->OnRecvData(this, buffer, block);
}

void BtInputDataPipe::IsRcvAllData() {
  if (m_state != DPS_DOWNLOADING || !m_requested.Ranges().empty() || !m_pending.Ranges().empty())
    return;
  m_state = DPS_IDLE;
  m_listener->OnAllDataRecved(this, range());
}

// ---- session events ----

void BtInputDataPipe::OnConnect(int32_t result) {
  if (!m_createdSession || m_session == nullptr)
    return;
  if (result != SUCCESS) {
    OnBreak(result);
    return;
  }
  AddStat("BtInputPipeConnectSuccessCount");
  m_session->Handshake();
}

void BtInputDataPipe::OnPeerHandshake() { AddStat("BtInputPipeHandShakeSuccessCount"); }

void BtInputDataPipe::OnPeerNotifyRanges(const std::vector<range>& ranges) {
  if (m_session == nullptr)
    return;
  AddStat("BtInputPipeRevcBitFieldCount");
  m_peerAnnounced = true;
  m_peerRanges = RangeQueue(ranges);
  m_session->SendInterested();
  if (m_session != nullptr && !m_peerChokes && m_state == DPS_CONNECTING)
    TriggerOnpen();
}

void BtInputDataPipe::OnPeerNotifyRange(const range& r) {
  if (m_session == nullptr)
    return;
  const bool first = !m_peerAnnounced;
  // The piece counts before the pipe opens with it.
  m_peerRanges += r;
  AddStat("BtInputPipeRecvHaveCount");
  m_peerAnnounced = true;
  if (first) {
    m_session->SendInterested();
    if (m_session == nullptr)
      return;
    if (!m_peerChokes && m_state == DPS_CONNECTING)
      TriggerOnpen();
  } else if (m_state != DPS_CONNECTING && m_state != DPS_CREATED) {
    // A peer that gets pieces later: the resource learns of them.
    m_listener->OnGetRemoteRanges(this, m_peerRanges);
  }
}

void BtInputDataPipe::OnPeerChoke() {
  m_peerChokes = true;
  // Before the pipe opened nothing was asked: the choke only counts for the opening.
  if (m_state == DPS_CREATED || m_state == DPS_CONNECTING)
    return;
  CommitRcvBufData();
  m_state = DPS_CHOKED;
  if (!m_requested.Ranges().empty() && m_session != nullptr)
    m_session->CancelAllRequest();
  m_pending += m_requested;
  m_requested.Clear();
}

void BtInputDataPipe::OnPeerUnchoke() {
  AddStat("BtInputPipeUnchokeCount");
  m_peerChokes = false;
  if (m_state == DPS_CHOKED) {
    // What the choke took back is still this pipe's in the dispatcher's books, so no
    // other pipe asks for it: the pipe asks for it again itself. Only a pipe left with
    // nothing to ask waits for the dispatcher's next assignment.
    if (!m_pending.Ranges().empty() && m_session != nullptr) {
      m_state = DPS_DOWNLOADING;
      SendRequest();
      return;
    }
    m_state = DPS_IDLE;
    m_listener->OnDispatch(this);
  } else if (m_state == DPS_CONNECTING && m_peerAnnounced) {
    TriggerOnpen();
  }
}

void BtInputDataPipe::OnBreak(int32_t error) {
  if (m_state == DPS_CLOSED || m_state == DPS_FAILED)
    return;
  CommitRcvBufData();
  StopTimers();
  StopBufferWatch();
  // The resource reads the state the pipe failed in.
  m_listener->OnError(this, error);
  m_state = DPS_FAILED;
  DetachSession();
}

void BtInputDataPipe::OnRecvExtInfo(const BT::ExtHandShakeCase&) {}

void BtInputDataPipe::OnRecvPEXInfo(const BT::PexNodeList& nodes) {
  if (m_pex == nullptr)
    return;
  std::list<BtPexNode> taken;
  for (const BT::ExtensionPexNode& node : nodes) {
    if (node.address.family != WYR_AF_INET || node.dropped)
      continue;
    char text[16];
    if (wyr_inet_ntoa(node.address.addr.v4, text, sizeof text) != SUCCESS)
      continue;
    taken.push_back(BtPexNode{text, node.port});
  }
  if (taken.empty())
    return;
  PostWyrAsynEvent(new (std::nothrow) BtNotifyDataPipeRecvPex(m_pex, this, std::move(taken)));
}

void BtInputDataPipe::TriggerOnpen() {
  m_state = DPS_CONNECTED;
  zvTimer* wheel = zv_get_thread_timer();
  if (m_connectTimer != 0 && wheel != nullptr)
    wheel->CancelTimer(m_connectTimer);
  m_connectTimer = 0;
  m_listener->OnOpen(this);
  m_listener->OnGetRemoteRanges(this, m_peerRanges);
}

// ---- timers ----

void BtInputDataPipe::OnConnectTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<BtInputDataPipe*>(user1);
  self->m_connectTimer = 0;
  self->OnBreak(BT_ERR_PIPE_TIMEOUT);
}

void BtInputDataPipe::OnRetryTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<BtInputDataPipe*>(user1);
  self->m_retryTimer = 0;
  if (self->m_dataMemoryManager != nullptr && !self->m_dataMemoryManager->CanAllocDataBuffer(kBufferSize)) {
    if (zvTimer* wheel = zv_get_thread_timer())
      self->m_retryTimer = wheel->StartTimer(s_bufferRetryMs, 0, &BtInputDataPipe::OnRetryTimer, self, nullptr);
    if (self->m_retryTimer != 0)
      return;
  }
  if (self->m_session != nullptr && self->m_session->GetConnection() != nullptr)
    self->m_session->GetConnection()->StartRecv();
}

void BtInputDataPipe::OnRecvClockTick(BT::Clock*, void* user) {
  auto* self = static_cast<BtInputDataPipe*>(user);
  self->CommitRcvBufData();
  self->IsRcvAllData();
  if (self->m_state == DPS_DOWNLOADING)
    self->SendRequest();
}
