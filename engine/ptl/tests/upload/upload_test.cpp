// Upload over the passive direct TCP path: downloaders of the test against the
// upload registry, a running task or a stored file behind it, on the fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "upload_fixture.h"

namespace upload_test {
namespace {

namespace lp = loopback_peer;

using ptl::P2pPassive_get_connect_count;
using ptl::P2pPassive_get_pipe_count;

// The expected head of one response. The payload is not part of it and is compared separately,
// with ExpectPattern() for a task or with the reader's Byte() for a stored file.
struct Want {
  uint8_t result;
  uint64_t offset;
  uint32_t length;
};
bool operator==(const fp::Response& a, const Want& b) {
  return a.result == b.result && a.offset == b.offset && a.length == b.length;
}
// Cuts a range into the responses expected for it, each with result 0 and the last one shorter.
// Pieces(777, 40000, 16384) gives 16384 bytes at 777, 16384 at 17161 and 7232 at 33545. A piece of
// 0 would never advance the loop, so callers pass at least 1; a length of 0 gives an empty list.
std::vector<Want> Pieces(uint64_t start, uint64_t length, uint32_t piece) {
  std::vector<Want> out;
  for (uint64_t at = 0; at < length; at += piece)
    out.push_back({0, start + at, static_cast<uint32_t>(std::min<uint64_t>(piece, length - at))});
  return out;
}
// Compares all payload received so far as one run, with data[0] at file offset start, so it fits
// only responses that adjoin each other. A failing ASSERT leaves this function only; the calling
// test goes on.
void ExpectPattern(const fp::DownloadResult& r, uint64_t start) {
  for (size_t i = 0; i < r.data.size(); ++i)
    ASSERT_EQ(fp::PatternByte(start + i), r.data[i]) << i;
}

// ---- The main path ----

class Upload : public UploadRig {};

TEST_F(Upload, ARunningTaskServesAVerifiedRangeAfterTheHandshakeResponseAndTheUnchoke) {
  Start();
  // The task may be added after Start() because the environment's lookups walk tasks_ each time
  // they are called. It has to be there before the peer's handshake is handled, or the peer would
  // be answered 102.
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  fp::DownloadPeer& d = Connect(uf::Gcid(7));
  ASSERT_EQ(0, Answer(d));
  ASSERT_TRUE(Until(d, [&] { return d.result().unchoked; }));
  // The unchoke follows the handshake response; nothing failed the pipe in between.
  EXPECT_EQ((std::vector<uint8_t>{101, 114}), d.result().commands);
  // The interested message names the largest 32-bit value, yet the answer lists just what the task
  // has verified: one range over the whole 1 MiB.
  ASSERT_TRUE(d.SendInterested(0, 0xFFFFFFFFu));
  ASSERT_TRUE(Until(d, [&] { return d.result().interested_responses == 1; }));
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0, kFileSize}}), d.result().ranges);
  ASSERT_TRUE(d.SendRequest(777, 40000, 16384));
  ASSERT_TRUE(Responses(d, 3));
  std::vector<fp::Response> got = d.result().responses;
  const std::vector<Want> want = Pieces(777, 40000, 16384);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(got[i] == want[i]) << i;
  ExpectPattern(d.result(), 777);

  // The same exchange seen from the uploader. One request of 40000 bytes is cut into three pieces
  // (16384, 16384 and 7232), so the block and response counters read 3 where the request counter
  // reads 1, and m_bytesSent counts payload without message headers.
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  const P2pUploadPipe::Counters& c = pipe->GetCounters();
  EXPECT_EQ(1u, c.handshakeRespSent);
  EXPECT_EQ(1u, c.interestedRecv);
  EXPECT_EQ(1u, c.interestedRespSent);
  EXPECT_EQ(1u, c.requestRecv);
  EXPECT_EQ(3u, c.requestBlockQueued);
  EXPECT_EQ(3u, c.requestRespSent);
  EXPECT_EQ(40000u, pipe->m_bytesSent);
  // An accepted pipe is entered with the task, and so is its peer's id. The caps per task tested
  // further down depend on these two collections.
  EXPECT_EQ(1u, task->UploadPipes().count(pipe));
  EXPECT_EQ(1u, task->UploadPeers().count("FAKEDOWNLOADER01"));
  EXPECT_EQ(1u, P2pPassive_get_connect_count());
  EXPECT_EQ(40000u, h_.stat().ById(static_cast<int32_t>(task->GetReportId())).values["UploadBytes"]);
  EXPECT_EQ(1u, h_.stat().P2p("TotalPassivePipeNum"));
  EXPECT_EQ(1u, h_.stat().P2p("UploadSwitch"));
}

// ---- Requests ----

struct RequestCase {
  const char* name;
  uint64_t start, length;
  uint32_t max_piece;
  // A refused request has a single answer here: result 101, the offset that was asked for and
  // length 0.
  std::vector<Want> answers;
  // Pieces the pipe counted as queued: the length divided by the piece size, rounded up, with the
  // piece size held to 65536. So 100000 in pieces of 16384 gives 7, and 200000 with a largest
  // piece of 1 MiB gives 4. A refused request adds nothing, as it never reaches the queue.
  uint32_t pieces_counted;
};

// The task verified [0, 500000) and [600000, 1 MiB) of a 1 MiB file.
const RequestCase kRequests[] = {
    {"in_pieces_of_the_peers_largest", 0, 100000, 16384, Pieces(0, 100000, 16384), 7},
    {"largest_piece_clamped_to_64_kib", 0, 200000, 1u << 20, Pieces(0, 200000, 65536), 4},
    {"up_to_the_file_end", kFileSize - 100, 100, 16384, {{0, kFileSize - 100, 100}}, 1},
    {"largest_piece_zero", 0, 1000, 0, {{101, 0, 0}}, 0},
    {"empty_range", 0, 0, 16384, {{101, 0, 0}}, 0},
    {"past_the_file_end", kFileSize - 100, 200, 16384, {{101, kFileSize - 100, 0}}, 0},
    {"starting_past_the_file", kFileSize, 1, 16384, {{101, kFileSize, 0}}, 0},
    {"two_to_the_63_in_pieces_of_one", 0, uint64_t{1} << 63, 1, {{101, 0, 0}}, 0},
    {"not_verified_by_the_running_task", 500000, 1000, 16384, {{101, 500000, 0}}, 0},
    {"partly_verified", 499000, 2000, 16384, {{101, 499000, 0}}, 0},
};

class UploadRequests : public UploadRig, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(UploadRequests, AreServedInPiecesOrAnswered101) {
  const RequestCase& c = GetParam();
  Start();
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  // AddTask() marks the whole file as verified, so the set is replaced to leave a hole at [500000,
  // 600000). The partly verified case asks for [499000, 501000), which runs into the hole, and is
  // refused whole: its first 1000 bytes are not sent either.
  task->checked = RangeQueue();
  task->checked += range(0, 500000);
  task->checked += range(600000, kFileSize - 600000);
  fp::DownloadPeer& d = Accepted(uf::Gcid(7));
  ASSERT_TRUE(d.SendRequest(c.start, c.length, c.max_piece));
  // For 2^63 bytes in pieces of one there is still only one answer, so a range has to be checked
  // before it is cut; cutting first would practically never end.
  ASSERT_TRUE(Responses(d, c.answers.size()));
  const std::vector<fp::Response>& got = d.result().responses;
  ASSERT_EQ(c.answers.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == c.answers[i]) << i << ": " << int(got[i].result) << " " << got[i].offset << " "
                                        << got[i].length;
  if (c.answers[0].result == 0)
    ExpectPattern(d.result(), c.start);
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  EXPECT_TRUE(pipe->m_queue.empty());
  EXPECT_EQ(c.pieces_counted, pipe->GetCounters().requestBlockQueued);
  EXPECT_EQ(1u, pipe->GetCounters().requestRecv);
  // The pipe serves on: a refused request is no failure.
  EXPECT_FALSE(d.closed());
  // Responses pile up in the result over the whole connection, so the wait is for one more than
  // the case produced, and the last entry belongs to this request.
  ASSERT_TRUE(d.SendRequest(0, 10, 16384));
  ASSERT_TRUE(Responses(d, c.answers.size() + 1));
  EXPECT_EQ(0, d.result().responses.back().result);
}

INSTANTIATE_TEST_SUITE_P(All, UploadRequests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests wait as ranges while a read is out; the 65th queued one ends the pipe.
struct QueueCase {
  const char* name;
  int requests;
  bool closed;
};
const QueueCase kQueue[] = {{"sixty_four_wait", 64, false}, {"sixty_five_end_the_pipe", 65, true}};

class UploadQueue : public UploadRig, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(UploadQueue, HoldsAtMostSixtyFourRequests) {
  Start();
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  // Set before the peer connects, so that the very first read already stays in task->pending until
  // the test calls CompleteRead().
  task->hold_reads = true;
  fp::DownloadPeer& d = Accepted(uf::Gcid(7));
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  // Each request has its own offset, i * 1000, which lets the order of the answers be checked
  // later. Being shorter than 16384, each also costs exactly one read.
  for (int i = 0; i < GetParam().requests; ++i)
    ASSERT_TRUE(d.SendRequest(static_cast<uint64_t>(i) * 1000, 1000, 16384));
  // No read was ever completed, so the closed pipe has answered nothing, not even the 64 requests
  // that fitted. The test returns here because the pipe pointer must not be used once the registry
  // has let the pipe go.
  if (GetParam().closed) {
    ASSERT_TRUE(ClosedByUploader(d));
    EXPECT_TRUE(PipesBecome(0));
    EXPECT_TRUE(d.result().responses.empty());
    return;
  }
  // SendRequest() only writes to the socket; the loop has to run until the pipe has taken in all
  // 64 before its queue can be judged.
  ASSERT_TRUE(h_.WaitFor([&] { return pipe->GetCounters().requestRecv == 64; }));
  // The request being read stays at the head of the queue until its read answers, so it counts
  // towards the 64.
  EXPECT_EQ(64u, pipe->m_queue.size());
  EXPECT_EQ(1, task->reads);  // one read out, the rest wait
  // They are served in order once the reads answer.
  for (int i = 0; i < 64; ++i) {
    // Just one read is out at a time, and the next is issued only after the one before has
    // answered, so the loop runs between completions until a new read is pending.
    ASSERT_TRUE(h_.WaitFor([&] { return !task->pending.empty(); }));
    ASSERT_TRUE(task->CompleteRead(true));
  }
  ASSERT_TRUE(Responses(d, 64));
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(static_cast<uint64_t>(i) * 1000, d.result().responses[i].offset);
  EXPECT_FALSE(d.closed());
}

INSTANTIATE_TEST_SUITE_P(All, UploadQueue, ::testing::ValuesIn(kQueue),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed read drops its piece only; the rest follows after the retry.
TEST_F(Upload, AFailedReadDropsItsPieceAndTheRestFollowsAfterTheRetry) {
  Start();
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  task->hold_reads = true;
  fp::DownloadPeer& d = Accepted(uf::Gcid(7));
  // 32768 bytes in pieces of 16384 make two reads, of which the first, for [0, 16384), is made to
  // fail.
  ASSERT_TRUE(d.SendRequest(0, 32768, 16384));
  ASSERT_TRUE(h_.WaitFor([&] { return !task->pending.empty(); }));
  ASSERT_TRUE(task->CompleteRead(false));
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  // These checks need no turn of the loop, as the pipe handles the failure inside CompleteRead().
  EXPECT_EQ(1u, pipe->GetCounters().readErr);
  EXPECT_EQ(kUploadPipeReadFailed, pipe->GetState());
  ASSERT_EQ(1u, pipe->m_queue.size());
  // The head of the queue has moved past the lost piece: [16384, 32768) is left and the first half
  // is not read again.
  EXPECT_EQ(16384u, pipe->m_queue.front().pos);
  // No second read goes out at once; the pipe waits for its retry timer, which the Advance() below
  // lets expire.
  EXPECT_EQ(1, task->reads);
  h_.Advance(ptl::kUploadRetryMs);
  ASSERT_TRUE(h_.WaitFor([&] { return !task->pending.empty(); }));
  ASSERT_TRUE(task->CompleteRead(true));
  // The first response to arrive is already the second piece, so the downloader is sent nothing
  // about the lost one and has to notice the gap by the offset.
  ASSERT_TRUE(Responses(d, 1));
  EXPECT_TRUE(d.result().responses[0] == (Want{0, 16384, 16384}));
}

// ---- Upload budget ----

struct BudgetCase {
  const char* name;
  bool pure;
  // The bytes the pipe may still send, with -1 for no limit. The fixture's charge function leaves
  // a negative budget alone and otherwise stops at 0.
  int64_t budget;
  uint32_t first;      // the first response's length
  uint64_t left_pos;   // what stays at the head of the queue (length 0: nothing)
  uint64_t left_length;
};
// With 10000 to spend, a task's piece of 16384 is cut: 10000 bytes go out and 6384 stay queued
// from offset 10000. A pure upload piece is sent whole with the same 10000, and the fixture's
// budget then stops at 0 instead of going negative.
const BudgetCase kBudgets[] = {
    {"task_piece_split_at_the_budget", false, 10000, 10000, 10000, 6384},
    {"pure_piece_sent_whole", true, 10000, 16384, 0, 0},
    {"no_limit", false, -1, 16384, 0, 0},
};

class UploadBudget : public UploadRig, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(UploadBudget, ChargesThePiecesSent) {
  const BudgetCase& c = GetParam();
  if (c.pure) {
    UploadSettings()["pure_upload_switch"] = true;
    StoreFile(uf::Gcid(9), kFileSize, 0);
  }
  Start();
  if (!c.pure)
    AddTask(uf::Gcid(9));
  // The environment reads budget_ at each call, so a test can change it while the stack runs. Only
  // useBudget_ has to be settled before Start().
  budget_ = c.budget;
  fp::DownloadPeer& d = Accepted(uf::Gcid(9));
  ASSERT_TRUE(d.SendRequest(0, 16384, 16384));
  ASSERT_TRUE(Responses(d, 1));
  EXPECT_EQ(c.first, d.result().responses[0].length);
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  if (c.left_length == 0) {
    EXPECT_TRUE(pipe->m_queue.empty());
    return;
  }
  // What is left of a split piece stays at the head of the queue as a shorter range, so the file
  // order is kept and no byte is sent twice.
  ASSERT_EQ(1u, pipe->m_queue.size());
  EXPECT_EQ(c.left_pos, pipe->m_queue.front().pos);
  EXPECT_EQ(c.left_length, pipe->m_queue.front().length);
  EXPECT_EQ(0, budget_);
  // The allowance comes back: the retry sends the rest.
  budget_ = 100000;
  h_.Advance(ptl::kUploadRetryMs);
  ASSERT_TRUE(Responses(d, 2));
  EXPECT_TRUE(d.result().responses[1] == (Want{0, c.left_pos, static_cast<uint32_t>(c.left_length)}));
  // Only what was really sent is charged: 100000 - 6384 leaves 93616.
  EXPECT_EQ(100000 - static_cast<int64_t>(c.left_length), budget_);
  ExpectPattern(d.result(), 0);
}

INSTANTIATE_TEST_SUITE_P(All, UploadBudget, ::testing::ValuesIn(kBudgets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, AnEmptyAllowanceHoldsThePieceUntilTheRetryFindsOne) {
  Start();
  AddTask(uf::Gcid(9));
  budget_ = 0;
  fp::DownloadPeer& d = Accepted(uf::Gcid(9));
  ASSERT_TRUE(d.SendRequest(0, 5000, 16384));
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  // Waiting for the request to be counted makes sure that the missing response below is due to the
  // empty allowance and not to a request that has yet to arrive.
  ASSERT_TRUE(h_.WaitFor([&] { return pipe->GetCounters().requestRecv == 1; }));
  EXPECT_EQ(0u, pipe->GetCounters().requestRespSent);
  EXPECT_NE(0u, pipe->m_retryTimerId);
  // This expiry finds nothing to spend and must arm the timer again; otherwise the second
  // Advance() would have nothing to fire and the request would wait forever.
  h_.Advance(ptl::kUploadRetryMs);  // still nothing to spend
  EXPECT_EQ(0u, pipe->GetCounters().requestRespSent);
  budget_ = -1;
  h_.Advance(ptl::kUploadRetryMs);
  ASSERT_TRUE(Responses(d, 1));
  EXPECT_TRUE(d.result().responses[0] == (Want{0, 0, 5000}));
}

// The engine's limiter gives the allowance: the user's upload limit (fetchwell limit
// DOWN UP) bounds the first piece of a task's range.
TEST_F(Upload, TheUsersUploadLimitBoundsWhatATaskSendsAtOnce) {
  // Must come before Start(), which then leaves upload_budget and charge_upload out of the
  // environment. That makes the registry take its allowance from the engine's limiter instead of
  // budget_.
  useBudget_ = false;
  h_.content()["speed_limit"]["min_upload_speed_limit"] = 0;
  Start();
  SpeedLimitor::CreateInstance();
  ASSERT_EQ(9000, SpeedLimitor::GetInstance()->SetSpeedLimit(-1, 20000));
  AddTask(uf::Gcid(9));
  fp::DownloadPeer& d = Accepted(uf::Gcid(9));
  ASSERT_TRUE(d.SendRequest(0, 65536, 65536));
  ASSERT_TRUE(Responses(d, 1));
  // The allowance is the limit, or at most 110 % of it once a second has passed.
  EXPECT_GE(d.result().responses[0].length, 20000u);
  EXPECT_LE(d.result().responses[0].length, 22000u);
  ExpectPattern(d.result(), 0);
  // Most of the 65536 bytes are still queued, so the transfer layer and its pipes go down before
  // the limiter they draw on is released. TearDown() makes the same uninit call again afterwards.
  ptl::P2pTransferLayerNew_uninit();
  SpeedLimitor::ReleaseInstance();
}

// ---- Caps ----

struct CapCase {
  const char* name;
  int32_t max_pipes;
  int open_first;
  bool close_one;
  std::vector<uint8_t> next;  // the handshake results of the peers that follow
};
// In the first case two of two pipes are open and one is closed, so one counts: NEXT0 is accepted
// with 0, which fills the cap again, and NEXT1 gets 106. A cap of 0 refuses everybody, while -1
// sets no cap.
const CapCase kCaps[] = {
    {"a_closed_pipe_does_not_count", 2, 2, true, {0, 106}},
    {"two_open_refuse_the_third", 2, 2, false, {106}},
    {"zero_refuses_all", 0, 0, false, {106, 106}},
    {"no_cap", -1, 3, false, {0}},
};

class UploadCaps : public UploadRig, public ::testing::WithParamInterface<CapCase> {};

TEST_P(UploadCaps, CountOnlyOpenAcceptedPipes) {
  const CapCase& c = GetParam();
  UploadSettings()["max_upload_pipe_num"] = c.max_pipes;
  Start();
  AddTask(uf::Gcid(7));
  // The downloaders belong to the fixture's peers_, which holds them by unique_ptr, so these
  // pointers and the references from Accepted() stay valid while the vector grows.
  std::vector<fp::DownloadPeer*> open;
  for (int i = 0; i < c.open_first; ++i)
    open.push_back(&Accepted(uf::Gcid(7), "PEER" + std::to_string(i)));
  if (c.close_one) {
    std::vector<P2pUploadPipe*> pipes = ptl::P2pPassive_get_pipes();
    ASSERT_FALSE(pipes.empty());
    // Close() changes the state at once, but the pipe leaves the registry only on a later turn of
    // the loop. The next peer connects without waiting for that, as the cap must already leave a
    // closed pipe out.
    pipes[0]->Close();
    EXPECT_EQ(kUploadPipeClosed, pipes[0]->GetState());
  }
  for (size_t i = 0; i < c.next.size(); ++i) {
    fp::DownloadPeer& d = Connect(uf::Gcid(7), "NEXT" + std::to_string(i));
    EXPECT_EQ(c.next[i], Answer(d)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(All, UploadCaps, ::testing::ValuesIn(kCaps),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a cap the built-in ceiling still holds.
TEST_F(Upload, TwoHundredFiftySixOpenPipesRefuseTheNextEvenWithoutACap) {
  UploadSettings()["max_upload_pipe_num"] = -1;
  Start();
  AddTask(uf::Gcid(7));
  // Each peer is waited for up to its handshake answer, so the pipes are accepted one after
  // another and the count is exact when the last one asks. Accepted pipes count from that answer
  // on; the unchoke is not awaited.
  for (uint32_t i = 0; i < ptl::kUploadPipeCeiling; ++i) {
    fp::DownloadPeer& d = Connect(uf::Gcid(7), "P" + std::to_string(i));
    ASSERT_EQ(0, Answer(d)) << i;
  }
  EXPECT_EQ(ptl::kUploadPipeCeiling, P2pPassive_get_connect_count());
  fp::DownloadPeer& last = Connect(uf::Gcid(7), "LAST");
  EXPECT_EQ(106, Answer(last));
}

struct TaskCapCase {
  const char* name;
  bool tracker_switch;
  // Limits for a single task, on its pipes and on its different peers; -1 means no limit.
  int32_t task_pipes, task_peers;
  std::vector<std::string> peers;
  std::vector<uint8_t> answers;
};
// With one peer allowed, PEERA's second pipe still gets in because its id is already known to the
// task, and PEERB is refused as a second id. With one pipe allowed, the second connection is
// refused whoever it comes from.
const TaskCapCase kTaskCaps[] = {
    {"one_peer_may_come_twice", true, -1, 1, {"PEERA", "PEERA", "PEERB"}, {0, 0, 106}},
    {"pipes_per_task", true, 1, -1, {"PEERA", "PEERB"}, {0, 106}},
    {"serving_tasks_switched_off", false, -1, -1, {"PEERA"}, {106}},
};

class UploadTaskCaps : public UploadRig, public ::testing::WithParamInterface<TaskCapCase> {};

TEST_P(UploadTaskCaps, RefuseWith106) {
  const TaskCapCase& c = GetParam();
  UploadSettings()["tracker_upload_switch"] = c.tracker_switch;
  UploadSettings()["pure_upload_switch"] = true;  // so that the listener takes peers
  UploadSettings()["task_upload_pipe_num"] = c.task_pipes;
  UploadSettings()["task_upload_support_max_peer"] = c.task_peers;
  Start();
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  for (size_t i = 0; i < c.peers.size(); ++i) {
    fp::DownloadPeer& d = Connect(uf::Gcid(7), c.peers[i]);
    EXPECT_EQ(c.answers[i], Answer(d)) << i;
  }
  // Refused pipes must not be entered with the task, so its collection has to match the number of
  // 0 answers: 2, 1 and 0 for the three cases.
  size_t accepted = 0;
  for (uint8_t a : c.answers)
    accepted += a == 0 ? 1 : 0;
  EXPECT_EQ(accepted, task->UploadPipes().size());
  EXPECT_EQ(c.tracker_switch ? 1u : 0u, h_.stat().P2p("UploadSwitch"));
}

INSTANTIATE_TEST_SUITE_P(All, UploadTaskCaps, ::testing::ValuesIn(kTaskCaps),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pure upload ----

struct PureCase {
  const char* name;
  bool pure_switch;
  int32_t level;  // permission level: above 2 lets pure upload run
  bool stored;
  uint8_t answer;
};
// Each refusing case takes away just one of the three conditions (switch, permission level, stored
// file) and leaves the other two met. All three get 102, so the downloader cannot tell them apart.
const PureCase kPure[] = {
    {"stored_file_served", true, 3, true, 0},
    {"pure_upload_not_permitted", true, 2, true, 102},
    {"switched_off", false, 3, true, 102},
    {"no_such_file", true, 3, false, 102},
};

class PureUpload : public UploadRig, public ::testing::WithParamInterface<PureCase> {};

TEST_P(PureUpload, ServesOnlyAPermittedStoredFile) {
  const PureCase& c = GetParam();
  UploadSettings()["pure_upload_switch"] = c.pure_switch;
  if (c.stored)
    StoreFile(uf::Gcid(5), 300000, 0x5A);
  Start();
  // Set after Start() and still decisive for the answer, so the level has to be looked at when a
  // peer comes and not just when the stack starts. TearDown() restores the saved one.
  get_permission_ctrl().SetPermissionLevel(c.level);
  // The handshake claims kFileSize, 1048576 bytes, while the stored file has 300000. The peer is
  // accepted all the same, which sets up the bounds check at the end of the test.
  fp::DownloadPeer& d = Connect(uf::Gcid(5), "PUREPEER", kFileSize);
  ASSERT_EQ(c.answer, Answer(d));
  if (c.answer != 0) {
    EXPECT_EQ(0u, ptl::P2pPassive_get_pure_count());
    return;
  }
  ASSERT_TRUE(Until(d, [&] { return d.result().unchoked; }));
  ASSERT_TRUE(d.SendInterested(0, 10));
  ASSERT_TRUE(Until(d, [&] { return d.result().interested_responses == 1; }));
  // The peer asked about 10 bytes and is told of the whole stored file, so the answer is not cut
  // to what was asked. Its length is the stored size, not the claimed one.
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0, 300000}}), d.result().ranges);
  ASSERT_TRUE(d.SendRequest(299000, 1000, 16384));
  ASSERT_TRUE(Responses(d, 1));
  ASSERT_EQ(1000u, d.result().data.size());
  for (uint64_t i = 0; i < 1000; ++i)
    ASSERT_EQ(uf::FakeLocalReader::Byte(299000 + i, 0x5A), d.result().data[i]) << i;
  EXPECT_EQ(1u, ptl::P2pPassive_get_pure_count());
  // Pure upload pipes have their own count and do not show in the connect count.
  EXPECT_EQ(0u, P2pPassive_get_connect_count());
  // The stored file's size bounds what may be asked, whatever the handshake said.
  ASSERT_TRUE(d.SendRequest(299500, 1000, 16384));
  // The range ends at 300500, past the stored 300000 though well inside the claimed 1048576, so it
  // is refused whole, including the 500 bytes that do exist.
  ASSERT_TRUE(Responses(d, 2));
  EXPECT_TRUE(d.result().responses[1] == (Want{101, 299500, 0}));
}

INSTANTIATE_TEST_SUITE_P(All, PureUpload, ::testing::ValuesIn(kPure),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that takes a file in 16 KiB pieces, over two requests: the reader is asked
// for one span of up to 1 MiB at a time (to the file's end, past the request); every
// other piece lies inside a span asked for before, which the reader holds in its cache.
TEST_F(Upload, APeerTakingAFileInPiecesCostsOneReadPerSpan) {
  constexpr uint64_t kSize = 3 * 1024 * 1024;
  // The first request ends at 2.5 MiB, in the middle of the third span, so that the second request
  // starts inside a span already read.
  constexpr uint64_t kFirst = kSize - 512 * 1024;
  UploadSettings()["pure_upload_switch"] = true;
  StoreFile(uf::Gcid(9), kSize, 0x33);
  Start();
  fp::DownloadPeer& d = Accepted(uf::Gcid(9), "SPANPEER", kSize);
  ASSERT_TRUE(d.SendRequest(0, kFirst, 16384));
  ASSERT_TRUE(d.SendRequest(kFirst, kSize - kFirst, 16384));
  ASSERT_TRUE(Responses(d, kSize / 16384));
  ASSERT_EQ(kSize, d.result().data.size());
  for (uint64_t i = 0; i < kSize; ++i)
    ASSERT_EQ(uf::FakeLocalReader::Byte(i, 0x33), d.result().data[i]) << i;
  std::vector<range> spans;
  // Keeps only the reads that are not wholly inside a span kept before. What remains are the reads
  // that reach new data; a read that overlapped a span only in part would be kept too and fail the
  // comparison.
  for (const range& r : readers_[uf::Gcid(9)]->asked) {
    bool inside = false;
    for (const range& s : spans)
      inside = inside || (s.pos <= r.pos && r.end() <= s.end());
    if (!inside)
      spans.push_back(r);
  }
  const uint64_t mib = 1024 * 1024;
  // The third span runs to 3 MiB although the first request stops at 2.5 MiB, so the second
  // request adds no span of its own.
  EXPECT_EQ((std::vector<range>{range(0, mib), range(mib, mib), range(2 * mib, mib)}), spans);
}

TEST_F(Upload, TwoPurePeersOfTwoFilesReadTheirOwnFilesAndAStopClosesOnlyItsOwn) {
  UploadSettings()["pure_upload_switch"] = true;
  StoreFile(uf::Gcid(1), 200000, 0x01);
  StoreFile(uf::Gcid(2), 200000, 0x02);
  Start();
  fp::DownloadPeer& a = Accepted(uf::Gcid(1), "PEERA", 200000);
  fp::DownloadPeer& b = Accepted(uf::Gcid(2), "PEERB", 200000);
  // A second peer for file 1, needed to show that a reader is shared by file and that the stop
  // below reaches every pipe of that file.
  fp::DownloadPeer& a2 = Accepted(uf::Gcid(1), "PEERC", 200000);
  ASSERT_TRUE(a.SendRequest(100, 500, 16384));
  ASSERT_TRUE(b.SendRequest(100, 500, 16384));
  ASSERT_TRUE(Responses(a, 1));
  ASSERT_TRUE(Responses(b, 1));
  for (uint64_t i = 0; i < 500; ++i) {
    ASSERT_EQ(uf::FakeLocalReader::Byte(100 + i, 0x01), a.result().data[i]) << i;
    ASSERT_EQ(uf::FakeLocalReader::Byte(100 + i, 0x02), b.result().data[i]) << i;
  }
  ASSERT_EQ(2u, ptl::P2pPassive_get_reader_count());
  // Three pipes use two readers, and ref counts the pipes on each. It falls to 0 for file 1 once
  // both of its pipes have gone.
  EXPECT_EQ(2, readers_[uf::Gcid(1)]->ref);  // one reader for both peers of file 1
  EXPECT_EQ(1, readers_[uf::Gcid(2)]->ref);
  // File 1 leaves the store: its two pipes close, file 2's serves on.
  const std::string g1 = uf::Gcid(1);
  ptl::P2pPassive_delete_pure_upload_pipe(reinterpret_cast<const uint8_t*>(g1.data()), 200000);
  EXPECT_TRUE(ClosedByUploader(a));
  EXPECT_TRUE(ClosedByUploader(a2));
  EXPECT_TRUE(PipesBecome(1));
  EXPECT_EQ(0, readers_[uf::Gcid(1)]->ref);
  ASSERT_TRUE(b.SendRequest(0, 10, 16384));
  ASSERT_TRUE(Responses(b, 2));
  EXPECT_FALSE(b.closed());
}

// ---- Refused peers ----

struct RefusedCase {
  const char* name;
  int32_t max_pipes;
  bool tracker_switch;
  bool task;
  uint8_t answer;
};
// The cap and the task switch give 106 although a task has the file, and having nothing to serve
// gives 102. With the switch off the answer stays 106 even though pure upload is on, because a
// running task of that GCID exists.
const RefusedCase kRefused[] = {
    {"cap_reached", 0, true, true, 106},
    {"serving_tasks_switched_off", -1, false, true, 106},
    {"nothing_to_serve", -1, true, false, 102},
};

class RefusedPeer : public UploadRig, public ::testing::WithParamInterface<RefusedCase> {};

// A refused peer that asks anyway (interested and a request right behind its
// handshake) gets its answer and nothing else, and is closed.
TEST_P(RefusedPeer, GetsNoByteAndIsClosed) {
  const RefusedCase& c = GetParam();
  UploadSettings()["max_upload_pipe_num"] = c.max_pipes;
  UploadSettings()["tracker_upload_switch"] = c.tracker_switch;
  UploadSettings()["pure_upload_switch"] = true;
  Start();
  if (c.task)
    AddTask(uf::Gcid(7));
  fp::DownloadPeer& d = Connect(uf::Gcid(7));
  // Both messages go out without waiting for the handshake answer, so they can already lie in the
  // uploader's socket when it refuses the peer.
  ASSERT_TRUE(d.SendInterested(0, 0xFFFFFFFFu));
  ASSERT_TRUE(d.SendRequest(0, 20000, 16384));
  ASSERT_TRUE(ClosedByUploader(d));
  EXPECT_EQ(c.answer, d.result().handshake_result);
  // 101 is the handshake response as a command here, not the 101 result of a refused request. The
  // 114 that follows it for an accepted peer, the unchoke, is missing.
  EXPECT_EQ((std::vector<uint8_t>{101}), d.result().commands);
  EXPECT_TRUE(d.result().data.empty());
  EXPECT_TRUE(PipesBecome(0));
  // Nothing after the handshake was even read.
  EXPECT_EQ(0u, h_.stat().P2p("RecvInterestedNum"));
  EXPECT_EQ(0u, h_.stat().P2p("RecvRequestNum"));
}

INSTANTIATE_TEST_SUITE_P(All, RefusedPeer, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Timers ----

struct TimerCase {
  const char* name;
  const char* setting;  // a timeout set in "upload", or null for the defaults
  int32_t value;
  bool handshake;       // the peer shakes hands and is served once
  uint64_t closes_at;   // ms after the last thing it did
};
const TimerCase kTimers[] = {
    {"silent_peer_at_thirty_seconds", nullptr, 0, false, 30000},
    {"idle_peer_at_two_minutes", nullptr, 0, true, 120000},
    {"handshake_wait_set", "handshake_timeout", 5000, false, 5000},
    {"idle_wait_set", "idle_timeout", 7000, true, 7000},
};

class UploadTimers : public UploadRig, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(UploadTimers, CloseAPeerThatSaysNothing) {
  const TimerCase& c = GetParam();
  if (c.setting != nullptr)
    UploadSettings()[c.setting] = c.value;
  Start();
  AddTask(uf::Gcid(7));
  fp::DownloadPeer* d = nullptr;
  if (c.handshake) {
    d = &Accepted(uf::Gcid(7));
    // Being served once makes this request the last thing the peer did, and the idle wait is
    // measured from it. A silent peer is measured from its connection instead.
    ASSERT_TRUE(d->SendRequest(0, 100, 16384));
    ASSERT_TRUE(Responses(*d, 1));
  } else {
    d = &ConnectSilent();
    ASSERT_TRUE(PipesBecome(1));
  }
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  // The clock may jump only when no read is out and nothing is queued, or the pipe would still be
  // at work during the time that is meant to be idle.
  ASSERT_TRUE(h_.WaitFor([&] { return pipe->m_queue.empty() && pipe->GetState() != kUploadPipeReading; }));
  // The two steps bracket the deadline: 20 ms before it the pipe must still be open, and the 30 ms
  // that follow end 10 ms after it.
  h_.Advance(c.closes_at - 20);
  d->Poll();
  EXPECT_FALSE(d->closed());
  EXPECT_EQ(1u, P2pPassive_get_pipe_count());
  h_.Advance(30);
  EXPECT_TRUE(ClosedByUploader(*d));
  EXPECT_TRUE(PipesBecome(0));
}

INSTANTIATE_TEST_SUITE_P(All, UploadTimers, ::testing::ValuesIn(kTimers),
                         [](const auto& info) { return std::string(info.param.name); });

// A request starts the idle wait over.
TEST_F(Upload, ARequestStartsTheIdleWaitOver) {
  Start();
  AddTask(uf::Gcid(7));
  fp::DownloadPeer& d = Accepted(uf::Gcid(7));
  // Without a new start the wait would end at 120000, and the clock reaches 200000 by the second
  // jump. The last step ends 120010 ms after the request, just over the default two minutes.
  h_.Advance(100000);
  ASSERT_TRUE(d.SendRequest(0, 100, 16384));
  ASSERT_TRUE(Responses(d, 1));
  h_.Advance(100000);
  d.Poll();
  EXPECT_FALSE(d.closed());
  h_.Advance(20010);
  EXPECT_TRUE(ClosedByUploader(d));
}

// ---- Closed pipes ----

TEST_F(Upload, AStoppedTasksPipesLeaveTheRegistryAndTheTaskOnALaterTurn) {
  Start();
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  fp::DownloadPeer& a = Accepted(uf::Gcid(7), "PEERA");
  fp::DownloadPeer& b = Accepted(uf::Gcid(7), "PEERB");
  ASSERT_EQ(2u, task->UploadPipes().size());
  task->StopTask(0);
  // The closed pipes are still in the task's collection at this point, because they are taken out
  // on a later turn. Stopping the task can therefore close pipes while walking through them.
  for (const auto& [pipe, id] : task->UploadPipes())
    EXPECT_EQ(kUploadPipeClosed, pipe->GetState());
  EXPECT_TRUE(PipesBecome(0));
  EXPECT_TRUE(task->UploadPipes().empty());
  EXPECT_EQ(0u, P2pPassive_get_connect_count());
  EXPECT_TRUE(ClosedByUploader(a));
  EXPECT_TRUE(ClosedByUploader(b));
  EXPECT_GE(task->cancels, 2);
}

TEST_F(Upload, APeerThatHangsUpLeavesTheRegistryAndTheTask) {
  Start();
  uf::FakeUploadTask* task = AddTask(uf::Gcid(7));
  Accepted(uf::Gcid(7));
  ASSERT_EQ(1u, task->UploadPipes().size());
  // Destroying the DownloadPeer is what hangs up. References from Accepted() dangle from here on,
  // which is why this test keeps none.
  peers_.clear();  // the downloader closes its connection
  EXPECT_TRUE(PipesBecome(0));
  EXPECT_TRUE(task->UploadPipes().empty());
}

// A request for a task that has gone waits until the pipe closes.
TEST_F(Upload, PiecesOfATaskThatWentWaitUntilThePipeCloses) {
  Start();
  AddTask(uf::Gcid(7));
  fp::DownloadPeer& d = Accepted(uf::Gcid(7));
  P2pUploadPipe* pipe = OnlyPipe();
  ASSERT_NE(nullptr, pipe);
  // An empty allowance parks the request in the queue, which gives the test time to make the task
  // vanish before any read is made.
  budget_ = 0;
  ASSERT_TRUE(d.SendRequest(0, 100, 16384));
  ASSERT_TRUE(h_.WaitFor([&] { return pipe->GetCounters().requestRecv == 1; }));
  // The lookups now return null, while the task object itself lives on in tasks_. The allowance is
  // given back as well, so that the missing task is the only reason left to wait.
  taskGone_ = true;
  budget_ = -1;
  h_.Advance(ptl::kUploadRetryMs);
  // The piece is neither dropped nor answered with 101; it stays at the head of the queue through
  // the retry.
  EXPECT_EQ(1u, pipe->m_queue.size());
  EXPECT_EQ(0u, pipe->GetCounters().requestRespSent);
  pipe->Close();
  EXPECT_TRUE(PipesBecome(0));
}

// The download side of a peer pipe of this engine, dialling its own upload side.
struct DownloadOwner {
  std::vector<char> data;
  int32_t failure = 0;
  static void OnState(void* owner, ptl::VOD_P2P_DATA_PIPE*, uint32_t, uint32_t state, int32_t code) {
    if (state == ptl::kPipeStateFailed)
      static_cast<DownloadOwner*>(owner)->failure = code;
  }
  // The payload is copied out of the pipe's buffer before the pipe is told to receive more, and it
  // is told so only while it is still requesting.
  static void OnData(void* owner, ptl::VOD_P2P_DATA_PIPE* pipe, const range*, uint32_t, uint32_t bytes, void*) {
    auto* self = static_cast<DownloadOwner*>(owner);
    const char* b = ptl::VodNewP2pPipe_get_data_buffer(pipe);
    self->data.insert(self->data.end(), b, b + bytes);
    if (pipe->state == ptl::kPipeStateRequesting)
      ptl::VodNewP2pPipe_continue_recv_data(pipe);
  }
};

// Over reliable UDP: the stack dials itself (strategy 2) and the accepted device
// becomes an upload pipe of the registry serving the running task.
TEST_F(Upload, ARangeOverReliableUdpComesFromTheRegistrysPipe) {
  h_.content()["P2P"]["self_nat_is_support_udt_directly"] = true;
  Start();
  AddTask(uf::Gcid(7));
  // The stack gets the same peer id, address and UDP port that the record below names, so the dial
  // comes back to its own listener.
  ptl::VodNewUdtUtility_set_local_peerid("ABCDEF0123456789");
  P2P_RESOURCE record;
  record.ip = lp::LoopbackIp();
  record.udpPort = ptl::VodNewUdtInterface_get_local_udp_port();
  record.capability = ptl::kPeerCapNewUdt;
  record.fileSize = kFileSize;
  const std::string g = uf::Gcid(7);
  std::copy(g.begin(), g.end(), record.gcid);
  std::memcpy(record.peerId, "ABCDEF0123456789", 16);
  DownloadOwner owner;
  ptl::VOD_P2P_DATA_PIPE* pipe = ptl::VodNewP2pPipe_create(52, h_.loop(), &record, &DownloadOwner::OnState,
                                                           &DownloadOwner::OnData, &owner, false, 0);
  ASSERT_NE(nullptr, pipe);
  ASSERT_EQ(ptl::kConnectTypeUdt, pipe->connection->type);
  ASSERT_EQ(0, ptl::VodNewP2pPipe_open(pipe, 0));
  // The wait also ends on a failure, so a broken connection shows up as a failure code in the next
  // line and not as a wait that runs out.
  ASSERT_TRUE(h_.WaitForAdvancing([&] {
    return (ptl::VodNewP2pPipe_is_in_can_assign_state(pipe) && pipe->stage == ptl::kStageUnchoked) ||
           owner.failure != 0;
  }));
  ASSERT_EQ(0, owner.failure);
  ASSERT_EQ(1u, ptl::VodNewP2pPipe_get_ranges_list(pipe).size());
  ASSERT_EQ(0, ptl::VodNewP2pPipe_assign_range(pipe, range(5000, 40000), nullptr));
  ASSERT_TRUE(h_.WaitForAdvancing([&] { return owner.data.size() >= 40000 || owner.failure != 0; }));
  ASSERT_EQ(0, owner.failure);
  ASSERT_EQ(40000u, owner.data.size());
  // The assigned range starts at 5000, so byte i received is byte 5000 + i of the file.
  for (uint32_t i = 0; i < 40000; ++i)
    ASSERT_EQ(fp::PatternByte(5000 + i), static_cast<uint8_t>(owner.data[i])) << i;
  // The downloading pipe is not in the registry, so the accepted side is the only one found here.
  P2pUploadPipe* up = OnlyPipe();
  ASSERT_NE(nullptr, up);
  EXPECT_EQ(2u, up->m_transportKind);
  EXPECT_EQ(40000u, up->m_bytesSent);
  // The pipe holds a pointer to owner, which lives on this stack, so it is destroyed before owner
  // goes out of scope and no callback can come later.
  ptl::VodNewP2pPipe_destory(pipe);
}

class UploadNoConnection : public UploadRig {};

// When no peer-protocol connection can be made for an accepted socket, the socket is
// closed at once and nothing is kept.
TEST_F(UploadNoConnection, ClosesTheAcceptedSocketAtOnce) {
  // Set before Start(), which only then puts in the make_connection that returns null.
  noConnection_ = true;
  Start();
  fp::DownloadPeer& d = ConnectSilent();
  EXPECT_TRUE(ClosedByUploader(d));
  EXPECT_EQ(0u, P2pPassive_get_pipe_count());
  // The accepted socket is counted even though no pipe came of it.
  EXPECT_EQ(1u, h_.stat().P2p("TotalPassivePipeNum"));
}

// ---- The speed controller ----

struct ControlCase {
  const char* name;
  uint64_t speed;
  // The proportion is in thousandths of the download speed; -1 leaves a bound out.
  int32_t max_speed, proportion;
  int64_t limit;
};
// 2000000 x 100 / 1000 gives 200000, which wins against a maximum of 500000 and loses against
// 100000. A download speed of 0 gives 0, a real limit that is kept apart from
// kUploadLimitUnchanged.
const ControlCase kControl[] = {
    {"neither_set_changes_nothing", 2000000, -1, -1, ptl::kUploadLimitUnchanged},
    {"only_the_maximum", 2000000, 500000, -1, 500000},
    {"only_the_proportion", 2000000, -1, 100, 200000},
    {"the_smaller_proportional", 2000000, 500000, 100, 200000},
    {"the_smaller_maximum", 2000000, 100000, 100, 100000},
    {"proportion_of_nothing", 0, 500000, 100, 0},
};

// The calculation takes all its input as arguments, so no stack, clock or settings are set up
// here.
class UploadController : public ::testing::TestWithParam<ControlCase> {};

TEST_P(UploadController, TakesTheSmallerOfItsTwoBounds) {
  const ControlCase& c = GetParam();
  EXPECT_EQ(c.limit, ptl::UploadManager_upload_limit(c.speed, c.max_speed, c.proportion));
}

INSTANTIATE_TEST_SUITE_P(All, UploadController, ::testing::ValuesIn(kControl),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace upload_test
