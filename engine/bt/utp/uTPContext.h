// uTPContext: the uTP endpoint. One UDP socket (uTPAsynSuit) shared by every uTP
// connection, a table of links keyed by the peer's address and the connection id the
// peer puts into its packets, the dispatch of received datagrams to the link's socket,
// the refusal of every incoming connection (a RESET answers each SYN of an unknown
// link), and the two clocks of all sockets: 60 ms and 2 s. Download thread.
//
// Reference-counted: the BitTorrent module holds the first reference; a stop in
// progress, every link and every received packet still held by a socket hold one
// more, so the endpoint outlives whatever still uses it. Receive buffers come from a
// pool; a datagram longer than a buffer is dropped, never parsed cut.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/bt/utp/uTPAsynSuit.h"
#include "engine/bt/utp/uTPIncomingPacket.h"
#include "engine/bt/utp/uTPLink.h"
#include "engine/bt/wire/SocketAddress.h"
#include "runtime/platform/MemoryPool.h"

namespace BT {

// A link's key: the peer's address and the id in the packets the peer sends on it.
struct uTPLinkKey {
  SocketAddress address;
  uint16_t id = 0;
  bool operator==(const uTPLinkKey& o) const { return id == o.id && address == o.address; }
};

struct uTPLinkKeyHash {
  size_t operator()(const uTPLinkKey& key) const {
    return static_cast<size_t>(HashCombine(key.id, Hash(key.address)));
  }
};

class uTPContext {
 public:
  static constexpr uint32_t kClockMs = 60;
  static constexpr uint32_t kSlowClockMs = 2000;
  static constexpr uint32_t kDatagramRoom = 1536;
  static constexpr uint32_t kPoolBlocks = 132;
  // One posted receive: its answer starts a batch in which the datagrams waiting
  // behind it are read here directly (at most kDrainPerBatch), then it is posted again.
  static constexpr uint32_t kPostedRecvs = 1;
  static constexpr uint32_t kDrainPerBatch = 256;
  static constexpr size_t kTableBuckets = 1000;

  class uTPLinkItem final : public uTPLink {
   public:
    uTPLinkItem(uTPContext* context, const uTPLinkKey& key, uint16_t sendId);
    int Send(const uint8_t* data, uint32_t length, SendCompletion completion, void* user) override;
    void Close() override;
    void SetEvent(Event* event) override;
    bool AtBatchEnd() override;
    uint16_t RecvId() const override { return m_key.id; }
    uint16_t SendId() const override { return m_sendId; }
    Event* GetEvent() { return m_event; }
    const uTPLinkKey& Key() const { return m_key; }

   private:
    friend class uTPContext;
    uTPLinkKey m_key;
    Event* m_event;
    uint16_t m_sendId;
    uTPContext* m_context;
    bool m_removed = false;
    bool m_atBatchEnd = false;  // in the endpoint's batch-end list
  };

  // What the endpoint dropped or answered, for tests.
  struct Stats {
    uint64_t datagrams = 0;      // received without error
    uint64_t tooLong = 0;        // longer than a receive buffer
    uint64_t invalid = 0;        // not a uTP packet of version 1
    uint64_t unknownLink = 0;    // no link and no SYN
    uint64_t synRefused = 0;     // SYNs answered with RESET
  };

  uTPContext();

  void AddRef() { ++m_refs; }
  void Release();

  // Opens the socket on the first free port of the range (any port when all are taken)
  // and posts the receives. 0 or the socket's error.
  int Start(uint16_t firstPort, uint16_t lastPort, int32_t value, uint32_t localIpNet = 0);
  // Closes the socket; while withdrawn operations are still to be answered the stop
  // holds a reference of its own.
  void Stop();
  uint16_t GetListenPort() const { return m_suit.GetListenPort(); }
  bool Started() const { return m_suit.IsOpen() && !m_suit.Closing(); }

  // A new link towards the peer for an outgoing connection: a random receive id r
  // (the send id r + 1) not yet in the table.
  uTPLink* CreateLink(const SocketAddress& peer);
  // The link, or null when the key is in the table already. The first link starts the
  // 60 ms clock.
  uTPLinkItem* CreateLink(const uTPLinkKey& key, uint16_t sendId);
  // Removing the last link stops the clock.
  void RemoveLink(const uTPLinkKey& key);
  // The creator the uTP connections use (context: the endpoint).
  static uTPLink* LinkCreator(void* context, const SocketAddress& peer);

  int Send(const SocketAddress& to, const uint8_t* data, uint32_t length, uTPLink::SendCompletion completion,
           void* user);

  // The suit's callbacks, public so that tests can drive them.
  void OnRecvData(const WYR_SOCKADDR& from, int32_t result, uint8_t* buffer, uint32_t count, void* user);
  void DispachPackage(const SocketAddress& from, uTPIncomingPacket* packet);
  void OnClockTick();

  // A receive buffer from the pool, with one reference (null without memory).
  uTPIncomingPacket* NewPacket();

  size_t LinkCount() const { return m_links.size(); }
  bool ClockRunning() const { return m_suit.ClockRunning(); }
  uint32_t RefCount() const { return m_refs; }
  const Stats& GetStats() const { return m_stats; }
  // The socket suit, for its batch counters.
  const uTPAsynSuit& Suit() const { return m_suit; }

 private:
  ~uTPContext();

  static void SuitClock(void* owner);
  static void SuitRecv(void* owner, const WYR_SOCKADDR& from, int32_t result, uint8_t* buffer, uint32_t count,
                       void* user);
  static void SuitClosed(void* owner);
  static void ReleasePacket(uTPIncomingPacket* packet);
  static void FreeDatagram(void* value, int32_t result);

  int PostRecv();
  void HandleDatagram(const WYR_SOCKADDR& from, uTPIncomingPacket* packet, uint32_t count);
  // A batch holds the suit's sends and a reference; the outermost end calls the links
  // that asked for it, then sends.
  void BeginBatch();
  void EndBatch();
  void OnNewLink(const SocketAddress& from, const uTPIncomingPacket* packet);
  void RejectSYNRequest(const SocketAddress& from, const uint8_t* syn);
  // Calls fn for every link present when the walk starts and not removed meanwhile.
  template <class Fn>
  void Walk(Fn fn);

  uint32_t m_refs = 1;
  std::unordered_map<uTPLinkKey, uTPLinkItem*, uTPLinkKeyHash> m_links;
  uTPAsynSuit m_suit;
  uint32_t m_lastSlowTick;
  LiteMemoryPool m_pool;
  int m_walking = 0;
  std::vector<uTPLinkItem*> m_removedWhileWalking;
  bool m_stopping = false;
  uint32_t m_batch = 0;
  std::vector<uTPLinkItem*> m_batchEnd;
  Stats m_stats;
};

}  // namespace BT
