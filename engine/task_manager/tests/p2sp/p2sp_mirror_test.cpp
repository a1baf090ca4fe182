// A whole download from the origin and a mirror the hub names: the index hub gives
// the file's identity (computed from the file the way the hubs compute it), the server
// hub a mirror on a second nginx location; both deliver, every block is checked
// against the hub's digests and the file ends exact.
#include <gtest/gtest.h>

#include "FakeHub.h"
#include "TestFiles.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxOptions;

// The server hub's answer: one mirror.
std::string ServerBody(const ContentIds& ids, uint64_t size, const std::string& mirror) {
  std::string record;
  fake_hub::PutText(record, mirror);
  fake_hub::PutValue(record, uint32_t{0});
  fake_hub::PutText(record, "");
  fake_hub::PutValue(record, uint32_t{0});
  record += std::string(21, '\0');
  record += '\x01';  // tag
  record += '\x07';  // rank
  std::string b;
  fake_hub::PutText(b, ids.cid);
  fake_hub::PutValue(b, size);
  fake_hub::PutText(b, ids.gcid);
  fake_hub::PutValue(b, uint32_t{1});
  fake_hub::PutValue(b, static_cast<uint32_t>(record.size()));
  b += record;
  b += '\x01';  // tail flag
  return b;
}

class P2spMirror : public NginxTaskFixture {
 protected:
  // The origin slow (256 KiB/s, one pipe: see the test) so that the mirror, named once
  // the hubs have answered, always finds bytes nobody fetches yet.
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.accessLogFormat = kAccessLogFormat;
    options.locations = {{.path = "/origin/", .limitRate = "256k"}, {.path = "/mirror/"}};
    return options;
  }
};

TEST_F(P2spMirror, OriginAndTheHubsMirrorBothDeliverCheckedBlocks) {
  const std::string content = http_fakes::MakeFile(6 * 1024 * 1024 + 4321, 31);
  ASSERT_TRUE(nginx_.AddFile("/origin/m.bin", content));
  ASSERT_TRUE(nginx_.AddFile("/mirror/m.bin", content));
  const ContentIds ids = IdsOf(content);
  const std::string mirror = nginx_.Url("/mirror/m.bin");
  hub_.SetPacketHandler(2021, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size()));
  });
  hub_.SetPacketHandler(2023, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2024, 1, ServerBody(ids, content.size(), mirror));
  });
  // A pipe that has just opened gets no share of ranges already assigned, so the
  // origin keeps to one pipe, which leaves most of the file unassigned for a while.
  SetSetting("origin", "origin_max_pipe_count", 1);
  P2spTask* task = Make(nginx_.Url("/origin/m.bin"), "m.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 120, 5)) << "the download did not end";
  int32_t error = -1;
  TAG_ZV_TASK_CHECK_INFO check;
  std::string bcid(ids.bcid.size(), '\0');
  check.bcidBuffer = reinterpret_cast<uint8_t*>(bcid.data());
  check.bcidCapacity = bcid.size();
  OnCaller([&] {
    error = task->GetErrorCode();
    EXPECT_EQ(task->GetTaskCheckInfo(&check), ZV_SUCCESS);
  });
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sha256(ReadWhole(Path("m.bin"))), Sha256(content));
  // The identity computed from the data is the hub's.
  EXPECT_EQ(check.checkState, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(check.cid), 20), ids.cid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(check.gcid), 20), ids.gcid);
  EXPECT_EQ(check.bcidLength, ids.bcid.size());
  EXPECT_EQ(bcid, ids.bcid);
  Drop(task);
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.values["HasIndexInfo"], 1u);
  EXPECT_EQ(r.values["ServerResCount"], 1u);
  EXPECT_GT(r.values["OrigionBytes"], 0u) << "the origin sent nothing";
  EXPECT_GT(r.values["ServerBytes"], 0u) << "the mirror sent nothing";
  EXPECT_EQ(r.values["CheckErrorNum"], 0u);
  // nginx logs a request when it ends, which for one the finish cut short may be
  // a moment after the close.
  SettleAccessLog();
  EXPECT_GT(SentFor("/mirror/m.bin"), 0u);
  EXPECT_GT(SentFor("/origin/m.bin"), 0u);
  std::vector<CidStoreLog::Entry> stored = cidStore_.Entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].cid, ids.cid);
  EXPECT_EQ(stored[0].gcid, ids.gcid);
}

}  // namespace
}  // namespace p2sp_test
