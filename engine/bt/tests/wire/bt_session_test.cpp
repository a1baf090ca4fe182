// The peer session on a recording fake connection: the test plays the peer by feeding
// bytes to the session and reads back what the session sent.
#include "engine/bt/wire/BTPipeSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostilePeer.h"
#include "RecordingConnection.h"
#include "RecordingPipe.h"
#include "WireFeeder.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"

namespace {

using BT::BTPipeSession;
using BT::Request;
using wire_test::Message;
using wire_test::RecordingConnection;
using wire_test::RecordingPipe;

using FakeModule = wire_test::RecordingModule;
constexpr const uint8_t* kOwnPeerId = wire_test::RecordingModule::kPeerId;

// One sent message: id (-1 keep-alive) and body.
struct Sent {
  int id;
  std::vector<uint8_t> body;
};

// Reads four bytes as a big-endian number, the byte order of lengths and indexes on the wire: {0,
// 4, 0, 0} gives 262144. The caller must make sure that four bytes are there.
uint32_t U32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// Besides message bodies, the tests use this for bare length words: Body({0}) is a whole
// keep-alive, and Body({2}) is the start of a message of two bytes.
std::vector<uint8_t> Body(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    wire_test::PutU32(b, w);
  return b;
}

// A session on a fake connection over a torrent of total bytes, with its pipe.
class Rig {
 public:
  Rig(uint64_t total, uint64_t pieceLength)
      : text_(HostileTorrent(total, pieceLength)), torrent_(text_.data(), static_cast<uint32_t>(text_.size())) {
    // The factory has to be in place before the session is built, because the fake connection is
    // picked up through Last() right after the constructor. All three settings are static, so they
    // point at the module and clock of the newest Rig.
    BTPipeSession::SetConnectionFactory(&RecordingConnection::MakeFake);
    BTPipeSession::s_protocolCtx = &module;
    BTPipeSession::s_clockGroup = &clock;
    BT::ConnectionContext c;
    c.address.SetIPv4(htonl(0x0a000005));
    c.port = htons(6881);
    session = new BTPipeSession(&torrent_, c, &pipe);
    conn = RecordingConnection::Last();
    pipe.session = session;
    pipe.Expect(total);
  }
  // The session goes first, in the destructor body, while the pipe, clock and module it works with
  // are still alive as members.
  ~Rig() {
    session->CloseInput();
    delete session;
    BTPipeSession::SetConnectionFactory(nullptr);
    BTPipeSession::s_protocolCtx = nullptr;
    BTPipeSession::s_clockGroup = nullptr;
  }
  Velmoraz& torrent() { return torrent_; }

  void Feed(const std::vector<uint8_t>& bytes) {
    session->OnReceive(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Connects and feeds the peer's handshake (extension bit as given).
  void Handshaken(bool extensions = true) {
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_TRUE(torrent_.IsLoaded());
    session->Connect();
    session->OnConnect(0);
    uint8_t reserved[8] = {};
    // Bit 0x10 of reserved byte 5 is how a BitTorrent handshake announces the extension protocol.
    if (extensions)
      reserved[5] = 0x10;
    // The id is 20 characters; the array needs a 21st place for the terminator of the literal.
    const uint8_t peer[21] = "-XX0001-peerpeerpeer";
    Feed(wire_test::Handshake(reserved, torrent_.getInfoHash(), peer));
  }
  // The leading 0 is the extended message id of the handshake itself, and the bencoded dictionary
  // follows it. Call this after Handshaken, since the session expects the plain handshake first.
  void ExtHandshake(const std::string& dict) {
    std::vector<uint8_t> b(1, 0);
    b.insert(b.end(), dict.begin(), dict.end());
    Feed(Message(20, b));
  }
  // Bitfield of every piece, then unchoke.
  void Seeding() {
    const uint32_t pieces = torrent_.getPieceCount();
    std::vector<uint8_t> bits((pieces + 7) / 8, 0xff);
    if (pieces % 8 != 0)
      bits.back() = static_cast<uint8_t>(0xff << (8 - pieces % 8));
    Feed(Message(5, bits));
    Feed(Message(1, {}));
  }
  // A valid piece message whose data is the torrent content at that place: index 1 and begin 16384
  // with pieces of 262144 bytes give content from offset 278528. Any length is accepted, so a test
  // can also build a block that matches no request. The data starts 13 bytes in, after the length
  // word, the id, index and begin.
  std::vector<uint8_t> Piece(uint32_t index, uint32_t begin, uint32_t length) {
    std::vector<uint8_t> b = Body({index, begin});
    const std::vector<uint8_t> data = HostilePeer::Content(uint64_t{index} * torrent_.getPieceLength() + begin, length);
    b.insert(b.end(), data.begin(), data.end());
    return Message(7, b);
  }

  // The messages sent after the handshake, in order (sends joined).
  std::vector<Sent> Messages(size_t fromSend = 0) const {
    // Sends are joined because a message may be spread over several of them: our extended
    // handshake goes out as a head and a separate payload. For the same reason fromSend has to be
    // a send that begins a message.
    std::vector<uint8_t> all;
    for (size_t i = fromSend; i < conn->sends.size(); ++i)
      all.insert(all.end(), conn->sends[i].begin(), conn->sends[i].end());
    size_t at = 0;
    // The handshake has no length word and must be stepped over, or its first bytes would be read
    // as one. Only a list read from the first send can start with it.
    if (fromSend == 0 && all.size() >= 68 && all[0] == 19)
      at = 68;
    std::vector<Sent> out;
    // The loop takes the stream to hold whole messages; it checks that the length word is there,
    // but not the body behind it.
    while (at + 4 <= all.size()) {
      const uint32_t length = U32(&all[at]);
      if (length == 0) {
        out.push_back({-1, {}});
        at += 4;
        continue;
      }
      // The length counts the id but not itself. A request has length 13: the id is at +4, its 12
      // body bytes run from +5 to +16, and the next message starts at +17.
      out.push_back({all[at + 4], std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                                       all.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
      at += 4 + length;
    }
    return out;
  }
  // Reads three words from each body, so it suits only requests (6) and cancels (8); a shorter
  // body, such as that of a have, would be read past its end.
  std::vector<Request> SentOf(int id, size_t fromSend = 0) const {
    std::vector<Request> out;
    for (const Sent& m : Messages(fromSend))
      if (m.id == id)
        out.push_back({U32(&m.body[0]), U32(&m.body[4]), U32(&m.body[8])});
    return out;
  }

  FakeModule module;
  BT::Clock clock{90000};
  RecordingPipe pipe;
  BTPipeSession* session = nullptr;
  // Not owned: Rig never deletes it, and tests still read its counters after the session has
  // closed.
  RecordingConnection* conn = nullptr;

 private:
  // Must stay declared before torrent_. Members are initialised in declaration order, and torrent_
  // is built from the bytes of this string.
  std::string text_;
  Velmoraz torrent_;
};

// Sixteen blocks of 16384 bytes. The last block of a piece therefore begins at 245760, a number
// that returns in the request table.
constexpr uint64_t kPiece = 262144;

// ---- Handshake ----

TEST(SessionHandshake, OursIsOneSendOfProtocolReservedHashAndPeerId) {
  Rig rig(4 * kPiece, kPiece);
  rig.session->Connect();
  rig.session->OnConnect(0);
  ASSERT_EQ(rig.pipe.connectResult, 0);
  ASSERT_EQ(rig.conn->sends.size(), 1u);
  const std::vector<uint8_t>& h = rig.conn->sends[0];
  // 68 is 1 length byte, 19 characters, 8 reserved bytes, 20 bytes of info hash and 20 of peer id,
  // which puts the fields checked below at offsets 20, 28 and 48.
  ASSERT_EQ(h.size(), 68u);
  // The literal is in two parts because a hex escape takes in every hex digit that follows, and
  // the B of BitTorrent is one.
  EXPECT_EQ(std::string(h.begin(), h.begin() + 20), std::string("\x13" "BitTorrent protocol"));
  // 0x10 in byte 5 announces the extension protocol and 0x01 in byte 7 announces DHT.
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 20, h.begin() + 28),
            std::vector<uint8_t>({0, 0, 0, 0, 0, 0x10, 0, 0x01}));
  EXPECT_EQ(0, std::memcmp(&h[28], rig.torrent().getInfoHash(), 20));
  EXPECT_EQ(0, std::memcmp(&h[48], kOwnPeerId, 20));
}

TEST(SessionHandshake, APeerWithExtensionsGetsOurExtendedHandshakeAsHeadAndPayload) {
  Rig rig(4 * kPiece, kPiece);
  rig.Handshaken(true);
  EXPECT_TRUE(rig.session->IsHandshakeComplete());
  EXPECT_EQ(0, std::memcmp(rig.session->PeerId(), "-XX0001-peerpeerpeer", 20));
  // Our handshake, then the head and the payload of the extended handshake.
  ASSERT_EQ(rig.conn->sends.size(), 3u);
  // The zero byte is added as its own string, since a terminator inside the literal would end it
  // early.
  const std::string payload = std::string(1, '\0') + "d1:md6:ut_pexi1ee4:reqqi128ee";
  // The length word counts the id as well: the payload is 30 bytes, so the word is 31 and the
  // whole head is 5 bytes.
  std::vector<uint8_t> head = Body({static_cast<uint32_t>(payload.size() + 1)});
  head.push_back(20);
  EXPECT_EQ(rig.conn->sends[1], head);
  EXPECT_EQ(std::string(rig.conn->sends[2].begin(), rig.conn->sends[2].end()), payload);
  EXPECT_EQ(rig.pipe.events, (std::vector<std::string>{"connect 0", "handshake"}));
  // The keep-alive watch runs from the handshake on.
  EXPECT_EQ(rig.clock.Watchers(), 1u);
  // One tick with nothing else sent gives one keep-alive, which is a bare length word of zero.
  rig.clock.OnTick();
  ASSERT_EQ(rig.conn->sends.size(), 4u);
  EXPECT_EQ(rig.conn->sends[3], std::vector<uint8_t>(4, 0));
  // Closing must also take the session off the clock, or later ticks would still reach it.
  rig.session->CloseSession();
  EXPECT_EQ(rig.clock.Watchers(), 0u);
}

TEST(SessionHandshake, APeerWithoutExtensionsGetsNoExtendedHandshake) {
  Rig rig(4 * kPiece, kPiece);
  rig.Handshaken(false);
  EXPECT_TRUE(rig.session->IsHandshakeComplete());
  EXPECT_EQ(rig.conn->sends.size(), 1u);
}

struct BreakCase {
  // Becomes part of the test name, so it may hold only letters, digits and underscores and must be
  // unique in the table.
  const char* name;
  // What the peer sends after the session connected (built from the rig).
  std::vector<uint8_t> (*stream)(Rig& rig);
  int32_t code;
};

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
// What the peer sends, not our side: a handshake with the right info hash, which the session
// accepts. Cases either damage one byte of it or append the message under test.
std::vector<uint8_t> OwnHandshake(Rig& rig) {
  const uint8_t reserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};
  const uint8_t peer[20] = {};
  return wire_test::Handshake(reserved, rig.torrent().getInfoHash(), peer);
}
// The length word promises the full payload, but only 64 bytes of it follow. The session must
// therefore refuse the message from its announced length, without waiting for the rest.
std::vector<uint8_t> ExtMessage(uint32_t payload) {
  std::vector<uint8_t> m = Body({payload + 1});
  m.push_back(20);
  m.resize(m.size() + 64, 0);  // the start of the payload only
  return m;
}
// Same cut-off form as ExtMessage for a free choice of id; a test that needs the complete message
// resizes the result.
std::vector<uint8_t> Unknown(uint8_t id, uint32_t payload) {
  std::vector<uint8_t> m = Body({payload + 1});
  m.push_back(id);
  m.resize(m.size() + 64, 0);
  return m;
}

// The torrent of these cases has 4 pieces, so have 4 is one past the last index, and the right
// bitfield is the single byte 0xf0. An unchoke has length 1, so a length of 2 is wrong for it. A
// bitfield is accepted only once and only before any have; the last two bitfield cases are well
// formed and break on order alone.
const BreakCase kBreaks[] = {
    {"bad_protocol_string",
     [](Rig& rig) {
       auto h = OwnHandshake(rig);
       // Offset 19 is the last character of the protocol string, so a comparison that stops one
       // byte short would miss it.
       h[19] = 'X';
       return h;
     },
     BT_ERR_PROTOCOL},
    {"other_info_hash",
     [](Rig& rig) {
       auto h = OwnHandshake(rig);
       // The info hash fills offsets 28 to 47, so this flips one bit in its third byte.
       h[30] ^= 1;
       return h;
     },
     BT_ERR_PROTOCOL},
    {"bad_length_for_its_id", [](Rig& rig) { return Join({OwnHandshake(rig), Body({2}), {1, 0}}); },
     BT_ERR_PROTOCOL},
    {"have_of_the_piece_count", [](Rig& rig) { return Join({OwnHandshake(rig), Message(4, Body({4}))}); },
     BT_ERR_HAVE_RANGE},
    {"bitfield_one_byte_long", [](Rig& rig) { return Join({OwnHandshake(rig), Message(5, {0xf0, 0})}); },
     BT_ERR_BITFIELD},
    {"bitfield_twice",
     [](Rig& rig) { return Join({OwnHandshake(rig), Message(5, {0xf0}), Message(5, {0xf0})}); }, BT_ERR_BITFIELD},
    {"bitfield_after_have",
     [](Rig& rig) { return Join({OwnHandshake(rig), Message(4, Body({1})), Message(5, {0xf0})}); },
     BT_ERR_BITFIELD},
    {"unknown_of_1_MiB_and_a_byte", [](Rig& rig) { return Join({OwnHandshake(rig), Unknown(14, 1048577)}); },
     BT_ERR_UNKNOWN_TOO_LONG},
    {"extended_of_1_MiB_and_a_byte", [](Rig& rig) { return Join({OwnHandshake(rig), ExtMessage(1048577)}); },
     BT_ERR_UNKNOWN_TOO_LONG},
    {"extended_of_2_MiB", [](Rig& rig) { return Join({OwnHandshake(rig), ExtMessage(2097152)}); },
     BT_ERR_UNKNOWN_TOO_LONG},
};

class SessionBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(SessionBreaks, WithItsCodeAndClosesTheConnection) {
  Rig rig(4 * kPiece, kPiece);
  rig.session->Connect();
  rig.session->OnConnect(0);
  const std::vector<uint8_t> stream = GetParam().stream(rig);
  // Byte by byte: the code must not depend on how the stream is cut.
  for (uint8_t b : stream) {
    rig.session->OnReceive(0, &b, 1);
    if (rig.pipe.broken)
      break;
  }
  EXPECT_TRUE(rig.pipe.broken);
  EXPECT_EQ(rig.pipe.breakCode, GetParam().code);
  EXPECT_TRUE(rig.session->IsClosed());
  // Exactly one close: a break must not close the connection a second time.
  EXPECT_EQ(rig.conn->closes, 1);
  // A closed session reports nothing more.
  rig.session->OnReceive(BT_ERR_NOT_CONNECTED, nullptr, 0);
  // The receive error above carries another code than most cases, and it must not add an event
  // behind the break.
  EXPECT_EQ(rig.pipe.events.back(), "break " + std::to_string(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Table, SessionBreaks, ::testing::ValuesIn(kBreaks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionLimits, MessagesOfExactly1MiBAreSkippedAndTheSessionGoesOn) {
  Rig rig(4 * kPiece, kPiece);
  rig.Handshaken();
  std::vector<uint8_t> big = Unknown(14, 1048576);
  // Unknown gives only the first 64 bytes; here the whole message is needed, because the session
  // has to count its way past the body.
  big.resize(4 + 1 + 1048576, 0);
  rig.Feed(big);
  // 1048577 is the id plus a payload of exactly 1 MiB, the largest that is let through.
  std::vector<uint8_t> ext = Body({1048577});
  ext.push_back(20);
  ext.resize(4 + 1048577, 0);
  rig.Feed(ext);
  // Shows that the skipping ended on the right byte: if it were off by one, this have would not be
  // parsed. Piece 3 starts at 3 * 262144 = 786432.
  rig.Feed(Message(4, Body({3})));
  EXPECT_FALSE(rig.pipe.broken);
  EXPECT_EQ(rig.pipe.events.back(), "have 786432+262144");
}

TEST(SessionLimits, AnEmptyExtendedMessageIsIgnored) {
  Rig rig(4 * kPiece, kPiece);
  rig.Handshaken();
  // Such a message lacks even the extended id byte, so there is nothing to dispatch on. The
  // handshake after it must still take effect.
  rig.Feed(Message(20, {}));
  rig.ExtHandshake("d1:mde4:reqqi64ee");
  EXPECT_FALSE(rig.pipe.broken);
  EXPECT_EQ(rig.session->RequestLimit(), 64);
}

TEST(SessionFailures, AConnectFailureClosesAndReportsTheCode) {
  Rig rig(4 * kPiece, kPiece);
  rig.session->Connect();
  rig.session->OnConnect(9981);
  // A failed connect is reported by the connect event alone, with no break event after it.
  EXPECT_EQ(rig.pipe.events, (std::vector<std::string>{"connect 9981"}));
  EXPECT_TRUE(rig.session->IsClosed());
  EXPECT_EQ(rig.conn->closes, 1);
}

TEST(SessionFailures, AReceiveErrorAndAFailedSendBreakWithTheirCodes) {
  {
    Rig rig(4 * kPiece, kPiece);
    rig.Handshaken();
    rig.session->OnReceive(140008, nullptr, 0);
    EXPECT_EQ(rig.pipe.breakCode, 140008);
  }
  {
    Rig rig(4 * kPiece, kPiece);
    rig.Handshaken();
    // The failure shows up inside the SendInterested call, so the session is already closed when
    // that call returns.
    rig.conn->failWith = BT_ERR_NOT_CONNECTED;
    rig.session->SendInterested();
    EXPECT_EQ(rig.pipe.breakCode, BT_ERR_NOT_CONNECTED);
    EXPECT_TRUE(rig.session->IsClosed());
  }
}

// ---- Announcements ----

TEST(SessionAnnouncements, HaveUpToTheLastPieceAndBitfieldsShortOrInSlices) {
  Rig rig(4 * kPiece + 100, kPiece);  // 5 pieces
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.Feed(Message(4, Body({4})));
  EXPECT_FALSE(rig.pipe.broken);
  ASSERT_EQ(rig.pipe.haves.size(), 1u);
  // The last piece holds only 100 bytes, yet the announced range has the full piece length: it is
  // not cut at the end of the torrent.
  EXPECT_EQ(rig.pipe.haves[0], range(4 * kPiece, kPiece));
  EXPECT_TRUE(BT::HasBit(rig.session->PeerBitField(), 4));

  // A bitfield one byte: pieces 0 and 2; shorter than expected is fine (1 of 1 here);
  // fed a byte at a time.
  Rig rig2(20 * kPiece, kPiece);  // 3 bytes expected
  rig2.Handshaken();
  rig2.pipe.interestOnAnnounce = false;
  for (uint8_t b : Message(5, {0xa0}))
    rig2.session->OnReceive(0, &b, 1);
  EXPECT_FALSE(rig2.pipe.broken);
  EXPECT_EQ(rig2.pipe.bitfieldRanges, (std::vector<range>{range(0, kPiece), range(2 * kPiece, kPiece)}));
  ASSERT_NE(rig2.session->PeerBitField(), nullptr);
  // The one byte received is stored at the full length of 3 for 20 pieces, and the missing bytes
  // count as pieces the peer lacks.
  EXPECT_EQ(rig2.session->PeerBitField()->count, 3u);
  EXPECT_EQ(rig2.session->PeerBitField()->bits[1], 0);
  EXPECT_EQ(rig2.session->PeerBitField()->bits[2], 0);
}

TEST(SessionAnnouncements, ChokeUnchokeAndInterestOnlyActOnChanges) {
  Rig rig(4 * kPiece, kPiece);
  rig.Handshaken();
  // The peer counts as choking from the start, so the first choke changes nothing. Of the five
  // messages only the second and the fourth are changes.
  rig.Feed(Join({Message(0, {}), Message(1, {}), Message(1, {}), Message(0, {}), Message(0, {})}));
  EXPECT_EQ(rig.pipe.chokes, 1);
  EXPECT_EQ(rig.pipe.unchokes, 1);
  // Each of the three interest messages is a change, hence 2 and 1 below. The port is big-endian:
  // 0x1ae1 is 6881.
  rig.Feed(Join({Message(2, {}), Message(3, {}), Message(2, {}), Message(9, {0x1a, 0xe1})}));
  EXPECT_TRUE(rig.session->IsPeerInterested());
  EXPECT_EQ(rig.module.interested, 2);
  EXPECT_EQ(rig.module.notInterested, 1);
  EXPECT_EQ(rig.module.ports, std::vector<uint16_t>{6881});
  // The peer's requests and cancels end at once: nothing is sent back.
  const size_t sends = rig.conn->sends.size();
  rig.Feed(Join({Message(6, Body({0, 0, 16384})), Message(8, Body({0, 0, 16384}))}));
  EXPECT_EQ(rig.conn->sends.size(), sends);
  EXPECT_FALSE(rig.pipe.broken);
}

// ---- Requests ----

struct SplitCase {
  const char* name;
  uint64_t total;
  uint64_t pieceLength;
  const char* extHandshake;  // null: none
  std::vector<range> ranges;
  uint16_t limit;
  // The requests (all of them when few; else the count with the first and last).
  std::vector<Request> want;
  // Also selects the check: if it equals the size of want, all requests are compared, otherwise
  // want holds just the first and the last.
  size_t wantCount;
  // Ranges that are done with, including those that lie outside the torrent and so need no
  // request.
  uint32_t wantWhole;
  // Bytes already asked of the first range that is not done, for example 16 * 16384 = 262144 when
  // the limit of 16 stops a longer range.
  uint64_t wantPart;
};

// Blocks are cut from the start of the range, at most 16384 bytes each, and also at piece ends.
// The first case covers 252144 to 292144: 10000 bytes finish piece 0, then 16384 and the remaining
// 13616 come from piece 1. The limit is 16 until the peer sends a reqq above 0, and 128 at most.
// With 50, the last block is number 49, which is 3 * 16 + 1, so piece 3 at 16384.
const SplitCase kSplits[] = {
    {"crossing_a_piece_boundary", 4 * kPiece, kPiece, nullptr, {range(kPiece - 10000, 40000)}, 16,
     {{0, 252144, 10000}, {1, 0, 16384}, {1, 16384, 13616}}, 3, 1, 0},
    {"limit_16_stops_a_MiB", 8 * kPiece, kPiece, nullptr, {range(0, 1048576)}, 16,
     {{0, 0, 16384}, {0, 245760, 16384}}, 16, 0, 262144},
    {"reqq_500_gives_128", 32 * kPiece, kPiece, "d1:mde4:reqqi500ee", {range(0, 8 * 1048576)}, 128,
     {{0, 0, 16384}, {7, 245760, 16384}}, 128, 0, 2097152},
    {"reqq_0_keeps_16", 8 * kPiece, kPiece, "d1:mde4:reqqi0ee", {range(0, 1048576)}, 16,
     {{0, 0, 16384}, {0, 245760, 16384}}, 16, 0, 262144},
    {"no_reqq_keeps_16", 8 * kPiece, kPiece, "d1:mdee", {range(0, 1048576)}, 16,
     {{0, 0, 16384}, {0, 245760, 16384}}, 16, 0, 262144},
    {"reqq_50", 8 * kPiece, kPiece, "d1:mde4:reqqi50ee", {range(0, 2 * 1048576)}, 50,
     {{0, 0, 16384}, {3, 16384, 16384}}, 50, 0, 819200},
    {"open_range_stops_at_the_end", 3 * 32768 + 5000, 32768, "d1:mde4:reqqi500ee", {range(0, range::nlength)}, 128,
     {{0, 0, 16384}, {0, 16384, 16384}, {1, 0, 16384}, {1, 16384, 16384}, {2, 0, 16384}, {2, 16384, 16384},
      {3, 0, 5000}},
     7, 1, 0},
    {"range_running_past_the_end_is_cut", 3 * 32768 + 5000, 32768, nullptr, {range(3 * 32768, 20000)}, 16,
     {{3, 0, 5000}}, 1, 1, 0},
    {"short_last_piece_of_an_open_range", kPiece + 20000, kPiece, nullptr, {range(kPiece, range::nlength)}, 16,
     {{1, 0, 16384}, {1, 16384, 3616}}, 2, 1, 0},
    {"ranges_at_or_past_the_end_ask_nothing", 3 * 32768 + 5000, 32768, nullptr,
     {range(3 * 32768 + 5000, 100), range(3 * 32768 + 6000, range::nlength)}, 16, {}, 0, 2, 0},
    {"limit_reached_at_a_range_end", 8 * kPiece, kPiece, nullptr, {range(0, 16 * 16384), range(1048576, 100)}, 16,
     {{0, 0, 16384}, {0, 245760, 16384}}, 16, 1, 0},
    {"several_ranges_in_order", 8 * kPiece, kPiece, nullptr, {range(100, 50), range(kPiece, 16385)}, 16,
     {{0, 100, 50}, {1, 0, 16384}, {1, 16384, 1}}, 3, 2, 0},
};

class SessionSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SessionSplits, RequestsBlocksOnePerSendUnderTheLimitAndInsideTheTorrent) {
  const SplitCase& c = GetParam();
  Rig rig(c.total, c.pieceLength);
  rig.Handshaken();
  if (c.extHandshake != nullptr)
    rig.ExtHandshake(c.extHandshake);
  EXPECT_EQ(rig.session->RequestLimit(), c.limit);
  rig.pipe.interestOnAnnounce = false;
  rig.session->SendInterested();
  // Taken after the interested message, so that the sends counted from here are requests only.
  const size_t before = rig.conn->sends.size();
  const BTPipeSession::RequestProgress p = rig.session->RequestDataRanges(c.ranges);
  EXPECT_EQ(p.wholeRanges, c.wantWhole);
  EXPECT_EQ(p.partBytes, c.wantPart);
  const std::vector<Request> sent = rig.SentOf(6, before);
  ASSERT_EQ(sent.size(), c.wantCount);
  EXPECT_EQ(rig.conn->sends.size() - before, c.wantCount);
  if (c.want.size() == c.wantCount) {
    EXPECT_EQ(sent, c.want);
  } else {
    EXPECT_EQ(sent.front(), c.want.front());
    EXPECT_EQ(sent.back(), c.want.back());
  }
  // The outstanding list keeps the order in which the requests were sent.
  EXPECT_EQ(rig.session->Outstanding(), sent);
  for (const Request& q : sent) {
    EXPECT_LE(q.length, 16384u);
    EXPECT_LE(q.begin + q.length, c.pieceLength);
    // The product is 64 bits wide because pieceLength is, so a high index cannot overflow it.
    EXPECT_LE(q.index * c.pieceLength + q.begin + q.length, c.total);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionSplits, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionRequests, NothingIsAskedBeforeInterestedOrAfterTheClose) {
  Rig rig(4 * kPiece, kPiece);
  rig.Handshaken();
  const size_t before = rig.conn->sends.size();
  const range r(0, 100000);
  BTPipeSession::RequestProgress p = rig.session->RequestDataRanges(&r, 1);
  EXPECT_EQ(p.wholeRanges, 0u);
  EXPECT_EQ(rig.conn->sends.size(), before);
  rig.session->SendInterested();
  rig.session->CloseSession();
  p = rig.session->RequestDataRanges(&r, 1);
  EXPECT_EQ(p.wholeRanges, 0u);
  // The one extra send is the interested message; neither call for ranges sent anything.
  EXPECT_EQ(rig.conn->sends.size(), before + 1);
}

TEST(SessionRequests, CancelAllIsOneSendInListOrderAndNotInterestedCancelsFirst) {
  Rig rig(8 * kPiece, kPiece);
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.session->SendInterested();
  // Starts off the 16384 grid on purpose: five blocks, not six, show that blocks are counted from
  // the start of the range. All of them lie in piece 0.
  const range r(20000, 5 * 16384);
  rig.session->RequestDataRanges(&r, 1);
  const std::vector<Request> asked = rig.session->Outstanding();
  ASSERT_EQ(asked.size(), 5u);
  size_t before = rig.conn->sends.size();
  rig.session->CancelAllRequest();
  ASSERT_EQ(rig.conn->sends.size(), before + 1);
  // A cancel is 17 bytes: 4 of length, 1 id and 12 for index, begin and length.
  EXPECT_EQ(rig.conn->sends.back().size(), 5u * 17);
  EXPECT_EQ(rig.SentOf(8, before), asked);
  EXPECT_EQ(rig.session->OutstandingCount(), 0u);
  // With an empty list there is nothing to cancel, and no empty send may go out.
  rig.session->CancelAllRequest();
  EXPECT_EQ(rig.conn->sends.size(), before + 1);

  rig.session->RequestDataRanges(&r, 1);
  before = rig.conn->sends.size();
  rig.session->SendNotInterested();
  // One send with all the cancels, then the not interested message.
  ASSERT_EQ(rig.conn->sends.size(), before + 2);
  EXPECT_EQ(rig.SentOf(8, before), asked);
  EXPECT_EQ(rig.conn->sends.back(), Message(3, {}));
  EXPECT_FALSE(rig.session->IsInterested());
}

TEST(SessionRequests, CancelRequestsTakesOnlyThoseWhollyInside) {
  Rig rig(8 * kPiece, kPiece);
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.session->SendInterested();
  const range r(0, 4 * 16384);
  rig.session->RequestDataRanges(&r, 1);
  // The cut runs from 10000 to 50000. Block 1 starts at 16384 and block 2 ends at 49152, both
  // inside, while block 3 ends at 65536. Only the bytes of the two cancelled blocks are returned.
  const range cut(10000, 40000);  // blocks 1 and 2 wholly, 0 and 3 partly
  const size_t before = rig.conn->sends.size();
  EXPECT_EQ(rig.session->CancelRequests(&cut, 1), 2u * 16384);
  EXPECT_EQ(rig.SentOf(8, before), (std::vector<Request>{{0, 16384, 16384}, {0, 32768, 16384}}));
  EXPECT_EQ(rig.session->Outstanding(), (std::vector<Request>{{0, 0, 16384}, {0, 49152, 16384}}));
}

// ---- Piece data ----

TEST(SessionPieceData, ABlockInThreeSlicesStaysOutstandingUntilItsLastSlice) {
  Rig rig(8 * kPiece, kPiece);
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.session->SendInterested();
  const range r(kPiece + 16384, 16384);
  rig.session->RequestDataRanges(&r, 1);
  const std::vector<uint8_t> m = rig.Piece(1, 16384, 16384);
  // 13 is the header in front of the data, so the slices carry 5000, 5000 and 6384 data bytes. The
  // first also holds the whole header.
  const size_t cuts[] = {13 + 5000, 13 + 10000, m.size()};
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    // Checked before every slice: partial data is passed on at once, but the request keeps its
    // place until the block is complete.
    EXPECT_EQ(rig.session->OutstandingCount(), 1u) << i;
    rig.session->OnReceive(0, m.data() + at, static_cast<uint32_t>(cuts[i] - at));
    at = cuts[i];
  }
  EXPECT_EQ(rig.session->OutstandingCount(), 0u);
  EXPECT_EQ(rig.pipe.slices, (std::vector<range>{range(kPiece + 16384, 5000), range(kPiece + 21384, 5000),
                                                 range(kPiece + 26384, 6384)}));
  const std::vector<uint8_t> want = HostilePeer::Content(kPiece + 16384, 16384);
  // The recorded content is indexed by torrent offset, so the comparison starts at the place of
  // the block.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), rig.pipe.content.begin() + kPiece + 16384));
}

TEST(SessionPieceData, UnmatchedDataIsDroppedUpTo4MiBSinceTheLastMatchingBlock) {
  Rig rig(32 * kPiece, kPiece);
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.session->SendInterested();
  const range r(0, 2 * 16384);
  // Asks for blocks 0 and 1 of piece 0; the unwanted data comes from piece 8 onwards and cannot
  // match them.
  rig.session->RequestDataRanges(&r, 1);
  // 4 MiB less one block of blocks nobody asked for, one that matches, then 4 MiB more.
  for (uint32_t i = 0; i < 255; ++i)
    rig.Feed(rig.Piece(8 + i / 16, (i % 16) * 16384, 16384));
  EXPECT_EQ(rig.session->UnmatchedBytes(), 255u * 16384);
  // A block that matches sets the count back to zero; without that, the next loop would pass the
  // limit.
  rig.Feed(rig.Piece(0, 0, 16384));
  EXPECT_EQ(rig.session->UnmatchedBytes(), 0u);
  // 256 * 16384 is exactly 4194304 bytes, which is still allowed.
  for (uint32_t i = 0; i < 256; ++i)
    rig.Feed(rig.Piece(8 + i / 16, (i % 16) * 16384, 16384));
  EXPECT_FALSE(rig.pipe.broken);
  EXPECT_EQ(rig.pipe.receivedBytes, 16384u);
  EXPECT_EQ(rig.session->OutstandingCount(), 1u);
  // One byte more than 4 MiB.
  rig.Feed(rig.Piece(20, 0, 1));
  EXPECT_TRUE(rig.pipe.broken);
  EXPECT_EQ(rig.pipe.breakCode, BT_ERR_PROTOCOL);
}

TEST(SessionPieceData, ABlockOfAnotherLengthOrAfterNotInterestedDoesNotMatch) {
  Rig rig(8 * kPiece, kPiece);
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.session->SendInterested();
  const range r(0, 10000);
  rig.session->RequestDataRanges(&r, 1);
  // Index and begin are those of the request and only the length is one byte more. The data is
  // dropped and counted as unmatched, and the request stays open.
  rig.Feed(rig.Piece(0, 0, 10001));
  EXPECT_EQ(rig.pipe.receivedBytes, 0u);
  EXPECT_EQ(rig.session->OutstandingCount(), 1u);
  EXPECT_EQ(rig.session->UnmatchedBytes(), 10001u);
  // This cancels the request, so the block that follows is right in every field but comes too
  // late. A peer may have sent it before it saw the cancel, so it is dropped without a break.
  rig.session->SendNotInterested();
  rig.Feed(rig.Piece(0, 0, 10000));
  EXPECT_EQ(rig.pipe.receivedBytes, 0u);
  EXPECT_FALSE(rig.pipe.broken);
}

// ---- A second pipe ----

TEST(SessionPull, ReplaysHandshakeBitfieldAndUnchokeToAnAttachingPipe) {
  Rig rig(4 * kPiece + 5, kPiece);
  RecordingPipe second;
  second.interestOnAnnounce = false;
  second.session = rig.session;
  // Not handshaken: nothing.
  rig.session->Connect();
  rig.session->OnConnect(0);
  rig.session->SetInputEvent(&second);
  rig.session->InputPipePull();
  EXPECT_TRUE(second.events.empty());
  // The first pipe is put back so that it gets the handshake event, and the second pipe learns of
  // it only through the pull.
  rig.session->SetInputEvent(&rig.pipe);

  uint8_t reserved[8] = {};
  const uint8_t peer[20] = {};
  rig.Feed(wire_test::Handshake(reserved, rig.torrent().getInfoHash(), peer));
  rig.Feed(Message(5, {0xd0}));  // pieces 0, 1 and 3
  rig.session->SetInputEvent(&second);
  rig.session->InputPipePull();
  // The number is that of ranges, not pieces: 0 and 1 join into one range and 3 is the other. No
  // unchoke is replayed because the peer is still choking.
  EXPECT_EQ(second.events, (std::vector<std::string>{"handshake", "bitfield 2"}));
  rig.Feed(Message(1, {}));
  // The second pipe is attached when the unchoke arrives and may record it directly; clearing
  // leaves only what the next pull replays.
  second.events.clear();
  rig.session->InputPipePull();
  EXPECT_EQ(second.events, (std::vector<std::string>{"handshake", "bitfield 2", "unchoke"}));
  EXPECT_EQ(second.bitfieldRanges, (std::vector<range>{range(0, 2 * kPiece), range(3 * kPiece, kPiece)}));
  // The second pipe is destroyed before the rig, whose destructor still closes the session, so the
  // session must not be left pointing at it.
  rig.session->SetInputEvent(&rig.pipe);
}

}  // namespace

namespace {

// ---- Framing ----

class SessionCuts : public ::testing::TestWithParam<size_t> {};

TEST_P(SessionCuts, AnyCutOfTheStreamGivesTheSameEventsAndBytes) {
  Rig rig(4 * kPiece, kPiece);
  // Gives the pipe the two blocks to ask for during the stream; without requests the piece
  // messages below would not match.
  rig.pipe.Assign(range(0, 2 * 16384));
  rig.session->Connect();
  rig.session->OnConnect(0);
  uint8_t reserved[8] = {};
  reserved[5] = 0x10;
  const uint8_t peer[20] = {};
  std::vector<uint8_t> ext(1, 0);
  const std::string dict = "d1:md6:ut_pexi2ee4:reqqi64ee";
  ext.insert(ext.end(), dict.begin(), dict.end());
  // Keep-alives and an empty extended message are mixed in, and none of them may show up as an
  // event or shift the framing.
  const std::vector<uint8_t> stream =
      Join({wire_test::Handshake(reserved, rig.torrent().getInfoHash(), peer), Message(20, ext), Body({0}),
            Message(5, {0xf0}), Body({0}), Message(1, {}), Message(4, Body({2})), rig.Piece(0, 0, 16384), Body({0}),
            rig.Piece(0, 16384, 16384), Message(20, {}), Message(0, {})});
  // 0 stands for the whole stream in one call; it also must not reach the loop, which would never
  // advance.
  const size_t cut = GetParam() == 0 ? stream.size() : GetParam();
  for (size_t at = 0; at < stream.size(); at += cut) {
    const size_t n = std::min(cut, stream.size() - at);
    // Each slice is a buffer of its own that is gone after the feed, so the session has to keep by
    // itself whatever it needs from an unfinished message.
    std::vector<uint8_t> slice(stream.begin() + static_cast<std::ptrdiff_t>(at),
                               stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    rig.Feed(slice);
  }
  EXPECT_EQ(rig.pipe.events, (std::vector<std::string>{"connect 0", "handshake", "ext reqq 64", "bitfield 1",
                                                       "unchoke", "have 524288+262144", "choke"}));
  EXPECT_EQ(rig.pipe.receivedBytes, 2u * 16384);
  const std::vector<uint8_t> want = HostilePeer::Content(0, 2 * 16384);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), rig.pipe.content.begin()));
  EXPECT_EQ(rig.session->OutstandingCount(), 0u);
  EXPECT_EQ(rig.session->RequestLimit(), 64);
  EXPECT_FALSE(rig.pipe.broken);
}

// The small cuts split the 4-byte length word and the id in different ways, 68 is the length of
// the handshake, and 16397 is that of a whole piece message: 13 bytes of header and 16384 of data.
INSTANTIATE_TEST_SUITE_P(Table, SessionCuts, ::testing::Values(0, 1, 3, 4, 5, 7, 68, 1000, 16397));

}  // namespace

namespace {

TEST(SessionAnnouncements, MetadataUpdateGrowsAHaveMadeBitfieldToThePieceCount) {
  Rig rig(200 * 16384, 16384);  // 25 bitfield bytes
  rig.Handshaken();
  rig.pipe.interestOnAnnounce = false;
  rig.Feed(Message(4, Body({9})));
  ASSERT_NE(rig.session->PeerBitField(), nullptr);
  EXPECT_EQ(rig.session->PeerBitField()->count, 18u);
  // Growing must keep the bit already set and fill the new bytes with zeros, so that no piece
  // appears which the peer did not announce.
  rig.session->MetaDataUpdated();
  EXPECT_EQ(rig.session->PeerBitField()->count, 25u);
  EXPECT_TRUE(BT::HasBit(rig.session->PeerBitField(), 9));
  EXPECT_EQ(rig.session->PeerBitField()->bits[24], 0);
}

}  // namespace
