// The registration through which the layers below reach the BitTorrent subsystem
// (BitTorrent's classes build on the task manager, so nothing below can link them).
//
// The operations of BtPieceManager that need the piece bookkeeping, the DHT node
// (DHTManager), the process-wide module (BTModule), the makers and scheme checks of
// the magnet (type 9) and BitTorrent (type 10) tasks and the torrent summary
// (XtTask::GetVelmorazInfo) forward to the record registered here. With nothing
// registered a call does nothing, a check answers as without BitTorrent support and
// a maker makes nothing (the task manager's create then answers 9121). The engine
// start-up registers the BitTorrent module before the engine threads start; tests
// register fakes. Later BitTorrent calls of the layers below take the same form: a
// member of this record.
#pragma once

#include <cstdint>
#include <string>

struct TAG_VELMORAZ_INFO;
struct tagWYR_SOCKADDR;
class BtPieceManager;
class DHTManager;
class DcdnControler;
class DispatchInfo;
class IConnectDispatcher;
class IDataPipeEvents;
class ResourceManager;
class IDispatchStrategy;
class Velmoraz;
class XtTask;
class XtVelmoramTask;

struct BtHooks {
  // The file's size became known: the pieces that cross into neighbouring files are
  // worked out again.
  void (*update_cross_file_piece_range)(BtPieceManager* manager, uint64_t fileSize) = nullptr;
  // A reader of the .torrent file at path (the caller deletes it), or null without
  // memory; IsLoaded tells whether it could be parsed. Null: no BitTorrent module,
  // and the callers answer as for a torrent that cannot be read.
  Velmoraz* (*make_velmoraz)(const char* path) = nullptr;
  // The connect dispatcher and strategy of the torrent fetch (strategy type 4) or of a
  // BitTorrent sub-task (6), both owned by the caller; false (and neither made) for any
  // other type. Null: no BitTorrent module, and such a task gets no pair.
  bool (*make_dispatch_pair)(int32_t strategyType, DispatchInfo& info, ResourceManager& resources,
                             IDataPipeEvents* pipeEvents, uint64_t taskId, uint32_t reportId, DcdnControler* dcdn,
                             IConnectDispatcher** connect, IDispatchStrategy** strategy) = nullptr;

  // ---- DHTManager (download thread) ----
  // Starts the DHT node when it does not run: false when it could not start.
  bool (*dht_init)() = nullptr;
  // Saves the nodes and stops the DHT when it runs.
  void (*dht_uninit)() = nullptr;
  // A known node (20-byte id, IPv4 address) for the routing table: true when taken.
  bool (*dht_insert_node)(const uint8_t* nodeId, const tagWYR_SOCKADDR& address) = nullptr;
  // The manager ends: its node stops and its deliveries not yet run are dropped.
  void (*dht_destroy)(DHTManager* manager) = nullptr;

  // ---- BTModule (download thread) ----
  // Creates the process-wide module once, with the 20-byte peer id.
  void (*module_init)(const uint8_t* peerId) = nullptr;
  // Destroys it when it exists.
  void (*module_uninit)() = nullptr;

  // ---- Task kinds, for the task manager ----
  // A new magnet task (type 9) or BitTorrent task (type 10, runFileCount files at
  // once, 0 meaning 1), owned by the caller; null without memory.
  XtVelmoramTask* (*make_magnet_task)() = nullptr;
  XtTask* (*make_xt_task)(uint32_t runFileCount) = nullptr;
  // Whether the magnet task takes the link / the BitTorrent task the torrent path.
  bool (*magnet_scheme_supported)(const std::string& link) = nullptr;
  bool (*xt_scheme_supported)(const std::string& torrentPath) = nullptr;
  // Parses a local .torrent into the caller's summary record (9000, 9301, 9302, 9304).
  int32_t (*get_velmoraz_info)(const char* torrentPath, uint32_t length, TAG_VELMORAZ_INFO* info) = nullptr;
};

namespace bt_hooks_detail {
inline BtHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void bt_set_hooks(const BtHooks* hooks) { bt_hooks_detail::g_hooks = hooks ? *hooks : BtHooks{}; }
inline const BtHooks& bt_hooks() { return bt_hooks_detail::g_hooks; }
