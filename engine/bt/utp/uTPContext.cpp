#include "engine/bt/utp/uTPContext.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/bt/utp/uTPClock.h"
#include "engine/bt/utp/uTPPacket.h"
#include "runtime/platform/wyr_errno.h"

namespace BT {

namespace {

// The packet record's room at the head of a pool block, kept 8-byte aligned.
constexpr uint32_t kRecordRoom = (sizeof(uTPIncomingPacket) + 7) / 8 * 8;

// The link of a socket not yet attached: hears nothing.
class IdleEvent : public uTPLink::Event {
 public:
  void OnRecvPackage(uTPIncomingPacket*) override {}
  void OnClockTick(uint32_t) override {}
  void OnLowFrequencyClockTick(uint32_t) override {}
};
IdleEvent g_idle;

}  // namespace

// ---- Links ----

uTPContext::uTPLinkItem::uTPLinkItem(uTPContext* context, const uTPLinkKey& key, uint16_t sendId)
    : m_key(key), m_event(&g_idle), m_sendId(sendId), m_context(context) {}

int uTPContext::uTPLinkItem::Send(const uint8_t* data, uint32_t length, SendCompletion completion, void* user) {
  return m_context->Send(m_key.address, data, length, completion, user);
}

bool uTPContext::uTPLinkItem::AtBatchEnd() {
  if (m_context->m_batch == 0 || m_removed)
    return false;
  if (!m_atBatchEnd) {
    m_atBatchEnd = true;
    m_context->m_batchEnd.push_back(this);
  }
  return true;
}

void uTPContext::uTPLinkItem::Close() { m_context->RemoveLink(m_key); }

void uTPContext::uTPLinkItem::SetEvent(Event* event) { m_event = event != nullptr ? event : &g_idle; }

// ---- The endpoint ----

uTPContext::uTPContext() : m_suit(this, kClockMs), m_lastSlowTick(uTPNowMs()) {
  m_links.max_load_factor(1.0f);
  m_links.reserve(kTableBuckets);
  m_suit.SetCallbacks(&uTPContext::SuitClock, &uTPContext::SuitRecv, &uTPContext::SuitClosed);
  m_pool.SetItemSize(kRecordRoom + kDatagramRoom);
  m_pool.Init(kPoolBlocks);
}

uTPContext::~uTPContext() {
  for (auto& entry : m_links)
    delete entry.second;
  for (uTPLinkItem* item : m_removedWhileWalking)
    delete item;
}

void uTPContext::Release() {
  if (--m_refs == 0)
    delete this;
}

uTPIncomingPacket* uTPContext::NewPacket() {
  void* block = m_pool.Allocate();
  if (block == nullptr)
    return nullptr;
  auto* p = static_cast<uTPIncomingPacket*>(block);
  p->refs = 1;
  p->length = 0;
  p->payload = 0;
  p->next = nullptr;
  p->data = static_cast<uint8_t*>(block) + kRecordRoom;
  p->release = &uTPContext::ReleasePacket;
  p->owner = this;
  AddRef();
  return p;
}

void uTPContext::ReleasePacket(uTPIncomingPacket* packet) {
  auto* self = static_cast<uTPContext*>(packet->owner);
  MemoryPool::Free(packet);
  self->Release();
}

int uTPContext::Start(uint16_t firstPort, uint16_t lastPort, int32_t value, uint32_t localIpNet) {
  int rc = m_suit.Init(firstPort, lastPort, value, localIpNet);
  if (rc != SUCCESS)
    return rc;
  m_suit.SetDirectSends(true);
  for (uint32_t i = 0; i < kPostedRecvs; ++i) {
    rc = PostRecv();
    if (rc != SUCCESS)
      return rc;
  }
  return SUCCESS;
}

int uTPContext::PostRecv() {
  uTPIncomingPacket* p = NewPacket();
  if (p == nullptr)
    return WYR_ERR_NO_MEMORY;
  const int rc = m_suit.Recv(p->data, kDatagramRoom, p);
  if (rc != SUCCESS)
    p->Release();
  return rc;
}

void uTPContext::Stop() {
  if (m_stopping)
    return;
  m_stopping = true;
  AddRef();
  if (m_suit.Close(&uTPContext::SuitClosed))
    Release();
}

void uTPContext::SuitClosed(void* owner) { static_cast<uTPContext*>(owner)->Release(); }

void uTPContext::SuitClock(void* owner) { static_cast<uTPContext*>(owner)->OnClockTick(); }

void uTPContext::SuitRecv(void* owner, const WYR_SOCKADDR& from, int32_t result, uint8_t* buffer, uint32_t count,
                          void* user) {
  static_cast<uTPContext*>(owner)->OnRecvData(from, result, buffer, count, user);
}

void uTPContext::OnRecvData(const WYR_SOCKADDR& from, int32_t result, uint8_t*, uint32_t count, void* user) {
  auto* packet = static_cast<uTPIncomingPacket*>(user);
  // One batch: this datagram and those already waiting behind it, read here in their
  // order (no receive is posted meanwhile, so none can overtake another); what the
  // sockets send meanwhile goes out together at the end, after their batch-end calls.
  BeginBatch();
  if (result == SUCCESS)
    HandleDatagram(from, packet, count);
  packet->Release();
  uint32_t taken = 0;
  while (result == SUCCESS && taken < kDrainPerBatch && m_suit.IsOpen() && !m_suit.Closing()) {
    uTPIncomingPacket* packets[uTPAsynSuit::kBatch];
    uint8_t* buffers[uTPAsynSuit::kBatch];
    uint32_t have = 0;
    for (; have < uTPAsynSuit::kBatch; ++have) {
      packets[have] = NewPacket();
      if (packets[have] == nullptr)
        break;
      buffers[have] = packets[have]->data;
    }
    uTPAsynSuit::Waiting waiting[uTPAsynSuit::kBatch];
    const uint32_t got = m_suit.ReadWaiting(buffers, kDatagramRoom, have, waiting);
    for (uint32_t i = 0; i < have; ++i) {
      if (i < got)
        HandleDatagram(waiting[i].from, packets[i], waiting[i].length);
      packets[i]->Release();
    }
    taken += got;
    if (got < have || have == 0)
      break;
  }
  EndBatch();
  if (!m_suit.Closing() && m_suit.IsOpen() && m_suit.PostedRecvs() < kPostedRecvs)
    PostRecv();
}

void uTPContext::HandleDatagram(const WYR_SOCKADDR& from, uTPIncomingPacket* packet, uint32_t count) {
  ++m_stats.datagrams;
  // The receive reports the datagram's real length: one longer than the buffer was
  // cut by the kernel and is no packet of ours to read.
  if (count > kDatagramRoom) {
    ++m_stats.tooLong;
  } else if (!IsValideuTPPacket(packet->data, count) || GetuTPVersion(packet->data) != kuTPVersion) {
    ++m_stats.invalid;
  } else {
    packet->length = static_cast<uint16_t>(count);
    DispachPackage(SocketAddress::FromRecord(from), packet);
  }
}

void uTPContext::BeginBatch() {
  if (m_batch++ == 0) {
    AddRef();
    ++m_walking;
    m_suit.HoldSends();
  }
}

void uTPContext::EndBatch() {
  if (m_batch > 1) {
    --m_batch;
    return;
  }
  // Links that asked for it hear the batch's end (a socket sends the acknowledgement
  // it delayed); one may close its own or another link meanwhile.
  for (size_t i = 0; i < m_batchEnd.size(); ++i) {
    uTPLinkItem* item = m_batchEnd[i];
    item->m_atBatchEnd = false;
    if (!item->m_removed)
      item->GetEvent()->OnBatchEnd();
  }
  m_batchEnd.clear();
  m_batch = 0;
  if (--m_walking == 0) {
    for (uTPLinkItem* item : m_removedWhileWalking)
      delete item;
    m_removedWhileWalking.clear();
  }
  m_suit.ReleaseSends();
  Release();
}

void uTPContext::DispachPackage(const SocketAddress& from, uTPIncomingPacket* packet) {
  const bool syn = GetuTPPacketType(packet->data) == UTP_SYN;
  uTPLinkKey key;
  key.address = from;
  key.id = static_cast<uint16_t>(GetuTPConnectionID(packet->data) + (syn ? 1 : 0));
  auto it = m_links.find(key);
  if (it != m_links.end()) {
    it->second->GetEvent()->OnRecvPackage(packet);
    return;
  }
  if (syn)
    OnNewLink(from, packet);
  else
    ++m_stats.unknownLink;
}

void uTPContext::OnNewLink(const SocketAddress& from, const uTPIncomingPacket* packet) {
  // No acceptor: this side opens every connection itself.
  RejectSYNRequest(from, packet->data);
}

void uTPContext::FreeDatagram(void* value, int32_t) { std::free(value); }

void uTPContext::RejectSYNRequest(const SocketAddress& from, const uint8_t* syn) {
  uTPHeader h;
  DecodeuTPHeader(&h, syn);
  h.type = UTP_RESET;
  h.ack = h.seq;
  h.extension = 0;
  auto* reset = static_cast<uint8_t*>(std::malloc(kuTPHeaderSize));
  if (reset == nullptr)
    return;
  EncodeuTPHeader(h, reset);
  ++m_stats.synRefused;
  if (Send(from, reset, kuTPHeaderSize, &uTPContext::FreeDatagram, reset) != SUCCESS)
    std::free(reset);
}

int uTPContext::Send(const SocketAddress& to, const uint8_t* data, uint32_t length,
                     uTPLink::SendCompletion completion, void* user) {
  return m_suit.Send(to.ToRecord(), data, length, completion, user);
}

uTPLink* uTPContext::LinkCreator(void* context, const SocketAddress& peer) {
  return static_cast<uTPContext*>(context)->CreateLink(peer);
}

uTPLink* uTPContext::CreateLink(const SocketAddress& peer) {
  if (!Started())
    return nullptr;
  for (int tries = 0; tries < 65536; ++tries) {
    const uint16_t r = uTPRandom16();
    uTPLinkKey key;
    key.address = peer;
    key.id = r;
    if (uTPLinkItem* item = CreateLink(key, static_cast<uint16_t>(r + 1)))
      return item;
  }
  return nullptr;
}

uTPContext::uTPLinkItem* uTPContext::CreateLink(const uTPLinkKey& key, uint16_t sendId) {
  if (m_links.count(key) != 0)
    return nullptr;
  auto* item = new (std::nothrow) uTPLinkItem(this, key, sendId);
  if (item == nullptr)
    return nullptr;
  m_links.emplace(key, item);
  AddRef();
  if (m_links.size() == 1) {
    m_lastSlowTick = uTPNowMs();
    m_suit.StartClock();
  }
  return item;
}

void uTPContext::RemoveLink(const uTPLinkKey& key) {
  auto it = m_links.find(key);
  if (it == m_links.end())
    return;
  uTPLinkItem* item = it->second;
  m_links.erase(it);
  item->m_removed = true;
  item->m_event = &g_idle;
  if (m_links.empty())
    m_suit.StopClock();
  if (m_walking > 0)
    m_removedWhileWalking.push_back(item);
  else
    delete item;
  Release();
}

template <class Fn>
void uTPContext::Walk(Fn fn) {
  std::vector<uTPLinkItem*> present;
  present.reserve(m_links.size());
  for (auto& entry : m_links)
    present.push_back(entry.second);
  ++m_walking;
  for (uTPLinkItem* item : present)
    if (!item->m_removed)
      fn(item->GetEvent());
  if (--m_walking == 0) {
    for (uTPLinkItem* item : m_removedWhileWalking)
      delete item;
    m_removedWhileWalking.clear();
  }
}

void uTPContext::OnClockTick() {
  // A socket may close its link, the last reference but this one, during its tick;
  // what the sockets send goes out together at the end.
  BeginBatch();
  const uint32_t now = uTPNowMs();
  Walk([now](uTPLink::Event* e) { e->OnClockTick(now); });
  if (now - m_lastSlowTick >= kSlowClockMs) {
    m_lastSlowTick = now;
    Walk([now](uTPLink::Event* e) { e->OnLowFrequencyClockTick(now); });
  }
  EndBatch();
}

}  // namespace BT
