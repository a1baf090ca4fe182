// Type codes, pipe states and range-support verdicts shared by every download source,
// and the millisecond clock that resources and pipes measure their times with.
#pragma once

#include <cstdint>

// GetResourceType of IResource. 3 counts as a server kind for the resource manager
// but no resource reports it.
enum : int32_t {
  RESOURCE_TYPE_FTP = 1,   // FTP or FTPS server
  RESOURCE_TYPE_HTTP = 2,  // HTTP or HTTPS server
  RESOURCE_TYPE_SERVER_OTHER = 3,
  RESOURCE_TYPE_P2P = 4,   // peer of the peer-to-peer network (also DCDN, DPhub, member peers)
  RESOURCE_TYPE_BT = 6,    // BitTorrent peer
};

// GetPipeType of IDataPipe.
enum : int32_t {
  PIPE_TYPE_HTTP = 1,
  PIPE_TYPE_FTP = 2,
  PIPE_TYPE_P2P = 3,
  PIPE_TYPE_BT = 5,
};

// The common view of a pipe's state that the dispatchers read.
enum DATA_PIPE_STATE : int32_t {
  DPS_CREATED = 1,       // created, not yet opened
  DPS_CONNECTING = 2,    // resolving the host or connecting
  DPS_CONNECTED = 3,     // connected, no range requested yet
  DPS_RECONNECTING = 4,  // tearing down and opening a new connection, or a state without a mapping
  DPS_DOWNLOADING = 5,   // request sent, response being received
  DPS_IDLE = 6,          // the assigned range is complete; waiting for a new one
  DPS_CLOSED = 7,
  DPS_FAILED = 8,
  DPS_CHOKED = 9,        // choked by the remote side: BitTorrent input pipes and peer data pipes
};

// What one response taught about a server's byte-range support.
enum RangeSupportStatus : int32_t {
  RSS_UNKNOWN = 0,          // nothing learnt
  RSS_NOT_SUPPORTED = 1,    // "Accept-Ranges: none", or chunked for a whole-file request
  RSS_ANNOUNCED = 2,        // "Accept-Ranges: bytes"
  RSS_RANGE_MATCHED = 3,    // a range request answered with exactly the requested Content-Range
  RSS_RANGE_MISMATCHED = 4, // a range request answered without it
};

// Milliseconds of the clock behind pipe-active times, open and creation times and
// average speeds: the monotonic clock unless a test put its own in place.
uint64_t SourceNowMs();
// Replaces that clock (tests only, before any resource exists); null restores it.
void SetSourceClock(uint64_t (*clock)());
