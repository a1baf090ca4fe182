// Fixture of the data-file tests: a table thread standing in for the download thread
// (message pool, task data memory, the process's file-system thread), a temporary
// folder, and waits with deadlines.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dm_pattern.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine_thread_harness.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace dm_test {


// The settings store with the given "download_play" section (the tail file's) for one
// test; made before the objects that read it.
class PlaySettings {
 public:
  PlaySettings(int64_t min, int64_t max, int32_t percent) {
    Setting* s = Setting::CreateInstance();
    Json::Value content;
    content["download_play"]["min_strategy_size"] = Json::Int64(min);
    content["download_play"]["max_tail_size"] = Json::Int64(max);
    content["download_play"]["finish_percent"] = percent;
    s->SetContent(content);
  }
  ~PlaySettings() { Setting::ReleaseInstance(); }
};

// A data buffer holding the pattern of [pos, pos + len); on the download thread.
inline char* PatternBuffer(uint64_t pos, uint32_t len) {
  char* b = data_memory_alloc_buffer(kTaskId, len);
  for (uint32_t i = 0; i < len; ++i) b[i] = PatternByte(pos + i);
  return b;
}

class DownloadThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAG_FS_SETTINGS s;
    s.write_retry_pause_ms = 20;
    zv_fs_set_settings(s);
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(true), 0);
    fs_ = zv_alloc_file_system();
    ASSERT_NE(fs_, nullptr);
    int rc = -1;
    thread_.Run([&] {
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
      zv_init_thread_task_memory_manager();
    });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    // The test's objects go first (on the thread), then the file-system thread (its
    // last answers still reach the thread), then the thread's memory and the thread.
    thread_.Run([&] { if (before_stop_) before_stop_(); });
    StopFileSystem();
    thread_.Run([&] {});
    thread_.Run([&] {
      uint32_t blocks = 0;
      uint64_t bytes = 0;
      if (zv_get_thread_task_memory_manager()->GetTaskUsage(kTaskId, &blocks, &bytes))
        ADD_FAILURE() << "data buffers not given back: " << blocks << " blocks, " << bytes << " bytes";
      zv_uninit_thread_task_memory_manager();
    });
    thread_.Stop();
    zv_thread_manager_uinit();
    zv_free_file_system(fs_);
    zv_fs_set_settings(TAG_FS_SETTINGS());
  }
  // Destroys the test's objects on the thread now (for objects local to a test body).
  void Finish() {
    On([&] {
      if (before_stop_) before_stop_();
      before_stop_ = nullptr;
    });
  }
  void StopFileSystem() {
    if (!stopped_) zv_stop_file_system_thread(fs_);
    stopped_ = true;
  }
  // Runs fn on the download thread and returns when it has.
  void On(std::function<void()> fn) { thread_.Run(std::move(fn)); }
  // Checks pred on the download thread, between loop passes, until it holds; false
  // (and a failure naming what) after the deadline.
  bool Eventually(std::function<bool()> pred, const char* what, int ms = 60000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      bool ok = false;
      thread_.Run([&] { ok = pred(); });
      if (ok) return true;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "timed out waiting for: " << what;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Data buffers of the test task still given out; BlocksHeld on the download
  // thread (inside Eventually's predicates), BlocksOut from the test's thread.
  static uint32_t BlocksHeld() {
    uint32_t blocks = 0;
    uint64_t bytes = 0;
    zv_get_thread_task_memory_manager()->GetTaskUsage(kTaskId, &blocks, &bytes);
    return blocks;
  }
  uint32_t BlocksOut() {
    uint32_t blocks = 0;
    On([&] { blocks = BlocksHeld(); });
    return blocks;
  }

  testing_threads::EngineThread thread_;
  TAG_FILE_SYSTEM* fs_ = nullptr;
  FsysTempDir dir_;
  bool stopped_ = false;
  std::function<void()> before_stop_;  // destroys the test's objects on the thread
};

}  // namespace dm_test

namespace dm_test {

// Holds the file-system thread inside a job of the test's own until Release: what is
// posted meanwhile waits behind it. Post on the download thread.
class FileSystemGate {
 public:
  void Hold(TAG_FILE_SYSTEM* fs) {
    TAG_MSG* msg = wyr_msg_alloc();
    // The job keeps the latches alive: it may still be leaving Wait when the test
    // that released it ends.
    msg->_param = new std::shared_ptr<State>(state_);
    msg->_handler = &Work;
    uint64_t id = 0;
    ASSERT_EQ(zv_post_request(fs->thread_id, msg, &id), 0);
  }
  // Blocks until the file-system thread is inside the job.
  void WaitHeld() { state_->held.Wait(); }
  void Release() { state_->go.Open(); }

 private:
  struct State {
    testing_threads::Latch held, go;
  };
  static void Work(TAG_MSG* msg) {
    auto* state = static_cast<std::shared_ptr<State>*>(msg->_param);
    (*state)->held.Open();
    (*state)->go.Wait();
    zv_post_answer(msg, 0, 0, &Answer);
  }
  static void Answer(TAG_MSG* msg) {
    zv_take_answer(msg);
    delete static_cast<std::shared_ptr<State>*>(msg->_param);
    wyr_msg_free(msg);
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dm_test
