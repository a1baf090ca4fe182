// The DHT manager's bootstrap schedule: one step every tick of its step timer, each a
// search for a target chosen to fill a part of the routing table, then a ping round
// to the routers. Steps 0-4 search targets that share the first 5 + step bytes with
// our id (the table near us); steps 5-8 search one target in each quarter of the id
// space (top two bits 01, 10, 11, 00), skipping our own quarter (the next step runs
// in the same tick instead); step 10 pings the routers; 9, 11 and 12 do nothing. No
// state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bt/dht/KrpcMessage.h"

namespace BT::dht {

// Steps run while the step counter is below this.
constexpr uint8_t kBootstrapSteps = 13;

enum class BootstrapAction : uint8_t { kNothing, kSearch, kPingRouters };

// Runs step *step: fills *target (from random, 20 bytes, and self) for a search,
// advances *step past a skipped quarter and past the step run. Steps at or past
// kBootstrapSteps do nothing but count.
BootstrapAction NextBootstrapStep(uint8_t* step, const NodeId& self, const uint8_t random[kIdLength],
                                  NodeId* target);

// The compact IPv4 peers of a search's values event: floor(length / 6) of them.
std::vector<Endpoint> SplitCompactPeers(const void* data, size_t length);

}  // namespace BT::dht
