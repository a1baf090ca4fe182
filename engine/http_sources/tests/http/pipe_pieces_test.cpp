// A long range asked for in pieces: each piece's request goes out as the answer before
// it begins (so the answers follow each other over one kept-alive connection without a
// pause), a server that closes after each answer gets each piece on a new connection,
// a piece answered wrongly fails the pipe with what came before it kept, and a range
// cut short while its pieces are under way ends where it was cut, with nothing asked
// past it. The sink checks every delivered byte against the served file.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HostileOrigin.h"
#include "SinkFake.h"
#include "SourceTest.h"
#include "TestFiles.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/model/http_errno.h"

using http_fakes::HostileOrigin;
using After = HostileOrigin::After;
using Reply = HostileOrigin::Reply;

namespace {

constexpr uint64_t kPiece = 65536;
const std::string kFile = http_fakes::MakeFile(300000, 5);

std::string Bytes(uint64_t pos, uint64_t length) {
  return "bytes=" + std::to_string(pos) + "-" + std::to_string(pos + length - 1);
}

// Answers whose first half waited for the next request to arrive (the pipe asked for
// the next piece before this answer ended); the last of four has none to wait for.
std::atomic<int> g_askedAhead{0};
void WaitForTheNextRequest(int fd, int index) {
  if (index >= 3) return;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 60000) == 1) ++g_askedAhead;
}

struct PiecesRow {
  const char* name;
  std::vector<Reply> replies;
  range asked;
  std::vector<std::string> requests;  // the Range of each request the origin read
  int connections;
  int askedAhead;  // answers during which the next piece was asked for
  int32_t code;
  range delivered;
};

std::vector<PiecesRow> Rows() {
  // 250,000 bytes from 1,000: three whole pieces, then a last one of what is left
  // (less than one and a half pieces).
  const std::vector<std::string> four = {Bytes(1000, kPiece), Bytes(1000 + kPiece, kPiece),
                                         Bytes(1000 + 2 * kPiece, kPiece), Bytes(1000 + 3 * kPiece, 250000 - 3 * kPiece)};
  std::vector<PiecesRow> rows;
  rows.push_back({"pipelined_over_one_connection", {HostileOrigin::ServeInTwo(kFile, WaitForTheNextRequest)},
                  range(1000, 250000), four, 1, 3, 0, range(1000, 250000)});
  rows.push_back({"a_server_that_says_close_gets_each_piece_anew",
                  {HostileOrigin::Serve(kFile, {"Connection: close"}, After::Close)}, range(1000, 250000), four, 4, 0, 0,
                  range(1000, 250000)});
  rows.push_back({"a_piece_answered_with_another_range_fails_the_pipe",
                  {HostileOrigin::Serve(kFile),
                   HostileOrigin::Answer("HTTP/1.1 206 Partial Content",
                                         {"Content-Range: bytes 0-65535/300000", "Content-Length: 65536"},
                                         kFile.substr(0, 65536))},
                  range(1000, 250000), {four[0], four[1]}, 1, 0, HTTP_ERR_RANGE_MISMATCH, range(1000, kPiece)});
  rows.push_back({"a_range_under_one_and_a_half_pieces_is_asked_at_once", {HostileOrigin::Serve(kFile)},
                  range(1000, 90000), {Bytes(1000, 90000)}, 1, 0, 0, range(1000, 90000)});
  return rows;
}

class PipePieces : public http_fakes::SourceTest, public ::testing::WithParamInterface<PiecesRow> {
 protected:
  void SetUp() override { ASSERT_EQ(thread_.Start(), 0); }
  int32_t Open(HostileOrigin& origin) {
    Uri uri;
    EXPECT_TRUE(Uri::ParseUrl(origin.Url("/f.bin"), uri));
    return OpenSource(uri, RCF_ORIGIN, nullptr,
                      [](IDataPipe* p) { static_cast<HttpDataPipe*>(p)->SetPieceBytes(kPiece); });
  }
  static std::vector<std::string> Ranges(HostileOrigin& origin) {
    std::vector<std::string> out;
    for (const auto& r : origin.Requests()) out.push_back(r.Header("Range"));
    return out;
  }
};

TEST_P(PipePieces, EachPieceOnceInOrder) {
  const PiecesRow& row = GetParam();
  g_askedAhead = 0;
  HostileOrigin origin;
  origin.Script(row.replies);
  http_fakes::SinkFake& sink = NewSink(kFile);
  sink.Script({row.asked});
  ASSERT_EQ(Open(origin), 0);
  ASSERT_TRUE(sink.WaitForEnd(120)) << "the pipe neither failed nor finished its range";
  thread_.Run([] {});
  EXPECT_EQ(sink.FailCode(), row.code);
  EXPECT_EQ(sink.Delivered().Ranges(), RangeQueue(row.delivered).Ranges());
  EXPECT_EQ(sink.DeliveredBytes(), row.delivered.length) << "a byte was delivered twice";
  EXPECT_EQ(sink.WrongBytes(), 0u);
  EXPECT_EQ(Ranges(origin), row.requests);
  EXPECT_EQ(origin.Connections(), row.connections);
  EXPECT_EQ(g_askedAhead.load(), row.askedAhead);
  thread_.Run([&] { EXPECT_EQ(pipe_->GetPipeState(), row.code == 0 ? DPS_IDLE : DPS_FAILED); });
}

INSTANTIATE_TEST_SUITE_P(All, PipePieces, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The range is cut while the first piece's answer is half sent: a cut before the end
// of what was asked for is refused, one there is taken, and the pipe ends its range
// there without asking for anything past it.
TEST_F(PipePieces, ARangeCutWhileItsPiecesAreUnderWayEndsWhereItWasCut) {
  std::mutex lock;
  std::condition_variable changed;
  bool cut = false, go = false;
  uint64_t requestedEnd = 0;
  bool refusedBelow = false, takenAt = false;
  HostileOrigin origin;
  origin.Script({HostileOrigin::ServeInTwo(kFile, [&](int, int index) {
    if (index != 0) return;
    std::unique_lock<std::mutex> g(lock);
    changed.wait_for(g, std::chrono::seconds(60), [&] { return go; });
  })});
  http_fakes::SinkFake& sink = NewSink(kFile);
  sink.Script({range(1000, 250000)});
  sink.OnEvent([&](const std::string& what, IDataPipe* pipe) {
    if (what != "recv") return;
    std::lock_guard<std::mutex> g(lock);
    // The first piece's second half waits for the cut: whenever its first bytes come,
    // its answer is still under way.
    if (cut) return;
    cut = true;
    pipe->RequestedEnd(&requestedEnd);
    refusedBelow = !pipe->TrimRangeEnd(requestedEnd - 1);
    takenAt = pipe->TrimRangeEnd(requestedEnd);
    changed.notify_all();
  });
  ASSERT_EQ(Open(origin), 0);
  {
    std::unique_lock<std::mutex> g(lock);
    const bool seen = changed.wait_for(g, std::chrono::seconds(60), [&] { return cut; });
    go = true;
    changed.notify_all();
    ASSERT_TRUE(seen) << "no byte of the first piece came";
  }
  ASSERT_TRUE(sink.WaitForEnd(120));
  thread_.Run([] {});
  // The second piece was asked for with the first one's head.
  EXPECT_EQ(requestedEnd, 1000 + 2 * kPiece);
  EXPECT_TRUE(refusedBelow);
  EXPECT_TRUE(takenAt);
  EXPECT_EQ(sink.FailCode(), 0);
  EXPECT_EQ(sink.Delivered().Ranges(), RangeQueue(range(1000, 2 * kPiece)).Ranges());
  EXPECT_EQ(sink.DeliveredBytes(), 2 * kPiece);
  EXPECT_EQ(sink.WrongBytes(), 0u);
  EXPECT_EQ(Ranges(origin), (std::vector<std::string>{Bytes(1000, kPiece), Bytes(1000 + kPiece, kPiece)}));
  thread_.Run([&] {
    EXPECT_EQ(pipe_->GetPipeState(), DPS_IDLE);
    uint64_t end = 0;
    EXPECT_FALSE(pipe_->RequestedEnd(&end)) << "an idle pipe has nothing on its way";
  });
  sink.OnEvent(nullptr);
}

}  // namespace
