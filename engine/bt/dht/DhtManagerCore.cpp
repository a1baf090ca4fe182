/*
 * Runs the DHT library over one UDP socket: datagrams and timer ticks go into dht_periodic, the
 * library sends through SendTo, and peers it finds are posted as events to their searchers. A
 * bootstrap of timed steps fills the routing table; searches asked for before it succeeds wait in
 * m_queued, and a failed bootstrap is retried after growing delays. Init has to succeed before
 * searches, pings or sends are accepted, and Uninit undoes it. The DHTManager members at the end
 * forward to a core that Start creates.
 */
#include "engine/bt/dht/DhtManagerCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "engine/bt/dht/DhtBootstrap.h"
#include "engine/bt/dht/DhtNodeFile.h"
#include "engine/bt/dht/dht.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/WyrDir.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/zvTimer.h"

using BT::dht::Endpoint;

namespace {

// The receive buffer: one byte more than the longest datagram taken, so that a longer
// one is seen as cut.
constexpr uint32_t kRecvMax = 4095;
constexpr size_t kBootstrapGoodNodes = 5;  // more good nodes than this: bootstrapped
constexpr size_t kSavedNodesForNoRouters = 15;  // more saved nodes pinged: no routers

// Lets dht_sendto, which gets no object pointer from the library, find the core; set by Init and
// cleared by Uninit.
DhtManagerCore* g_running = nullptr;

// An Endpoint holds address and port in host order, a sockaddr_in in network order, hence the
// swaps here and back in GoodNodes.
sockaddr_in ToSockAddr(const Endpoint& at) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(at.ip);
  sin.sin_port = htons(at.port);
  return sin;
}

bool ToSockAddr(const WYR_SOCKADDR& address, sockaddr_in* out) {
  if (address.family != WYR_AF_INET)
    return false;
  *out = WYR_SOCKADDRToSockAddr4(address);
  return true;
}

// n goes in as the room in the array and comes back as the number filled; the loop is also bound
// by limit, so it can't run past the vector.
std::vector<Endpoint> GoodNodes(int limit) {
  std::vector<sockaddr_in> nodes(static_cast<size_t>(limit));
  int n = limit;
  dht_get_nodes(nodes.data(), &n, nullptr, nullptr);
  std::vector<Endpoint> out;
  for (int i = 0; i < n && i < limit; ++i)
    out.push_back(Endpoint{ntohl(nodes[static_cast<size_t>(i)].sin_addr.s_addr),
                           ntohs(nodes[static_cast<size_t>(i)].sin_port)});
  return out;
}

}  // namespace

// Handed to the reactor as the callback's user pointer, so it has to live until the answer comes,
// even if the core is gone by then; OnRecv frees it.
struct DhtManagerCore::RecvRecord {
  explicit RecvRecord(DhtManagerCore* o) : owner(o) {}
  DhtManagerCore* owner;  // null once the core let go: the answer only frees
  uint64_t msgId = 0;
  WYR_SOCKADDR from{};
  // Zeroed and one byte longer than the receive asks for, so a zero byte follows even the longest
  // datagram.
  uint8_t buffer[kRecvMax + 1] = {};
};

// Keeps its own copy of the address and bytes, because the send completes after SendTo has
// returned to the library.
struct DhtManagerCore::SendRecord {
  explicit SendRecord(DhtManagerCore* o) : owner(o) {}
  DhtManagerCore* owner;
  uint64_t msgId = 0;
  WYR_SOCKADDR to{};
  std::vector<uint8_t> data;
};

// Reads host:port entries separated by commas or white space and skips malformed ones: "r1:6881,
// r2:0 r3" gives only r1, as r2 has port 0 and r3 has no port.
std::vector<DhtRouterName> ParseDhtRouters(const std::string& text) {
  std::vector<DhtRouterName> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i]))))
      ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ',' && !std::isspace(static_cast<unsigned char>(text[end])))
      ++end;
    const std::string entry = text.substr(i, end - i);
    i = end;
    const size_t colon = entry.rfind(':');
    // The size test allows at most five digits after the colon ("h:65535" gives 7 - 1 = 6), so
    // stoul below can't overflow. An empty entry after a trailing separator has no colon and is
    // skipped too.
    if (colon == std::string::npos || colon == 0 || colon + 1 == entry.size() || entry.size() - colon > 6)
      continue;
    const std::string port = entry.substr(colon + 1);
    // Has to come before stoul, which would accept a sign and throw on text without digits.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535)
      continue;
    out.push_back(DhtRouterName{entry.substr(0, colon), static_cast<uint16_t>(value)});
  }
  return out;
}

// Uninit returns early on a core that isn't running, so the events are cleared here as well.
DhtManagerCore::~DhtManagerCore() {
  Uninit();
  m_events.Clear();
}

DhtManagerCore* DhtManagerCore::Running() { return g_running; }

std::string DhtManagerCore::FilePath(const char* name) const {
  WyrDir dir;
  if (dir.SetWith(WYR_DIR_CURRENT) != 0)
    return name;
  const char* path = dir.fullPath(name);
  return path != nullptr ? path : name;
}

// ---- Start and stop ----

bool DhtManagerCore::Init() {
  // A second call on a running core changes nothing and reports success.
  if (m_initialised)
    return true;
  LoadId();
  int sock = -1;
  if (zv_socket(WYR_AF_INET, SOCK_DGRAM, 0, &sock, 0) != SUCCESS)
    return false;
  // The port stays 0, so the system picks a free one; zv_getsockname then tells which, in network
  // order.
  WYR_SOCKADDR any{};
  any.family = WYR_AF_INET;
  WYR_SOCKADDR bound{};
  if (zv_bind(sock, &any) != SUCCESS || zv_getsockname(sock, &bound) != SUCCESS) {
    zv_close(sock);
    return false;
  }
  m_sock = sock;
  m_port = ntohs(bound.port);
  g_running = this;
  if (dht_init(sock, -1, m_id.data(), kDhtClientVersion) < 0) {
    g_running = nullptr;
    zv_close(sock);
    m_sock = -1;
    return false;
  }
  // Set before the calls below: PostReceive, EnsurePeriodic and SendTo do nothing while it is
  // false.
  m_initialised = true;
  PostReceive();
  if (zvTimer* wheel = zv_get_thread_timer())
    m_saveTimer = wheel->StartTimer(m_timings->saveMs, 1, &DhtManagerCore::OnSaveTimer, this, nullptr);
  // Our node's table starts empty at every start: the bootstrap runs each time.
  m_retryMs = 0;
  StartBootstrap();
  return true;
}

void DhtManagerCore::Uninit() {
  if (!m_initialised)
    return;
  // Has to come first: SaveNodes does nothing once m_initialised is false, and it reads the
  // library's table, which dht_uninit ends.
  SaveNodes();
  for (uint64_t* t : {&m_stepTimer, &m_saveTimer, &m_retryTimer, &m_periodicTimer, &m_recvRetryTimer})
    CancelTimer(t);
  // A pending lookup holds a raw pointer to this object, so it is withdrawn before its router is
  // forgotten.
  for (Router& r : m_routers)
    if (r.lookupId != 0)
      zv_dns_cancel(r.lookupId);
  m_routers.clear();
  m_queued.clear();
  // Events already posted share this flag, so clearing it reaches them after the search record is
  // gone.
  for (auto& [hash, search] : m_searches)
    *search.live = false;
  m_searches.clear();
  m_events.Clear();
  // Withdrawn operations are still answered: their records free themselves then.
  if (m_recv != nullptr) {
    zv_cancel_net_msg(m_recv->msgId);
    m_recv->owner = nullptr;
    m_recv = nullptr;
  }
  for (SendRecord* s : m_sends) {
    zv_cancel_net_msg(s->msgId);
    s->owner = nullptr;
  }
  m_sends.clear();
  // From here the library sends nothing more through us.
  m_initialised = false;
  if (g_running == this)
    g_running = nullptr;
  dht_uninit();
  zv_close(m_sock);
  m_sock = -1;
  m_port = 0;
}

void DhtManagerCore::LoadId() {
  const std::string path = FilePath("dht.id");
  // Asking for one byte more than an id makes an overlong file show up with the wrong size, so a
  // new id is made instead of using its first bytes.
  const std::string saved = BT::dht::ReadSmallFile(path, BT::dht::kIdLength + 1);
  if (saved.size() == BT::dht::kIdLength) {
    std::memcpy(m_id.data(), saved.data(), m_id.size());
    return;
  }
  if (dht_random_bytes(m_id.data(), m_id.size()) != static_cast<int>(m_id.size()))
    return;  // dht_init refuses to start without random bytes as well
  wyr_replace_file(path.c_str(), m_id.data(), m_id.size());  // a failed write only costs the id next time
}

// ---- Bootstrap ----

void DhtManagerCore::StartBootstrap() {
  // Starts over from step 0, whether called by Init, by the retry timer or for a newly named node.
  // Both timers are cancelled so that two schedules never run side by side. Searches, the queue,
  // m_retryMs and m_bootstrapResult are left alone, so waiting searches survive and the retry
  // delay goes on growing.
  ++m_bootstrapRuns;
  m_bootstrapState = 0;
  m_step = 0;
  CancelTimer(&m_stepTimer);
  CancelTimer(&m_retryTimer);
  for (Router& r : m_routers)
    if (r.lookupId != 0)
      zv_dns_cancel(r.lookupId);
  m_routers.clear();
  LoadBootstrap();
  if (zvTimer* wheel = zv_get_thread_timer())
    m_stepTimer = wheel->StartTimer(m_timings->stepMs, 0, &DhtManagerCore::OnStepTimer, this, nullptr);
}

void DhtManagerCore::LoadBootstrap() {
  const std::string bytes =
      BT::dht::ReadSmallFile(FilePath("dhtnodes.dat"), BT::dht::kMaxSavedNodes * BT::dht::kCompactPeer);
  // Counts pings sent, not answered. With 16 the routers are left out; with 15 or fewer they are
  // added.
  size_t pinged = 0;
  for (const Endpoint& at : BT::dht::ParseNodesFile(bytes)) {
    const sockaddr_in sin = ToSockAddr(at);
    if (dht_ping_node(reinterpret_cast<const sockaddr*>(&sin), sizeof sin) > 0)
      ++pinged;
  }
  if (pinged <= kSavedNodesForNoRouters)
    AddRouters();
  EnsurePeriodic();
}

void DhtManagerCore::AddRouters() {
  // The default list applies when there is no Setting instance, and is also the fallback passed to
  // GetString.
  std::string text = kDhtDefaultRouters;
  if (Setting* setting = Setting::GetInstance())
    setting->GetString("dht", "routers", text, kDhtDefaultRouters);
  for (const DhtRouterName& router : ParseDhtRouters(text))
    InsertRouter(router);
}

void DhtManagerCore::InsertRouter(const DhtRouterName& router) {
  Router r;
  r.port = router.port;
  // In ASCII, digits and the dot are not above '9' while letters are, so one letter is enough to
  // make the host a DNS name. A host without letters that inet_pton refuses is dropped, not looked
  // up.
  const bool dotted = std::all_of(router.host.begin(), router.host.end(),
                                  [](char c) { return static_cast<unsigned char>(c) <= '9'; });
  in_addr a{};
  if (dotted) {
    if (inet_pton(AF_INET, router.host.c_str(), &a) != 1)
      return;
    r.at = Endpoint{ntohl(a.s_addr), router.port};
    m_routers.push_back(r);
    PingEndpoint(r.at);
    return;
  }
  uint64_t id = 0;
  if (zv_parse_dns(router.host.c_str(), &DhtManagerCore::OnDns, this, &id) != 0 || id == 0)
    return;
  // A nonzero lookupId marks a router whose address isn't known yet; the ping round and SaveNodes
  // pass over it.
  r.lookupId = id;
  r.name = router.host;
  m_routers.push_back(r);
}

// Answers are matched by name, not by lookup id: if one host is listed with two ports, the first
// answer settles both entries and a later one finds nothing pending. A failed lookup, or one whose
// first address isn't IPv4, removes the router.
void DhtManagerCore::OnDns(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data) {
  auto* self = static_cast<DhtManagerCore*>(user);
  if (data == nullptr)
    return;
  const std::string name = data->_host;
  for (auto it = self->m_routers.begin(); it != self->m_routers.end();) {
    if (it->lookupId == 0 || it->name != name) {
      ++it;
      continue;
    }
    if (result == 0 && data->_count > 0 && data->_addrs[0].family == WYR_AF_INET) {
      it->lookupId = 0;
      it->at = Endpoint{ntohl(data->_addrs[0].addr.v4), it->port};
      self->PingEndpoint(it->at);
      ++it;
    } else {
      it = self->m_routers.erase(it);
    }
  }
}

void DhtManagerCore::PingEndpoint(const Endpoint& at) {
  const sockaddr_in sin = ToSockAddr(at);
  dht_ping_node(reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  EnsurePeriodic();
}

void DhtManagerCore::OnStepTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<DhtManagerCore*>(user1);
  // The timer has fired, so its id is cleared before anything else; otherwise CancelTimer could
  // later be given a spent id. The other one-shot callbacks do the same.
  self->m_stepTimer = 0;
  self->Step();
}

// Runs one step per tick. Steps 0 to 12 each start the next tick, even after the bootstrap has
// succeeded, so the table keeps filling; the tick that finds m_step at 13 runs no step and only
// decides whether the bootstrap failed.
void DhtManagerCore::Step() {
  // Kept because NextBootstrapStep advances m_step, while the tests below are about the step that
  // ran.
  const uint8_t ran = m_step;
  if (ran < BT::dht::kBootstrapSteps) {
    uint8_t random[BT::dht::kIdLength] = {};
    dht_random_bytes(random, sizeof random);
    BT::dht::NodeId target{};
    switch (BT::dht::NextBootstrapStep(&m_step, m_id, random, &target)) {
      case BT::dht::BootstrapAction::kSearch:
        // Port 0 makes this a search without an announce. Peers it reports are dropped by
        // OnLibrary unless someone searches for that very hash: only the nodes met on the way
        // matter.
        dht_search(target.data(), 0, AF_INET, &DhtManagerCore::OnLibrary, this);
        EnsurePeriodic();
        break;
      case BT::dht::BootstrapAction::kPingRouters:
        for (const Router& r : m_routers)
          if (r.lookupId == 0 && r.at.Valid())
            PingEndpoint(r.at);
        break;
      case BT::dht::BootstrapAction::kNothing:
        break;
    }
  }
  if (m_bootstrapState == 0)
    CheckBootstrapped();
  if (ran < BT::dht::kBootstrapSteps) {
    if (zvTimer* wheel = zv_get_thread_timer())
      m_stepTimer = wheel->StartTimer(m_timings->stepMs, 0, &DhtManagerCore::OnStepTimer, this, nullptr);
  } else if (m_bootstrapState == 0) {
    // The last step has had a full tick for its answers to arrive and there are still too few good
    // nodes.
    OnBootstrap(false);
  }
}

// Six good nodes are enough, so asking for ten suffices. Periodic also calls this after a failure,
// so late answers can turn state -1 into success before the retry runs.
void DhtManagerCore::CheckBootstrapped() {
  if (m_bootstrapState == 1)
    return;
  if (GoodNodes(10).size() > kBootstrapGoodNodes)
    OnBootstrap(true);
}

void DhtManagerCore::OnBootstrap(bool success) {
  m_bootstrapResult = success;
  if (!success) {
    // The queued searches wait for the retry.
    m_bootstrapState = -1;
    ScheduleRetry();
    return;
  }
  m_bootstrapState = 1;
  m_retryMs = 0;
  CancelTimer(&m_retryTimer);
  while (!m_queued.empty()) {
    const auto [hash, searcher] = m_queued.front();
    m_queued.pop_front();
    auto it = m_searches.find(hash);
    // An entry is started only while its search is still registered for the same searcher.
    if (it == m_searches.end() || it->second.searcher != searcher)
      continue;
    if (!StartLibrarySearch(hash)) {
      // Told on a later turn, like a peer (the searcher may be inside a call of ours);
      // the search stays until its searcher cancels it, which withdraws this too.
      auto* event = new (std::nothrow) AsynNotifyDHTSearch(hash, 0, 0, searcher, it->second.live);
      // The event carries address 0 and port 0, which no found peer's address would be mistaken
      // for. If BindEvent doesn't take it, it is still ours to delete.
      if (event != nullptr && m_events.BindEvent(event) != 0)
        delete event;
    }
  }
}

void DhtManagerCore::ScheduleRetry() {
  // Doubles up to the limit: with a first delay of 1000 and a last of 5000 the waits are 1000,
  // 2000, 4000, 5000, 5000. Init and a successful bootstrap set m_retryMs back to 0.
  m_retryMs = m_retryMs == 0 ? m_timings->retryFirstMs : std::min(m_retryMs * 2, m_timings->retryLastMs);
  CancelTimer(&m_retryTimer);
  if (zvTimer* wheel = zv_get_thread_timer())
    m_retryTimer = wheel->StartTimer(m_retryMs, 0, &DhtManagerCore::OnRetryTimer, this, nullptr);
}

void DhtManagerCore::OnRetryTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<DhtManagerCore*>(user1);
  self->m_retryTimer = 0;
  self->StartBootstrap();
}

// ---- Searches ----

bool DhtManagerCore::Search(const std::string& infoHash, IDHTEvent* searcher) {
  if (!m_initialised || infoHash.size() != BT::dht::kIdLength || searcher == nullptr)
    return false;
  // One search per info hash: a second request is refused, even from the same searcher, until the
  // first is cancelled.
  if (m_searches.count(infoHash) != 0)
    return false;
  // Registered before the library is asked, so that OnLibrary finds the record even if peers are
  // reported from inside dht_search.
  m_searches[infoHash] = SearchRecord{searcher, std::make_shared<bool>(true)};
  if (m_bootstrapState == 1) {
    if (!StartLibrarySearch(infoHash)) {
      DropSearch(infoHash);
      return false;
    }
    return true;
  }
  // True here means accepted, not started: OnBootstrap(true) starts it, or posts a failure event
  // if the library refuses.
  m_queued.emplace_back(infoHash, searcher);
  return true;
}

bool DhtManagerCore::StartLibrarySearch(const std::string& infoHash) {
  const int rc = dht_search(reinterpret_cast<const unsigned char*>(infoHash.data()), 0, AF_INET,
                            &DhtManagerCore::OnLibrary, this);
  EnsurePeriodic();
  return rc >= 0;
}

// Clearing the shared flag before the erase withdraws notifications that are posted but not yet
// delivered.
void DhtManagerCore::DropSearch(const std::string& infoHash) {
  auto it = m_searches.find(infoHash);
  if (it == m_searches.end())
    return;
  *it->second.live = false;
  m_searches.erase(it);
}

// The library isn't told: it may go on searching, but OnLibrary finds no record for the hash and
// drops what it reports.
void DhtManagerCore::Cancel(const std::string& infoHash) {
  const bool had = m_searches.count(infoHash) != 0;
  DropSearch(infoHash);
  m_queued.erase(std::remove_if(m_queued.begin(), m_queued.end(),
                                [&](const std::pair<std::string, IDHTEvent*>& q) { return q.first == infoHash; }),
                 m_queued.end());
  // The end of the last search is a good moment to save, but only if the latest finished bootstrap
  // succeeded; otherwise a thin table would replace the saved nodes.
  if (had && m_bootstrapResult && m_searches.empty())
    SaveNodes();
}

void DhtManagerCore::OnLibrary(void* closure, int event, const unsigned char* infoHash, const void* data,
                               size_t length) {
  auto* self = static_cast<DhtManagerCore*>(closure);
  if (self == nullptr || event != DHT_EVENT_VALUES || infoHash == nullptr || data == nullptr ||
      length < BT::dht::kCompactPeer)
    return;
  // The hash is 20 raw bytes that may include zeros, so its length is given explicitly.
  const std::string hash(reinterpret_cast<const char*>(infoHash), BT::dht::kIdLength);
  auto it = self->m_searches.find(hash);
  if (it == self->m_searches.end())
    return;
  for (const Endpoint& peer : BT::dht::SplitCompactPeers(data, length)) {
    // Posted instead of called, so a searcher that cancels from its callback can't invalidate the
    // record this loop is using. Address and port go back to network order.
    auto* notify =
        new (std::nothrow) AsynNotifyDHTSearch(hash, htonl(peer.ip), htons(peer.port), it->second.searcher,
                                               it->second.live);
    if (notify != nullptr && self->m_events.BindEvent(notify) != 0)
      delete notify;
  }
}

// ---- Nodes ----

bool DhtManagerCore::PingNode(const WYR_SOCKADDR& address) {
  sockaddr_in sin{};
  if (!m_initialised || !ToSockAddr(address, &sin))
    return false;
  const bool sent = dht_ping_node(reinterpret_cast<const sockaddr*>(&sin), sizeof sin) > 0;
  // A node named while the bootstrap waits for its retry is worth a bootstrap now.
  if (sent && m_bootstrapState == -1)
    StartBootstrap();
  EnsurePeriodic();
  return sent;
}

bool DhtManagerCore::InsertNode(const uint8_t* nodeId, const WYR_SOCKADDR& address) {
  sockaddr_in sin{};
  if (!m_initialised || nodeId == nullptr || !ToSockAddr(address, &sin))
    return false;
  // The caller already knows the node's id, so the node is offered to the table directly; PingNode
  // has only an address and depends on an answer.
  const bool taken = dht_insert_node(nodeId, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) > 0;
  if (taken && m_bootstrapState == -1)
    StartBootstrap();
  EnsurePeriodic();
  return taken;
}

uint32_t DhtManagerCore::LoadZvNodes(const std::string& folder, uint32_t limit) {
  if (!m_initialised || limit == 0)
    return 0;
  // Caps the read whatever the caller asks: at most 65536 nodes, or 4 + 65536 * 6 = 393220 bytes.
  const size_t most = std::min<size_t>(limit, 1u << 16);
  const std::string bytes =
      BT::dht::ReadSmallFile(folder + "/dhtnodes.zv.dat", 4 + most * BT::dht::kCompactPeer);
  uint32_t pinged = 0;
  for (const Endpoint& at : BT::dht::ParseZvNodesFile(bytes, most)) {
    const sockaddr_in sin = ToSockAddr(at);
    if (dht_ping_node(reinterpret_cast<const sockaddr*>(&sin), sizeof sin) > 0)
      ++pinged;
  }
  EnsurePeriodic();
  return pinged;
}

void DhtManagerCore::SaveNodes() {
  if (!m_initialised)
    return;
  // Only routers with a known address are passed on, apart from the good nodes.
  std::vector<Endpoint> routers;
  for (const Router& r : m_routers)
    if (r.lookupId == 0)
      routers.push_back(r.at);
  BT::dht::SaveNodesFile(FilePath("dhtnodes.dat"), GoodNodes(static_cast<int>(BT::dht::kMaxSavedNodes)), routers);
}

void DhtManagerCore::OnSaveTimer(uint64_t, void* user1, void*) { static_cast<DhtManagerCore*>(user1)->SaveNodes(); }

// ---- Socket ----

void DhtManagerCore::PostReceive() {
  // Keeps at most one receive outstanding, and none while a retry is waiting for its timer.
  if (!m_initialised || m_recv != nullptr || m_recvRetryTimer != 0)
    return;
  auto* r = new (std::nothrow) RecvRecord(this);
  // Preset so that a failed allocation takes the same path as a refused receive: delete, which
  // accepts null, then the retry timer.
  int rc = WYR_ERR_NO_MEMORY;
  if (r != nullptr)
    rc = zv_asyn_recv_from(m_sock, &r->from, r->buffer, kRecvMax, &DhtManagerCore::OnRecv, r, &r->msgId);
  if (rc == SUCCESS) {
    m_recv = r;
    return;
  }
  delete r;
  if (zvTimer* wheel = zv_get_thread_timer())
    m_recvRetryTimer = wheel->StartTimer(m_timings->recvRetryMs, 0, &DhtManagerCore::OnRecvRetryTimer, this, nullptr);
}

void DhtManagerCore::OnRecvRetryTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<DhtManagerCore*>(user1);
  self->m_recvRetryTimer = 0;
  self->PostReceive();
}

void DhtManagerCore::OnRecv(int32_t result, void* user, void* resp) {
  auto* r = static_cast<RecvRecord*>(user);
  DhtManagerCore* self = r->owner;
  if (self == nullptr) {
    delete r;
    return;
  }
  // Cleared before anything else, or PostReceive would take this finished receive for a pending
  // one.
  self->m_recv = nullptr;
  if (result != SUCCESS || resp == nullptr) {
    delete r;
    // Not at once: a receive that fails now is likely to fail again.
    if (self->m_initialised && self->m_recvRetryTimer == 0) {
      if (zvTimer* wheel = zv_get_thread_timer())
        self->m_recvRetryTimer =
            wheel->StartTimer(self->m_timings->recvRetryMs, 0, &DhtManagerCore::OnRecvRetryTimer, self, nullptr);
    }
    return;
  }
  const uint32_t done = static_cast<TAG_NET_RECV_RESP_DATA*>(resp)->_done;
  // An empty datagram, or one cut at the buffer's end, is dropped.
  if (done > 0 && done <= kRecvMax)
    self->Periodic(r->buffer, done, &r->from);
  // Freed only after Periodic, which lets the library read straight from the record's buffer.
  delete r;
  self->PostReceive();
}

// Returns the length once the reactor accepts the datagram, not once it is sent; a later failure
// is ignored by OnSent, as a lost datagram would be.
int DhtManagerCore::SendTo(const void* buf, int length, const sockaddr* to, int tolen) {
  if (!m_initialised || m_sock < 0 || buf == nullptr || length <= 0 || to == nullptr ||
      tolen < static_cast<int>(sizeof(sockaddr_in)) || to->sa_family != AF_INET)
    return -1;
  auto* s = new (std::nothrow) SendRecord(this);
  if (s == nullptr)
    return -1;
  s->to = SockAddrToWYR_SOCKADDR(to);
  s->data.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + length);
  if (zv_asyn_send_to(m_sock, &s->to, s->data.data(), static_cast<uint32_t>(length), &DhtManagerCore::OnSent, s,
                      &s->msgId) != SUCCESS) {
    delete s;
    return -1;
  }
  // The set lets Uninit reach every send in flight and detach it; OnSent takes the record out
  // again.
  m_sends.insert(s);
  return length;
}

void DhtManagerCore::OnSent(int32_t, void* user, void*) {
  auto* s = static_cast<SendRecord*>(user);
  if (s->owner != nullptr)
    s->owner->m_sends.erase(s);
  delete s;
}

// ---- The library's clock ----

void DhtManagerCore::Periodic(const uint8_t* data, size_t length, const WYR_SOCKADDR* from) {
  if (!m_initialised)
    return;
  // The wait used if the library doesn't set one.
  int64_t sleepMs = 1000;
  if (data != nullptr && from != nullptr) {
    sockaddr_in sin{};
    // A datagram from a non-IPv4 sender is dropped here, and a timer already armed stays as it is.
    if (!ToSockAddr(*from, &sin))
      return;
    dht_periodic(data, length, reinterpret_cast<const sockaddr*>(&sin), sizeof sin, &sleepMs,
                 &DhtManagerCore::OnLibrary, this);
  } else {
    dht_periodic(nullptr, 0, nullptr, 0, &sleepMs, &DhtManagerCore::OnLibrary, this);
  }
  ArmPeriodic(sleepMs);
  // Answers to our pings and inserted nodes count towards the bootstrap at once.
  if (data != nullptr && m_bootstrapState != 1)
    CheckBootstrapped();
}

void DhtManagerCore::ArmPeriodic(int64_t sleepMs) {
  CancelTimer(&m_periodicTimer);
  // Keeps a wait of 0 from spinning (it becomes 10 ms) and a long one from stalling the library
  // (90000 becomes 60000).
  const uint32_t ms = static_cast<uint32_t>(std::clamp<int64_t>(sleepMs, 10, 60000));
  if (zvTimer* wheel = zv_get_thread_timer())
    m_periodicTimer = wheel->StartTimer(ms, 0, &DhtManagerCore::OnPeriodicTimer, this, nullptr);
}

// Called after pings, inserts and searches to keep the library's clock going. An armed timer is
// left alone; without one the library runs now, and Periodic arms the next tick.
void DhtManagerCore::EnsurePeriodic() {
  if (m_initialised && m_periodicTimer == 0)
    Periodic(nullptr, 0, nullptr);
}

void DhtManagerCore::OnPeriodicTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<DhtManagerCore*>(user1);
  self->m_periodicTimer = 0;
  self->Periodic(nullptr, 0, nullptr);
}

void DhtManagerCore::CancelTimer(uint64_t* id) {
  if (*id == 0)
    return;
  // The id is zeroed even when the thread has no timer wheel, since 0 means that no timer is set.
  if (zvTimer* wheel = zv_get_thread_timer())
    wheel->CancelTimer(*id);
  *id = 0;
}

// ---- DHTManager's members ----

DhtManagerCore* DHTManager::Core() {
  // Created on first use, and only Start asks for it; after a failed allocation the next Start
  // tries again. The core keeps a pointer to m_timings, so this object has to outlive it.
  if (m_core == nullptr)
    m_core = new (std::nothrow) DhtManagerCore(&m_timings);
  return m_core;
}

bool DHTManager::Start() {
  DhtManagerCore* core = Core();
  return core != nullptr && core->Init();
}
void DHTManager::Stop() {
  // The core stays allocated, so a later Start runs Init on it again.
  if (m_core != nullptr)
    m_core->Uninit();
}
bool DHTManager::Insert(const uint8_t* nodeId, const tagWYR_SOCKADDR& address) {
  return m_core != nullptr && m_core->InsertNode(nodeId, address);
}
void DHTManager::Destroy() {
  // The core's destructor runs Uninit, so no Stop is needed first.
  delete m_core;
  m_core = nullptr;
}
bool DHTManager::Search(const std::string& infoHash, IDHTEvent* searcher) {
  // Before the first Start, or after Destroy, there is no core: this and the calls below then
  // answer false or 0 or do nothing.
  return m_core != nullptr && m_core->Search(infoHash, searcher);
}
void DHTManager::Cancel(const std::string& infoHash) {
  if (m_core != nullptr)
    m_core->Cancel(infoHash);
}
bool DHTManager::PingNode(const tagWYR_SOCKADDR& address) { return m_core != nullptr && m_core->PingNode(address); }
uint32_t DHTManager::loadZVNodes(const std::string& folder, uint32_t limit) {
  return m_core != nullptr ? m_core->LoadZvNodes(folder, limit) : 0;
}
bool DHTManager::IsRunning() const { return m_core != nullptr && m_core->IsRunning(); }
int32_t DHTManager::BootstrapState() const { return m_core != nullptr ? m_core->BootstrapState() : 0; }
uint16_t DHTManager::LocalPort() const { return m_core != nullptr ? m_core->LocalPort() : 0; }
size_t DHTManager::SearchCount() const { return m_core != nullptr ? m_core->SearchCount() : 0; }
size_t DHTManager::QueuedSearchCount() const { return m_core != nullptr ? m_core->QueuedSearchCount() : 0; }
size_t DHTManager::PendingDeliveryCount() const { return m_core != nullptr ? m_core->PendingDeliveryCount() : 0; }
uint32_t DHTManager::BootstrapRuns() const { return m_core != nullptr ? m_core->BootstrapRuns() : 0; }
