#include "engine/res_query/dphub/DPhubManager.h"

#include <algorithm>
#include <vector>

#include "engine/ptl/PeerCapability.h"
#include "engine/res_query/dphub/ProtocolDPhubNodeQuery.h"
#include "engine/res_query/dphub/ProtocolDPhubOwnerQuery.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/packet/PackageHelper.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/zvTimer.h"

DPhubManager::Session::~Session() = default;

DPhubManager::DPhubManager() {
  if (Setting* setting = Setting::GetInstance())
    setting->GetBool("query", "switch_dphub", m_on, false);
  UpdateDPhubRequestHeader();
}

DPhubManager::~DPhubManager() {
  // Nothing reaches a querier from here: the commands go with their sessions.
  CancelOwnerTimer();
  m_ownerQuery.reset();
  m_inFlight.clear();
  m_waiting.clear();
  m_sessions.clear();
}

const uint8_t* DPhubManager::GetDPhubRequestHeader(uint32_t* out_length) {
  if (out_length != nullptr)
    *out_length = m_headerLength;
  return m_header;
}

void DPhubManager::UpdateDPhubRequestHeader() {
  const GlobalInfo& info = get_global_info();
  const std::string peer_id = info.GetPeerid();
  const std::string app = info.GetAppName();
  const std::string version = IHubProtocol::kEngineVersion;
  const uint64_t client = 4 + app.size() + 4 + 4 + 4 + version.size();
  const uint64_t size = 4 + peer_id.size() + 4 + 4 + 4 + 4 + client;
  m_headerLength = 0;
  if (size > kHeaderCapacity)
    return;
  PackageHelper w(reinterpret_cast<char*>(m_header), static_cast<int32_t>(size));
  w.PushString(peer_id);
  w.PushValue(PeerCapability_get_peer_capability());
  w.PushValue(m_regionId);
  w.PushValue(m_ownerId);
  w.PushValue(static_cast<uint32_t>(client));
  w.PushString(app);
  w.PushValue(kClientBuild);
  w.PushValue(GlobalInfo::GetProductFlag());
  w.PushString(version);
  if (!w.IsFailed() && w.Remaining() == 0)
    m_headerLength = static_cast<uint32_t>(size);
}

// ---- Owner ----

void DPhubManager::OnOwnerTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<DPhubManager*>(user1);
  self->m_ownerTimer = 0;
  if (self->m_taskCount != 0)
    self->DoOwnerQuery();
  else
    self->m_ownerInterval = kOwnerIntervalMs;
}

void DPhubManager::StartOwnerTimer(uint32_t ms) {
  CancelOwnerTimer();
  if (zvTimer* t = zv_get_thread_timer())
    m_ownerTimer = t->StartTimer(ms, 0, &DPhubManager::OnOwnerTimer, this, nullptr);
}

void DPhubManager::CancelOwnerTimer() {
  if (m_ownerTimer != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_ownerTimer);
    m_ownerTimer = 0;
  }
}

void DPhubManager::DestroyOwnerQuery() { m_ownerQuery.reset(); }

void DPhubManager::DoOwnerQuery() {
  m_ownerQuery = std::make_unique<ProtocolDPhubOwnerQuery>(this);
  if (m_ownerQuery->QueryOwnerNode(m_lastQueryStamp) != 0) {
    // Not sent: as a failed owner query, tried again later. The passes waiting for
    // the owner end here (this may run inside a querier's own ask, so none is called).
    m_ownerQuery.reset();
    m_ownerInterval = kOwnerIntervalMs;
    StartOwnerTimer(kOwnerRetryMs);
    for (auto& [querier, s] : m_sessions)
      if (s->nodeInFlight == 0)
        s->ended = true;
  }
}

void DPhubManager::OnOwnerNodeChanged() {
  CancelOwnerTimer();
  DestroyOwnerQuery();
  m_ownerId = 0;
  m_regionId = 0;
  m_lastQueryStamp = 0;
  m_ownerHost.clear();
  m_ownerPort = 0;
  UpdateDPhubRequestHeader();
  DoOwnerQuery();
}

void DPhubManager::NoticeTaskCountChange(uint32_t count) {
  // Kept with the switch off too (for the logs); nothing else happens then.
  m_taskCount = count;
  if (!m_on)
    return;
  if (count > 0 && m_ownerQuery == nullptr && m_ownerId == 0) {
    CancelOwnerTimer();
    DoOwnerQuery();
  }
}

// ---- Sessions ----

void DPhubManager::BeginPass(Session& s) {
  s.peersFound = 0;
  s.introducer = 0;
  s.ended = false;
  s.asked.clear();
  s.toAsk.clear();
  Node owner;
  owner.owner = true;
  s.toAsk.push_back(owner);
}

int32_t DPhubManager::QueryDphubRes(IQueryHubEvent* querier, const std::string& cid, const std::string& gcid,
                                    uint64_t fileSize, uint16_t requestFrom) {
  if (!m_on || querier == nullptr)
    return 0;
  if (m_ownerQuery == nullptr && m_ownerTimer == 0)
    DoOwnerQuery();
  auto it = m_sessions.find(querier);
  if (it != m_sessions.end()) {
    Session& s = *it->second;
    if (s.cid == cid && s.gcid == gcid && s.fileSize == fileSize) {
      // A pass whose node is being asked runs on; any other starts again from the
      // owner, whatever was left to ask.
      if (s.nodeInFlight == 0)
        BeginPass(s);
      DoRcMixQuery(querier);
      return 0;
    }
    EndSession(querier);
  }
  auto s = std::make_unique<Session>();
  s->serial = ++m_nextSerial;
  s->querier = querier;
  s->cid = cid;
  s->gcid = gcid;
  s->fileSize = fileSize;
  s->requestFrom = requestFrom;
  BeginPass(*s);
  m_sessions[querier] = std::move(s);
  DoRcMixQuery(querier);
  return 0;
}

bool DPhubManager::PassLeft(const Session& s) {
  return s.peersFound < kPassPeers && s.asked.size() < kPassNodes && !s.toAsk.empty();
}

bool DPhubManager::Asking(const IQueryHubEvent* querier) const {
  if (!m_on)
    return false;
  auto it = m_sessions.find(const_cast<IQueryHubEvent*>(querier));
  if (it == m_sessions.end())
    return false;
  const Session& s = *it->second;
  return (s.nodeInFlight != 0 && !s.answering) || (!s.ended && PassLeft(s));
}

int32_t DPhubManager::CancelDphubQuery(IQueryHubEvent* querier) {
  if (!m_on)
    return 0;
  if (m_sessions.find(querier) == m_sessions.end())
    return kNoSession;
  EndSession(querier);
  return 0;
}

void DPhubManager::EndSession(IQueryHubEvent* querier) {
  auto it = m_sessions.find(querier);
  if (it == m_sessions.end())
    return;
  Session* s = it->second.get();
  if (s->nodeInFlight != 0) {
    auto f = m_inFlight.find(s->nodeInFlight);
    if (f != m_inFlight.end() && f->second == s)
      m_inFlight.erase(f);
  }
  m_sessions.erase(it);
}

void DPhubManager::DoRcMixQuery(IQueryHubEvent* querier) {
  if (querier != nullptr)
    m_waiting.push_back(querier);
  if (m_inFlight.size() >= kMaxNodesInFlight || m_ownerId == 0 || m_regionId == 0 || m_ownerHost.empty() ||
      m_ownerQuery != nullptr)
    return;
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    auto s = m_sessions.find(*it);
    if (s == m_sessions.end() || s->second->nodeInFlight != 0) {
      it = m_waiting.erase(it);
      continue;
    }
    const int32_t rc = DoSessionQuery(*s->second);
    if (rc == 1) {
      ++it;
      continue;
    }
    // Nothing sent for it: its pass is over (nothing left, a limit reached, or the
    // query did not start).
    if (s->second->nodeInFlight == 0)
      s->second->ended = true;
    if (rc == 0 && m_inFlight.size() >= kMaxNodesInFlight)
      break;
    it = m_waiting.erase(it);
  }
}

int32_t DPhubManager::DoSessionQuery(Session& s) {
  if (s.peersFound >= kPassPeers || s.asked.size() >= kPassNodes)
    return 0;
  if (s.toAsk.empty())
    return -1;
  Node n = s.toAsk.front();
  s.toAsk.pop_front();
  if (n.owner) {
    n.id = m_ownerId;
    n.type = 0;
    n.host = m_ownerHost;
    n.port = m_ownerPort;
  }
  if (m_inFlight.count(n.id) != 0)
    return 1;
  s.asked.insert(n.id);
  int32_t rc = 0;
  if (n.type == 1) {
    if (!s.nodeQuery)
      s.nodeQuery = std::make_unique<ProtocolDPhubNodeQuery>(this);
    rc = s.nodeQuery->QueryRcNode(n.host, n.port, 0, s.cid, s.gcid, s.fileSize, 0, 0, s.requestFrom);
    if (rc == 0)
      s.introducer = n.id;
  } else {
    if (!s.rcQuery)
      s.rcQuery = std::make_unique<ProtocolDPhubRcQuery>(this);
    rc = s.rcQuery->QueryResource(n.host, n.port, s.introducer, s.cid, s.gcid, s.fileSize, 0, 0, s.requestFrom);
  }
  if (rc != 0)
    return -1;
  m_inFlight[n.id] = &s;
  s.nodeInFlight = n.id;
  return 0;
}

void DPhubManager::Append(Session& s, const DPhubNodeInfo& node, bool up) {
  if (up && (node.nodeId == 0 || node.nodeHost.empty()))
    return;
  // A node that cannot be dialled (no host, port 0) is never queued, and id 0 stands
  // for "no node" in the bookkeeping.
  if (node.nodeId == 0 || node.nodeHost.empty() || node.nodePort == 0)
    return;
  if (s.asked.count(node.nodeId) != 0)
    return;
  Node n;
  n.id = node.nodeId;
  n.type = node.nodeType;
  n.host = node.nodeHost;
  n.port = node.nodePort;
  s.toAsk.push_back(n);
}

DPhubManager::Session* DPhubManager::SessionOf(IHubProtocol* command) {
  for (auto& [querier, s] : m_sessions)
    if (s->rcQuery.get() == command || s->nodeQuery.get() == command)
      return s.get();
  return nullptr;
}

void DPhubManager::NodeDone(Session& s) {
  if (s.nodeInFlight != 0) {
    auto f = m_inFlight.find(s.nodeInFlight);
    if (f != m_inFlight.end() && f->second == &s)
      m_inFlight.erase(f);
  }
  s.nodeInFlight = 0;
}

// ---- Results ----

void DPhubManager::OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) {
  if (command == nullptr)
    return;
  if (command == m_ownerQuery.get()) {
    auto* reply = dynamic_cast<DPhubOwnerQueryResponse*>(response);
    const DPhubOwnerQueryResponse owner = reply != nullptr ? *reply : DPhubOwnerQueryResponse();
    DestroyOwnerQuery();
    m_ownerId = owner.ownerId;
    m_regionId = owner.regionId;
    m_lastQueryStamp = owner.timeStamp;
    UpdateDPhubRequestHeader();
    m_ownerHost = owner.ownerHost;
    m_ownerPort = owner.ownerPort;
    const uint32_t delay = std::max(owner.queryInterval, m_ownerInterval);
    m_ownerInterval = std::min(m_ownerInterval + kOwnerIntervalStepMs, kOwnerIntervalMaxMs);
    StartOwnerTimer(delay);
    DoRcMixQuery(nullptr);
    return;
  }
  Session* s = SessionOf(command);
  if (s == nullptr)
    return;
  IQueryHubEvent* querier = s->querier;
  if (command->GetProtocolType() == PROTOCOL_DPHUB_NODE_QUERY) {
    if (auto* reply = dynamic_cast<DPhubNodeQueryResponse*>(response)) {
      for (const DPhubNodeInfo& node : reply->nodes)
        Append(*s, node, false);
      Append(*s, reply->up, true);
    }
    NodeDone(*s);
    s->nodeQuery.reset();
    DoRcMixQuery(querier);
    return;
  }
  auto* reply = dynamic_cast<DPhubRcQueryResponse*>(response);
  if (reply != nullptr) {
    s->peersFound += static_cast<uint32_t>(std::min<size_t>(reply->peers.size(), UINT32_MAX));
    Append(*s, reply->up, true);
  }
  const uint64_t serial = s->serial;
  // While it is handed over, this answer no longer counts as one to come.
  s->answering = true;
  if (querier != nullptr)
    querier->OnQuerySuccess(command, response);
  // The querier may have ended its session or asked for another file meanwhile: the
  // session (and the command) may be gone.
  auto it = m_sessions.find(querier);
  if (it == m_sessions.end() || it->second->serial != serial)
    return;
  s = it->second.get();
  s->answering = false;
  NodeDone(*s);
  s->rcQuery.reset();
  DoRcMixQuery(querier);
}

void DPhubManager::OnQueryFailed(IHubProtocol* command, int32_t code) {
  if (command == nullptr)
    return;
  if (command == m_ownerQuery.get()) {
    // Kept until the queriers were told: they are handed the command.
    std::unique_ptr<ProtocolDPhubOwnerQuery> owner = std::move(m_ownerQuery);
    m_ownerInterval = kOwnerIntervalMs;
    StartOwnerTimer(kOwnerRetryMs);
    FailWaitingPasses(command, code);
    return;
  }
  Session* s = SessionOf(command);
  if (s == nullptr)
    return;
  NodeDone(*s);
  if (code == HUB_ERR_CONTROL_CODE) {
    // The node says the region's owner changed: nothing is sent before the new one
    // is known.
    OnOwnerNodeChanged();
    return;
  }
  std::unique_ptr<ProtocolDPhubRcQuery> rc;
  std::unique_ptr<ProtocolDPhubNodeQuery> node;
  if (command == s->rcQuery.get())
    rc = std::move(s->rcQuery);
  else
    node = std::move(s->nodeQuery);
  IQueryHubEvent* querier = s->querier;
  const uint64_t serial = s->serial;
  const bool left = PassLeft(*s);
  if (!left)
    s->ended = true;
  // A slot came free: the querier goes on when it has nodes left, and the queriers
  // waiting for a slot get their turn either way.
  DoRcMixQuery(left ? querier : nullptr);
  if (!left)
    TellFailed(querier, serial, command, code);
}

void DPhubManager::FailWaitingPasses(IHubProtocol* command, int32_t code) {
  std::vector<std::pair<IQueryHubEvent*, uint64_t>> told;
  for (auto& [querier, s] : m_sessions)
    if (s->nodeInFlight == 0 && !s->ended) {
      s->ended = true;
      told.emplace_back(querier, s->serial);
    }
  // A querier may end its session, or others', when told.
  for (const auto& [querier, serial] : told)
    TellFailed(querier, serial, command, code);
}

void DPhubManager::TellFailed(IQueryHubEvent* querier, uint64_t serial, IHubProtocol* command, int32_t code) {
  auto it = m_sessions.find(querier);
  if (querier == nullptr || it == m_sessions.end() || it->second->serial != serial)
    return;
  querier->OnQueryFailed(command, code == 0 ? -1 : code);
}
