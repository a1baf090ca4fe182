// DHTManager: the process-wide owner of the DHT node (BEP 5, IPv4). The engine start-up
// makes it (a reference-counted singleton) and the shutdown releases it first of all;
// the DHT itself runs from the first task until the last is gone (the task manager
// calls Init and Uninit). Download thread only.
//
// It owns the UDP socket, the node id ("dht.id") and the saved nodes ("dhtnodes.dat",
// "dhtnodes.zv.dat") in the engine's working folder, bootstraps the routing table from
// the saved nodes and the routers of the setting "dht"/"routers", and runs get_peers
// searches (never announcing) for its searchers, whose peers it hands over one loop
// turn later through IDHTEvent.
//
// Init, Uninit, InsertDHTNode and the destructor forward to the BitTorrent
// registration (BtHooks.h), so that the layers below, which link no BitTorrent code,
// can make and drive the manager; without a registration the node never runs (Init
// answers false, the rest does nothing). The other members are the BitTorrent
// library's own.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bt/BtHooks.h"
#include "runtime/platform/SingletonEx.h"

struct tagWYR_SOCKADDR;
class DhtManagerCore;

// A searcher of the DHT: one call per peer found (20-byte info hash, IPv4 address and
// port in network byte order, as in the compact peer record); address 0 with port 0
// means the search could not be started.
class IDHTEvent {
 public:
  virtual ~IDHTEvent() = default;
  virtual void OnDHTSearch(const uint8_t* infoHash, uint32_t ip, uint16_t port) = 0;
};

class DHTManager : public SingletonEx<DHTManager> {
 public:
  // The waits of the manager, in milliseconds; tests shorten them before Init.
  struct Timings {
    uint32_t stepMs = 2000;            // between bootstrap steps
    uint32_t saveMs = 1800000;         // between saves of "dhtnodes.dat"
    uint32_t retryFirstMs = 60000;     // before the first retry of a failed bootstrap
    uint32_t retryLastMs = 1800000;    // the retry wait doubles up to this
    uint32_t recvRetryMs = 1000;       // after a failed receive
  };

  DHTManager() = default;
  // Stops the node and drops every delivery not yet run.
  ~DHTManager() {
    if (auto* f = bt_hooks().dht_destroy)
      f(this);
  }
  DHTManager(const DHTManager&) = delete;
  DHTManager& operator=(const DHTManager&) = delete;

  // When not running: loads its id and nodes, opens its socket and starts the DHT.
  // True when it runs (also when it ran already).
  bool Init() {
    auto* f = bt_hooks().dht_init;
    return f ? f() : false;
  }
  // When running: saves the nodes, cancels its timers, lookups, searches and queued
  // deliveries, and stops.
  void Uninit() {
    if (auto* f = bt_hooks().dht_uninit)
      f();
  }
  // Adds a known node (20-byte id, IPv4 address) to the routing table: true when taken.
  bool InsertDHTNode(const uint8_t* nodeId, const tagWYR_SOCKADDR& address) {
    auto* f = bt_hooks().dht_insert_node;
    return f ? f(nodeId, address) : false;
  }

  // Searches the peers of the 20-byte info hash for searcher. True when started, or
  // queued while the bootstrap runs or waits for its retry; false when the node does
  // not run, the hash is searched already (the second searcher is not registered) or
  // the node refuses the search.
  bool Search(const std::string& infoHash, IDHTEvent* searcher);
  // Ends the search of the hash: its queued request and its deliveries not yet run are
  // dropped, so its searcher hears nothing more.
  void Cancel(const std::string& infoHash);
  // Pings an IPv4 node (a peer's DHT port, a torrent's node): true when sent.
  bool PingNode(const tagWYR_SOCKADDR& address);
  // Pings at most limit nodes of folder's "dhtnodes.zv.dat": the number pinged.
  uint32_t loadZVNodes(const std::string& folder, uint32_t limit);

  // The registration's side (BtRegisterHooks) and the tests'.
  bool Start();
  void Stop();
  bool Insert(const uint8_t* nodeId, const tagWYR_SOCKADDR& address);
  void Destroy();

  Timings& timings() { return m_timings; }
  bool IsRunning() const;
  // 0 running, 1 succeeded, -1 failed (a retry pending).
  int32_t BootstrapState() const;
  uint16_t LocalPort() const;  // the UDP port, host order; 0 when not running
  size_t SearchCount() const;
  size_t QueuedSearchCount() const;
  size_t PendingDeliveryCount() const;
  uint32_t BootstrapRuns() const;  // bootstraps started (the first and every retry)

 private:
  DhtManagerCore* Core();

  Timings m_timings;
  DhtManagerCore* m_core = nullptr;
};
