// uTPLink: what a uTP socket sends through and hears from. The endpoint implements it
// (one link per connection, keyed by the peer's address and the connection id the
// peer puts into its packets); tests put in a fake. Download thread.
#pragma once

#include <cstdint>

#include "engine/bt/utp/uTPIncomingPacket.h"
#include "engine/bt/wire/SocketAddress.h"

namespace BT {

class uTPLink {
 public:
  class Event {
   public:
    // A valid packet of this link; a listener that keeps it takes a reference.
    virtual void OnRecvPackage(uTPIncomingPacket* packet) = 0;
    // The endpoint's 60 ms and 2 s clocks (now: the uTP clock in ms).
    virtual void OnClockTick(uint32_t now) = 0;
    virtual void OnLowFrequencyClockTick(uint32_t now) = 0;
    // The end of a batch of packets the listener asked to hear (AtBatchEnd).
    virtual void OnBatchEnd() {}

   protected:
    ~Event() = default;
  };
  // The datagram's send is over (0 or a code).
  typedef void (*SendCompletion)(void* user, int32_t result);

  // Queues one datagram to the peer; the bytes stay valid until the completion. 0, or
  // a code and no completion.
  virtual int Send(const uint8_t* data, uint32_t length, SendCompletion completion, void* user) = 0;
  // Removes the link; the caller must not touch it afterwards.
  virtual void Close() = 0;
  // The listener of the link's packets and ticks (null: none).
  virtual void SetEvent(Event* event) = 0;
  // True when the packet being handled is one of a batch: the listener's OnBatchEnd
  // then follows the batch's last packet. False (nothing follows) otherwise.
  virtual bool AtBatchEnd() { return false; }
  // The id the peer puts into its packets (the SYN carries it) and the id this side
  // puts into the rest.
  virtual uint16_t RecvId() const = 0;
  virtual uint16_t SendId() const = 0;

 protected:
  ~uTPLink() = default;
};

// Makes a link towards the peer (null when none can be made).
typedef uTPLink* (*uTPLinkCreator)(void* context, const SocketAddress& peer);

}  // namespace BT
