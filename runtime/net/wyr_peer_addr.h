// The one check of an address that a hub, a tracker or another peer handed us before
// the engine dials it: port 0, "this network" (0.0.0.0/8), multicast (224.0.0.0/4),
// the reserved block 240.0.0.0/4 with the broadcast address, and loopback
// (127.0.0.0/8) are no peers. Loopback is let through only when the setting
// "P2P"/"allow_loopback_peers" (default false) is on, so that tests can run peers on
// the host. Addresses are IPv4 in network order. Any thread.
#pragma once

#include <cstdint>

// The check with the loopback switch given.
bool wyr_peer_address_ok(uint32_t ip, uint16_t port, bool allow_loopback);
// The check with the loopback switch read from the settings (when there are none: off).
bool wyr_peer_address_allowed(uint32_t ip, uint16_t port);
