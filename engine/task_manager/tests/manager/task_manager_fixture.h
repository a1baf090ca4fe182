// The task manager on a real download thread, with fake task kinds registered through
// the maker entries; the tests run each operation on that thread with On().
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/manager/TaskKindMakers.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "engine_thread_harness.h"
#include "fake_stat.h"
#include "manager/task_manager_fakes.h"
#include "runtime/identity/Setting.h"

namespace task_manager_testing {

using testing_threads::EngineThread;

// A URL create record over texts the test keeps.
struct UrlParam {
  std::string url = "http://example.invalid/file.bin";
  std::string path, name;
  uint32_t mode = 0;
  TAG_TASK_PARAM Get() const {
    TAG_TASK_PARAM p;
    p.createMode = mode;
    p.appSeqId = 7;
    p.url = url.empty() ? nullptr : url.c_str();
    p.urlLength = static_cast<uint32_t>(url.size());
    p.path = path.empty() ? nullptr : path.c_str();
    p.pathLength = static_cast<uint32_t>(path.size());
    p.fileName = name.empty() ? nullptr : name.c_str();
    p.fileNameLength = static_cast<uint32_t>(name.size());
    return p;
  }
};

class TaskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(true), 0);
    fake_tasks::Reset();
    task_kind_set_makers(&fake_tasks::kMakers);
    thread_.Run([this] { manager_ = TaskManager::CreateInstance(); });
  }
  void TearDown() override {
    thread_.Run([] {
      TaskManager::GetInstance()->StopAllTask();
      TaskManager::ReleaseInstance();
    });
    task_kind_set_makers(nullptr);
    if (setting_)
      Setting::ReleaseInstance();
    thread_.Stop();
    zv_thread_manager_uinit();
  }
  // Runs fn on the download thread and hands back its answer.
  template <class F>
  auto On(F fn) {
    decltype(fn()) r{};
    thread_.Run([&] { r = fn(); });
    return r;
  }
  int32_t CreateUrl(const UrlParam& u, uint64_t* id) {
    return On([&] {
      TAG_TASK_PARAM p = u.Get();
      return manager_->CreateP2spTask(&p, id);
    });
  }
  uint64_t MustCreate(const std::string& path, const std::string& name) {
    UrlParam u;
    u.path = path;
    u.name = name;
    uint64_t id = 0;
    EXPECT_EQ(CreateUrl(u, &id), ZV_SUCCESS) << path << name;
    return id;
  }
  // One item of the settings store, the earlier ones kept.
  void SetSetting(const char* section, const char* key, const Json::Value& value) {
    if (!setting_)
      setting_ = Setting::CreateInstance();
    settings_[section][key] = value;
    setting_->SetContent(settings_);
  }
  void SetTaskLimit(uint32_t n) { SetSetting("task_num", "task_max_num", n); }

  FakeStat stat_;
  EngineThread thread_;
  TaskManager* manager_ = nullptr;
  Setting* setting_ = nullptr;
  Json::Value settings_;
};

}  // namespace task_manager_testing
