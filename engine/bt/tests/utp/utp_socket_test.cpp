#include "engine/bt/utp/uTPSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UtpScript.h"
#include "engine/bt/bt_errno.h"

namespace {

using utp_script::Harness;
using utp_script::kData;
using utp_script::kReset;
using utp_script::kState;
using utp_script::kSyn;
using utp_script::MaskOf;
using utp_script::Packet;

// Steps the 60 ms clock in 10 ms strides so that expiries are seen at their own time.
void StepTo(Harness& h, uint32_t untilMs, uint32_t startMs) {
  while (h.NowMs() - startMs < untilMs) {
    h.Advance(10);
    h.Tick();
  }
}

TEST(UtpSocketSetUp, TheSynGoesOutAtZeroOneThreeAndSevenSecondsAndBreaksAtEleven) {
  Harness h;
  const uint32_t start = h.NowMs();
  ASSERT_EQ(h.socket()->Open(), 0);
  StepTo(h, 12000, start);
  std::vector<uint32_t> times;
  for (const auto& s : h.sent()) {
    EXPECT_EQ(s.packet.type, kSyn);
    EXPECT_EQ(s.packet.connection, Harness::kRecvId);  // the SYN carries the receive id
    EXPECT_EQ(s.packet.version, 1);
    times.push_back(s.atMs - start);
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 1000, 3000, 7000}));
  ASSERT_EQ(h.events().size(), 1u);
  EXPECT_EQ(h.events()[0], "break " + std::to_string(BT_ERR_UTP_TIMEOUT));
  EXPECT_EQ(h.socket()->GetState(), BT::uTPSocket::kBroken);
  EXPECT_TRUE(h.link()->closed);
}

TEST(UtpSocketSetUp, TheStateAcknowledgingTheSynConnectsAndAnythingElseResendsTheSyn) {
  Harness h;
  ASSERT_EQ(h.socket()->Open(), 0);
  const Packet syn = h.sent()[0].packet;
  // A STATE acknowledging something else: the SYN again at once.
  Packet wrong = h.Ack(static_cast<uint16_t>(syn.seq - 1));
  h.Deliver(wrong);
  ASSERT_EQ(h.sent().size(), 2u);
  EXPECT_EQ(h.sent()[1].packet.type, kSyn);
  EXPECT_EQ(h.sent()[1].packet.seq, syn.seq);
  ASSERT_TRUE(h.AnswerSyn());
  EXPECT_EQ(h.events(), (std::vector<std::string>{"connected"}));
  // The acknowledgement number is the STATE's sequence number minus one.
  EXPECT_EQ(h.socket()->AckNumber(), static_cast<uint16_t>(h.peerSeq - 1));
  EXPECT_EQ(h.socket()->SendRingCount(), 0u);
}

TEST(UtpSocketRtt, AFirstSampleOf100GivesRto360AndTimeOutsDoubleItUpToFourSeconds) {
  Harness h;
  ASSERT_TRUE(h.Connect(100));
  EXPECT_EQ(h.socket()->Rto(), 360u);
  h.SendData(1);
  const uint32_t start = h.NowMs();
  std::vector<uint32_t> rtos;
  uint32_t last = h.socket()->Rto();
  while (h.events().size() == 1 && h.NowMs() - start < 30000) {
    h.Advance(10);
    h.Tick();
    if (h.socket()->Rto() != last) {
      last = h.socket()->Rto();
      rtos.push_back(last);
    }
  }
  EXPECT_EQ(rtos, (std::vector<uint32_t>{720, 1440, 2880, 4000}));
  // The fifth expiry while connected breaks the socket.
  ASSERT_EQ(h.events().size(), 2u);
  EXPECT_EQ(h.events()[1], "break " + std::to_string(BT_ERR_UTP_TIMEOUT));
  EXPECT_EQ(h.NowMs() - start, 360u + 720 + 1440 + 2880 + 4000);
  EXPECT_EQ(h.socket()->GetStats().retransmits, 4u);
}

TEST(UtpSocketRtt, SamplesNeverPushTheRtoBelow200) {
  Harness h;
  ASSERT_TRUE(h.Connect(0));
  EXPECT_EQ(h.socket()->Rto(), 200u);
  for (int i = 0; i < 5; ++i) {
    h.SendData(1);
    h.Advance(1);
    h.Deliver(h.Ack(static_cast<uint16_t>(h.socket()->NextSequence() - 1)));
    EXPECT_EQ(h.socket()->Rto(), 200u);
  }
}

TEST(UtpSocketCongestion, NoQueuingDelayGrowsTheWindowByTheBytesAcknowledged) {
  Harness h;
  ASSERT_TRUE(h.Connect(100));
  ASSERT_LT(h.socket()->Cwnd(), h.socket()->Ssthresh());
  const uint32_t before = h.socket()->Cwnd();
  h.SendData(1);
  h.Advance(100);
  Packet ack = h.Ack(static_cast<uint16_t>(h.socket()->NextSequence() - 1));
  h.Deliver(ack);
  EXPECT_EQ(h.socket()->QueuingDelay(), 0u);
  EXPECT_EQ(h.socket()->Cwnd(), before + BT::uTPSocket::kMss);
}

TEST(UtpSocketCongestion, TwoHundredMsOfQueuingDelayShrinksAWindowAboveTheThreshold) {
  struct Case {
    uint32_t cwnd;
    uint32_t ssthresh;
    uint32_t after;
  };
  const Case kCases[] = {
      {10000, 5808, 10000 - 1452 * 1452 / 10000},
      {1500, 1000, 1452},  // never below one packet
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cwnd);
    Harness h;
    // A round trip of 300 ms keeps the estimator: 200 ms of delay is less than that.
    // The SYN's answer sets the base delay.
    ASSERT_EQ(h.socket()->Open(), 0);
    h.Advance(300);
    ASSERT_TRUE(h.AnswerSyn(50000));
    h.socket()->SetCongestionForTest(c.cwnd, c.ssthresh);
    h.SendData(1);
    h.Advance(300);
    Packet ack = h.Ack(static_cast<uint16_t>(h.socket()->NextSequence() - 1));
    ack.timestampDiff = 50000 + 200000;
    h.Deliver(ack);
    EXPECT_EQ(h.socket()->QueuingDelay(), 200000u);
    EXPECT_EQ(h.socket()->Cwnd(), c.after);
  }
}

TEST(UtpSocketReceive, PacketsOutOfOrderAreDeliveredInOrderAndTheAcksCarryTheirMask) {
  Harness h;
  ASSERT_TRUE(h.Connect());
  const Packet p1 = h.Data("one;");
  const Packet p2 = h.Data("two;");
  const Packet p3 = h.Data("three;");
  const uint16_t ack = h.socket()->AckNumber();
  ASSERT_EQ(p1.seq, static_cast<uint16_t>(ack + 1));
  h.Deliver(p3);
  h.Deliver(p2);
  EXPECT_EQ(h.received, "");
  h.Deliver(p1);
  EXPECT_EQ(h.received, "one;two;three;");
  const auto acks = h.SentOfType(kState);
  ASSERT_EQ(acks.size(), 3u);
  // Bit k of the mask is ack + 2 + k: ack + 3 is bit 1, ack + 2 bit 0.
  EXPECT_EQ(acks[0].ack, ack);
  EXPECT_EQ(acks[0].sack, (std::vector<uint8_t>{0x02, 0, 0, 0}));
  EXPECT_EQ(acks[1].ack, ack);
  EXPECT_EQ(acks[1].sack, (std::vector<uint8_t>{0x03, 0, 0, 0}));
  EXPECT_EQ(acks[2].ack, p3.seq);
  EXPECT_TRUE(acks[2].sack.empty());
  EXPECT_EQ(acks[0].connection, static_cast<uint16_t>(Harness::kRecvId + 1));
}

TEST(UtpSocketReceive, TheMaskSpansTheWholeReorderingRing) {
  Harness h;
  ASSERT_TRUE(h.Connect());
  const uint16_t ack = h.socket()->AckNumber();
  h.peerSeq = static_cast<uint16_t>(ack + 2);
  h.Deliver(h.Data("near"));
  h.peerSeq = static_cast<uint16_t>(ack + 600);
  h.Deliver(h.Data("far"));
  const auto acks = h.SentOfType(kState);
  ASSERT_EQ(acks.size(), 2u);
  // 599 numbers from ack + 2: 75 bytes, rounded up to 76.
  EXPECT_EQ(acks[1].sack.size(), 76u);
  EXPECT_EQ(acks[1].Sacked(), (std::vector<uint16_t>{static_cast<uint16_t>(ack + 2), static_cast<uint16_t>(ack + 600)}));
  // Too far ahead is dropped, and nothing is delivered out of order.
  h.peerSeq = static_cast<uint16_t>(ack + 1027);
  h.Deliver(h.Data("beyond"));
  EXPECT_EQ(h.socket()->GetStats().reordered, 2u);
  EXPECT_EQ(h.socket()->GetStats().dropped, 1u);
  EXPECT_EQ(h.received, "");
}

TEST(UtpSocketReceive, InOrderDataIsAcknowledgedEverySecondPacketOrAtTheNextTick) {
  Harness h;
  ASSERT_TRUE(h.Connect());
  h.Deliver(h.Data("a"));
  EXPECT_TRUE(h.SentOfType(kState).empty());
  h.Deliver(h.Data("b"));
  ASSERT_EQ(h.SentOfType(kState).size(), 1u);
  h.Deliver(h.Data("c"));
  EXPECT_EQ(h.SentOfType(kState).size(), 1u);
  h.Advance(60);
  h.Tick();
  const auto acks = h.SentOfType(kState);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1].ack, static_cast<uint16_t>(h.peerSeq - 1));
  // A duplicate is dropped and acknowledged at once.
  Packet dup = h.Data("c");
  dup.seq = static_cast<uint16_t>(h.peerSeq - 2);
  h.Deliver(dup);
  EXPECT_EQ(h.SentOfType(kState).size(), 3u);
  EXPECT_EQ(h.received, "abc");
}

// The endpoint reads the datagrams already waiting as one batch: in-order data is then
// acknowledged once at the batch's end (one acknowledgement for the whole batch, not
// one per two packets); a lone packet still waits for the next tick, and anything out
// of order is still acknowledged at once.
TEST(UtpSocketReceive, InABatchInOrderDataIsAcknowledgedOnceAtItsEnd) {
  Harness h;
  ASSERT_TRUE(h.Connect());
  h.link()->batching = true;
  for (const char* p : {"a", "b", "c", "d", "e"})
    h.Deliver(h.Data(p));
  EXPECT_TRUE(h.SentOfType(kState).empty());
  h.link()->EndBatch();
  auto acks = h.SentOfType(kState);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].ack, static_cast<uint16_t>(h.peerSeq - 1));
  EXPECT_TRUE(acks[0].sack.empty());
  h.sent().clear();
  // One packet in a batch: nothing at its end, the tick acknowledges it.
  h.Deliver(h.Data("f"));
  h.link()->EndBatch();
  EXPECT_TRUE(h.SentOfType(kState).empty());
  h.Advance(60);
  h.Tick();
  ASSERT_EQ(h.SentOfType(kState).size(), 1u);
  h.sent().clear();
  // Out of order inside a batch: at once, with the mask.
  Packet ahead = h.Data("h");
  ahead.seq = static_cast<uint16_t>(ahead.seq + 1);
  h.Deliver(ahead);
  acks = h.SentOfType(kState);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].Sacked(), (std::vector<uint16_t>{ahead.seq}));
  h.link()->EndBatch();
  EXPECT_EQ(h.SentOfType(kState).size(), 1u);
  EXPECT_EQ(h.received, "abcdef");
}

TEST(UtpSocketSend, ThreeSelectiveAcksAboveAMissingPacketStartFastRecoveryAtFourResendsPerAck) {
  Harness h;
  ASSERT_TRUE(h.Connect(50));
  h.SendData(10);
  const uint16_t first = static_cast<uint16_t>(h.socket()->NextSequence() - 10);
  h.sent().clear();
  const uint16_t before = static_cast<uint16_t>(first - 1);
  auto seq = [first](int i) { return static_cast<uint16_t>(first + i); };
  // Packets 7, 8 and 9 arrived; 0 to 6 did not: 7 qualify, 4 go out now.
  h.Deliver(h.Ack(before, {seq(7), seq(8), seq(9)}));
  std::vector<uint16_t> resent;
  for (const auto& p : h.SentOfType(kData))
    resent.push_back(p.seq);
  EXPECT_EQ(resent, (std::vector<uint16_t>{seq(0), seq(1), seq(2), seq(3)}));
  h.sent().clear();
  h.Deliver(h.Ack(before, {seq(7), seq(8), seq(9)}));
  resent.clear();
  for (const auto& p : h.SentOfType(kData))
    resent.push_back(p.seq);
  EXPECT_EQ(resent, (std::vector<uint16_t>{seq(4), seq(5), seq(6)}));
  EXPECT_EQ(h.socket()->GetStats().fastResends, 7u);
  EXPECT_EQ(h.socket()->GetStats().sackedPackets, 3u);
  // The acknowledgement of the rest ends it.
  h.Deliver(h.Ack(seq(9)));
  EXPECT_EQ(h.socket()->SendRingCount(), 0u);
  EXPECT_EQ(h.socket()->FlightBytes(), 0u);
}

TEST(UtpSocketSend, APacketAcknowledgingSomethingNeverSentIsIgnored) {
  Harness h;
  ASSERT_TRUE(h.Connect(50));
  h.SendData(2);
  const uint16_t next = h.socket()->NextSequence();
  const uint32_t ring = h.socket()->SendRingCount();
  const uint32_t cwnd = h.socket()->Cwnd();
  h.sent().clear();
  // At and after the next sequence number, and a mask reaching there.
  h.Deliver(h.Ack(next));
  h.Deliver(h.Ack(static_cast<uint16_t>(next + 100)));
  h.Deliver(h.Ack(static_cast<uint16_t>(next - 3), {next}));
  Packet data = h.Data("x");
  data.ack = next;
  h.Deliver(data);
  EXPECT_EQ(h.socket()->SendRingCount(), ring);
  EXPECT_EQ(h.socket()->Cwnd(), cwnd);
  EXPECT_TRUE(h.sent().empty());
  EXPECT_EQ(h.received, "");
}

TEST(UtpSocketLife, NinetySecondsOfSilenceBreakAndTwentySecondsWithoutSendingSendAKeepAlive) {
  Harness h;
  ASSERT_TRUE(h.Connect());
  const uint32_t start = h.NowMs();
  h.Run(19000);
  EXPECT_TRUE(h.sent().empty());
  h.Run(2000);
  auto keepAlives = h.SentOfType(kState);
  ASSERT_EQ(keepAlives.size(), 1u);
  EXPECT_GE(h.sent()[0].atMs - start, 20000u);
  EXPECT_EQ(keepAlives[0].seq, h.socket()->NextSequence());
  EXPECT_TRUE(h.events().size() == 1);
  h.Run(90000 - 21000 - 2100);
  EXPECT_EQ(h.events().size(), 1u);
  h.Run(4200);
  ASSERT_EQ(h.events().size(), 2u);
  EXPECT_EQ(h.events()[1], "break " + std::to_string(BT_ERR_UTP_IDLE));
  EXPECT_TRUE(h.link()->closed);
}

TEST(UtpSocketLife, AResetBreaksWith140006AndCloseSendsAReset) {
  {
    Harness h;
    ASSERT_TRUE(h.Connect());
    Packet reset = h.Ack(static_cast<uint16_t>(h.socket()->NextSequence() - 1));
    reset.type = kReset;
    h.Deliver(reset);
    EXPECT_EQ(h.events().back(), "break " + std::to_string(BT_ERR_UTP_RESET));
    EXPECT_TRUE(h.link()->closed);
    EXPECT_TRUE(h.sent().empty());
  }
  {
    Harness h;
    ASSERT_TRUE(h.Connect());
    h.socket()->Close();
    ASSERT_EQ(h.sent().size(), 1u);
    EXPECT_EQ(h.sent()[0].packet.type, kReset);
    EXPECT_EQ(h.sent()[0].packet.seq, h.socket()->NextSequence());
    EXPECT_TRUE(h.link()->closed);
    EXPECT_EQ(h.socket()->GetState(), BT::uTPSocket::kClosedByOwner);
  }
}

TEST(UtpSocketLife, AFinInOrderIsAcknowledgedAndReportedOnceAfterTheDataBeforeIt) {
  Harness h;
  ASSERT_TRUE(h.Connect());
  const Packet a = h.Data("a");
  Packet fin = h.Data("");
  fin.type = utp_script::kFin;
  h.Deliver(fin);  // ahead of a: recorded, not yet reached
  EXPECT_EQ(h.events().size(), 1u);
  h.Deliver(a);
  EXPECT_EQ(h.received, "a");
  EXPECT_EQ(h.events(), (std::vector<std::string>{"connected", "remote_shutdown"}));
  EXPECT_EQ(h.socket()->AckNumber(), fin.seq);
  h.Deliver(fin);
  EXPECT_EQ(h.events().size(), 2u);
  EXPECT_EQ(h.SentOfType(kState).back().ack, fin.seq);
}

}  // namespace
