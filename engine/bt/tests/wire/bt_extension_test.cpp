/*
 * Drives the extension pump by hand, without a session or a socket: extended messages go in
 * through HandleExtMsg, and a recording listener shows what comes out. Handshake tests compare
 * built bytes and decoded fields, and peer exchange tests compare delivered peers rendered as
 * text. The helpers that build the peer bytes and those that build the expected text follow the
 * same numbering, so they have to change together. The last group covers what the pump keeps
 * between messages: message ids, reassembly of slices, and the peer exchange interval.
 */
#include "engine/bt/wire/BTExtensionPump.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using BT::BTExtensionPump;
using BT::ExtHandShakeCase;
using BT::ExtensionPexNode;

// Copies each delivery, so the sizes of the two vectors count the callbacks and the tests can tell
// "not delivered" from "delivered with zero values".
struct Listener : BT::IBTExtensionPumpListener {
  std::vector<ExtHandShakeCase> infos;
  std::vector<std::vector<ExtensionPexNode>> lists;
  void OnRecvExtInfo(const ExtHandShakeCase& info) override { infos.push_back(info); }
  void OnRecvPEXInfo(const BT::PexNodeList& nodes) override { lists.emplace_back(nodes.begin(), nodes.end()); }
};

// Bencodes a byte string by its real size, so zero bytes inside are fine: three bytes abc give
// 3:abc, and an empty string gives 0:.
std::string Str(const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes; }

// A whole extended message (id byte and payload) handed over in one slice.
void Whole(BTExtensionPump& pump, uint8_t id, const std::string& payload) {
  std::string m(1, static_cast<char>(id));
  m += payload;
  // The arguments are the size of the whole message, the offset of this slice, the bytes, and the
  // slice size. The id byte counts toward both sizes.
  pump.HandleExtMsg(static_cast<uint32_t>(m.size()), 0, reinterpret_cast<const uint8_t*>(m.data()),
                    static_cast<uint32_t>(m.size()));
}

// The same message in slices of cut bytes.
void Sliced(BTExtensionPump& pump, uint8_t id, const std::string& payload, size_t cut) {
  std::string m(1, static_cast<char>(id));
  m += payload;
  for (size_t off = 0; off < m.size(); off += cut) {
    // The last slice takes what is left. The 19-byte message used further down, cut by 3, makes
    // six full slices and one of a single byte. A cut of 0 would never end the loop.
    const size_t n = std::min(cut, m.size() - off);
    pump.HandleExtMsg(static_cast<uint32_t>(m.size()), static_cast<uint32_t>(off),
                      reinterpret_cast<const uint8_t*>(m.data() + off), static_cast<uint32_t>(n));
  }
}

// Compact IPv4 entries 10.0.0.k:6880+k for k = 1..count.
std::string Peers4(int count) {
  std::string s;
  for (int k = 1; k <= count; ++k) {
    // Address and port both go in network order: for k = 1 the port 6881 is 0x1ae1, stored as 1a
    // e1.
    const uint8_t e[6] = {10, 0, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k),
                          static_cast<uint8_t>((6880 + k) >> 8), static_cast<uint8_t>(6880 + k)};
    // The length is given because the entries contain zero bytes, which would end a C string
    // early.
    s.append(reinterpret_cast<const char*>(e), 6);
  }
  return s;
}

TEST(ExtensionHandshakeBuilt, SessionCaseIsUtPexOneAndReqq128InKeyOrder) {
  ExtHandShakeCase c;
  c.utPex = 1;
  c.reqq = 128;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(BTExtensionPump::MakeHandShakePackage(c, &buffer, &length));
  // The leading zero byte is the extended id of a handshake. It is added as its own string, since
  // a literal that starts with a zero byte would be read as empty. Options left at their defaults
  // must not appear as keys.
  const std::string want = std::string(1, '\0') + "d1:md6:ut_pexi1ee4:reqqi128ee";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), want);
  // After a successful call the caller owns the array and has to release it with delete[].
  delete[] buffer;
}

TEST(ExtensionHandshakeBuilt, EveryOptionInBencodesKeyOrder) {
  ExtHandShakeCase c;
  c.utPex = 1;
  c.utMetadata = 2;
  c.port = 6881;
  c.reqq = 250;
  c.metadataSize = 31235;
  c.yourIp.SetIPv4(htonl(0x7f000001));
  c.yourIpPresent = 1;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(BTExtensionPump::MakeHandShakePackage(c, &buffer, &length));
  // The sorted order is m, metadata_size, p, reqq, yourip, with ut_metadata before ut_pex inside
  // m. The explicit 14 is ten characters of "6:yourip4:" plus four address bytes, two of which are
  // zero.
  const std::string want = std::string(1, '\0') +
                           "d1:md11:ut_metadatai2e6:ut_pexi1ee13:metadata_sizei31235e1:pi6881e4:reqqi250e" +
                           std::string("6:yourip4:\x7f\x00\x00\x01", 14) + "e";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), want);
  delete[] buffer;
}

struct HandshakeCase {
  const char* name;
  std::string payload;
  bool delivered;
  uint8_t utPex, utMetadata;
  uint16_t port, reqq;
  uint32_t metadataSize;
  uint8_t yourIpPresent;
};

class ExtensionHandshakeDecoded : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(ExtensionHandshakeDecoded, TakesTheFieldsItHolds) {
  const HandshakeCase& c = GetParam();
  Listener l;
  BTExtensionPump pump(&l);
  Whole(pump, 0, c.payload);
  ASSERT_EQ(l.infos.size(), c.delivered ? 1u : 0u);
  // The stored peer values are checked even when nothing was delivered, so a refused payload also
  // has to leave them all at zero.
  const ExtHandShakeCase& p = pump.PeerCase();
  EXPECT_EQ(p.utPex, c.utPex);
  EXPECT_EQ(p.utMetadata, c.utMetadata);
  EXPECT_EQ(p.port, c.port);
  EXPECT_EQ(p.reqq, c.reqq);
  EXPECT_EQ(p.metadataSize, c.metadataSize);
  EXPECT_EQ(p.yourIpPresent, c.yourIpPresent);
}

// Integers are cut to the field's width: 257 in 8 bits leaves 1, and 65537 and 65538 in 16 bits
// leave 1 and 2. A yourip of 4 or 16 bytes sets the present mark, while one of 5 bytes is passed
// over and the rest of the handshake still counts.
const HandshakeCase kHandshakes[] = {
    {"full", "d1:md6:ut_pexi3e11:ut_metadatai2ee1:pi51413e4:reqqi500e13:metadata_sizei777e6:yourip4:abcde", true, 3,
     2, 51413, 500, 777, 1},
    {"empty_m", "d1:mdee", true, 0, 0, 0, 0, 0, 0},
    {"no_m_changes_nothing", "d4:reqqi300ee", false, 0, 0, 0, 0, 0, 0},
    {"undecodable", "d1:md6:ut_pexi3e", false, 0, 0, 0, 0, 0, 0},
    {"not_a_dictionary", "li1ee", false, 0, 0, 0, 0, 0, 0},
    {"empty_payload", "", false, 0, 0, 0, 0, 0, 0},
    {"ipv6_yourip_only_marks_present", "d1:mde6:yourip16:0123456789abcdefe", true, 0, 0, 0, 0, 0, 1},
    {"odd_yourip_is_not_present", "d1:mde6:yourip5:abcdee", true, 0, 0, 0, 0, 0, 0},
    {"values_cut_to_their_width", "d1:md6:ut_pexi257ee1:pi65537e4:reqqi65538ee", true, 1, 0, 1, 2, 0, 0},
    {"string_values_are_not_integers", "d1:md6:ut_pex1:1e4:reqq3:500e", true, 0, 0, 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, ExtensionHandshakeDecoded, ::testing::ValuesIn(kHandshakes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExtensionHandshakeDecoded, ARepeatedHandshakeKeepsWhatItLacks) {
  Listener l;
  BTExtensionPump pump(&l);
  Whole(pump, 0, "d1:md6:ut_pexi3ee4:reqqi500ee");
  Whole(pump, 0, "d1:md11:ut_metadatai2eee");
  // Both handshakes are delivered, and the second delivery carries the merged state: its own
  // ut_metadata plus the ut_pex and reqq of the first.
  ASSERT_EQ(l.infos.size(), 2u);
  EXPECT_EQ(l.infos[1].utPex, 3);
  EXPECT_EQ(l.infos[1].utMetadata, 2);
  EXPECT_EQ(l.infos[1].reqq, 500);
}

struct PexCase {
  const char* name;
  std::string payload;
  // Delivered peers as "address:port" plus flag letters (e s u h r d).
  std::vector<std::string> want;
};

// The flag letters come in a fixed order, so an expected string has to list them in that order
// too.
std::string Describe(const ExtensionPexNode& n) {
  std::string s = IpAddrToString(n.address) + ":" + std::to_string(n.port);
  if (n.preferEncryption) s += " e";
  if (n.seed) s += " s";
  if (n.supportUtp) s += " u";
  if (n.supportHolePunch) s += " h";
  if (n.reachable) s += " r";
  if (n.dropped) s += " d";
  return s;
}

class PexDecoded : public ::testing::TestWithParam<PexCase> {};

TEST_P(PexDecoded, DeliversTheWellFormedKeys) {
  const PexCase& c = GetParam();
  Listener l;
  BTExtensionPump pump(&l);
  Whole(pump, BTExtensionPump::kOwnPexId, c.payload);
  std::vector<std::string> got;
  ASSERT_LE(l.lists.size(), 1u);
  if (!l.lists.empty()) {
    // A message that yields no peer gives no callback at all, rather than one with an empty list.
    ASSERT_FALSE(l.lists[0].empty());
    for (const ExtensionPexNode& n : l.lists[0])
      got.push_back(Describe(n));
  }
  EXPECT_EQ(got, c.want);
}

// These strings stand before the table because objects in one source file are initialised from top
// to bottom, and the table's rows are built from them.
const std::string kTwo = Peers4(2);
// Sixteen address bytes (4 + 11 zeros + 01) and the port 1a e1, which is 6881.
const std::string kV6 = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + std::string("\x01\x1a\xe1", 3);

std::vector<std::string> Expected(int count, const char* flags = "") {
  std::vector<std::string> out;
  for (int k = 1; k <= count; ++k)
    out.push_back("10.0." + std::to_string(k >> 8) + "." + std::to_string(k & 0xff) + ":" +
                  std::to_string(6880 + k) + flags);
  return out;
}

// An IPv4 list must be a multiple of 6 bytes and have one flag byte per peer, or its key is
// skipped whole. Flag byte 0x1f sets all five letters and 0x02 only s. The literal "\x01" is kept
// apart from "e" because e would be read as another hex digit. The cap of 50 is shared by added
// and added6.
const PexCase kPex[] = {
    {"two_added", "d5:added" + Str(kTwo) + "e", Expected(2)},
    {"thirteen_bytes_skipped_whole", "d5:added" + Str(kTwo + "x") + "e", {}},
    {"one_flag_for_two_skipped_whole", "d5:added" + Str(kTwo) + "7:added.f1:\x01" "e", {}},
    {"flags_per_peer",
     "d5:added" + Str(kTwo) + "7:added.f" + Str(std::string("\x1f\x02", 2)) + "e",
     {"10.0.0.1:6881 e s u h r", "10.0.0.2:6882 s"}},
    {"dropped_only", "d7:dropped" + Str(kTwo) + "e", Expected(2, " d")},
    {"ipv6_only", "d6:added6" + Str(kV6) + "e", {"2001:db8::1:6881"}},
    {"keys_in_table_order", "d7:dropped" + Str(Peers4(1)) + "5:added" + Str(kTwo) + "e",
     {"10.0.0.1:6881", "10.0.0.2:6882", "10.0.0.1:6881 d"}},
    {"empty_added", "d5:added0:e", {}},
    {"added_not_a_string", "d5:addedi5ee", {}},
    {"undecodable", "d5:added12:", {}},
    {"fifty_added_of_sixty", "d5:added" + Str(Peers4(60)) + "e", Expected(50)},
    {"added6_counts_toward_fifty", "d5:added" + Str(Peers4(50)) + "6:added6" + Str(kV6) + "e", Expected(50)},
};
INSTANTIATE_TEST_SUITE_P(Table, PexDecoded, ::testing::ValuesIn(kPex),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PexDecoded, DroppedPeersAreNotCappedButAddedAre) {
  Listener l;
  BTExtensionPump pump(&l);
  Whole(pump, BTExtensionPump::kOwnPexId, "d5:added" + Str(Peers4(80)) + "7:dropped" + Str(Peers4(60)) + "e");
  ASSERT_EQ(l.lists.size(), 1u);
  int added = 0, dropped = 0;
  for (const ExtensionPexNode& n : l.lists[0])
    (n.dropped ? dropped : added) += 1;
  EXPECT_EQ(added, 50);
  EXPECT_EQ(dropped, 60);
}

TEST(ExtensionMessages, OnlyTheAdvertisedPexIdIsPeerExchange) {
  Listener l;
  BTExtensionPump pump(&l);
  Whole(pump, 0, "d1:md6:ut_pexi3eee");
  const std::string pex = "d5:added" + Str(kTwo) + "e";
  // Each side numbers extensions for itself, so the 3 announced by the peer is for messages sent
  // to it.
  Whole(pump, 3, pex);  // the peer's own id for it: not ours
  EXPECT_TRUE(l.lists.empty());
  Whole(pump, BTExtensionPump::kOwnPexId, pex);
  EXPECT_EQ(l.lists.size(), 1u);
}

TEST(ExtensionMessages, SlicesArePutTogetherAndAnOversizedMessageIsDroppedWhole) {
  Listener l;
  BTExtensionPump pump(&l);
  // A handshake padded to exactly the largest kept size, in slices: taken.
  std::string hand = "d1:md6:ut_pexi3ee1:x";
  const size_t room = BTExtensionPump::kMaxKeptMessage - 1 - hand.size() - 1;
  // The padding string also needs its length digits and a colon. With a room of 16000, for
  // example, the pad is 15994 bytes, and "15994:" brings it back to 16000. This holds while both
  // numbers have equally many digits, which the assertion below checks.
  std::string pad(room - std::to_string(room).size() - 1, 'p');
  hand += Str(pad) + "e";
  ASSERT_EQ(hand.size() + 1, BTExtensionPump::kMaxKeptMessage);
  Sliced(pump, 0, hand, 1000);
  ASSERT_EQ(l.infos.size(), 1u);
  // One byte more, in slices: dropped, and the next message is handled.
  std::string big = "d1:md6:ut_pexi4ee1:x" + Str(pad + "q") + "e";
  ASSERT_EQ(big.size() + 1, BTExtensionPump::kMaxKeptMessage + 1);
  Sliced(pump, 0, big, 1000);
  EXPECT_EQ(l.infos.size(), 1u);
  // Small slices after the drop show that nothing of the oversized message is left in the
  // reassembly.
  Sliced(pump, 0, "d1:md6:ut_pexi5eee", 3);
  ASSERT_EQ(l.infos.size(), 2u);
  EXPECT_EQ(l.infos[1].utPex, 5);
}

TEST(ExtensionMessages, AnEmptyMessageIsIgnored) {
  Listener l;
  BTExtensionPump pump(&l);
  // Not even the extended id: the pump delivers one empty slice without bytes.
  pump.HandleExtMsg(0, 0, nullptr, 0);
  EXPECT_TRUE(l.infos.empty());
  Whole(pump, 0, "d1:mdee");
  EXPECT_EQ(l.infos.size(), 1u);
}

TEST(ExtensionMessages, PeerExchangeIsTakenOncePerIntervalFromAPeer) {
  Listener l;
  BTExtensionPump pump(&l);
  uint64_t now = 5000000;
  // The clock reads the local variable by reference, so adding to it moves the pump's time.
  pump.SetClock([&now] { return now; });
  const std::string pex = "d5:added" + Str(kTwo) + "e";
  Whole(pump, BTExtensionPump::kOwnPexId, pex);
  ASSERT_EQ(l.lists.size(), 1u);
  now += BTExtensionPump::kPexIntervalMs - 1;
  Whole(pump, BTExtensionPump::kOwnPexId, pex);
  EXPECT_EQ(l.lists.size(), 1u);
  // The refused message is counted but does not restart the interval: one millisecond later the
  // next one is taken, exactly at the limit.
  EXPECT_EQ(pump.PexThrottled(), 1u);
  now += 1;
  Whole(pump, BTExtensionPump::kOwnPexId, pex);
  EXPECT_EQ(l.lists.size(), 2u);
  // The interval runs from the last message taken.
  now += BTExtensionPump::kPexIntervalMs / 2;
  Whole(pump, BTExtensionPump::kOwnPexId, pex);
  EXPECT_EQ(l.lists.size(), 2u);
  EXPECT_EQ(pump.PexThrottled(), 2u);
}

}  // namespace
