#include "engine/ptl/capability/P2pCapability.h"

namespace ptl {
namespace {
// 0: not computed yet.
uint32_t g_vod_p2p_capability = 0;
}  // namespace

uint32_t P2pCapability_get_p2p_capability() {
  if (g_vod_p2p_capability == 0)
    g_vod_p2p_capability = kSelfP2pCapability;
  return g_vod_p2p_capability;
}

int32_t P2pCapability_is_support_extdata(uint32_t w) { return (w & kP2pCapExtData) != 0; }
int32_t P2pCapability_is_support_choke_unchoke(uint32_t w) { return (w & kP2pCapChokeUnchoke) != 0; }

void P2pCapability_reset() { g_vod_p2p_capability = 0; }

}  // namespace ptl
