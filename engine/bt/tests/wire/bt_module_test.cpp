// The BitTorrent module: its handshake values, its uTP endpoint installed as the link
// creator for as long as it lives, and its session table (one session per torrent,
// peer address and port; a second pipe refused while the first is attached; dropped
// sessions deleted on a later turn).
#include "engine/bt/wire/BTModule.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTPipeSession.h"
#include "net_test_util.h"

namespace {

const uint8_t kPeerId[20] = {'-', 'F', 'W', '0', '0', '0', '1', '-', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};

// A torrent of one small file; name tells torrents apart (another info hash).
class SmallTorrent {
 public:
  explicit SmallTorrent(const std::string& name)
      : m_bytes("d4:infod6:lengthi40000e4:name" + std::to_string(name.size()) + ":" + name +
                "12:piece lengthi16384e6:pieces60:" + std::string(60, 'x') + "ee"),
        m_torrent(m_bytes.data(), static_cast<uint32_t>(m_bytes.size())) {}
  Velmoraz* get() { return &m_torrent; }

 private:
  std::string m_bytes;
  Velmoraz m_torrent;
};

// An input side that only notes what it was told.
class NullInput : public BT::BTInputPipeEvent {
 public:
  void OnConnect(int32_t result) override { connects.push_back(result); }
  void OnPeerHandshake() override {}
  void OnPeerResponseData(const uint8_t*, const range&) override {}
  void OnPeerNotifyRanges(const std::vector<range>&) override {}
  void OnPeerNotifyRange(const range&) override {}
  void OnPeerChoke() override {}
  void OnPeerUnchoke() override {}
  void OnBreak(int32_t error) override { breaks.push_back(error); }
  void OnRecvExtInfo(const BT::ExtHandShakeCase&) override {}
  void OnRecvPEXInfo(const BT::PexNodeList&) override {}
  std::vector<int32_t> connects;
  std::vector<int32_t> breaks;
};

class BtModuleTest : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void SetUp() override {
    NetFixture::SetUp();
    BT::BTModule::s_utpLocalIp = htonl(INADDR_LOOPBACK);
    OnCaller([] { BT::BTModule::Init(kPeerId); });
  }
  void TearDown() override {
    OnCaller([] { BT::BTModule::Uninit(); });
    BT::BTModule::s_utpLocalIp = 0;
    NetFixture::TearDown();
  }
  static BT::BTModule* Module() { return BT::BTModule::GetInstance(); }
  static BT::ConnectionContext Peer(const char* address, uint16_t port) {
    BT::ConnectionContext c;
    c.address.SetIPv4(inet_addr(address));
    c.port = htons(port);
    return c;
  }
  // A session for the pipe, as (session, created).
  std::pair<BT::BTPipeSession*, bool> Create(Velmoraz* torrent, const BT::ConnectionContext& c, NullInput* input) {
    std::pair<BT::BTPipeSession*, bool> out{nullptr, false};
    OnCaller([&] { out.first = Module()->CreateInputSession(torrent, c, input, &out.second); });
    return out;
  }
};

TEST_F(BtModuleTest, HoldsThePeerIdAndTheReservedBytesOfEveryHandshake) {
  OnCaller([] {
    BT::BTModule* m = Module();
    ASSERT_NE(m, nullptr);
    const uint8_t reserved[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(m->GetReservedBytes(), reserved, 8), 0);
    EXPECT_EQ(std::memcmp(m->GetPeerId(), kPeerId, 20), 0);
    EXPECT_EQ(BT::BTPipeSession::s_protocolCtx, m);
    EXPECT_EQ(BT::BTPipeSession::s_clockGroup, &m->SessionClock());
    EXPECT_EQ(m->SessionClock().Period(), 90000u);
    // A second Init keeps the module and its peer id.
    uint8_t other[20];
    std::memset(other, 'z', sizeof other);
    BT::BTModule::Init(other);
    EXPECT_EQ(Module(), m);
    EXPECT_EQ(std::memcmp(Module()->GetPeerId(), kPeerId, 20), 0);
    // Uninit ends it; Init again makes a new one with the id it is given.
    BT::BTModule::Uninit();
    EXPECT_EQ(Module(), nullptr);
    EXPECT_EQ(BT::BTPipeSession::s_protocolCtx, nullptr);
    EXPECT_EQ(BT::BTPipeSession::s_clockGroup, nullptr);
    BT::BTModule::Init(other);
    ASSERT_NE(Module(), nullptr);
    EXPECT_EQ(std::memcmp(Module()->GetPeerId(), other, 20), 0);
  });
}

// A raw UDP socket on loopback standing in for a uTP peer: what arrives there.
class UdpPeer {
 public:
  UdpPeer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(m_fd); }
  uint16_t port() const { return m_port; }
  // The first datagram within the hang guard and the port it came from; empty on none.
  std::string Receive(uint16_t* fromPort) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0)
      return std::string();
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    *fromPort = ntohs(from.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

class ConnectProbe : public BT::BTConnectionEvent {
 public:
  void OnConnect(int32_t result) override { results.push_back(result); }
  void OnReceive(int32_t, const uint8_t*, uint32_t) override {}
  std::vector<int32_t> results;
};

TEST_F(BtModuleTest, ItsUtpEndpointCarriesOutgoingConnectionsUntilUninit) {
  uint16_t endpointPort = 0;
  OnCaller([&] {
    ASSERT_NE(Module()->UtpContext(), nullptr);
    EXPECT_TRUE(Module()->UtpContext()->Started());
    endpointPort = Module()->UtpContext()->GetListenPort();
  });
  ASSERT_NE(endpointPort, 0);
  UdpPeer peer;
  ConnectProbe probe;
  BT::BTConnection* conn = nullptr;
  OnCaller([&] {
    conn = new BT::BTuTPConnection(Peer("127.0.0.1", peer.port()), &probe);
    EXPECT_EQ(conn->Connect(), 0);
  });
  uint16_t from = 0;
  const std::string syn = peer.Receive(&from);
  ASSERT_GE(syn.size(), 20u);
  EXPECT_EQ(static_cast<uint8_t>(syn[0]), 0x41);  // SYN, version 1
  EXPECT_EQ(from, endpointPort);
  OnCaller([&] {
    conn->ResetEvent();
    conn->Close();
    conn->Destroy();
    BT::BTModule::Uninit();
    // Without the module no endpoint makes links: a uTP connect fails at once.
    ConnectProbe after;
    BT::BTConnection* late = new BT::BTuTPConnection(Peer("127.0.0.1", peer.port()), &after);
    EXPECT_EQ(late->Connect(), BT_ERR_UTP_TIMEOUT);
    EXPECT_EQ(after.results, std::vector<int32_t>{BT_ERR_UTP_TIMEOUT});
    late->ResetEvent();
    late->Destroy();
  });
}

TEST_F(BtModuleTest, APeerServesOnePipeOfATorrentAtATime) {
  SmallTorrent torrent("a");
  NullInput first;
  NullInput second;
  const BT::ConnectionContext peer = Peer("10.0.0.5", 6881);
  auto [session, created] = Create(torrent.get(), peer, &first);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(created);
  // While the first pipe is attached the second gets none.
  auto refused = Create(torrent.get(), peer, &second);
  EXPECT_EQ(refused.first, nullptr);
  EXPECT_FALSE(refused.second);
  // A session still in the table without a pipe is handed to the next one as it is.
  OnCaller([&] { session->SetInputEvent(nullptr); });
  auto attached = Create(torrent.get(), peer, &second);
  EXPECT_EQ(attached.first, session);
  EXPECT_FALSE(attached.second);
  OnCaller([&] { EXPECT_EQ(session->GetInputEvent(), &second); });
  // Once the pipe closed its side the session leaves the table: the next pipe gets a
  // session of its own.
  OnCaller([&] {
    Module()->CloseInput(session);
    EXPECT_EQ(Module()->SessionCount(), 0u);
    EXPECT_EQ(Module()->EntryCount(), 0u);
  });
  auto next = Create(torrent.get(), peer, &first);
  ASSERT_NE(next.first, nullptr);
  EXPECT_TRUE(next.second);
  OnCaller([&] { Module()->CloseInput(next.first); });
}

TEST_F(BtModuleTest, SessionsAreKeptPerTorrentPeerAddressAndPort) {
  SmallTorrent a("a");
  SmallTorrent b("b");
  struct Row {
    const char* what;
    Velmoraz* torrent;
    const char* address;
    uint16_t port;
    bool sharesWithFirst;
  };
  const std::vector<Row> rows = {
      {"the same peer again", a.get(), "10.0.0.5", 6881, true},
      {"the same address on another port", a.get(), "10.0.0.5", 6882, false},
      {"the same peer for another torrent", b.get(), "10.0.0.5", 6881, false},
      {"another address on the same port", a.get(), "10.0.0.6", 6881, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NullInput first;
    NullInput second;
    auto one = Create(a.get(), Peer("10.0.0.5", 6881), &first);
    ASSERT_TRUE(one.second);
    auto two = Create(row.torrent, Peer(row.address, row.port), &second);
    if (row.sharesWithFirst) {
      EXPECT_EQ(two.first, nullptr);  // refused: the session serves the first pipe
    } else {
      ASSERT_NE(two.first, nullptr);
      EXPECT_TRUE(two.second);
      EXPECT_NE(two.first, one.first);
    }
    OnCaller([&] {
      EXPECT_EQ(Module()->SessionCount(), row.sharesWithFirst ? 1u : 2u);
      Module()->CloseInput(one.first);
      if (two.first != nullptr)
        Module()->CloseInput(two.first);
      EXPECT_EQ(Module()->SessionCount(), 0u);
      EXPECT_EQ(Module()->EntryCount(), 0u);
    });
  }
}

TEST_F(BtModuleTest, DroppingTheLastPortOfAnAddressRemovesItsEntry) {
  SmallTorrent torrent("a");
  NullInput one;
  NullInput two;
  auto s1 = Create(torrent.get(), Peer("10.0.0.5", 6881), &one);
  auto s2 = Create(torrent.get(), Peer("10.0.0.5", 6882), &two);
  ASSERT_NE(s1.first, nullptr);
  ASSERT_NE(s2.first, nullptr);
  OnCaller([&] {
    EXPECT_EQ(Module()->EntryCount(), 1u);
    Module()->CloseInput(s1.first);
    EXPECT_EQ(Module()->EntryCount(), 1u);  // the other port is still there
    Module()->CloseInput(s2.first);
    EXPECT_EQ(Module()->EntryCount(), 0u);
  });
}

TEST_F(BtModuleTest, ADroppedSessionIsDeletedOnALaterTurnAndOnlyOnce) {
  SmallTorrent torrent("a");
  NullInput input;
  auto made = Create(torrent.get(), Peer("10.0.0.5", 6881), &input);
  ASSERT_NE(made.first, nullptr);
  OnCaller([&] {
    Module()->CloseInput(made.first);
    // Still alive for the rest of this turn: the callback that dropped it may go on.
    EXPECT_TRUE(made.first->IsClosed());
    EXPECT_EQ(made.first->GetInputEvent(), nullptr);
    EXPECT_EQ(Module()->PendingDeletes(), 1u);
    // A second drop of the same session changes nothing.
    Module()->DropSession(made.first);
    Module()->CloseInput(made.first);
    EXPECT_EQ(Module()->PendingDeletes(), 1u);
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    size_t pending = 1;
    OnCaller([&] { pending = Module()->PendingDeletes(); });
    return pending == 0;
  }));
}

TEST_F(BtModuleTest, UninitDeletesTheSessionsItStillHolds) {
  SmallTorrent torrent("a");
  NullInput attached;
  NullInput dropped;
  auto kept = Create(torrent.get(), Peer("10.0.0.5", 6881), &attached);
  auto gone = Create(torrent.get(), Peer("10.0.0.7", 6881), &dropped);
  ASSERT_NE(kept.first, nullptr);
  ASSERT_NE(gone.first, nullptr);
  // One session left in the table, one waiting for its deletion: the sanitizers see
  // any of them leak.
  OnCaller([&] {
    Module()->CloseInput(gone.first);
    kept.first->SetInputEvent(nullptr);
    BT::BTModule::Uninit();
    EXPECT_EQ(Module(), nullptr);
  });
}

}  // namespace
