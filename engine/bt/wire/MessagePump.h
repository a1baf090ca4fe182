// MessagePump: the stream parser of one peer-wire connection. It matches the BEP 3
// handshake and then takes one message at a time, handing each part to a
// MessageReceiver. Download thread; one per connection, owned by the session's
// decoder.
//
// The driver owns the framing: it feeds the handshake (PushHandShake) until the pump
// has no stage, then for each message reads the 4-byte big-endian length itself,
// calls SetMsgLength and feeds the message's bytes (PushData) until the pump has no
// stage again. Each push returns how many bytes it consumed; a push that consumes
// nothing while bytes were given is a protocol violation (the stream is refused and
// the driver ends the session with BT_ERR_PROTOCOL). The pump never consumes past the
// end of the current message, so the bytes it leaves are the next length.
//
// The handshake's 28 reserved and info-hash bytes and its peer id are handed on from
// the input itself when a push holds them whole, and gathered in the pump otherwise;
// payloads are never gathered, only sliced.
#pragma once

#include <cstdint>

#include "engine/bt/wire/MessageReceiver.h"

namespace BT {

class MessagePump {
 public:
  // The 20-byte protocol header: the byte 19 and "BitTorrent protocol".
  static constexpr uint32_t kProtocolHeaderLength = 20;
  // The largest block this side asks for, and so the largest block a piece message
  // may carry.
  static constexpr uint32_t kMaxBlockLength = 16384;
  static constexpr uint8_t kNoUnknownId = 255;

  // A stage of the parser: consumes some of the bytes and may move to another stage.
  typedef uint32_t (MessagePump::*Stage)(const uint8_t* data, uint32_t count);
  // A message processor: called first from the header stage (the header gathered in
  // the pump, then the bytes after it) and then from the payload stage; writes how
  // many bytes it consumed and answers whether the message is complete.
  typedef bool (MessagePump::*Processor)(const uint8_t* data, uint32_t count, uint32_t* used);

  explicit MessagePump(MessageReceiver* receiver);

  uint32_t PushHandShake(const uint8_t* data, uint32_t count);
  uint32_t PushData(const uint8_t* data, uint32_t count);
  // The length of the next message. 0 is a keep-alive, reported at once, and leaves no
  // stage; any other length starts the message.
  void SetMsgLength(uint32_t length);
  // Whether the current length fits the message id.
  bool IsValidMsg(uint8_t id) const;
  Processor GetMsgProcessor(uint8_t id) const;
  // Drops the current stage, length and processor.
  void Reset();
  // False between messages and after the handshake: what was pushed so far is complete.
  bool HasStage() const { return m_stage != nullptr; }

 private:
  uint32_t Run(const uint8_t* data, uint32_t count);

  // Handshake stages.
  uint32_t StageProtocol(const uint8_t* data, uint32_t count);
  uint32_t StageInfoHash(const uint8_t* data, uint32_t count);
  uint32_t StagePeerId(const uint8_t* data, uint32_t count);
  // Message stages.
  uint32_t StageId(const uint8_t* data, uint32_t count);
  uint32_t StageHeader(const uint8_t* data, uint32_t count);
  uint32_t StagePayload(const uint8_t* data, uint32_t count);

  // Gathers up to m_headerNeed bytes: points *out at them (in the input when the push
  // holds them whole and nothing was gathered before, else in m_header) once all are
  // there. Returns the bytes consumed.
  uint32_t Gather(const uint8_t* data, uint32_t count, const uint8_t** out);

  bool ProcessChoke(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessUnchoke(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessInterested(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessNotInterested(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessHave(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessBitField(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessRequest(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessPiece(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessCancel(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessPort(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessExtension(const uint8_t* data, uint32_t count, uint32_t* used);
  bool ProcessUnknown(const uint8_t* data, uint32_t count, uint32_t* used);
  // Hands the payload bytes present on; true once all have been delivered.
  template <class Deliver>
  bool Slice(const uint8_t* data, uint32_t count, uint32_t* used, Deliver deliver);

  MessageReceiver* m_receiver;
  uint32_t m_handshakeMatched = 0;  // bytes of the protocol header matched
  Stage m_stage;
  uint32_t m_length = 0;            // of the current message, id byte included
  Processor m_processor = nullptr;
  uint8_t m_header[28];             // gathered handshake or message header bytes
  uint32_t m_headerNeed = 0;
  uint32_t m_headerHeld = 0;
  uint32_t m_payloadTotal = 0;
  uint32_t m_payloadDone = 0;
  Request m_piece;                  // index, begin and block length of a piece message
  uint8_t m_unknownId = kNoUnknownId;
};

}  // namespace BT
