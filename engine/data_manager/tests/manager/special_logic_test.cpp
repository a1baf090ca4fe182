// SpecailLogicManager and its inert handler: what the hooks record, and that nothing
// is recorded before the task has started.
#include <gtest/gtest.h>

#include "engine/data_manager/manager/IDataManager.h"
#include "engine/data_manager/manager/IDataManagerEvent.h"
#include "engine/data_manager/manager/SpecailLogicManager.h"
#include "engine/task_manager/IThreeCIDEvent.h"

namespace {

// Both callbacks raise the same counter, so a count of zero shows that neither outcome was
// reported.
class CidListener : public IThreeCIDEvent {
 public:
  void OnGetCidError(int) override { ++calls; }
  void OnGetCidSuccess(char*) override { ++calls; }
  int calls = 0;
};

// Made-up addresses with no object behind them: they may be stored and compared, but dereferencing
// either would be undefined behaviour.
IResource* const kOrigin = reinterpret_cast<IResource*>(0x1000);
IDataManager* const kDataManager = reinterpret_cast<IDataManager*>(0x2000);

TEST(SpecailLogicManager, HandlerMadeAtStartWithTheTaskFacts) {
  CidListener cid;
  SpecailLogicManager m(kOrigin, kDataManager, 1234);
  m.SetCidListener(&cid);
  // Before the start there is no handler: the hooks change nothing.
  m.OnOriginGetFileSize(100, false);
  m.OnQueryIndexFail(QUERY_INDEX_URL_INCOMPLETE);
  // The two reports made so far must also not be replayed later, which is why the new handler is
  // expected to have neither a file size nor the incomplete mark.
  ASSERT_EQ(m.GetHandler(), nullptr);

  m.OnTaskStarted(ZV_CREATE_TASK_MODE_NEW);
  ThreeCIDHandler* h = m.GetHandler();
  // Fatal on purpose, since the following lines dereference the handler.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetDataManager(), kDataManager);
  EXPECT_EQ(h->GetOrigin(), kOrigin);
  EXPECT_EQ(h->GetTaskId(), 1234u);
  // The listener was set before the handler existed, so the manager has to keep it and pass it on
  // at the start.
  EXPECT_EQ(h->GetCidListener(), &cid);
  EXPECT_FALSE(h->HasOriginFileSize());
  EXPECT_FALSE(h->IndexIncomplete());
  // A resumed task's second start keeps the handler.
  m.OnTaskStarted(ZV_CREATE_TASK_MODE_CONTINUE);
  EXPECT_EQ(m.GetHandler(), h);
  EXPECT_EQ(cid.calls, 0);
}

// Size 0 without the flag still counts as recorded, so having a size cannot be judged by a nonzero
// value. 5ull << 32 has all its low 32 bits clear, so a cut to 32 bits would read back as 0.
struct SizeCase {
  unsigned long long size;
  bool flag;
  bool recorded;
};
class OriginSize : public ::testing::TestWithParam<SizeCase> {};
TEST_P(OriginSize, RecordedOnlyWithoutFlag) {
  SpecailLogicManager m(kOrigin, kDataManager, 1);
  m.OnTaskStarted(ZV_CREATE_TASK_MODE_NEW);
  m.OnOriginGetFileSize(GetParam().size, GetParam().flag);
  EXPECT_EQ(m.GetHandler()->HasOriginFileSize(), GetParam().recorded);
  // The value is compared only when one was recorded; for a flagged report the test leaves open
  // what OriginFileSize returns.
  if (GetParam().recorded) {
    EXPECT_EQ(m.GetHandler()->OriginFileSize(), GetParam().size);
  }
}
INSTANTIATE_TEST_SUITE_P(All, OriginSize,
                         ::testing::Values(SizeCase{0, false, true}, SizeCase{5ull << 32, false, true},
                                           SizeCase{1000, true, false}));

// Each pair holds a failure reason and whether it must mark the index incomplete; of the four
// listed, one does.
class IndexFail : public ::testing::TestWithParam<std::pair<QueryIndexFailReason, bool>> {};
TEST_P(IndexFail, OnlyAnIncompleteUrlAnswerIsRecorded) {
  SpecailLogicManager m(kOrigin, kDataManager, 1);
  // The start must come first, because it creates the handler that is dereferenced below.
  m.OnTaskStarted(ZV_CREATE_TASK_MODE_NEW);
  m.OnQueryIndexFail(GetParam().first);
  EXPECT_EQ(m.GetHandler()->IndexIncomplete(), GetParam().second);
}
INSTANTIATE_TEST_SUITE_P(All, IndexFail,
                         ::testing::Values(std::make_pair(QUERY_INDEX_FAILED, false),
                                           std::make_pair(QUERY_INDEX_URL_INCOMPLETE, true),
                                           std::make_pair(QUERY_INDEX_CID_BCID_INCOMPLETE, false),
                                           std::make_pair(QUERY_INDEX_SIZE_DISAGREES, false)));

}  // namespace
