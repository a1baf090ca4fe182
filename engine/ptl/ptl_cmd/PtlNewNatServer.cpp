/*
 * Asks the NAT server for the super node of a peer and hands the answer to a callback. A request
 * is answered from the cache if it can be; otherwise it waits in the request map while the server
 * name is resolved, is sent, and is resent or given up by a one-second timer. A response from the
 * expected endpoint fills the cache and finishes the request. All of this shares g_ptl_nat_server
 * without a lock, so it belongs on one thread, and init must run before requests are made.
 */
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/ptl/P2pResource.h"
#include "engine/ptl/layer/PtlNewStaticInfo.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdBuilder.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdExtractor.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/types/wyr_util.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"
#include "unified_access_sdk/zvuagc.h"

namespace ptl {

namespace {

// A request begins as kReqNotSent and becomes kReqSent in SendOne; only in that state can a
// response finish it.
enum : int32_t { kReqNotSent = 0, kReqSent = 2, kReqCancelled = 4 };
// kResolved means that a lookup has ended, not that it gave an address: a failed answer sets it
// too and leaves servers empty.
enum : int32_t { kResolveNone = 0, kResolving = 1, kResolved = 2 };

struct GET_PEERSN_DATA {
  std::string peer_id;  // 16 bytes
  PtlGetPeerSnCallback callback = nullptr;
  void* context = nullptr;
  int32_t state = kReqNotSent;
  uint64_t last_send = 0;
  // Starts at 1 so that the first send, made outside the timer, is counted.
  uint32_t tries = 1;
  P2P_CONNECT_STATIC_INFO info;
  uint32_t address = 0;
  uint64_t serial = 0;  // ties a resolution answer to the request that started it
};

struct PEERSN_CACHE_DATA {
  uint32_t sn_ip = 0;
  uint16_t sn_port = 0;
  std::string sn_peer_id;
  int32_t strategy = -1;
  uint64_t time = 0;
};

// Requests are ordered by peer id, then by context.
using RequestKey = std::pair<std::string, uintptr_t>;

struct NatServerState {
  std::string host;
  uint16_t port = 0;
  struct ev_loop* loop = nullptr;
  bool started = false;
  PtlCmdTimer request_timer;
  PtlCmdTimer cache_timer;
  std::map<RequestKey, std::unique_ptr<GET_PEERSN_DATA>> requests;
  std::map<std::string, PEERSN_CACHE_DATA> cache;
  uint64_t resolution_start = 0;
  int32_t resolution_state = kResolveNone;
  // Nonzero only while a lookup is pending whose id is known; CancelResolution relies on 0 meaning
  // that there is nothing to cancel.
  uint64_t resolution_id = 0;
  bool resolution_http_dns = false;
  uint64_t resolution_serial = 0;  // the request that started the pending resolution
  // True while the lookup function itself runs. An answer can arrive during that time, before
  // resolution_id has the new id.
  bool resolving_in_call = false;
  std::vector<uint32_t> servers;
  // Index of the server in use. A value equal to servers.size() means that the list is used up and
  // the name must be resolved again.
  uint32_t server_index = 0;
  // The address of the latest datagram sent; a response from another address is not accepted.
  uint32_t last_sent_ip = 0;
  // Lookups started and not yet answered, failed or timed out. What is left at uninit is reported
  // as cancelled.
  uint32_t pending_resolutions = 0;
  uint64_t stat_start = 0;
  uint64_t stat_end = 0;
  // Raised before use, so serials begin at 1 and 0 is free to mean no request. Init does not reset
  // it, so a late answer from before a restart cannot match a new request.
  uint64_t next_serial = 0;
};
NatServerState g_ptl_nat_server;

// Makes a key of exactly 16 bytes: "abc" becomes those three characters and 13 zero bytes, and
// null becomes 16 zeros. The fixed size lets ids be compared with those taken from a response.
std::string Id16(const char* id) {
  char buf[kPtlPeerIdLength] = {};
  if (id != nullptr)
    std::memcpy(buf, id, strnlen(id, kPtlPeerIdLength));
  return std::string(buf, kPtlPeerIdLength);
}
// Printable form of a peer id for the statistics (up to its first zero byte).
std::string IdText(const std::string& id) { return std::string(id.c_str()); }

// A DNS figure of the host and, when a request names its peer, of that peer too.
void DnsCount(const char* key, const std::string& peer_id = std::string()) {
  DnsStat().AddDnsStatInfo(key, 1, g_ptl_nat_server.host, static_cast<uint64_t>(0), true);
  if (!peer_id.empty())
    DnsStat().AddDnsStatInfo(key, 1, g_ptl_nat_server.host, IdText(peer_id), true);
}

// Lookups carry a serial instead of a pointer, so an answer for a request that is already gone
// finds null here and not freed memory.
GET_PEERSN_DATA* FindSerial(uint64_t serial) {
  for (auto& [key, req] : g_ptl_nat_server.requests)
    if (req->serial == serial)
      return req.get();
  return nullptr;
}

void StartResolution(GET_PEERSN_DATA* req);

// Sends the request to the current server, or does nothing when no address is known; the request
// then stays in the map for the timer.
void SendOne(GET_PEERSN_DATA* req) {
  auto& g = g_ptl_nat_server;
  if (g.servers.empty() || req->state == kReqCancelled)
    return;
  // Reached when the timer has moved past the last server: with two servers the index goes 0, 1,
  // 2, and 2 starts a new lookup, whose answer comes back to this method.
  if (g.server_index >= g.servers.size()) {
    StartResolution(req);
    return;
  }
  const uint32_t address = g.servers[g.server_index];
  // State and address are set before the address is checked, so a zero address counts as tried too
  // and the timer can move on from it.
  req->state = kReqSent;
  req->address = address;
  if (address == 0) {
    P2pStat().AddP2pStatInfo("GetPeerSnGetIpErrorNum", 1, 1);
    return;
  }
  char* cmd = nullptr;
  uint32_t length = 0;
  if (PtlNewNatServerCmdBuilder_build_get_peersn_cmd(&cmd, &length, req->peer_id.data()) != 0)
    return;
  // Set only after the command was built, so a failed build does not change which source is
  // accepted.
  g.last_sent_ip = address;
  VodNewUdtInterface_udp_sendto(cmd, length, address, g.port, &PtlNewCmdBuilder_send_complete,
                                PtlNewCmdBuilder_ob_version());
}

void SendToHost(GET_PEERSN_DATA* req) {
  auto& g = g_ptl_nat_server;
  // While a lookup is pending the request just waits in the map as kReqNotSent; the request timer
  // picks it up once its resend interval has passed.
  if (g.resolution_state == kResolving)
    return;
  if (g.server_index < g.servers.size()) {
    SendOne(req);
    return;
  }
  StartResolution(req);
}

void ResolutionAnswer(uint64_t serial, bool ok, const std::vector<uint32_t>& addresses, bool http_dns) {
  auto& g = g_ptl_nat_server;
  GET_PEERSN_DATA* req = FindSerial(serial);
  // An answer counts only if its request still exists, is the one that started the current lookup,
  // and that lookup is still pending. Anything else came too late and must not replace the server
  // list.
  if (req == nullptr || serial != g.resolution_serial || g.resolution_state != kResolving) {
    if (http_dns)
      DnsCount(ok ? "TimeOutSuccessParseCount" : "TimeOutFailParseCount");
    return;
  }
  if (g.pending_resolutions > 0)
    --g.pending_resolutions;
  g.stat_end = PtlNewCmd_now_ms();
  DnsStat().AddDnsAvgInfo("AverageParseTime", g.stat_end - g.stat_start, g.host, static_cast<uint64_t>(0), true);
  DnsStat().AddDnsAvgInfo("AverageParseTime", g.stat_end - g.stat_start, g.host, IdText(req->peer_id), true);
  DnsCount(ok ? "SuccessParseCount" : "FailParseCount", req->peer_id);
  // The old list is dropped even when the lookup failed, and the index returns to 0 to match the
  // new list.
  g.servers.clear();
  g.server_index = 0;
  g.resolution_state = kResolved;
  g.resolution_id = 0;
  g.resolution_start = 0;
  g.resolution_serial = 0;
  if (ok)
    g.servers = addresses;
  else if (!http_dns)
    P2pStat().AddP2pStatInfo("GetPeerSnParseDnsFailNum", 1, 1);
  // Only the request that started the lookup is sent here; others that were waiting go out from
  // the request timer.
  SendOne(req);
}

void OnResolver(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data) {
  std::vector<uint32_t> addresses;
  const bool ok = result == 0 && data != nullptr;
  if (ok) {
    const bool http_dns = PtlNewCmd_http_dns_on();
    // Bounded by the array size as well as by the reported count. Only IPv4 addresses are kept,
    // since requests go out to a 32-bit address.
    for (int32_t i = 0; i < data->_count && i < static_cast<int32_t>(DNS_MAX_ADDRESSES); ++i) {
      if (data->_addrs[i].family == WYR_AF_INET)
        addresses.push_back(data->_addrs[i].addr.v4);
      else if (!http_dns)
        PtlNewCmd_dns_vote(g_ptl_nat_server.host.c_str(), data->_addrs[i], false);
    }
  }
  ResolutionAnswer(reinterpret_cast<uint64_t>(user), ok, addresses, false);
}

void OnHttpDns(const char* /*host*/, const char* address, void* requester, uint64_t task_id, int32_t error) {
  auto& g = g_ptl_nat_server;
  // The request the container kept for the lookup; without one (an answer inside the
  // call, or no container) the pending lookup's own.
  uint64_t serial = reinterpret_cast<uint64_t>(requester);
  // Inside the call the new task id is not stored yet, so resolving_in_call stands in for the
  // comparison of ids.
  if (serial == 0 && g.resolution_state == kResolving && g.resolution_http_dns &&
      (g.resolving_in_call || task_id == g.resolution_id))
    serial = g.resolution_serial;
  uint32_t ip = 0;
  // An answer that is not a dotted IPv4 address is handled as a failed lookup, even with error 0.
  const bool ok = error == 0 && address != nullptr && PtlNewCmd_parse_dotted(address, &ip);
  if (ok)
    DnsStat().TrackIPForStat(g.host, address);
  std::vector<uint32_t> addresses;
  if (ok)
    addresses.push_back(ip);
  ResolutionAnswer(serial, ok, addresses, true);
}

void StartResolution(GET_PEERSN_DATA* req) {
  auto& g = g_ptl_nat_server;
  // A dotted host is its own answer: the addresses start over with it.
  uint32_t literal = 0;
  if (PtlNewCmd_parse_dotted(g.host, &literal)) {
    // The list now has one entry and the index is 0, so SendOne cannot come straight back here for
    // want of a server.
    g.servers.assign(1, literal);
    g.server_index = 0;
    g.resolution_state = kResolved;
    SendOne(req);
    return;
  }
  ++g.pending_resolutions;
  g.stat_start = PtlNewCmd_now_ms();
  DnsCount("DNSTriggerCount", req->peer_id);
  const bool http_dns = PtlNewCmd_http_dns_on();
  uint64_t id = 0;
  int rc;
  // These fields must be in place before the lookup is called, because it may answer inside the
  // call and ResolutionAnswer checks them.
  g.resolution_serial = req->serial;
  g.resolution_state = kResolving;
  g.resolution_http_dns = http_dns;
  g.resolving_in_call = true;
  if (http_dns) {
    rc = zvuagc_getaddrinfo(g.host.c_str(), reinterpret_cast<void*>(&OnHttpDns), &id,
                            ZvuagcParserContainer::DnsBridge());
  } else {
    rc = PtlNewCmd_parse_dns(g.host.c_str(), &OnResolver, reinterpret_cast<void*>(req->serial), &id);
  }
  g.resolving_in_call = false;
  g.resolution_start = PtlNewCmd_now_ms();
  // A lookup that could not be started is undone, so that the next request may try again instead
  // of waiting for an answer.
  if (rc != 0) {
    if (g.pending_resolutions > 0)
      --g.pending_resolutions;
    DnsCount("FailParseCount", req->peer_id);
    g.resolution_state = kResolveNone;
    g.resolution_serial = 0;
    return;
  }
  // The id is not stored in this case; otherwise CancelResolution would later act on a lookup that
  // has already ended.
  if (g.resolution_state != kResolving)
    return;  // answered inside the call
  g.resolution_id = id;
  // Lets the container hand the serial back to OnHttpDns as its requester.
  if (http_dns)
    ZvuagcParserContainer::AddDnsInfo(id, reinterpret_cast<void*>(req->serial));
}

// Stops the pending lookup through the same service that started it. The resolution state is left
// alone, so callers reset it themselves.
void CancelResolution() {
  auto& g = g_ptl_nat_server;
  if (g.resolution_id != 0) {
    if (g.resolution_http_dns) {
      zvuagc_cancel_getaddrinfo(g.resolution_id);
      ZvuagcParserContainer::DeleteDnsInfo(g.resolution_id);
    } else {
      PtlNewCmd_dns_cancel(g.resolution_id);
    }
  }
  g.resolution_id = 0;
}

// Calls the request back once it is out of the set (the callback may start or cancel
// other requests).
void Finish(const RequestKey& key, int result, uint32_t ip, uint16_t port, const char* sn_id) {
  auto it = g_ptl_nat_server.requests.find(key);
  if (it == g_ptl_nat_server.requests.end())
    return;
  // Ownership moves to this local, so the request lives through its callback although the map no
  // longer holds it. The sn_id passed on is null or a local buffer of the caller, so it is valid
  // only during the callback.
  std::unique_ptr<GET_PEERSN_DATA> req = std::move(it->second);
  g_ptl_nat_server.requests.erase(it);
  if (req->callback != nullptr)
    req->callback(result, ip, port, sn_id, req->context);
}

// Reports whether a server could be reached, with the wall time on success and 0 on failure. It
// does nothing while HTTP DNS is off.
void ReportConnect(uint32_t address, bool success) {
  if (!PtlNewCmd_http_dns_on() || address == 0)
    return;
  const std::string text = PtlNewCmd_ip_text(address);
  zvuagc_report_connect_status(text.c_str(), success, success ? PtlNewCmd_wall_seconds() : 0);
}

// First gives up a lookup that has taken too long, then resends or ends each request that has
// waited long enough.
void OnRequestTimer(void*) {
  auto& g = g_ptl_nat_server;
  const uint64_t now = PtlNewCmd_now_ms();
  // The state test is needed because StartResolution stamps resolution_start even when the lookup
  // was answered inside the call or failed to start.
  if (g.resolution_start != 0 && now >= g.resolution_start + kPtlNatServerResolveTimeoutMs &&
      g.resolution_state == kResolving) {
    if (g.resolution_id != 0) {
      CancelResolution();
      DnsCount("TimeOutCount");
      DnsStat().AddDnsAvgInfo("TimeOutUsedTime", now - g.resolution_start, g.host, static_cast<uint64_t>(0), true);
      if (g.pending_resolutions > 0)
        --g.pending_resolutions;
    }
    g.resolution_id = 0;
    g.resolution_state = kResolveNone;
    g.resolution_serial = 0;
  }
  // The keys are copied because a callback run by Finish may add or erase requests, which could
  // invalidate an iterator over the map. Each key is therefore looked up again below.
  std::vector<RequestKey> keys;
  keys.reserve(g.requests.size());
  for (const auto& [key, req] : g.requests)
    keys.push_back(key);
  // Allows one step through the server list per tick, however many requests have timed out.
  bool advance = true;
  for (const RequestKey& key : keys) {
    auto it = g.requests.find(key);
    if (it == g.requests.end())
      continue;
    GET_PEERSN_DATA* req = it->second.get();
    if (req->state == kReqCancelled) {
      g.requests.erase(it);
      continue;
    }
    if (now < req->last_send + kPtlPeerSnResendMs)
      continue;
    const bool http_dns = PtlNewCmd_http_dns_on();
    auto try_advance = [&] {
      // Moves on only if this request was sent to the server still in use. With servers A and B
      // and two requests sent to A, the first moves the index from 0 to 1 and both are resent to
      // B.
      if (advance && g.server_index < g.servers.size() && req->address == g.servers[g.server_index]) {
        ++g.server_index;
        advance = false;
      }
    };
    // Without HTTP DNS each unanswered send moves to the next server; with it the server is kept
    // until a request has used up its tries.
    if (req->state == kReqSent && !http_dns)
      try_advance();
    // If the limit were 3, a request would be sent once, resent twice and ended at the third
    // expiry. A try is counted even when SendOne had no address, so a request cannot wait forever.
    if (req->tries < kPtlPeerSnMaxTries) {
      SendOne(req);
      ++req->tries;
      req->last_send = now;
      continue;
    }
    // A request that never went out says nothing about a server, so no failed connection is
    // recorded for it.
    if (req->state == kReqSent) {
      DnsCount("FailConnectCount");
      if (http_dns) {
        ReportConnect(req->address, false);
        try_advance();
      }
    }
    // Must come before Finish, which destroys the request and its info.
    PtlNewStaticInfo_set_getpeersn_timeout_num(req->info);
    Finish(key, kPtlPeerSnNoAnswer, 0, 0, nullptr);
  }
}

void OnCacheTimer(void*) {
  auto& g = g_ptl_nat_server;
  // Small caches are not swept. Readers check the age of an entry themselves, so an expired one
  // that remains is not used.
  if (g.cache.size() < kPtlPeerSnCacheSweepSize)
    return;
  const uint64_t now = PtlNewCmd_now_ms();
  for (auto it = g.cache.begin(); it != g.cache.end();) {
    if (now >= it->second.time + kPtlPeerSnCacheMs)
      it = g.cache.erase(it);
    else
      ++it;
  }
}

}  // namespace

int32_t PtlNewNatServer_init(struct ev_loop* loop) {
  auto& g = g_ptl_nat_server;
  // Seeds the generator for the port draw below.
  wyr_srand(static_cast<uint32_t>(wyr_monotonic_ms()));
  g.host = PtlNewCmd_setting_string("server", "nat_host", kPtlNatHostDefault);
  if (g.host.size() > 2047)
    g.host.resize(2047);
  DnsStat().TrackHostForStat(g.host);
  if (DnsNewParser* parser = DnsNewParser::GetInstance())
    parser->TrackHostForStat(g.host.c_str());
  const int32_t setting = PtlNewCmd_setting_int("server", "nat_port", 0);
  // Only 1 to 65535 is taken from the settings; 0 or 70000 leads to a random port from the list.
  if (setting > 0 && setting <= 0xFFFF) {
    g.port = static_cast<uint16_t>(setting);
  } else {
    // The list is 14 bytes of 2-byte ports, so the draw is 0 to 6 and all seven can be chosen.
    const uint32_t draw = static_cast<uint32_t>(wyr_rand()) % (sizeof ptl_nat_server_port_list / sizeof(uint16_t));
    g.port = ptl_nat_server_port_list[draw];
  }
  P2pStat().AddP2pStatInfo("NatServerPort", g.port, 0);
  g.loop = loop;
  g.servers.clear();
  g.server_index = 0;
  g.resolution_start = 0;
  g.resolution_id = 0;
  g.resolution_state = kResolveNone;
  g.resolution_serial = 0;
  g.last_sent_ip = 0;
  g.requests.clear();
  g.cache.clear();
  // A dotted host needs no resolution.
  uint32_t literal = 0;
  if (PtlNewCmd_parse_dotted(g.host, &literal)) {
    g.servers.push_back(literal);
    g.resolution_state = kResolved;
  }
  // Prepare stops a running timer first, so a second init does not leave two copies on the wheel.
  g.request_timer.Prepare(1000, &OnRequestTimer, nullptr);
  g.cache_timer.Prepare(20000, &OnCacheTimer, nullptr);
  g.request_timer.Start();
  g.cache_timer.Start();
  // Until this is set, responses are counted as foreign and dropped.
  g.started = true;
  return 0;
}

int32_t PtlNewNatServer_uninit() {
  auto& g = g_ptl_nat_server;
  CancelResolution();
  // The timers do not stop themselves when destroyed, so this has to happen while their wheel
  // still exists.
  g.request_timer.Stop();
  g.cache_timer.Stop();
  // Open requests are dropped without their callbacks being run, so whoever made them gets no
  // answer.
  PtlNewNatServer_erase_all_get_peersn_resquest();
  PtlNewNatServer_erase_all_peersn_cache_data();
  if (g.pending_resolutions > 0)
    DnsStat().AddDnsStatInfo("CancelCount", g.pending_resolutions, g.host, static_cast<uint64_t>(0), true);
  g.pending_resolutions = 0;
  g.resolution_state = kResolveNone;
  g.started = false;
  return 0;
}

int32_t PtlNewNatServer_get_peersn(VOD_P2P_DATA_PIPE* pipe, PtlGetPeerSnCallback callback, void* context) {
  if (pipe == nullptr || pipe->peer == nullptr)
    return -1;
  // A pipe without a connection is still served, with default statistics info.
  P2P_CONNECT_STATIC_INFO info;
  if (pipe->connection != nullptr)
    info = pipe->connection->info;
  char id[kPtlPeerIdLength + 1] = {};
  std::memcpy(id, pipe->peer->peerId, kPtlPeerIdLength);
  return PtlNewNatServer_get_peersn_for(id, info, callback, context);
}

// Registers the request, then answers it from the cache or sends it. On a cache hit the callback
// runs before this returns, so the caller must be ready for it before calling.
int32_t PtlNewNatServer_get_peersn_for(const char* peer_id, const P2P_CONNECT_STATIC_INFO& info,
                                       PtlGetPeerSnCallback callback, void* context) {
  auto& g = g_ptl_nat_server;
  const std::string id = Id16(peer_id);
  const RequestKey key{id, reinterpret_cast<uintptr_t>(context)};
  // The same peer may be asked for under different contexts; only a repeat of both is refused, and
  // its callback is not run.
  if (g.requests.count(key) != 0)
    return kPtlPeerSnDuplicate;
  auto req = std::make_unique<GET_PEERSN_DATA>();
  req->peer_id = id;
  req->callback = callback;
  req->context = context;
  req->last_send = PtlNewCmd_now_ms();
  req->info = info;
  req->serial = ++g.next_serial;
  // Taken before the move into the map. It stays valid because the map holds the object by
  // unique_ptr.
  GET_PEERSN_DATA* raw = req.get();
  g.requests.emplace(key, std::move(req));
  PtlNewStaticInfo_set_getpeersn_num(info);
  auto cached = g.cache.find(id);
  if (cached != g.cache.end() && PtlNewCmd_now_ms() < cached->second.time + kPtlPeerSnCacheMs) {
    PtlNewStaticInfo_set_getpeersn_succ_num(info);
    PtlNewStaticInfo_set_getpeersn_in_cache_num(info);
    P2pStat().UpdateSnAllocStrategy(info.connection_id, cached->second.strategy);
    const PEERSN_CACHE_DATA entry = cached->second;
    char sn[kPtlPeerIdLength + 1] = {};
    std::memcpy(sn, entry.sn_peer_id.data(), std::min<size_t>(entry.sn_peer_id.size(), kPtlPeerIdLength));
    Finish(key, kPtlPeerSnFound, entry.sn_ip, entry.sn_port, sn);
    return 0;
  }
  SendToHost(raw);
  return 0;
}

// Drops the request without running its callback; -1 means there was none for this peer and
// context.
int32_t PtlNewNatServer_cancel_get_peersn(const char* peer_id, void* context) {
  auto& g = g_ptl_nat_server;
  auto it = g.requests.find(RequestKey{Id16(peer_id), reinterpret_cast<uintptr_t>(context)});
  if (it == g.requests.end())
    return -1;
  PtlNewStaticInfo_set_getpeersn_cancel_num(it->second->info);
  if (it->second->serial == g.resolution_serial)
    g.resolution_serial = 0;  // its resolution's answer still fills the addresses
  g.requests.erase(it);
  return 0;
}

// Applies the same age test as PtlNewNatServer_get_peersn_for, so an expired entry that was not
// yet swept counts as absent.
bool PtlNewNatServer_is_peersn_in_cache(const char* peer_id) {
  auto it = g_ptl_nat_server.cache.find(Id16(peer_id));
  return it != g_ptl_nat_server.cache.end() && PtlNewCmd_now_ms() < it->second.time + kPtlPeerSnCacheMs;
}

int32_t PtlNewNatServer_handle_get_peersn_resp(const char* data, uint32_t length, uint32_t ip, uint16_t port) {
  auto& g = g_ptl_nat_server;
  // Only the address last sent to, on the configured port, is accepted.
  if (!g.started || ip == 0 || ip != g.last_sent_ip || port != g.port) {
    PtlNewCmdHandler_count_foreign(kPtlCmdGetPeerSnResp);
    return 0;
  }
  // Counted before parsing, so even a response that cannot be read shows that the server was
  // reached.
  DnsCount("SuccessConnectCount");
  if (g.server_index < g.servers.size())
    ReportConnect(g.servers[g.server_index], true);
  GET_PEERSN_RESP_CMD resp;
  const int32_t rc = PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(data, length, &resp);
  if (rc != 0)
    return rc;
  const std::string asked(resp.asked_id.id, kPtlPeerIdLength);
  // Keys sort by peer and then by context, so searching with context 0 finds the first request for
  // this peer. With contexts 0x10 and 0x20 waiting, the response finishes 0x10 only.
  auto it = g.requests.lower_bound(RequestKey{asked, 0});
  if (it == g.requests.end() || it->first.first != asked)
    return 0;
  GET_PEERSN_DATA* req = it->second.get();
  // A copy is needed, as Finish erases the map node that holds the original.
  const RequestKey key = it->first;
  if (req->state == kReqSent) {
    if (resp.result == 1) {
      PtlNewStaticInfo_set_getpeersn_succ_num(req->info);
      // Creates the entry or overwrites an older one with a fresh time. Only a result of 1 is
      // cached, so a peer that was not found is asked for again next time.
      PEERSN_CACHE_DATA& entry = g.cache[asked];
      entry.sn_ip = resp.first.ip;
      entry.sn_port = resp.first.port;
      entry.sn_peer_id.assign(resp.first.peer_id.id, kPtlPeerIdLength);
      entry.strategy = resp.strategy;
      entry.time = PtlNewCmd_now_ms();
    } else {
      PtlNewStaticInfo_set_getpeersn_failed_num(req->info);
    }
    P2pStat().UpdateSnAllocStrategy(req->info.connection_id, resp.strategy);
    // One byte longer than the id, so the callback gets a zero-terminated text even when all 16
    // bytes are used.
    char sn[kPtlPeerIdLength + 1] = {};
    std::memcpy(sn, resp.first.peer_id.id, kPtlPeerIdLength);
    Finish(key, resp.result == 1 ? kPtlPeerSnFound : kPtlPeerSnNotFound, resp.first.ip, resp.first.port, sn);
  } else if (req->state == kReqCancelled) {
    g.requests.erase(it);
  } else {
    P2pStat().AddP2pStatInfo("GetPeerSnStateErrorNum", 1, 1);
  }
  return 0;
}

void PtlNewNatServer_erase_all_get_peersn_resquest() { g_ptl_nat_server.requests.clear(); }
void PtlNewNatServer_erase_all_peersn_cache_data() { g_ptl_nat_server.cache.clear(); }

const std::string& PtlNewNatServer_get_host() { return g_ptl_nat_server.host; }
uint16_t PtlNewNatServer_get_port() { return g_ptl_nat_server.port; }

// Returns a copy of the counts, so it does not follow later changes; sent covers only requests in
// state kReqSent.
PtlNatServerView PtlNewNatServer_view() {
  const auto& g = g_ptl_nat_server;
  PtlNatServerView v;
  v.requests = g.requests.size();
  for (const auto& [key, req] : g.requests)
    v.sent += req->state == kReqSent ? 1 : 0;
  v.cache = g.cache.size();
  v.server_count = static_cast<uint32_t>(g.servers.size());
  v.server_index = g.server_index;
  v.resolution_state = g.resolution_state;
  return v;
}

}  // namespace ptl
