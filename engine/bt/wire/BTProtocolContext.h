// BTProtocolContext: what every peer session reaches of the BitTorrent module: the
// local peer id and reserved handshake bytes, and the hooks for the peer's interest
// and its DHT port. Download thread.
#pragma once

#include <cstdint>

namespace BT {

class BTPipeSession;

class BTProtocolContext {
 public:
  // 20 bytes.
  virtual const uint8_t* GetPeerId() = 0;
  // 8 bytes.
  virtual const uint8_t* GetReservedBytes() = 0;
  // The peer declared or withdrew its interest (this side serves nothing).
  virtual void OnPeerInterested(BTPipeSession* session) = 0;
  virtual void OnPeerNotInterested(BTPipeSession* session) = 0;
  // The peer's DHT port (BEP 5 port message), host order.
  virtual void OnPort(BTPipeSession* session, uint16_t port) = 0;

 protected:
  ~BTProtocolContext() = default;
};

}  // namespace BT
