// The fixture of whole-download tests: a download thread with the network, DNS,
// file-system and checker threads, a task stand-in made and driven on it, and the
// helpers that compare the result with the source.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "PipeThread.h"
#include "TaskStandIn.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/net/TcpConnection.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"

namespace download_test {

using http_fakes::TaskStandIn;
using http_fakes::TaskStandInOptions;

inline std::string Sha256(const std::string& s) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

using http_fakes::BcidOf;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

class DownloadFixture {
 protected:
  // Starts the threads; nginx (and its CA) must be up before: the network thread reads
  // the CA file when it starts.
  void StartThreads() {
    ASSERT_EQ(thread_.Start(), 0);
    fs_ = zv_alloc_file_system();
    int rc = -1;
    thread_.Run([&] {
      zv_init_thread_task_memory_manager();
      TaskMemoryFree::CreateInstance();
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(DataCheckerFactory::CreateInstance()->init(2), 0);
    started_ = true;
  }
  void StopThreads() {
    if (!started_)
      return;
    thread_.Run([&] { task_.reset(); });
    // A connection the task closed while a receive was on the network thread lives
    // until that answer comes back to this thread, and then gives its buffer back
    // through the memory helpers below: they must outlast it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TcpConnection::LiveCount() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(TcpConnection::LiveCount(), 0) << "connections outlived their task";
    thread_.Run([&] { zv_stop_file_system_thread(fs_); });
    DataCheckerFactory::ReleaseInstance();
    thread_.Run([&] {
      TaskMemoryFree::DestroyInstance();
      zv_uninit_thread_task_memory_manager();
    });
    thread_.Stop();
    zv_free_file_system(fs_);
    started_ = false;
  }

  // Makes the task on the thread, adds its origin (and what addSources adds) and starts it.
  bool Begin(const std::string& url, DOWNLOAD_STRATEGY strategy, const TaskStandInOptions& options = {},
             const std::function<void(TaskStandIn&)>& addSources = {}, uint64_t resumeSize = 0) {
    bool added = false;
    thread_.Run([&] {
      task_ = std::make_unique<TaskStandIn>(dir_.file("target.bin"), strategy, options);
      if (resumeSize != 0) {
        task_->LoadRecord(resumeSize, resumeIndexKnowsSize_);
        EXPECT_EQ(task_->LoadCode(), 0) << "the record did not load";
        resumedRanges_ = task_->WrittenRanges();
      }
      added = task_->AddOrigin(url);
      if (added && addSources)
        addSources(*task_);
      if (added)
        task_->Start();
    });
    EXPECT_TRUE(added) << url;
    return added;
  }

  // Waits until done(task) holds on the thread (checked every few milliseconds) or the
  // deadline passes; each turn first runs step(task) when given.
  bool WaitFor(const std::function<bool(TaskStandIn&)>& done, int seconds = 120,
               const std::function<void(TaskStandIn&)>& step = {}) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool ok = false;
      thread_.Run([&] {
        if (step)
          step(*task_);
        ok = done(*task_);
        received_ = task_->Received();
      });
      if (ok)
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Runs the download to its end or the deadline; the task's code (-1 on the deadline).
  int32_t Finish(int seconds = 120, const std::function<void(TaskStandIn&)>& step = {}) {
    if (!WaitFor([](TaskStandIn& t) { return t.Finished(); }, seconds, step)) {
      ADD_FAILURE() << "the download did not end in " << seconds << " s";
      return -1;
    }
    int32_t code = -1;
    thread_.Run([&] { code = task_->Code(); });
    return code;
  }

  // Runs the download to its end or the deadline; the task's code. With stopAt, the
  // task is stopped once that many bytes are in the data file, its record saved, the
  // task destroyed and 0 returned (a task that ended first stays, with its code); with
  // resumeSize, the task starts from the record left behind.
  int32_t Download(const std::string& url, DOWNLOAD_STRATEGY strategy, uint64_t stopAt = 0, uint64_t resumeSize = 0,
                   int seconds = 120) {
    // The stop is posted from the write that reaches stopAt, on the task's own thread:
    // on loopback the rest of the file can arrive while a poll from here waits its turn.
    bool stopPosted = false;
    auto stopOnReceive = [&](TaskStandIn& t) {
      if (stopAt == 0)
        return;
      t.onDataWritten = [this, &t, &stopPosted, stopAt] {
        if (stopPosted || t.Written() < stopAt)
          return;
        stopPosted = true;
        thread_.Post([this] {
          if (task_)
            task_->Stop();
        });
      };
    };
    if (!Begin(url, strategy, {}, stopOnReceive, resumeSize))
      return -1;
    if (stopAt == 0)
      return Finish(seconds);
    const bool reached =
        WaitFor([&](TaskStandIn& t) { return t.Finished() || stopPosted || t.Written() >= stopAt; }, seconds);
    bool finished = false;
    int32_t code = 0;
    thread_.Run([&] {
      task_->onDataWritten = nullptr;  // it points into this call
      finished = task_->Finished();
      code = task_->Code();
    });
    if (!reached) {
      ADD_FAILURE() << "the download of " << url << " did not reach " << stopAt << " bytes in " << seconds << " s";
      return -1;
    }
    if (finished)
      return code;  // the task stays: it ended before the stop
    thread_.Run([&] { task_->Stop(); });
    if (!WaitFor([](TaskStandIn& t) { return !t.Saving(); }, seconds))
      ADD_FAILURE() << "the config record was not saved in " << seconds << " s";
    thread_.Run([&] { task_.reset(); });
    return 0;
  }

  // The target's bytes equal content.
  void ExpectTarget(const std::string& content, const std::string& what) {
    const std::string got = ReadFile(dir_.file("target.bin"));
    EXPECT_EQ(got.size(), content.size()) << what;
    EXPECT_TRUE(Sha256(got) == Sha256(content)) << what << ": the file differs from the source";
  }

  http_fakes::PipeThread thread_;
  TAG_FILE_SYSTEM* fs_ = nullptr;
  FsysTempDir dir_;
  std::unique_ptr<TaskStandIn> task_;
  uint64_t received_ = 0;        // the last task's bytes received
  RangeQueue resumedRanges_;  // what the last resumed task found in its record
  bool resumeIndexKnowsSize_ = true;  // a resumed task's index has the record's size
  bool started_ = false;
};

}  // namespace download_test
