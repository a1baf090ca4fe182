#include "engine/bt/wire/MessagePump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WireFeeder.h"

namespace {

using wire_test::Handshake;
using wire_test::Message;
using wire_test::PutU32;
using wire_test::WireFeeder;
using wire_test::WireLog;

const uint8_t kReserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0x01};
const uint8_t kHash[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const uint8_t kPeer[20] = {'-', 'Z', 'V', '0', '0', '1', '8', '-', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};

std::vector<std::string> Parse(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts, bool* ok) {
  WireLog log;
  BT::MessagePump pump(&log);
  WireFeeder feeder(pump);
  size_t at = 0;
  *ok = true;
  for (size_t i = 0; i <= cuts.size() && *ok; ++i) {
    const size_t end = i < cuts.size() ? cuts[i] : stream.size();
    *ok = feeder.Feed(stream.data() + at, end - at);
    at = end;
  }
  EXPECT_EQ(log.bad_slices, 0);
  return log.lines;
}

std::vector<std::string> ParseWhole(const std::vector<uint8_t>& stream, bool* ok) { return Parse(stream, {}, ok); }

TEST(MessagePumpHandshake, EveryCutOfTheHandshakeGivesTheSameTwoCalls) {
  const std::vector<uint8_t> hs = Handshake(kReserved, kHash, kPeer);
  bool ok = false;
  const std::vector<std::string> whole = ParseWhole(hs, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0], "hash 0000000000100001 0102030405060708090a0b0c0d0e0f1011121314");
  // Single bytes, and every single cut position.
  std::vector<size_t> bytes;
  for (size_t i = 1; i < hs.size(); ++i)
    bytes.push_back(i);
  EXPECT_EQ(Parse(hs, bytes, &ok), whole);
  EXPECT_TRUE(ok);
  for (size_t cut = 1; cut < hs.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Parse(hs, {cut}, &ok), whole);
    EXPECT_TRUE(ok);
  }
}

TEST(MessagePumpHandshake, AnotherProtocolStringIsRefusedAtItsFirstDifferingByte) {
  struct Case {
    const char* protocol;
    uint32_t consumed;  // what the pump takes of the whole handshake before refusing
  };
  const Case kCases[] = {
      {"\x13" "BitTorrent protocoL", 0},
      {"\x13" "bitTorrent protocol", 0},
      {"\x12" "BitTorrent protocol", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.protocol + 1);
    std::vector<uint8_t> hs = Handshake(kReserved, kHash, kPeer);
    std::memcpy(hs.data(), c.protocol, 20);
    WireLog log;
    BT::MessagePump pump(&log);
    EXPECT_EQ(pump.PushHandShake(hs.data(), static_cast<uint32_t>(hs.size())), c.consumed);
    EXPECT_TRUE(log.lines.empty());
  }
  // Split: the matching prefix is taken, the differing byte is not.
  std::vector<uint8_t> hs = Handshake(kReserved, kHash, kPeer);
  hs[19] = 'L';
  WireLog log;
  BT::MessagePump pump(&log);
  EXPECT_EQ(pump.PushHandShake(hs.data(), 10), 10u);
  EXPECT_EQ(pump.PushHandShake(hs.data() + 10, static_cast<uint32_t>(hs.size() - 10)), 0u);
  EXPECT_TRUE(pump.HasStage());
  EXPECT_TRUE(log.lines.empty());
}

// Length rules per id: the header length and exact or at least; piece blocks at most
// 16,384 bytes.
struct LengthCase {
  uint8_t id;
  uint32_t length;
  bool valid;
};
const LengthCase kLengthCases[] = {
    {0, 1, true},  {0, 2, false},  {1, 1, true},   {2, 1, true},   {3, 1, true},    {3, 5, false},
    {4, 5, true},  {4, 6, false},  {4, 4, false},  {5, 1, true},   {5, 100, true},  {6, 13, true},
    {6, 12, false}, {6, 14, false}, {7, 9, true},   {7, 8, false},  {7, 9 + 16384, true},
    {7, 9 + 16385, false},         {7, 0xffffffffu, false},        {8, 13, true},   {8, 17, false},
    {9, 3, true},  {9, 2, false},  {9, 4, false},  {10, 1, true},  {19, 30, true},  {20, 1, true},
    {20, 2000, true},              {25, 1, true},  {25, 70000, true},               {255, 1, true},
    {0, 0, false}, {25, 0, false},
};
class MessagePumpLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MessagePumpLength, FitsTheTable) {
  const LengthCase& c = GetParam();
  WireLog log;
  BT::MessagePump pump(&log);
  pump.Reset();
  pump.SetMsgLength(c.length);
  EXPECT_EQ(pump.IsValidMsg(c.id), c.valid);
  if (c.length == 0)
    return;
  // The same through the stream: an invalid length consumes nothing of the id byte on.
  const uint8_t id = c.id;
  EXPECT_EQ(pump.PushData(&id, 1) != 0 || !pump.HasStage(), c.valid);
}
INSTANTIATE_TEST_SUITE_P(Table, MessagePumpLength, ::testing::ValuesIn(kLengthCases));

std::vector<uint8_t> AfterHandshake(const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<uint8_t> s = Handshake(kReserved, kHash, kPeer);
  for (const auto& m : messages)
    s.insert(s.end(), m.begin(), m.end());
  return s;
}

std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values)
    PutU32(b, v);
  return b;
}

TEST(MessagePumpMessages, EdgeCasesOfTheTable) {
  bool ok = false;
  // A have of length 6 is refused.
  std::vector<uint8_t> have6 = Message(4, {0, 0, 0, 7, 9});
  auto lines = ParseWhole(AfterHandshake({have6}), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines.size(), 2u);
  // A piece of length 9 carries an empty block, delivered once.
  lines = ParseWhole(AfterHandshake({Message(7, Fields({3, 16384}))}), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "piece 3/16384/0 0:");
  // A request split 1 + 12 after its length gives one call.
  const std::vector<uint8_t> request = Message(6, Fields({1, 2, 16384}));
  const std::vector<uint8_t> stream = AfterHandshake({request});
  const size_t first = stream.size() - 13;
  lines = Parse(stream, {first, first + 1}, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "request 1/2/16384");
  // Id 25 with length 1: an unassigned message with an empty payload.
  lines = ParseWhole(AfterHandshake({Message(25, {})}), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "unknown 25 0:");
  // A keep-alive, a port, a cancel.
  lines = ParseWhole(AfterHandshake({{0, 0, 0, 0}, Message(9, {0x1a, 0xe1}), Message(8, Fields({5, 6, 7}))}), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "keepalive");
  EXPECT_EQ(lines[3], "port 6881");
  EXPECT_EQ(lines[4], "cancel 5/6/7");
}

TEST(MessagePumpMessages, APieceLongerThanTheLargestBlockIsRefusedBeforeAnyOfItsBytes) {
  std::vector<uint8_t> body = Fields({0, 0});
  body.resize(8 + 16385, 0xab);
  bool ok = true;
  const auto lines = ParseWhole(AfterHandshake({Message(7, body)}), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines.size(), 2u);  // the handshake only: no slice of the block got through
  // The largest block passes whole.
  body.resize(8 + 16384);
  const auto full = ParseWhole(AfterHandshake({Message(7, body)}), &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[2].size(), std::string("piece 0/0/16384 16384:").size() + 2 * 16384);
}

TEST(MessagePumpMessages, ThePumpNeverConsumesPastTheMessage) {
  // Two messages pushed at once: the first push stops at the first message's end, so
  // the bytes left over begin with the next length.
  WireLog log;
  BT::MessagePump pump(&log);
  const std::vector<uint8_t> hs = Handshake(kReserved, kHash, kPeer);
  std::vector<uint8_t> more = hs;
  more.push_back(0);
  ASSERT_EQ(pump.PushHandShake(more.data(), static_cast<uint32_t>(more.size())), hs.size());
  const std::vector<uint8_t> have = {4, 0, 0, 0, 9, 0, 0, 0, 1, 2};
  pump.SetMsgLength(5);
  EXPECT_EQ(pump.PushData(have.data(), static_cast<uint32_t>(have.size())), 5u);
  EXPECT_FALSE(pump.HasStage());
  std::vector<uint8_t> bitfield = {5, 0xff, 0x80, 0, 0, 0, 1};
  pump.SetMsgLength(3);
  EXPECT_EQ(pump.PushData(bitfield.data(), static_cast<uint32_t>(bitfield.size())), 3u);
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[2], "have 9");
  EXPECT_EQ(log.lines[3], "bitfield 2:ff80");
}

// A generated stream of every kind of message, cut at random places and at every
// single place: the receiver sees the same calls (payload slices joined) as for the
// whole stream.
std::vector<uint8_t> RandomStream(std::mt19937& rng, int messages) {
  std::vector<std::vector<uint8_t>> list;
  auto bytes = [&rng](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b)
      x = static_cast<uint8_t>(rng());
    return b;
  };
  for (int i = 0; i < messages; ++i) {
    switch (rng() % 12) {
      case 0: list.push_back(Message(static_cast<uint8_t>(rng() % 4), {})); break;
      case 1: list.push_back(Message(4, Fields({static_cast<uint32_t>(rng())}))); break;
      case 2: list.push_back(Message(5, bytes(rng() % 40))); break;
      case 3: list.push_back(Message(6, Fields({static_cast<uint32_t>(rng()), 0, 16384}))); break;
      case 4: {
        std::vector<uint8_t> body = Fields({static_cast<uint32_t>(rng() % 100), static_cast<uint32_t>(rng() % 5) * 16384});
        const auto block = bytes(rng() % 3 == 0 ? 0 : rng() % 3000);
        body.insert(body.end(), block.begin(), block.end());
        list.push_back(Message(7, body));
        break;
      }
      case 5: list.push_back(Message(8, Fields({1, 2, 3}))); break;
      case 6: list.push_back(Message(9, bytes(2))); break;
      case 7: list.push_back({0, 0, 0, 0}); break;
      case 8: list.push_back(Message(20, bytes(rng() % 60))); break;
      case 9: list.push_back(Message(static_cast<uint8_t>(10 + rng() % 10), bytes(rng() % 20))); break;
      default: list.push_back(Message(static_cast<uint8_t>(21 + rng() % 235), bytes(rng() % 20))); break;
    }
  }
  return AfterHandshake(list);
}

TEST(MessagePumpModel, EveryCutOfAStreamGivesTheCallsOfTheWholeStream) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::vector<uint8_t> stream = RandomStream(rng, 30);
    bool ok = false;
    const auto whole = ParseWhole(stream, &ok);
    ASSERT_TRUE(ok);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      for (size_t at = 0;;) {
        at += 1 + rng() % (round < 10 ? 7 : 700);
        if (at >= stream.size())
          break;
        cuts.push_back(at);
      }
      ASSERT_EQ(Parse(stream, cuts, &ok), whole);
      ASSERT_TRUE(ok);
    }
  }
  // Every single cut of one shorter stream.
  std::mt19937 rng(99);
  const std::vector<uint8_t> stream = RandomStream(rng, 12);
  bool ok = false;
  const auto whole = ParseWhole(stream, &ok);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_EQ(Parse(stream, {cut}, &ok), whole) << cut;
    ASSERT_TRUE(ok);
  }
}

}  // namespace
