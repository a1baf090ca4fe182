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

// What the check info tells after a download that the hub's block digests checked:
// the hub's GCID is another file's (the data is this file's: state 3), or the
// caller's buffer for the block digests is one byte short (state 2, nothing written
// into it), or it fits exactly (state 0, the digests and nothing past them).
struct CheckInfoCase {
  const char* name;
  bool otherGcid;
  int64_t capacityLess;  // the buffer's capacity below the digests' length
  int32_t state;
};

const CheckInfoCase kCheckInfo[] = {
    {"hub_gcid_of_another_file", true, 0, 3},
    {"buffer_one_byte_short", false, 1, 2},
    {"buffer_exactly_long_enough", false, 0, 0},
};

TEST_F(P2spMirror, CheckInfoTellsAnotherFilesGcidAndABufferTooShort) {
  uint32_t seed = 60;
  for (const CheckInfoCase& c : kCheckInfo) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".bin";
    const std::string content = http_fakes::MakeFile(1024 * 1024 + 4321, ++seed);
    ASSERT_TRUE(nginx_.AddFile("/origin/" + name, content));
    ASSERT_TRUE(nginx_.AddFile("/mirror/" + name, content));
    const ContentIds ids = IdsOf(content);
    ContentIds hub = ids;
    if (c.otherGcid) hub.gcid = IdsOf(http_fakes::MakeFile(1024 * 1024 + 4321, seed + 100)).gcid;
    const std::string mirror = nginx_.Url("/mirror/" + name);
    const uint64_t size = content.size();
    hub_.SetPacketHandler(2021, [hub, size](const fake_hub::Request& r) {
      return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(hub, size));
    });
    hub_.SetPacketHandler(2023, [hub, size, mirror](const fake_hub::Request& r) {
      return fake_hub::FakeHub::ExtendedReply(63, r, 2024, 1, ServerBody(hub, size, mirror));
    });
    P2spTask* task = Make(nginx_.Url("/origin/" + name), name);
    OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
    ASSERT_TRUE(WaitFinished(task, 120, 5)) << "the download did not end";
    EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
    EXPECT_EQ(Sha256(ReadWhole(Path(name))), Sha256(content));
    // A guard past the capacity shows any byte written beyond it.
    const uint64_t capacity = ids.bcid.size() - static_cast<uint64_t>(c.capacityLess);
    std::string buffer(ids.bcid.size() + 16, '\xA5');
    TAG_ZV_TASK_CHECK_INFO check;
    check.bcidBuffer = reinterpret_cast<uint8_t*>(buffer.data());
    check.bcidCapacity = capacity;
    OnCaller([&] { EXPECT_EQ(task->GetTaskCheckInfo(&check), ZV_SUCCESS); });
    EXPECT_EQ(check.checkState, c.state);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(check.gcid), 20), ids.gcid) << "the GCID of the data";
    EXPECT_EQ(buffer.substr(capacity), std::string(buffer.size() - capacity, '\xA5')) << "written past the capacity";
    if (c.state == 0) {
      EXPECT_EQ(check.bcidLength, ids.bcid.size());
      EXPECT_EQ(buffer.substr(0, capacity), ids.bcid);
    }
    if (c.state == 2) {
      EXPECT_EQ(check.bcidLength, ids.bcid.size()) << "the length needed";
      EXPECT_EQ(buffer, std::string(buffer.size(), '\xA5')) << "a buffer too short is left as it was";
    }
    Drop(task);
  }
}

}  // namespace
}  // namespace p2sp_test
