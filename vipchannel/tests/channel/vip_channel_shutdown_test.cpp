// Shutdown while every kind of caller is busy: senders, a lookup hand-over thread and
// the uninit, many rounds (run under TSan and ASan as well).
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
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/channel/vip_channel_thread.h"

namespace {

using vip_test::LookupRecorder;
using vip_test::RunOnChannel;

TEST(ChannelShutdown, SendersAndAHandOverDuringUninitGetTheirAnswerOr7004) {
  fake_hub::FakeAccessClient access;
  FsysTempDir dir;
  const std::string storage = dir.path();
  constexpr int kRounds = 200;
  constexpr int kSenders = 4;
  uint64_t next_lookup = 1;
  for (int round = 0; round < kRounds; ++round) {
    LookupRecorder::Get().Clear();
    VipChannelInitArgs args;
    args.client_name = "fetchwell";
    args.storage_path = storage.c_str();
    args.storage_path_len = static_cast<int32_t>(storage.size());
    ASSERT_EQ(VipChannelInit(&args), 0);
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0}, refused{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
      threads.emplace_back([&, s] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 30; ++i) {
          const int want = s * 1000 + i;
          const int got = RunOnChannel([want] { return want; });
          if (got == kVipChannelNotStarted)
            ++refused;
          else if (got != want)
            ++wrong;
        }
      });
    }
    const uint64_t first = next_lookup;
    constexpr int kLookups = 20;
    next_lookup += kLookups;
    std::atomic<int> dns_ok{0}, dns_refused{0}, dns_wrong{0};
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (uint64_t id = first; id < first + kLookups; ++id) {
        VipChannelDnsContainer::Add(id, nullptr);
        const int rc = NotifyDnsFinish("h", "10.0.0.1", LookupRecorder::Callback, id, 0);
        if (rc == 0)
          ++dns_ok;
        else if (rc == kVipChannelNotStarted && VipChannelDnsContainer::Find(id) == nullptr)
          ++dns_refused;
        else
          ++dns_wrong;
      }
    });
    go = true;
    std::this_thread::yield();
    EXPECT_EQ(VipChannelUninit(), 0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(dns_wrong.load(), 0);
    // Every accepted hand-over reached its callback, and only those.
    EXPECT_EQ(static_cast<int>(LookupRecorder::Get().Count()), dns_ok.load());
    EXPECT_EQ(dns_ok.load() + dns_refused.load(), kLookups);
    VipChannelDnsContainer::DestroyInstance();
    if (HasFailure())
      break;
  }
  VipChannelCommandSender::DestroyInstance();
  ResetClientInfo();
}

}  // namespace
