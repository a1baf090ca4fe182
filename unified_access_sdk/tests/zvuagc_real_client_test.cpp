// The real access client through its zvuagc_ functions, from two initialised threads,
// against the fake GSLB server and the fake collector on loopback: answers reach the
// callback thread only, a connect report moves the address's figures, the hourly reset
// empties the cache while lookups go on, and a cancelled lookup calls nothing back and
// is reported as cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeCollector.h"
#include "FakeGslbServer.h"
#include "fsys_temp_dir.h"
#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/GlobalInfo.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/interface/Agent.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using gslb_fakes::FakeGslbServer;
using gslb_fakes::GslbFault;

struct Got {
  std::string host, ip;
  int port = -1, protocol = -1, error = -1;
  std::thread::id thread;
};

struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Got> got;
  bool WaitFor(size_t n, int seconds = 60) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return got.size() >= n; });
  }
  void Add(const Got& g) {
    std::lock_guard<std::mutex> lk(m);
    got.push_back(g);
    cv.notify_all();
  }
  std::vector<Got> All() {
    std::lock_guard<std::mutex> lk(m);
    return got;
  }
};

int32_t OnAddr(const char* host, const char* ip, void* user, uint64_t, int error) {
  static_cast<Inbox*>(user)->Add({host, ip ? ip : "", 0, 16, error, std::this_thread::get_id()});
  return 0;
}

int32_t OnProtocol(const char* host, const char* ip, int port, int protocol, void* user, uint64_t, int error) {
  static_cast<Inbox*>(user)->Add({host, ip ? ip : "", port, protocol, error, std::this_thread::get_id()});
  return 0;
}

class RealClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.Start(false));
    ZvuagcDeployment d;
    d.gslb_host = "gslb.test";
    d.gslb_ips = {"127.0.0.1"};
    d.gslb_port = gslb_.port();
    d.collector_host = "127.0.0.1";
    d.collector_port = collector_.port();
    d.report_interval_s = 2;
    ASSERT_EQ(zvuagc_set_deployment(&d), 0);
    zvuagc::Durations durations;
    durations.stat_timer_ms = 200;  // finished reports go to the report library soon
    zvuagc::SetDurationsForTest(&durations);
    zvuagc::g_zvuagc_global_info.Reset();
    zvuagc::StatHelper::SetLibrary(nullptr);  // the report library itself
    gslb_.SetHost("a.test", {{"10.1.1.1", "\"http\"", "8080"}});
    gslb_.SetHost("b.test", {{"10.2.2.2", "\"http\"", "80"}});
    gslb_.SetHost("c.test", {{"10.3.3.3", "\"http\"", "80"}});
    std::memset(&record_, 0, sizeof record_);
    std::strcpy(record_.app_name, "fetchwell-test");
    std::strcpy(record_.peer_id, "peer");
    std::strncpy(record_.stat_save_path, dir_.path().c_str(), sizeof record_.stat_save_path - 1);
    std::strncpy(record_.stat_config_path, dir_.path().c_str(), sizeof record_.stat_config_path - 1);
  }
  void TearDown() override {
    if (zvuagc::Agent::ThreadState() == 1) {
      EXPECT_EQ(zvuagc_uninit(), 0);
    }
    zvuagc::SetDurationsForTest(nullptr);
    ZvuagcDeployment none;
    zvuagc_set_deployment(&none);
    zvuagc::g_zvuagc_global_info.Reset();
  }
  // The "http_dns" request reports of host at the collector (bounded wait for one with
  // the key set to value).
  bool Reported(const std::string& host, const std::string& key, const std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      for (const stat_fakes::CollectedNode& n : collector_.AcceptedNodes())
        if (n.index == 5082u && n.attribute1 == "normal" && n.Value("RequestHost") == host && n.Value(key) == value)
          return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      collector_.WaitForNodes(collector_.AcceptedNodes().size() + 1,
                              std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
  }

  FakeGslbServer gslb_;
  stat_fakes::FakeCollector collector_;
  FsysTempDir dir_;
  TAG_ZVUAGC_INIT_PARAM record_;
};

TEST_F(RealClient, LookupsFromTwoThreadsAnswerOnTheCallbackThread) {
  ASSERT_EQ(zvuagc_init(&record_), 0);
  ASSERT_EQ(zvuagc_notify_network_type(9), 0);  // every report goes out
  Inbox inbox;
  uint64_t id = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("a.test", 1, &inbox, &id, &OnProtocol), 0);
  std::thread::id other_id;
  std::thread other([&] {
    other_id = std::this_thread::get_id();
    TAG_ZVUAGC_INIT_PARAM r = record_;
    ASSERT_EQ(zvuagc_init(&r), 0);
    uint64_t mine = 0;
    ASSERT_EQ(zvuagc_getaddrinfo("b.test", &inbox, &mine, &OnAddr), 0);
    ASSERT_TRUE(inbox.WaitFor(2));
    EXPECT_EQ(zvuagc_uninit(), 0);
  });
  other.join();
  ASSERT_TRUE(inbox.WaitFor(2));
  std::thread::id access_id;
  zvuagc::g_zvuagc_main_thread.Send([&] { access_id = std::this_thread::get_id(); });
  for (const Got& g : inbox.All()) {
    EXPECT_NE(g.thread, std::this_thread::get_id());
    EXPECT_NE(g.thread, other_id);
    EXPECT_NE(g.thread, access_id);
    EXPECT_EQ(g.error, 0) << g.host;
    if (g.host == "a.test") {
      EXPECT_EQ(g.ip, "10.1.1.1");
      EXPECT_EQ(g.port, 8080);
      EXPECT_EQ(g.protocol, 1);
    } else {
      EXPECT_EQ(g.host, "b.test");
      EXPECT_EQ(g.ip, "10.2.2.2");
    }
  }
  // A connect report moves the figures of the address it names.
  ASSERT_EQ(zvuagc_report_connect_status("10.1.1.1", 8080, 1, false, 0), 0);
  zvuagc::HostIPCache::IPProperty p;
  zvuagc::g_zvuagc_main_thread.Send([&] { zvuagc::g_host_ip_cache.GetProperty({"10.1.1.1", 1, 8080}, &p); });
  EXPECT_EQ(p.fail_times, 1u);
  EXPECT_TRUE(Reported("a.test", "RequestResult", "success"));
  EXPECT_TRUE(Reported("b.test", "RequestResult", "success"));
}

TEST_F(RealClient, ACancelledLookupCallsNothingBackAndIsReportedCancelled) {
  ASSERT_EQ(zvuagc_init(&record_), 0);
  ASSERT_EQ(zvuagc_notify_network_type(9), 0);
  gslb_.SetFault(GslbFault::kNeverAnswer);
  Inbox inbox;
  uint64_t id = 0;
  ASSERT_EQ(zvuagc_getaddrinfo("c.test", &inbox, &id, &OnAddr), 0);
  ASSERT_TRUE(gslb_.WaitForAsks(1));
  ASSERT_EQ(zvuagc_cancel_getaddrinfo(id), 0);
  EXPECT_TRUE(Reported("c.test", "StopReason", "cancel"));
  EXPECT_TRUE(inbox.All().empty());
}

TEST_F(RealClient, TheHourlyResetEmptiesTheCacheWhileLookupsGoOn) {
  zvuagc::Durations d;
  d.stat_timer_ms = 200;
  d.host_ip_cache_timer_ms = 50;
  zvuagc::SetDurationsForTest(&d);
  ASSERT_EQ(zvuagc_init(&record_), 0);
  Inbox inbox;
  size_t answers = 0;
  size_t emptied = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Until the cache was seen emptied between two lookups that both still answered.
  while (emptied < 2 && std::chrono::steady_clock::now() < deadline) {
    uint64_t id = 0;
    ASSERT_EQ(zvuagc_getaddrinfo("a.test", 1, &inbox, &id, &OnProtocol), 0);
    ASSERT_TRUE(inbox.WaitFor(++answers));
    EXPECT_EQ(inbox.All().back().error, 0);
    bool cached = true;
    zvuagc::g_zvuagc_main_thread.Send([&] { cached = !zvuagc::g_host_ip_cache.AddrsOf("a.test").empty(); });
    if (!cached) ++emptied;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(emptied, 2u);
  EXPECT_GE(gslb_.Asks().size(), 2u) << "an emptied cache sends the next lookup to the server";
}

}  // namespace
