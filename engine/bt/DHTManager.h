// DHTManager: the process-wide owner of the DHT node. The engine start-up makes it (a
// reference-counted singleton) and the shutdown releases it first of all; the DHT
// itself runs from the first task until the last is gone (the task manager calls
// Init and Uninit). Download thread.
//
// Each operation forwards to the BitTorrent registration (BtHooks.h); without one the
// node never runs: Init answers false and the rest does nothing.
#pragma once

#include <cstdint>

#include "engine/bt/BtHooks.h"
#include "runtime/platform/SingletonEx.h"

struct tagWYR_SOCKADDR;

class DHTManager : public SingletonEx<DHTManager> {
 public:
  // When not running: loads its id and nodes, opens its socket and starts the DHT.
  bool Init() {
    auto* f = bt_hooks().dht_init;
    return f ? f() : false;
  }
  // When running: saves the nodes, cancels its timers and lookups and stops.
  void Uninit() {
    if (auto* f = bt_hooks().dht_uninit)
      f();
  }
  // Adds a known node (20-byte id, IPv4 address) to the routing table.
  void InsertDHTNode(const uint8_t* nodeId, const tagWYR_SOCKADDR& address) {
    if (auto* f = bt_hooks().dht_insert_node)
      f(nodeId, address);
  }
};
