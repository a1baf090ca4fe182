// The registration through which the layers below reach the BitTorrent subsystem
// (BitTorrent's classes build on the task manager, so nothing below can link them).
//
// Until the BitTorrent classes land, the operations of BtPieceManager that need the
// piece bookkeeping forward to the record registered here; with nothing registered
// a call does nothing. The engine start-up registers the BitTorrent module before
// the engine threads start; tests register fakes. Later BitTorrent calls of the
// layers below take the same form: a member of this record.
#pragma once

#include <cstdint>

class BtPieceManager;
class DcdnControler;
class DispatchInfo;
class IConnectDispatcher;
class IDataPipeEvents;
class ResourceManager;
class IDispatchStrategy;
class Velmoraz;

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
};

namespace bt_hooks_detail {
inline BtHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void bt_set_hooks(const BtHooks* hooks) { bt_hooks_detail::g_hooks = hooks ? *hooks : BtHooks{}; }
inline const BtHooks& bt_hooks() { return bt_hooks_detail::g_hooks; }
