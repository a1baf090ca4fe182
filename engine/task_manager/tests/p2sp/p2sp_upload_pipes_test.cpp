// The URL task and the upload pipes that read its data: a stop closes every one and
// its statistics sum their seven counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/ptl/P2pUploadPipe.h"
#include "engine/ptl/PtlHooks.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {
namespace {

// The close hook in the test is a lambda without captures, so it records into this static list.
// The list outlives a test run and is cleared before use.
struct ClosedPipes {
  static inline std::vector<P2pUploadPipe*> pipes;
};

class P2spUploadPipes : public P2spFixture {};

TEST_F(P2spUploadPipes, AStopClosesEveryPipeAndSumsItsCounters) {
  // A copy by value, put back once the stop is done, so that the recording hook does not stay
  // installed for later tests.
  const PtlHooks saved = ptl_hooks();
  PtlHooks hooks = saved;
  hooks.upload_pipe_close = [](P2pUploadPipe* p) { ClosedPipes::pipes.push_back(p); };
  ptl_set_hooks(&hooks);
  ClosedPipes::pipes.clear();
  P2pUploadPipe a, b;
  a.m_counters = {1, 2, 3, 4, 5, 6, 7};
  // Each counter of b is ten times that of a, so the sums are 1 + 10 = 11 up to 7 + 70 = 77. A
  // skipped or swapped counter gives a different number.
  b.m_counters = {10, 20, 30, 40, 50, 60, 70};
  P2spTask* task = Make("http://127.0.0.1:9/f.bin", "f.bin");
  uint32_t report = 0;
  OnCaller([&] {
    ASSERT_EQ(task->StartTask(), ZV_SUCCESS);
    // Read while the task is running, because the statistics record is looked up by this id after
    // the stop.
    report = task->GetReportId();
    task->UploadPipes()[&a] = 1;
    task->UploadPipes()[&b] = 2;
    task->UploadPeers().insert("PEER");
    EXPECT_EQ(task->StopTask(0), ZV_SUCCESS);
  });
  ptl_set_hooks(&saved);
  std::vector<P2pUploadPipe*> closed = ClosedPipes::pipes;
  // The closing order is not fixed here, so both lists are sorted by address. A pipe closed twice
  // would still show as an extra element.
  std::sort(closed.begin(), closed.end());
  std::vector<P2pUploadPipe*> both = {&a, &b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, closed);
  FakeStat::Record r = stat_.ById(static_cast<int32_t>(report));
  EXPECT_EQ(2u, r.values["TotalUploadPipeNum"]);
  EXPECT_EQ(11u, r.values["TotalUploadPipeSendHandshakeRespNum"]);
  EXPECT_EQ(22u, r.values["TotalUploadPipeRecvInterestedNum"]);
  EXPECT_EQ(33u, r.values["TotalUploadPipeSendInterestedRespNum"]);
  EXPECT_EQ(44u, r.values["TotalUploadPipeRequestNum"]);
  EXPECT_EQ(55u, r.values["TotalUploadPipeRequestBlockNum"]);
  EXPECT_EQ(66u, r.values["TotalUploadPipeReadErrNum"]);
  EXPECT_EQ(77u, r.values["TotalUploadPipeSendRespNum"]);
  OnCaller([&] {
    EXPECT_TRUE(task->UploadPipes().empty());
    EXPECT_TRUE(task->UploadPeers().empty());
  });
}

}  // namespace
}  // namespace p2sp_test
