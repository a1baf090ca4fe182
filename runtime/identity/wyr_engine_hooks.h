// Registration seams through which the runtime reaches modules above it.
//
// The runtime sits at the bottom of the engine and must not include the task
// manager, the statistics module or the peer-to-peer layer. Where a runtime object
// has to call one of them (the UPnP client pinging the P2P servers, the settings
// manager booking its figures), it calls a function pointer of these records. The
// engine start-up fills them, on the thread that starts the engine, before the
// engine threads run, and clears them after the threads have stopped; tests put
// fakes in. A null pointer is a module that is not there: the call does nothing and
// a getter answers 0.
#pragma once

#include <cstdint>

// Statistics of the engine (the task statistics module). Runs on the download thread.
struct WyrStatHooks {
  // A new report id for an event key; 0 when none is given.
  int32_t (*generate_report_id)(const char* key) = nullptr;
  // Opens / sends the event record of a report id.
  void (*start_event)(int32_t report_id) = nullptr;
  void (*stop_event)(int32_t report_id) = nullptr;
  // Sets (add 0) or adds to (add 1) a numeric figure of a report id.
  void (*add_stat_value)(int32_t report_id, const char* key, uint64_t value, int add) = nullptr;
  // Sets a text figure of a report id.
  void (*add_stat_text)(int32_t report_id, const char* key, const char* value) = nullptr;
};

// The task manager. Runs on the download thread.
struct WyrTaskHooks {
  // The number of download files of all tasks (a torrent counts each of its files).
  uint32_t (*total_task_count)() = nullptr;
};

// The peer-to-peer transfer layer, as the UPnP client uses it. Runs on the download
// thread only: the UPnP worker never calls these.
struct WyrP2pHooks {
  // The external IPv4 address (network order) the NAT type check learned; 0 while none.
  uint32_t (*nat_get_external_ip)() = nullptr;
  // Records whether the peer sits behind more than one NAT.
  void (*nat_set_multi_nat)(int32_t flag) = nullptr;
  // Starts the NAT type check unless one ran recently enough.
  int32_t (*nat_try_start)() = nullptr;
  // Sets or clears the "this peer is behind a NAT" bit of the peer capability word.
  void (*set_self_is_in_nat)(int32_t flag) = nullptr;
  // Sends the P2P layer's ping command to its ping server.
  int32_t (*send_ping_cmd)() = nullptr;
  // Pings the super node, when one is known, so that it learns the mapped ports.
  int32_t (*ping_sn_after_upnp)() = nullptr;
};

// The engine's host (the task layer above the engine API), filled by the host before
// it starts the engine and cleared after the engine stopped. Runs on the download
// thread; the host only takes note there (posts to its own thread).
struct WyrHostHooks {
  // A task's download ended, finished or failed: the host learns it now rather than
  // at its next look at the task.
  void (*task_ended)(uint64_t task_id) = nullptr;
};

// Replace the whole record (null clears it). Call only while no engine thread runs.
void wyr_set_stat_hooks(const WyrStatHooks* hooks);
void wyr_set_task_hooks(const WyrTaskHooks* hooks);
void wyr_set_p2p_hooks(const WyrP2pHooks* hooks);
void wyr_set_host_hooks(const WyrHostHooks* hooks);

// The current records (all pointers null when nothing was registered).
const WyrStatHooks& wyr_stat_hooks();
const WyrTaskHooks& wyr_task_hooks();
const WyrP2pHooks& wyr_p2p_hooks();
const WyrHostHooks& wyr_host_hooks();

// Tells the host that a task ended; nothing without a host.
void wyr_host_task_ended(uint64_t task_id);

// Statistics shorthands that do nothing without a registered module or with id 0.
int32_t wyr_stat_generate_report_id(const char* key);
void wyr_stat_start_event(int32_t report_id);
void wyr_stat_stop_event(int32_t report_id);
void wyr_stat_add_value(int32_t report_id, const char* key, uint64_t value, int add);
void wyr_stat_add_text(int32_t report_id, const char* key, const char* value);
