// BtInputDataPipe: the pipe (type 5) of one BitTorrent peer for one file of a torrent.
// It gets its session from the BitTorrent module (a new one, or the peer's existing
// session that serves no pipe), asks for the ranges the dispatcher assigns (torrent
// byte positions), gathers the received bytes into 8 KiB buffers of the task and hands
// them to its resource, and tells the resource about opening, failure, choking and
// completion. The resource defers every report to the dispatcher through events posted
// on this pipe.
//
// The pipe opens once the peer announced pieces (bitfield or first have) and unchoked
// us; the connect timer bounds connect, handshake, announcement and unchoke together.
// While the task cannot take another buffer it stops reading from the peer and looks
// again on the retry timer; a partly filled buffer is committed on the next tick of
// the clock all pipes share. Download thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/bt/resource/BtPexNode.h"
#include "engine/bt/utp/Clock.h"
#include "engine/bt/wire/BTConnection.h"
#include "engine/bt/wire/BTPipeSession.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/ResComeFrom.h"
#include "runtime/types/range.h"

class IBtInputDataPipeEventListener;
class Velmoraz;

class BtInputDataPipe : public IDataPipe, public BT::BTInputPipeEvent {
 public:
  static constexpr uint32_t kBufferSize = 8192;
  static constexpr uint32_t kConnectTimeoutMs = 30000;
  static constexpr uint32_t kBufferRetryMs = 300;
  static constexpr uint32_t kRecvClockMs = 1000;

  // The timers of pipes opened from now on (tests shorten them).
  static uint32_t s_connectTimeoutMs;
  static uint32_t s_bufferRetryMs;
  // The period of the shared receive-buffer clock; takes effect while no pipe watches
  // it (tests shorten it).
  static void SetRecvClockPeriod(uint32_t ms);
  static BT::Clock& RecvBufferClock();

  BtInputDataPipe(IBtInputDataPipeEventListener* listener, IBtPexEvent* pex, Velmoraz* torrent,
                  const std::string& address, uint32_t port, BT::BTConectionSocketType socketType,
                  IDataMemoryManager* memory, IDataMemoryFree* memoryFree, IDataManagerWriteData* dataWrite);
  ~BtInputDataPipe() override;

  // IDataPipe, torrent byte positions except GetCanDownloadRange.
  int32_t UncompleteRanges(range* out) override;
  int32_t ChangeRanges(RangeQueue* ranges) override;
  int32_t RecvedRanges(RangeQueue* out) override;
  // The peer's ranges inside the file, in the file's own positions.
  RangeQueue GetCanDownloadRange() override;
  // The peer's ranges as announced.
  RangeQueue GetOriginalDownloadRange() override;
  int32_t Open() override;
  int32_t Close() override;
  int32_t GetPipeState() override { return m_state; }
  int32_t GetPipeType() override { return PIPE_TYPE_BT; }
  uint64_t GetRecvBytes() override { return m_recvTotal; }

  void SetResComeFrom(ResComeFrom from) { m_comeFrom = from; }
  ResComeFrom GetResComeFrom() const { return m_comeFrom; }
  void SetFilePosInBt(uint64_t position) { m_filePos = position; }
  BT::BTConectionSocketType SocketType() const { return m_socketType; }

  // BT::BTInputPipeEvent.
  void OnConnect(int32_t result) override;
  void OnPeerHandshake() override;
  void OnPeerResponseData(const uint8_t* data, const range& r) override;
  void OnPeerNotifyRanges(const std::vector<range>& ranges) override;
  void OnPeerNotifyRange(const range& r) override;
  void OnPeerChoke() override;
  void OnPeerUnchoke() override;
  void OnBreak(int32_t error) override;
  void OnRecvExtInfo(const BT::ExtHandShakeCase& info) override;
  void OnRecvPEXInfo(const BT::PexNodeList& nodes) override;

  // What the pipe holds, for tests.
  BT::BTPipeSession* Session() const { return m_session; }
  bool CreatedSession() const { return m_createdSession; }
  const RangeQueue& Requested() const { return m_requested; }
  const RangeQueue& Pending() const { return m_pending; }
  const RangeQueue& PeerRanges() const { return m_peerRanges; }
  bool PeerChokes() const { return m_peerChokes; }
  bool HoldsBuffer() const { return m_buffer != nullptr; }
  range BufferRange() const { return m_bufferRange; }
  bool ReceiveStopped() const { return m_retryTimer != 0; }
  bool ConnectTimerRunning() const { return m_connectTimer != 0; }

 private:
  // Opening (state 3): the resource hears OnOpen, then the peer's ranges.
  void TriggerOnpen();
  void SendRequest();
  void PushRcvData(const uint8_t* data, uint64_t position, uint64_t length);
  // False when no buffer could be had at all (the pipe then broke with 111026).
  bool TakeBuffer(uint64_t position);
  void CommitRcvBufData();
  void ReleaseBuffer();
  void IsRcvAllData();
  void AddStat(const char* key);
  void StopTimers();
  void StopBufferWatch();
  void DetachSession();

  static void OnConnectTimer(uint64_t id, void* user1, void* user2);
  static void OnRetryTimer(uint64_t id, void* user1, void* user2);
  static void OnRecvClockTick(BT::Clock* clock, void* user);

  IBtInputDataPipeEventListener* m_listener;
  IBtPexEvent* m_pex;
  Velmoraz* m_torrent;
  uint16_t m_portNet;
  BT::BTConectionSocketType m_socketType;
  BT::BTPipeSession* m_session = nullptr;
  bool m_createdSession = false;
  ResComeFrom m_comeFrom = RCF_UNKNOW;
  uint64_t m_filePos = 0;
  DATA_PIPE_STATE m_state = DPS_CREATED;
  bool m_peerChokes = true;
  bool m_peerAnnounced = false;
  RangeQueue m_requested;   // asked of the peer, not yet received
  RangeQueue m_pending;     // assigned, not yet asked
  RangeQueue m_received;    // since the last assignment
  RangeQueue m_peerRanges;  // from the peer's bitfield and haves
  uint64_t m_recvSinceAssign = 0;
  uint64_t m_recvTotal = 0;
  char* m_buffer = nullptr;
  range m_bufferRange;
  BT::Clock::Handle m_bufferWatch = nullptr;
  uint64_t m_connectTimer = 0;
  uint64_t m_retryTimer = 0;
};
