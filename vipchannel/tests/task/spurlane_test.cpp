// The per-task driver over a task of the task layer (no manager: a non-member), the real
// channel and the fake member services: the trial runs through its states, time-up
// ends its sources, a stop resets everything.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/tavm/task/tavmTask.h"
#include "trans_fixture.h"
#include "vipchannel/Spurlane.h"

namespace vip_test {
namespace {

using vip_fake::MemberRequest;

tavm_str Text(const char* s) { return tavm_str{const_cast<char*>(s), std::strlen(s)}; }

class Driver : public TransFixture {
 protected:
  void SetUp() override {
    TransFixture::SetUp();
    tavm_create_task_param p;
    p.type = 0;
    p.url = Text("https://origin.example/file.iso");
    p.file_name = Text("file.iso");
    p.cookie = Text("sid=1");
    task_.m_param = tavmTask::CreateParamDup(&p);
    task_.m_fileSize = 1048576;
    tavmSubTask f;
    f.state = 1;  // running
    f.engine_task_id = kEngineTask;
    f.gcid = "GCID1";
    f.cid = "CID1";
    f.file_name = "file.iso";
    task_.m_files.push_back(f);
    services_.SetHandler("/speed_trial/query/", [](const MemberRequest&) {
      return std::string(R"({"result":0,"trial_key":"QK-1"})");
    });
    services_.SetHandler("/speed_trial/commit/", [](const MemberRequest&) {
      return std::string(R"({"result":0,"trial_verify_info":"VERIFY-1"})");
    });
    services_.SetHandler("/speed/speedup", [](const MemberRequest&) {
      return std::string(R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","pelso":{"result":0,"download_info":{"access_key":"ak"},"peer_list":[)"
                         R"({"peer_id":"P1","ip_num":50462986,"tcp_port":80}]},"dcdn_peer":{"result":0,)"
                         R"("new_task_id":"12","peer_list":[{"peer_id":"D1","internal_ip":"10.1.2.3","tcp_port":90}]}}]})");
    });
  }
  // Steps the driver once a second of the test's clock until the file shows `state`
  // (a hang bound only: the answers come in real time).
  bool StepUntil(Spurlane& d, uint32_t state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (task_.m_files[0].vip_state != state) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      d.scheduleSpurlane();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  tavmTask task_{nullptr};
};

TEST_F(Driver, ATrialWithoutTheCommitFlagStopsAtQueryDoneThenRunsToTimeUp) {
  Spurlane d(&task_, &engine_, &clock_);
  d.scheduleSpurlane();
  EXPECT_EQ(task_.m_files[0].vip_state, 0u);  // nothing allowed yet
  EXPECT_EQ(d.trialSubTask(), 0);             // but the trial's file is chosen
  d.startTrialQuery();
  ASSERT_TRUE(StepUntil(d, TAVM_VIP_TRIAL_QUERY_DONE));
  for (int i = 0; i < 3; ++i)
    d.scheduleSpurlane();
  EXPECT_EQ(task_.m_files[0].vip_state, 2u);  // waits for the commit flag
  d.startTrialAccelerate();
  ASSERT_TRUE(StepUntil(d, TAVM_VIP_ACCELERATING));
  EXPECT_EQ(task_.m_vipState, 5u);
  EXPECT_EQ(engine_.Calls("peer").size(), 1u);
  EXPECT_EQ(engine_.Calls("dcdn").size(), 1u);
  EXPECT_TRUE(services_.LastRequest().trial_authorization);
  EXPECT_EQ(services_.LastRequest().trial_key, "VERIFY-1");

  d.trialAccelerateTimeUp();
  d.scheduleSpurlane();
  EXPECT_EQ(task_.m_files[0].vip_state, 6u);
  EXPECT_EQ(task_.m_vipState, 6u);  // above 5: at once
  EXPECT_EQ(engine_.Calls("stopdcdn").size(), 1u);
  EXPECT_EQ(engine_.Calls("remove"), (std::vector<std::string>{"remove 77/0 class=3"}));  // the trial's peers too

  d.stopSpurlane();
  EXPECT_EQ(task_.m_files[0].vip_state, 0u);
  EXPECT_EQ(task_.m_vipState, 0u);
}

TEST_F(Driver, ARestartAfterAStopAddsTheLatestDcdnBatchAgainWithoutAQuery) {
  Spurlane d(&task_, &engine_, &clock_);
  d.startTrialQuery();
  d.startTrialAccelerate();
  ASSERT_TRUE(StepUntil(d, TAVM_VIP_ACCELERATING));
  const size_t requests = services_.Requests().size();
  d.stopSpurlane();
  // The stop removes what the trial added and stops its DCDN sources.
  EXPECT_EQ(engine_.Calls("remove"), (std::vector<std::string>{"remove 77/0 class=3", "remove 77/0 class=4"}));
  EXPECT_GE(engine_.Calls("stopdcdn").size(), 1u);
  EXPECT_EQ(task_.m_files[0].vip_state, 0u);
  engine_.calls.clear();
  d.restartTrialAccelerate();
  d.scheduleSpurlane();
  EXPECT_EQ(task_.m_files[0].vip_state, 5u);
  EXPECT_EQ(engine_.Calls("dcdn"), (std::vector<std::string>{"dcdn 77/0 id=12 D1@" + std::to_string(0x0302010Au) + ":90/0+0,0"}));
  EXPECT_EQ(services_.Requests().size(), requests);
}

// A restart adds the trial's latest DCDN batch, never an older one.
TEST_F(Driver, ARestartAddsOnlyTheLatestSavedBatch) {
  Spurlane d(&task_, &engine_, &clock_);
  d.scheduleSpurlane();  // the file becomes the trial's
  auto batch = [](const char* id, uint32_t ip) {
    VipDcdnPeerCopy c;
    c.peer_id = id;
    c.record.ip = ip;
    return std::vector<VipDcdnPeerCopy>{c};
  };
  d.copyDcdnResource(5, batch("OLD", 1));
  d.copyDcdnResource(6, batch("NEW", 2));
  d.restartTrialAccelerate();
  d.scheduleSpurlane();
  EXPECT_EQ(engine_.Calls("dcdn"), (std::vector<std::string>{"dcdn 77/0 id=6 NEW@2:0/0+0,0"}));
  EXPECT_EQ(task_.m_files[0].vip_state, 5u);
}

// The task's state rises with the first file that progresses and falls, or fails, only
// when every running file agrees.
TEST_F(Driver, TheTasksStateFollowsItsRunningFiles) {
  task_.m_files.push_back(task_.m_files[0]);
  task_.m_files[1].engine_task_id = kEngineTask + 1;
  Spurlane d(&task_, &engine_, &clock_);
  struct Row {
    int file;
    uint32_t state;
    uint32_t task;
  };
  for (const Row& r : {Row{0, 4, 4}, Row{1, 5, 5}, Row{0, 5, 5}, Row{0, 7, 5}, Row{1, 7, 7}, Row{1, 5, 5},
                       Row{0, 0, 5}, Row{1, 0, 0}}) {
    d.setVipChannelState(r.file, r.state);
    EXPECT_EQ(task_.m_files[static_cast<size_t>(r.file)].vip_state, r.state);
    EXPECT_EQ(task_.m_vipState, r.task) << "file " << r.file << " to " << r.state;
  }
}

TEST_F(Driver, OfflineSubmissionWaitsForItsSwitch) {
  task_.m_files[0].state = 1;
  Spurlane d(&task_, &engine_, &clock_);
  services_.SetHandler("/tasks/", [](const MemberRequest&) { return std::string(R"({"result":0})"); });
  for (int i = 0; i < 3; ++i)
    d.scheduleSpurlane();
  EXPECT_TRUE(services_.Requests().empty());  // off by default (and no user without a manager)
}

}  // namespace
}  // namespace vip_test
