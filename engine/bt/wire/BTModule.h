// BT::BTModule: the process-wide root of the peer-wire stack, from the first task to
// the release of the last. It holds the local peer id and the reserved handshake bytes
// (BTProtocolContext), owns the uTP endpoint on one UDP port of 50000-50010 and
// installs it as the creator of every outgoing uTP link, keeps the table of live
// sessions so that the pipes of one torrent to one peer share one session, and owns
// the clock of the sessions' keep-alives.
//
// A session leaves the table through DropSession and is deleted on a later turn of the
// download thread (a posted event), never inside the callback that dropped it. The
// global ::BTModule (engine/bt/BTModule.h) is the task manager's forwarder to Init and
// Uninit. Download thread only; no locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "engine/bt/utp/Clock.h"
#include "engine/bt/wire/BTConnection.h"
#include "engine/bt/wire/BTProtocolContext.h"
#include "runtime/threads/WyrAsynEventManager.h"

class Velmoraz;

namespace BT {

class BTInputPipeEvent;
class BTPipeSession;
class uTPContext;

class BTModule final : public BTProtocolContext {
 public:
  static constexpr uint16_t kFirstUtpPort = 50000;
  static constexpr uint16_t kLastUtpPort = 50010;
  static constexpr uint32_t kSessionClockMs = 90000;

  // The session clock's period for the next Init (tests shorten it).
  static uint32_t s_sessionClockMs;
  // The local IPv4 address (network order) the uTP endpoint binds for the next Init;
  // 0: any.
  static uint32_t s_utpLocalIp;

  // Creates the module once with the 20-byte peer id; later calls do nothing.
  static void Init(const uint8_t* peerId);
  static BTModule* GetInstance() { return s_instance; }
  // Destroys the module: the uTP endpoint stops, sessions still in the table or waiting
  // for their deletion are deleted.
  static void Uninit();

  // The session of (torrent, peer address, port) for a pipe: a new one (*created
  // true), the existing one when it serves no pipe (input attached, *created false), or
  // null when it serves another pipe already.
  BTPipeSession* CreateInputSession(Velmoraz* torrent, const ConnectionContext& context, BTInputPipeEvent* input,
                                    bool* created);
  // Closes the session's download side; with no upload side it is dropped.
  void CloseInput(BTPipeSession* session);
  // Removes the session from the table and deletes it on a later turn. A session not
  // in the table is ignored (a second drop deletes nothing twice).
  void DropSession(BTPipeSession* session);

  // BTProtocolContext.
  const uint8_t* GetPeerId() override { return m_peerId; }
  const uint8_t* GetReservedBytes() override { return m_reserved; }
  void OnPeerInterested(BTPipeSession*) override {}
  void OnPeerNotInterested(BTPipeSession*) override {}
  // The peer's DHT port (a port message): DHTManager pings that node.
  void OnPort(BTPipeSession* session, uint16_t port) override;

  // The uTP endpoint, or null when none could be started.
  uTPContext* UtpContext() const { return m_utp; }
  Clock& SessionClock() { return m_clock; }
  // Sessions in the table, address entries (torrent and peer address) in it, and
  // sessions dropped and not yet deleted.
  size_t SessionCount() const { return m_index.size(); }
  size_t EntryCount() const { return m_table.size(); }
  size_t PendingDeletes() const { return m_deleter.EventCount(); }

 private:
  // (info hash, peer address): peer addresses compare by family, then by the IPv4
  // word or the 16 IPv6 bytes; entries of the same address by the info hash.
  struct EntryKey {
    uint16_t family = 0;
    uint32_t v4 = 0;
    uint8_t v6[16] = {};
    uint8_t infoHash[20] = {};
    bool operator<(const EntryKey& o) const;
  };
  struct Place {
    EntryKey key;
    uint16_t port;
  };

  explicit BTModule(const uint8_t* peerId);
  ~BTModule();

  static EntryKey KeyOf(Velmoraz* torrent, const WYR_IPADDR& address);

  static BTModule* s_instance;

  uint8_t m_peerId[20];
  uint8_t m_reserved[8];
  uTPContext* m_utp = nullptr;
  Clock m_clock;
  std::map<EntryKey, std::map<uint16_t, BTPipeSession*>> m_table;
  std::unordered_map<BTPipeSession*, Place> m_index;  // where each session of the table is
  std::vector<BTPipeSession*> m_unposted;              // dropped, their deletion could not be posted
  WyrAsynEventManager m_deleter;                       // the deletions of dropped sessions
};

}  // namespace BT
