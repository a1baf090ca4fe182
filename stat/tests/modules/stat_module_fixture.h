// The engine's statistics modules over a fake collector: the "stat" settings name the
// collector on loopback (interval 2 s), the engine identity points the statistics
// folders at a temporary folder, and the clock of start times is the test's.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeCollector.h"
#include "fsys_temp_dir.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "stat/TaskStatInfo.h"
#include "stat/TaskStatModule.h"
#include "stat/report/psid/psid.h"

namespace stat_module_test {

inline uint64_t g_now_ms = 1'000'000;
inline uint64_t TestClock() { return g_now_ms; }

inline std::chrono::steady_clock::time_point In(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// The pairs of a node as (key, value) in order.
inline std::vector<std::string> Keys(const stat_fakes::CollectedNode& n) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : n.pairs)
    keys.push_back(k);
  return keys;
}

class StatModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.Start(false));
    zvdownloadlib::TaskStatInfo::SetClockForTest(&TestClock);
    Setting::CreateInstance();
    SetCollector("127.0.0.1");
    const std::string dir = dir_.path() + "/";
    const std::string key = app_key_;
    get_global_info().SetSystemInfo(key.c_str(), static_cast<uint32_t>(key.size()), "vmapp", 5, "1.2.3", 5,
                                    "PEER0001", 8, "GUID0001", 8, dir.c_str(), static_cast<uint32_t>(dir.size()),
                                    dir.c_str(), static_cast<uint32_t>(dir.size()), 9);
    get_global_info().SetUlmoVersion("MacOS/IOS", 9);
    get_global_info().SetLocalProperty("PhoneModel", "Mac14,2");
    get_global_info().SetUserId("42", 2);
  }
  void TearDown() override {
    if (module_)
      Restart();
    Setting::ReleaseInstance();
    zvdownloadlib::TaskStatInfo::SetClockForTest(nullptr);
    PSID_ClearAll();
  }
  // "stat" settings naming host (empty: no collector) at the fake's port, and extra
  // sections merged in.
  void SetCollector(const std::string& host, const Json::Value& extra = Json::Value()) {
    Json::Value content = extra.isObject() ? extra : Json::Value(Json::objectValue);
    content["stat"]["collector_host"] = host;
    content["stat"]["collector_port"] = collector_.port();
    content["stat"]["report_interval_s"] = 2;
    Setting::GetInstance()->SetContent(content);
  }
  // The engine's module (TaskStat() finds it) initialised with the switch on under network type 9.
  // With the switch off, reports queue until SetReportSwitch(true), so every report
  // of a test goes in the same cycle.
  zvdownloadlib::TaskStatModule& Start(bool report_switch = true) {
    module_ = zvdownloadlib::TaskStatModule::CreateInstance();
    EXPECT_EQ(0, module_->Init());
    module_->SetCurrentNetWorkType(9);
    module_->SetReportSwitch(report_switch);
    return *module_;
  }
  void Restart() {
    module_->Uninit();
    zvdownloadlib::TaskStatModule::ReleaseInstance();
    module_ = nullptr;
  }
  std::vector<stat_fakes::CollectedNode> WaitNodes(size_t n) {
    EXPECT_TRUE(collector_.WaitForNodes(n, In(30))) << "nodes: " << collector_.AcceptedNodes().size();
    return collector_.AcceptedNodes();
  }

  stat_fakes::FakeCollector collector_;
  FsysTempDir dir_;
  std::string app_key_ = "Qm9vTGFrZVJpdmVyQQ01";
  zvdownloadlib::TaskStatModule* module_ = nullptr;
};

}  // namespace stat_module_test
