// The task manager on the test thread over the fake engine, in a temporary folder
// with a download folder, a configuration folder and canary files beside them. The
// test ticks the manager by hand (no timer, unless BeforeInit gives it a ticker), so
// every step is deterministic.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/FakeEngine.h"
#include "fsys_temp_dir.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/task/tavmTask.h"

namespace tavm_test {

// Events the manager reported, in order.
inline std::vector<std::pair<uint64_t, int32_t>>& Events() {
  static std::vector<std::pair<uint64_t, int32_t>> events;
  return events;
}
inline int32_t RecordEvent(uint64_t id, int32_t event, tavm_task_info* info) {
  EXPECT_NE(info, nullptr);
  Events().emplace_back(id, event);
  return 0;
}
inline int EventCount(uint64_t id, int32_t event) {
  int n = 0;
  for (const auto& [i, e] : Events()) n += i == id && e == event ? 1 : 0;
  return n;
}

class ManagerTest : public ::testing::Test {
 protected:
  fake_engine::FakeEngine& E() { return fake_engine::FakeEngine::Get(); }

  void SetUp() override {
    E().Reset();
    {
      auto lock = E().Lock();
      E().inited = true;
    }
    Events().clear();
    m_dl = m_dir.file("dl");
    m_cfg = m_dir.file("cfg");
    ::mkdir(m_dl.c_str(), 0700);
    ::mkdir(m_cfg.c_str(), 0700);
    fsys_write_file(m_dir.file("canary"), "outside");
    fsys_write_file(m_dl + "/canary", "inside");
    m_settings.config_path = m_cfg;
    m_settings.download_path = m_dl;
    m_settings.max_running = 3;
    Start();
  }
  void TearDown() override { Stop(); }

  // A fixture that drives the tick gives the manager its ticker here, before init.
  virtual void BeforeInit() {}
  void Start() {
    m_manager = std::make_unique<tavmTaskManager>();
    BeforeInit();
    m_manager->init(m_settings, nullptr);
    m_manager->setCallback(&RecordEvent);
  }
  void Stop() {
    if (m_manager)
      m_manager->uninit();
    m_manager.reset();
  }
  void Restart() {
    Stop();
    Start();
  }
  bool CanariesIntact() {
    return fsys_read_file(m_dir.file("canary")) == "outside" && fsys_read_file(m_dl + "/canary") == "inside";
  }

  // A create record of kind with url and an optional name, in folder (the download
  // folder when empty); the manager takes it.
  tavm_create_task_param* Record(int32_t kind, const std::string& url, const std::string& name = "",
                                 const std::string& folder = "") {
    tavm_create_task_param* p = tavm_NewParam();
    p->type = kind;
    tavm_STR_SET(p->url, url);
    tavm_STR_SET(p->download_path, folder.empty() ? m_dl : folder);
    tavm_STR_SET(p->file_name, name);
    return p;
  }
  int32_t Create(tavm_create_task_param* p, uint64_t* id = nullptr) {
    uint64_t got = 0;
    const int32_t rc = m_manager->createTask(p, &got, 0);
    if (id != nullptr)
      *id = got;
    return rc;
  }
  uint64_t Url(const std::string& url, const std::string& name = "", const std::string& folder = "") {
    uint64_t id = 0;
    EXPECT_EQ(Create(Record(TAVM_KIND_URL, url, name, folder), &id), 0) << url;
    return id;
  }
  tavmTask* Task(uint64_t id) {
    auto it = m_manager->tasks().find(id);
    return it != m_manager->tasks().end() ? it->second : nullptr;
  }
  int32_t State(uint64_t id) { return Task(id) != nullptr ? Task(id)->m_state : -1; }
  std::string FileName(uint64_t id) { return Task(id) != nullptr ? Task(id)->firstFileName() : "?"; }

  FsysTempDir m_dir;
  std::string m_dl, m_cfg;
  tavmManagerSettings m_settings;
  std::unique_ptr<tavmTaskManager> m_manager;
};

}  // namespace tavm_test
