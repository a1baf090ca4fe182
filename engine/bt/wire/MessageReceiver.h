// The receiving side of the peer-wire parser: what MessagePump calls for each part of
// the handshake and for each message (BEP 3, BEP 10 for id 20). Download thread.
#pragma once

#include <cstdint>

namespace BT {

// A request, cancel or piece header: piece index, offset in the piece, length. In a
// piece message the length is that of the block the message carries.
struct Request {
  uint32_t index = 0;
  uint32_t begin = 0;
  uint32_t length = 0;

  bool operator==(const Request& o) const = default;
};

// Payloads of bitfield, piece, extended and unassigned messages come in slices as
// bytes arrive: total is the payload's whole length, offset where this slice starts in
// it; an empty payload is one call with count 0. The bytes are valid during the call.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  // reserved: the 8 reserved bytes; infoHash: 20 bytes.
  virtual void OnHandShakeInfoHash(const uint8_t* reserved, const uint8_t* infoHash) = 0;
  virtual void OnHandShakePeerID(const uint8_t* peerId) = 0;
  virtual void OnChoke() = 0;
  virtual void OnUnchoke() = 0;
  virtual void OnInterested() = 0;
  virtual void OnNotInterested() = 0;
  virtual void OnHave(uint32_t index) = 0;
  virtual void OnBitField(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) = 0;
  virtual void OnRequest(const Request& request) = 0;
  // block.length: the block's whole length; offset: where the slice starts in it.
  virtual void OnPieceData(const Request& block, uint32_t offset, const uint8_t* data, uint32_t count) = 0;
  virtual void OnCancel(const Request& request) = 0;
  virtual void OnPort(uint16_t port) = 0;
  virtual void OnKeepAlive() = 0;
  virtual void OnExtensionMsg(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) = 0;
  virtual void OnUnkownMsg(uint8_t id, uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) = 0;
};

}  // namespace BT
