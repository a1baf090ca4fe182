// What the engine API reads from a single-file task: the origin's response heads
// (the real ones, or the one the task makes when the origin sent none in 30 s) and
// the progress record's identity. The origin is the silent loopback listener of the
// sources fixture, so it never sends a head of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "p2sp/p2sp_sources_fixture.h"

namespace p2sp_test {
namespace {

struct Head {
  int32_t state = -1;
  std::string text;
};

class P2spRecords : public P2spSources {
 protected:
  Head HeadAt(P2spTask* task, uint32_t index) {
    auto record = std::make_unique<TAG_DOWNLOAD_HEADER>();
    std::memset(record->header, 'x', 16);
    record->state = -1;
    Head h;
    OnCaller([&] {
      EXPECT_EQ(task->GetHttpHeadersInfo(index, record.get()), ZV_SUCCESS);
      h.state = record->state;
      h.text = record->header;
    });
    return h;
  }
};

struct HeadWaitCase {
  const char* name;
  bool identity;   // the index knows the file when the wait ends
  int32_t state;   // the head state afterwards
  const char* statusLine;
};

class P2spHeadWait : public P2spRecords, public ::testing::WithParamInterface<HeadWaitCase> {};

TEST_P(P2spHeadWait, GivesTheApiAHeadWhenTheOriginSentNoneIn30Seconds) {
  const HeadWaitCase& c = GetParam();
  P2spTask* task = c.identity ? StartWithIdentity() : Make(OriginUrl(), "f.bin");
  if (!c.identity) {
    OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  }
  // Nothing from the origin yet: no head, and none before the last.
  Head first = HeadAt(task, 0);
  EXPECT_EQ(first.state, 0);
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(HeadAt(task, 1).state, 3);
  Advance(30500);
  Head made = HeadAt(task, 0);
  EXPECT_EQ(made.state, c.state);
  EXPECT_EQ(made.text.rfind(c.statusLine, 0), 0u) << made.text;
  // One head, ended once by a blank line: the failure text is one header line of it.
  const size_t end = made.text.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << made.text;
  EXPECT_EQ(end + 4, made.text.size()) << made.text;
  EXPECT_EQ(made.text.find("\n\n"), std::string::npos) << made.text;
  if (c.identity) {
    EXPECT_NE(made.text.find(std::to_string(kSize)), std::string::npos) << "the index's size: " << made.text;
  }
  // Only one head: none before it.
  Head before = HeadAt(task, 1);
  EXPECT_EQ(before.state, 3);
  EXPECT_EQ(before.text, "");
  OnCaller([&] { EXPECT_EQ(task->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING); });
}

INSTANTIATE_TEST_SUITE_P(All, P2spHeadWait,
                         ::testing::Values(HeadWaitCase{"IndexKnowsTheFile", true, 2, "HTTP/1.1 200"},
                                           HeadWaitCase{"IndexUnknown", false, 3, "HTTP/1.1 "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2spRecords, TheProgressRecordLeavesTheIdentityAloneUntilItIsKnown) {
  P2spTask* task = Make(OriginUrl(), "f.bin");
  TAG_ZV_TASK_INFO_EX info;
  std::memset(info.cid, 0xAB, sizeof info.cid);
  std::memset(info.gcid, 0xAB, sizeof info.gcid);
  OnCaller([&] {
    EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    EXPECT_EQ(task->GetTaskInfo(&info), ZV_SUCCESS);
  });
  EXPECT_EQ(info.status, ZV_TASK_STATUS_DOWNLOADING);
  EXPECT_EQ(info.errorCode, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.cid), 20), std::string(20, '\xAB'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.gcid), 20), std::string(20, '\xAB'));
  OnCaller([&] { task->SetIndexDirect(kCid, kGcid, kBcid, true, kSize, 10); });
  ASSERT_TRUE(RunUntil([&] { return task->IndexInfo().IsComplete(); }, 20, 1));
  Advance(500);  // a tick: the data values the record reports are refreshed there
  OnCaller([&] { EXPECT_EQ(task->GetTaskInfo(&info), ZV_SUCCESS); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.cid), 20), kCid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.gcid), 20), kGcid);
  EXPECT_EQ(info.fileSize, kSize);
  EXPECT_EQ(info.downloadedBytes, 0u);
}

}  // namespace
}  // namespace p2sp_test
