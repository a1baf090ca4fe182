// The member channel as the task layer drives it: a recording channel registered
// through the hooks sees its init, the user's identity, one step per running task and
// tick (never for magnets), the request flags and the stop; without one the tasks
// skip every channel step.
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "service/tavm/task/tavm_vipchannel_hooks.h"

namespace {

using tavm_test::ManagerTest;

struct ChannelLog {
  int inits = 0, uninits = 0;
  std::string initPeer, initStorage;
  std::vector<std::string> users;
  std::vector<std::string> steps;  // "step <task id>" / "stop <task id>"
  int initResult = 0;
};
ChannelLog* g_log = nullptr;

class RecordingSpurlane : public ISpurlane {
 public:
  explicit RecordingSpurlane(tavmTask* task) : m_task(task) {}
  void scheduleSpurlane() override { g_log->steps.push_back("step " + std::to_string(m_task->m_id)); }
  void stopSpurlane() override { g_log->steps.push_back("stop " + std::to_string(m_task->m_id)); }
  tavmTask* m_task;
};

int Init(VipChannelInitArgs* a) {
  ++g_log->inits;
  g_log->initPeer = a->peer_id;
  g_log->initStorage = std::string(a->storage_path, static_cast<size_t>(a->storage_path_len));
  return g_log->initResult;
}
int Uninit() {
  ++g_log->uninits;
  return 0;
}
int User(VipChannelUserInfo* u) {
  g_log->users.push_back(std::to_string(u->user_id) + " " + u->session_id + " " + u->user_tag + " " + u->client_tag);
  return 0;
}
ISpurlane* New(tavmTask* task) { return new RecordingSpurlane(task); }

class ChannelTest : public ManagerTest {
 protected:
  void SetUp() override {
    g_log = &m_log;
    tavm_vipchannel_hooks hooks;
    hooks.VipChannelInit = &Init;
    hooks.VipChannelUninit = &Uninit;
    hooks.VipChannelUpdateUserInfo = &User;
    hooks.NewSpurlane = &New;
    tavm_register_vipchannel(&hooks);
    m_settings.peer_id = "PEER";
    m_settings.business_type = "biz";
    ManagerTest::SetUp();
  }
  void TearDown() override {
    ManagerTest::TearDown();
    tavm_register_vipchannel(nullptr);
    g_log = nullptr;
  }
  int Count(const std::string& entry) {
    int n = 0;
    for (const std::string& s : m_log.steps) n += s == entry ? 1 : 0;
    return n;
  }
  ChannelLog m_log;
};

TEST_F(ChannelTest, StepsRunningTasksAndStopsThem) {
  EXPECT_EQ(m_log.inits, 1);
  EXPECT_EQ(m_log.initPeer, "PEER");
  EXPECT_EQ(m_log.initStorage, m_cfg);
  EXPECT_TRUE(m_manager->vipChannelRunning());
  const uint64_t url = Url("http://h/a");
  uint64_t mag = 0;
  ASSERT_EQ(Create(Record(TAVM_KIND_MAGNET, "magnet:?xt=urn:btih:Q"), &mag), 0);
  m_log.steps.clear();
  m_manager->update();
  m_manager->update();
  EXPECT_EQ(Count("step " + std::to_string(url)), 2);
  EXPECT_EQ(Count("step " + std::to_string(mag)), 0);
  EXPECT_EQ(m_manager->checkTryAccelerate(url), 0);
  auto* driver = static_cast<RecordingSpurlane*>(Task(url)->m_spurlane);
  EXPECT_TRUE(driver->m_trialQueryAllowed);
  EXPECT_EQ(m_manager->startVipAccelerate(url), 0);
  EXPECT_TRUE(driver->m_vipAccelerateRequested);
  m_manager->stopTask(url);
  EXPECT_EQ(Count("stop " + std::to_string(url)), 1);
  // A member who is no longer one ends acceleration on every task first.
  m_manager->setUserInfo(5, 0, 3, 1, "sess");
  m_manager->setUserInfo(0, 0, 1, 0, "");
  EXPECT_EQ(Count("stop " + std::to_string(mag)), 1);
  ASSERT_EQ(m_log.users.size(), 2u);
  EXPECT_EQ(m_log.users[0], "5 sess client biz");
  EXPECT_EQ(m_log.users[1], "0 - - 0");
  Stop();
  EXPECT_EQ(m_log.uninits, 1);
}

TEST_F(ChannelTest, AChannelThatDidNotStartIsSkipped) {
  Stop();
  m_log = ChannelLog();
  m_log.initResult = 7003;
  Start();
  EXPECT_FALSE(m_manager->vipChannelRunning());
  const uint64_t url = Url("http://h/a");
  m_manager->update();
  m_manager->setUserInfo(5, 0, 3, 1, "sess");
  EXPECT_EQ(Count("step " + std::to_string(url)), 0);
  EXPECT_TRUE(m_log.users.empty());
  Stop();
  EXPECT_EQ(m_log.uninits, 0);
}

}  // namespace
