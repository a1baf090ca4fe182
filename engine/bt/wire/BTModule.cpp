#include "engine/bt/wire/BTModule.h"

#include <arpa/inet.h>

#include <new>

#include "engine/bt/DHTManager.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTPipeSession.h"

namespace BT {

namespace {

// Deletes a dropped session when it runs, or when it is destroyed unrun (the module
// went first): no session is lost or deleted twice.
class DeleteSessionEvent : public IAsynEvent {
 public:
  explicit DeleteSessionEvent(BTPipeSession* session) : m_session(session) {}
  ~DeleteSessionEvent() override { delete m_session; }
  void Run() override {
    delete m_session;
    m_session = nullptr;
  }
  BTPipeSession* Take() {
    BTPipeSession* session = m_session;
    m_session = nullptr;
    return session;
  }

 private:
  BTPipeSession* m_session;
};

}  // namespace

BTModule* BTModule::s_instance = nullptr;
uint32_t BTModule::s_sessionClockMs = BTModule::kSessionClockMs;
uint32_t BTModule::s_utpLocalIp = 0;

bool BTModule::EntryKey::operator<(const EntryKey& o) const {
  if (family != o.family)
    return family < o.family;
  if (family == WYR_AF_INET6) {
    if (int c = std::memcmp(v6, o.v6, sizeof v6))
      return c < 0;
  } else if (v4 != o.v4) {
    return v4 < o.v4;
  }
  return std::memcmp(infoHash, o.infoHash, sizeof infoHash) < 0;
}

BTModule::EntryKey BTModule::KeyOf(Velmoraz* torrent, const WYR_IPADDR& address) {
  EntryKey key;
  key.family = address.family;
  if (const uint8_t* v6 = address.ipv6())
    std::memcpy(key.v6, v6, sizeof key.v6);
  else
    key.v4 = address.addr.v4;
  if (torrent != nullptr) {
    if (const uint8_t* hash = torrent->getInfoHash())
      std::memcpy(key.infoHash, hash, sizeof key.infoHash);
  }
  return key;
}

void BTModule::Init(const uint8_t* peerId) {
  if (s_instance != nullptr || peerId == nullptr)
    return;
  s_instance = new (std::nothrow) BTModule(peerId);
}

void BTModule::Uninit() {
  BTModule* module = s_instance;
  if (module == nullptr)
    return;
  delete module;
}

BTModule::BTModule(const uint8_t* peerId) : m_clock(s_sessionClockMs) {
  std::memcpy(m_peerId, peerId, sizeof m_peerId);
  std::memset(m_reserved, 0, sizeof m_reserved);
  m_reserved[5] = 0x10;  // extension protocol (BEP 10)
  m_reserved[7] = 0x01;  // DHT (BEP 5)
  s_instance = this;
  BTPipeSession::s_protocolCtx = this;
  BTPipeSession::s_clockGroup = &m_clock;
  m_utp = new (std::nothrow) uTPContext();
  if (m_utp != nullptr && m_utp->Start(kFirstUtpPort, kLastUtpPort, 0, s_utpLocalIp) != 0) {
    m_utp->Release();
    m_utp = nullptr;
  }
  // Without an endpoint uTP connects fail at once and the peers are tried over TCP.
  if (m_utp != nullptr)
    BTuTPConnection::SetLinkCreator(&uTPContext::LinkCreator, m_utp);
}

BTModule::~BTModule() {
  BTuTPConnection::SetLinkCreator(nullptr, nullptr);
  // Sessions still here had their pipes go without closing them; none is reachable
  // any more.
  for (auto& entry : m_table) {
    for (auto& slot : entry.second)
      delete slot.second;
  }
  m_table.clear();
  m_index.clear();
  m_deleter.Clear();
  for (BTPipeSession* session : m_unposted)
    delete session;
  m_unposted.clear();
  if (m_utp != nullptr) {
    m_utp->Stop();
    m_utp->Release();
    m_utp = nullptr;
  }
  if (BTPipeSession::s_protocolCtx == this)
    BTPipeSession::s_protocolCtx = nullptr;
  if (BTPipeSession::s_clockGroup == &m_clock)
    BTPipeSession::s_clockGroup = nullptr;
  if (s_instance == this)
    s_instance = nullptr;
}

BTPipeSession* BTModule::CreateInputSession(Velmoraz* torrent, const ConnectionContext& context,
                                            BTInputPipeEvent* input, bool* created) {
  if (created != nullptr)
    *created = false;
  if (torrent == nullptr || input == nullptr)
    return nullptr;
  const EntryKey key = KeyOf(torrent, context.address);
  std::map<uint16_t, BTPipeSession*>& ports = m_table[key];
  auto slot = ports.find(context.port);
  if (slot != ports.end()) {
    BTPipeSession* session = slot->second;
    if (session->GetInputEvent() != nullptr)
      return nullptr;  // the peer serves another pipe of this torrent
    session->SetInputEvent(input);
    return session;
  }
  auto* session = new (std::nothrow) BTPipeSession(torrent, context, input);
  if (session == nullptr) {
    if (ports.empty())
      m_table.erase(key);
    return nullptr;
  }
  ports.emplace(context.port, session);
  m_index.emplace(session, Place{key, context.port});
  if (created != nullptr)
    *created = true;
  return session;
}

void BTModule::CloseInput(BTPipeSession* session) {
  if (session == nullptr || m_index.find(session) == m_index.end())
    return;
  session->CloseInput();
  // Without its download side a session is of use only while it serves the peer
  // (which this side never does).
  if (!session->HasOutputEvent())
    DropSession(session);
}

void BTModule::DropSession(BTPipeSession* session) {
  auto at = m_index.find(session);
  if (at == m_index.end())
    return;
  const Place place = at->second;
  m_index.erase(at);
  auto entry = m_table.find(place.key);
  if (entry != m_table.end()) {
    entry->second.erase(place.port);
    if (entry->second.empty())
      m_table.erase(entry);
  }
  auto* event = new (std::nothrow) DeleteSessionEvent(session);
  if (event != nullptr && m_deleter.BindEvent(event) == 0)
    return;
  // Not posted: never deleted inside a callback of its own, it waits for the module's
  // end.
  if (event != nullptr) {
    event->Take();
    delete event;
  }
  m_unposted.push_back(session);
}

void BTModule::OnPort(BTPipeSession* session, uint16_t port) {
  // The peer's DHT node (BEP 5 port message): worth a ping, IPv4 only.
  if (session == nullptr || port == 0 || session->GetConnection() == nullptr)
    return;
  const WYR_IPADDR& address = session->GetConnection()->GetRemoteAddr();
  DHTManager* dht = DHTManager::GetInstance();
  if (dht == nullptr || address.family != WYR_AF_INET)
    return;
  WYR_SOCKADDR node{};
  node.family = WYR_AF_INET;
  node.port = htons(port);
  node.addr.v4 = address.addr.v4;
  dht->PingNode(node);
}

}  // namespace BT
