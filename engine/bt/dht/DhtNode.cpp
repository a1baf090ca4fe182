/*
 * Runs one DHT node over a UDP socket owned by the caller: it answers other nodes' queries, tracks
 * its own, and walks iterative peer searches. Periodic is the pump: it takes one received packet
 * or none, hands it to HandleQuery or HandleReply, then runs Maintain for time-outs and expiry.
 * Outgoing queries pass through SendQuery, which records them in pending_; a reply or time-out
 * removes the record and moves its search on through StepSearch. Time comes in as nowMs and there
 * is no locking, so calls must not overlap.
 */
#include "engine/bt/dht/DhtNode.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace BT::dht {

sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(e.ip);
  sa.sin_port = htons(e.port);
  return sa;
}

Endpoint FromSockaddr(const sockaddr_in& sa) { return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

// Both timers start at nowMs, so the first secret rotation and the first round of pings come a
// full interval after construction.
DhtNode::DhtNode(IDhtPlatform& platform, int socket, const NodeId& id, const std::string& version, int64_t nowMs)
    : platform_(platform), socket_(socket), version_(version), table_(id), secretMs_(nowMs), lastMaintainMs_(nowMs) {
  secret_.resize(kSecretLength);
  previousSecret_.resize(kSecretLength);
  if (platform_.RandomBytes(secret_.data(), secret_.size()) != kSecretLength)
    randomFailed_ = true;
  // Both secrets start equal, so until the first rotation tokens made from just one secret are
  // accepted.
  previousSecret_ = secret_;
}

// Returns four random bytes not used by any pending query, as replies are matched by this key. An
// empty string means failure, either of the random source or after eight collisions, and SendQuery
// then sends nothing.
std::string DhtNode::NewTransaction() {
  std::string t(4, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    if (platform_.RandomBytes(t.data(), t.size()) != static_cast<int>(t.size())) {
      randomFailed_ = true;
      return std::string();
    }
    if (pending_.find(t) == pending_.end())
      return t;
  }
  return std::string();
}

// The token is a hash of the secret and the asker's address, so nothing is stored per asker: an
// announce is checked by computing it again. The port is left out, so a node may announce from
// another port of the same address. The address goes in as big-endian bytes: 0x0A000001 becomes
// 10, 0, 0, 1.
std::string DhtNode::MakeToken(const std::string& secret, uint32_t ip) const {
  uint8_t addr[4] = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
                     static_cast<uint8_t>(ip)};
  std::string token(kTokenLength, '\0');
  static const char kSalt[] = "announce";
  platform_.Hash(token.data(), kTokenLength, secret.data(), static_cast<int>(secret.size()), addr, 4, kSalt,
                 static_cast<int>(sizeof kSalt - 1));
  return token;
}

// Used for responses and errors, which expect no answer: no pending entry is made and a failed
// send is dropped silently.
void DhtNode::Send(const KrpcMessage& m, const Endpoint& to) {
  const std::string bytes = EncodeKrpc(m, version_);
  if (bytes.empty())
    return;
  platform_.SendTo(socket_, bytes.data(), static_cast<int>(bytes.size()), ToSockaddr(to));
}

void DhtNode::SendError(const std::string& transaction, int code, const char* text, const Endpoint& to) {
  KrpcMessage e;
  e.kind = KrpcKind::kError;
  e.transaction = transaction;
  e.errorCode = code;
  e.errorText = text;
  Send(e, to);
}

// Fills in kind, our id and a new transaction, so callers set only the method and its arguments.
// False means that no pending entry exists and no reply or time-out will follow; the caller must
// deal with that at once.
bool DhtNode::SendQuery(Purpose purpose, KrpcMessage& q, const Endpoint& to, const NodeId& hash, int64_t nowMs) {
  if (pending_.size() >= kMaxPending || !to.Valid())
    return false;
  q.kind = KrpcKind::kQuery;
  q.id = table_.Self();
  q.transaction = NewTransaction();
  if (q.transaction.empty())
    return false;
  const std::string bytes = EncodeKrpc(q, version_);
  if (bytes.empty() || platform_.SendTo(socket_, bytes.data(), static_cast<int>(bytes.size()), ToSockaddr(to)) < 0)
    return false;
  // Recorded only after the send succeeded, so a query that never left cannot time out and count
  // against the node.
  pending_[q.transaction] = Pending{purpose, to, hash, nowMs};
  return true;
}

// A token bucket per source address: each query costs one token, and tokens return at
// kRatePerSecond up to kRateBurst. A new source starts full. An idle source is back to full after
// kRateBurst / kRatePerSecond seconds, so forgetting it then loses nothing.
bool DhtNode::Allow(uint32_t ip, int64_t nowMs) {
  auto it = rate_.find(ip);
  if (it == rate_.end()) {
    if (rate_.size() >= kMaxRateSources) {
      // Forget the sources that have refilled; if none has, the quietest one.
      for (auto r = rate_.begin(); r != rate_.end();)
        r = nowMs - r->second.lastMs > static_cast<int64_t>(kRateBurst / kRatePerSecond * 1000) ? rate_.erase(r)
                                                                                                 : std::next(r);
      if (rate_.size() >= kMaxRateSources)
        rate_.erase(std::min_element(rate_.begin(), rate_.end(), [](const auto& a, const auto& b) {
          return a.second.lastMs < b.second.lastMs;
        }));
    }
    it = rate_.emplace(ip, Rate{kRateBurst, nowMs}).first;
  }
  Rate& r = it->second;
  // Refills by elapsed time, fractions included: 500 ms adds half of kRatePerSecond. Because
  // lastMs moves on even for a refused query, the fraction must stay in tokens or a steady sender
  // would never regain one.
  r.tokens = std::min(kRateBurst, r.tokens + static_cast<double>(nowMs - r.lastMs) * kRatePerSecond / 1000.0);
  r.lastMs = nowMs;
  if (r.tokens < 1)
    return false;
  r.tokens -= 1;
  return true;
}

void DhtNode::HandleQuery(const KrpcMessage& m, const Endpoint& from, int64_t nowMs) {
  if (!Allow(from.ip, nowMs))
    return;
  // The sender is noted as heard but not as having answered us (false); only replies and Insert
  // pass true.
  table_.Heard({m.id, from}, false, nowMs);
  KrpcMessage r;
  r.kind = KrpcKind::kResponse;
  r.transaction = m.transaction;
  r.id = table_.Self();
  switch (m.method) {
    case KrpcMethod::kPing:
      break;
    case KrpcMethod::kFindNode:
      r.nodes = table_.Closest(m.target, kSearchWidth);
      r.hasNodes = true;
      break;
    // The asker gets a token in either case, since it needs one to announce later. Known peers are
    // sent up to kMaxValuesPerReply; without any, the closest nodes go out instead so that the
    // asker can search on.
    case KrpcMethod::kGetPeers: {
      r.token = MakeToken(secret_, from.ip);
      auto it = stored_.find(m.target);
      if (it != stored_.end() && !it->second.peers.empty()) {
        for (const auto& p : it->second.peers) {
          if (r.values.size() >= kMaxValuesPerReply)
            break;
          r.values.push_back(p.first);
        }
        r.hasValues = true;
      } else {
        r.nodes = table_.Closest(m.target, kSearchWidth);
        r.hasNodes = true;
      }
      break;
    }
    case KrpcMethod::kAnnouncePeer: {
      // Accepting the previous secret too keeps a token usable across one rotation; otherwise a
      // token handed out just before it would fail moments later.
      if (m.token != MakeToken(secret_, from.ip) && m.token != MakeToken(previousSecret_, from.ip)) {
        SendError(m.transaction, kKrpcProtocol, "Bad token", from);
        return;
      }
      // The address is always the packet's source, so a node can announce only itself. With
      // impliedPort the source port replaces the one in the message.
      const Endpoint peer{from.ip, m.impliedPort ? from.port : m.port};
      auto it = stored_.find(m.target);
      if (it == stored_.end()) {
        // A full store refuses new hashes only; announces for hashes already held still go
        // through.
        if (stored_.size() >= kMaxStoredHashes) {
          SendError(m.transaction, kKrpcServer, "Storage full", from);
          return;
        }
        it = stored_.emplace(m.target, Stored{}).first;
      }
      auto& peers = it->second.peers;
      auto known = std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.first == peer; });
      // A repeated announce renews the time of the existing entry, which keeps it from expiring in
      // Maintain. A new peer for a full hash pushes out the one announced longest ago.
      if (known != peers.end()) {
        known->second = nowMs;
      } else {
        if (peers.size() >= kMaxPeersPerHash)
          peers.erase(std::min_element(peers.begin(), peers.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
        peers.emplace_back(peer, nowMs);
      }
      break;
    }
    default:
      SendError(m.transaction, kKrpcMethodUnknown, "Method Unknown", from);
      return;
  }
  Send(r, from);
}

// Keeps candidates sorted from closest to farthest, which StepSearch relies on, and holds each id
// and each address at most once. Ourselves and invalid endpoints are skipped.
void DhtNode::AddCandidate(SearchState& s, const NodeInfo& n) {
  if (n.id == table_.Self() || !n.at.Valid())
    return;
  for (const Candidate& c : s.candidates)
    if (c.info.id == n.id || c.info.at == n.at)
      return;
  auto pos = std::find_if(s.candidates.begin(), s.candidates.end(),
                          [&](const Candidate& c) { return Closer(s.hash, n.id, c.info.id); });
  if (pos == s.candidates.end() && s.candidates.size() >= kSearchCandidates)
    return;
  Candidate c;
  c.info = n;
  s.candidates.insert(pos, c);
  if (s.candidates.size() > kSearchCandidates) {
    // Drop the farthest that is not waiting for an answer.
    for (auto it = s.candidates.end(); it != s.candidates.begin();) {
      --it;
      // An asked candidate must stay, because its reply or time-out is matched against this list.
      // The entry removed may be the one just inserted.
      if (it->state != Candidate::kAsked) {
        s.candidates.erase(it);
        break;
      }
    }
  }
}

// Moves a search forward as far as it can go now; it is called after each reply, error or time-out
// and from Maintain, and does nothing once done. With no live candidates at all the search ends at
// once.
void DhtNode::StepSearch(SearchState& s, int64_t nowMs, SearchCallback callback, void* closure) {
  if (s.done)
    return;
  size_t inFlight = 0;
  for (const Candidate& c : s.candidates)
    inFlight += c.state == Candidate::kAsked;
  // Walk the closest live candidates: ask fresh ones while room is left; the search is
  // over when the kSearchWidth closest that did not fail have all answered.
  size_t live = 0;
  bool waiting = false;
  for (Candidate& c : s.candidates) {
    if (live >= kSearchWidth)
      break;
    // Failed candidates do not count as live, so the window slides outwards: when the closest node
    // fails, the next one beyond the window takes up the free place.
    if (c.state == Candidate::kFailed)
      continue;
    ++live;
    if (c.state == Candidate::kReplied)
      continue;
    // Set before the send is tried, so a step that still found an unanswered candidate never ends
    // the search, even if the send fails; a later step decides.
    waiting = true;
    if (c.state == Candidate::kFresh && inFlight < kSearchInFlight) {
      KrpcMessage q;
      q.method = KrpcMethod::kGetPeers;
      q.target = s.hash;
      if (SendQuery(Purpose::kGetPeers, q, c.info.at, s.hash, nowMs)) {
        c.state = Candidate::kAsked;
        ++inFlight;
      } else {
        c.state = Candidate::kFailed;
      }
    }
  }
  if (waiting && inFlight > 0)
    return;
  if (waiting) {
    // Fresh candidates that could not be asked now (the pending table is full): later.
    return;
  }
  // Set before the callback runs, so a step made from inside it returns at once and the end is
  // reported once.
  s.done = true;
  // A port of 0 means look up only. Otherwise we announce to the closest nodes that replied with a
  // token, as the token is what they check.
  if (s.port > 0) {
    size_t announced = 0;
    for (Candidate& c : s.candidates) {
      if (announced >= kSearchWidth)
        break;
      if (c.state != Candidate::kReplied || c.token.empty())
        continue;
      KrpcMessage a;
      a.method = KrpcMethod::kAnnouncePeer;
      a.target = s.hash;
      a.port = static_cast<uint16_t>(s.port);
      a.token = c.token;
      SendQuery(Purpose::kAnnounce, a, c.info.at, s.hash, nowMs);
      ++announced;
    }
  }
  // The search's own callback wins over the one passed in, and the closure is always taken from
  // the same side as the callback.
  SearchCallback cb = s.callback ? s.callback : callback;
  void* cl = s.callback ? s.closure : closure;
  if (cb != nullptr)
    cb(cl, kEventSearchDone, s.hash.data(), nullptr, 0);
}

// Matches a reply or error to its query by transaction and by source address. The pending entry
// goes first, so a duplicate of the same reply finds nothing and is ignored.
void DhtNode::HandleReply(const KrpcMessage& m, const Endpoint& from, int64_t nowMs, SearchCallback callback,
                          void* closure) {
  auto it = pending_.find(m.transaction);
  if (it == pending_.end() || !(it->second.to == from))
    return;  // not ours, or from another address than we asked
  // Copied because the erase on the next line destroys the entry.
  const Pending p = it->second;
  pending_.erase(it);
  if (m.kind == KrpcKind::kError) {
    if (p.purpose == Purpose::kGetPeers)
      if (auto s = searches_.find(p.hash); s != searches_.end()) {
        // An error counts as a failed candidate, so the search goes on to others without waiting
        // for the time-out.
        for (Candidate& c : s->second.candidates)
          if (c.info.at == from && c.state == Candidate::kAsked)
            c.state = Candidate::kFailed;
        StepSearch(s->second, nowMs, callback, closure);
      }
    return;
  }
  table_.Heard({m.id, from}, true, nowMs);
  if (p.purpose == Purpose::kFindNode || p.purpose == Purpose::kPing) {
    // Nodes named by others are only hearsay, so they enter the table as not having answered
    // (false).
    for (const NodeInfo& n : m.nodes)
      table_.Heard(n, false, nowMs);
    return;
  }
  // An announce reply has done its work by now: it showed the node is alive.
  if (p.purpose != Purpose::kGetPeers)
    return;
  auto s = searches_.find(p.hash);
  if (s == searches_.end())
    return;
  SearchState& st = s->second;
  for (Candidate& c : st.candidates)
    if (c.info.at == from && c.state == Candidate::kAsked) {
      c.state = Candidate::kReplied;
      c.info.id = m.id;
      c.token = m.token;
    }
  for (const NodeInfo& n : m.nodes)
    AddCandidate(st, n);
  if (!m.values.empty()) {
    // Peers go to the callback packed back to back, kCompactPeer bytes each, so two peers give a
    // length of 2 * kCompactPeer. The buffer is local and valid only during the call.
    std::string compact;
    for (const Endpoint& e : m.values) {
      uint8_t rec[kCompactPeer];
      PutEndpoint(e, rec);
      compact.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    SearchCallback cb = st.callback ? st.callback : callback;
    void* cl = st.callback ? st.closure : closure;
    // A copy, because the callback may erase the search that st refers to, and the hash is needed
    // for the lookup afterwards.
    const NodeId hash = st.hash;
    if (cb != nullptr)
      cb(cl, kEventValues, hash.data(), compact.data(), compact.size());
    s = searches_.find(hash);  // the callback may have started or ended searches
    if (s == searches_.end())
      return;
  }
  StepSearch(s->second, nowMs, callback, closure);
}

// Does the timed work; runs on every Periodic call, with or without a packet.
void DhtNode::Maintain(int64_t nowMs, SearchCallback callback, void* closure) {
  if (nowMs - secretMs_ >= kSecretRotateMs) {
    previousSecret_ = secret_;
    if (platform_.RandomBytes(secret_.data(), secret_.size()) != kSecretLength)
      randomFailed_ = true;
    secretMs_ = nowMs;
  }
  // Time-outs.
  std::vector<NodeId> touched;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (nowMs - it->second.sentMs < kQueryTimeoutMs) {
      ++it;
      continue;
    }
    const Pending p = it->second;
    it = pending_.erase(it);
    // A pending entry knows only the address, so the node's id is looked up by going through the
    // whole table: the limit is its full capacity.
    for (const NodeInfo& n : table_.Closest(table_.Self(), kMaxBuckets * kBucketSize))
      if (n.at == p.to) {
        table_.Failed(n.id);
        break;
      }
    if (p.purpose == Purpose::kGetPeers)
      if (auto s = searches_.find(p.hash); s != searches_.end()) {
        for (Candidate& c : s->second.candidates)
          if (c.info.at == p.to && c.state == Candidate::kAsked)
            c.state = Candidate::kFailed;
        // The search is stepped after this loop, not here, because StepSearch sends queries and so
        // would add to pending_ during the walk over it. A hash may be listed twice; the extra
        // step does no harm.
        touched.push_back(p.hash);
      }
  }
  // Ended searches stay until kSearchLifetimeMs after their start; running ones are not removed
  // here, however old.
  for (auto it = searches_.begin(); it != searches_.end();) {
    if (it->second.done && nowMs - it->second.startMs > kSearchLifetimeMs)
      it = searches_.erase(it);
    else
      ++it;
  }
  for (const NodeId& h : touched)
    if (auto s = searches_.find(h); s != searches_.end())
      StepSearch(s->second, nowMs, callback, closure);
  // Searches waiting for room in the pending table.
  for (auto& [hash, s] : searches_)
    if (!s.done)
      StepSearch(s, nowMs, callback, closure);
  // Peers announced long ago.
  for (auto it = stored_.begin(); it != stored_.end();) {
    auto& peers = it->second.peers;
    peers.erase(std::remove_if(peers.begin(), peers.end(),
                               [&](const auto& p) { return nowMs - p.second > kPeerLifetimeMs; }),
                peers.end());
    // A hash without peers is removed, which frees its place under kMaxStoredHashes.
    it = peers.empty() ? stored_.erase(it) : std::next(it);
  }
  // Stale nodes get a ping now and then; a small table asks for nodes near us.
  if (nowMs - lastMaintainMs_ >= kStalePingMs) {
    lastMaintainMs_ = nowMs;
    int pings = 0;
    for (const NodeInfo& n : table_.Questionable(nowMs, kStalePingMs)) {
      // At most eight pings a round, so a large table does not cause a burst.
      if (pings++ >= 8)
        break;
      KrpcMessage q;
      q.method = KrpcMethod::kPing;
      SendQuery(Purpose::kPing, q, n.at, NodeId{}, nowMs);
    }
    if (table_.NodeCount() < kSearchWidth * 4)
      for (const NodeInfo& n : table_.Closest(table_.Self(), 3)) {
        KrpcMessage q;
        q.method = KrpcMethod::kFindNode;
        // Asking for our own id brings back nodes near us; the reply's nodes reach the table
        // through HandleReply.
        q.target = table_.Self();
        SendQuery(Purpose::kFindNode, q, n.at, NodeId{}, nowMs);
      }
  }
}

// Call with a packet when one arrived, or with null data for upkeep alone. A packet that is
// blacklisted, malformed or not IPv4 is dropped, but Maintain still runs. The return value is -1
// once the random source has failed, and none of these methods clears that state.
int DhtNode::Periodic(const uint8_t* data, size_t length, const sockaddr_in* from, int64_t nowMs, int64_t* sleepMs,
                      SearchCallback callback, void* closure) {
  if (data != nullptr && length > 0 && from != nullptr && from->sin_family == AF_INET &&
      platform_.Blacklisted(*from) == 0) {
    KrpcMessage m;
    const Endpoint source = FromSockaddr(*from);
    if (source.Valid() && ParseKrpc(data, length, &m)) {
      if (m.kind == KrpcKind::kQuery) {
        // A query carrying our own id is ignored, so we neither answer ourselves nor enter our own
        // table.
        if (m.id != table_.Self())
          HandleQuery(m, source, nowMs);
      } else {
        HandleReply(m, source, nowMs, callback, closure);
      }
    }
  }
  // Runs after the packet, so a reply that arrives just as its query expires still counts.
  Maintain(nowMs, callback, closure);
  if (sleepMs != nullptr) {
    // The wait lasts until the next ping round or the earliest query time-out, whichever is
    // sooner, but at least 100 ms: with 40 ms left on a query it is 100.
    int64_t next = kStalePingMs - (nowMs - lastMaintainMs_);
    for (const auto& [t, p] : pending_)
      next = std::min(next, p.sentMs + kQueryTimeoutMs - nowMs);
    *sleepMs = std::max<int64_t>(next, 100);
  }
  return randomFailed_ ? -1 : 0;
}

// Starts a search, or restarts the one for the same hash with the new port and callback. Returns
// -1 only when kMaxSearches are held and none has ended. The first step runs inside this call, so
// with no usable nodes in the table the callback gets kEventSearchDone before Search returns.
int DhtNode::Search(const NodeId& hash, int port, SearchCallback callback, void* closure, int64_t nowMs) {
  auto it = searches_.find(hash);
  if (it == searches_.end()) {
    if (searches_.size() >= kMaxSearches) {
      // Make room from searches that have ended.
      for (auto s = searches_.begin(); s != searches_.end(); ++s)
        if (s->second.done) {
          searches_.erase(s);
          break;
        }
      if (searches_.size() >= kMaxSearches)
        return -1;
    }
    it = searches_.emplace(hash, SearchState{}).first;
  }
  SearchState& s = it->second;
  // Replies still on their way to a restarted search are dropped as unknown asks.
  for (auto p = pending_.begin(); p != pending_.end();)
    p = p->second.purpose == Purpose::kGetPeers && p->second.hash == hash ? pending_.erase(p) : std::next(p);
  s = SearchState{};
  s.hash = hash;
  s.port = port;
  s.callback = callback;
  s.closure = closure;
  s.startMs = nowMs;
  for (const NodeInfo& n : table_.Closest(hash, kSearchCandidates))
    AddCandidate(s, n);
  StepSearch(s, nowMs, nullptr, nullptr);
  return 1;
}

// A result of 1 means the ping was sent, not answered; the node enters the table when its reply
// reaches HandleReply.
int DhtNode::Ping(const sockaddr_in& to, int64_t nowMs) {
  if (to.sin_family != AF_INET || platform_.Blacklisted(to) != 0)
    return -1;
  KrpcMessage q;
  q.method = KrpcMethod::kPing;
  return SendQuery(Purpose::kPing, q, FromSockaddr(to), NodeId{}, nowMs) ? 1 : -1;
}

// Puts a node into the table as if it had answered us (true), without contacting it, so callers
// should have reason to believe it is alive. Returns 1 if it was added or updated, -1 if refused.
int DhtNode::Insert(const NodeId& id, const sockaddr_in& at, int64_t nowMs) {
  if (at.sin_family != AF_INET || platform_.Blacklisted(at) != 0)
    return -1;
  const auto added = table_.Heard({id, FromSockaddr(at)}, true, nowMs);
  return added == RoutingTable::Added::kAdded || added == RoutingTable::Added::kUpdated ? 1 : -1;
}

// Writes good nodes to out, which must have room for max entries, and returns how many were
// written.
int DhtNode::GetNodes(sockaddr_in* out, int max, int64_t nowMs) const {
  if (out == nullptr || max <= 0)
    return 0;
  const auto good = table_.Good(static_cast<size_t>(max), nowMs);
  for (size_t i = 0; i < good.size(); ++i)
    out[i] = ToSockaddr(good[i].at);
  return static_cast<int>(good.size());
}

// Returns a copy without the announce times; an unknown hash gives an empty list.
std::vector<Endpoint> DhtNode::StoredPeers(const NodeId& hash) const {
  std::vector<Endpoint> out;
  auto it = stored_.find(hash);
  if (it != stored_.end())
    for (const auto& p : it->second.peers)
      out.push_back(p.first);
  return out;
}

}  // namespace BT::dht
