#include "engine/bt/utp/uTPPacket.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "UtpScript.h"
#include "engine/bt/utp/uTPClock.h"
#include "engine/bt/utp/uTPDelay.h"
#include "engine/bt/utp/uTPIncomingPacket.h"
#include "runtime/types/wyr_random.h"

namespace {

using utp_script::Packet;

std::vector<uint8_t> Syn() {
  Packet p;
  p.type = utp_script::kSyn;
  p.connection = 77;
  p.seq = 9;
  return p.Bytes();
}

struct ValidityCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
};

std::vector<ValidityCase> ValidityCases() {
  std::vector<ValidityCase> cases;
  std::vector<uint8_t> syn = Syn();
  cases.push_back({"syn_20_bytes", syn, true});
  cases.push_back({"19_bytes", std::vector<uint8_t>(syn.begin(), syn.end() - 1), false});
  std::vector<uint8_t> b = syn;
  b[0] = 0x4f;  // type 4, version 15: any version passes here
  cases.push_back({"any_version", b, true});
  b[0] = 0x50;  // type 5
  cases.push_back({"type_5", b, false});
  // A selective acknowledgement of 4 bytes, exactly inside.
  b = syn;
  b[1] = 1;
  b.insert(b.end(), {0, 4, 1, 0, 0, 0});
  cases.push_back({"sack_4", b, true});
  cases.push_back({"last_length_one_past_the_end", std::vector<uint8_t>(b.begin(), b.end() - 1), false});
  b = syn;
  b[1] = 1;
  b.insert(b.end(), {0, 3, 1, 0, 0});
  cases.push_back({"sack_not_multiple_of_4", b, false});
  b = syn;
  b[1] = 2;
  b.insert(b.end(), {0, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  cases.push_back({"bits_8", b, true});
  b = syn;
  b[1] = 2;
  b.insert(b.end(), {0, 4, 0, 0, 0, 0});
  cases.push_back({"bits_not_8", b, false});
  b = syn;
  b[1] = 1;
  b.insert(b.end(), {9, 4, 1, 0, 0, 0, 0, 1, 7});  // a chain on to an unknown type
  cases.push_back({"chain_to_unknown", b, true});
  b = syn;
  b[1] = 1;
  b.push_back(0);  // the extension's head cut in half
  cases.push_back({"half_head", b, false});
  return cases;
}

class UtpValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(UtpValidity, FollowsTheHeaderAndChainRules) {
  const ValidityCase& c = GetParam();
  EXPECT_EQ(BT::IsValideuTPPacket(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.valid);
}
INSTANTIATE_TEST_SUITE_P(Table, UtpValidity, ::testing::ValuesIn(ValidityCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UtpHeader, EncodesAsBep29SaysAndEveryFieldReadsAndWritesInPlace) {
  Packet p;
  p.type = utp_script::kState;
  p.connection = 0xbeef;
  p.timestamp = 0x01020304;
  p.timestampDiff = 0xa0b0c0d0;
  p.window = 0x00100000;
  p.seq = 0xfffe;
  p.ack = 0x1234;
  const std::vector<uint8_t> wire = p.Bytes();
  BT::uTPHeader h;
  BT::DecodeuTPHeader(&h, wire.data());
  EXPECT_EQ(h.type, 2);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.extension, 0);
  EXPECT_EQ(h.connectionId, 0xbeef);
  EXPECT_EQ(h.timestamp, 0x01020304u);
  EXPECT_EQ(h.timestampDiff, 0xa0b0c0d0u);
  EXPECT_EQ(h.windowSize, 0x00100000u);
  EXPECT_EQ(h.seq, 0xfffe);
  EXPECT_EQ(h.ack, 0x1234);
  uint8_t out[20];
  BT::EncodeuTPHeader(h, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 20), wire);
  BT::uTPHeader again;
  BT::DecodeuTPHeader(&again, out);
  EXPECT_TRUE(again == h);

  uint8_t b[20] = {};
  BT::SetuTPPacketType(4, b);
  BT::SetuTPVersion(1, b);
  BT::SetuTPExtFlag(1, b);
  BT::SetuTPConnectionID(0x0102, b);
  BT::SetuTPTimeStamp(7, b);
  BT::SetuTPTimeStampDiff(8, b);
  BT::SetuTPWinSize(9, b);
  BT::SetuTPSEQ(10, b);
  BT::SetuTPACK(11, b);
  const Packet read = Packet::Parse(std::vector<uint8_t>(b, b + 20));
  EXPECT_EQ(b[0], 0x41);
  EXPECT_EQ(read.connection, 0x0102);
  EXPECT_EQ(read.timestamp, 7u);
  EXPECT_EQ(read.timestampDiff, 8u);
  EXPECT_EQ(read.window, 9u);
  EXPECT_EQ(read.seq, 10);
  EXPECT_EQ(read.ack, 11);
  EXPECT_EQ(BT::GetuTPPacketType(b), 4);
  EXPECT_EQ(BT::GetuTPVersion(b), 1);
  EXPECT_EQ(BT::GetuTPExtFlag(b), 1);
  EXPECT_EQ(BT::GetuTPConnectionID(b), 0x0102);
  EXPECT_EQ(BT::GetuTPTimeStamp(b), 7u);
  EXPECT_EQ(BT::GetuTPTimeStampDiff(b), 8u);
  EXPECT_EQ(BT::GetuTPWinSize(b), 9u);
  EXPECT_EQ(BT::GetuTPSEQ(b), 10);
  EXPECT_EQ(BT::GetuTPACK(b), 11);
  EXPECT_STREQ(BT::uTPPacketName(0), "DATA");
  EXPECT_STREQ(BT::uTPPacketName(3), "RESET");
  EXPECT_STREQ(BT::uTPPacketName(4), "SYN");
  EXPECT_STREQ(BT::uTPPacketName(5), "Unknown");
}

TEST(UtpSelectiveAck, BitsNameAckPlusTwoOnwardAcrossTheWrap) {
  const uint8_t first[] = {0x01, 0, 0, 0};
  uint16_t out[64];
  ASSERT_EQ(BT::GetuTPSACKSEQ(65535, first, 4, out, 64), 1u);
  EXPECT_EQ(out[0], 1);
  const uint8_t mask[] = {0x81, 0x02, 0, 0x80};
  ASSERT_EQ(BT::GetuTPSACKSEQ(100, mask, 4, out, 64), 4u);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{102, 109, 111, 133}));
  EXPECT_EQ(BT::GetuTPSACKSEQ(100, mask, 4, out, 2), 2u);
  // A chain of two masks: the last one's numbers, and the bytes the chain takes.
  const uint8_t chain[] = {1, 4, 0x01, 0, 0, 0, 0, 4, 0x06, 0, 0, 0, 'p'};
  uint32_t filled = 0;
  EXPECT_EQ(BT::DecodeExtension(10, 1, chain, sizeof(chain), out, 64, &filled), 12u);
  ASSERT_EQ(filled, 2u);
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[1], 14);
  uint32_t payload = 0;
  std::vector<uint8_t> packet = Syn();
  packet[1] = 1;
  packet.insert(packet.end(), chain, chain + sizeof(chain));
  ASSERT_TRUE(BT::AnalysisExtension(packet.data(), static_cast<uint32_t>(packet.size()), &payload));
  EXPECT_EQ(payload, 32u);
}

TEST(UtpHelpers, WrapAroundOrderAndTheIncomingFifo) {
  EXPECT_TRUE(BT::WrapAroundIndex::Before(65535, 0));
  EXPECT_FALSE(BT::WrapAroundIndex::Before(0, 65535));
  EXPECT_TRUE(BT::WrapAroundIndex::Before(100, 200));
  EXPECT_FALSE(BT::WrapAroundIndex::Before(7, 7));
  EXPECT_TRUE(BT::WrapAroundIndex::AtOrBefore(7, 7));
  BT::uTPIncomingPacket a{}, b{}, c{};
  BT::uTPIncomingPacketList list;
  EXPECT_EQ(list.PopData(), nullptr);
  list.PushData(&a);
  list.PushData(&b);
  EXPECT_EQ(list.PopData(), &a);
  list.PushData(&c);
  EXPECT_EQ(list.PopData(), &b);
  EXPECT_EQ(list.PopData(), &c);
  EXPECT_EQ(list.PopData(), nullptr);
  EXPECT_TRUE(list.Empty());
}

TEST(UtpDelayBase, KeepsTheMinimumOfTheCurrentAndThePreviousSixMinuteBucket) {
  const uint64_t bucket = BT::uTPDelayBase::kBucketMs;
  BT::uTPDelayCaculator d;
  d.AddDelayDiff(100, 10);
  d.AddDelayDiff(80, 20);
  d.AddDelayDiff(90, 30);
  EXPECT_EQ(d.BaseDelay(), 80u);
  EXPECT_EQ(d.CurrentDelay(), 10u);
  // One bucket on: the previous bucket's minimum still counts.
  d.AddDelayDiff(200, bucket + 5);
  EXPECT_EQ(d.BaseDelay(), 80u);
  EXPECT_EQ(d.CurrentDelay(), 120u);
  // Two buckets on from there: both are reset.
  d.AddDelayDiff(120, 3 * bucket + 5);
  EXPECT_EQ(d.BaseDelay(), 120u);
  EXPECT_EQ(d.CurrentDelay(), 0u);
  // Wrap-around: a delay just past 2^32 - 1 counts as later, not smaller.
  BT::uTPDelayCaculator w;
  w.AddDelayDiff(0xfffffff0u, 0);
  w.AddDelayDiff(0x10, 1);
  EXPECT_EQ(w.BaseDelay(), 0xfffffff0u);
  EXPECT_EQ(w.CurrentDelay(), 0x20u);
  // After a reset the next sample starts afresh.
  w.Reset();
  w.AddDelayDiff(0x30, 2);
  EXPECT_EQ(w.BaseDelay(), 0x30u);
  BT::uTPDelayBase base;
  base.Init(50, 0);
  base.ShiftForward(10);
  EXPECT_EQ(base.Value(), 60u);
  base.ShiftBackward(20);
  EXPECT_EQ(base.Value(), 40u);
}

TEST(UtpRandom, ConnectionIdsDoNotFollowTheEnginesSeededGenerator) {
  // An observer who knows the engine generator's state must not be able to tell the
  // next ids: they come from the system's random source.
  g_randEngine.seed(12345);
  std::vector<uint16_t> foreseen;
  for (int i = 0; i < 4; ++i)
    foreseen.push_back(g_uniformDist16(g_randEngine));
  g_randEngine.seed(12345);
  std::vector<uint16_t> drawn;
  for (int i = 0; i < 4; ++i)
    drawn.push_back(BT::uTPRandom16());
  EXPECT_NE(drawn, foreseen);
}

}  // namespace
