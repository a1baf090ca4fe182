// The reliable UDP transport end to end over the real socket: one stack on a loop of
// its own, connected to itself through UdpRelay (the relay's target is the stack's
// own UDP port), moving 8 MiB under the relay's faults (64 MiB with FW_LONG_ROWS=1).
// Every row but the corruption rows ends with the SHA-256 of what arrived equal to
// that of what was sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "UdpRelay.h"
#include "udt/udt_stack_harness.h"

using namespace udt_stack;
namespace lp = loopback_peer;
using udp_relay::Faults;
using udp_relay::UdpRelay;

namespace {

struct RowCase {
  const char* name;
  Faults forward;   // opener -> acceptor
  Faults backward;  // acceptor -> opener
  bool both_ways;
  bool across_wrap;  // initial sequence numbers 4 MiB below 2^32
  bool corrupt;      // only "no crash, no hang": there is no transport checksum
};

Faults Lossy() {
  Faults f;
  f.drop = 0.02;
  f.duplicate = 0.01;
  f.reorder = 0.02;
  f.reorder_depth = 3;
  f.delay_ms = 1;
  f.jitter_ms = 4;
  return f;
}
Faults Reordering() {
  Faults f;
  f.reorder = 0.05;
  f.reorder_depth = 4;
  return f;
}
Faults Truncating() {
  Faults f;
  f.truncate = 0.02;
  return f;
}
Faults Corrupting() {
  Faults f;
  f.corrupt = 0.01;
  return f;
}

const RowCase kRows[] = {
    {"clean_both_ways", {}, {}, true, false, false},
    {"loss_duplicates_reordering_delay", Lossy(), Lossy(), true, false, false},
    {"truncation", Truncating(), Truncating(), false, false, false},
    {"across_two_to_the_thirty_two_with_reordering", Reordering(), Reordering(), true, true, false},
    {"corruption", Corrupting(), Corrupting(), true, false, true},
};

class UdtRelayRows : public ::testing::TestWithParam<RowCase>, public StackFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartStack()); }
  void TearDown() override {
    StopStack();
    if (m_relay)
      m_relay->Stop();
  }

  // Starts the relay toward the stack's port and the opener through it.
  void Connect(const RowCase& c, uint64_t seed) {
    m_relay = std::make_unique<UdpRelay>(lp::LoopbackIp(), m_port, seed);
    m_relay->SetFaults(c.forward, c.backward);
    ASSERT_TRUE(m_relay->Start());
    if (c.across_wrap) {
      // The opener and then the acceptor (made by the syn) draw this number.
      m_stack.Run([] { VodNewUdtHandler_set_next_init_seq_for_test(kWrapStart); });
    }
    int32_t rc = -9;
    m_stack.Run([&] {
      rc = VodNewUdtInterface_device_create(&m_opener.device, 0, 0, kPeerId, &m_opener, 0, &OnConnect, &OnSend,
                                            &OnRecv, true);
      if (rc == 0) {
        m_opener_init = m_opener.device->init_seq;
        if (c.across_wrap)
          VodNewUdtHandler_set_next_init_seq_for_test(kWrapStart);
        rc = VodNewUdtInterface_device_connect(m_opener.device, lp::LoopbackIp(), m_relay->port());
      }
    });
    ASSERT_EQ(0, rc);
  }

  static constexpr uint32_t kWrapStart = 0xFFFFFFFFu - (4u << 20);

  std::unique_ptr<UdpRelay> m_relay;
  uint32_t m_opener_init = 0;
};

TEST_P(UdtRelayRows, TheStreamArrivesWhole) {
  const RowCase& c = GetParam();
  const size_t n = RowBytes();
  const std::vector<char> forward = Bytes(n, 1);
  const std::vector<char> backward = c.both_ways ? Bytes(n, 2) : std::vector<char>();
  Flow to_acceptor, to_opener;
  to_acceptor.Set(&forward);
  m_opener.out = &to_acceptor;
  m_acceptor.in = &to_acceptor;
  if (c.both_ways) {
    to_opener.Set(&backward);
    m_acceptor.out = &to_opener;
    m_opener.in = &to_opener;
  }
  const uint64_t seed = 1000 + static_cast<uint64_t>(std::hash<std::string>{}(c.name) % 1000);
  ASSERT_NO_FATAL_FAILURE(Connect(c, seed));
  SCOPED_TRACE(m_relay->SeedText());

  if (c.corrupt) {
    // Done, failed, or no progress for a while: the row only shows that corrupted
    // datagrams neither crash the stack nor keep its thread from answering.
    size_t last = SIZE_MAX;
    int still = 0;
    ASSERT_TRUE(WaitFor([&] {
      const size_t now = to_acceptor.received + to_opener.received;
      still = now == last ? still + 1 : 0;
      last = now;
      return (to_acceptor.done() && to_opener.done()) || m_opener.failed() || m_acceptor.failed() || still >= 200;
    }));
    const udp_relay::Counters f = m_relay->forward();
    EXPECT_GT(f.received, 0u);
    bool closed = false;
    m_stack.Run([&] {
      VodNewUdtInterface_device_close(m_opener.device);
      m_opener.device = nullptr;
      if (m_acceptor.device != nullptr)
        VodNewUdtInterface_device_close(m_acceptor.device);
      m_acceptor.device = nullptr;
      closed = VodNewUdtDeviceManager_count() == 0;
    });
    EXPECT_TRUE(closed);
    return;
  }

  ASSERT_TRUE(WaitFor([&] {
    return (to_acceptor.done() && to_opener.done()) || m_opener.failed() || m_acceptor.failed();
  })) << "received " << to_acceptor.received << " and " << to_opener.received << " of " << n;
  EXPECT_EQ(0, m_opener.connect_result);
  EXPECT_EQ(0, m_acceptor.connect_result);
  EXPECT_EQ(0, m_opener.send_error);
  EXPECT_EQ(0, m_acceptor.send_error);
  ASSERT_EQ(n, to_acceptor.received);
  EXPECT_EQ(SIZE_MAX, to_acceptor.first_bad);
  EXPECT_EQ(Sha256::Of(forward), to_acceptor.digest);
  if (c.both_ways) {
    ASSERT_EQ(n, to_opener.received);
    EXPECT_EQ(SIZE_MAX, to_opener.first_bad);
    EXPECT_EQ(Sha256::Of(backward), to_opener.digest);
  }
  EXPECT_EQ(1u, g_accepts);
  if (c.across_wrap) {
    uint32_t opener_next = 0, acceptor_init = 0;
    m_stack.Run([&] {
      opener_next = m_opener.device->send_seq;
      acceptor_init = m_acceptor.device->init_seq;
    });
    EXPECT_EQ(kWrapStart, m_opener_init);
    EXPECT_EQ(kWrapStart, acceptor_init);
    // Past 2^32: the next number is below the first.
    EXPECT_EQ(static_cast<uint32_t>(kWrapStart + 1 + n), opener_next);
    EXPECT_LT(opener_next, kWrapStart);
  }
  // Both see the faults they were given (the relay counted them).
  const udp_relay::Counters f = m_relay->forward();
  if (c.forward.drop > 0) {
    EXPECT_GT(f.dropped, 0u);
  }
  if (c.forward.truncate > 0) {
    EXPECT_GT(f.truncated, 0u);
  }
  if (c.forward.reorder > 0) {
    EXPECT_GT(f.reordered, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, UdtRelayRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
