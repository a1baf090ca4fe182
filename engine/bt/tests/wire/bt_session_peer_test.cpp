// The peer session over real loopback TCP against the hostile peer (hostile_peer.py):
// each of its switches gives its code or its outcome; honest rows download the whole
// torrent exactly and never ask past its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostilePeer.h"
#include "RecordingConnection.h"
#include "RecordingPipe.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/wire/BTPipeSession.h"
#include "engine/bt/wire/BTTCPConnection.h"
#include "net_test_util.h"

namespace {

using BT::BTPipeSession;
using wire_test::RecordingConnection;
using wire_test::RecordingPipe;

// A torrent whose size is not a multiple of its piece length.
constexpr uint64_t kPieceLength = 32768;
// 5 * 32768 + 1234 = 165074 bytes, so there are six pieces, numbered 0 to 5, and the last holds
// only 1234 bytes.
constexpr uint64_t kTotal = 5 * kPieceLength + 1234;
constexpr uint32_t kKeepAliveMs = 90000;

// An empty text gives an empty object, which means a peer without any switch set. Text that
// doesn't parse fails the test at this point, with the parser's message.
Json::Value Parse(const std::string& text) {
  Json::Value v(Json::objectValue);
  if (text.empty())
    return v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text << ": " << errors;
  return v;
}

// Two lower-case digits per byte, high half first: 0x1a becomes "1a". The peer takes the info hash
// and the metadata in this form.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Connects one session to one scripted peer. The session, its pipe and its connection live on the
// caller thread, so test code reaches them through OnCaller, Until or Read, while the peer is
// asked directly from the test's own thread. Start sets everything up and TearDown undoes it.
class HostileSession : public net_test::NetFixture {
 protected:
  bool WithTimer() override { return true; }
  void TearDown() override {
    OnCaller([this] {
      // The session goes first, because it watches the clock and uses the static context. Only
      // then may the clock be freed and the statics be cleared, so that the next test starts
      // without them.
      if (session_ != nullptr) {
        session_->CloseInput();
        delete session_;
        session_ = nullptr;
      }
      clock_.reset();
      BTPipeSession::SetConnectionFactory(nullptr);
      BTPipeSession::s_protocolCtx = nullptr;
      BTPipeSession::s_clockGroup = nullptr;
    });
    // The base fixture comes last, since the block above still needs its thread.
    NetFixture::TearDown();
  }

  // Used as the connection factory: it puts a recorder around a real TCP connection, so the bytes
  // travel as usual and each send can be compared later.
  static BT::BTConnection* WrapTcp(const BT::ConnectionContext& c, BT::BTConnectionEvent* e) {
    return RecordingConnection::Wrap(c, new BT::BTTCPConnection(c, e));
  }

  // Starts the peer with the switches and a session to it whose pipe is assigned the
  // whole torrent (an open range).
  void Start(const std::string& switches, uint64_t total = kTotal, uint64_t pieceLength = kPieceLength) {
    StartAssigned(switches, total, pieceLength, range(0, range::nlength));
  }
  void StartAssigned(const std::string& switches, uint64_t total, uint64_t pieceLength, const range& assigned) {
    total_ = total;
    text_ = HostileTorrent(total, pieceLength);
    torrent_ = std::make_unique<Velmoraz>(text_.data(), static_cast<uint32_t>(text_.size()));
    ASSERT_TRUE(torrent_->IsLoaded());
    // The peer gets the info hash as 40 hex digits. A port of 0 means that it did not start, and
    // its error text is then printed.
    const uint16_t port = peer_.Start(Hex(torrent_->getInfoHash(), 20), total, pieceLength, Parse(switches));
    ASSERT_NE(port, 0) << peer_.error;
    OnCaller([&] {
      clock_ = std::make_unique<BT::Clock>(kKeepAliveMs);
      // The statics and the factory are set before the session is constructed, because the session
      // takes its clock, handshake values and connection from them.
      BTPipeSession::s_clockGroup = clock_.get();
      BTPipeSession::s_protocolCtx = &module_;
      BTPipeSession::SetConnectionFactory(&HostileSession::WrapTcp);
      BT::ConnectionContext c;
      c.address.SetIPv4(htonl(INADDR_LOOPBACK));
      // The peer reports its port in host order, while the connection context wants address and
      // port in network order.
      c.port = htons(port);
      session_ = new BTPipeSession(torrent_.get(), c, &pipe_);
      // Read right after the constructor, while the session's connection is still the last one
      // wrapped.
      conn_ = RecordingConnection::Last();
      // The pump shares the fixture's clock, so caller_.Advance moves the peer exchange interval
      // as well as the keep-alive.
      session_->ExtensionPump()->SetClock([this] { return caller_.NowMs(); });
      // With the default of 0, messages sent back to back are all taken. A test that wants the
      // real interval sets pexInterval_ before it calls Start.
      session_->ExtensionPump()->SetPexInterval(pexInterval_);
      // The pipe must know its session, the size and its assignment before Connect, since the
      // callbacks that follow make it show interest and ask for ranges.
      pipe_.session = session_;
      pipe_.Expect(total);
      pipe_.Assign(assigned);
      EXPECT_EQ(session_->Connect(), 0);
    });
  }
  // Waits (bounding a hang only) for pred, read on the session's thread.
  bool Until(const std::function<bool()>& pred) {
    // The predicate runs on the session's thread each time it is polled, so it can read the
    // session and the pipe without a lock.
    return net_test::WaitUntil(
        [&] {
          bool v = false;
          OnCaller([&] { v = pred(); });
          return v;
        },
        120);
  }
  bool Downloaded() {
    // A broken session ends the wait too, so that a failure shows at once instead of after the
    // full timeout. Callers therefore still check broken or the content. Waiting for zero
    // outstanding requests makes sure that the session has settled as well.
    return Until([&] { return pipe_.broken || (pipe_.receivedBytes >= total_ && session_->OutstandingCount() == 0); });
  }
  // The session's bytes against the content, piece by piece ("" when all match).
  std::string Mismatches(uint64_t pieceLength = kPieceLength) {
    std::string bad;
    OnCaller([&] {
      const std::vector<uint8_t> want = HostilePeer::Content(0, total_);
      for (uint64_t p = 0; p * pieceLength < total_; ++p) {
        // The last piece ends at the total: piece 5 covers 163840 to 165074. Each differing piece
        // adds its number and a space, so pieces 1 and 5 give "1 5 ".
        const uint64_t end = std::min(total_, (p + 1) * pieceLength);
        if (!std::equal(want.begin() + p * pieceLength, want.begin() + end, pipe_.content.begin() + p * pieceLength))
          bad += std::to_string(p) + " ";
      }
    });
    return bad;
  }
  // Copies a value out on the session's thread, so the test can examine it while the session goes
  // on. The type is named at the call because it can't be deduced from a lambda.
  template <class T>
  T Read(const std::function<T()>& f) {
    T v{};
    OnCaller([&] { v = f(); });
    return v;
  }

  HostilePeer peer_;
  wire_test::RecordingModule module_;
  RecordingPipe pipe_;
  std::unique_ptr<BT::Clock> clock_;
  // Owned by the fixture and deleted in TearDown on the caller thread.
  BTPipeSession* session_ = nullptr;
  // Only borrowed, to look at the recorded sends; the fixture never deletes it.
  RecordingConnection* conn_ = nullptr;
  std::string text_;
  std::unique_ptr<Velmoraz> torrent_;
  uint64_t total_ = 0;
  uint64_t pexInterval_ = 0;
};

// ---- Switches that end the session ----

struct BreakRow {
  const char* name;
  const char* switches;
  int32_t code;
};

class HostileBreaks : public HostileSession, public ::testing::WithParamInterface<BreakRow> {};

TEST_P(HostileBreaks, EndTheSessionWithTheirCode) {
  Start(GetParam().switches);
  ASSERT_TRUE(Until([&] { return pipe_.broken; }));
  EXPECT_EQ(Read<int32_t>([&] { return pipe_.breakCode; }), GetParam().code);
  // The callback alone isn't enough: the session has to be closed as well, and the peer has to see
  // the connection end.
  EXPECT_TRUE(Read<bool>([&] { return session_->IsClosed(); }));
  // We closed the connection: the peer sees its end.
  EXPECT_TRUE(peer_.Wait("closed"));
}

// With six pieces the highest valid index is 5, so a have of 6 is the first one out of range.
// Unrequested data ends the session at 5 MiB, while the next table shows that 1 MiB is tolerated.
const BreakRow kBreakRows[] = {
    {"bad_protocol", R"({"bad_protocol": true})", BT_ERR_PROTOCOL},
    {"other_info_hash", R"({"other_info_hash": true})", BT_ERR_PROTOCOL},
    {"have_of_the_piece_count", R"({"have_piece_count": true})", BT_ERR_HAVE_RANGE},
    {"bitfield_one_byte_long", R"({"bitfield_long": true})", BT_ERR_BITFIELD},
    {"bitfield_twice", R"({"bitfield_twice": true})", BT_ERR_BITFIELD},
    {"unknown_id_of_2_MiB", R"({"unknown_2mib": true})", BT_ERR_UNKNOWN_TOO_LONG},
    {"extended_of_2_MiB", R"({"ext_2mib": true})", BT_ERR_UNKNOWN_TOO_LONG},
    {"unrequested_5_MiB", R"({"unrequested": 5242880})", BT_ERR_PROTOCOL},
    {"piece_longer_than_a_full_block", R"({"piece_longer": 1})", BT_ERR_PROTOCOL},
};
INSTANTIATE_TEST_SUITE_P(Table, HostileBreaks, ::testing::ValuesIn(kBreakRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Switches the session lives through ----

struct OutcomeRow {
  const char* name;
  const char* switches;
  uint16_t limit;  // the request limit the peer's handshake gives
};

class HostileOutcomes : public HostileSession, public ::testing::WithParamInterface<OutcomeRow> {};

// Each row must end with an intact download, no bytes outside the torrent, and never more requests
// in flight than the limit. The highest count seen is compared, not the last one, since that is
// back at zero by then.
TEST_P(HostileOutcomes, DownloadTheTorrentExactlyWithinTheLimitAndItsEnd) {
  Start(GetParam().switches);
  ASSERT_TRUE(Downloaded());
  EXPECT_FALSE(Read<bool>([&] { return pipe_.broken; })) << Read<int32_t>([&] { return pipe_.breakCode; });
  EXPECT_EQ(Mismatches(), "");
  EXPECT_EQ(Read<uint64_t>([&] { return pipe_.outside; }), 0u);
  EXPECT_EQ(Read<uint16_t>([&] { return session_->RequestLimit(); }), GetParam().limit);
  EXPECT_LE(Read<uint32_t>([&] { return pipe_.maxOutstanding; }), GetParam().limit);
  const Json::Value c = peer_.Latest();
  EXPECT_EQ(c["bad_requests"].size(), 0u) << c["bad_requests"];
  EXPECT_FALSE(c["closed"].asBool());
  // Byte 5 is 0x10 and byte 7 is 0x01. Our handshake carries them whatever the peer supports,
  // because it doesn't depend on the peer's switches.
  EXPECT_EQ(c["handshake"]["reserved"].asString(), "0000000000100001");
}

// The limit is the peer's reqq, but at most 128: 500 gives 128 and 30 gives 30. A reqq of 0, a
// missing one or a peer without extensions leaves it at 16. The haves_only row names all six
// pieces one by one, the short last piece first.
const OutcomeRow kOutcomeRows[] = {
    {"honest", "", 128},
    {"reqq_500", R"({"reqq": 500})", 128},
    {"reqq_0", R"({"reqq": 0})", 16},
    {"reqq_missing", R"({"reqq": null})", 16},
    {"no_extensions", R"({"no_extensions": true})", 16},
    {"empty_extended_message", R"({"ext_empty": true, "reqq": 30})", 30},
    {"haves_only", R"({"haves_only": [5, 0, 1, 2, 3, 4]})", 128},
    {"unrequested_1_MiB", R"({"unrequested": 1048576})", 128},
    {"choke_storm", R"({"choke_storm": 40})", 128},
};
INSTANTIATE_TEST_SUITE_P(Table, HostileOutcomes, ::testing::ValuesIn(kOutcomeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileSession, OurExtendedHandshakeAdvertisesUtPexOneAndReqq128) {
  Start("");
  ASSERT_TRUE(peer_.Wait("ext_handshake"));
  const Json::Value h = peer_.Latest()["ext_handshake"];
  EXPECT_EQ(h["m"]["ut_pex"].asInt(), 1);
  EXPECT_FALSE(h["m"].isMember("ut_metadata"));
  EXPECT_EQ(h["reqq"].asInt(), 128);
  // Exactly the two keys m and reqq: no listening port, metadata size or address is told to the
  // peer.
  EXPECT_EQ(h.size(), 2u);
}

TEST_F(HostileSession, NeverUnchokedAsksNothing) {
  Start(R"({"never_unchoke": true})");
  // Interest is the last thing we send before an unchoke, so once it has arrived, a request sent
  // too early would show in the counts below.
  ASSERT_TRUE(peer_.Wait("interested"));
  EXPECT_TRUE(Read<bool>([&] { return session_->IsPeerChoking() && session_->IsInterested(); }));
  EXPECT_EQ(Read<uint32_t>([&] { return session_->OutstandingCount(); }), 0u);
  EXPECT_TRUE(peer_.Messages("request").empty());
}

TEST_F(HostileSession, AChokeCancelsEveryOutstandingRequestInOneSendAndTheUnchokeResumes) {
  Start(R"({"choke_after": 10})");
  ASSERT_TRUE(Until([&] { return pipe_.chokes == 1; }));
  // The pipe noted these requests at the moment of the choke. Later the session's own list is
  // empty, so this copy is the only record of what had to be cancelled.
  const std::vector<BT::Request> cancelled = Read<std::vector<BT::Request>>([&] { return pipe_.cancelledAtChoke; });
  ASSERT_FALSE(cancelled.empty());
  // One send of exactly those cancels, in list order.
  std::vector<uint8_t> want;
  for (const BT::Request& q : cancelled) {
    // A cancel is 17 bytes: a length of 13 (one id byte and three 4-byte numbers), the id 8, then
    // index, begin and length in network order. For the block at 16384 of piece 0 the three
    // numbers are 0, 16384 and 16384.
    const std::vector<uint8_t> body = {0,
                                       0,
                                       0,
                                       13,
                                       8,
                                       static_cast<uint8_t>(q.index >> 24),
                                       static_cast<uint8_t>(q.index >> 16),
                                       static_cast<uint8_t>(q.index >> 8),
                                       static_cast<uint8_t>(q.index),
                                       static_cast<uint8_t>(q.begin >> 24),
                                       static_cast<uint8_t>(q.begin >> 16),
                                       static_cast<uint8_t>(q.begin >> 8),
                                       static_cast<uint8_t>(q.begin),
                                       static_cast<uint8_t>(q.length >> 24),
                                       static_cast<uint8_t>(q.length >> 16),
                                       static_cast<uint8_t>(q.length >> 8),
                                       static_cast<uint8_t>(q.length)};
    want.insert(want.end(), body.begin(), body.end());
  }
  // Each recorded send is compared with all the cancels joined together. Cancels sent one by one,
  // or in another order, would match nothing and give 0.
  const int sends = Read<int>([&] {
    int n = 0;
    for (const auto& s : conn_->sends)
      n += s == want ? 1 : 0;
    return n;
  });
  EXPECT_EQ(sends, 1);
  ASSERT_TRUE(peer_.Wait("cancel", static_cast<int>(cancelled.size())));
  const std::vector<Json::Value> seen = peer_.Messages("cancel");
  ASSERT_EQ(seen.size(), cancelled.size()) << peer_.Latest();
  // Index and begin are folded into one offset in the torrent: begin 16384 in piece 1 is 49152.
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i]["begin"].asUInt() + seen[i]["index"].asUInt() * kPieceLength,
              cancelled[i].begin + cancelled[i].index * kPieceLength);
  EXPECT_EQ(Read<uint32_t>([&] { return session_->OutstandingCount(); }), 0u);
  // The peer serves again and unchokes: the ranges put back are asked again.
  ASSERT_TRUE(peer_.Serve(true));
  // Serving is switched on before the unchoke goes out, so the requests that follow the unchoke
  // are answered.
  Json::Value unchoke;
  unchoke["what"] = "unchoke";
  ASSERT_TRUE(peer_.Send(unchoke));
  ASSERT_TRUE(Downloaded());
  EXPECT_EQ(Mismatches(), "");
  EXPECT_EQ(peer_.Latest()["bad_requests"].size(), 0u);
}

TEST_F(HostileSession, KeepAliveGoesOutOnTheModulesClock) {
  Start(R"({"never_unchoke": true})");
  ASSERT_TRUE(Until([&] { return session_->IsHandshakeComplete(); }));
  // The session is the only watcher, so each keep-alive the peer sees comes from its registration
  // on this clock.
  EXPECT_EQ(Read<size_t>([&] { return clock_->Watchers(); }), 1u);
  caller_.Advance(kKeepAliveMs);
  // The first keep-alive has to arrive before the clock moves again, so that the two periods are
  // seen as two separate ticks.
  ASSERT_TRUE(peer_.Wait("keepalive", 1));
  caller_.Advance(kKeepAliveMs);
  ASSERT_TRUE(peer_.Wait("keepalive", 2));
}

// The session does not check piece hashes: altered bytes pass through unchanged, and judging them
// is left to what lies behind the pipe. Piece 5 is included as the short last one.
TEST_F(HostileSession, WrongBytesForChosenPiecesReachThePipeAsSent) {
  Start(R"({"corrupt_pieces": [1, 5]})");
  ASSERT_TRUE(Downloaded());
  EXPECT_EQ(Mismatches(), "1 5 ");
}

TEST_F(HostileSession, InputPipePullReplaysTheStateToASecondPipe) {
  Start(R"({"never_unchoke": true})");
  ASSERT_TRUE(peer_.Wait("interested"));
  Json::Value unchoke;
  unchoke["what"] = "unchoke";
  RecordingPipe second;
  // The later pipes stay passive, so their event lists hold only what the session tells them and
  // no requests change its state.
  second.interestOnAnnounce = false;
  second.requestOnUnchoke = false;
  // Handshaken with a bitfield, still choked.
  OnCaller([&] {
    // The first pipe is made passive too, before the unchoke below can make it ask for anything.
    pipe_.requestOnUnchoke = false;
    // The new pipe is attached first and the replay pulled after that, since InputPipePull reports
    // to whichever pipe is attached at that moment.
    session_->SetInputEvent(&second);
    second.session = session_;
    session_->InputPipePull();
  });
  // No choke is replayed: a pipe that hears of no unchoke has to take the peer as choking.
  EXPECT_EQ(Read<std::vector<std::string>>([&] { return second.events; }),
            (std::vector<std::string>{"handshake", "bitfield 1"}));
  ASSERT_TRUE(peer_.Send(unchoke));
  ASSERT_TRUE(Until([&] { return second.unchokes == 1; }));
  RecordingPipe third;
  third.interestOnAnnounce = false;
  third.requestOnUnchoke = false;
  OnCaller([&] {
    session_->SetInputEvent(&third);
    third.session = session_;
    session_->InputPipePull();
  });
  EXPECT_EQ(Read<std::vector<std::string>>([&] { return third.events; }),
            (std::vector<std::string>{"handshake", "bitfield 1", "unchoke"}));
  // Six pieces held in full arrive as one joined range that ends at 165074, not at the end of a
  // full sixth piece.
  EXPECT_EQ(Read<std::vector<range>>([&] { return third.bitfieldRanges; }), (std::vector<range>{range(0, kTotal)}));
  // The second and third pipes are locals and end with this test, while the session lives until
  // TearDown. Giving it back the fixture's pipe keeps it from calling one that is gone.
  OnCaller([&] { session_->SetInputEvent(&pipe_); });
}

// ---- Peer exchange ----

std::string Peers4Hex(int count) {
  std::string s;
  // Twelve hex digits for the six bytes of an entry, and the terminating zero.
  char b[13];
  for (int k = 1; k <= count; ++k) {
    std::snprintf(b, sizeof(b), "0a01%02x%02x%04x", (k >> 8) & 0xff, k & 0xff, 6880 + k);
    s += b;
  }
  return s;
}

struct PexRow {
  const char* name;
  const char* message;  // the message before the marker
  std::vector<std::string> want;  // its peers as "address:port[ flags]"
};

class HostilePex : public HostileSession, public ::testing::WithParamInterface<PexRow> {};

// The wanted strings in the table follow this order of letters.
std::string Describe(const BT::ExtensionPexNode& n) {
  std::string s = IpAddrToString(n.address) + ":" + std::to_string(n.port);
  if (n.preferEncryption) s += " e";
  if (n.seed) s += " s";
  if (n.supportUtp) s += " u";
  if (n.reachable) s += " r";
  if (n.dropped) s += " d";
  return s;
}

// The marker: one peer, sent after the row's message, so that its arrival shows the
// row's message was handled before it.
constexpr const char* kMarker = R"({"added": "7f0000090009"})";

TEST_P(HostilePex, ReceivedPeerExchangeGivesTheWellFormedPeers) {
  // The peer never unchokes, so peer exchange is the only traffic after the start. The interval is
  // 0 here, so the marker isn't refused for coming too soon.
  Start("{\"never_unchoke\": true, \"pex\": [" + std::string(GetParam().message) + ", " + kMarker + "]}");
  ASSERT_TRUE(Until([&] {
    return !pipe_.pexLists.empty() && pipe_.pexLists.back().size() == 1 &&
           Describe(pipe_.pexLists.back()[0]) == "127.0.0.9:9";
  }));
  const auto lists = Read<std::vector<std::vector<BT::ExtensionPexNode>>>([&] { return pipe_.pexLists; });
  std::vector<std::string> got;
  // The last list is the marker and is left out. A skipped message delivers no list, so the rows
  // that want nothing leave the marker alone in there.
  for (size_t i = 0; i + 1 < lists.size(); ++i)
    for (const BT::ExtensionPexNode& n : lists[i])
      got.push_back(Describe(n));
  EXPECT_EQ(got, GetParam().want);
  EXPECT_FALSE(Read<bool>([&] { return pipe_.broken; }));
}

// The text form of the entries made by Peers4Hex(count).
std::vector<std::string> Expected(int count) {
  std::vector<std::string> out;
  for (int k = 1; k <= count; ++k)
    out.push_back("10.1." + std::to_string(k >> 8) + "." + std::to_string(k & 0xff) + ":" + std::to_string(6880 + k));
  return out;
}

// The rows below keep only pointers into these strings, so they have to be built before the table
// and live as long as it does. This one is two entries of 6 bytes and one byte too many.
const std::string kAdded13 = "{\"added\": \"" + Peers4Hex(2) + "ff\"}";
const std::string kFlagShort = "{\"added\": \"" + Peers4Hex(2) + "\", \"added.f\": \"01\"}";
// One flag byte per peer: 0x05 is e and u, 0x12 is s and r.
const std::string kFlags = "{\"added\": \"" + Peers4Hex(2) + "\", \"added.f\": \"0512\"}";
const std::string kDropped = "{\"dropped\": \"" + Peers4Hex(2) + "\"}";
const std::string kV6 = R"({"added6": "20010db80000000000000000000000011ae1"})";
// 3000 entries take 18000 bytes, past the 16384 kept for a message, so all of it is dropped. The
// 2000 entries below take 12000 bytes, fit, and are then cut to 50 peers.
const std::string k3000 = "{\"added\": \"" + Peers4Hex(3000) + "\"}";
const std::string k2000 = "{\"added\": \"" + Peers4Hex(2000) + "\"}";
const std::string kOtherId = "{\"id\": 7, \"added\": \"" + Peers4Hex(2) + "\"}";

const PexRow kPexRows[] = {
    {"added_of_13_bytes_skipped", kAdded13.c_str(), {}},
    {"one_flag_for_two_peers_skipped", kFlagShort.c_str(), {}},
    {"flags", kFlags.c_str(), {"10.1.0.1:6881 e u", "10.1.0.2:6882 s r"}},
    {"dropped_only", kDropped.c_str(), {"10.1.0.1:6881 d", "10.1.0.2:6882 d"}},
    {"ipv6_only", kV6.c_str(), {"2001:db8::1:6881"}},
    {"3000_peers_past_16_KiB_dropped", k3000.c_str(), {}},
    {"2000_peers_give_50", k2000.c_str(), Expected(50)},
    {"the_peers_own_pex_id_is_not_ours", kOtherId.c_str(), {}},
};
INSTANTIATE_TEST_SUITE_P(Table, HostilePex, ::testing::ValuesIn(kPexRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileSession, PeerExchangeIsTakenOncePerMinuteFromThePeer) {
  // Has to be set before Start, which hands it to the pump.
  pexInterval_ = BT::BTExtensionPump::kPexIntervalMs;
  const std::string two = "{\"added\": \"" + Peers4Hex(2) + "\"}";
  Start("{\"never_unchoke\": true, \"pex\": [" + two + ", " + kMarker + "]}");
  // Both conditions together show that the marker was handled and refused, and is not merely still
  // on its way.
  ASSERT_TRUE(Until([&] { return pipe_.pexLists.size() == 1 && session_->ExtensionPump()->PexThrottled() == 1; }));
  EXPECT_EQ(Read<size_t>([&] { return pipe_.pexLists[0].size(); }), 2u);
  // Exactly one interval later the same marker is taken.
  caller_.Advance(BT::BTExtensionPump::kPexIntervalMs);
  Json::Value send;
  send["what"] = "pex";
  send["message"] = Parse(kMarker);
  ASSERT_TRUE(peer_.Send(send));
  ASSERT_TRUE(Until([&] { return pipe_.pexLists.size() == 2; }));
  EXPECT_EQ(Read<std::string>([&] { return Describe(pipe_.pexLists[1][0]); }), "127.0.0.9:9");
}

}  // namespace

namespace {

// ---- Splitting, as the peer sees it ----

struct SplitRow {
  const char* name;
  uint64_t total;
  uint64_t pieceLength;
  const char* switches;  // the peer never serves, so the first requests are all there is
  range assigned;
  // A row lists every request when it can. The rows with 16 and 128 requests give just the first
  // and the last, and the test tells the two forms apart by comparing the size with count.
  std::vector<BT::Request> want;  // all requests, or the first and the last
  size_t count;
  uint32_t wholeRanges;
  uint64_t partBytes;
};

class HostileSplits : public HostileSession, public ::testing::WithParamInterface<SplitRow> {};

TEST_P(HostileSplits, ThePeerGetsTheBlocksOfTheAssignedRange) {
  const SplitRow& row = GetParam();
  StartAssigned(row.switches, row.total, row.pieceLength, row.assigned);
  // No block is ever served, so no request is completed and no new one follows: the number of
  // requests stays at the first batch.
  ASSERT_TRUE(peer_.Wait("request", static_cast<int>(row.count)));
  ASSERT_TRUE(Until([&] { return !pipe_.progress.empty(); }));
  // The first progress report tells how many assigned ranges were asked for completely, and how
  // many bytes of the next one were asked for before the limit stopped it.
  const auto progress = Read<BTPipeSession::RequestProgress>([&] { return pipe_.progress[0]; });
  EXPECT_EQ(progress.wholeRanges, row.wholeRanges);
  EXPECT_EQ(progress.partBytes, row.partBytes);
  EXPECT_EQ(Read<uint32_t>([&] { return session_->OutstandingCount(); }), row.count);
  std::vector<BT::Request> got;
  for (const Json::Value& m : peer_.Messages("request"))
    got.push_back({m["index"].asUInt(), m["begin"].asUInt(), m["length"].asUInt()});
  ASSERT_EQ(got.size(), row.count);
  if (row.want.size() == row.count) {
    EXPECT_EQ(got, row.want);
  } else {
    EXPECT_EQ(got.front(), row.want.front());
    EXPECT_EQ(got.back(), row.want.back());
  }
  EXPECT_EQ(peer_.Latest()["bad_requests"].size(), 0u);
}

// 256 KiB, which is 16 blocks of 16384 bytes, so the last block of a piece begins at 245760.
constexpr uint64_t kBig = 262144;

// A request never crosses a piece border. In the first row 40000 bytes start at 252144: 10000
// finish piece 0, then 16384 and 13616 come from piece 1. A limit of 128 asks for 128 * 16384 =
// 2097152 bytes and stops at the last block of piece 7. The open range ends with the 5000 bytes of
// piece 3, the seventh request.
const SplitRow kSplitRows[] = {
    {"ten_thousand_then_a_block_then_the_rest", 4 * kBig, kBig, R"({"serve": false})", range(kBig - 10000, 40000),
     {{0, 252144, 10000}, {1, 0, 16384}, {1, 16384, 13616}}, 3, 1, 0},
    {"limit_16_without_reqq", 8 * kBig, kBig, R"({"serve": false, "reqq": null})", range(0, 1048576),
     {{0, 0, 16384}, {0, 245760, 16384}}, 16, 0, 262144},
    {"reqq_500_gives_128", 40 * kBig, kBig, R"({"serve": false, "reqq": 500})", range(0, 8 * 1048576),
     {{0, 0, 16384}, {7, 245760, 16384}}, 128, 0, 2097152},
    {"reqq_0_keeps_16", 8 * kBig, kBig, R"({"serve": false, "reqq": 0})", range(0, 1048576),
     {{0, 0, 16384}, {0, 245760, 16384}}, 16, 0, 262144},
    {"open_range_ends_at_a_short_last_piece", 3 * 32768 + 5000, 32768, R"({"serve": false, "reqq": 500})",
     range(0, range::nlength),
     {{0, 0, 16384}, {0, 16384, 16384}, {1, 0, 16384}, {1, 16384, 16384}, {2, 0, 16384}, {2, 16384, 16384},
      {3, 0, 5000}},
     7, 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, HostileSplits, ::testing::ValuesIn(kSplitRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- The peer's metadata side (BEP 9), for the metadata clients that use it ----

// Blocking loopback client with a generous receive bound (a hang ends the test).
class RawPeerClient {
 public:
  // A failed connect is only noted in ok(), since a constructor can't return it.
  explicit RawPeerClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{120, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeerClient() { ::close(fd_); }
  bool ok() const { return ok_; }
  // MSG_NOSIGNAL turns a send to a closed peer into an error return, where a SIGPIPE would end the
  // whole test program. A partial send counts as a failure.
  bool Send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // Reads exactly n bytes. A closed connection, an error or the receive timeout gives false, and
  // the bytes that came before it stay in out.
  bool Read(size_t n, std::string* out) {
    out->clear();
    char buf[4096];
    while (out->size() < n) {
      // Never asks for more than is missing, so the start of the next message stays in the socket.
      const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out->size()), 0);
      if (r <= 0)
        return false;
      out->append(buf, static_cast<size_t>(r));
    }
    return true;
  }
  // One message's id and payload (keep-alives skipped).
  bool Message(int* id, std::string* payload) {
    std::string head;
    do {
      if (!Read(4, &head))
        return false;
    } while (head == std::string(4, '\0'));
    // Each byte is made unsigned before it is widened: where char is signed, 0xff would otherwise
    // spread ones over the higher bytes.
    const uint32_t length = (uint32_t{static_cast<uint8_t>(head[0])} << 24) |
                            (uint32_t{static_cast<uint8_t>(head[1])} << 16) |
                            (uint32_t{static_cast<uint8_t>(head[2])} << 8) | static_cast<uint8_t>(head[3]);
    std::string body;
    if (!Read(length, &body) || body.empty())
      return false;
    *id = static_cast<uint8_t>(body[0]);
    *payload = body.substr(1);
    return true;
  }
  // The length covers the message id 20, the extended id and the payload: a payload of 24 bytes
  // gives 26.
  static std::string Extended(uint8_t extId, const std::string& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size() + 2);
    std::string m = {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                     static_cast<char>(length), 20, static_cast<char>(extId)};
    return m + payload;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Cuts off the seven characters in front and the one e at the end, which together are the 8 taken
// from the size. The dictionary's bytes stay untouched, so the pieces the peer sends can be
// compared with them directly.
std::string InfoDictionary(const std::string& torrent) {
  // HostileTorrent is "d4:info" + the info dictionary + "e".
  return torrent.substr(7, torrent.size() - 8);
}

struct MetadataRow {
  const char* name;
  bool reject;
  int piece;
  int wantType;  // 1 data, 2 reject
};

class HostileMetadata : public ::testing::TestWithParam<MetadataRow> {};

TEST_P(HostileMetadata, AnswersUtMetadataRequests) {
  const MetadataRow& row = GetParam();
  // 1,000 pieces: an info dictionary of two metadata pieces.
  const std::string text = HostileTorrent(1000 * 16384, 16384);
  Velmoraz torrent(text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_TRUE(torrent.IsLoaded());
  const std::string info = InfoDictionary(text);
  // The hashes alone take 1000 * 20 = 20000 bytes, more than one metadata piece of 16384, so piece
  // 1 exists and is shorter than a full one.
  ASSERT_GT(info.size(), 16384u);
  HostilePeer peer;
  Json::Value switches;
  switches["metadata"] = Hex(reinterpret_cast<const uint8_t*>(info.data()), info.size());
  switches["metadata_reject"] = row.reject;
  const uint16_t port = peer.Start(Hex(torrent.getInfoHash(), 20), 1000 * 16384, 16384, switches);
  ASSERT_NE(port, 0) << peer.error;
  RawPeerClient c(port);
  ASSERT_TRUE(c.ok());
  std::string reserved(8, '\0');
  // This bit announces the extension protocol; without it a peer has no reason to send extended
  // messages.
  reserved[5] = 0x10;
  // The literal is split after \x13 because the B that follows is a hex digit and would be read as
  // part of the escape. The handshake is 1 + 19 + 8 + 20 + 20 = 68 bytes, the size read back
  // below.
  ASSERT_TRUE(c.Send("\x13" "BitTorrent protocol" + reserved +
                     std::string(reinterpret_cast<const char*>(torrent.getInfoHash()), 20) + std::string(20, 'c')));
  std::string hs;
  ASSERT_TRUE(c.Read(68, &hs));
  int id = 0;
  std::string payload;
  ASSERT_TRUE(c.Message(&id, &payload));
  ASSERT_EQ(id, 20);
  EXPECT_NE(payload.find("13:metadata_sizei" + std::to_string(info.size()) + "e"), std::string::npos) << payload;
  // We choose 9 for ut_metadata, so the peer's answers carry 9, while our request goes out under
  // the peer's own id for it, 3.
  ASSERT_TRUE(c.Send(RawPeerClient::Extended(0, "d1:md11:ut_metadatai9eee")));
  ASSERT_TRUE(c.Send(RawPeerClient::Extended(3, "d8:msg_typei0e5:piecei" + std::to_string(row.piece) + "ee")));
  // Skip the bitfield; the answer comes with our ut_metadata id.
  do {
    // Each pass replaces id and payload, so the loop ends with the answer in them. If the peer
    // closes or stays silent, the assertion ends the test.
    ASSERT_TRUE(c.Message(&id, &payload));
  } while (!(id == 20 && !payload.empty() && payload[0] == 9));
  const std::string head = "d8:msg_typei" + std::to_string(row.wantType) + "e5:piecei" + std::to_string(row.piece) + "e";
  // The comparison starts at 1 to step over the extended id byte.
  ASSERT_EQ(payload.compare(1, head.size(), head), 0) << payload.substr(0, 80);
  if (row.wantType == 1) {
    // In a data answer the dictionary goes on with total_size and closes. The raw bytes of the
    // piece follow behind it, outside the bencoding.
    const std::string rest = payload.substr(1 + head.size());
    const std::string total = "10:total_sizei" + std::to_string(info.size()) + "ee";
    ASSERT_EQ(rest.compare(0, total.size(), total), 0);
    // substr stops at the end of the dictionary, so for piece 1 it gives just the short remainder.
    const std::string want = info.substr(static_cast<size_t>(row.piece) * 16384, 16384);
    EXPECT_EQ(rest.substr(total.size()), want);
  }
}

// The dictionary has pieces 0 and 1, so 2 is the first index past its end. With the reject switch
// even piece 0, which exists, is refused.
const MetadataRow kMetadataRows[] = {
    {"first_piece", false, 0, 1},
    {"last_short_piece", false, 1, 1},
    {"past_the_end_rejected", false, 2, 2},
    {"reject_switch", true, 0, 2},
};
INSTANTIATE_TEST_SUITE_P(Table, HostileMetadata, ::testing::ValuesIn(kMetadataRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
