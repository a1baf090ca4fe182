// Decoder: the byte-stream framer of one peer session in front of MessagePump. It
// feeds the handshake, reads each message's 4-byte big-endian length itself (a
// length may arrive across receives), hands it to the pump and feeds the message.
// Download thread; owned by its session.
#pragma once

#include <cstdint>

#include "engine/bt/wire/MessagePump.h"

namespace BT {

class Decoder {
 public:
  enum Stage : uint8_t { kStageHandshake = 0, kStageLength = 1, kStageMessage = 2 };

  explicit Decoder(MessageReceiver* receiver) : m_pump(receiver) {}

  // Consumes the bytes, calling the receiver for each part. False when a stage consumed
  // nothing (the stream is refused; the decoder stops for good). Once stopped (also from
  // inside a receiver call) it consumes nothing more and answers true.
  bool Swallow(const uint8_t* data, uint32_t length);
  void Stop() { m_stopped = true; }
  bool Stopped() const { return m_stopped; }
  Stage GetStage() const { return m_stage; }

 private:
  MessagePump m_pump;
  uint8_t m_length[4] = {};
  uint32_t m_lengthHeld = 0;
  Stage m_stage = kStageHandshake;
  bool m_stopped = false;
};

}  // namespace BT
