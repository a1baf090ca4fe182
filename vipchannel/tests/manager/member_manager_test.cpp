// The member channel as the task layer runs it: the task manager (on the test thread,
// ticked by hand) over the fake engine, the channel registered through
// vipchannel_register with the test's clock, the real channel thread and the fake
// member services. Each row checks the engine calls the drivers made (through the
// engine API), the member states and the statistics keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeAccessClient.h"
#include "FakeMemberServices.h"
#include "manager_fixture.h"
#include "runtime/net/zv_net_reactor.h"
#include "service/tavm/records/tavm_records.h"
#include "vipchannel/VipChannel.h"
#include "vipchannel/VipChannelRegister.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/task/VipTransStat.h"
#include "vipchannel/task/VipTransTask.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

using vip_fake::MemberRequest;

constexpr uint64_t kUser = 4242;
constexpr char kSession[] = "S3ss10n-abc";
constexpr char kBusiness[] = "41";

class TestClock : public VipTransClock {
 public:
  uint64_t NowSeconds() override { return now.load(); }
  std::atomic<uint64_t> now{1000};
};

// A member answer: the group's server source with its cookie.
std::string SpeedupAnswer(const std::string& url) {
  return R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","tomrai":{"result":0,"cookie":"grp=7","url_list":[{"url":")" +
         url + R"("},{"url":"ftp://refused.example/x"}]}}]})";
}

class MemberManager : public tavm_test::ManagerTest {
 protected:
  void SetUp() override {
    saved_ = vip_channel_settings();
    zv_net_set_tls_extra_ca_file(services_.ca_file());
    access_.AnswerLookupsOnOwnThread({{"localhost", "127.0.0.1"}});
    VipChannelSettings s = saved_;
    s.accelerate_url = s.trial_url = s.offline_api_url = services_.url();
    s.sign_key = "FwSignKey0001!";
    s.io_timeout_s = 3600;
    s.offline_submit = OfflineSwitch();
    ASSERT_TRUE(vip_channel_set_settings(s));
    services_.SetClient("fetchwell", 0x85010203);
    services_.SetSignKey("FwSignKey0001!");
    services_.AddUser(kUser, kSession, "client", kBusiness);
    services_.SetHandler("/speed/speedup", [](const MemberRequest&) {
      return SpeedupAnswer("https://member.example/a.bin");
    });
    services_.SetHandler("/speed_trial/query/", [](const MemberRequest&) {
      return std::string(R"({"result":0,"trial_key":"QK-1"})");
    });
    services_.SetHandler("/speed_trial/commit/", [](const MemberRequest&) {
      return std::string(R"({"result":0,"trial_verify_info":"VERIFY-1"})");
    });
    services_.SetHandler("/tasks/", [](const MemberRequest&) { return std::string(R"({"result":0})"); });
    vipchannel_register(&clock_);
    m_settings.client_name = "fetchwell";
    m_settings.version_code = 0x85010203;
    m_settings.peer_id = "PEERID0123456789";
    m_settings.business_type = kBusiness;
    tavm_test::ManagerTest::SetUp();
    ASSERT_TRUE(m_manager->vipChannelRunning());
  }
  void TearDown() override {
    tavm_test::ManagerTest::TearDown();
    vipchannel_unregister();
    VipChannelCommandSender::DestroyInstance();
    VipChannelDnsContainer::DestroyInstance();
    ResetClientInfo();
    vip_channel_set_settings(saved_);
    zv_net_set_tls_extra_ca_file("");
  }
  virtual bool OfflineSwitch() { return false; }

  void LogIn(int32_t vip_type) { m_manager->setUserInfo(kUser, 981, vip_type, 0, kSession); }
  // A URL task running in the engine, its content id known (the index answered).
  uint64_t RunningTask(const std::string& url) {
    const uint64_t id = Url(url);
    E().SetStatus(id, 1, 1 << 20, 0);
    {
      auto lock = E().Lock();
      fake_engine::Task* t = E().Live(id);
      EXPECT_NE(t, nullptr);
      if (t != nullptr) {
        t->info.indexQueryState = 2;
        std::memset(t->info.gcid, 0xAB, sizeof t->info.gcid);
        std::memset(t->info.cid, 0xCD, sizeof t->info.cid);
      }
    }
    Tick();
    return id;
  }
  void Tick() {
    clock_.now += 1;
    m_manager->update();
  }
  // Ticks until the task's first file shows state (a hang bound only: the answers come
  // in real time from the channel thread).
  bool TickUntil(uint64_t id, uint32_t state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Task(id)->m_files[0].vip_state != state) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  uint64_t EngineId(uint64_t id) { return Task(id)->m_files[0].engine_task_id; }
  // Steps the drivers between ticks until no answer is awaited (a hang bound only).
  void PollAnswers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m_manager->pollMemberAnswers() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A running torrent task of `count` files, all selected, each with its content ids.
  uint64_t RunningTorrent(const std::string& name, int count) {
    const std::string seed = m_dir.file(name);
    fsys_write_file(seed, "d4:infod4:name1:xee");
    tavm_create_task_param* p = Record(TAVM_KIND_TORRENT, seed, "folder");
    p->select_count = static_cast<uint32_t>(count);
    p->select_set = new uint32_t[static_cast<size_t>(count)];
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
      p->select_set[i] = static_cast<uint32_t>(i);
      files.emplace_back("", "f" + std::to_string(i) + ".bin");
    }
    E().AddTorrent(seed, "Title", 0xAB, files, 1 << 20);
    uint64_t id = 0;
    EXPECT_EQ(Create(p, &id), 0);
    // The driver reads the task layer's copy of the torrent.
    E().AddTorrent(tavm_text(Task(id)->m_param->url), "Title", 0xAB, files, 1 << 20);
    auto lock = E().Lock();
    fake_engine::Task* t = E().Live(id);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) {
      for (auto& [i, f] : t->files) {
        f.info.status = 1;
        f.info.indexQueryState = 2;
        std::memset(f.info.gcid, 0x10 + i, sizeof f.info.gcid);
        std::memset(f.info.cid, 0x20 + i, sizeof f.info.cid);
      }
      t->info.status = 1;
    }
    return id;
  }
  std::vector<std::string> Sources(const std::string& word) {
    auto lock = E().Lock();
    return E().Sources(word);
  }
  int StatCount(const std::string& key) {
    auto lock = E().Lock();
    int n = 0;
    for (const std::string& s : E().stats)
      n += s.find(" " + key + "=") != std::string::npos ? 1 : 0;
    return n;
  }
  bool HasStat(const std::string& key) { return StatCount(key) > 0; }

  vip_fake::FakeMemberServices services_;
  fake_hub::FakeAccessClient access_;
  TestClock clock_;
  VipChannelSettings saved_;
};

// A member's task: nothing until acceleration is asked; then the sources are asked for
// (4) and the group's checked server source goes to the engine with the group's
// cookie (5); the host's stop removes what was added and shows 0.
TEST_F(MemberManager, AMembersTaskIsAcceleratedWhenAskedAndTheStopRemovesItsSources) {
  LogIn(2);
  const uint64_t id = RunningTask("https://origin.example/a.bin");
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 0u);
  EXPECT_TRUE(services_.Requests().empty());

  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  ASSERT_TRUE(TickUntil(id, TAVM_VIP_ACCELERATING));
  EXPECT_EQ(Task(id)->m_vipState, 5u);
  const std::string where = std::to_string(EngineId(id)) + "/0";
  EXPECT_EQ(Sources("pq"), std::vector<std::string>{"pq " + where + " state=1"});
  EXPECT_EQ(Sources("server"), std::vector<std::string>{"server " + where +
                                                        " https://member.example/a.bin ref= cookie=grp=7 class=4 strategy=0"});
  const MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.service, "accelerate");
  EXPECT_EQ(r.user_id, kUser);
  EXPECT_FALSE(r.trial_authorization);
  EXPECT_TRUE(HasStat(VipTransStat::VIP_STAT_DCDN_HAS_QUERY));

  ASSERT_EQ(m_manager->stopAccelerate(id), 0);
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 0u);
  EXPECT_EQ(Task(id)->m_vipState, 0u);
  EXPECT_EQ(Sources("remove"), (std::vector<std::string>{"remove " + where + " class=3", "remove " + where + " class=4"}));
}

// The member type comes from the manager: a non-member's task asked for member
// acceleration runs the trial flow instead (nothing before the trial query is allowed).
TEST_F(MemberManager, ANonMembersTaskRunsTheTrialFromQueryToTimeUp) {
  LogIn(1);
  const uint64_t id = RunningTask("https://origin.example/t.bin");
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 0u);
  EXPECT_TRUE(services_.Requests().empty());

  ASSERT_EQ(m_manager->checkTryAccelerate(id), 0);
  ASSERT_TRUE(TickUntil(id, TAVM_VIP_TRIAL_QUERY_DONE));
  ASSERT_EQ(m_manager->startTryAccelerate(id), 0);
  ASSERT_TRUE(TickUntil(id, TAVM_VIP_ACCELERATING));
  EXPECT_TRUE(services_.LastRequest().trial_authorization);
  EXPECT_EQ(services_.LastRequest().trial_key, "VERIFY-1");
  const std::string where = std::to_string(EngineId(id)) + "/0";
  EXPECT_EQ(Sources("pq"), std::vector<std::string>{"pq " + where + " state=2"});
  EXPECT_TRUE(Sources("server").empty());  // a trial takes no server copies
  EXPECT_TRUE(HasStat(VipTransStat::VIP_STAT_TRIAL_HAS_QUERY));
  EXPECT_TRUE(HasStat(VipTransStat::VIP_STAT_TRIAL_HAS_SUBMIT));

  ASSERT_EQ(m_manager->tryAccelerateTimeUp(id), 0);
  Tick();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 6u);
  EXPECT_EQ(Task(id)->m_vipState, 6u);
  EXPECT_EQ(Sources("stopdcdn"), std::vector<std::string>{"stopdcdn " + where});
}

// A torrent of three running files: the first file the trial flow reaches is the
// trial's; the others keep state 0 (one trial per task), and the query names the
// torrent's file.
TEST_F(MemberManager, OneFileOfATorrentRunsTheTrialTheOthersKeepNone) {
  LogIn(1);
  const std::string seed = m_dir.file("t.torrent");
  fsys_write_file(seed, "d4:infod4:name1:xee");
  tavm_create_task_param* p = Record(TAVM_KIND_TORRENT, seed, "folder");
  p->select_count = 3;
  p->select_set = new uint32_t[3]{0, 1, 2};
  const std::vector<std::pair<std::string, std::string>> files{{"", "one.bin"}, {"", "two.bin"}, {"", "three.bin"}};
  E().AddTorrent(seed, "Title", 0xAB, files, 1 << 20);
  uint64_t id = 0;
  ASSERT_EQ(Create(p, &id), 0);
  // The driver reads the task layer's copy of the torrent.
  E().AddTorrent(tavm_text(Task(id)->m_param->url), "Title", 0xAB, files, 1 << 20);
  {
    auto lock = E().Lock();
    fake_engine::Task* t = E().Live(id);
    ASSERT_NE(t, nullptr);
    for (auto& [i, f] : t->files) {
      f.info.status = 1;
      f.info.indexQueryState = 2;
      std::memset(f.info.gcid, 0x10 + i, sizeof f.info.gcid);
      std::memset(f.info.cid, 0x20 + i, sizeof f.info.cid);
    }
    t->info.status = 1;
  }
  ASSERT_EQ(m_manager->checkTryAccelerate(id), 0);
  ASSERT_TRUE(TickUntil(id, TAVM_VIP_TRIAL_QUERY_DONE));
  ASSERT_EQ(Task(id)->m_files.size(), 3u);
  EXPECT_EQ(Task(id)->m_files[1].vip_state, 0u);
  EXPECT_EQ(Task(id)->m_files[2].vip_state, 0u);
  int queries = 0;
  for (const MemberRequest& r : services_.Requests()) {
    if (r.path != "/speed_trial/query/") continue;
    ++queries;
    EXPECT_EQ(r.problem, "");
    EXPECT_NE(r.plain.find("bt://ABABABABABABABABABABABABABABABABABABABAB/0"), std::string::npos) << r.plain;
  }
  EXPECT_EQ(queries, 1);
  // Each file's state is handed out with its record.
  tavm_task_info* info = m_manager->getTaskInfo(id);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->sub_task_count, 3);
  EXPECT_EQ(info->sub_tasks[0].vip_state, 2u);
  EXPECT_EQ(info->sub_tasks[1].vip_state, 0u);
  EXPECT_EQ(info->sub_tasks[2].vip_state, 0u);
  tavm_task_info again;
  ASSERT_EQ(tavm_TaskInfoDup(again, *info), 0);
  EXPECT_EQ(again.sub_tasks[0].vip_state, 2u);
  tavm_TaskInfoClear(again);
  tavm_task_info_free(info);
}

// A silent member service: the request is given up after each 60 s window of the
// test's clock, asked four times in all, and then the file and the task show failed.
TEST_F(MemberManager, ASilentServiceEndsInFailedAfterFourWindows) {
  services_.hub().fault = fake_hub::Fault::kSilent;
  LogIn(2);
  const uint64_t id = RunningTask("https://origin.example/s.bin");
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  Tick();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 4u);
  int windows = 0;
  while (Task(id)->m_files[0].vip_state != TAVM_VIP_FAILED && windows < 20) {
    clock_.now += 59;
    Tick();
    ++windows;
  }
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 7u);
  EXPECT_EQ(Task(id)->m_vipState, 7u);
  EXPECT_EQ(windows, 7);  // four requests, each 60 s in flight, three 60 s pauses between them
  EXPECT_TRUE(Sources("server").empty());
  services_.hub().fault = fake_hub::Fault::kNone;
}

// The answer's sources reach the engine in the tick the answer arrives: the task layer
// steps the drivers again between ticks while a request sent in the last second waits
// (by hand here: no task-layer loop). Waits longer than that are left to the ticks.
TEST_F(MemberManager, TheAnswersSourcesReachTheEngineBetweenTicks) {
  LogIn(2);
  const uint64_t id = RunningTask("https://origin.example/t.bin");
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  EXPECT_FALSE(Task(id)->spurlaneAwaitsAnswer());
  Tick();
  ASSERT_EQ(Task(id)->m_files[0].vip_state, 4u);
  EXPECT_TRUE(Task(id)->spurlaneAwaitsAnswer());
  const uint64_t tick = clock_.now.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (m_manager->pollMemberAnswers() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(clock_.now.load(), tick) << "no tick in between";
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 5u);
  EXPECT_EQ(Sources("server").size(), 1u);
  EXPECT_FALSE(Task(id)->spurlaneAwaitsAnswer());
  EXPECT_FALSE(m_manager->pollMemberAnswers());
}

TEST_F(MemberManager, ASilentServiceIsPolledBetweenTicksOnlyInTheSecondAfterItsRequest) {
  services_.hub().fault = fake_hub::Fault::kSilent;
  LogIn(2);
  const uint64_t id = RunningTask("https://origin.example/u.bin");
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  Tick();
  ASSERT_EQ(Task(id)->m_files[0].vip_state, 4u);
  EXPECT_TRUE(m_manager->pollMemberAnswers());
  Tick();
  EXPECT_TRUE(m_manager->pollMemberAnswers()) << "the second after the request";
  Tick();
  EXPECT_FALSE(m_manager->pollMemberAnswers());
  EXPECT_FALSE(Task(id)->spurlaneAwaitsAnswer());
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 4u) << "still waiting, at the ticks";
  services_.hub().fault = fake_hub::Fault::kNone;
}

// A retryable answer (61) is asked again after its report_time (0: 120 s), on the
// test's clock: the stat of each request is written when it goes out. The fourth such
// answer fails the file.
struct ManagerRetryRow {
  const char* name;
  int report_time;
  uint64_t wait;
};
class MemberManagerRetries : public MemberManager, public ::testing::WithParamInterface<ManagerRetryRow> {};
TEST_P(MemberManagerRetries, AskAgainAfterTheReportTimeAndAFourthAnswerFails) {
  const ManagerRetryRow& row = GetParam();
  services_.SetHandler("/speed/speedup", [&row](const MemberRequest&) {
    return R"({"result":61,"task_infos":[{"result":0,"gcid":"G1","dcdn_peer":{"result":0,"report_time":)" +
           std::to_string(row.report_time) + "}}]}";
  });
  LogIn(2);
  const uint64_t id = RunningTask("https://origin.example/r.bin");
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  Tick();
  for (int sent = 1; sent <= 3; ++sent) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(StatCount("DcdnQueryTimes"), sent);
    PollAnswers();  // the answer, read without a tick
    EXPECT_EQ(Task(id)->m_files[0].vip_state, 4u);
    clock_.now += row.wait - 2;
    Tick();  // one second short of the wait
    EXPECT_EQ(StatCount("DcdnQueryTimes"), sent);
    Tick();
    EXPECT_EQ(StatCount("DcdnQueryTimes"), sent + 1);
  }
  PollAnswers();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, TAVM_VIP_FAILED);
  EXPECT_TRUE(Sources("server").empty());
}
INSTANTIATE_TEST_SUITE_P(All, MemberManagerRetries,
                         ::testing::Values(ManagerRetryRow{"report_15", 15, 15}, ManagerRetryRow{"report_0", 0, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// A trial stopped and run again keeps the second answer's DCDN batch: the restart after
// its time-up adds that batch alone, never the first trial's.
TEST_F(MemberManager, ARestartAfterASecondTrialAddsOnlyItsBatch) {
  std::atomic<int> answers{0};
  services_.SetHandler("/speed/speedup", [&answers](const MemberRequest&) {
    const std::string peer = ++answers == 1 ? "OLD" : "NEW";
    return R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","dcdn_peer":{"result":0,"new_task_id":")" +
           std::to_string(10 + answers.load()) + R"(","peer_list":[{"peer_id":")" + peer +
           R"(","internal_ip":"10.1.2.3","tcp_port":90}]}}]})";
  });
  LogIn(1);
  const uint64_t id = RunningTask("https://origin.example/b.bin");
  const std::string where = std::to_string(EngineId(id)) + "/0";
  for (int trial = 0; trial < 2; ++trial) {
    SCOPED_TRACE(trial);
    if (trial == 1) {
      ASSERT_EQ(m_manager->stopAccelerate(id), 0);
    }
    ASSERT_EQ(m_manager->checkTryAccelerate(id), 0);
    ASSERT_TRUE(TickUntil(id, TAVM_VIP_TRIAL_QUERY_DONE));
    ASSERT_EQ(m_manager->startTryAccelerate(id), 0);
    ASSERT_TRUE(TickUntil(id, TAVM_VIP_ACCELERATING));
  }
  ASSERT_EQ(answers.load(), 2);
  ASSERT_EQ(m_manager->tryAccelerateTimeUp(id), 0);
  Tick();
  ASSERT_EQ(Task(id)->m_files[0].vip_state, TAVM_VIP_TRIAL_OVER);
  ASSERT_EQ(m_manager->restartTryAccelerate(id), 0);
  Tick();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, TAVM_VIP_ACCELERATING);
  const std::vector<std::string> dcdn = Sources("dcdn");
  ASSERT_EQ(dcdn.size(), 3u) << "each trial's answer, then the restart";
  EXPECT_EQ(dcdn[2], "dcdn " + where + " id=12 NEW@" + std::to_string(0x0302010Au) + ":90");
}

// A file whose request is under way is stepped until its answer is read, also when it
// stops running meanwhile (here: it finished); a file that never asked is not.
TEST_F(MemberManager, AFileWithARequestUnderWayIsSteppedAfterItStopsRunning) {
  LogIn(2);
  const uint64_t id = RunningTorrent("p.torrent", 2);
  Tick();
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  Tick();
  ASSERT_EQ(Task(id)->m_files.size(), 2u);
  ASSERT_EQ(Task(id)->m_files[0].vip_state, 4u);
  ASSERT_EQ(Task(id)->m_files[1].vip_state, 4u);
  {
    auto lock = E().Lock();
    E().Live(id)->files[1].info.status = 2;  // the engine's finished
  }
  Tick();
  ASSERT_EQ(Task(id)->m_files[1].state, TAVM_STATE_COMPLETED);
  ASSERT_EQ(Task(id)->m_state, TAVM_STATE_RUNNING);
  PollAnswers();
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 5u);
  EXPECT_EQ(Task(id)->m_files[1].vip_state, 5u) << "its answer was read";
  const std::vector<std::string> servers = Sources("server");
  ASSERT_EQ(servers.size(), 2u);
}

// Dropping from member to non-member stops every task's acceleration.
TEST_F(MemberManager, LosingMembershipStopsTheAcceleration) {
  LogIn(2);
  const uint64_t id = RunningTask("https://origin.example/m.bin");
  ASSERT_EQ(m_manager->startVipAccelerate(id), 0);
  ASSERT_TRUE(TickUntil(id, TAVM_VIP_ACCELERATING));
  LogIn(1);
  EXPECT_EQ(Task(id)->m_vipState, 0u);
  const std::string where = std::to_string(EngineId(id)) + "/0";
  EXPECT_EQ(Sources("remove"), (std::vector<std::string>{"remove " + where + " class=3", "remove " + where + " class=4"}));
}

// Without the switch, a logged-in user's task is never submitted for offline download.
TEST_F(MemberManager, WithoutTheSwitchNothingIsSubmittedOffline) {
  LogIn(1);
  RunningTask("https://origin.example/o.bin");
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(HasStat(VipTransStat::VIP_STAT_OFFLINE_HAS_SUBMIT));
}

class MemberManagerOffline : public MemberManager {
 protected:
  bool OfflineSwitch() override { return true; }
};

// With the switch, a logged-in user's task goes to the offline-download service once;
// without a user, never.
TEST_F(MemberManagerOffline, ALoggedInUsersTaskIsSubmittedOnce) {
  const uint64_t anonymous = RunningTask("https://origin.example/n.bin");
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(HasStat(VipTransStat::VIP_STAT_OFFLINE_HAS_SUBMIT));
  (void)anonymous;

  LogIn(1);
  const uint64_t id = RunningTask("https://origin.example/o.bin");
  EXPECT_TRUE(HasStat(VipTransStat::VIP_STAT_OFFLINE_HAS_SUBMIT));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (StatCount(VipTransStat::VIP_STAT_OFFLINE_SUBMIT_RESULT) < 2 && std::chrono::steady_clock::now() < deadline) {
    Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(StatCount(VipTransStat::VIP_STAT_OFFLINE_SUBMIT_RESULT), 2);
  EXPECT_EQ(StatCount(VipTransStat::VIP_STAT_OFFLINE_HAS_SUBMIT), 2);
  for (int i = 0; i < 3; ++i) Tick();
  int offline = 0;
  for (const MemberRequest& r : services_.Requests()) {
    if (r.service != "offline") continue;
    ++offline;
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.user_id, kUser);
  }
  EXPECT_EQ(offline, 2);  // the first task was submitted too, once its user logged in
  EXPECT_EQ(Task(id)->m_files[0].vip_state, 0u);
}

}  // namespace
