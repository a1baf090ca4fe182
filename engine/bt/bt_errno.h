// Result codes of the BitTorrent peer wire, of uTP and of the tracker list.
//
// Peer sessions and uTP connections report these through their break and receive
// paths; the values are fixed because they reach the task's failure codes and the
// statistics.
#pragma once

#include <cstdint>

enum : int32_t {
  BT_ERR_PROTOCOL = 140000,          // the stream breaks the peer-wire format, or names another info hash
  BT_ERR_HAVE_RANGE = 140001,        // a have message names a piece past the torrent's last
  BT_ERR_BITFIELD = 140002,          // a bitfield of the wrong size, or a second one
  BT_ERR_UNKNOWN_TOO_LONG = 140003,  // an unassigned message longer than 1 MiB
  BT_ERR_PIPE_TIMEOUT = 140004,      // the pipe was not open within 30 s
  BT_ERR_UTP_TIMEOUT = 140005,       // uTP: too many retransmission time-outs (the SYN unanswered included)
  BT_ERR_UTP_RESET = 140006,         // uTP: the peer sent RESET
  BT_ERR_UTP_IDLE = 140007,          // uTP: nothing received for 90 s
  BT_ERR_UTP_PEER_CLOSED = 140008,   // uTP: the peer sent FIN
  BT_ERR_SESSION_CLOSED = 140009,    // the session closed, or already serves another pipe

  BT_ERR_NOT_CONNECTED = 119236,     // a send while the connection is down

  BT_ERR_TRACKER_URL = 111046,       // a tracker URL that does not parse
  BT_ERR_TRACKER_SCHEME = 119215,    // a tracker URL of a scheme other than http, https or udp
};
