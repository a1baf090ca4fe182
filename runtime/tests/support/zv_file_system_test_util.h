// Fixture of the file-system thread tests: a caller table thread (standing in for the
// download thread), the file-system thread, and a recorder of the answers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "answer_log.h"
#include "engine_thread_harness.h"
#include "fsys_temp_dir.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/fs/zv_file_system.h"

namespace fsys_test {

// What one callback saw, copied out of its block (which is freed after the call).
struct Answer {
  int tag = 0;
  int32_t rc = -12345;
  int32_t fd = -1;
  uint32_t done = 0;
  int32_t result = 0;
  std::string err;
  std::string path;
  int32_t status = 0;
  sqlite3* db = nullptr;
  bool has_list = false;
  std::vector<CideNode> rows;
  bool on_caller = false;
};

class Recorder : public test_answers::AnswerLog<Answer> {
 public:
  // The user pointer of one request: the recorder and a tag naming the request.
  struct Slot {
    Recorder* rec;
    int tag;
  };
  void* User(int tag) {
    std::lock_guard<std::mutex> lk(m_);
    slots_.push_back(std::make_unique<Slot>(Slot{this, tag}));
    return slots_.back().get();
  }
  WYR_TASK_ID caller{};

 private:
  std::vector<std::unique_ptr<Slot>> slots_;
};

inline Answer Begin(int32_t rc, void* user) {
  auto* s = static_cast<Recorder::Slot*>(user);
  Answer a;
  a.tag = s->tag;
  a.rc = rc;
  a.on_caller = pthread_equal(pthread_self(), s->rec->caller) != 0;
  return a;
}

inline void OnPath(int32_t rc, void* user, void* param) {
  Answer a = Begin(rc, user);
  auto* b = static_cast<TAG_FS_PATH_PARAM*>(param);
  a.fd = b->fd;
  a.err = b->err;
  a.path = b->path;
  static_cast<Recorder::Slot*>(user)->rec->Add(a);
}

// truncate_file's third argument is the path.
inline void OnTruncate(int32_t rc, void* user, void* param) {
  Answer a = Begin(rc, user);
  a.path = static_cast<const char*>(param);
  static_cast<Recorder::Slot*>(user)->rec->Add(a);
}

inline void OnIo(int32_t rc, void* user, void* param) {
  Answer a = Begin(rc, user);
  auto* b = static_cast<TAG_FS_IO_PARAM*>(param);
  a.done = b->done;
  a.result = b->result;
  a.err = b->err;
  static_cast<Recorder::Slot*>(user)->rec->Add(a);
}

inline void OnRanges(int32_t rc, void* user, void* param) {
  Answer a = Begin(rc, user);
  auto* b = static_cast<TAG_FS_RANGES_PARAM*>(param);
  a.result = b->result;
  a.err = b->err;
  static_cast<Recorder::Slot*>(user)->rec->Add(a);
}

inline void OnDb(int32_t rc, void* user, void* param) {
  Answer a = Begin(rc, user);
  auto* b = static_cast<TAG_FS_DB_PARAM*>(param);
  a.status = b->status;
  a.db = b->db;
  a.has_list = b->list != nullptr;
  if (b->list != nullptr)
    for (CideNode* n = b->list->first; n != nullptr; n = n->next) a.rows.push_back(*n);
  if (b->list != nullptr) {
    EXPECT_EQ(b->list->count, static_cast<int32_t>(a.rows.size()));
  }
  static_cast<Recorder::Slot*>(user)->rec->Add(a);
}

// A message of the test's own that runs fn on the file-system thread; its answer is
// swallowed. Used to hold the thread at a known point.
struct OnWorker {
  std::function<void()> fn;
};

inline void OnWorkerAnswer(TAG_MSG* msg) {
  zv_take_answer(msg);
  delete static_cast<OnWorker*>(msg->_param);
  wyr_msg_free(msg);
}

inline void OnWorkerRun(TAG_MSG* msg) {
  static_cast<OnWorker*>(msg->_param)->fn();
  zv_post_answer(msg, 0, 0, OnWorkerAnswer);
}

// Posts fn to the file-system thread; call on the caller thread.
inline void RunOnFileSystem(TAG_FILE_SYSTEM* fs, std::function<void()> fn) {
  TAG_MSG* msg = wyr_msg_alloc();
  msg->_param = new OnWorker{std::move(fn)};
  msg->_handler = OnWorkerRun;
  uint64_t id = 0;
  ASSERT_EQ(zv_post_request(fs->thread_id, msg, &id), SUCCESS);
}

class FileSystemThread : public ::testing::Test {
 protected:
  void SetUp() override {
    TAG_FS_SETTINGS s;
    s.write_retry_pause_ms = kPauseMs;
    zv_fs_set_settings(s);
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(caller_.Start(true), 0);
    fs_ = zv_alloc_file_system();
    ASSERT_NE(fs_, nullptr);
    int rc = -1;
    caller_.Run([&] {
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
      rec_.caller = pthread_self();
    });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    StopFileSystem();
    caller_.Stop();
    zv_thread_manager_uinit();
    zv_free_file_system(fs_);
    zv_fs_set_settings(TAG_FS_SETTINGS());
  }
  void StopFileSystem() {
    if (!stopped_) zv_stop_file_system_thread(fs_);
    stopped_ = true;
  }
  // Runs fn on the caller thread and returns when it has.
  void OnCaller(std::function<void()> fn) { caller_.Run(std::move(fn)); }

  // Opens path through the thread and returns the descriptor (-1 on failure).
  int32_t Open(const std::string& path, int32_t delete_first = 0) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->open_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnPath, rec_.User(tag), &id,
                               delete_first),
                SUCCESS);
    });
    return WaitTag(tag).fd;
  }
  Answer WaitTag(int tag) { return rec_.WaitFor(tag); }

  static constexpr uint32_t kPauseMs = 20;
  testing_threads::EngineThread caller_;
  TAG_FILE_SYSTEM* fs_ = nullptr;
  Recorder rec_;
  FsysTempDir dir_;
  int next_tag_ = 1000;
  bool stopped_ = false;
};

}  // namespace fsys_test
