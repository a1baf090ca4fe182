// The registration through which the data side reaches the BitTorrent subsystem.
//
// Until the BitTorrent classes land, the operations of BtPieceManager that need the
// piece bookkeeping forward to the record registered here; with nothing registered
// a call does nothing. The engine start-up registers the BitTorrent module before
// the engine threads start; tests register fakes. Later BitTorrent calls of the
// layers below take the same form: a member of this record.
#pragma once

#include <cstdint>

class BtPieceManager;

struct BtHooks {
  // The file's size became known: the pieces that cross into neighbouring files are
  // worked out again.
  void (*update_cross_file_piece_range)(BtPieceManager* manager, uint64_t fileSize) = nullptr;
};

namespace bt_hooks_detail {
inline BtHooks g_hooks;
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void bt_set_hooks(const BtHooks* hooks) { bt_hooks_detail::g_hooks = hooks ? *hooks : BtHooks{}; }
inline const BtHooks& bt_hooks() { return bt_hooks_detail::g_hooks; }
