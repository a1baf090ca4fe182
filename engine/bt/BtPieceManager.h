// The piece bookkeeping of one file of a torrent: see engine/bt/data/BtPieceManager.h.
// The layers below the BitTorrent library use only its inline members (the two
// checked sets and the size forwarder), so they need not link the library.
#pragma once

#include "engine/bt/data/BtPieceManager.h"
