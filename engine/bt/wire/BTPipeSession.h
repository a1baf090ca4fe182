// BTPipeSession: one peer-wire conversation (BEP 3) with one peer for one torrent, over
// a TCP or uTP BTConnection; the download direction only. It connects, sends the
// handshake and the extended handshake (BEP 10), keeps the peer's bitfield and the
// choke/interest states, splits byte ranges into 16 KiB block requests under a limit of
// outstanding requests, matches piece data to them and hands everything to its input
// event, the BitTorrent input pipe. The peer's requests and cancels end at once (this
// side serves nothing) and its interest only sets a flag.
//
// Made and dropped by the BitTorrent module (CreateInputSession / CloseInput); the
// module deletes a dropped session from a posted message, never inside its callbacks.
// The module's peer id and reserved bytes are read through s_protocolCtx, the
// keep-alive runs on s_clockGroup. Download thread only; no locks.
//
// Every callback may close the session (the pipe's CloseInput): each handler checks
// the closed flag and the input event before acting.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bt/utp/Clock.h"
#include "engine/bt/wire/BTConnection.h"
#include "engine/bt/wire/BTExtensionPump.h"
#include "engine/bt/wire/BTProtocolContext.h"
#include "engine/bt/wire/BitField.h"
#include "engine/bt/wire/Decoder.h"
#include "engine/bt/wire/MessageReceiver.h"
#include "runtime/types/range.h"

class Velmoraz;

namespace BT {

// The input side of a session: the BitTorrent input pipe. Download thread.
class BTInputPipeEvent {
 public:
  // The connect result (0 or a code); on 0 the pipe answers with Handshake.
  virtual void OnConnect(int32_t result) = 0;
  // The peer's handshake arrived (info hash checked).
  virtual void OnPeerHandshake() = 0;
  // Piece bytes: r is their place in the torrent (r.length bytes at data, valid during
  // the call).
  virtual void OnPeerResponseData(const uint8_t* data, const range& r) = 0;
  // The ranges of the peer's bitfield (possibly none).
  virtual void OnPeerNotifyRanges(const std::vector<range>& ranges) = 0;
  // One have: the piece's range.
  virtual void OnPeerNotifyRange(const range& r) = 0;
  virtual void OnPeerChoke() = 0;
  virtual void OnPeerUnchoke() = 0;
  // The session ended with this code (the connection's, or 140000-140003).
  virtual void OnBreak(int32_t error) = 0;
  virtual void OnRecvExtInfo(const ExtHandShakeCase& info) = 0;
  virtual void OnRecvPEXInfo(const PexNodeList& nodes) = 0;

 protected:
  ~BTInputPipeEvent() = default;
};

class BTPipeSession : public BTConnectionEvent, public MessageReceiver, public IBTExtensionPumpListener {
 public:
  static constexpr uint32_t kBlockLength = 16384;
  static constexpr uint16_t kDefaultRequestLimit = 16;
  static constexpr uint16_t kMaxRequests = 128;
  // The largest unknown or extended message; a longer one ends the session.
  static constexpr uint32_t kMaxMessage = 1048576;
  // Piece bytes matching no outstanding request since the last block that matched one,
  // above which the session ends (more than 128 blocks still in flight when cancelled).
  static constexpr uint64_t kMaxUnmatchedBytes = 4ull * 1024 * 1024;
  // The have limit when the torrent has no piece count.
  static constexpr uint32_t kMaxPiecesUnknown = 16777216;
  // The bitfield size taken when the torrent has no piece count.
  static constexpr uint32_t kMaxBitFieldUnknown = 2097152;

  // The module (set when it is made): peer id, reserved bytes, hooks.
  static BTProtocolContext* s_protocolCtx;
  // The module's keep-alive clock (period 90,000 ms).
  static Clock* s_clockGroup;

  // Makes the connection a session runs over (for tests and fuzzing); null: TCP or uTP
  // by the context's socket type.
  typedef BTConnection* (*ConnectionFactory)(const ConnectionContext& context, BTConnectionEvent* event);
  static void SetConnectionFactory(ConnectionFactory factory);

  // The result of RequestDataRanges: the ranges requested whole, then the bytes already
  // requested of the next one (0 when all were taken).
  struct RequestProgress {
    uint32_t wholeRanges = 0;
    uint64_t partBytes = 0;
  };

  // Creates the extension pump and the connection for context's socket type. The
  // torrent outlives the session.
  BTPipeSession(Velmoraz* torrent, const ConnectionContext& context, BTInputPipeEvent* input);
  ~BTPipeSession() override;
  BTPipeSession(const BTPipeSession&) = delete;
  BTPipeSession& operator=(const BTPipeSession&) = delete;

  // Connect of the connection (OnConnect follows, also for a failed start).
  int32_t Connect();
  // The 68-byte handshake in one send.
  void Handshake();
  // The extended handshake: the 5-byte head, then the payload, as two sends.
  void ExtHandShake(const ExtHandShakeCase& info);
  // Sets the interested flag with a fresh empty request list and sends interested.
  void SendInterested();
  // Cancels every outstanding request, drops the list, sends not interested.
  void SendNotInterested();
  // Splits the ranges, in order, into block requests of at most 16 KiB that never cross
  // a piece and never pass the torrent's end (an open range runs to it), while fewer
  // than the limit are outstanding; one send per request. Nothing before
  // SendInterested or after the close.
  RequestProgress RequestDataRanges(const range* ranges, uint32_t count);
  RequestProgress RequestDataRanges(const std::vector<range>& ranges) {
    return RequestDataRanges(ranges.data(), static_cast<uint32_t>(ranges.size()));
  }
  // One send holding a cancel for every outstanding request, in list order; the list is
  // emptied. Nothing when none is outstanding.
  void CancelAllRequest();
  // Cancels the outstanding requests lying wholly inside one of the ranges (one send);
  // returns the bytes cancelled.
  uint64_t CancelRequests(const range* ranges, uint32_t count);
  // Grows the peer's bitfield to the torrent's piece count (after the metadata came).
  void MetaDataUpdated();
  // Replays the session's state to a pipe that attached to it: nothing before the
  // handshake; else OnPeerHandshake, the bitfield's ranges when there is one, and
  // OnPeerUnchoke when the peer does not choke us.
  void InputPipePull();
  // Detaches the input event and closes the session.
  void CloseInput();
  void CloseSession();
  // The close without the pipe's report, then OnBreak (error) to the input event;
  // nothing once closed.
  void OnBreak(int32_t error);

  // The module's view.
  Velmoraz* GetTorrent() const { return m_torrent; }
  BTConnection* GetConnection() const { return m_connection; }
  BTInputPipeEvent* GetInputEvent() const { return m_input; }
  void SetInputEvent(BTInputPipeEvent* input) { m_input = input; }
  // This side serves nothing: a session never has an output event.
  bool HasOutputEvent() const { return (m_state & kOutputSession) != 0; }

  // State.
  bool IsHandshakeComplete() const { return (m_state & kHandshakeComplete) != 0; }
  bool IsClosed() const { return (m_state & kClosed) != 0; }
  bool IsInterested() const { return (m_state & kInterested) != 0; }
  bool IsPeerChoking() const { return (m_state & kPeerChoking) != 0; }
  bool IsPeerInterested() const { return (m_state & kPeerInterested) != 0; }
  uint16_t RequestLimit() const { return m_requestLimit; }
  uint32_t OutstandingCount() const { return m_requests ? m_requests->count : 0; }
  // The outstanding requests in the order sent.
  std::vector<Request> Outstanding() const;
  const uint8_t* PeerId() const { return m_peerId; }
  const BitField* PeerBitField() const { return m_bitfield; }
  // Unmatched piece bytes since the last block that matched.
  uint64_t UnmatchedBytes() const { return m_unmatched; }
  BTExtensionPump* ExtensionPump() const { return m_extPump; }

  // BTConnectionEvent.
  void OnConnect(int32_t result) override;
  void OnReceive(int32_t result, const uint8_t* data, uint32_t count) override;

  // MessageReceiver.
  void OnHandShakeInfoHash(const uint8_t* reserved, const uint8_t* infoHash) override;
  void OnHandShakePeerID(const uint8_t* peerId) override;
  void OnChoke() override;
  void OnUnchoke() override;
  void OnInterested() override;
  void OnNotInterested() override;
  void OnHave(uint32_t index) override;
  void OnBitField(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) override;
  void OnRequest(const Request& request) override;
  void OnPieceData(const Request& block, uint32_t offset, const uint8_t* data, uint32_t count) override;
  void OnCancel(const Request& request) override;
  void OnPort(uint16_t port) override;
  void OnKeepAlive() override;
  void OnExtensionMsg(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) override;
  void OnUnkownMsg(uint8_t id, uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) override;

  // IBTExtensionPumpListener.
  void OnRecvExtInfo(const ExtHandShakeCase& info) override;
  void OnRecvPEXInfo(const PexNodeList& nodes) override;

 private:
  enum : uint8_t {
    kHandshakeComplete = 0x01,
    kClosed = 0x02,
    kInterested = 0x04,
    kChoking = 0x08,
    kPeerChoking = 0x10,
    kPeerInterested = 0x20,
    kOutputSession = 0x40,
  };
  struct RequestList {
    uint32_t count;
    Request entries[kMaxRequests];
  };

  void PerformCloseSession();
  // Sends bytes allocated with new[]; the completion frees them.
  void SendBuffer(uint8_t* data, uint32_t length);
  void SendSimple(uint8_t id);
  void SendRequestMessages(const Request* requests, uint32_t count, uint8_t id);
  static void OnSent(BTConnection* connection, int32_t result, const uint8_t* data, void* user, void* extra);
  static void OnKeepAliveTick(Clock* clock, void* user);
  void StopKeepAlive();
  void DeleteExtensionPump();
  uint32_t PieceLimit() const;
  // Removes entry i of the outstanding list, keeping the order.
  void RemoveRequest(uint32_t i);

  Velmoraz* m_torrent;
  uint8_t m_peerId[20] = {};
  BitField* m_bitfield = nullptr;
  BTConnection* m_connection = nullptr;
  BTExtensionPump* m_extPump = nullptr;
  std::unique_ptr<Decoder> m_decoder;
  BTInputPipeEvent* m_input;
  std::unique_ptr<RequestList> m_requests;
  Clock::Handle m_keepAlive = nullptr;
  Clock* m_keepAliveClock = nullptr;
  uint16_t m_requestLimit = kDefaultRequestLimit;
  uint8_t m_state = kChoking | kPeerChoking;
  uint32_t m_bitfieldSize = 0;  // of the bitfield message being received
  uint64_t m_unmatched = 0;
  int m_inExtPump = 0;          // extension pump calls on the stack
};

}  // namespace BT
