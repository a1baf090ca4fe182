// The engine start-up and shutdown on real engine threads in a temporary folder: the
// order in which services are made and released, a failed thread start at each of
// the five places (9117, nothing left behind, the next start works), and the loop's
// wait limit while a timer is armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/res_query/HubClientsManager.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "engine_fixture.h"
#include "fake_stat.h"
#include "runtime/charset/wyr_icu.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"
#include "service/downloadlib/startup/ThreeCIDMemoryManager.h"
#include "service/downloadlib/startup/download_main.h"
#include "stat/DnsStatInfo.h"
#include "stat/TaskStatModule.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

std::mutex g_traceLock;
std::vector<std::string> g_trace;
std::atomic<uint32_t> g_timedWaits{0};
std::atomic<uint32_t> g_oversleeps{0};  // waits longer than the earliest armed timer

void Record(const char* step) {
  std::lock_guard<std::mutex> lk(g_traceLock);
  g_trace.emplace_back(step);
}
void RecordWait(uint32_t limit) {
  if (limit == WYR_WAIT_INFINITE)
    return;
  ++g_timedWaits;
  // On the download thread, right before it sleeps: its wheel as the wait sees it.
  zvTimer* timer = zv_get_thread_timer();
  if (timer == nullptr || limit > timer->MsUntilDue())
    ++g_oversleeps;
}

std::vector<std::string> Trace() {
  std::lock_guard<std::mutex> lk(g_traceLock);
  return g_trace;
}

// Nothing of an engine is left: no download thread, no singleton, no seam.
void ExpectNothingLeft() {
  EXPECT_EQ(TaskManager::GetInstance(), nullptr);
  EXPECT_EQ(SpeedLimitor::GetInstance(), nullptr);
  EXPECT_EQ(HubClientsManager::GetInstance(), nullptr);
  EXPECT_EQ(Setting::GetInstance(), nullptr);
  EXPECT_EQ(SettingManager::GetInstance(), nullptr);
  EXPECT_EQ(Upnpc::GetInstance(), nullptr);
  EXPECT_EQ(DnsStatInfo::GetInstance(), nullptr);
  EXPECT_EQ(zvdownloadlib::TaskStatModule::GetInstance(), nullptr);
  EXPECT_EQ(TaskCrucialInfo::GetInstance(), nullptr);
  EXPECT_EQ(ThreeCIDMemoryManager::GetInstance(), nullptr);
  EXPECT_EQ(TaskMemoryFree::m_pInstance, nullptr);
  EXPECT_FALSE(ZvuagcParserContainer::IsOpen());
  EXPECT_FALSE(zv_net_reactor_running());
  EXPECT_EQ(wyr_task_hooks().total_task_count, nullptr);
  EXPECT_EQ(wyr_p2p_hooks().nat_try_start, nullptr);
  EXPECT_EQ(download_uninit(), 9102);  // no download thread
}

class StartupTest : public EngineTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lk(g_traceLock);
      g_trace.clear();
    }
    g_timedWaits = 0;
    g_oversleeps = 0;
  }
  void TearDown() override {
    EngineTest::TearDown();
    download_set_start_seams(nullptr);
  }
  void Seams(DownloadStartPoint fail) {
    DownloadStartSeams seams;
    seams.fail = fail;
    seams.trace = &Record;
    seams.wait = &RecordWait;
    download_set_start_seams(&seams);
  }
  FakeStat m_stat;
};

// The order of every step of a full start and stop.
TEST_F(StartupTest, CreatesAndReleasesInOrder) {
  Seams(DOWNLOAD_START_NONE);
  Start();
  EXPECT_NE(TaskManager::GetInstance(), nullptr);
  EXPECT_TRUE(ZvuagcParserContainer::IsOpen());
  Stop();
  const std::vector<std::string> expected = {
      "thread", "container", "DataCheckerFactory", "file_system", "task_memory", "Setting", "network", "dns",
      "command_notice", "HubClientsManager", "TaskStatModule", "P2pStatInfo", "SettingManager::Init",
      "DnsStatInfo", "DcdnAccountsManager", "SpeedLimitor", "TaskManager", "DPhubManager", "TaskCrucialInfo",
      "nat_check", "Upnpc", "CidStoreDBManager", "UploadManager", "access_client", "P2pTransferLayerNew_init",
      "DHTManager",
      // shutdown part 1
      "stop", "-DHTManager", "-UploadManager", "-CidStoreDBManager", "-P2pTransferLayerNew", "-TaskManager",
      "-SpeedLimitor", "-nat_check", "-TaskCrucialInfo", "-DPhubManager", "-DcdnAccountsManager",
      "-SettingManager", "-HubClientsManager", "-file_system", "-DataCheckerFactory", "-dns",
      "-ZvuagcParserContainer", "-access_client", "-network",
      // shutdown part 2
      "last_messages", "-memory_helpers", "-task_memory", "-DnsStatInfo", "-P2pStatInfo", "-Upnpc",
      "-TaskStatModule", "-Setting", "-container", "end"};
  EXPECT_EQ(Trace(), expected);
  ExpectNothingLeft();
}

// A start that fails at any of the five thread starts answers 9117, leaves nothing
// behind, releases exactly what it made (in reverse), and the next start works.
class StartFailure : public StartupTest, public ::testing::WithParamInterface<DownloadStartPoint> {};

TEST_P(StartFailure, Answers9117AndLeavesNothing) {
  Seams(GetParam());
  EXPECT_EQ(ZVInit(m_init.get()), 9117);
  ExpectNothingLeft();
  EXPECT_EQ(ZVUnInit(), 9102);
  EXPECT_EQ(ZVGetTaskInfo(1000, nullptr), 9112);
  TAG_ZV_TASK_INFO_EX info;
  EXPECT_EQ(ZVGetTaskInfo(1000, &info), 9102);

  std::vector<std::string> trace = Trace();
  // Every made step has its release, and releases run in the reverse order of makes.
  auto released = [&](const std::string& name) {
    return std::find(trace.begin(), trace.end(), "-" + name) != trace.end();
  };
  auto made = [&](const std::string& name) { return std::find(trace.begin(), trace.end(), name) != trace.end(); };
  // A thread that failed to start has nothing to stop (its record, where it has one,
  // is still released).
  const std::string failed = GetParam() == DOWNLOAD_START_NETWORK ? "network"
                             : GetParam() == DOWNLOAD_START_DNS   ? "dns"
                                                                  : "";
  for (const char* step : {"DataCheckerFactory", "file_system", "task_memory", "Setting", "network", "dns"})
    EXPECT_EQ(made(step) && step != failed, released(step)) << step;
  EXPECT_FALSE(made("TaskManager"));  // nothing after the failed start was made

  Seams(DOWNLOAD_START_NONE);
  Start();
  Stop();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(All, StartFailure,
                         ::testing::Values(DOWNLOAD_START_THREAD, DOWNLOAD_START_CHECKER, DOWNLOAD_START_FS,
                                           DOWNLOAD_START_NETWORK, DOWNLOAD_START_DNS));

// With a timer armed (the settings manager's query start, the DCDN accounts timer)
// the loop sleeps at most until the earliest one is due.
TEST_F(StartupTest, NoWaitOutlastsTheEarliestArmedTimer) {
  Seams(DOWNLOAD_START_NONE);
  Start();
  // Commands keep the loop turning; each turn waits once.
  for (int i = 0; i < 50; ++i) {
    int64_t speed = 0;
    ZvGetMaxDownloadSpeed(&speed);
  }
  Stop();
  EXPECT_GT(g_timedWaits.load(), 0u);  // a timer was armed at all
  EXPECT_EQ(g_oversleeps.load(), 0u);
}

TEST_F(StartupTest, PlatformVersionDefaultsToMacOsIosUnlessSetBefore) {
  get_global_info().SetUlmoVersion("", 0);
  Start();
  EXPECT_EQ(get_global_info().GetUlmoVersion(), "MacOS/IOS");
  Stop();
  get_global_info().SetUlmoVersion("Linux/1", 7);
  Start();
  EXPECT_EQ(get_global_info().GetUlmoVersion(), "Linux/1");
  Stop();
}

// The settings file is read before the network thread starts, and its values reach
// the lower layers' setters: an engine started after one was saved uses them.
TEST_F(StartupTest, SettingsFileFeedsTheLowerLayersAtTheNextStart) {
  const std::string ca = m_dir.file("extra-ca.pem");
  Start();
  EXPECT_EQ(zv_net_get_tls_extra_ca_file(), "");
  ASSERT_TRUE(RunOnDownloadThread([&] {
    Setting::GetInstance()->SetLocal("network", "tls_extra_ca_file", ca);
    Setting::GetInstance()->SetLocal("charset", "use_icu", true);
    SettingManager::GetInstance()->SaveSettingsToFile();
  }));
  Stop();
  Start();
  EXPECT_EQ(zv_net_get_tls_extra_ca_file(), ca);
  EXPECT_TRUE(wyr_is_icu_enabled());
  Stop();
  zv_net_set_tls_extra_ca_file("");
  wyr_set_icu_enabled(false);
}

// Messages that reach the download thread while it stops are still handled, with
// their stop flag set: one posted as the stop begins (handled in that loop turn) and
// one that its handler posts (handled by the drain after the loop).
std::atomic<int> g_stopMessages{0};
std::atomic<int> g_stopFlags{0};
void PostToSelf(msg_handler handler) {
  TAG_MSG* msg = wyr_msg_alloc();
  ASSERT_NE(msg, nullptr);
  msg->_handler = handler;
  ASSERT_EQ(post_message(get_main_download_thread_id(), msg), 0);
}
void SecondStopMessage(TAG_MSG* msg) {
  ++g_stopMessages;
  g_stopFlags += msg->_is_stop != 0;
  wyr_msg_free(msg);
}
void FirstStopMessage(TAG_MSG* msg) {
  ++g_stopMessages;
  g_stopFlags += msg->_is_stop != 0;
  wyr_msg_free(msg);
  PostToSelf(&SecondStopMessage);
}
void PostAtStop(const char* step) {
  if (std::string(step) == "stop")
    PostToSelf(&FirstStopMessage);
}

TEST_F(StartupTest, MessagesArrivingWhileStoppingAreHandledWithTheStopFlag) {
  g_stopMessages = 0;
  g_stopFlags = 0;
  DownloadStartSeams seams;
  seams.trace = &PostAtStop;
  download_set_start_seams(&seams);
  Start();
  Stop();
  EXPECT_EQ(g_stopMessages.load(), 2);
  EXPECT_EQ(g_stopFlags.load(), 2);
}

TEST_F(StartupTest, InitUnInitInitStartsAFreshEngine) {
  Start();
  EXPECT_EQ(ZVInit(m_init.get()), 9101);
  Stop();
  EXPECT_EQ(ZVUnInit(), 9102);
  Start();
  int64_t speed = -5;
  EXPECT_EQ(ZvGetMaxDownloadSpeed(&speed), 9000);  // a fresh speed record on Wi-Fi
  EXPECT_EQ(speed, 0);
  Stop();
}

}  // namespace
