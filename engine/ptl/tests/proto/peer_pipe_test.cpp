// The peer pipe, download side, through the direct TCP path to a scripted peer: the
// handshake and its refusals, interest and choke, requests answered in blocks, the
// trailer by version, remote closes, the sending queue's rules and the faults of a
// peer that sends the wrong side's commands, blocks out of order or oversized frames.
#include "engine/ptl/proto/VodNewP2pPipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FakePeer.h"
#include "LoopbackPeer.h"
#include "StackHarness.h"
#include "acc_cert_key.h"
#include "engine/ptl/proto/P2pAccCert.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "runtime/identity/GlobalInfo.h"
#include "engine/ptl/proto/VodNewP2pCmdBuilder.h"
#include "engine/ptl/upload/P2pPassive.h"

namespace {

using namespace ptl;
namespace lp = loopback_peer;
namespace fp = fake_peer;

// One call of the state callback, kept in order of arrival. The callback carries notices as well
// as states, so state may hold a value such as kPipeNoticeConnected that names an event and not a
// lasting state.
struct StateChange {
  uint32_t previous, state;
  int32_t code;
};

// Records what a pipe reports. The callbacks are static because the pipe takes plain function
// pointers; each casts the owner pointer back to this type, so an Owner has to outlive the pipe it
// was given to.
struct Owner {
  std::vector<StateChange> states;
  std::vector<uint32_t> deliveries;       // bytes per delivery
  std::vector<uint32_t> stateAtDelivery;
  std::vector<uint64_t> offsetAtDelivery;  // range position of the delivery's first byte
  std::vector<uint8_t> data;
  uint64_t delivered = 0;
  bool takeEach = true;

  static void OnState(void* owner, VOD_P2P_DATA_PIPE*, uint32_t previous, uint32_t state, int32_t code) {
    static_cast<Owner*>(owner)->states.push_back({previous, state, code});
  }
  // Runs inside the pipe's receive path: it notes the delivery, copies the bytes out of the pipe's
  // buffer and only then lets the pipe go on, because the next read may reuse that buffer.
  static void OnData(void* owner, VOD_P2P_DATA_PIPE* pipe, const range* assigned, uint32_t, uint32_t bytes, void*) {
    auto* self = static_cast<Owner*>(owner);
    // Taken before delivered grows, so it is the first byte's position: with a range at 1000 and
    // 16384 bytes already in, the second delivery is noted at 17384. The sum holds for one range
    // per Owner, since delivered is not set back.
    self->offsetAtDelivery.push_back(assigned->pos + self->delivered);
    self->delivered += bytes;
    self->deliveries.push_back(bytes);
    self->stateAtDelivery.push_back(pipe->state);
    const char* b = VodNewP2pPipe_get_data_buffer(pipe);
    self->data.insert(self->data.end(), b, b + bytes);
    // The last buffer of a range arrives with the state already back at ready, and then there is
    // nothing more to ask for. With takeEach off the pipe holds after a buffer until the test
    // itself calls continue.
    if (self->takeEach && pipe->state == kPipeStateRequesting)
      VodNewP2pPipe_continue_recv_data(pipe);
  }
  // Searches the history and not the pipe's present state, so a failure stays visible after the
  // pipe has been closed.
  bool Failed() const {
    for (const auto& s : states)
      if (s.state == kPipeStateFailed)
        return true;
    return false;
  }
  // The code of the first failure, or 0 when there was none. It is also what the assertions print
  // when a wait ends badly.
  int32_t FailCode() const {
    for (const auto& s : states)
      if (s.state == kPipeStateFailed)
        return s.code;
    return 0;
  }
  // Counts failure reports, so a test can show that one fault is reported once and not again on a
  // later event.
  int Failures() const {
    int n = 0;
    for (const auto& s : states)
      n += s.state == kPipeStateFailed ? 1 : 0;
    return n;
  }
};

// Fixture for a download pipe. Open starts the scripted peer and dials it, the Wait methods run
// the loop until the owner has seen enough, and TearDown destroys the pipe while the loop, the
// record, the owner and the peer are all still there.
class PeerPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop())); }
  void TearDown() override {
    if (pipe_ != nullptr)
      VodNewP2pPipe_destory(pipe_);
    // Open expects this global count at 1, so a pipe that is left behind would upset the tests
    // after it as well as this one.
    EXPECT_EQ(0, g_p2p_pipe_count_4_ml);
    peer_.reset();
  }
  // Connects a download pipe to a peer playing script.
  void Open(const fp::Script& script) {
    peer_ = std::make_unique<fp::FakePeer>(script);
    ASSERT_TRUE(peer_->Start());
    record_.ip = lp::LoopbackIp();
    record_.tcpPort = peer_->port();
    record_.fileSize = 1 << 20;
    // The bytes run from 1 to 20, all different, so a GCID copied with a shift or cut short in the
    // handshake cannot compare equal.
    for (int i = 0; i < 20; ++i)
      record_.gcid[i] = static_cast<uint8_t>(i + 1);
    std::memcpy(record_.peerId, "REMOTEPEER000001", 16);
    // 31 is the id under which the per-pipe statistics are read later. The false makes this the
    // download side; the upload fixtures pass true there, together with the connection type.
    pipe_ = VodNewP2pPipe_create(31, h_.loop(), &record_, &Owner::OnState, &Owner::OnData, &owner_, false, 0);
    ASSERT_NE(nullptr, pipe_);
    EXPECT_EQ(1, g_p2p_pipe_count_4_ml);
    // Open only begins the connect: it returns 0 with the pipe still connecting, and the rest
    // happens while the loop runs. Tests therefore need one of the Wait methods before they look
    // at the outcome.
    ASSERT_EQ(0, VodNewP2pPipe_open(pipe_, 1234));
    EXPECT_EQ(kPipeStateConnecting, pipe_->state);
  }
  // Until the pipe can take a range, or failed.
  bool WaitReady() {
    return h_.WaitFor([&] { return VodNewP2pPipe_is_in_can_assign_state(pipe_) || owner_.Failed(); }) &&
           !owner_.Failed();
  }
  bool WaitFailed() { return h_.WaitFor([&] { return owner_.Failed(); }); }

  // Declared first and so destroyed last: the other members are used by code that runs on this
  // harness's loop.
  stack_harness::Harness h_;
  std::unique_ptr<fp::FakePeer> peer_;
  P2P_RESOURCE record_;
  Owner owner_;
  VOD_P2P_DATA_PIPE* pipe_ = nullptr;
};

// A peer that announces one range from offset 0 with the given length. The other script fields
// keep their defaults until a test changes them.
fp::Script Serving(uint64_t size) {
  fp::Script s;
  s.ranges = {{0, size}};
  return s;
}

TEST_F(PeerPipe, HandshakeInterestAndUnchokeMakeThePipeReady) {
  Open(Serving(1 << 20));
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  EXPECT_EQ(kStageUnchoked, pipe_->stage);
  EXPECT_TRUE(pipe_->unchoked);
  ASSERT_EQ(1u, VodNewP2pPipe_get_ranges_list(pipe_).size());
  EXPECT_EQ(0u, VodNewP2pPipe_get_ranges_list(pipe_)[0].pos);
  EXPECT_EQ(1u << 20, VodNewP2pPipe_get_ranges_list(pipe_)[0].length);
  EXPECT_TRUE(VodNewP2pPipe_support_range_download(pipe_, range(100, 200)));
  // Starts inside the file but ends 10 bytes past it, at 1048586 against 1048576: a range must lie
  // wholly within what the peer announced, an overlap is not enough.
  EXPECT_FALSE(VodNewP2pPipe_support_range_download(pipe_, range((1 << 20) - 10, 20)));
  EXPECT_FALSE(VodNewP2pPipe_is_can_retry_connect(pipe_));
  // The connect notice, then 3; the ranges notice; unchoke to 4.
  std::vector<uint32_t> seen;
  for (const auto& s : owner_.states)
    seen.push_back(s.state);
  // The whole list is compared, so an extra, repeated or swapped notice fails the test as much as
  // an absent one.
  EXPECT_EQ((std::vector<uint32_t>{kPipeStateConnecting, kPipeNoticeConnected, kPipeStateConnected,
                                   kPipeNoticeRangesKnown, kPipeStateReady}),
            seen);
  EXPECT_EQ((std::vector<uint8_t>{100, 102}), peer_->CommandBytes());
  // The handshake carries the peer record's GCID and size and the pipe's random number.
  const auto hs = peer_->Commands()[0].bytes;
  // Every frame here has 9 bytes before its body: the length is at byte 4 and counts what follows
  // byte 7, and the command is at byte 8. The random number is thus the first body field, at 9,
  // and the GCID fills bytes 18 to 37.
  ASSERT_GE(hs.size(), 42u);
  EXPECT_EQ(0, std::memcmp(hs.data() + 18, record_.gcid, 20));
  uint32_t random = 0;
  std::memcpy(&random, hs.data() + 9, 4);
  EXPECT_EQ(pipe_->random_num, random);
  EXPECT_NE(0u, random & 0x80000000u);
  EXPECT_EQ(1u, h_.stat().P2p("P2pHandshakeSuccessNum"));
  EXPECT_EQ(1u, h_.stat().P2p("P2pInterestSuccessNum"));
  EXPECT_EQ(1u, h_.stat().P2pId(31, "TotalSuccessHandshakePeerNum"));
}

TEST_F(PeerPipe, AnUnchokeBeforeTheRangesMovesStraightToUnchokedWhenTheyCome) {
  fp::Script s = Serving(4096);
  s.unchoke_before_ranges = true;
  Open(s);
  // Unchoked while the ranges are still unknown: ready, at the stage before them.
  ASSERT_TRUE(h_.WaitFor([&] { return pipe_->stage == kStageUnchoked || owner_.Failed(); }));
  EXPECT_FALSE(owner_.Failed()) << owner_.FailCode();
  EXPECT_EQ(kPipeStateReady, pipe_->state);
  EXPECT_EQ(1u, VodNewP2pPipe_get_ranges_list(pipe_).size());
}

// result is the answer byte the peer puts in its handshake response, code the failure the owner
// must see for it.
struct HandshakeRow {
  const char* name;
  uint8_t result;
  int32_t code;
};

class HandshakeRefused : public PeerPipe, public ::testing::WithParamInterface<HandshakeRow> {};

TEST_P(HandshakeRefused, FailsThePipeWithItsCode) {
  fp::Script s = Serving(4096);
  s.handshake_result = GetParam().result;
  Open(s);
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(GetParam().code, owner_.FailCode());
  EXPECT_EQ(1, owner_.Failures());
  EXPECT_EQ(1u, h_.stat().P2p("TotalFailHandshakePeerNum"));
}

// A full upload side has a failure code of its own, so the owner can tell a busy peer from a
// useless one; the other two refusals share the general handshake code.
const HandshakeRow kHandshakeRows[] = {
    {"upload_full_106", 106, kPipeErrUploadFull},
    {"file_not_found_102", 102, kPipeErrHandshake},
    {"invalid_107", 107, kPipeErrHandshake},
};
INSTANTIATE_TEST_SUITE_P(All, HandshakeRefused, ::testing::ValuesIn(kHandshakeRows),
                         [](const ::testing::TestParamInfo<HandshakeRow>& i) { return std::string(i.param.name); });

std::vector<uint8_t> HandshakeRespFrame() {
  std::vector<uint8_t> body(84, 0);  // result 0, then zeros: not a valid one, but its stage is checked first
  return fp::Frame(58, 101, body);
}

// The first handshake response was accepted, so the second one comes at a later stage. The failure
// code is the same as for an ordinary refusal, and only the unexpected-state counter tells the two
// apart.
TEST_F(PeerPipe, AHandshakeResponseOutsideItsStageFailsWith11267) {
  fp::Script s = Serving(4096);
  // Without the unchoke the pipe cannot become ready, so the extra frame is what decides the
  // outcome.
  s.unchoke = false;
  s.extra_frames = {HandshakeRespFrame()};
  Open(s);
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(kPipeErrHandshake, owner_.FailCode());
  EXPECT_EQ(1u, h_.stat().P2p("P2pHandshakeUnexpectedStateNum"));
}

// The default script has no ranges. The interest answer still has to advance the stage, or the
// pipe would wait forever for something this peer does not have; the empty list then refuses even
// a one-byte range.
TEST_F(PeerPipe, AnEmptyInterestedResponseStillMovesTheStageOn) {
  fp::Script s;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  EXPECT_TRUE(VodNewP2pPipe_get_ranges_list(pipe_).empty());
  EXPECT_EQ(kStageUnchoked, pipe_->stage);
  EXPECT_FALSE(VodNewP2pPipe_support_range_download(pipe_, range(0, 1)));
}

// version is what the peer puts in its frames and trailer whether it appends the trailer to each
// data block. The two have to agree, since the pipe works out the expected frame size from the
// version.
struct DataRow {
  const char* name;
  uint32_t version;
  bool trailer;
};

class RangeDownload : public PeerPipe, public ::testing::WithParamInterface<DataRow> {};

// Follows one range from assignment to the last byte. The pipe hands data up in buffers of 16384
// bytes, so 40000 splits into 16384, 16384 and a remainder of 7232.
TEST_P(RangeDownload, FortyThousandBytesComeInThreeBuffersTheLastWithTheStateBackAtReady) {
  fp::Script s = Serving(1 << 20);
  s.version = GetParam().version;
  s.trailer = GetParam().trailer;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(1000, 40000), nullptr));
  EXPECT_EQ(kPipeStateRequesting, pipe_->state);
  ASSERT_TRUE(h_.WaitFor([&] { return owner_.delivered == 40000 || owner_.Failed(); }));
  ASSERT_FALSE(owner_.Failed()) << owner_.FailCode();
  EXPECT_EQ((std::vector<uint32_t>{16384, 16384, 7232}), owner_.deliveries);
  // The pipe goes back to ready before it hands up the last buffer, so the owner sees a finished
  // range from within the callback.
  EXPECT_EQ((std::vector<uint32_t>{kPipeStateRequesting, kPipeStateRequesting, kPipeStateReady}),
            owner_.stateAtDelivery);
  ASSERT_EQ(40000u, owner_.data.size());
  // The pattern depends on the file offset, not on the place within the range, so a block fetched
  // from the wrong position is caught even when the length is right.
  for (uint32_t i = 0; i < 40000; ++i)
    ASSERT_EQ(fp::PatternByte(1000 + i), owner_.data[i]) << i;
  // An absolute file position: the start of 1000 plus the 40000 received.
  EXPECT_EQ(41000u, VodNewP2pPipe_curren_recv_offset(pipe_));
  // The request asked for the whole range with the default largest block.
  const auto cmds = peer_->Commands();
  // Handshake, interest and a single request. The split into buffers is the receiver's own affair
  // and causes no further requests.
  ASSERT_EQ(3u, cmds.size());
  EXPECT_EQ(106, cmds[2].command);
  uint64_t start = 0, length = 0;
  uint32_t block = 0;
  // Byte 9 is a one-byte field, so start, length and block begin at 10, 18 and 26. They are not
  // aligned, hence the copies.
  std::memcpy(&start, cmds[2].bytes.data() + 10, 8);
  std::memcpy(&length, cmds[2].bytes.data() + 18, 8);
  std::memcpy(&block, cmds[2].bytes.data() + 26, 4);
  EXPECT_EQ(1000u, start);
  EXPECT_EQ(40000u, length);
  EXPECT_EQ(16384u, block);
  EXPECT_EQ(1u, h_.stat().P2pId(31, "TcpDirectHasRecvNum"));
  // The pipe takes the next range.
  EXPECT_TRUE(VodNewP2pPipe_is_in_can_assign_state(pipe_) || pipe_->has_assigned);
}

// 57 is the highest version here without a trailer and 58 the lowest with one, so these two rows
// pin the boundary.
const DataRow kDataRows[] = {
    {"version_57_without_trailer", 57, false},
    {"version_58_with_trailer", 58, true},
    {"version_65_with_trailer", 65, true},
};
INSTANTIATE_TEST_SUITE_P(All, RangeDownload, ::testing::ValuesIn(kDataRows),
                         [](const ::testing::TestParamInfo<DataRow>& i) { return std::string(i.param.name); });

// Blocks and buffers do not line up. Sixteen blocks of 1000 leave 384 bytes free in the first
// buffer, so the 17th block is split; its other 616 bytes and the last three blocks make the 3616
// of the second delivery.
TEST_F(PeerPipe, SmallBlocksAreGatheredIntoOneBuffer) {
  fp::Script s = Serving(1 << 20);
  s.block_size = 1000;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 20000), nullptr));
  ASSERT_TRUE(h_.WaitFor([&] { return owner_.delivered == 20000 || owner_.Failed(); }));
  ASSERT_FALSE(owner_.Failed()) << owner_.FailCode();
  EXPECT_EQ((std::vector<uint32_t>{16384, 3616}), owner_.deliveries);
}

// Each block is a result byte, an offset and a data length, sent as written in place of the blocks
// the peer would cut from the request.
struct BadBlockRow {
  const char* name;
  std::vector<fp::Block> blocks;
  int32_t code;
};

class BadBlocks : public PeerPipe, public ::testing::WithParamInterface<BadBlockRow> {};

TEST_P(BadBlocks, FailThePipeBeforeAnyByteIsMisplaced) {
  fp::Script s = Serving(1 << 20);
  s.blocks = GetParam().blocks;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 3000), nullptr));
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(GetParam().code, owner_.FailCode());
  // Whatever was handed up lies at its own offset.
  for (size_t i = 0; i < owner_.data.size(); ++i)
    ASSERT_EQ(fp::PatternByte(i), owner_.data[i]) << i;
}

// The range is 0 to 3000 and blocks must follow on from each other. In the third row 1000 comes
// while 0 is awaited, in the fourth 0 comes again while 1000 is awaited, and in the fifth the
// block would run to 3500. 16385 is one byte over the largest block.
const BadBlockRow kBadBlocks[] = {
    {"data_length_zero", {{0, 0, 0}}, -1},
    {"data_length_over_the_limit", {{0, 0, 16385}}, -1},
    {"second_block_first", {{0, 1000, 1000}, {0, 0, 1000}, {0, 2000, 1000}}, -1},
    {"a_block_twice", {{0, 0, 1000}, {0, 0, 1000}, {0, 1000, 1000}}, -1},
    {"past_the_range", {{0, 2500, 1000}}, -1},
    {"refused_read_error", {{104, 0, 1000}}, kPipeErrRequest},
};
INSTANTIATE_TEST_SUITE_P(All, BadBlocks, ::testing::ValuesIn(kBadBlocks),
                         [](const ::testing::TestParamInfo<BadBlockRow>& i) { return std::string(i.param.name); });

TEST_F(PeerPipe, AResponseWhoseFrameDisagreesWithItsDataAndTrailerFailsBeforeAnyRead) {
  // A version-58 sender without the trailer: its frame is 25 bytes shorter than its
  // data length says, so the next command would be read as the trailer.
  fp::Script s = Serving(1 << 20);
  s.trailer = false;
  s.block_size = 1000;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 3000), nullptr));
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(-1, owner_.FailCode());
  EXPECT_TRUE(owner_.data.empty());
  // The mismatch is found from the response's header alone, so not one data byte is counted
  // towards the range.
  EXPECT_EQ(0u, pipe_->range_received);
}

// The peer announces an empty range and never answers, so only the accounting and the request
// itself are tested. The assignment is accepted although the announced range does not cover it:
// asking support_range_download first is up to the caller.
TEST_F(PeerPipe, ARangeOfFourGibibytesOrMoreKeepsItsLength) {
  fp::Script s = Serving(0);
  s.silent_on_request = true;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  // Kept in 32 bits this length would shrink to 16, so a narrowing anywhere on the way shows up.
  // The one is 64 bits wide because shifting an int by 32 is undefined.
  const uint64_t length = (uint64_t{1} << 32) + 16;
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, length), nullptr));
  EXPECT_EQ(length, pipe_->range_length);
  // The peer records commands as they reach it, some time after the assignment returned, so the
  // third has to be waited for before back() can be the request.
  ASSERT_TRUE(h_.WaitFor([&] { return peer_->CommandBytes().size() >= 3; }));
  ASSERT_EQ(106, peer_->Commands().back().command);
  uint64_t asked = 0;
  std::memcpy(&asked, peer_->Commands().back().bytes.data() + 18, 8);
  EXPECT_EQ(length, asked);
}

TEST_F(PeerPipe, ARemoteCloseInMidDataFailsWith308) {
  fp::Script s = Serving(1 << 20);
  s.close_mid_data = true;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 3000), nullptr));
  ASSERT_TRUE(WaitFailed());
  // Only the last four digits are compared; the code may carry something more above them.
  EXPECT_EQ(kPipeErrRemoteClose, owner_.FailCode() % 10000);
}

// The failure itself does not touch the counter. Close does, going by the code the owner stored in
// the pipe, so the test has to set close_code first.
TEST_F(PeerPipe, ARemoteCloseWhileRequestingIsCountedAtTheClose) {
  fp::Script s = Serving(1 << 20);
  s.close_on_request = true;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 3000), nullptr));
  ASSERT_TRUE(WaitFailed());
  const int32_t code = owner_.FailCode();
  EXPECT_EQ(kPipeErrRemoteClose, code % 10000);
  // The stage stays where it was at the failure.
  EXPECT_EQ(kStageUnchoked, pipe_->stage);
  pipe_->close_code = code;
  VodNewP2pPipe_close(pipe_);
  EXPECT_EQ(1u, h_.stat().P2p("P2pRequestRemoteCloesNum"));
  EXPECT_EQ(kPipeStateClosed, pipe_->state);
}

// One of the two flags is set in each row: the peer answers the request with a fin or with a
// refusal instead of data.
struct EndRow {
  const char* name;
  bool fin, refuse;
  int32_t code;
};

class PeerEnds : public PeerPipe, public ::testing::WithParamInterface<EndRow> {};

TEST_P(PeerEnds, AFinOrARefusalEndsThePipe) {
  fp::Script s = Serving(1 << 20);
  s.fin_on_request = GetParam().fin;
  s.refuse_on_request = GetParam().refuse;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 3000), nullptr));
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(GetParam().code, owner_.FailCode());
  if (GetParam().fin) {
    // The fin is answered with a 116. It may go out after the failure was reported, so it is
    // waited for, and it must be the last command the peer gets.
    EXPECT_TRUE(h_.WaitFor([&] { return peer_->CommandBytes().back() == 116; }));
  }
}

const EndRow kEndRows[] = {{"fin", true, false, kPipeErrFin}, {"refused_112", false, true, kPipeErrRefused}};
INSTANTIATE_TEST_SUITE_P(All, PeerEnds, ::testing::ValuesIn(kEndRows),
                         [](const ::testing::TestParamInfo<EndRow>& i) { return std::string(i.param.name); });

// A command that only an upload side handles, with a body laid out as such a side would read it.
struct WrongSideRow {
  const char* name;
  uint8_t command;
  std::vector<uint8_t> body;
};

class WrongSide : public PeerPipe, public ::testing::WithParamInterface<WrongSideRow> {};

TEST_P(WrongSide, AnUploadSideCommandOnADownloadPipeFailsWith11273) {
  fp::Script s = Serving(4096);
  s.unchoke = false;
  s.extra_frames = {fp::Frame(58, GetParam().command, GetParam().body)};
  Open(s);
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(kP2pErrMalformedCmd, owner_.FailCode());
}

// The fields are a one-byte value, start, length, largest block and 26 bytes left at zero. Numbers
// are little-endian, so byte 9 is the lowest byte of the length. The upload pipe further down
// accepts a request of this layout, so here it is the side that is wrong and not the shape.
std::vector<uint8_t> RequestBody() {
  std::vector<uint8_t> b(1 + 8 + 8 + 4 + 1 + 24 + 1, 0);
  b[0] = 1;
  b[9] = 100;  // length 100
  return b;
}

// The interested body is a one-byte value, the smallest range length wanted (0) and the largest
// number of ranges (all bits set, so in effect no limit).
const WrongSideRow kWrongSide[] = {
    {"request_106", 106, RequestBody()},
    {"interested_102", 102, {1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"handshake_100", 100, std::vector<uint8_t>(170, 0)},
};
INSTANTIATE_TEST_SUITE_P(All, WrongSide, ::testing::ValuesIn(kWrongSide),
                         [](const ::testing::TestParamInfo<WrongSideRow>& i) { return std::string(i.param.name); });

TEST_F(PeerPipe, AFrameOneByteOverTheLimitFailsWith305BeforeAnyRead) {
  fp::Script s = Serving(4096);
  s.unchoke = false;
  // length + 8 = 16384 + 100 + 1.
  s.oversized_length = 16384 + 100 + 1 - 8;
  Open(s);
  ASSERT_TRUE(WaitFailed());
  EXPECT_EQ(kPipeErrRecv, owner_.FailCode());
}

// The other side of the same boundary: 9 bytes of header and 16475 of body make exactly 16484, and
// the pipe must still become ready.
TEST_F(PeerPipe, AFrameAtTheLimitIsRead) {
  fp::Script s = Serving(4096);
  // A 118 of exactly the limit (its content is read and ignored).
  s.extra_frames = {fp::Frame(58, 118, std::vector<uint8_t>(16384 + 100 - 9, 0))};
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
}

// Cancelling does not stop what the peer has already sent. The pipe has to keep reading to stay in
// step with the frames, but must not hand those bytes to an owner that gave the range up.
TEST_F(PeerPipe, ACancelledRangeIsReadAndDroppedAndTheCancelResponseFreesThePipe) {
  fp::Script s = Serving(1 << 20);
  s.block_size = 1000;
  Open(s);
  ASSERT_TRUE(WaitReady()) << owner_.FailCode();
  // Set before the range is assigned, so the pipe stops after its first buffer of 16384 bytes and
  // the cancel surely falls in the middle of the range.
  owner_.takeEach = false;
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe_, range(0, 40000), nullptr));
  ASSERT_TRUE(h_.WaitFor([&] { return !owner_.deliveries.empty() || owner_.Failed(); }));
  ASSERT_FALSE(owner_.Failed());
  ASSERT_EQ(0, VodNewP2pPipe_cancel_assigned_range(pipe_));
  EXPECT_TRUE(pipe_->cancel_pending);
  // The owner loses the range at once, while cancel_pending holds until the peer's answer is in.
  EXPECT_EQ(nullptr, VodNewP2pPipe_get_assign_range(pipe_));
  // The pipe was left holding after the first delivery; without this call it would read neither
  // the leftover blocks nor the cancel response behind them.
  VodNewP2pPipe_continue_recv_data(pipe_);
  ASSERT_TRUE(h_.WaitFor([&] { return !pipe_->cancel_pending || owner_.Failed(); }));
  EXPECT_FALSE(owner_.Failed()) << owner_.FailCode();
  // Still the one delivery from before the cancel.
  EXPECT_EQ(1u, owner_.deliveries.size());
  const auto cmds = peer_->CommandBytes();
  EXPECT_NE(cmds.end(), std::find(cmds.begin(), cmds.end(), 108));
}

// ---- The acceleration certificate on a pipe ----

struct CertRow {
  const char* name;
  bool setting;
  int keyBits;  // 0: no key
  uint32_t capability;
  bool sent;
};

class CertOffer : public PeerPipe, public ::testing::WithParamInterface<CertRow> {};

// The settings, the key and the peer's capability must all be in place before Open, since the
// certificate goes ahead of the handshake.
TEST_P(CertOffer, GoesFirstOnlyWithTheSettingAUsableKeyAndAPeerTakingExtraData) {
  const CertRow& row = GetParam();
  acc_cert_key::Key key;
  if (row.keyBits != 0) {
    ASSERT_TRUE(acc_cert_key::Make(static_cast<unsigned>(row.keyBits), &key));
    key.Into(h_.content());
  }
  h_.content()["P2P"]["send_p2p_acc_cert"] = row.setting;
  h_.ApplySettings();
  // The certificate is shared by the whole process. Resetting it here and at the end keeps one
  // row's key from deciding the next row.
  p2p_acc_cert_reset();
  record_.capability = row.capability;
  Open(Serving(4096));
  // The pipe works whatever became of the certificate.
  EXPECT_TRUE(WaitReady()) << owner_.FailCode();
  const auto cmds = peer_->Commands();
  ASSERT_GE(cmds.size(), 2u);
  if (row.sent) {
    ASSERT_EQ(117, cmds[0].command);
    EXPECT_EQ(100, cmds[1].command);
    const auto& b = cmds[0].bytes;
    // The extra data frame has its type at byte 9, the payload length at 17 and the payload from
    // 21 on.
    ASSERT_GE(b.size(), 21u);
    uint32_t type = 0, length = 0;
    std::memcpy(&type, b.data() + 9, 4);
    std::memcpy(&length, b.data() + 17, 4);
    EXPECT_EQ(2u, type);
    ASSERT_EQ(298u, length);
    ASSERT_EQ(21u + 298u, b.size());
    uint32_t certLength = 0;
    const char* cert = p2p_acc_get_cert(&certLength);
    ASSERT_NE(nullptr, cert);
    // What went over the wire must be the same bytes the engine hands out, not merely something of
    // the right length.
    EXPECT_EQ(std::string(cert, certLength), std::string(b.begin() + 21, b.end()));
  } else {
    // The whole list is searched, so a certificate sent late, after the handshake, is caught as
    // well.
    for (const auto& c : cmds)
      EXPECT_NE(117, c.command);
    EXPECT_EQ(100, cmds[0].command);
  }
  p2p_acc_cert_reset();
}

// Every row after the first takes away or spoils one condition of the first row, so each is shown
// to be needed by itself.
const CertRow kCertRows[] = {
    {"offered", true, 1024, 0x40, true},
    {"setting_off", false, 1024, 0x40, false},
    {"peer_without_the_bit", true, 1024, 0, false},
    {"no_key", true, 0, 0x40, false},
    {"key_too_long_for_the_buffer", true, 2048, 0x40, false},
};
INSTANTIATE_TEST_SUITE_P(All, CertOffer, ::testing::ValuesIn(kCertRows),
                         [](const ::testing::TestParamInfo<CertRow>& i) { return std::string(i.param.name); });

// ---- The sending queue ----

VOD_P2P_SENDING_MSG* Msg(uint8_t command, uint32_t tag = 0) {
  VOD_P2P_SENDING_MSG* m = nullptr;
  EXPECT_EQ(0, VodNewP2pSendingQueue_alloc_msg(4, command, &m));
  std::memcpy(m->buffer, &tag, 4);
  return m;
}

// Empties the queue and notes what came out in order. A popped message belongs to the caller, so
// each is freed here.
std::vector<std::pair<uint8_t, uint32_t>> Drain(VOD_P2P_SENDING_QUEUE* q) {
  std::vector<std::pair<uint8_t, uint32_t>> out;
  while (VOD_P2P_SENDING_MSG* m = VodNewP2pSendingQueue_pop(q)) {
    uint32_t tag = 0;
    std::memcpy(&tag, m->buffer, 4);
    out.push_back({m->command, tag});
    VodNewP2pSendingQueue_free_msg(m);
  }
  return out;
}

TEST(SendingQueue, PopsByClassWithRequestResponsesLast) {
  VOD_P2P_SENDING_QUEUE q;
  // The order of the pushes matters. 109 goes in before 107 because a cancel response drops data
  // already queued, while the unchoke 114 pushed later leaves that data alone.
  for (uint8_t c : {109, 107, 105, 103, 114, 102, 106, 108})
    ASSERT_EQ(0, VodNewP2pSendingQueue_push(&q, Msg(c)));
  // The keepalive went when the next command was pushed (class 7 is emptied first),
  // the request when the cancel came.
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{108, 0}, {102, 0}, {109, 0}, {114, 0}, {103, 0}, {107, 0}}),
            Drain(&q));
}

// Each push may remove messages already waiting. The tag is the push index, so for two 102s the
// result {102, 1} shows that the newer one stayed.
TEST(SendingQueue, QueueRules) {
  struct Row {
    const char* name;
    std::vector<uint8_t> pushes;
    std::vector<std::pair<uint8_t, uint32_t>> popped;  // (command, push index)
  };
  const Row rows[] = {
      {"cancel_drops_queued_requests_and_handshake", {100, 106, 106, 108}, {{108, 3}}},
      {"second_interested_replaces_the_first", {102, 102}, {{102, 1}}},
      {"queued_extra_data_goes_at_the_next_push", {117, 106}, {{106, 1}}},
      {"keepalive_goes_at_the_next_push", {105, 107}, {{107, 1}}},
      {"choke_drops_data_and_older_chokes", {107, 114, 113}, {{113, 2}}},
      {"unchoke_replaces_a_choke", {113, 114}, {{114, 1}}},
      {"fin_response_drops_data", {107, 107, 116}, {{116, 2}}},
      {"cancel_response_drops_data", {107, 109}, {{109, 1}}},
      {"second_interested_response_replaces", {103, 103}, {{103, 1}}},
      {"requests_keep_their_order", {106, 106, 106}, {{106, 0}, {106, 1}, {106, 2}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VOD_P2P_SENDING_QUEUE q;
    for (size_t i = 0; i < r.pushes.size(); ++i)
      ASSERT_EQ(0, VodNewP2pSendingQueue_push(&q, Msg(r.pushes[i], static_cast<uint32_t>(i))));
    EXPECT_EQ(r.popped, Drain(&q));
  }
}

TEST(SendingQueue, CommandsThatAreNeverQueuedAreRefused) {
  VOD_P2P_SENDING_QUEUE q;
  for (uint8_t c : {101, 110, 111, 112, 115}) {
    VOD_P2P_SENDING_MSG* m = Msg(c);
    EXPECT_EQ(-1, VodNewP2pSendingQueue_push(&q, m)) << int(c);
    // A refused push leaves the message with the caller, so it has to be freed here.
    VodNewP2pSendingQueue_free_msg(m);
  }
  EXPECT_EQ(0u, VodNewP2pSendingQueue_size(&q));
  ASSERT_EQ(0, VodNewP2pSendingQueue_push(&q, Msg(106)));
  // The message just pushed belongs to the queue, so the test does not free it; close has to leave
  // the queue empty.
  VodNewP2pSendingQueue_close(&q);
  EXPECT_EQ(0u, VodNewP2pSendingQueue_size(&q));
}

// The first gap after arming counts half: 1000 to 1200 gives 100 ms, and 1000 bytes in that time
// is 10000 per second. The next gap counts whole, making 4000 bytes in 400 ms, the same speed
// again.
TEST(SpeedEstimator, HalfTheFirstGapThenTheWholeGaps) {
  P2pPipeSpeedEstimater e;
  P2pPipeSpeedEstimater_add(&e, 1000, 50);
  EXPECT_EQ(0u, P2pPipeSpeedEstimater_speed(&e));  // idle: nothing counted
  P2pPipeSpeedEstimater_arm(&e, 1000);
  P2pPipeSpeedEstimater_add(&e, 1000, 1200);  // 100 ms counted
  EXPECT_EQ(10000u, P2pPipeSpeedEstimater_speed(&e));
  P2pPipeSpeedEstimater_add(&e, 3000, 1500);  // 300 ms more
  EXPECT_EQ(10000u, P2pPipeSpeedEstimater_speed(&e));
  P2pPipeSpeedEstimater_reset(&e);
  EXPECT_EQ(0u, P2pPipeSpeedEstimater_speed(&e));
}

// ---- Upload side: its own commands only ----

class UploadPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, P2pTransferLayerNew_init(h_.loop()));
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    remote_ = sv[1];
    std::memcpy(record_.peerId, "REMOTEPEER000002", 16);
    pipe_ = VodNewP2pPipe_create(41, h_.loop(), &record_, &Owner::OnState, nullptr, &owner_, true, kConnectTypeTcp);
    ASSERT_NE(nullptr, pipe_);
    // The loop and the test share a thread, so a blocking read on the pipe's end would stop both.
    // The remote end stays blocking and is read with MSG_DONTWAIT instead.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    VOD_SOCKET_PROXY* socket = VodNewSocketProxy_create_with_socket(h_.loop(), sv[0], 0);
    ASSERT_NE(nullptr, socket);
    // The cast holds only because the pipe was created with kConnectTypeTcp. The socket has to be
    // attached before receiving starts; open is not called, since there is nothing to dial.
    TcpConnectionNew_attach_socket(static_cast<VOD_TCP_CONNECTION*>(pipe_->connection->transport), socket);
    ASSERT_EQ(0, VodNewP2pPipe_start_recv_cmd(pipe_));
  }
  void TearDown() override {
    VodNewP2pPipe_destory(pipe_);
    // Only the remote end is closed here; the other went to the pipe's socket.
    close(remote_);
  }
  void Write(const std::vector<uint8_t>& frame) { ASSERT_TRUE(lp::WriteAll(remote_, frame.data(), frame.size())); }
  // The next command the pipe sends, read while the loop runs.
  std::vector<uint8_t> ReadCommand() {
    std::vector<uint8_t> got;
    h_.WaitFor([&] {
      uint8_t b[4096];
      const ssize_t n = recv(remote_, b, sizeof(b), MSG_DONTWAIT);
      if (n > 0)
        got.insert(got.end(), b, b + n);
      if (got.size() < 9)
        return false;
      uint32_t length = 0;
      std::memcpy(&length, got.data() + 4, 4);
      return got.size() >= length + 8;
    });
    return got;
  }

  stack_harness::Harness h_;
  P2P_RESOURCE record_;
  Owner owner_;
  VOD_P2P_DATA_PIPE* pipe_ = nullptr;
  int remote_ = -1;
};

// Built by the engine's own builder, so it is a handshake an upload pipe takes as valid. The bytes
// are copied out before the message is freed.
std::vector<uint8_t> Handshake() {
  HANDSHAKE_CMD hs;
  std::memcpy(hs.peer_id, "DOWNLOADER000001", 16);
  VOD_P2P_SENDING_MSG* m = nullptr;
  EXPECT_EQ(0, VodNewP2pCmdBuilder_build_handshake_cmd(&hs, &m));
  std::vector<uint8_t> out(m->buffer, m->buffer + m->length);
  VodNewP2pSendingQueue_free_msg(m);
  return out;
}

// With no passive hooks set nobody can accept the peer. It gets a proper answer with result 102,
// and the pipe itself does not fail.
TEST_F(UploadPipe, WithoutAnUploadSideTheHandshakeIsAnsweredFileNotFound) {
  Write(Handshake());
  const std::vector<uint8_t> resp = ReadCommand();
  ASSERT_GE(resp.size(), 10u);
  EXPECT_EQ(101, resp[8]);
  EXPECT_EQ(102, resp[9]);
  EXPECT_FALSE(owner_.Failed());
}

TEST_F(UploadPipe, DownloadSideCommandsFailTheUploadPipe) {
  // A handshake response (a downloader's answer) comes to the upload side.
  Write(fp::Frame(58, 101, std::vector<uint8_t>(84, 0)));
  ASSERT_TRUE(h_.WaitFor([&] { return owner_.Failed(); }));
  EXPECT_EQ(kP2pErrMalformedCmd, owner_.FailCode());
}

TEST_F(UploadPipe, AnInterestedBeforeTheHandshakeFails) {
  Write(fp::Frame(58, 102, {1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(h_.WaitFor([&] { return owner_.Failed(); }));
  EXPECT_EQ(kP2pErrMalformedCmd, owner_.FailCode());
}

TEST_F(UploadPipe, ASecondHandshakeFails) {
  Write(Handshake());
  // Waiting for the first answer makes sure that handshake was fully handled. Even though it was
  // refused, the stage has moved on and a second one is not allowed. at() throws on a short answer
  // instead of reading past its end.
  ASSERT_EQ(101, ReadCommand().at(8));
  Write(Handshake());
  ASSERT_TRUE(h_.WaitFor([&] { return owner_.Failed(); }));
  EXPECT_EQ(kP2pErrMalformedCmd, owner_.FailCode());
}

// Static because the hooks are lambdas without captures, turned into plain function pointers, and
// have no other way to reach the test.
struct UploadCalls {
  static inline VOD_P2P_DATA_PIPE* pipe = nullptr;
  static inline std::vector<std::string> calls;
  static inline uint64_t start = 0, length = 0;
  static inline uint32_t block = 0;
};

TEST_F(UploadPipe, AnAcceptedPeerIsAnsweredAnnouncedAndServed) {
  UploadCalls::pipe = pipe_;
  UploadCalls::calls.clear();
  P2pPassiveHooks up;
  // The owner accepts at once: a new command buffer and the connect outcome.
  up.noitfy_connected = [](void*, const uint8_t*, const char* peer, uint64_t) {
    UploadCalls::calls.push_back(std::string("connected ") + peer);
    // The handshake's command buffer is released first; the outcome 0 then makes the pipe send its
    // accepting response.
    VodNewP2pPipe_free_cmd_buffer(UploadCalls::pipe);
    VodNewP2pPipe_handle_connected(UploadCalls::pipe, 0);
  };
  up.checked_ranges = [](const uint8_t*, std::vector<range>* out) {
    *out = {range(0, 5000), range(8000, 100), range(10000, 9000)};
  };
  up.handle_upload_request = [](void*, uint64_t start, uint64_t length, uint32_t block) {
    UploadCalls::start = start;
    UploadCalls::length = length;
    UploadCalls::block = block;
    UploadCalls::calls.push_back("request");
  };
  up.count_handshake_resp_sent = [](void*) { UploadCalls::calls.push_back("resp counted"); };
  up.count_interested_recv = [](void*) { UploadCalls::calls.push_back("interested counted"); };
  P2pPassive_set_hooks(&up);
  PeerCapability_set_self_support_new_p2p(1);
  Write(Handshake());
  const std::vector<uint8_t> resp = ReadCommand();
  ASSERT_GE(resp.size(), 10u);
  EXPECT_EQ(101, resp[8]);
  EXPECT_EQ(0, resp[9]);
  // Interested, listing ranges of at least 200 bytes, at most 5: the short one and
  // all after it are left out.
  std::vector<uint8_t> interested = {1, 200, 0, 0, 0, 5, 0, 0, 0};
  Write(fp::Frame(58, 102, interested));
  const std::vector<uint8_t> ranges = ReadCommand();
  // 9 bytes of header, one more field and the 4-byte count at byte 10. The count is 1 although the
  // third range is long enough: the list ends at the first range that is too short.
  ASSERT_GE(ranges.size(), 14u);
  EXPECT_EQ(103, ranges[8]);
  uint32_t count = 0;
  std::memcpy(&count, ranges.data() + 10, 4);
  EXPECT_EQ(1u, count);
  std::vector<uint8_t> request(1 + 8 + 8 + 4 + 1 + 24 + 1, 0);
  request[0] = 1;
  // Start fills bytes 1 to 8, so 0x10 in the second of them is 0x1000, that is 4096. The block
  // size begins at byte 17, and 0x40 in its second byte gives 0x4000.
  request[2] = 0x10;  // start 4096
  request[9] = 0x64;  // length 100
  request[17] = 0x00;
  request[18] = 0x40;  // largest block 16384
  Write(fp::Frame(58, 106, request));
  // length starts at 0 and is set by the hook, so it doubles as the sign that the request came
  // through.
  ASSERT_TRUE(h_.WaitFor([] { return UploadCalls::length != 0; }));
  EXPECT_EQ(4096u, UploadCalls::start);
  EXPECT_EQ(100u, UploadCalls::length);
  EXPECT_EQ(16384u, UploadCalls::block);
  // The owner serves one block.
  char block[100];
  for (int i = 0; i < 100; ++i)
    block[i] = static_cast<char>(i);
  ASSERT_EQ(0, VodNewP2pCmdHandler_send_request_resp(pipe_, 4096, 100, block));
  const std::vector<uint8_t> data = ReadCommand();
  // 22 bytes come before the data, then the 100 asked for and the 25-byte trailer: 147 in all.
  ASSERT_EQ(22u + 100u + 25u, data.size());
  EXPECT_EQ(107, data[8]);
  EXPECT_EQ(0, std::memcmp(data.data() + 22, block, 100));
  EXPECT_EQ((std::vector<std::string>{"connected DOWNLOADER000001", "resp counted", "interested counted", "request"}),
            UploadCalls::calls);
  EXPECT_FALSE(owner_.Failed()) << owner_.FailCode();
  // The hooks are global and the accepting one uses this test's pipe, so they are taken down
  // before the fixture destroys it.
  P2pPassive_set_hooks(nullptr);
}

}  // namespace

namespace {

// The upload side of a test: an upload pipe the passive path hands a connection to,
// answering the downloader's handshake with an unchoke and its requests from the
// pattern. One at a time (the passive hooks are plain functions).
struct PatternUploader {
  // The uploader the hooks act on. UploadSide sets it before the loop can bring in a connection
  // and clears it after the hooks are gone.
  static inline PatternUploader* self = nullptr;
  stack_harness::Harness* h = nullptr;
  P2P_RESOURCE record;
  Owner owner;
  VOD_P2P_DATA_PIPE* pipe = nullptr;
  std::string peer;
  uint64_t size = 0;
  int requests = 0;

  // Makes the upload pipe for a connection of the given type; the caller attaches it.
  static bool MakePipe(uint32_t id, int type) {
    self->pipe = VodNewP2pPipe_create(id, self->h->loop(), &self->record, &Owner::OnState, nullptr, &self->owner,
                                      true, type);
    return self->pipe != nullptr;
  }
  // The device arrives already connected, so the pipe attaches it and starts receiving without an
  // open. The connection type passed to MakePipe must match the cast in the next step; OnSocket
  // does the same for TCP.
  static void OnDevice(tagVOD_UDT_DEVICE* device) {
    ASSERT_TRUE(MakePipe(51, kConnectTypeUdt));
    UdtConnectionNew_attach_device(static_cast<VOD_UDT_CONNECTION*>(self->pipe->connection->transport), device);
    ASSERT_EQ(0, VodNewP2pPipe_start_recv_cmd(self->pipe));
  }
  static void OnSocket(VOD_SOCKET_PROXY* socket) {
    ASSERT_TRUE(MakePipe(61, kConnectTypeTcp));
    TcpConnectionNew_attach_socket(static_cast<VOD_TCP_CONNECTION*>(self->pipe->connection->transport), socket);
    ASSERT_EQ(0, VodNewP2pPipe_start_recv_cmd(self->pipe));
  }
  // Accepts first and unchokes second, so the downloader sees the handshake response before the
  // 114. The unchoke does not wait for the interest, so a downloader may be unchoked before it
  // knows the ranges.
  static void OnHandshake(void*, const uint8_t*, const char* peer, uint64_t size) {
    self->peer = peer;
    self->size = size;
    VodNewP2pPipe_free_cmd_buffer(self->pipe);
    VodNewP2pPipe_handle_connected(self->pipe, 0);
    ASSERT_EQ(0, VodNewP2pCmdHandler_send_choke(self->pipe, 114));
  }
  static void Ranges(const uint8_t*, std::vector<range>* out) { *out = {range(0, 1 << 20)}; }
  static void OnRequest(void*, uint64_t start, uint64_t length, uint32_t block) {
    ++self->requests;
    // One buffer serves all blocks and dies with the call, so each send must have taken its bytes
    // by the time it returns.
    std::vector<char> data(block);
    // Steps by the block size, which must be above zero. A request for 40000 at 777 with blocks of
    // 16384 sends from 777, 17161 and 33545, the last with 7232 bytes.
    for (uint64_t at = 0; at < length; at += block) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, length - at));
      for (uint32_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(fp::PatternByte(start + at + i));
      ASSERT_EQ(0, VodNewP2pCmdHandler_send_request_resp(self->pipe, start + at, n, data.data()));
    }
  }
};

// The engine state an upload needs for one test, put back at its end: the transfer
// layer, the pure-upload switch on, the upload manager, a Wi-Fi network and the
// uploader's passive hooks.
class UploadSide {
 public:
  // A constructor returns nothing, so the fatal assertions cannot be used here; the init result is
  // kept for the test to assert through init().
  UploadSide(stack_harness::Harness& h, PatternUploader& up, bool overDevice) : savedHooks_(ptl_hooks()) {
    init_ = P2pTransferLayerNew_init(h.loop());
    PeerCapability_set_self_support_new_p2p(1);
    // A copy of the present hooks with one replaced, so the rest of the engine keeps behaving as
    // before.
    PtlHooks hooks = savedHooks_;
    hooks.upload_get_pure_upload_switch = [] { return true; };
    ptl_set_hooks(&hooks);
    UploadManager::CreateInstance();
    savedNet_ = get_global_info().GetNetWorkType();
    get_global_info().SetNetWorkType(GlobalInfo::kNetWorkTypeWifi);
    up.h = &h;
    up_ = &up;
    PatternUploader::self = &up;
    // Only the hook for the chosen transport is set, so a connection that came in the other way
    // would not reach the uploader.
    if (overDevice)
      passive_.create_upload_pipe_with_device = &PatternUploader::OnDevice;
    else
      passive_.create_upload_pipe_with_sock = &PatternUploader::OnSocket;
    passive_.noitfy_connected = &PatternUploader::OnHandshake;
    passive_.checked_ranges = &PatternUploader::Ranges;
    passive_.handle_upload_request = &PatternUploader::OnRequest;
    P2pPassive_set_hooks(&passive_);
  }
  // The pipe goes first, while the transfer layer it runs on is still up. The hooks follow, and
  // self is cleared last because the hooks use it. The harness and the uploader must therefore be
  // declared before this object.
  ~UploadSide() {
    if (up_->pipe != nullptr)
      VodNewP2pPipe_destory(up_->pipe);
    P2pTransferLayerNew_uninit();
    P2pPassive_set_hooks(nullptr);
    get_global_info().SetNetWorkType(savedNet_);
    UploadManager::ReleaseInstance();
    ptl_set_hooks(&savedHooks_);
    PatternUploader::self = nullptr;
  }
  UploadSide(const UploadSide&) = delete;
  UploadSide& operator=(const UploadSide&) = delete;
  int init() const { return init_; }

 private:
  PtlHooks savedHooks_;
  P2pPassiveHooks passive_;
  PatternUploader* up_ = nullptr;
  int32_t savedNet_ = 0;
  int init_ = -1;
};

// A range downloaded over reliable UDP from this engine's own upload side: the stack
// dials itself (strategy 2), the passive path hands the device over, an upload pipe
// of the test serves the requested blocks from the pattern.
TEST(PeerPipeOverReliableUdp, ARangeComesFromThisEnginesOwnUploadSide) {
  stack_harness::Harness h;
  h.content()["P2P"]["self_nat_is_support_udt_directly"] = true;
  h.ApplySettings();
  PatternUploader up;
  std::memcpy(up.record.peerId, "DOWNLOADER000001", 16);
  UploadSide side(h, up, /*overDevice=*/true);
  ASSERT_EQ(0, side.init());
  // The stack dials itself, so the local peer id must be the one the download record names as the
  // remote.
  VodNewUdtUtility_set_local_peerid("ABCDEF0123456789");

  P2P_RESOURCE record;
  record.ip = lp::LoopbackIp();
  // The port is known only after UploadSide has brought the transfer layer up.
  record.udpPort = VodNewUdtInterface_get_local_udp_port();
  record.capability = kPeerCapNewUdt;
  record.fileSize = 1 << 20;
  std::memcpy(record.peerId, "ABCDEF0123456789", 16);
  Owner owner;
  VOD_P2P_DATA_PIPE* pipe =
      VodNewP2pPipe_create(52, h.loop(), &record, &Owner::OnState, &Owner::OnData, &owner, false, 0);
  ASSERT_NE(nullptr, pipe);
  // Destroys the download pipe even when an assertion leaves the test early. Being declared after
  // side and owner, it runs while both still exist.
  struct DestroyAfter {
    VOD_P2P_DATA_PIPE* pipe;
    ~DestroyAfter() { VodNewP2pPipe_destory(pipe); }
  } destroyAfter{pipe};
  ASSERT_EQ(kConnectTypeUdt, pipe->connection->type);
  ASSERT_EQ(0, VodNewP2pPipe_open(pipe, 0));
  // Ready, unchoked and with the peer's ranges.
  ASSERT_TRUE(h.WaitForAdvancing([&] {
    // The uploader unchokes ahead of the ranges, so being assignable is not enough; the stage
    // shows that the ranges have arrived too.
    return (VodNewP2pPipe_is_in_can_assign_state(pipe) && pipe->stage == kStageUnchoked) || owner.Failed();
  }));
  ASSERT_FALSE(owner.Failed()) << owner.FailCode();
  ASSERT_EQ(1u, VodNewP2pPipe_get_ranges_list(pipe).size());
  ASSERT_EQ(0, VodNewP2pPipe_assign_range(pipe, range(5000, 40000), nullptr));
  ASSERT_TRUE(h.WaitForAdvancing([&] { return owner.delivered == 40000 || owner.Failed(); }));
  ASSERT_FALSE(owner.Failed()) << owner.FailCode();
  EXPECT_EQ((std::vector<uint32_t>{16384, 16384, 7232}), owner.deliveries);
  for (uint32_t i = 0; i < 40000; ++i)
    ASSERT_EQ(fp::PatternByte(5000 + i), owner.data[i]) << i;
  EXPECT_EQ(1, up.requests);
  EXPECT_EQ(1u, h.stat().P2pId(52, "UdtDirectSuccessConnectNum"));
  EXPECT_EQ(1u, h.stat().P2pId(52, "UdtDirectHasRecvNum"));
  EXPECT_FALSE(up.owner.Failed()) << up.owner.FailCode();
}

// The upload side over TCP for a downloader of the test: the passive direct listener
// takes its connection, an upload pipe serves the request from the pattern.
TEST(PeerPipeUploadOverTcp, ADownloaderOfTheTestIsServedThroughThePassiveDirectListener) {
  stack_harness::Harness h;
  PatternUploader up;
  UploadSide side(h, up, /*overDevice=*/false);
  ASSERT_EQ(0, side.init());

  fp::DownloadScript script;
  script.file_size = 1 << 20;
  script.start = 777;
  script.length = 40000;
  fp::DownloadResult result;
  std::atomic<bool> done{false};
  const uint16_t port = PtlNewPassiveTcpDirectly_get_local_port();
  // Download blocks until it is finished, so it runs on its own thread while this one drives the
  // loop that serves it.
  std::thread downloader([&] {
    result = fp::Download(port, script);
    done = true;
  });
  const bool ended = h.WaitFor([&] { return done.load(); });
  // Joined before the assertion, because leaving the test with a joinable thread would end the
  // process. After the join, result can be read without a lock.
  downloader.join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(0, result.handshake_result);
  EXPECT_EQ("FAKEDOWNLOADER01", up.peer);
  EXPECT_EQ(uint64_t{1} << 20, up.size);
  ASSERT_EQ(1u, result.ranges.size());
  EXPECT_EQ((std::pair<uint64_t, uint64_t>{0, 1 << 20}), result.ranges[0]);
  EXPECT_TRUE(result.unchoked);
  // Offsets are file positions and not places within the range: each is one block of 16384 after
  // the last, counted from 777.
  EXPECT_EQ((std::vector<uint64_t>{777, 777 + 16384, 777 + 32768}), result.offsets);
  ASSERT_EQ(40000u, result.data.size());
  for (uint32_t i = 0; i < 40000; ++i)
    ASSERT_EQ(fp::PatternByte(777 + i), result.data[i]) << i;
  EXPECT_EQ(1u, h.stat().P2p("PassiveTcpDirectlyConnNum"));
}

}  // namespace
