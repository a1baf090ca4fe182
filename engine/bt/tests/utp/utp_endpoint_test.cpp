#include "engine/bt/utp/uTPContext.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UtpScript.h"
#include "engine/bt/utp/Clock.h"
#include "net_test_util.h"

namespace {

using net_test::WaitUntil;
using utp_script::Packet;

// A plain UDP socket on loopback, blocking with a poll bound.
class RawUdp {
 public:
  RawUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~RawUdp() { ::close(fd_); }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // The next datagram within the wait bound; empty when none came.
  std::vector<uint8_t> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0)
      return {};
    std::vector<uint8_t> b(4096);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }

 private:
  int fd_ = -1;
};

class UtpEndpoint : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void StartContext(uint16_t first = 50000, uint16_t last = 50010) {
    int rc = -1;
    OnCaller([&] {
      ctx_ = new BT::uTPContext();
      rc = ctx_->Start(first, last, 0, htonl(INADDR_LOOPBACK));
      port_ = ctx_->GetListenPort();
    });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      OnCaller([this] { ctx_->Stop(); });
      // The stop and the posted receives hold references until the withdrawn receives
      // are answered; then the module's is the last.
      WaitForRefs(1);
      OnCaller([this] { ctx_->Release(); });
    }
    NetFixture::TearDown();
  }
  void WaitForRefs(uint32_t refs) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          uint32_t now = 0;
          OnCaller([&] { now = ctx_->RefCount(); });
          return now == refs;
        },
        60));
  }
  static Packet Syn(uint16_t id, uint16_t seq, size_t payload = 0) {
    Packet p;
    p.type = utp_script::kSyn;
    p.connection = id;
    p.seq = seq;
    p.timestamp = 0x11223344;
    p.timestampDiff = 0x55;
    p.window = 0x10000;
    p.payload.assign(payload, 'p');
    return p;
  }

  BT::uTPContext* ctx_ = nullptr;
  uint16_t port_ = 0;
  std::vector<int> held_;
};

TEST_F(UtpEndpoint, ASynFromAnyPeerGetsAResetCarryingItsSequenceNumberAndNoLink) {
  StartContext();
  RawUdp peer;
  const Packet syn = Syn(4321, 777);
  peer.SendTo(port_, syn.Bytes());
  const Packet reset = Packet::Parse(peer.Receive());
  ASSERT_TRUE(reset.parsed);
  EXPECT_EQ(reset.type, utp_script::kReset);
  EXPECT_EQ(reset.ack, 777);
  EXPECT_EQ(reset.seq, 777);
  EXPECT_EQ(reset.connection, 4321);
  EXPECT_EQ(reset.timestamp, syn.timestamp);
  EXPECT_EQ(reset.timestampDiff, syn.timestampDiff);
  EXPECT_EQ(reset.window, syn.window);
  EXPECT_TRUE(reset.sack.empty());
  size_t links = 1;
  OnCaller([&] { links = ctx_->LinkCount(); });
  EXPECT_EQ(links, 0u);
}

TEST_F(UtpEndpoint, ADatagramLongerThanTheReceiveBufferIsDroppedNotReadCut) {
  StartContext();
  RawUdp peer;
  // A SYN with 1,580 bytes of payload: cut to the buffer it would still look valid.
  peer.SendTo(port_, Syn(1, 100, 1580).Bytes());
  peer.SendTo(port_, Syn(2, 200).Bytes());
  const Packet reset = Packet::Parse(peer.Receive());
  ASSERT_TRUE(reset.parsed);
  EXPECT_EQ(reset.ack, 200);  // the long one got no answer
  uint64_t tooLong = 0;
  OnCaller([&] { tooLong = ctx_->GetStats().tooLong; });
  EXPECT_EQ(tooLong, 1u);
  // Malformed ones are dropped too, and the endpoint goes on receiving.
  std::vector<uint8_t> bad = Syn(3, 300).Bytes();
  bad.resize(19);
  peer.SendTo(port_, bad);
  Packet v2 = Syn(4, 400);
  v2.version = 2;
  peer.SendTo(port_, v2.Bytes());
  peer.SendTo(port_, Syn(5, 500).Bytes());
  EXPECT_EQ(Packet::Parse(peer.Receive()).ack, 500);
}

TEST_F(UtpEndpoint, TheClockRunsWhileLinksExistAndLinksKeepTheEndpointAlive) {
  StartContext();
  BT::uTPLink* a = nullptr;
  BT::uTPLink* b = nullptr;
  OnCaller([&] {
    EXPECT_FALSE(ctx_->ClockRunning());
    a = ctx_->CreateLink(BT::SocketAddress::IPv4(htonl(INADDR_LOOPBACK), htons(1)));
    b = ctx_->CreateLink(BT::SocketAddress::IPv4(htonl(INADDR_LOOPBACK), htons(1)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->SendId(), static_cast<uint16_t>(b->RecvId() + 1));
    EXPECT_TRUE(ctx_->ClockRunning());
    a->Close();
    EXPECT_TRUE(ctx_->ClockRunning());
    b->Close();
    EXPECT_FALSE(ctx_->ClockRunning());
    a = ctx_->CreateLink(BT::SocketAddress::IPv4(htonl(INADDR_LOOPBACK), htons(2)));
    EXPECT_TRUE(ctx_->ClockRunning());
    // The same key twice is refused.
    BT::uTPLinkKey key;
    key.address = BT::SocketAddress::IPv4(htonl(INADDR_LOOPBACK), htons(2));
    key.id = a->RecvId();
    EXPECT_EQ(ctx_->CreateLink(key, 9), nullptr);
  });
  // The module lets go while the link lives on (a session deleted later): the link's
  // close must still find its endpoint.
  OnCaller([&] { ctx_->Stop(); });
  WaitForRefs(2);
  OnCaller([&] {
    ctx_->Release();
    EXPECT_EQ(ctx_->RefCount(), 1u);
    EXPECT_EQ(ctx_->LinkCount(), 1u);
    a->Close();  // the last reference: the endpoint goes with it
  });
  ctx_ = nullptr;
}

TEST_F(UtpEndpoint, WhenEveryPortOfTheRangeIsTakenItBindsAnyPort) {
  // Every port of the range held by this test: one that another process holds now may
  // be free again by the time the endpoint binds, so the ports it held are taken over
  // as they come free.
  std::set<uint16_t> mine;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (mine.size() < 11 && std::chrono::steady_clock::now() < until) {
    for (uint16_t port = 50000; port <= 50010; ++port) {
      if (mine.count(port) != 0)
        continue;
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        continue;
      }
      held_.push_back(fd);
      mine.insert(port);
    }
    if (mine.size() < 11)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (mine.size() < 11) {
    for (int fd : held_)
      ::close(fd);
    held_.clear();
    GTEST_SKIP() << "other processes held part of the range for two minutes";
  }
  StartContext();
  EXPECT_NE(port_, 0);
  EXPECT_TRUE(port_ < 50000 || port_ > 50010) << port_;
  for (int fd : held_)
    ::close(fd);
  held_.clear();
}

TEST_F(UtpEndpoint, TheSuitSendsOneDatagramAtATimeAndReleasesEachOnce) {
  RawUdp peer;
  sockaddr_in mine{};
  socklen_t len = sizeof(mine);
  // The peer's own port, learnt from a datagram it sends to itself.
  struct Released {
    std::atomic<int> count{0};
    std::vector<int> order;
  } released;
  BT::uTPAsynSuit* suit = nullptr;
  uint16_t suitPort = 0;
  OnCaller([&] {
    suit = new BT::uTPAsynSuit(nullptr, 60);
    ASSERT_EQ(suit->Init(0, 0, 0, htonl(INADDR_LOOPBACK)), 0);
    suitPort = suit->GetListenPort();
  });
  // Find the peer's port by having it send to the suit's port once (nothing reads it).
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&mine), &len);
  static const uint8_t kBytes[3][4] = {{'o', 'n', 'e', 0}, {'t', 'w', 'o', 0}, {'s', 'i', 'x', 0}};
  OnCaller([&] {
    WYR_SOCKADDR to{};
    to.family = WYR_AF_INET;
    to.port = mine.sin_port;
    to.addr.v4 = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(suit->Send(to, kBytes[i], 3,
                           [](void* value, int32_t result) {
                             auto* r = static_cast<Released*>(value);
                             r->order.push_back(result);
                             ++r->count;
                           },
                           &released),
                0);
    EXPECT_EQ(suit->QueuedSends(), 3u);
  });
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    pollfd p{probe, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0);
    char b[16];
    const ssize_t n = ::recv(probe, b, sizeof(b), 0);
    got.emplace_back(b, static_cast<size_t>(n > 0 ? n : 0));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "six"}));
  ASSERT_TRUE(WaitUntil([&] { return released.count.load() == 3; }, 60));
  // Close with one receive posted: the close finishes when that receive is answered.
  std::atomic<int> closed{0};
  bool atOnce = true;
  OnCaller([&] {
    EXPECT_EQ(released.order, (std::vector<int>{0, 0, 0}));
    static uint8_t buffer[64];
    ASSERT_EQ(suit->Recv(buffer, sizeof(buffer)), 0);
    suit->SetCallbacks(nullptr, nullptr, nullptr);
    atOnce = suit->Close([](void*) {});
    EXPECT_EQ(suit->PostedRecvs(), 1u);
  });
  EXPECT_FALSE(atOnce);
  ASSERT_TRUE(WaitUntil(
      [&] {
        uint32_t posted = 1;
        OnCaller([&] { posted = suit->PostedRecvs(); });
        return posted == 0;
      },
      60));
  OnCaller([&] {
    EXPECT_FALSE(suit->IsOpen());
    delete suit;
  });
  (void)closed;
  (void)suitPort;
  ::close(probe);
}

// Datagrams that wait behind the one the posted receive takes are read in the same
// turn, in their order, and what answers them leaves together.
TEST_F(UtpEndpoint, DatagramsWaitingBehindTheReceiveAreReadAsOneBatchInOrder) {
  StartContext();
  RawUdp peer;
  constexpr int kSyns = 40;
  // Sent from the endpoint's own thread, so that all of them wait in the socket before
  // the first receive's answer is handled.
  OnCaller([&] {
    for (int i = 0; i < kSyns; ++i)
      peer.SendTo(port_, Syn(static_cast<uint16_t>(10 + i), static_cast<uint16_t>(1000 + i)).Bytes());
  });
  std::vector<uint16_t> acks;
  for (int i = 0; i < kSyns; ++i) {
    const Packet reset = Packet::Parse(peer.Receive());
    ASSERT_TRUE(reset.parsed) << i;
    acks.push_back(reset.ack);
  }
  std::vector<uint16_t> want;
  for (int i = 0; i < kSyns; ++i)
    want.push_back(static_cast<uint16_t>(1000 + i));
  EXPECT_EQ(acks, want);
  uint64_t batches = 0;
  uint64_t sendBatches = 0;
  uint64_t datagrams = 0;
  OnCaller([&] {
    batches = ctx_->Suit().RecvBatches();
    sendBatches = ctx_->Suit().SendBatches();
    datagrams = ctx_->GetStats().datagrams;
  });
  EXPECT_EQ(datagrams, static_cast<uint64_t>(kSyns));
  EXPECT_GE(batches, 1u);
  EXPECT_LT(sendBatches, static_cast<uint64_t>(kSyns));
}

// A socket of ours on the real endpoint, its peer a raw UDP socket: data that waits in
// the socket as one batch is acknowledged once, after the batch, with the last number.
TEST_F(UtpEndpoint, DataReadAsOneBatchGetsOneAcknowledgementAtItsEnd) {
  StartContext();
  RawUdp peer;
  struct Owner : BT::uTPSocket::Event {
    void OnConnected(BT::uTPSocket*) override { connected = true; }
    void OnIOTiming(BT::uTPSocket* s) override {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      while (BT::uTPIncomingPacket* p = s->Read(&data, &length)) {
        received.append(reinterpret_cast<const char*>(data), length);
        p->Release();
      }
    }
    void OnShutdownSend(BT::uTPSocket*) override {}
    void OnRemoteShutdown(BT::uTPSocket*) override {}
    void OnBreak(BT::uTPSocket*, int32_t) override {}
    bool connected = false;
    std::string received;
  } owner;
  BT::uTPSocket* socket = nullptr;
  OnCaller([&] {
    socket = new BT::uTPSocket(&BT::uTPContext::LinkCreator, ctx_,
                               BT::SocketAddress::IPv4(htonl(INADDR_LOOPBACK), htons(peer.Port())), &owner);
    ASSERT_EQ(socket->Open(), 0);
  });
  const Packet syn = Packet::Parse(peer.Receive());
  ASSERT_TRUE(syn.parsed);
  ASSERT_EQ(syn.type, utp_script::kSyn);
  Packet state;
  state.type = utp_script::kState;
  state.connection = syn.connection;
  state.seq = 500;
  state.ack = syn.seq;
  peer.SendTo(port_, state.Bytes());
  bool connected = false;
  ASSERT_TRUE(WaitUntil(
      [&] {
        OnCaller([&] { connected = owner.connected; });
        return connected;
      },
      60));
  constexpr int kPackets = 10;
  // Sent from the endpoint's thread: all ten wait in the socket before it reads one.
  OnCaller([&] {
    for (int i = 0; i < kPackets; ++i) {
      Packet d;
      d.type = utp_script::kData;
      d.connection = syn.connection;
      d.seq = static_cast<uint16_t>(500 + i);  // the reply's number is the first data's
      d.ack = syn.seq;
      d.payload.assign(1, static_cast<uint8_t>('a' + i));
      peer.SendTo(port_, d.Bytes());
    }
  });
  const Packet ack = Packet::Parse(peer.Receive());
  ASSERT_TRUE(ack.parsed);
  EXPECT_EQ(ack.type, utp_script::kState);
  EXPECT_EQ(ack.ack, 500 + kPackets - 1);
  std::string received;
  uint64_t acks = 0;
  OnCaller([&] {
    received = owner.received;
    acks = socket->GetStats().acksSent;
  });
  EXPECT_EQ(received, "abcdefghij");
  EXPECT_EQ(acks, 1u);
  OnCaller([&] {
    socket->Close();
    socket->Release();
  });
}

// The endpoint's own mode of the suit: held sends queue, the release sends them in one
// batch in order, each released once; waiting datagrams are read with their real
// length (a cut one shows as longer than the buffer) and their sender.
TEST_F(UtpEndpoint, TheSuitsDirectSendsAndReadsKeepOrderAndRealLengths) {
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in mine{};
  mine.sin_family = AF_INET;
  mine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(mine);
  ::bind(probe, reinterpret_cast<sockaddr*>(&mine), sizeof(mine));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&mine), &len);
  BT::uTPAsynSuit* suit = nullptr;
  uint16_t suitPort = 0;
  std::vector<int> released;
  static const uint8_t kBytes[3][4] = {{'o', 'n', 'e', 0}, {'t', 'w', 'o', 0}, {'s', 'i', 'x', 0}};
  OnCaller([&] {
    suit = new BT::uTPAsynSuit(nullptr, 60);
    ASSERT_EQ(suit->Init(0, 0, 0, htonl(INADDR_LOOPBACK)), 0);
    suitPort = suit->GetListenPort();
    suit->SetDirectSends(true);
    WYR_SOCKADDR to{};
    to.family = WYR_AF_INET;
    to.port = mine.sin_port;
    to.addr.v4 = htonl(INADDR_LOOPBACK);
    suit->HoldSends();
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(suit->Send(to, kBytes[i], 3,
                           [](void* value, int32_t result) { static_cast<std::vector<int>*>(value)->push_back(result); },
                           &released),
                0);
    EXPECT_EQ(suit->QueuedSends(), 3u);
    EXPECT_TRUE(released.empty());
    suit->ReleaseSends();
    EXPECT_EQ(suit->QueuedSends(), 0u);
    EXPECT_EQ(released, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(suit->SendBatches(), 1u);
    EXPECT_EQ(suit->DirectSent(), 3u);
  });
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    pollfd p{probe, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0);
    char b[16];
    const ssize_t n = ::recv(probe, b, sizeof(b), 0);
    got.emplace_back(b, static_cast<size_t>(n > 0 ? n : 0));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "six"}));
  // Three datagrams at the suit, the second longer than the buffers.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(suitPort);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const size_t sizes[3] = {20, 1600, 7};
  for (size_t size : sizes) {
    std::vector<uint8_t> d(size, static_cast<uint8_t>(size));
    ::sendto(probe, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof(at));
  }
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> firsts;
  std::vector<uint16_t> ports;
  ASSERT_TRUE(WaitUntil(
      [&] {
        OnCaller([&] {
          static uint8_t room[3][BT::uTPContext::kDatagramRoom];
          uint8_t* buffers[3] = {room[0], room[1], room[2]};
          BT::uTPAsynSuit::Waiting w[3];
          const uint32_t n = suit->ReadWaiting(buffers, BT::uTPContext::kDatagramRoom,
                                               static_cast<uint32_t>(3 - lengths.size()), w);
          for (uint32_t i = 0; i < n; ++i) {
            lengths.push_back(w[i].length);
            firsts.push_back(buffers[i][0]);
            ports.push_back(w[i].from.port);
          }
        });
        return lengths.size() == 3;
      },
      60));
  EXPECT_EQ(lengths, (std::vector<uint32_t>{20, 1600, 7}));
  EXPECT_EQ(firsts, (std::vector<uint8_t>{20, static_cast<uint8_t>(1600), 7}));
  EXPECT_EQ(ports, (std::vector<uint16_t>(3, mine.sin_port)));
  OnCaller([&] {
    EXPECT_TRUE(suit->Close());
    delete suit;
  });
  ::close(probe);
}

// When the kernel has no room for a direct send, the head goes through one posted send
// and the rest follow it once it is answered: nothing overtakes, each is released once,
// and sends queued meanwhile wait behind.
TEST_F(UtpEndpoint, ADirectSendWithoutRoomWaitsForThePostedHeadAndKeepsTheOrder) {
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in mine{};
  mine.sin_family = AF_INET;
  mine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(mine);
  ::bind(probe, reinterpret_cast<sockaddr*>(&mine), sizeof(mine));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&mine), &len);
  struct Released {
    std::atomic<int> count{0};
    std::vector<int> results;
  } released;
  auto release = [](void* value, int32_t result) {
    auto* r = static_cast<Released*>(value);
    r->results.push_back(result);
    ++r->count;
  };
  BT::uTPAsynSuit* suit = nullptr;
  static const char* kNames[5] = {"a1", "b2", "c3", "d4", "e5"};
  WYR_SOCKADDR to{};
  to.family = WYR_AF_INET;
  to.port = mine.sin_port;
  to.addr.v4 = htonl(INADDR_LOOPBACK);
  OnCaller([&] {
    suit = new BT::uTPAsynSuit(nullptr, 60);
    ASSERT_EQ(suit->Init(0, 0, 0, htonl(INADDR_LOOPBACK)), 0);
    suit->SetDirectSends(true);
    suit->RefuseDirectSendsForTest(1);
    suit->HoldSends();
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(suit->Send(to, reinterpret_cast<const uint8_t*>(kNames[i]), 2, release, &released), 0);
    suit->ReleaseSends();
    // The head waits for the network thread; the other two behind it.
    EXPECT_EQ(suit->QueuedSends(), 3u);
    EXPECT_EQ(released.count.load(), 0);
    for (int i = 3; i < 5; ++i)
      ASSERT_EQ(suit->Send(to, reinterpret_cast<const uint8_t*>(kNames[i]), 2, release, &released), 0);
    EXPECT_EQ(suit->QueuedSends(), 5u);
  });
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) {
    pollfd p{probe, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0);
    char b[16];
    const ssize_t n = ::recv(probe, b, sizeof(b), 0);
    got.emplace_back(b, static_cast<size_t>(n > 0 ? n : 0));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "b2", "c3", "d4", "e5"}));
  ASSERT_TRUE(WaitUntil([&] { return released.count.load() == 5; }, 60));
  OnCaller([&] {
    EXPECT_EQ(released.results, (std::vector<int>(5, 0)));
    EXPECT_EQ(suit->QueuedSends(), 0u);
    EXPECT_EQ(suit->DirectSent(), 4u);  // the head went through the network thread
    EXPECT_TRUE(suit->Close());
    delete suit;
  });
  ::close(probe);
}

TEST(BtClock, AWatcherRemovingItselfLetsTheOthersRunAndTheLastOneStopsTheTimer) {
  ASSERT_EQ(zv_thread_manager_init(), 0);
  net_test::CallerThread caller;
  ASSERT_EQ(caller.Start(true), 0);
  struct State {
    BT::Clock clock{1000};
    BT::Clock::Handle first = nullptr;
    BT::Clock::Handle second = nullptr;
    std::vector<std::string> calls;
  } s;
  caller.Run([&] {
    s.first = s.clock.WatchTick(
        [](BT::Clock* c, void* user) {
          auto* st = static_cast<State*>(user);
          st->calls.push_back("first");
          c->StopWatch(st->first);
        },
        &s);
    s.second = s.clock.WatchTick([](BT::Clock*, void* user) { static_cast<State*>(user)->calls.push_back("second"); },
                                 &s);
    EXPECT_TRUE(s.clock.Running());
  });
  caller.Advance(1000);
  caller.Run([&] {
    EXPECT_EQ(s.calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(s.clock.Watchers(), 1u);
  });
  caller.Advance(1000);
  caller.Run([&] {
    EXPECT_EQ(s.calls, (std::vector<std::string>{"first", "second", "second"}));
    s.clock.StopWatch(s.second);
    EXPECT_FALSE(s.clock.Running());
    EXPECT_EQ(zv_get_thread_timer()->GetTimerCount(), 0u);
  });
  caller.Stop();
  zv_thread_manager_uinit();
}

}  // namespace
