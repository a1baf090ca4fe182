#include "vipchannel/channel/vip_channel_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FakeAccessClient.h"
#include "channel_test_util.h"
#include "fsys_temp_dir.h"
#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/ProtTransManager.h"
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/channel/VipStatModule.h"
#include "vipchannel/hub/OfflineTaskManager.h"
#include "vipchannel/zv_common/AsynEventManager.h"
#include "vipchannel/zv_common/zv_thread_vip.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

using vip_test::LookupRecorder;
using vip_test::RunOnChannel;
using vip_test::WaitFor;

// Any address: the container never touches the clients it holds.
OfflineHttpClient* FakeClient(uintptr_t n) { return reinterpret_cast<OfflineHttpClient*>(n * 16); }

class ChannelThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientInfo();
    LookupRecorder::Get().Clear();
    storage_ = dir_.path();
    args_.client_name = "fetchwell";
    args_.client_version = 0x85010203;
    args_.peer_id = "PEERID0123456789";
    args_.init_path = storage_.c_str();
    args_.app_name = "velmora";
    args_.app_name_len = 7;
    args_.app_version = "1.2.3";
    args_.app_version_len = 5;
    args_.guid = "GUID-1";
    args_.guid_len = 6;
    args_.app_key = "KEY";
    args_.app_key_len = 3;
    args_.storage_path = storage_.c_str();
    args_.storage_path_len = static_cast<int32_t>(storage_.size());
  }
  void TearDown() override {
    VipChannelUninit();
    VipChannelCommandSender::DestroyInstance();
    VipChannelDnsContainer::DestroyInstance();
    ResetClientInfo();
  }
  fake_hub::FakeAccessClient access_;
  FsysTempDir dir_;
  std::string storage_;
  VipChannelInitArgs args_;
};

TEST_F(ChannelThread, StartsRunsCommandsOnItsThreadAndStops) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  bool running = false;
  const WYR_TASK_ID channel = get_main_thread_id(&running);
  EXPECT_TRUE(running);
  WYR_TASK_ID ran_on{};
  bool stat_module = false;
  EXPECT_EQ(RunOnChannel(
                [&] {
                  stat_module = VipStatModule::HasInstance();
                  ProtTransManager::GetInstance();
                  OfflineTaskManager::GetInstance();
                  return 42;
                },
                &ran_on),
            42);
  EXPECT_TRUE(pthread_equal(ran_on, channel));
  EXPECT_FALSE(pthread_equal(ran_on, pthread_self()));
  EXPECT_TRUE(stat_module);
  EXPECT_EQ(VipChannelUninit(), 0);
  // The closing command destroyed both managers on the channel thread; its exit path
  // the statistics module, and it ended its use of the access client.
  EXPECT_FALSE(ProtTransManager::HasInstance());
  EXPECT_FALSE(OfflineTaskManager::HasInstance());
  EXPECT_FALSE(VipStatModule::HasInstance());
  EXPECT_EQ(access_.Events(), (std::vector<std::string>{"init", "uninit"}));
  get_main_thread_id(&running);
  EXPECT_FALSE(running);
  EXPECT_EQ(VipChannelUninit(), kVipChannelNotStarted);
  EXPECT_EQ(VipChannelInit(nullptr), kVipChannelBadArgument);
}

TEST_F(ChannelThread, ASecondInitAnswers7003AndTheUninitStillCloses) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  EXPECT_EQ(VipChannelInit(&args_), kVipChannelAlreadyStarted);
  EXPECT_EQ(VipChannelCommandSender::Current()->InitCount(), 1);
  // The first channel keeps working.
  EXPECT_EQ(RunOnChannel([] {
              ProtTransManager::GetInstance();
              return 7;
            }),
            7);
  EXPECT_EQ(VipChannelUninit(), 0);
  // Only the closing command destroys the transactions.
  EXPECT_FALSE(ProtTransManager::HasInstance());
}

TEST_F(ChannelThread, CallsBeforeInitAndAfterUninitAnswer7004AtOnce) {
  EXPECT_EQ(RunOnChannel([] { return 1; }), kVipChannelNotStarted);
  vip_test::FnCommand c([] { return 1; });
  EXPECT_EQ(VipChannelCommandSender::GetInstance()->Send(c), kVipChannelNotStarted);
  VipChannelCommandSender::DestroyInstance();
  ASSERT_EQ(VipChannelInit(&args_), 0);
  EXPECT_EQ(RunOnChannel([] { return 1; }), 1);
  ASSERT_EQ(VipChannelUninit(), 0);
  EXPECT_EQ(RunOnChannel([] { return 1; }), kVipChannelNotStarted);
  // A late answer creates no sender and no container.
  VipChannelDnsContainer::DestroyInstance();
  EXPECT_EQ(NotifyDnsFinish("host", "1.2.3.4", LookupRecorder::Callback, 5, 0), kVipChannelNotStarted);
  EXPECT_EQ(VipChannelCommandSender::Current(), nullptr);
  EXPECT_FALSE(VipChannelDnsContainer::Exists());
  EXPECT_EQ(LookupRecorder::Get().Count(), 0u);
}

TEST_F(ChannelThread, TwoSendersNeverCross) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  std::atomic<int> inside{0}, overlaps{0}, wrong{0};
  auto sender = [&](int base) {
    for (int i = 0; i < 200; ++i) {
      const int want = base + i;
      const int got = RunOnChannel([&, want] {
        if (inside.fetch_add(1) != 0)
          ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
        return want;
      });
      if (got != want)
        ++wrong;
    }
  };
  std::thread a(sender, 1000), b(sender, 5000);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(ChannelThread, InitialisesTheAccessClientWithTextsCutToTheirSlots) {
  const std::string long_name(300, 'n');
  const std::string long_path = storage_ + "/" + std::string(1100, 'p');
  args_.app_name = long_name.c_str();
  args_.app_name_len = static_cast<uint32_t>(long_name.size());
  args_.storage_path = long_path.c_str();
  args_.storage_path_len = static_cast<int32_t>(long_path.size());
  ASSERT_EQ(VipChannelInit(&args_), 0);
  const TAG_ZVUAGC_INIT_PARAM p = access_.LastInit();
  EXPECT_EQ(std::string(p.app_name), long_name.substr(0, 255));
  EXPECT_EQ(std::string(p.product_name), long_name.substr(0, 255));
  EXPECT_EQ(std::string(p.product_version), "1.2.3");
  EXPECT_EQ(std::string(p.peer_id), "PEERID0123456789");
  EXPECT_EQ(std::string(p.guid), "GUID-1");
  EXPECT_EQ(std::string(p.app_key), "KEY");
  EXPECT_EQ(std::string(p.stat_save_path), long_path.substr(0, 1023));
  EXPECT_EQ(std::string(p.stat_config_path), long_path.substr(0, 1023));
  EXPECT_EQ(p.permission_level, 0);
}

TEST_F(ChannelThread, ALookupAnsweredFromAnotherThreadReachesTheCallbackOnTheChannelThread) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  const WYR_TASK_ID channel = get_main_thread_id();
  VipChannelDnsContainer::Add(77, FakeClient(1));
  // Blocking: the callback has run when the call returns.
  EXPECT_EQ(NotifyDnsFinish("svc.example", "10.1.2.3", LookupRecorder::Callback, 77, 0), 0);
  EXPECT_EQ(NotifyDnsFinish(nullptr, nullptr, LookupRecorder::Callback, 78, 3), 0);
  const auto answers = LookupRecorder::Get().Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].host, "svc.example");
  EXPECT_EQ(answers[0].address, "10.1.2.3");
  EXPECT_EQ(answers[0].user, nullptr);
  EXPECT_EQ(answers[0].id, 77u);
  EXPECT_EQ(answers[0].result, 0);
  EXPECT_TRUE(pthread_equal(answers[0].thread, channel));
  EXPECT_EQ(answers[1].host, "");  // null texts arrive empty
  EXPECT_EQ(answers[1].address, "");
  EXPECT_EQ(answers[1].result, 3);
}

TEST_F(ChannelThread, ALookupAnsweredWhileTheChannelClosesGets7004AndLeavesTheContainer) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  VipChannelDnsContainer::Add(90, FakeClient(2));
  VipChannelDnsContainer::Add(91, FakeClient(3));
  vip_test::Latch hold;
  std::atomic<bool> running{false};
  // Keeps the channel thread (and the queue) busy while the uninit begins: the
  // closing command is queued only once the busy one runs, so it cannot run first.
  std::thread busy([&] {
    RunOnChannel([&] {
      running = true;
      hold.Wait();
      return 0;
    });
  });
  ASSERT_TRUE(WaitFor([&] { return running.load(); }));
  std::thread closer([] { VipChannelUninit(); });
  ASSERT_TRUE(WaitFor([] {
    auto s = VipChannelCommandSender::Current();
    return !s || s->InitCount() == 0;
  }));
  EXPECT_EQ(NotifyDnsFinish("late.example", "10.0.0.9", LookupRecorder::Callback, 90, 0), kVipChannelNotStarted);
  EXPECT_EQ(VipChannelDnsContainer::Find(90), nullptr);
  EXPECT_EQ(VipChannelDnsContainer::Find(91), FakeClient(3));
  hold.Open();
  busy.join();
  closer.join();
  EXPECT_EQ(LookupRecorder::Get().Count(), 0u);
  // The thread's exit destroyed the container; a late refusal creates none.
  EXPECT_FALSE(VipChannelDnsContainer::Exists());
  EXPECT_EQ(NotifyDnsFinish("later.example", "", LookupRecorder::Callback, 91, 0), kVipChannelNotStarted);
  EXPECT_FALSE(VipChannelDnsContainer::Exists());
}

TEST_F(ChannelThread, ALookupAnsweredOnTheChannelThreadRunsOnALaterTurn) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  const WYR_TASK_ID channel = get_main_thread_id();
  int rc = -1;
  size_t seen_inside = 99;
  // An access client answering from its cache calls back on the asking thread.
  EXPECT_EQ(RunOnChannel([&] {
              rc = NotifyDnsFinish("cached.example", "10.9.9.9", LookupRecorder::Callback, 12, 0);
              seen_inside = LookupRecorder::Get().Count();
              return 0;
            }),
            0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen_inside, 0u);
  ASSERT_TRUE(WaitFor([] { return LookupRecorder::Get().Count() == 1; }));
  const auto answers = LookupRecorder::Get().Answers();
  EXPECT_EQ(answers[0].host, "cached.example");
  EXPECT_TRUE(pthread_equal(answers[0].thread, channel));
}

class SetFlag : public offline_namespace::IAsynEvent {
 public:
  explicit SetFlag(std::atomic<bool>* flag) : flag_(flag) {}
  void Run() override { *flag_ = true; }

 private:
  std::atomic<bool>* flag_;
};

// Binds a second event from inside the first: a post made while handling messages.
class BindAnother : public offline_namespace::IAsynEvent {
 public:
  BindAnother(offline_namespace::AsynEventManager* m, std::atomic<bool>* flag) : m_(m), flag_(flag) {}
  void Run() override { m_->BindEvent(new SetFlag(flag_)); }

 private:
  offline_namespace::AsynEventManager* m_;
  std::atomic<bool>* flag_;
};

TEST_F(ChannelThread, AnEventAHandlerPostsToItsOwnThreadRunsWithoutAnotherWakeUp) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  std::atomic<bool> done{false};
  offline_namespace::AsynEventManager* manager = nullptr;
  RunOnChannel([&] {
    manager = new offline_namespace::AsynEventManager;
    manager->BindEvent(new BindAnother(manager, &done));
    return 0;
  });
  // Nothing else wakes the thread: no command, no socket, no timer.
  EXPECT_TRUE(WaitFor([&] { return done.load(); }));
  RunOnChannel([&] {
    delete manager;
    return 0;
  });
}

TEST_F(ChannelThread, ClearDeletesPendingEventsWithoutRunningThem) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  std::atomic<bool> ran{false};
  size_t after_clear = 9;
  RunOnChannel([&] {
    offline_namespace::AsynEventManager m;
    m.BindEvent(new SetFlag(&ran));
    m.BindEvent(new SetFlag(&ran));
    m.Clear();
    after_clear = m.EventCount();
    return 0;
  });
  // Their messages come and go on the next turns; a command after them runs later.
  RunOnChannel([] { return 0; });
  RunOnChannel([] { return 0; });
  EXPECT_EQ(after_clear, 0u);
  EXPECT_FALSE(ran.load());
}

struct Chain {
  std::atomic<int> runs{0};
  std::atomic<int> runs_with_stop{0};
};

Chain* g_chain = nullptr;

// Each link posts the next one, until it is handed over with the stop flag set.
void ChainLink(TAG_MSG* msg) {
  ++g_chain->runs;
  if (msg->_is_stop != 0) {
    ++g_chain->runs_with_stop;
    wyr_msg_free_vip(msg);
    return;
  }
  post_message_vip(wyr_get_self_taskid(), msg);
}

TEST_F(ChannelThread, AMessageQueuedAtTheStopRunsOnceWithTheStopFlag) {
  ASSERT_EQ(VipChannelInit(&args_), 0);
  Chain chain;
  g_chain = &chain;
  RunOnChannel([] {
    TAG_MSG* msg = wyr_msg_alloc_vip();
    msg->_handler = ChainLink;
    return post_message_vip(wyr_get_self_taskid(), msg);
  });
  ASSERT_TRUE(WaitFor([&] { return chain.runs.load() > 10; }));
  // Commands still get through while the chain keeps the thread busy.
  EXPECT_EQ(RunOnChannel([] { return 5; }), 5);
  EXPECT_EQ(VipChannelUninit(), 0);
  EXPECT_EQ(chain.runs_with_stop.load(), 1);
  g_chain = nullptr;
}

}  // namespace
