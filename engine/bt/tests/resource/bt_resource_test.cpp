// The BitTorrent peer resource and its input pipe over a scripted session: the test
// plays the peer through a recording connection (what the pipe asks for is read from
// what the session sent), the task is SinkFake (data memory, data sink and a
// dispatcher handing out a script of ranges), the clock of the download thread is the
// test's own. Covers the resource's id and transport switching, opening, buffering in
// 8 KiB commits, choke handling, the file window of the peer's ranges, peer exchange,
// the memory back-off and the resource's refusals.
#include "engine/bt/resource/BtResource.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordingConnection.h"
#include "SinkFake.h"
#include "engine/bt/BtHooks.h"
#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/resource/BtInputDataPipe.h"
#include "engine/bt/wire/BTModule.h"
#include "engine/bt/wire/BTPipeSession.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "net_test_util.h"

namespace {

using http_fakes::SinkFake;
using wire_test::RecordingConnection;

// Each test scripts the bytes a remote peer sends and checks what the pipe requests, buffers,
// commits and reports. The message helpers build wire bytes, which the fixture feeds to the
// connection that OpenPipe captured. The same connection keeps the sent bytes, and SentMessages
// parses them back into ids and numbers. Session, pipe and resource are touched inside OnCaller,
// on the download thread, while the test body waits on the sink's event log. A usual test goes
// NewResource, OpenPipe, OpenWith, Feed, in that order, because Connect and Feed need the
// connection OpenPipe recorded. The last test checks the registration hooks without the fixture.
const uint8_t kPeerId[20] = {'-', 'F', 'W', '0', '0', '0', '1', '-', 'p', 'i', 'p', 'e', 't', 'e', 's', 't', '0', '0', '0', '1'};

// Big-endian, the byte order of the peer wire protocol: 32768 becomes 00 00 80 00.
std::string U32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  return std::string(b, 4);
}
// The length prefix counts the id byte and the payload but not itself, so Msg(1) is the five bytes
// 00 00 00 01 01 and a have has length 5.
std::string Msg(uint8_t id, const std::string& payload = std::string()) {
  return U32(static_cast<uint32_t>(payload.size() + 1)) + static_cast<char>(id) + payload;
}

// One message this side sent: id and the three numbers of a request or cancel.
struct Sent {
  uint8_t id;
  // Stay zero for ids other than 6 and 8.
  uint32_t index, begin, length;
};

// Keeps one string per notification, so a test can tell "not called" from "called with an empty
// list". Each node ends in a space, hence the trailing space in the expected text.
class PexRecorder : public IBtPexEvent {
 public:
  void OnBtPexNotify(IDataPipe*, const std::list<BtPexNode>& nodes) override {
    std::string line;
    for (const BtPexNode& n : nodes)
      line += n.address + ":" + std::to_string(n.port) + " ";
    calls.push_back(line);
  }
  std::vector<std::string> calls;
};

class BtPipeTest : public net_test::NetFixture {
 protected:
  // Two 16 KiB requests fill one piece. With the fixture's size of 4 * 32768 + 1000 = 132072 bytes
  // the torrent has five pieces, numbered 0 to 4, and the last holds 1000 bytes.
  static constexpr uint32_t kPiece = 32768;

  bool WithTimer() override { return true; }
  void SetUp() override {
    NetFixture::SetUp();
    // This and the connection factory are static, so they outlive the test; TearDown puts both
    // back.
    BT::BTModule::s_utpLocalIp = htonl(INADDR_LOOPBACK);
    BT::BTPipeSession::SetConnectionFactory(&RecordingConnection::MakeFake);
    OnCaller([] { BT::BTModule::Init(kPeerId); });
    MakeTorrent(4 * kPiece + 1000);
  }
  void TearDown() override {
    OnCaller([&] {
      // Pipes go first, since each is deleted through its resource, and the module is shut down
      // only after both are gone. Entries that DeletePipe set to null are skipped, or the pipe
      // would be deleted twice.
      for (auto& [res, pipe] : pipes_) {
        if (pipe != nullptr)
          res->DeleteDataPipe(pipe);
      }
      pipes_.clear();
      resources_.clear();
      BT::BTModule::Uninit();
    });
    BT::BTPipeSession::SetConnectionFactory(nullptr);
    BT::BTModule::s_utpLocalIp = 0;
    // Checked once the pipes are gone: a data buffer that a pipe or a queued block failed to give
    // back makes any test of this fixture fail here.
    EXPECT_EQ(sink_->OutstandingBuffers(), 0u);
    NetFixture::TearDown();
  }

  // Builds a single-file torrent and the content the sink compares deliveries with. The piece
  // count rounds up: (132072 + 32767) / 32768 = 5. The 20-byte piece hashes are filler that does
  // not match the content, so correctness of the data is judged by the sink's WrongBytes, not by
  // hashes.
  void MakeTorrent(uint64_t size) {
    const uint64_t pieces = (size + kPiece - 1) / kPiece;
    content_.resize(size);
    // A fixed seed gives the same content on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char& c : content_)
      c = static_cast<char>(rng());
    torrentBytes_ = "d4:infod6:lengthi" + std::to_string(size) + "e4:name4:file12:piece lengthi" +
                    std::to_string(kPiece) + "e6:pieces" + std::to_string(pieces * 20) + ":" +
                    std::string(pieces * 20, 'h') + "ee";
    torrent_ = std::make_unique<Velmoraz>(torrentBytes_.data(), static_cast<uint32_t>(torrentBytes_.size()));
    ASSERT_EQ(torrent_->getPieceCount(), pieces);
    sink_ = std::make_unique<SinkFake>(content_);
  }

  // A resource of the peer 10.0.0.5:6881 for the file at filePos of the torrent.
  BtResource* NewResource(int64_t filePos = 0) {
    // The vector owns the resource through a unique_ptr, so the returned pointer stays good when
    // the vector grows. The resource is handed raw pointers to the sink, the torrent and the
    // recorder, which is why TearDown destroys it while they still exist.
    resources_.push_back(std::make_unique<BtResource>(sink_.get(), sink_.get(), "10.0.0.5", 6881, filePos,
                                                      torrent_.get(), &pex_));
    return resources_.back().get();
  }
  // Creates the resource's pipe and opens it; conn_ is the connection of a session
  // made for it.
  BtInputDataPipe* OpenPipe(BtResource* res) {
    BtInputDataPipe* pipe = nullptr;
    OnCaller([&] {
      // Cleared first, so that a pipe which gets no session leaves conn_ null instead of pointing
      // at the connection of an earlier pipe.
      RecordingConnection::Last() = nullptr;
      DataPipeContext context{sink_.get(), sink_.get(), sink_.get(), sink_.get()};
      IDataPipe* made = nullptr;
      // A failed assertion leaves only this lambda; OpenPipe then returns null.
      ASSERT_EQ(res->CreateDataPipe(&made, context), 0);
      pipe = static_cast<BtInputDataPipe*>(made);
      pipes_.emplace_back(res, pipe);
      pipe->Open();
      conn_ = RecordingConnection::Last();
    });
    return pipe;
  }
  // Sets the entry to null rather than erasing it; TearDown takes null as already deleted. A test
  // that deletes a pipe directly must fix pipes_ itself.
  void DeletePipe(BtResource* res, BtInputDataPipe* pipe) {
    OnCaller([&] {
      res->DeleteDataPipe(pipe);
      for (auto& p : pipes_) {
        if (p.second == pipe)
          p.second = nullptr;
      }
    });
  }
  // The peer's side, fed to the session on the download thread.
  void Connect(int32_t result = 0) {
    // Zero reports a made connection; another value is the error the connect failed with.
    OnCaller([&] { conn_->GetEvent()->OnConnect(result); });
  }
  // Everything in bytes arrives as one receive, so joined messages test how the session splits a
  // read, and a cut message tests a partial one. The leading 0 means no error; a broken connection
  // is played by calling OnReceive with an error code and no data.
  void Feed(const std::string& bytes) {
    OnCaller([&] {
      conn_->GetEvent()->OnReceive(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()));
    });
  }
  // The 68 bytes of a handshake: 20 for the length byte and protocol name, 8 reserved, 20 of info
  // hash and 20 of peer id. The hash comes from the torrent under test, so the handshake names the
  // same torrent as the pipe.
  std::string Handshake() {
    // The literal is split because B is a hex digit: written together, the escape \x13 would
    // swallow it.
    std::string h("\x13" "BitTorrent protocol", 20);
    h += std::string(8, '\0');
    h.append(reinterpret_cast<const char*>(torrent_->getInfoHash()), 20);
    h += "-LT2080-peerpeerpeer";
    return h;
  }
  // The highest bit of the first byte is piece 0. Five pieces need (5 + 7) / 8 = 1 byte: {0, 1, 2,
  // 3, 4} gives 0xF8 and {2, 4} gives 0x28. The unused low bits stay zero.
  std::string Bitfield(const std::vector<int>& pieces) {
    std::string bits((torrent_->getPieceCount() + 7) / 8, '\0');
    for (int i : pieces)
      bits[i / 8] = static_cast<char>(bits[i / 8] | (0x80 >> (i % 8)));
    return Msg(5, bits);
  }
  static std::string Have(uint32_t index) { return Msg(4, U32(index)); }
  // Has 13 bytes before the data: length 4, id 1, index 4, begin 4. Tests that cut a block short
  // add this 13 to the data bytes they want. The data is the real content at that place, computed
  // in 64 bits; a length past the content's end is shortened by substr, and the prefix follows the
  // shortened size.
  std::string Piece(uint32_t index, uint32_t begin, uint32_t length) {
    return Msg(7, U32(index) + U32(begin) + content_.substr(uint64_t{index} * kPiece + begin, length));
  }
  // Handshake, the given announcement and unchoke: the pipe opens (and SinkFake
  // assigns the script's first range).
  void OpenWith(const std::string& announcement) {
    // The unchoke comes last and in the same read as the announcement. Without a script the pipe
    // opens idle, and the test can hand it ranges through ChangeRanges.
    Connect();
    Feed(Handshake() + announcement + Msg(1));
    ASSERT_TRUE(sink_->WaitForEvent("open"));
  }
  // Every message the session sent after the handshake, and how many sends held them.
  std::vector<Sent> SentMessages(size_t* sends = nullptr) {
    // Reads the sends on the download thread, where the session writes them. Each send is parsed
    // on its own, so a message has to lie whole within one send, though one send may hold several.
    // The result covers the whole life of the current connection, and the count of sends includes
    // the handshake.
    std::vector<Sent> out;
    OnCaller([&] {
      if (sends != nullptr)
        *sends = conn_->sends.size();
      for (const std::vector<uint8_t>& s : conn_->sends) {
        size_t at = 0;
        // 19 is the length byte that starts a handshake; messages may follow it in the same send.
        if (s.size() >= 68 && s[0] == 19)
          at = 68;
        while (at + 5 <= s.size()) {
          const uint32_t len = (uint32_t{s[at]} << 24) | (uint32_t{s[at + 1]} << 16) | (uint32_t{s[at + 2]} << 8) |
                               s[at + 3];
          // A keep-alive is a bare zero length with no id, so only its four bytes are skipped.
          if (len == 0) {
            at += 4;
            continue;
          }
          Sent m{s[at + 4], 0, 0, 0};
          auto word = [&](size_t o) {
            return (uint32_t{s[o]} << 24) | (uint32_t{s[o + 1]} << 16) | (uint32_t{s[o + 2]} << 8) | s[o + 3];
          };
          // A request or cancel has length 13: the id and three 32-bit numbers, found 5, 9 and 13
          // bytes after the start of the message.
          if ((m.id == 6 || m.id == 8) && len == 13) {
            m.index = word(at + 5);
            m.begin = word(at + 9);
            m.length = word(at + 13);
          }
          out.push_back(m);
          at += 4 + len;
        }
      }
    });
    return out;
  }
  // Ids used here are 2 interested, 6 request and 8 cancel. The list is cumulative: four requests,
  // a choke and the same four asked again give eight.
  std::vector<Sent> Of(uint8_t id) {
    std::vector<Sent> out;
    for (const Sent& m : SentMessages())
      if (m.id == id)
        out.push_back(m);
    return out;
  }
  std::vector<std::string> Log() { return sink_->Log(); }
  // Looks at the log as it is now, without waiting, so it suits checks that something has not
  // happened. Use WaitForEvent for something still to come.
  bool Logged(const std::string& what) {
    for (const std::string& l : sink_->Log())
      if (l == what)
        return true;
    return false;
  }
  // Lets the events posted so far run.
  void Turn() {
    // The second round trip gives events posted by the first batch their turn too.
    OnCaller([] {});
    OnCaller([] {});
  }

  std::string content_;
  std::string torrentBytes_;
  std::unique_ptr<Velmoraz> torrent_;
  std::unique_ptr<SinkFake> sink_;
  PexRecorder pex_;
  std::vector<std::unique_ptr<BtResource>> resources_;
  // Every pipe OpenPipe made, with the resource that must delete it; a null pipe is one already
  // deleted.
  std::vector<std::pair<BtResource*, BtInputDataPipe*>> pipes_;
  // Not owned. It belongs to the pipe opened last, so opening a second pipe redirects Connect,
  // Feed and SentMessages.
  RecordingConnection* conn_ = nullptr;
};

TEST_F(BtPipeTest, TheResourceIsNamedByThePeersAddressAndPort) {
  BtResource* res = NewResource();
  EXPECT_EQ(res->GetResourceId(), "bt_res_id:10.0.0.5-6881");
  EXPECT_EQ(res->GetResourceType(), 6);
  EXPECT_TRUE(res->IsSupportRange());
  RangeQueue ranges;
  EXPECT_FALSE(res->GetCanDownloadRanges(ranges));  // nothing known before a pipe opened
}

// One resource goes through three pipes. A failure before the open raises the error count and
// flips the transport, TCP to uTP and back; a failure after the open does neither. Hence two
// errors at the end, two TCP pipes created, one uTP pipe created and one TCP pipe opened.
TEST_F(BtPipeTest, ATransportThatFailsBeforeTheOpenIsSwitchedForTheNextPipe) {
  BtResource* res = NewResource();
  // TCP: the connect timer ends the pipe before it opened.
  BtInputDataPipe* first = OpenPipe(res);
  EXPECT_EQ(first->SocketType(), BT::BT_SOCKET_TCP);
  caller_.Advance(BtInputDataPipe::kConnectTimeoutMs);
  ASSERT_TRUE(sink_->WaitForEvent("failed:140004"));
  EXPECT_EQ(res->SocketType(), BT::BT_SOCKET_UTP);
  EXPECT_EQ(res->m_errorCount, 1);
  DeletePipe(res, first);
  // uTP: the connect fails; back to TCP.
  BtInputDataPipe* second = OpenPipe(res);
  EXPECT_EQ(second->SocketType(), BT::BT_SOCKET_UTP);
  Connect(BT_ERR_UTP_TIMEOUT);
  ASSERT_TRUE(sink_->WaitForEvent("failed:140005"));
  EXPECT_EQ(res->SocketType(), BT::BT_SOCKET_TCP);
  EXPECT_EQ(res->m_errorCount, 2);
  DeletePipe(res, second);
  // TCP again: open, then the connection breaks; the transport stays.
  BtInputDataPipe* third = OpenPipe(res);
  EXPECT_EQ(third->SocketType(), BT::BT_SOCKET_TCP);
  OpenWith(Bitfield({0, 1}));
  // An error code with no data is how the connection reports a break after it was up.
  OnCaller([&] { conn_->GetEvent()->OnReceive(111175, nullptr, 0); });
  ASSERT_TRUE(sink_->WaitForEvent("failed:111175"));
  EXPECT_EQ(res->SocketType(), BT::BT_SOCKET_TCP);
  EXPECT_EQ(res->m_errorCount, 2);
  EXPECT_EQ(res->TcpCreated(), 2u);
  EXPECT_EQ(res->UtpCreated(), 1u);
  EXPECT_EQ(res->TcpOpened(), 1u);
}

// The first pipe already holds the session with this peer, so the second gets none. The refusal
// says nothing about the transport: 140009 is reported, but the error count stays 0 and the next
// try would still use TCP.
TEST_F(BtPipeTest, APeerBusyWithAnotherFilesPipeKeepsTheTransportAndCountsNoFailure) {
  BtResource* one = NewResource(0);
  BtResource* other = NewResource(kPiece);  // another file of the torrent, same peer
  OpenPipe(one);
  OpenWith(Bitfield({0, 1, 2}));
  BtInputDataPipe* refused = OpenPipe(other);
  EXPECT_EQ(refused->Session(), nullptr);
  ASSERT_TRUE(sink_->WaitForEvent("failed:140009"));
  EXPECT_EQ(other->SocketType(), BT::BT_SOCKET_TCP);
  EXPECT_EQ(other->m_errorCount, 0);
  EXPECT_EQ(refused->GetPipeState(), DPS_FAILED);
}

// A have is enough of an announcement, but the open needs the unchoke as well. Piece 2 alone gives
// bytes 65536 to 98304; after the have for piece 3 the two join into one range of 65536 bytes.
TEST_F(BtPipeTest, APeerThatOnlyHasAPieceGetsInterestedAndOpensOnItsUnchoke) {
  BtResource* res = NewResource();
  BtInputDataPipe* pipe = OpenPipe(res);
  Connect();
  Feed(Handshake() + Have(2));
  // Interested goes out at the have; the pipe waits for the unchoke.
  EXPECT_EQ(Of(2).size(), 1u);
  OnCaller([&] { EXPECT_EQ(pipe->GetPipeState(), DPS_CONNECTING); });
  Feed(Msg(1));
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  RangeQueue ranges;
  OnCaller([&] { EXPECT_TRUE(res->GetCanDownloadRanges(ranges)); });
  EXPECT_TRUE(ranges.IsEqual(RangeQueue(range(2 * kPiece, kPiece))));
  // A timer left running would later fail a pipe that is already open.
  EXPECT_FALSE(pipe->ConnectTimerRunning());
  // Later haves reach the resource too.
  Feed(Have(3));
  OnCaller([&] { EXPECT_TRUE(res->GetCanDownloadRanges(ranges)); });
  EXPECT_TRUE(ranges.IsEqual(RangeQueue(range(2 * kPiece, 2 * kPiece))));
}

// The reverse order of the test before: the unchoke has to be remembered until the first have
// arrives, which then opens the pipe with bytes 32768 to 65536.
TEST_F(BtPipeTest, APeerThatUnchokesBeforeItsOnlyHaveOpensWithThatPiece) {
  BtResource* res = NewResource();
  OpenPipe(res);
  Connect();
  Feed(Handshake() + Msg(1) + Have(1));
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  RangeQueue ranges;
  OnCaller([&] { EXPECT_TRUE(res->GetCanDownloadRanges(ranges)); });
  EXPECT_TRUE(ranges.IsEqual(RangeQueue(range(kPiece, kPiece)))) << ranges.ToStringLine();
}

// The latest choke state decides, not the fact that an unchoke was once seen: the bitfield finds
// the peer choking, so the pipe stays connecting. The later unchoke counts as the open and not as
// a resume, so no separate dispatch is logged.
TEST_F(BtPipeTest, AChokeBeforeTheAnnouncementStillLetsThePipeOpenOnTheNextUnchoke) {
  BtResource* res = NewResource();
  BtInputDataPipe* pipe = OpenPipe(res);
  Connect();
  Feed(Handshake() + Msg(1) + Msg(0) + Bitfield({0}));
  OnCaller([&] {
    EXPECT_EQ(pipe->GetPipeState(), DPS_CONNECTING);
    EXPECT_TRUE(pipe->PeerChokes());
  });
  Feed(Msg(1));
  ASSERT_TRUE(sink_->WaitForEvent("open"));
  EXPECT_FALSE(Logged("dispatch"));
}

// 32768 bytes are asked as two requests of 16384 and committed as four buffers of 8192, though
// both blocks came in one read.
TEST_F(BtPipeTest, ContiguousBlocksAreCommittedInWholeBuffersAndAGapCommitsThePartOne) {
  NewResource();
  sink_->Script({range(0, 2 * 16384)});
  OpenPipe(resources_.back().get());
  OpenWith(Bitfield({0, 1, 2, 3, 4}));
  const std::vector<Sent> requests = Of(6);
  ASSERT_EQ(requests.size(), 2u);
  Feed(Piece(0, 0, 16384) + Piece(0, 16384, 16384));
  ASSERT_TRUE(sink_->WaitForEvent("all"));
  std::vector<range> expected = {range(0, 8192), range(8192, 8192), range(16384, 8192), range(24576, 8192)};
  EXPECT_EQ(sink_->Blocks(), expected);
  EXPECT_EQ(sink_->WrongBytes(), 0u);
}

// Buffers follow contiguous bytes, not pieces. The first 10000 bytes give 8192 and a part of 1808,
// committed because the next byte is at 30000. The second range is asked in two requests, 2768
// bytes up to the piece boundary at 32768 and 7232 after it, yet its first buffer runs across the
// boundary.
TEST_F(BtPipeTest, AssignedRangesWithAGapGiveAPartBufferBeforeTheGap) {
  BtResource* res = NewResource();
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0, 1, 2, 3, 4}));
  // Two ranges at once; the second crosses a piece boundary.
  OnCaller([&] {
    RangeQueue two(std::vector<range>{range(0, 10000), range(30000, 10000)});
    pipe->ChangeRanges(&two);
  });
  const std::vector<Sent> requests = Of(6);
  ASSERT_EQ(requests.size(), 3u);
  Feed(Piece(0, 0, 10000) + Piece(0, 30000, 2768) + Piece(1, 0, 7232));
  ASSERT_TRUE(sink_->WaitForEvent("all"));
  std::vector<range> expected = {range(0, 8192), range(8192, 1808), range(30000, 8192), range(38192, 1808)};
  EXPECT_EQ(sink_->Blocks(), expected);
  EXPECT_EQ(sink_->WrongBytes(), 0u);
}

// The total is 132072 and the first range starts at 131072, so 1000 of its 100000 bytes remain;
// the second starts at 137072 and vanishes. Bytes past the end left in the pipe's books could
// never arrive, and the pipe would never report "all".
TEST_F(BtPipeTest, ARangeAssignedPastTheTorrentsEndIsClippedThereAndCompletes) {
  BtResource* res = NewResource();
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0, 1, 2, 3, 4}));
  const uint64_t total = torrent_->getTotalSize();
  // The short last piece and 100,000 bytes the torrent does not have; a second range
  // wholly past the end.
  OnCaller([&] {
    RangeQueue past(std::vector<range>{range(4 * kPiece, 100000), range(total + 5000, 10)});
    pipe->ChangeRanges(&past);
  });
  OnCaller([&] {
    EXPECT_EQ(pipe->Pending().AllRangeLength() + pipe->Requested().AllRangeLength(), total - 4 * kPiece);
    EXPECT_LE(pipe->Requested().Bound().end(), total);
  });
  const std::vector<Sent> requests = Of(6);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].index, 4u);
  EXPECT_EQ(requests[0].length, total - 4 * kPiece);
  Feed(Piece(4, 0, static_cast<uint32_t>(total - 4 * kPiece)));
  ASSERT_TRUE(sink_->WaitForEvent("all"));
  EXPECT_EQ(sink_->Delivered().Bound(), range(4 * kPiece, total - 4 * kPiece));
  EXPECT_EQ(sink_->WrongBytes(), 0u);
}

// 5000 bytes do not fill a buffer of 8192, so they are held until the clock ticks. The commit
// reaches the sink through an event, which is why the test takes a Turn before reading the blocks.
TEST_F(BtPipeTest, APartBufferIsCommittedOnTheNextTickOfTheSharedClock) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 16384)});
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0}));
  // Half a block: the rest of the request is still to come.
  Feed(Piece(0, 0, 16384).substr(0, 13 + 5000));
  OnCaller([&] {
    EXPECT_TRUE(pipe->HoldsBuffer());
    EXPECT_EQ(pipe->BufferRange().length, 5000u);
  });
  caller_.Advance(BtInputDataPipe::kRecvClockMs);
  OnCaller([&] { EXPECT_FALSE(pipe->HoldsBuffer()); });
  Turn();
  EXPECT_EQ(sink_->Blocks(), std::vector<range>{range(0, 5000)});
}

// 65536 bytes are four requests. The choke moves all of them from requested to pending and the
// unchoke moves them back, so together the two sets always cover the assigned range. Only when
// they have arrived does the script's second range follow, at 65536, which is piece 2, begin 0.
TEST_F(BtPipeTest, AChokeTakesBackEveryRequestInOneSendAndTheUnchokeAsksForThemAgain) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 65536), range(65536, 16384)});
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0, 1, 2, 3, 4}));
  ASSERT_EQ(Of(6).size(), 4u);
  size_t sendsBefore = 0;
  SentMessages(&sendsBefore);
  Feed(Msg(0));
  size_t sendsAfter = 0;
  SentMessages(&sendsAfter);
  EXPECT_EQ(sendsAfter, sendsBefore + 1);  // the cancels go out together
  const std::vector<Sent> cancels = Of(8);
  ASSERT_EQ(cancels.size(), 4u);
  // Index and begin turned back into a torrent position: the last cancel, piece 1 at 16384, is
  // 49152 = 3 * 16384.
  for (size_t i = 0; i < cancels.size(); ++i)
    EXPECT_EQ(uint64_t{cancels[i].index} * kPiece + cancels[i].begin, i * 16384);
  OnCaller([&] {
    EXPECT_EQ(pipe->GetPipeState(), DPS_CHOKED);
    EXPECT_TRUE(pipe->Requested().Ranges().empty());
    EXPECT_TRUE(pipe->Pending().IsEqual(RangeQueue(range(0, 65536))));
  });
  // The unchoke: what the choke took back is still this pipe's in the dispatcher's
  // books, so the pipe asks for it again itself (nobody else would).
  Feed(Msg(1));
  std::vector<Sent> requests = Of(6);
  ASSERT_EQ(requests.size(), 8u);
  for (size_t i = 4; i < requests.size(); ++i)
    EXPECT_EQ(uint64_t{requests[i].index} * kPiece + requests[i].begin, (i - 4) * 16384);
  OnCaller([&] {
    EXPECT_EQ(pipe->GetPipeState(), DPS_DOWNLOADING);
    EXPECT_TRUE(pipe->Pending().Ranges().empty());
    EXPECT_TRUE(pipe->Requested().IsEqual(RangeQueue(range(0, 65536))));
  });
  EXPECT_FALSE(Logged("dispatch"));
  // Once it is all in, the dispatcher assigns again (the script's next range is asked).
  Feed(Piece(0, 0, 16384) + Piece(0, 16384, 16384) + Piece(1, 0, 16384) + Piece(1, 16384, 16384));
  ASSERT_TRUE(sink_->WaitForEvent("all"));
  requests = Of(6);
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests.back().index, 2u);
  EXPECT_EQ(requests.back().begin, 0u);
}

// The counterpart of the previous test: with nothing pending, the unchoke has to go to the
// dispatcher, or the pipe would stay idle.
TEST_F(BtPipeTest, AnUnchokeOfAPipeWithNothingTakenBackAsksTheDispatcherForWork) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 16384)});
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0, 1, 2, 3, 4}));
  ASSERT_EQ(Of(6).size(), 1u);
  // All it was asked is in (the script has nothing more): the choke takes nothing back.
  Feed(Piece(0, 0, 16384));
  ASSERT_TRUE(sink_->WaitForEvent("all"));
  Turn();
  Feed(Msg(0));
  OnCaller([&] {
    EXPECT_EQ(pipe->GetPipeState(), DPS_CHOKED);
    EXPECT_TRUE(pipe->Pending().Ranges().empty());
  });
  EXPECT_FALSE(Logged("dispatch"));
  // Set while the pipe is choked, so the second request can only come from the dispatch at the
  // unchoke.
  sink_->Script({range(32768, 16384)});
  Feed(Msg(1));
  ASSERT_TRUE(sink_->WaitForEvent("dispatch"));
  const std::vector<Sent> requests = Of(6);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().index, 1u);
  EXPECT_EQ(requests.back().begin, 0u);
}

// The file starts one piece into the torrent, so torrent positions are shifted down by 32768:
// piece 2 lies at 32768 in the file and piece 4 at 98304. A peer with only piece 0 still opens the
// pipe but offers an empty range.
TEST_F(BtPipeTest, OnlyThePeersPiecesInsideTheFileCanBeDownloadedThere) {
  struct Row {
    std::vector<int> pieces;
    std::vector<range> inFile;  // file positions
  };
  const std::vector<Row> rows = {
      {{0}, {}},                                                   // all before the file
      {{0, 1}, {range(0, kPiece)}},                                // the file's first piece
      {{2, 4}, {range(kPiece, kPiece), range(3 * kPiece, 1000)}},  // the last piece is short
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.pieces));
    BtResource* res = NewResource(kPiece);
    BtInputDataPipe* pipe = OpenPipe(res);
    OpenWith(Bitfield(row.pieces));
    RangeQueue can;
    OnCaller([&] { can = pipe->GetCanDownloadRange(); });
    EXPECT_TRUE(can.IsEqual(RangeQueue(row.inFile))) << can.ToStringLine();
    // The rows share one peer address; a pipe left alive would keep the session and the next row's
    // pipe would be refused.
    DeletePipe(res, pipe);
    Turn();
  }
}

TEST_F(BtPipeTest, PeerExchangePassesOnlyIpv4PeersThatAreNotDropped) {
  BtResource* res = NewResource();
  BtInputDataPipe* pipe = OpenPipe(res);
  // A null address makes an IPv6 node.
  auto node = [](const char* v4, uint16_t port, bool dropped) {
    BT::ExtensionPexNode n;
    if (v4 != nullptr) {
      n.address.SetIPv4(inet_addr(v4));
    } else {
      const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      n.address.SetIPv6(v6);
    }
    n.port = port;
    n.dropped = dropped ? 1 : 0;
    return n;
  };
  OnCaller([&] {
    // Nothing is left after filtering, so the listener must not be called at all, not even with an
    // empty list.
    pipe->OnRecvPEXInfo(BT::PexNodeList{node(nullptr, 6881, false), node("10.1.1.1", 6882, true)});
  });
  Turn();
  EXPECT_TRUE(pex_.calls.empty());
  OnCaller([&] {
    pipe->OnRecvPEXInfo(BT::PexNodeList{node(nullptr, 6881, false), node("10.1.1.1", 6882, false),
                                        node("10.1.1.2", 6883, true), node("10.1.1.3", 51413, false)});
  });
  Turn();
  EXPECT_EQ(pex_.calls, std::vector<std::string>{"10.1.1.1:6882 10.1.1.3:51413 "});
}

// Going past the budget does not lose data: the first block is never fed again, yet all 65536
// bytes are delivered. The pipe only stops reading, checks at each retry whether there is room,
// and starts reading once the held buffers are freed.
TEST_F(BtPipeTest, ATaskOutOfDataMemoryStopsReceivingAndResumesOnTheRetryTimer) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 4 * 16384)});
  OpenPipe(res);
  OpenWith(Bitfield({0, 1, 2, 3, 4}));
  sink_->SetBufferBudget(2);
  // The test holds both buffers of the task: the pipe's next one goes past the budget.
  char* held[2] = {nullptr, nullptr};
  OnCaller([&] {
    ASSERT_EQ(sink_->AllocDataBuffer(&held[0], 8192, 0, __FILE__, __LINE__), 0);
    ASSERT_EQ(sink_->AllocDataBuffer(&held[1], 8192, 0, __FILE__, __LINE__), 0);
  });
  Feed(Piece(0, 0, 16384));
  OnCaller([&] {
    EXPECT_EQ(conn_->stopRecvs, 1);
    EXPECT_EQ(conn_->startRecvs, 0);
  });
  // Still no room at the first retry: it waits another round.
  caller_.Advance(BtInputDataPipe::kBufferRetryMs);
  OnCaller([&] { EXPECT_EQ(conn_->startRecvs, 0); });
  OnCaller([&] {
    sink_->FreeDataBuffer(held[0]);
    sink_->FreeDataBuffer(held[1]);
  });
  Turn();
  caller_.Advance(BtInputDataPipe::kBufferRetryMs);
  OnCaller([&] { EXPECT_EQ(conn_->startRecvs, 1); });
  Feed(Piece(0, 16384, 16384) + Piece(1, 0, 16384) + Piece(1, 16384, 16384));
  ASSERT_TRUE(sink_->WaitForEvent("all"));
  EXPECT_EQ(sink_->DeliveredBytes(), 4u * 16384);
  EXPECT_EQ(sink_->WrongBytes(), 0u);
}

// Unlike the test before, no buffer is handed out even past the budget. The received bytes have
// nowhere to go, so the pipe fails and drops its session instead of waiting for a retry.
TEST_F(BtPipeTest, WithNoBufferAtAllThePipeEndsWith111026) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 16384)});
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0}));
  sink_->SetBufferBudget(0, true);
  Feed(Piece(0, 0, 16384));
  ASSERT_TRUE(sink_->WaitForEvent("failed:111026"));
  OnCaller([&] {
    EXPECT_EQ(pipe->GetPipeState(), DPS_FAILED);
    EXPECT_EQ(pipe->Session(), nullptr);
  });
  EXPECT_EQ(sink_->DeliveredBytes(), 0u);
}

TEST_F(BtPipeTest, BlocksOfAPipeDeletedBeforeTheirEventsRanAreReleasedNotWritten) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 16384)});
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0}));
  // Receive and delete share one call on the download thread, so the queued events cannot run in
  // between. The 16384 bytes fill exactly two buffers, which by then belong to those events and no
  // longer to the pipe.
  OnCaller([&] {
    const std::string piece = Piece(0, 0, 16384);
    conn_->GetEvent()->OnReceive(0, reinterpret_cast<const uint8_t*>(piece.data()),
                                 static_cast<uint32_t>(piece.size()));
    // Two buffers handed to the resource, their events still queued on the pipe.
    EXPECT_EQ(sink_->OutstandingBuffers(), 2u);
    res->DeleteDataPipe(pipe);
    // The delete did not go through DeletePipe, so the entry is removed here to keep TearDown from
    // deleting the pipe again.
    pipes_.clear();
  });
  Turn();
  EXPECT_EQ(sink_->OutstandingBuffers(), 0u);
  EXPECT_EQ(sink_->DeliveredBytes(), 0u);
  for (const std::string& line : Log())
    EXPECT_NE(line, "bad-free");
}

// Here the 3000 bytes are still in the pipe's own buffer, with no event queued for them; closing
// gives the buffer back without a write.
TEST_F(BtPipeTest, APipeThatClosesHoldingAPartBufferReleasesIt) {
  BtResource* res = NewResource();
  sink_->Script({range(0, 16384)});
  BtInputDataPipe* pipe = OpenPipe(res);
  OpenWith(Bitfield({0}));
  Feed(Piece(0, 0, 16384).substr(0, 13 + 3000));
  OnCaller([&] { EXPECT_TRUE(pipe->HoldsBuffer()); });
  DeletePipe(res, pipe);
  Turn();
  EXPECT_EQ(sink_->OutstandingBuffers(), 0u);
  EXPECT_EQ(sink_->DeliveredBytes(), 0u);
}

// Only its address matters: the test compares it to see that the p2p maker was left alone.
P2pResource* NoPeer(IDataMemoryManager*, IDataManagerWriteData*, const P2P_RESOURCE&, IResourceEvents*) {
  return nullptr;
}

// Registering must add to the factories already set, and clearing must take away only what was
// added: the p2p maker survives both. No session is made, so null does for the torrent and the
// listener.
TEST(BtRegistration, TheStartUpAddsTheBtMakerAndTheModuleBesideTheOtherMakers) {
  ResourceFactories before;
  before.p2p = &NoPeer;
  ResourceBuilder::SetFactories(&before);
  BtRegisterHooks();
  EXPECT_EQ(ResourceBuilder::GetFactories().p2p, &NoPeer);
  EXPECT_NE(bt_hooks().module_init, nullptr);
  EXPECT_NE(bt_hooks().module_uninit, nullptr);
  SinkFake sink;
  ResourceBuilder builder(&sink, &sink, nullptr);
  std::unique_ptr<BtResource> res(builder.BuildBtResource("10.0.0.5", 6881, 0, nullptr, nullptr));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->GetResourceId(), "bt_res_id:10.0.0.5-6881");
  BtClearHooks();
  EXPECT_EQ(ResourceBuilder::GetFactories().bt, nullptr);
  EXPECT_EQ(ResourceBuilder::GetFactories().p2p, &NoPeer);
  EXPECT_EQ(bt_hooks().module_init, nullptr);
  // The same builder made a resource before the clear, so the maker is looked up at each build and
  // not kept from construction.
  EXPECT_EQ(builder.BuildBtResource("10.0.0.5", 6881, 0, nullptr, nullptr), nullptr);
  // The factories are shared by the whole process; later tests must not find this test's maker in
  // them.
  ResourceBuilder::SetFactories(nullptr);
}

}  // namespace
