// The index info with the real index and BCID commands against the fake hub on
// loopback: the binary hub transport carries their packets over HTTP, the hub reads
// each request as the format says and answers; by URL, by CID, and the BCID by GCID.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeHub.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "fake_hub_reader.h"
#include "hub_test_fixture.h"
#include "index/recording_task.h"

namespace {

const std::string kCid(20, '\x41');
const std::string kGcid(20, '\x42');
const std::string kBcid(40, '\x43');

std::string ResInfoBody(const std::string& bcid) {
  std::string b;
  fake_hub::PutText(b, kCid);
  fake_hub::PutValue(b, uint64_t{7000});
  fake_hub::PutText(b, kGcid);
  fake_hub::PutValue(b, uint32_t{262144});
  fake_hub::PutValue(b, uint32_t{60});  // level
  fake_hub::PutText(b, bcid);
  for (int i = 0; i < 3; ++i) fake_hub::PutValue(b, uint32_t{0});
  fake_hub::PutValue(b, uint8_t{0});
  fake_hub::PutValue(b, uint8_t{0});
  fake_hub::PutText(b, "mkv");
  fake_hub::PutValue(b, uint32_t{2});  // strategy
  fake_hub::PutValue(b, static_cast<uint8_t>(bcid.empty() ? 0 : 1));
  fake_hub::PutValue(b, uint32_t{0});
  fake_hub::PutValue(b, uint32_t{0});
  return b;
}

class IndexInfoFakeHub : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    hub_.SetExtendedRequests(true);
    for (const char* key : {"query_res_info", "query_bcid"}) {
      SetSetting("server", std::string(key) + "_host", "hub.test");
      SetSetting("server", std::string(key) + "_port", hub_.port());
    }
    // By URL the hub knows the ids but not the BCID; by CID it knows everything.
    hub_.SetPacketHandler(2021, [](const fake_hub::Request& r) {
      fake_hub::FieldReader reader(r.plain);
      reader.Skip(12 + 6);
      reader.Skip(reader.Get<uint32_t>());
      reader.Get<uint16_t>();
      bool by_cid = reader.Get<uint8_t>() != 0;
      return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, ResInfoBody(by_cid ? kBcid : ""));
    });
    hub_.SetPacketHandler(2003, [](const fake_hub::Request& r) {
      std::string b;
      fake_hub::PutText(b, kGcid);
      fake_hub::PutText(b, kBcid);
      return fake_hub::FakeHub::ExtendedReply(60, r, 2004, 1, b);
    });
  }
  void TearDown() override {
    OnCaller([&] { info_.reset(); });
    HubFixture::TearDown();
  }
  void Start(const std::string& url, int32_t type, bool with_cid) {
    OnCaller([&] {
      info_ = std::make_unique<TaskIndexInfo>();
      info_->SetTaskType(type);
      info_->SetTaskUrl(url, "");
      info_->SetEvent(&task_);
      if (with_cid) {
        ASSERT_TRUE(info_->SetIndexInfo(INDEX_FROM_TASK, kCid, true, 7000, "", 0, ""));
      }
      ASSERT_TRUE(info_->TryDoIndexQuery());
    });
  }
  bool WaitComplete() {
    return net_test::WaitUntil([&] {
      bool done = false;
      OnCaller([&] { done = info_->IsComplete(); });
      return done;
    });
  }

  fake_hub::FakeHub hub_;
  RecordingTask task_;
  std::unique_ptr<TaskIndexInfo> info_;
};

TEST_F(IndexInfoFakeHub, ByUrlThenBcidByGcid) {
  Start("http://files.test/movie.mkv", 1, false);
  ASSERT_TRUE(WaitComplete()) << "the identity did not complete through the hub";
  std::vector<fake_hub::Request> requests = hub_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 2021);
  EXPECT_NE(requests[0].plain.find("http://files.test/movie.mkv"), std::string::npos);
  EXPECT_EQ(requests[1].command, 2003);
  EXPECT_NE(requests[1].plain.find(kGcid), std::string::npos);
  OnCaller([&] {
    EXPECT_EQ(info_->BCID(), kBcid);
    EXPECT_EQ(info_->GetFileSize(), 7000u);
    EXPECT_EQ(info_->ReadySource(), INDEX_BCID_BY_GCID);
    EXPECT_EQ(task_.calls.back(), "hub mkv 0 0 0 2");
  });
}

TEST_F(IndexInfoFakeHub, ByCid) {
  Start("", 2, true);
  ASSERT_TRUE(WaitComplete()) << "the identity did not complete through the hub";
  ASSERT_EQ(hub_.Requests().size(), 1u);
  OnCaller([&] {
    EXPECT_EQ(info_->GCID(), kGcid);
    EXPECT_EQ(info_->ReadySource(), INDEX_BY_CID);
  });
}

}  // namespace
