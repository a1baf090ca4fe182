// uTPSocket: one uTP connection (BEP 29) that this side opens towards a peer, over a
// link of the shared endpoint. Download thread; driven by the link's packets and by
// the endpoint's 60 ms and 2 s clocks.
//
// Set-up by SYN (retransmitted on time-out, given up after the fourth expiry);
// reliable ordered delivery with a reordering ring and selective acknowledgements
// both ways; round-trip estimation with a retransmission time-out of 200 to 4,000 ms;
// LEDBAT congestion control with a 100 ms target; fast resend on selective
// acknowledgements (at most 4 retransmissions per received packet); recovery after
// time-outs; delayed acknowledgements (every second packet or the next 60 ms tick; in
// a batch of datagrams the endpoint read together, at the batch's end);
// a break after 90 s without a packet and a keep-alive after 20 s without sending.
// This side never sends FIN: a socket ends by Close (a RESET when the link is still
// there) or by breaking.
//
// Reference-counted: the owner holds the first reference and releases it after
// Close; a packet being handled and every owner callback hold one more, so the owner
// may release its reference inside a callback. All times are the uTP clock's.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bt/utp/uTPDelay.h"
#include "engine/bt/utp/uTPIncomingPacket.h"
#include "engine/bt/utp/uTPLink.h"
#include "engine/bt/utp/uTPPacket.h"

namespace BT {

class uTPSocket final : public uTPLink::Event {
 public:
  class Event {
   public:
    virtual void OnConnected(uTPSocket* socket) = 0;
    // Packets were handled: read what arrived, send what fits.
    virtual void OnIOTiming(uTPSocket* socket) = 0;
    virtual void OnShutdownSend(uTPSocket* socket) = 0;
    // The peer's FIN was reached in order.
    virtual void OnRemoteShutdown(uTPSocket* socket) = 0;
    // The connection is broken (BT_ERR_UTP_TIMEOUT, BT_ERR_UTP_RESET, BT_ERR_UTP_IDLE).
    virtual void OnBreak(uTPSocket* socket, int32_t code) = 0;

   protected:
    ~Event() = default;
  };

  enum State : uint8_t {
    kCreated = 0,
    kSynSent = 1,
    kConnected = 2,
    kClosed = 3,   // both directions ended
    kBroken = 4,
    kClosedByOwner = 5,
  };

  // A packet this side sends: the datagram (header, extensions, payload) follows the
  // record in the same allocation.
  struct OutgoingPacket {
    uint32_t refs;
    uint32_t sentAt;          // ms of the last transmission
    uint16_t transmissions;
    uint16_t payload;         // payload bytes
    uint16_t size;            // datagram bytes
    uint8_t* Datagram() { return reinterpret_cast<uint8_t*>(this + 1); }
    uint8_t* Payload() { return Datagram() + (size - payload); }
  };

  // What the socket did, for tests and benchmarks.
  struct Stats {
    uint64_t dataSent = 0;        // DATA packets transmitted the first time
    uint64_t retransmits = 0;     // every retransmission (SYN included)
    uint64_t fastResends = 0;     // of them, by fast recovery
    uint64_t timeouts = 0;        // retransmission time-outs
    uint64_t sackedPackets = 0;   // packets acknowledged by a selective acknowledgement
    uint64_t acksSent = 0;        // acknowledgements (STATE packets) sent
    uint64_t sacksSent = 0;       // of them, those that carried a mask
    uint64_t dataReceived = 0;    // DATA packets delivered in order
    uint64_t reordered = 0;       // DATA packets kept for reordering
    uint64_t dropped = 0;         // DATA packets dropped (duplicate, too far ahead, no room)
  };

  static constexpr uint32_t kMss = 1452;
  static constexpr uint32_t kMaxRingPackets = 511;
  static constexpr uint32_t kRecvBufferBytes = 524288;
  static constexpr uint32_t kReorderDistance = 1025;
  static constexpr uint32_t kMaxSacks = 512;
  static constexpr uint32_t kInitialCwnd = 2 * kMss;
  static constexpr uint32_t kInitialSsthresh = 4 * kMss;
  static constexpr uint32_t kMinRto = 200;
  static constexpr uint32_t kMaxRto = 4000;
  static constexpr uint32_t kIdleBreakMs = 90000;
  static constexpr uint32_t kKeepAliveMs = 20000;
  static constexpr uint32_t kTargetDelayUs = 100000;

  uTPSocket(uTPLinkCreator creator, void* creatorContext, const SocketAddress& peer, Event* owner);

  void AddRef() { ++m_refs; }
  void Release();

  // Makes the link, sends the SYN and enters kSynSent. 0, or BT_ERR_UTP_TIMEOUT when no
  // link could be made.
  int Open();
  // A DATA packet of payloadLength bytes carrying the next sequence number (which then
  // advances); the owner fills Payload() and hands it to SendOutgoingPacket.
  OutgoingPacket* CreateOutGoingPacket(uint8_t type, uint8_t extension, uint16_t connectionId,
                                       uint32_t payloadLength);
  void SendOutgoingPacket(OutgoingPacket* packet);
  // Payload bytes that may be sent now (0 unless connected).
  uint32_t OutgoingCapacity() const;
  // The next payload delivered in order: the packet with a reference for the caller
  // (Release it when done) and its payload, or null.
  uTPIncomingPacket* Read(const uint8_t** data, uint32_t* length);
  void Close();

  // uTPLink::Event.
  void OnRecvPackage(uTPIncomingPacket* packet) override;
  void OnClockTick(uint32_t now) override;
  void OnLowFrequencyClockTick(uint32_t now) override;
  // The endpoint's batch ended: the acknowledgement delayed for it goes out.
  void OnBatchEnd() override;

  // Reads for owners and tests.
  State GetState() const { return m_state; }
  uint16_t SendConnectionId() const;
  uint32_t SendRingCount() const { return m_sendCount; }
  uint32_t Rto() const { return m_rto; }
  uint32_t Srtt() const { return m_srtt; }
  uint32_t Cwnd() const { return m_cwnd; }
  uint32_t Ssthresh() const { return m_ssthresh; }
  uint32_t FlightBytes() const { return m_flightBytes; }
  uint32_t QueuingDelay() const { return m_delay.CurrentDelay(); }
  uint16_t AckNumber() const { return m_ack; }
  uint16_t NextSequence() const { return m_nextSeq; }
  const Stats& GetStats() const { return m_stats; }
  // Tests: set the congestion state directly.
  void SetCongestionForTest(uint32_t cwnd, uint32_t ssthresh) {
    m_cwnd = cwnd;
    m_ssthresh = ssthresh;
  }

 private:
  struct SendSlot {
    OutgoingPacket* packet = nullptr;
    uint16_t payload = 0;
  };

  ~uTPSocket();

  static OutgoingPacket* NewPacket(uint32_t extensionBytes, uint32_t payloadLength);
  static void FreePacket(OutgoingPacket* packet);
  static void OnSent(void* user, int32_t result);

  // Stamps the header (timestamp, reply delay, window, acknowledgement number) and
  // hands the datagram to the link with a reference of the send's own.
  void SendPacket(OutgoingPacket* packet);
  // A ring packet's (re)transmission.
  void SendQueuedPacket(OutgoingPacket* packet, bool retransmission);
  // Type, version, connection id and sequence number of a header.
  static void StampHead(uint8_t* datagram, uint8_t type, uint16_t connectionId, uint16_t seq);
  // A header-only packet (reset, syn acknowledgement) sent and freed at once.
  void SendBare(uint8_t type, uint16_t seq);
  void SendACK();
  void SendReset();
  void SendSynAck(uint16_t seq);

  void HandleSynSent(const uTPHeader& h, const uint16_t* sacks, uint32_t sackCount);
  void ApplyFeedback(const uTPHeader& h, const uint16_t* sacks, uint32_t sackCount);
  void AckPacket(uint16_t seq, SendSlot& slot, uint32_t* bytes, uint32_t* packets);
  void UpdateFastRecovery(const uint16_t* sacks, uint32_t sackCount);
  void ApplyFastResend();
  void ApplyTimeoutRecover();
  void PacketTimeOut();
  void UpdateRTT(uint32_t sample);
  void TakeDelaySample(uint32_t delay);
  void CongestionControl(uint32_t ackedBytes);
  void HandleDataPacket(const uTPHeader& h, uTPIncomingPacket* packet, uint32_t payloadOffset);
  void HandleFINInConnected(const uTPHeader& h);
  void FireEventAtConnected();
  void Break(int32_t code);
  void CloseLink();
  void ReleaseAll();

  SendSlot& SendSlotOf(uint16_t seq) { return m_sendRing[seq & (m_sendRing.size() - 1)]; }
  uTPIncomingPacket*& ReorderSlotOf(uint16_t seq) { return m_reorderRing[seq & (m_reorderRing.size() - 1)]; }
  void GrowSendRing();
  void GrowReorderRing(uint32_t span);
  bool FastRecoveryActive() const { return m_frStart != m_frEnd; }

  uint32_t m_refs = 1;
  uTPLinkCreator m_creator;
  void* m_creatorContext;
  uTPLink* m_link = nullptr;
  SocketAddress m_peer;
  Event* m_owner;
  uint16_t m_delayedAcks = 0;
  uint16_t m_nextSeq;
  uint16_t m_synSeq = 0;
  uint16_t m_frStart = 0, m_frEnd = 0, m_frCursor = 0, m_frLimit = 0, m_recovered = 0;
  uint16_t m_ack = 0;
  uint32_t m_windowBytes = 0;
  uint32_t m_unackedBytes = 0;
  uint32_t m_flightBytes = 0;
  uint32_t m_cwnd = kInitialCwnd;
  uint32_t m_ssthresh = kInitialSsthresh;
  uint32_t m_peerWindow = kMss;
  uint32_t m_replyDelay = 0;  // us
  uint32_t m_lastDataSend = 0, m_lastSend = 0, m_lastRecv = 0, m_lastDecay = 0, m_rtoDeadline = 0;
  uint32_t m_recvBufferBytes = 0;
  uTPDelayCaculator m_delay;
  uint32_t m_srtt = 0, m_rttVar = 0, m_rto = 1000;
  bool m_hasRtt = false;  // a loopback sample may well be 0 ms
  uint16_t m_timeouts = 0, m_toCursor = 0, m_toEnd = 0, m_finSeq = 0;
  State m_state = kCreated;
  std::vector<SendSlot> m_sendRing;
  uint16_t m_sendFirst = 0;
  uint32_t m_sendCount = 0;
  std::vector<uTPIncomingPacket*> m_reorderRing;
  uint16_t m_reorderFirst = 0;
  uint32_t m_reorderSpan = 0;    // sequence numbers from the first to the last held, inclusive
  uint32_t m_reorderStored = 0;  // packets held
  uTPIncomingPacketList m_received;
  bool m_timeoutRecovery = false;
  bool m_allSentReported = false;
  bool m_remoteShutdownReported = false;
  bool m_finReceived = false;
  bool m_finSent = false;
  Stats m_stats;
};

}  // namespace BT
