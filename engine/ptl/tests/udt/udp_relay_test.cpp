#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "UdpRelay.h"

namespace lp = loopback_peer;
using udp_relay::Faults;
using udp_relay::UdpRelay;

namespace {

// The relay between two plain sockets of the test: the client sends to the relay's
// port, the server sees the relay's back port and answers there.
class UdpRelayRows : public ::testing::Test {
 protected:
  void SetUp() override {
    m_client = lp::UdpBind(lp::LoopbackIp(), &m_clientPort);
    m_server = lp::UdpBind(lp::LoopbackIp(), &m_serverPort);
    ASSERT_GE(m_client, 0);
    ASSERT_GE(m_server, 0);
    // Room for every row's datagrams while the test thread is slow to read them.
    const int big = 4 << 20;
    setsockopt(m_client, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    setsockopt(m_server, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  }
  void TearDown() override {
    if (m_relay)
      m_relay->Stop();
    close(m_client);
    close(m_server);
  }
  void StartRelay(const Faults& forward, const Faults& backward, uint64_t seed = 7) {
    m_relay = std::make_unique<UdpRelay>(lp::LoopbackIp(), m_serverPort, seed);
    m_relay->SetFaults(forward, backward);
    ASSERT_TRUE(m_relay->Start());
  }
  // n numbered datagrams of `size` bytes from the client.
  void SendNumbered(int n, size_t size) {
    for (int i = 0; i < n; ++i) {
      std::vector<char> d(size, static_cast<char>('a' + i % 26));
      std::memcpy(d.data(), &i, sizeof(i));
      ASSERT_TRUE(lp::UdpSend(m_client, lp::LoopbackIp(), m_relay->port(), d.data(), d.size()));
    }
  }
  // Everything that reaches fd until `want` datagrams came or the relay's counters
  // say nothing more is on its way.
  std::vector<std::vector<uint8_t>> Drain(int fd, size_t want) {
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, lp::kWaitMs) <= 0)
        break;
      std::vector<uint8_t> d(4096);
      const ssize_t n = recv(fd, d.data(), d.size(), 0);
      if (n < 0)
        break;
      d.resize(static_cast<size_t>(n));
      got.push_back(std::move(d));
    }
    return got;
  }
  static int Number(const std::vector<uint8_t>& d) {
    int i = -1;
    if (d.size() >= sizeof(i))
      std::memcpy(&i, d.data(), sizeof(i));
    return i;
  }

  int m_client = -1, m_server = -1;
  uint16_t m_clientPort = 0, m_serverPort = 0;
  std::unique_ptr<UdpRelay> m_relay;
};

TEST_F(UdpRelayRows, CleanForwardsBothWaysInOrder) {
  StartRelay({}, {});
  SCOPED_TRACE(m_relay->SeedText());
  SendNumbered(50, 100);
  const auto got = Drain(m_server, 50);
  ASSERT_EQ(50u, got.size());
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(i, Number(got[i]));
  // The answer goes back to the client through the relay's front port.
  ASSERT_TRUE(lp::UdpSend(m_server, lp::LoopbackIp(), m_relay->back_port(), "pong", 4));
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  pollfd p{m_client, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, lp::kWaitMs), 0);
  char b[16];
  ASSERT_EQ(4, recvfrom(m_client, b, sizeof(b), 0, reinterpret_cast<sockaddr*>(&from), &len));
  EXPECT_EQ(m_relay->port(), ntohs(from.sin_port));
  EXPECT_EQ(50u, m_relay->forward().forwarded);
  EXPECT_EQ(1u, m_relay->backward().forwarded);
}

// Each fault alone, at certainty, so that the row's outcome is exact. Reordering
// is decided by arrival order alone: its held datagrams wait for later ones however
// slowly they come (no time-out), and `flush` more datagrams after the 40 pass the
// last of them.
struct FaultCase {
  const char* name;
  Faults faults;
  size_t arrive;      // of 40 sent
  bool same_order;
  bool same_bytes;
  int flush = 0;
};
Faults With(double Faults::*field, double value) {
  Faults f;
  f.*field = value;
  return f;
}
Faults ReorderAll() {
  Faults f = With(&Faults::reorder, 1.0);
  f.hold_max_ms = 600000;
  return f;
}
const FaultCase kFaultCases[] = {
    {"drop_all", With(&Faults::drop, 1.0), 0, true, true},
    {"duplicate_all", With(&Faults::duplicate, 1.0), 80, true, true},
    {"reorder_all", ReorderAll(), 40, false, true, 3},
    {"corrupt_all", With(&Faults::corrupt, 1.0), 40, true, false},
    {"truncate_all", With(&Faults::truncate, 1.0), 40, true, false},
};
class UdpRelayFaults : public UdpRelayRows, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UdpRelayFaults, OneFaultAtCertainty) {
  const FaultCase& c = GetParam();
  StartRelay(c.faults, {});
  SCOPED_TRACE(m_relay->SeedText());
  SendNumbered(40, 200);
  for (int i = 0; i < c.flush; ++i)
    ASSERT_TRUE(lp::UdpSend(m_client, lp::LoopbackIp(), m_relay->port(), "flush", 5));
  std::vector<std::vector<uint8_t>> got;
  if (c.arrive > 0) {
    // The flush datagrams (5 bytes) may pass each other too: skip those that arrive.
    size_t flushed = 0;
    while (got.size() < c.arrive) {
      auto more = Drain(m_server, 1);
      if (more.empty())
        break;
      if (c.flush > 0 && more[0].size() == 5)
        ++flushed;
      else
        got.push_back(std::move(more[0]));
    }
    ASSERT_LE(flushed, static_cast<size_t>(c.flush));
  } else {
    // Nothing may arrive: wait for the relay to have seen all 40, then for a marker
    // sent past the relay.
    while (m_relay->forward().received < 40)
      usleep(1000);
    ASSERT_TRUE(lp::UdpSend(m_client, lp::LoopbackIp(), m_serverPort, "mark", 4));
    got = Drain(m_server, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(4u, got[0].size());
    got.clear();
  }
  ASSERT_EQ(c.arrive, got.size());
  const uint64_t sent = 40u + static_cast<uint64_t>(c.flush);
  for (int i = 0; i < lp::kWaitMs && m_relay->forward().received < sent; ++i)
    usleep(1000);
  const udp_relay::Counters f = m_relay->forward();
  EXPECT_EQ(sent, f.received);
  EXPECT_LE(c.arrive, f.forwarded);
  EXPECT_GE(c.arrive + static_cast<uint64_t>(c.flush), f.forwarded);
  EXPECT_EQ(0u, f.expired);
  if (c.arrive == 0)
    return;
  std::vector<int> numbers;
  bool bytes_same = true;
  for (const auto& d : got) {
    numbers.push_back(Number(d));
    if (d.size() != 200)
      bytes_same = false;
    for (size_t i = sizeof(int); i < d.size() && bytes_same; ++i) {
      if (d[i] != static_cast<uint8_t>('a' + Number(d) % 26))
        bytes_same = false;
    }
  }
  if (c.same_bytes) {
    EXPECT_TRUE(bytes_same);
    EXPECT_EQ(c.same_order, std::is_sorted(numbers.begin(), numbers.end()));
  } else {
    EXPECT_FALSE(bytes_same);
  }
}
INSTANTIATE_TEST_SUITE_P(All, UdpRelayFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpRelayRows, TheSameSeedGivesTheSameLosses) {
  Faults f;
  f.drop = 0.3;
  std::vector<int> first;
  for (int run = 0; run < 2; ++run) {
    StartRelay(f, {}, 12345);
    SCOPED_TRACE(m_relay->SeedText());
    SendNumbered(100, 50);
    while (m_relay->forward().received < 100)
      usleep(1000);
    const size_t expect = m_relay->forward().received - m_relay->forward().dropped;
    std::vector<int> numbers;
    for (const auto& d : Drain(m_server, expect))
      numbers.push_back(Number(d));
    EXPECT_GT(numbers.size(), 40u);
    EXPECT_LT(numbers.size(), 95u);
    if (run == 0)
      first = numbers;
    else
      EXPECT_EQ(first, numbers);
    m_relay->Stop();
  }
}

TEST_F(UdpRelayRows, DelayHoldsEveryDatagramAtLeastItsFixedPart) {
  Faults f;
  f.delay_ms = 30;
  f.jitter_ms = 5;
  StartRelay(f, {});
  const auto start = std::chrono::steady_clock::now();
  SendNumbered(5, 50);
  const auto got = Drain(m_server, 5);
  ASSERT_EQ(5u, got.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(UdpRelayRows, HeldDatagramsAreBounded) {
  Faults f;
  f.delay_ms = 200;
  m_relay = std::make_unique<UdpRelay>(lp::LoopbackIp(), m_serverPort, 3);
  m_relay->SetFaults(f, {});
  m_relay->SetLimits(10, 60000);
  ASSERT_TRUE(m_relay->Start());
  SendNumbered(30, 50);
  while (m_relay->forward().received < 30)
    usleep(1000);
  const auto got = Drain(m_server, 30 - m_relay->forward().overflow);
  EXPECT_GE(m_relay->forward().overflow, 1u);
  EXPECT_EQ(30u, got.size() + m_relay->forward().overflow);
}

}  // namespace
