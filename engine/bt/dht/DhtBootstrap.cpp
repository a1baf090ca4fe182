/*
 * Chooses what one bootstrap step does from a step counter the caller keeps, and cuts a packed
 * peer list into endpoints.
 */
#include "engine/bt/dht/DhtBootstrap.h"

#include <cstring>

namespace BT::dht {

namespace {

// Top two bits of the target of quarter steps 5, 6, 7, 8.
constexpr uint8_t kQuarterOfStep[4] = {0x40, 0x80, 0xc0, 0x00};

bool IsQuarterStep(uint8_t step) { return step >= 5 && step <= 8; }

}  // namespace

BootstrapAction NextBootstrapStep(uint8_t* step, const NodeId& self, const uint8_t random[kIdLength],
                                  NodeId* target) {
  uint8_t s = *step;
  // With self[0] = 0x9a our quarter is 0x80, so step 6 becomes 7: the target lands in quarter 0xc0
  // and *step is left at 8.
  if (IsQuarterStep(s) && kQuarterOfStep[s - 5] == (self[0] & 0xc0))
    ++s;  // our own quarter: the next step runs at once
  *step = static_cast<uint8_t>(s < 255 ? s + 1 : s);
  std::memcpy(target->data(), random, kIdLength);
  if (s < 5) {
    // Step 0 copies 5 bytes of our id and step 4 copies 9, so targets close in on us while the
    // tail stays random.
    std::memcpy(target->data(), self.data(), 5u + s);
    return BootstrapAction::kSearch;
  }
  if (IsQuarterStep(s)) {
    (*target)[0] = static_cast<uint8_t>(kQuarterOfStep[s - 5] | ((*target)[0] & 0x3f));
    return BootstrapAction::kSearch;
  }
  return s == 10 ? BootstrapAction::kPingRouters : BootstrapAction::kNothing;
}

std::vector<Endpoint> SplitCompactPeers(const void* data, size_t length) {
  std::vector<Endpoint> out;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t off = 0; p != nullptr && off + kCompactPeer <= length; off += kCompactPeer)
    out.push_back(GetEndpoint(p + off));
  return out;
}

}  // namespace BT::dht
