#include "engine/bt/utp/uTPSocket.h"

#include <cstdlib>
#include <cstring>

#include "engine/bt/bt_errno.h"
#include "engine/bt/utp/uTPClock.h"

namespace BT {

namespace {

using W = WrapAroundIndex;

uint32_t Min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

uTPSocket::uTPSocket(uTPLinkCreator creator, void* creatorContext, const SocketAddress& peer, Event* owner)
    : m_creator(creator),
      m_creatorContext(creatorContext),
      m_peer(peer),
      m_owner(owner),
      m_nextSeq(uTPRandom16()),
      m_sendRing(8),
      m_reorderRing(4) {
  m_sendFirst = m_nextSeq;
}

uTPSocket::~uTPSocket() {
  ReleaseAll();
  if (m_link != nullptr)
    CloseLink();
}

void uTPSocket::Release() {
  if (--m_refs == 0)
    delete this;
}

uTPSocket::OutgoingPacket* uTPSocket::NewPacket(uint32_t extensionBytes, uint32_t payloadLength) {
  const uint32_t size = kuTPHeaderSize + extensionBytes + payloadLength;
  void* block = std::malloc(sizeof(OutgoingPacket) + size);
  if (block == nullptr)
    return nullptr;
  auto* p = static_cast<OutgoingPacket*>(block);
  p->refs = 1;
  p->sentAt = 0;
  p->transmissions = 0;
  p->payload = static_cast<uint16_t>(payloadLength);
  p->size = static_cast<uint16_t>(size);
  std::memset(p->Datagram(), 0, kuTPHeaderSize + extensionBytes);
  return p;
}

void uTPSocket::FreePacket(OutgoingPacket* packet) {
  if (packet != nullptr && --packet->refs == 0)
    std::free(packet);
}

void uTPSocket::OnSent(void* user, int32_t) { FreePacket(static_cast<OutgoingPacket*>(user)); }

uint16_t uTPSocket::SendConnectionId() const { return m_link != nullptr ? m_link->SendId() : 0; }

// ---- Sending ----

void uTPSocket::SendPacket(OutgoingPacket* packet) {
  const uint64_t nowUs = uTPNowUs();
  uint8_t* dg = packet->Datagram();
  SetuTPTimeStamp(static_cast<uint32_t>(nowUs), dg);
  SetuTPTimeStampDiff(m_replyDelay, dg);
  SetuTPWinSize(m_recvBufferBytes < kRecvBufferBytes ? kRecvBufferBytes - m_recvBufferBytes : 0, dg);
  SetuTPACK(m_ack, dg);
  m_lastSend = static_cast<uint32_t>(nowUs / 1000);
  m_delayedAcks = 0;
  ++packet->refs;
  if (m_link == nullptr || m_link->Send(dg, packet->size, &uTPSocket::OnSent, packet) != 0)
    OnSent(packet, -1);
}

void uTPSocket::SendQueuedPacket(OutgoingPacket* packet, bool retransmission) {
  const uint32_t now = uTPNowMs();
  m_flightBytes += packet->payload;
  m_lastDataSend = now;
  m_rtoDeadline = now + m_rto;
  packet->sentAt = now;
  ++packet->transmissions;
  if (retransmission)
    ++m_stats.retransmits;
  // A transmission still waiting in the endpoint's queue goes out as it is: its
  // bytes are not rewritten while the network thread may be reading them.
  if (packet->refs > 1)
    return;
  SendPacket(packet);
}

void uTPSocket::SendACK() {
  if (m_link == nullptr)
    return;
  const bool sack = m_reorderStored > 0;
  const uint32_t maskLength = sack ? ((m_reorderSpan + 7) / 8 + 3) / 4 * 4 : 0;
  OutgoingPacket* p = NewPacket(sack ? 2 + maskLength : 0, 0);
  if (p == nullptr)
    return;
  uint8_t* dg = p->Datagram();
  StampHead(dg, UTP_STATE, m_link->SendId(), m_nextSeq);
  if (sack) {
    SetuTPExtFlag(kuTPExtSack, dg);
    uint8_t* ext = dg + kuTPHeaderSize;
    ext[0] = 0;
    ext[1] = static_cast<uint8_t>(maskLength);
    for (uint32_t i = 0; i < m_reorderSpan; ++i)
      if (ReorderSlotOf(static_cast<uint16_t>(m_reorderFirst + i)) != nullptr)
        ext[2 + i / 8] = static_cast<uint8_t>(ext[2 + i / 8] | (1u << (i % 8)));
    ++m_stats.sacksSent;
  }
  ++m_stats.acksSent;
  SendPacket(p);
  FreePacket(p);
}

void uTPSocket::StampHead(uint8_t* dg, uint8_t type, uint16_t connectionId, uint16_t seq) {
  SetuTPPacketType(type, dg);
  SetuTPVersion(kuTPVersion, dg);
  SetuTPConnectionID(connectionId, dg);
  SetuTPSEQ(seq, dg);
}

void uTPSocket::SendBare(uint8_t type, uint16_t seq) {
  OutgoingPacket* p = NewPacket(0, 0);
  if (p == nullptr)
    return;
  StampHead(p->Datagram(), type, m_link->SendId(), seq);
  SendPacket(p);
  FreePacket(p);
}

void uTPSocket::SendReset() { SendBare(UTP_RESET, m_nextSeq); }

void uTPSocket::SendSynAck(uint16_t) { SendBare(UTP_STATE, m_sendFirst); }

int uTPSocket::Open() {
  if (m_state != kCreated || m_creator == nullptr)
    return BT_ERR_UTP_TIMEOUT;
  m_link = m_creator(m_creatorContext, m_peer);
  if (m_link == nullptr)
    return BT_ERR_UTP_TIMEOUT;
  m_link->SetEvent(this);
  OutgoingPacket* syn = NewPacket(0, 0);
  if (syn == nullptr) {
    CloseLink();
    return BT_ERR_UTP_TIMEOUT;
  }
  m_synSeq = m_nextSeq++;
  StampHead(syn->Datagram(), UTP_SYN, m_link->RecvId(), m_synSeq);
  m_sendFirst = m_synSeq;
  m_sendCount = 1;
  SendSlotOf(m_synSeq) = SendSlot{syn, 0};
  m_state = kSynSent;
  m_lastRecv = uTPNowMs();
  SendQueuedPacket(syn, false);
  return 0;
}

uTPSocket::OutgoingPacket* uTPSocket::CreateOutGoingPacket(uint8_t type, uint8_t extension, uint16_t connectionId,
                                                           uint32_t payloadLength) {
  if (payloadLength > kMss)
    return nullptr;
  OutgoingPacket* p = NewPacket(0, payloadLength);
  if (p == nullptr)
    return nullptr;
  uint8_t* dg = p->Datagram();
  StampHead(dg, type, connectionId, m_nextSeq++);
  SetuTPExtFlag(extension, dg);
  return p;
}

void uTPSocket::GrowSendRing() {
  std::vector<SendSlot> bigger(m_sendRing.size() * 2);
  for (uint32_t i = 0; i < m_sendCount; ++i) {
    const uint16_t seq = static_cast<uint16_t>(m_sendFirst + i);
    bigger[seq & (bigger.size() - 1)] = SendSlotOf(seq);
  }
  m_sendRing.swap(bigger);
}

void uTPSocket::SendOutgoingPacket(OutgoingPacket* packet) {
  const uint16_t seq = GetuTPSEQ(packet->Datagram());
  if (m_sendCount == 0)
    m_sendFirst = seq;
  while (static_cast<uint16_t>(seq - m_sendFirst) >= m_sendRing.size())
    GrowSendRing();
  SendSlotOf(seq) = SendSlot{packet, packet->payload};
  m_sendCount = static_cast<uint16_t>(seq - m_sendFirst) + 1u;
  m_windowBytes += packet->payload;
  m_unackedBytes += packet->payload;
  ++m_stats.dataSent;
  SendQueuedPacket(packet, false);
}

uint32_t uTPSocket::OutgoingCapacity() const {
  if (m_state != kConnected || m_sendCount >= kMaxRingPackets)
    return 0;
  const uint32_t byCwnd = m_cwnd > m_unackedBytes ? m_cwnd - m_unackedBytes : 0;
  const uint32_t byPeer = m_peerWindow > m_windowBytes ? m_peerWindow - m_windowBytes : 0;
  return Min32(byCwnd, byPeer);
}

// ---- Receiving ----

uTPIncomingPacket* uTPSocket::Read(const uint8_t** data, uint32_t* length) {
  uTPIncomingPacket* p = m_received.PopData();
  if (p == nullptr)
    return nullptr;
  *data = p->data + p->payload;
  *length = static_cast<uint32_t>(p->length - p->payload);
  const uint32_t before = m_recvBufferBytes;
  m_recvBufferBytes -= *length;
  // The window had (nearly) closed: tell the peer it is open again.
  if (before >= kRecvBufferBytes - kMss && m_state == kConnected)
    SendACK();
  return p;
}

void uTPSocket::OnRecvPackage(uTPIncomingPacket* packet) {
  if (m_state != kSynSent && m_state != kConnected)
    return;
  const uint8_t* data = packet->data;
  const uint32_t length = packet->length;
  uint32_t payloadOffset = 0;
  if (length < kuTPHeaderSize || !AnalysisExtension(data, length, &payloadOffset))
    return;
  uTPHeader h;
  DecodeuTPHeader(&h, data);
  if (h.type > UTP_SYN)
    return;
  uint16_t sacks[kMaxSacks];
  uint32_t sackCount = 0;
  DecodeExtension(h.ack, h.extension, data + kuTPHeaderSize, payloadOffset - kuTPHeaderSize, sacks, kMaxSacks,
                  &sackCount);
  if (h.type != UTP_SYN) {
    if (!W::Before(h.ack, m_nextSeq))
      return;
    if (sackCount > 0 && !W::Before(sacks[sackCount - 1], m_nextSeq))
      return;
  }
  AddRef();
  m_lastRecv = uTPNowMs();
  if (h.type == UTP_RESET) {
    Break(BT_ERR_UTP_RESET);
  } else if (m_state == kSynSent) {
    HandleSynSent(h, sacks, sackCount);
  } else {
    if (h.type != UTP_SYN)
      ApplyFeedback(h, sacks, sackCount);
    ApplyFastResend();
    ApplyTimeoutRecover();
    switch (h.type) {
      case UTP_SYN: SendSynAck(h.seq); break;
      case UTP_FIN: HandleFINInConnected(h); break;
      case UTP_DATA: HandleDataPacket(h, packet, payloadOffset); break;
      default: break;
    }
    FireEventAtConnected();
  }
  Release();
}

void uTPSocket::HandleSynSent(const uTPHeader& h, const uint16_t* sacks, uint32_t sackCount) {
  if (h.type == UTP_STATE && h.ack == m_synSeq) {
    m_ack = static_cast<uint16_t>(h.seq - 1);
    ApplyFeedback(h, sacks, sackCount);
    m_state = kConnected;
    m_owner->OnConnected(this);
    return;
  }
  SendSlot& syn = SendSlotOf(m_synSeq);
  if (m_sendCount > 0 && syn.packet != nullptr)
    SendQueuedPacket(syn.packet, true);
}

void uTPSocket::AckPacket(uint16_t seq, SendSlot& slot, uint32_t* bytes, uint32_t* packets) {
  OutgoingPacket* p = slot.packet;
  const uint32_t len = p->payload;
  m_unackedBytes = m_unackedBytes > len ? m_unackedBytes - len : 0;
  m_flightBytes -= Min32(len, m_flightBytes);
  *bytes += len;
  ++*packets;
  if (FastRecoveryActive() && W::Before(seq, m_frCursor))
    ++m_recovered;
  if (p->transmissions == 1)
    UpdateRTT(uTPNowMs() - p->sentAt);
  FreePacket(p);
  slot.packet = nullptr;
}

void uTPSocket::ApplyFeedback(const uTPHeader& h, const uint16_t* sacks, uint32_t sackCount) {
  if (W::Before(h.ack, static_cast<uint16_t>(m_sendFirst - 1)))
    return;
  uint32_t bytes = 0;
  uint32_t packets = 0;
  while (m_sendCount > 0 && W::AtOrBefore(m_sendFirst, h.ack)) {
    SendSlot& s = SendSlotOf(m_sendFirst);
    if (s.packet != nullptr)
      AckPacket(m_sendFirst, s, &bytes, &packets);
    m_windowBytes -= Min32(s.payload, m_windowBytes);
    s.payload = 0;
    ++m_sendFirst;
    --m_sendCount;
  }
  for (uint32_t i = 0; i < sackCount; ++i) {
    const uint16_t distance = static_cast<uint16_t>(sacks[i] - m_sendFirst);
    if (distance >= m_sendCount)
      continue;
    SendSlot& s = SendSlotOf(sacks[i]);
    if (s.packet == nullptr)
      continue;
    AckPacket(sacks[i], s, &bytes, &packets);
    ++m_stats.sackedPackets;
  }
  while (m_sendCount > 0 && SendSlotOf(m_sendFirst).packet == nullptr) {
    SendSlot& s = SendSlotOf(m_sendFirst);
    m_windowBytes -= Min32(s.payload, m_windowBytes);
    s.payload = 0;
    ++m_sendFirst;
    --m_sendCount;
  }
  if (packets > 0) {
    m_timeouts = 0;
    UpdateFastRecovery(sacks, sackCount);
  }
  const uint64_t nowUs = uTPNowUs();
  m_replyDelay = static_cast<uint32_t>(nowUs) - h.timestamp;
  m_peerWindow = h.windowSize;
  TakeDelaySample(h.timestampDiff);
  if (sackCount >= 3 && m_sendCount > 0) {
    const uint16_t s = sacks[sackCount - 3];
    if (W::Before(m_sendFirst, s) && !m_timeoutRecovery && !FastRecoveryActive()) {
      m_frCursor = m_sendFirst;
      m_frStart = m_sendFirst;
      m_frEnd = static_cast<uint16_t>(m_sendFirst + m_sendCount);
      m_frLimit = s;
      m_recovered = 0;
      m_cwnd = m_flightBytes / 2 + 3 * kMss;
      m_ssthresh = m_cwnd;
    }
  }
  if (bytes > 0)
    CongestionControl(bytes);
}

void uTPSocket::UpdateFastRecovery(const uint16_t* sacks, uint32_t sackCount) {
  if (!FastRecoveryActive())
    return;
  if (W::AtOrBefore(m_frEnd, m_sendFirst)) {
    m_frStart = m_frEnd = m_sendFirst;
    return;
  }
  if (m_frLimit == m_frEnd)
    return;
  if (m_recovered >= 3) {
    m_frLimit = m_frEnd;
    return;
  }
  if (sackCount >= 3) {
    const uint16_t s = sacks[sackCount - 3];
    if (W::Before(m_frLimit, s))
      m_frLimit = W::Before(s, m_frEnd) ? s : m_frEnd;
  }
}

void uTPSocket::ApplyFastResend() {
  if (m_state != kConnected || !FastRecoveryActive())
    return;
  if (W::Before(m_frCursor, m_sendFirst))
    m_frCursor = m_sendFirst;
  if (W::Before(m_frLimit, m_sendFirst))
    m_frLimit = m_sendFirst;
  int resent = 0;
  while (W::Before(m_frCursor, m_frLimit) && resent < 4) {
    const uint16_t distance = static_cast<uint16_t>(m_frCursor - m_sendFirst);
    SendSlot& s = SendSlotOf(m_frCursor);
    if (distance < m_sendCount && s.packet != nullptr) {
      m_flightBytes -= Min32(s.packet->payload, m_flightBytes);
      SendQueuedPacket(s.packet, true);
      ++m_stats.fastResends;
      ++resent;
    }
    ++m_frCursor;
  }
}

void uTPSocket::ApplyTimeoutRecover() {
  if (m_state != kConnected || !m_timeoutRecovery)
    return;
  if (W::AtOrBefore(m_toEnd, m_sendFirst)) {
    m_timeoutRecovery = false;
    return;
  }
  if (W::Before(m_toCursor, m_sendFirst))
    m_toCursor = m_sendFirst;
  while (W::Before(m_toCursor, m_toEnd)) {
    const uint16_t distance = static_cast<uint16_t>(m_toCursor - m_sendFirst);
    SendSlot& s = SendSlotOf(m_toCursor);
    if (distance < m_sendCount && s.packet != nullptr) {
      if (m_flightBytes + s.packet->payload >= m_cwnd)
        break;
      SendQueuedPacket(s.packet, true);
    }
    ++m_toCursor;
  }
}

void uTPSocket::PacketTimeOut() {
  ++m_stats.timeouts;
  if (m_timeouts >= (m_state == kSynSent ? 3 : 4)) {
    Break(BT_ERR_UTP_TIMEOUT);
    return;
  }
  ++m_timeouts;
  m_rto = Min32(2 * m_rto, kMaxRto);
  m_cwnd = kInitialCwnd;
  m_ssthresh = m_flightBytes / 2 > kInitialSsthresh ? m_flightBytes / 2 : kInitialSsthresh;
  m_flightBytes = 0;
  m_frStart = m_frEnd = static_cast<uint16_t>(m_sendFirst + m_sendCount);
  m_toCursor = m_sendFirst;
  m_toEnd = static_cast<uint16_t>(m_sendFirst + m_sendCount);
  m_timeoutRecovery = true;
  bool sent = false;
  while (W::Before(m_toCursor, m_toEnd) && m_flightBytes < m_cwnd) {
    SendSlot& s = SendSlotOf(m_toCursor);
    if (s.packet != nullptr) {
      SendQueuedPacket(s.packet, true);
      sent = true;
    }
    ++m_toCursor;
  }
  if (!sent)
    m_rtoDeadline = uTPNowMs() + m_rto;
}

void uTPSocket::UpdateRTT(uint32_t sample) {
  if (!m_hasRtt) {
    m_hasRtt = true;
    m_srtt = sample;
    m_rttVar = sample / 2;
  } else {
    const uint32_t diff = m_srtt > sample ? m_srtt - sample : sample - m_srtt;
    m_rttVar = m_rttVar + diff / 4 - m_rttVar / 4;
    m_srtt = m_srtt + sample / 8 - m_srtt / 8;
  }
  const uint32_t rto = m_srtt + 4 * m_rttVar + 60;
  m_rto = rto > kMinRto ? rto : kMinRto;
}

void uTPSocket::TakeDelaySample(uint32_t delay) {
  m_delay.AddDelayDiff(delay, uTPNowMs());
  // A queuing delay as long as the whole round trip means the base is stale (the
  // peer's clock moved, or the path changed): start the estimate again.
  if (m_delay.CurrentDelay() / 1000 >= m_srtt)
    m_delay.Reset();
}

void uTPSocket::CongestionControl(uint32_t ackedBytes) {
  float ratio = (static_cast<float>(kTargetDelayUs) - static_cast<float>(m_delay.CurrentDelay())) /
                static_cast<float>(kTargetDelayUs);
  if (ratio < -1.0f)
    ratio = -1.0f;
  int64_t gain = static_cast<int64_t>(ratio * static_cast<float>(ackedBytes));
  if (m_cwnd >= m_ssthresh)
    gain = gain * static_cast<int64_t>(kMss) / static_cast<int64_t>(m_cwnd);
  const int64_t cwnd = static_cast<int64_t>(m_cwnd) + gain;
  m_cwnd = cwnd > static_cast<int64_t>(kMss) ? static_cast<uint32_t>(cwnd) : kMss;
}

void uTPSocket::GrowReorderRing(uint32_t span) {
  size_t size = m_reorderRing.size();
  while (size < span)
    size *= 2;
  if (size == m_reorderRing.size())
    return;
  std::vector<uTPIncomingPacket*> bigger(size, nullptr);
  for (uint32_t i = 0; i < m_reorderSpan; ++i) {
    const uint16_t seq = static_cast<uint16_t>(m_reorderFirst + i);
    bigger[seq & (size - 1)] = ReorderSlotOf(seq);
  }
  m_reorderRing.swap(bigger);
}

void uTPSocket::HandleDataPacket(const uTPHeader& h, uTPIncomingPacket* packet, uint32_t payloadOffset) {
  if (m_finReceived && W::AtOrBefore(m_finSeq, h.seq))
    return;
  const uint32_t payload = packet->length - payloadOffset;
  const bool heldBefore = m_reorderStored > 0;
  bool inOrder = false;
  const uint16_t d = static_cast<uint16_t>(h.seq - m_ack);
  if (d == 1) {
    if (m_recvBufferBytes + payload <= kRecvBufferBytes) {
      packet->AddRef();
      packet->payload = static_cast<uint16_t>(payloadOffset);
      m_received.PushData(packet);
      m_ack = h.seq;
      m_recvBufferBytes += payload;
      ++m_stats.dataReceived;
      inOrder = true;
      if (m_reorderStored > 0) {
        while (m_reorderSpan > 0) {
          uTPIncomingPacket*& slot = ReorderSlotOf(m_reorderFirst);
          if (slot == nullptr)
            break;
          uTPIncomingPacket* next = slot;
          slot = nullptr;
          m_received.PushData(next);
          m_ack = m_reorderFirst;
          m_recvBufferBytes += static_cast<uint32_t>(next->length - next->payload);
          ++m_stats.dataReceived;
          ++m_reorderFirst;
          --m_reorderSpan;
          --m_reorderStored;
        }
        if (m_reorderStored > 0) {
          ++m_reorderFirst;
          --m_reorderSpan;
        } else {
          m_reorderSpan = 0;
        }
      }
    } else {
      ++m_stats.dropped;
    }
  } else if (d >= 2 && d <= kReorderDistance) {
    if (m_reorderStored == 0) {
      m_reorderFirst = static_cast<uint16_t>(m_ack + 2);
      m_reorderSpan = 0;
    }
    const uint32_t index = static_cast<uint16_t>(h.seq - m_reorderFirst);
    GrowReorderRing(index + 1);
    uTPIncomingPacket*& slot = ReorderSlotOf(h.seq);
    if (slot != nullptr) {
      ++m_stats.dropped;
    } else {
      packet->AddRef();
      packet->payload = static_cast<uint16_t>(payloadOffset);
      slot = packet;
      ++m_reorderStored;
      if (index + 1 > m_reorderSpan)
        m_reorderSpan = index + 1;
      ++m_stats.reordered;
    }
  } else {
    ++m_stats.dropped;
  }
  if (m_finReceived && m_finSeq == static_cast<uint16_t>(m_ack + 1))
    m_ack = m_finSeq;
  if (heldBefore || m_reorderStored > 0 || !inOrder) {
    SendACK();
  } else if (++m_delayedAcks >= 2 && (m_link == nullptr || !m_link->AtBatchEnd())) {
    // Inside one of the endpoint's batches the acknowledgement waits for the batch's
    // end, so that one covers every packet of the batch.
    SendACK();
  }
}

void uTPSocket::HandleFINInConnected(const uTPHeader& h) {
  if (m_finReceived) {
    SendACK();
    return;
  }
  const bool acceptable = m_reorderStored == 0
                              ? W::Before(m_ack, h.seq)
                              : W::AtOrBefore(h.seq, static_cast<uint16_t>(m_reorderFirst + m_reorderSpan));
  if (!acceptable)
    return;
  m_finReceived = true;
  m_finSeq = h.seq;
  if (h.seq == static_cast<uint16_t>(m_ack + 1))
    m_ack = h.seq;
  SendACK();
}

void uTPSocket::FireEventAtConnected() {
  if (m_state != kConnected)
    return;
  m_owner->OnIOTiming(this);
  if (m_state == kConnected && m_finReceived && !m_remoteShutdownReported && m_ack == m_finSeq) {
    m_remoteShutdownReported = true;
    m_owner->OnRemoteShutdown(this);
  }
}

// ---- Clocks and ends ----

void uTPSocket::OnClockTick(uint32_t now) {
  if (m_state != kSynSent && m_state != kConnected)
    return;
  AddRef();
  if (m_delayedAcks > 0 && m_state == kConnected)
    SendACK();
  if (m_sendCount > 0 && static_cast<int32_t>(now - m_rtoDeadline) >= 0)
    PacketTimeOut();
  Release();
}

void uTPSocket::OnBatchEnd() {
  if (m_state != kConnected || m_delayedAcks < 2)
    return;
  AddRef();
  SendACK();
  Release();
}

void uTPSocket::OnLowFrequencyClockTick(uint32_t now) {
  if (m_state != kConnected)
    return;
  AddRef();
  if (now - m_lastRecv >= kIdleBreakMs) {
    Break(BT_ERR_UTP_IDLE);
  } else if (m_sendCount == 0) {
    if (now - m_lastDataSend >= 10000 && now - m_lastDecay >= 10000 && m_cwnd > kInitialCwnd) {
      m_cwnd = m_cwnd / 2 > kInitialCwnd ? m_cwnd / 2 : kInitialCwnd;
      m_lastDecay = now;
    }
    if (now - m_lastSend >= kKeepAliveMs)
      SendACK();
  }
  Release();
}

void uTPSocket::Break(int32_t code) {
  if (m_link != nullptr)
    CloseLink();
  m_state = kBroken;
  m_owner->OnBreak(this, code);
}

void uTPSocket::CloseLink() {
  uTPLink* link = m_link;
  m_link = nullptr;
  link->SetEvent(nullptr);
  link->Close();
}

void uTPSocket::Close() {
  if (m_state == kClosedByOwner)
    return;
  if (m_link != nullptr) {
    SendReset();
    CloseLink();
  }
  m_state = kClosedByOwner;
  ReleaseAll();
}

void uTPSocket::ReleaseAll() {
  while (uTPIncomingPacket* p = m_received.PopData())
    p->Release();
  for (uint32_t i = 0; i < m_reorderSpan; ++i) {
    uTPIncomingPacket*& slot = ReorderSlotOf(static_cast<uint16_t>(m_reorderFirst + i));
    if (slot != nullptr) {
      slot->Release();
      slot = nullptr;
    }
  }
  m_reorderSpan = 0;
  m_reorderStored = 0;
  m_recvBufferBytes = 0;
  for (uint32_t i = 0; i < m_sendCount; ++i) {
    SendSlot& s = SendSlotOf(static_cast<uint16_t>(m_sendFirst + i));
    FreePacket(s.packet);
    s = SendSlot{};
  }
  m_sendFirst = static_cast<uint16_t>(m_sendFirst + m_sendCount);
  m_sendCount = 0;
  m_windowBytes = m_unackedBytes = m_flightBytes = 0;
}

}  // namespace BT
