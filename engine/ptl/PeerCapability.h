// This peer's capability words and the tests applied to other peers' words, for the
// folders below the peer-to-peer stack. Download thread. Each operation forwards to
// the transfer layer's registration (PtlHooks.h), which PtlRegisterHooks fills with
// the capability module (capability/PeerCapability.h); absent, the words read 0 and
// the setters do nothing.
#pragma once

#include <cstdint>

#include "engine/ptl/PtlHooks.h"

// This peer's capability word, sent in hub queries.
inline uint32_t PeerCapability_get_peer_capability() {
  auto* f = ptl_hooks().get_peer_capability;
  return f ? f() : 0;
}
// 1 when another peer's word says it sits behind a NAT, else 0.
inline int32_t PeerCapability_is_nated(uint32_t capability) {
  auto* f = ptl_hooks().is_nated;
  return f ? f(capability) : 0;
}
// Stores the flag; when the word is computed, sets or clears its bit 0.
inline void PeerCapability_set_self_is_in_nat(int32_t flag) {
  if (auto* f = ptl_hooks().set_self_is_in_nat)
    f(flag);
}
// Sets (1) or clears the UPnP bit of this peer's word.
inline void PeerCapability_set_upnp(int32_t flag) {
  if (auto* f = ptl_hooks().set_upnp)
    f(flag);
}
// This peer's P2P protocol capability word.
inline uint32_t P2pCapability_get_p2p_capability() {
  auto* f = ptl_hooks().get_p2p_capability;
  return f ? f() : 0;
}
