// The P2P capability word: what this peer's peer protocol offers (in the hub queries
// and the handshake), and the tests applied to another peer's word. Download thread.
#pragma once

#include <cstdint>

namespace ptl {

enum : uint32_t {
  kP2pCapChokeUnchoke = 0x1,  // sends choke and unchoke
  kP2pCapExtData = 0x40,      // takes the extra-data command
};

// This peer's word (bits 0, 3, 5 and 6).
constexpr uint32_t kSelfP2pCapability = 105;

// This peer's word; 105 from the first use on.
uint32_t P2pCapability_get_p2p_capability();
int32_t P2pCapability_is_support_extdata(uint32_t word);
int32_t P2pCapability_is_support_choke_unchoke(uint32_t word);

// Forgets the computed word (a new process); tests and the start-up.
void P2pCapability_reset();

}  // namespace ptl
