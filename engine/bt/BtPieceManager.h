// BtPieceManager: the piece bookkeeping of one file of a BitTorrent task, as the
// data side of a BitTorrent sub-task sees it. Download thread only.
//
// It holds two checked sets: the file ranges whose piece hashes were verified inside
// this file, and those verified through pieces that cross into neighbouring files.
// The download file loads both from its config record and clears them with its own
// sets. Everything else reaches the BitTorrent engine through its registration
// (BtHooks.h).
#pragma once

#include <cstdint>

#include "engine/bt/BtHooks.h"
#include "runtime/types/RangeQueue.h"

class BtPieceManager {
 public:
  virtual ~BtPieceManager() = default;

  // The file ranges whose piece hashes were verified (both sets together).
  RangeQueue GetCheckedBtHashRangeList() const {
    RangeQueue all = m_checkedBtHashRanges;
    all += m_checkedCrossFileRanges;
    return all;
  }
  // The two sets, to load from a config record and to clear.
  RangeQueue& CheckedBtHashRanges() { return m_checkedBtHashRanges; }
  RangeQueue& CheckedCrossFileRanges() { return m_checkedCrossFileRanges; }
  // Told when the file's size becomes known.
  void UpdateCrossFilePieceRange(uint64_t fileSize) {
    if (auto fn = bt_hooks().update_cross_file_piece_range)
      fn(this, fileSize);
  }

 private:
  RangeQueue m_checkedBtHashRanges;
  RangeQueue m_checkedCrossFileRanges;
};
