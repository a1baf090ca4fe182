// BTPEXExtension: the decoder of received peer-exchange messages ("ut_pex", BEP 11).
// This side never sends peer exchange. Download thread, inside one session's
// extension pump.
#pragma once

#include <cstdint>

#include "engine/bt/wire/ExtensionPexNode.h"

namespace BT {

class BTPEXExtension {
 public:
  // BEP 11: a message names at most 50 added peers; more are not taken ("added" and
  // "added6" together, in that order).
  static constexpr uint32_t kMaxAddedPeers = 50;

  // Decodes one ut_pex payload (the bytes after the extended id) and appends its
  // peers to list: "added", "added6", "dropped", "dropped6" in that order, a key whose
  // value (or whose flags) has the wrong size skipped whole. False when the payload
  // does not decode (nothing appended).
  bool HandlePEXMsg(PexNodeList& list, const uint8_t* data, uint32_t length);
};

}  // namespace BT
