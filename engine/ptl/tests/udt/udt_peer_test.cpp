// The reliable UDP transport against a second implementation of it
// (tests/fakes/py/udt_peer.py, written from the packet tables): our opener against
// its acceptor and its opener against our acceptor, plain and scrambled, and through
// the fault relay, where its selective bitmaps drive our selective and fast
// retransmission. Each row ends with SHA-256 equality both ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "UdpRelay.h"
#include "UdtPeer.h"
#include "udt/udt_stack_harness.h"

using namespace udt_stack;
namespace lp = loopback_peer;
using udp_relay::Faults;
using udp_relay::UdpRelay;

namespace {

constexpr const char* kPythonPeer = "PYTHONPEER000001";
constexpr int kPeerWaitMs = 240000;

struct PeerCase {
  const char* name;
  bool peer_opens;  // the peer connects to our acceptor; else our opener to it
  int ob;           // scrambling variant of both sides (0: plain)
  size_t bytes;     // each way
  double loss;      // each way, through the relay (0: direct)
};

const PeerCase kPeerCases[] = {
    {"our_opener_eight_mib_each_way", false, 0, 8u << 20, 0},
    {"its_opener_eight_mib_each_way", true, 0, 8u << 20, 0},
    {"our_opener_scrambled", false, 2, 1u << 20, 0},
    {"its_opener_scrambled", true, 3, 1u << 20, 0},
    {"its_opener_two_mib_at_five_percent_loss", true, 0, 2u << 20, 0.05},
    {"our_opener_two_mib_at_five_percent_loss", false, 0, 2u << 20, 0.05},
};

class UdtPeerRows : public ::testing::TestWithParam<PeerCase>, public StackFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartStack()); }
  void TearDown() override {
    StopStack();
    m_peer.reset();
    if (m_relay)
      m_relay->Stop();
  }

  std::unique_ptr<UdtPeer> m_peer;
  std::unique_ptr<UdpRelay> m_relay;
};

TEST_P(UdtPeerRows, BothWaysArriveWhole) {
  const PeerCase& c = GetParam();
  const std::vector<char> ours = Bytes(c.bytes, 11);
  Flow out, in;
  out.Set(&ours);
  in.size = c.bytes;
  End& end = c.peer_opens ? m_acceptor : m_opener;
  end.out = &out;
  end.in = &in;

  UdtPeer::Options o;
  o.connect = c.peer_opens;
  o.peerid = kPythonPeer;
  o.send = c.bytes;
  o.recv = c.bytes;
  o.ob = c.ob;
  uint16_t ours_at = m_port;  // where the peer's datagrams go
  if (c.loss > 0) {
    Faults f;
    f.drop = c.loss;
    // Between the peer and our socket: the relay's target is whichever side waits.
    if (c.peer_opens) {
      m_relay = std::make_unique<UdpRelay>(lp::LoopbackIp(), m_port, 4711);
      m_relay->SetFaults(f, f);
      ASSERT_TRUE(m_relay->Start());
      ours_at = m_relay->port();
    }
  }
  if (c.peer_opens) {
    m_stack.Run([&] { g_accept_ob = c.ob; });
    o.port = ours_at;
    m_peer = std::make_unique<UdtPeer>(o);
    ASSERT_NE(0, m_peer->udp_port());
  } else {
    m_peer = std::make_unique<UdtPeer>(o);
    ASSERT_NE(0, m_peer->udp_port());
    uint16_t peer_at = m_peer->udp_port();
    if (c.loss > 0) {
      Faults f;
      f.drop = c.loss;
      m_relay = std::make_unique<UdpRelay>(lp::LoopbackIp(), m_peer->udp_port(), 4712);
      m_relay->SetFaults(f, f);
      ASSERT_TRUE(m_relay->Start());
      peer_at = m_relay->port();
    }
    ASSERT_EQ(0, Open(4242, kPythonPeer, c.ob, lp::LoopbackIp(), peer_at));
  }
  SCOPED_TRACE(m_relay ? m_relay->SeedText() : std::string("no relay"));

  UdtPeer::Done done;
  ASSERT_TRUE(m_peer->WaitDone(kPeerWaitMs, &done)) << "the peer did not finish";
  ASSERT_TRUE(WaitFor([&] { return in.done() || end.failed(); }))
      << "received " << in.received << " of " << c.bytes;
  EXPECT_EQ(0, end.connect_result);
  EXPECT_EQ(0, end.send_error);
  ASSERT_EQ(c.bytes, in.received);
  // What it sent arrived here and what we sent arrived there.
  EXPECT_EQ(done.sent_sha256, in.digest);
  EXPECT_EQ(Sha256::Of(ours), done.received_sha256);
  if (c.ob != 0) {
    EXPECT_GT(done.scrambled_in, 0u);
  } else {
    EXPECT_EQ(0u, done.scrambled_in);
  }
  if (c.loss > 0) {
    // Its acks and bitmaps made us resend what it missed, and only that.
    const VodUdtHandlerStats s = HandlerStats();
    EXPECT_GT(s.selective_acks, 0u);
    EXPECT_GT(s.fast_resends, 0u);
    EXPECT_GT(m_relay->forward().dropped + m_relay->backward().dropped, 0u);
    EXPECT_GT(done.resent, 0u);
  }
  if (c.peer_opens) {
    EXPECT_EQ(1u, g_accepts);
  }
}

INSTANTIATE_TEST_SUITE_P(All, UdtPeerRows, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
