// DhtNode: one node of the BitTorrent Mainline DHT (BEP 5), IPv4 only. It keeps the
// routing table, answers other nodes' queries (ping, find_node, get_peers,
// announce_peer), runs iterative get_peers searches and keeps the peers others
// announce to it. It owns no socket and no clock: the caller hands it each datagram
// and the time, and it sends through its platform. The process-wide node behind the
// dht_ calls (dht.h) is one of these; tests run several side by side.
//
// Every table is bounded; each source address is rate-limited; a datagram that does
// not parse is dropped without an answer. One thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/bt/dht/KrpcMessage.h"
#include "engine/bt/dht/RoutingTable.h"

namespace BT::dht {

// Events of a search's callback.
enum : int {
  kEventNone = 0,
  kEventValues = 1,      // data: compact IPv4 peers, 6 bytes each
  kEventSearchDone = 3,  // the search ended (data empty)
};
using SearchCallback = void (*)(void* closure, int event, const uint8_t* infoHash, const void* data, size_t length);

// What the node needs from its host.
class IDhtPlatform {
 public:
  virtual ~IDhtPlatform() = default;
  // Fills buf with length unpredictable bytes; answers length, or negative on failure.
  virtual int RandomBytes(void* buf, size_t length) = 0;
  // Non-zero: ignore every message from this address.
  virtual int Blacklisted(const sockaddr_in& from) = 0;
  // A digest of a, b and c in order, cut to outLength bytes.
  virtual void Hash(void* out, int outLength, const void* a, int aLength, const void* b, int bLength, const void* c,
                    int cLength) = 0;
  // Sends one datagram; negative on failure.
  virtual int SendTo(int socket, const void* buf, int length, const sockaddr_in& to) = 0;
};

// Bounds and timings (milliseconds).
constexpr size_t kSearchWidth = 8;          // a search converges on this many closest nodes
constexpr size_t kSearchInFlight = 3;       // queries one search keeps outstanding
constexpr size_t kSearchCandidates = 64;    // nodes one search remembers
constexpr size_t kMaxSearches = 128;
constexpr size_t kMaxPending = 512;         // outstanding queries of all kinds
constexpr size_t kMaxStoredHashes = 1024;   // info hashes others announced to us
constexpr size_t kMaxPeersPerHash = 128;
constexpr size_t kMaxValuesPerReply = 50;
constexpr size_t kMaxRateSources = 1024;    // addresses the rate limit remembers
constexpr int64_t kQueryTimeoutMs = 5000;
constexpr int64_t kSecretRotateMs = 5 * 60 * 1000;
constexpr int64_t kPeerLifetimeMs = 30 * 60 * 1000;
constexpr int64_t kSearchLifetimeMs = 60 * 60 * 1000;
constexpr int64_t kStalePingMs = 60 * 1000;
constexpr double kRatePerSecond = 10;        // queries answered per source per second
constexpr double kRateBurst = 40;
constexpr int kTokenLength = 8;
constexpr int kSecretLength = 8;

class DhtNode {
 public:
  // version: the "v" tag of our messages (empty: none).
  DhtNode(IDhtPlatform& platform, int socket, const NodeId& id, const std::string& version, int64_t nowMs);

  // Handles one datagram (none when data is null or length 0), then the timers: query
  // time-outs, search steps, secret rotation, pings of stale nodes. *sleepMs receives
  // how long the caller may wait before the next call. callback hears the searches'
  // events (may be null). 0, or -1 when the platform's random source failed.
  int Periodic(const uint8_t* data, size_t length, const sockaddr_in* from, int64_t nowMs, int64_t* sleepMs,
               SearchCallback callback, void* closure);
  // Starts (or restarts) an iterative get_peers search for hash; a port above 0 is
  // announced to the closest nodes at its end, 0 announces nothing. 1 started, -1
  // refused (too many searches).
  int Search(const NodeId& hash, int port, SearchCallback callback, void* closure, int64_t nowMs);
  // Sends a ping; 1 sent, -1 not.
  int Ping(const sockaddr_in& to, int64_t nowMs);
  // Adds a node as if it had answered; 1 taken, -1 not.
  int Insert(const NodeId& id, const sockaddr_in& at, int64_t nowMs);
  // Up to max good nodes; answers the count.
  int GetNodes(sockaddr_in* out, int max, int64_t nowMs) const;

  const NodeId& Id() const { return table_.Self(); }
  const RoutingTable& Table() const { return table_; }
  size_t PendingCount() const { return pending_.size(); }
  size_t SearchCount() const { return searches_.size(); }
  size_t StoredHashCount() const { return stored_.size(); }
  size_t RateSourceCount() const { return rate_.size(); }
  // Token we would hand ip now (tests check rotation).
  std::string TokenFor(uint32_t ip) const { return MakeToken(secret_, ip); }
  // Peers announced to us for hash.
  std::vector<Endpoint> StoredPeers(const NodeId& hash) const;

 private:
  enum class Purpose : uint8_t { kPing, kFindNode, kGetPeers, kAnnounce };
  struct Pending {
    Purpose purpose;
    Endpoint to;
    NodeId hash{};      // search target for kGetPeers
    int64_t sentMs = 0;
  };
  struct Candidate {
    NodeInfo info;
    enum State : uint8_t { kFresh, kAsked, kReplied, kFailed } state = kFresh;
    std::string token;
  };
  struct SearchState {
    NodeId hash{};
    int port = 0;
    SearchCallback callback = nullptr;
    void* closure = nullptr;
    std::vector<Candidate> candidates;  // closest first
    int64_t startMs = 0;
    bool done = false;
  };
  struct Stored {
    std::vector<std::pair<Endpoint, int64_t>> peers;  // endpoint, last announce
  };
  struct Rate {
    double tokens = kRateBurst;
    int64_t lastMs = 0;
  };

  void HandleQuery(const KrpcMessage& m, const Endpoint& from, int64_t nowMs);
  void HandleReply(const KrpcMessage& m, const Endpoint& from, int64_t nowMs, SearchCallback callback, void* closure);
  bool Allow(uint32_t ip, int64_t nowMs);
  bool SendQuery(Purpose purpose, KrpcMessage& q, const Endpoint& to, const NodeId& hash, int64_t nowMs);
  void Send(const KrpcMessage& m, const Endpoint& to);
  void SendError(const std::string& transaction, int code, const char* text, const Endpoint& to);
  std::string MakeToken(const std::string& secret, uint32_t ip) const;
  void AddCandidate(SearchState& s, const NodeInfo& n);
  void StepSearch(SearchState& s, int64_t nowMs, SearchCallback callback, void* closure);
  void Maintain(int64_t nowMs, SearchCallback callback, void* closure);
  std::string NewTransaction();

  IDhtPlatform& platform_;
  int socket_;
  std::string version_;
  RoutingTable table_;
  std::map<std::string, Pending> pending_;
  std::map<NodeId, SearchState> searches_;
  std::map<NodeId, Stored> stored_;
  std::map<uint32_t, Rate> rate_;
  std::string secret_;
  std::string previousSecret_;
  int64_t secretMs_ = 0;
  int64_t lastMaintainMs_ = 0;
  bool randomFailed_ = false;
};

sockaddr_in ToSockaddr(const Endpoint& e);
Endpoint FromSockaddr(const sockaddr_in& sa);

}  // namespace BT::dht
