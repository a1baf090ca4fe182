// The BitTorrent tracker announce (BEP 3 over HTTP, BEP 15 over UDP): the request and
// reply records the two announce commands share, and the pure functions that build
// the requests and read the replies. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/res_query/IHubProtocol.h"

class Uri;

// The request record.
class QueryBtTrackerParam : public ProtocolParam {
 public:
  std::string infoHash;  // 20 bytes
  std::string peerId;    // 20 bytes
  std::string ip;        // dotted IPv4 address, or empty
  uint16_t port = 0;
  uint64_t uploaded = 0;
  uint64_t downloaded = 0;
  uint64_t left = 0;
  int32_t numwant = 0;
  std::string event;     // "started", "stopped", "completed" or empty
};

// One peer of a reply.
struct BtPeerInfo {
  std::string peerId;  // empty for compact lists
  std::string ip;      // dotted text
  uint16_t port = 0;
};

// The reply record.
class QueryBtTrackerResponse : public ProtocolResponse {
 public:
  uint32_t interval = 0;  // seconds, as the tracker gave it
  std::vector<BtPeerInfo> peers;
};

// The most peers a reply keeps (ten times the largest numwant the tracker manager
// asks for); further peers are dropped.
inline constexpr size_t kBtTrackerMaxPeers = 2000;
// The longest HTTP announce request.
inline constexpr size_t kBtHttpAnnounceMaxLength = 4095;
// The UDP announce datagram.
inline constexpr size_t kBtUdpAnnounceLength = 98;

// The event text as sent: one of the three names, else empty.
std::string bt_tracker_event_text(const std::string& event);
// The UDP event code: 2 started, 3 stopped, 1 completed, 0 otherwise.
uint32_t bt_tracker_event_code(const std::string& event);

// The HTTP GET of an announce to the tracker uri with the random key: 0 with *out the
// whole request; 115004 for a uri whose host is empty or holds CR, LF, NUL, space or
// '/', whose port is 0, or whose path holds CR, LF, NUL or space (nothing is built);
// 115019 for a request longer than kBtHttpAnnounceMaxLength. The query joins the
// uri's own query with '&'. An ip that is not a dotted IPv4 address and an event not
// of the three are sent empty.
int32_t bt_tracker_build_http_announce(const Uri& uri, const QueryBtTrackerParam& param, int32_t key,
                                       std::string* out);
// Reads a bencoded HTTP announce reply into out: 0, or 115004 for a body that does
// not decode, a "failure reason", no integer "interval", a compact "peers" string
// whose length is not a multiple of 6, a "peers" list element that is not a
// dictionary with "peer id", "ip" (strings) and "port" (integer), or "peers" missing
// or of another type. Peers read before a failing element stay. Peers with port 0 or
// address 0 are dropped; at most kBtTrackerMaxPeers are kept.
int32_t bt_tracker_parse_http_reply(const char* body, size_t length, QueryBtTrackerResponse& out);

// The 98-byte UDP announce with the random key (connection and transaction id 0).
std::vector<uint8_t> bt_tracker_build_udp_announce(const QueryBtTrackerParam& param, uint32_t key);
// Reads a UDP announce reply datagram: 0, or 115004 under 20 bytes. Every complete 6
// bytes from offset 20 are a peer; peers with port 0 or address 0 are dropped; at
// most kBtTrackerMaxPeers are kept.
int32_t bt_tracker_parse_udp_reply(const uint8_t* data, size_t length, QueryBtTrackerResponse& out);

// What the UDP transport makes of a received datagram, given the transaction id it
// sent: the action (0 connect, 1 announce) of an accepted datagram; -1 for one under
// 8 bytes, with another transaction id, or with action 3 (error).
int32_t bt_udp_datagram_action(const uint8_t* data, size_t length, uint32_t transaction_id);

// A random 32-bit word from OpenSSL (RAND_bytes); false when it has none to give.
bool bt_tracker_random(uint32_t* out);
