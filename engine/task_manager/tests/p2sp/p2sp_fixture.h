// The fixture of the single-file task's tests: the engine threads a download needs
// (a download thread whose timing wheel runs on the test's clock, the network thread,
// the resolver with the hub fixture's lookup, the file-system and checker threads, the
// task memory), the singletons the task reaches (settings, statistics fake, milestones,
// hub clients), the fake hub at addresses from the settings, and tasks made, started,
// stopped and released as the task manager does. The task and its dispatcher read the
// same clock as the wheel, so moving it drives the task's timers and time-outs.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "FakeHub.h"
#include "GatedRelay.h"
#include "NginxFixture.h"
#include "TaskStandIn.h"
#include "content_ids.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/dispatch/DispatchClock.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "fake_hub_reader.h"
#include "fsys_temp_dir.h"
#include "hub_test_fixture.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"

namespace p2sp_test {

// The task's clock: the download thread's wheel clock.
class WheelClock : public DispatchClock {
 public:
  explicit WheelClock(const net_test::CallerThread& thread) : m_thread(thread) {}
  uint64_t NowMs() const override { return m_thread.NowMs(); }

 private:
  const net_test::CallerThread& m_thread;
};

// Records the observer calls in order.
class EventLog : public IP2spTaskEvents {
 public:
  void OnPreTaskStart(_ZV_CREATE_TASK_MODE, const std::string&) override { calls.push_back("pre-start"); }
  void OnTaskStarted(_ZV_CREATE_TASK_MODE) override {
    calls.push_back("started");
    if (onStarted)
      onStarted();
  }
  void OnPreTaskStop() override { calls.push_back("pre-stop"); }
  void OnTaskStopped() override { calls.push_back("stopped"); }
  void OnPreTaskSuccess() override { calls.push_back("pre-success"); }
  void OnTaskSuccess() override { calls.push_back("success"); }
  void OnPreTaskFail() override { calls.push_back("pre-fail"); }
  void OnTaskFailed() override { calls.push_back("failed"); }
  void OnOriginGetFileSize(unsigned long long, bool) override { calls.push_back("size"); }
  void OnQueryIndexFail(QueryIndexFailReason) override { calls.push_back("index-fail"); }
  std::vector<std::string> calls;
  // Runs in the start's own turn: a resumed task has its record loaded and has
  // written nothing of its own yet.
  std::function<void()> onStarted;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string Sha256(const std::string& s) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

inline std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

using fake_hub::ContentIds;
using fake_hub::IdsOf;
using fake_hub::IndexBody;
using fake_hub::IndexBodyOptions;

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// What the real content-id store holds once its checks are over: every checked row,
// in GCID order. Runs on the download thread through the fixture's caller.
class CidStoreLog {
 public:
  struct Entry {
    uint64_t size;
    std::string cid, gcid, path;
    int32_t hubType;
  };
  explicit CidStoreLog(std::function<void(std::function<void()>)> on_caller) : on_caller_(std::move(on_caller)) {}
  std::vector<Entry> Entries() {
    std::vector<Entry> out;
    EXPECT_TRUE(net_test::WaitUntil([&] {
      bool busy = true;
      on_caller_([&] {
        CidStoreDBManager* store = CidStoreDBManager::GetInstance();
        busy = store != nullptr && store->IsChecking();
      });
      return !busy;
    })) << "the content-id store kept checking";
    on_caller_([&] {
      if (CidStoreDBManager* store = CidStoreDBManager::GetInstance())
        for (const CRcInfo& r : store->CheckedRows())
          out.push_back({r.file_size, std::string(reinterpret_cast<const char*>(r.cid), 20),
                         std::string(reinterpret_cast<const char*>(r.gcid), 20), r.path, r.hub_type});
    });
    return out;
  }

 private:
  std::function<void(std::function<void()>)> on_caller_;
};

// How the fake index hub answers a query by URL.
enum class IndexAnswer { kNoRecord, kSilent };

class P2spFixture : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    if (HasFatalFailure())
      return;
    hub_.SetExtendedRequests(true);
    for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res",
                            "vote_url_info"}) {
      SetSetting("server", std::string(key) + "_host", "hub.test");
      SetSetting("server", std::string(key) + "_port", hub_.port());
    }
    hub_.SetPacketHandler(2021, [](const fake_hub::Request& r) {
      return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 0);
    });
    // The collector's built-in host never answers; the tests that want the report
    // turn it on and point it at their own collector.
    SetSetting("collect", "switch", false);
    TAG_FS_SETTINGS fs;
    fs.write_retry_pause_ms = 20;
    zv_fs_set_settings(fs);
    fs_ = zv_alloc_file_system();
    int rc = -1;
    OnCaller([&] {
      zv_init_thread_task_memory_manager();
      TaskMemoryFree::CreateInstance();
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
      TaskCrucialInfo::CreateInstance();
      HubClientsManager::CreateInstance();
      // The real store, its database in the fixture's folder.
      const std::string cfg = cfgDir_.path() + "/";
      get_global_info().SetSystemInfo(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                      cfg.c_str(), static_cast<uint32_t>(cfg.size()),
                                      get_global_info().GetNetWorkType());
      CidStoreDBManager::CreateInstance()->Init();
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(DataCheckerFactory::CreateInstance()->init(2), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      OnCaller([&] {
        ReleaseTasks();
        CidStoreDBManager::GetInstance()->UnInit();
        CidStoreDBManager::ReleaseInstance();
        HubClientsManager::ReleaseInstance();
        TaskCrucialInfo::ReleaseInstance();
      });
      // The released tasks' connections end with the network thread's answers to
      // their withdrawn operations and free their buffers into the task memory, so
      // the network thread stops (answering every operation left) and its answers
      // are handled before the task memory goes.
      StopNet();
      for (int i = 0; i < 3; ++i) OnCaller([] {});
      OnCaller([&] { zv_stop_file_system_thread(fs_); });
      DataCheckerFactory::ReleaseInstance();
      // A connection the tasks closed deletes itself, releasing its buffers into the
      // task memory, only when its withdrawn operations came back: the network thread
      // answers all of them as it stops, and the download thread takes them over its
      // next turns (at most 20 messages of one sender a turn), as the engine's
      // shutdown handles the last messages before it releases the memory helpers.
      OnCaller([] { zv_net_reactor_uninit(); });
      for (int turn = 0; turn < 64; ++turn)
        OnCaller([] {});
      // Turns alone are no proof (closures posted one after another may share a turn):
      // the memory goes once every data buffer has come back to it.
      EXPECT_TRUE(net_test::WaitUntil(
          [&] {
            size_t holding = 0;
            OnCaller([&] { holding = zv_get_thread_task_memory_manager()->TaskCount(); });
            return holding == 0;
          },
          10))
          << "data buffers still out at teardown";
      OnCaller([&] {
        TaskMemoryFree::DestroyInstance();
        zv_uninit_thread_task_memory_manager();
      });
      zv_free_file_system(fs_);
      zv_fs_set_settings(TAG_FS_SETTINGS{});
    }
    HubFixture::TearDown();
  }

  // Makes a task as the task manager does (runs on the download thread): id, path
  // (taskDir_ or the fixture's folder), name, mode, URL, clock, then InitManager.
  // Owned by the fixture.
  P2spTask* Make(const std::string& url, const std::string& name, uint32_t mode = ZV_CREATE_TASK_MODE_NEW,
                 const std::function<void(P2spTask&)>& setup = {}) {
    P2spTask* task = nullptr;
    OnCaller([&] {
      auto t = std::make_unique<P2spTask>(ZV_TASK_TYPE_URL);
      t->SetTaskId(++next_id_);
      EXPECT_EQ(t->SetPath((taskDir_.empty() ? dir_.path() : taskDir_) + "/"), ZV_SUCCESS);
      if (!name.empty()) {
        EXPECT_EQ(t->SetFileName(name), ZV_SUCCESS);
      }
      t->SetCreateMode(mode);
      t->SetUrl(url);
      t->SetClock(clock_);
      if (setup)
        setup(*t);
      EXPECT_EQ(t->InitManager(), 0);
      task = t.get();
      tasks_.push_back(std::move(t));
    });
    return task;
  }
  // Stops and releases every task of the fixture (on the download thread).
  void ReleaseTasks() {
    for (auto& t : tasks_) Release(t.release());
    tasks_.clear();
  }
  // Stops (when running) and releases a task as the task manager does.
  static void Release(P2spTask* task) {
    task->StopTask(0);
    task->UnInitManager();
    delete task;
  }
  void Drop(P2spTask* task) {
    OnCaller([&] {
      for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->get() == task) {
          Release(it->release());
          tasks_.erase(it);
          return;
        }
      }
    });
  }
  int32_t Status(P2spTask* task) {
    int32_t s = -1;
    OnCaller([&] { s = task->GetTaskStatus(); });
    return s;
  }
  int32_t Error(P2spTask* task) {
    int32_t e = 0;
    OnCaller([&] { e = task->GetErrorCode(); });
    return e;
  }
  // Moves the clock on with real time (at least step ms a turn, more with jump_ms)
  // until cond holds on the download thread or seconds of real time passed.
  bool RunUntil(const std::function<bool()>& cond, int seconds = 120, uint64_t step_ms = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool done = false;
      OnCaller([&] { done = cond(); });
      if (done)
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      Advance(step_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The same with a step of its own for each turn: step() runs on the download thread
  // after cond() said no, and gives the milliseconds to move the clock on.
  bool RunUntilStepping(const std::function<bool()>& cond, const std::function<uint64_t()>& step,
                        int seconds = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      bool done = false;
      uint64_t ms = 0;
      OnCaller([&] {
        done = cond();
        if (!done)
          ms = step();
      });
      if (done)
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      Advance(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool WaitFinished(P2spTask* task, int seconds = 120, uint64_t step_ms = 20) {
    return RunUntil([task] { return task->IsTaskFinished(); }, seconds, step_ms);
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  // The bytes the task's data file holds (on the download thread).
  static uint64_t WrittenOf(P2spTask* task) {
    RangeQueue w;
    task->GetDataManager()->GetWritedRangeQueue(w);
    return w.AllRangeLength();
  }
  // Stops a running task once done holds (on the download thread) and releases it
  // once its record is saved; the written and received bytes at the stop.
  void StopWhen(P2spTask* task, const std::function<bool()>& done, uint64_t& written, uint64_t& received) {
    ASSERT_TRUE(RunUntil(done));
    OnCaller([&] {
      EXPECT_EQ(task->StopTask(0), ZV_SUCCESS);
      received = task->GetDispatcher()->GetRecvBytes();
    });
    ASSERT_TRUE(RunUntil([&] { return !task->GetDataManager()->GetDownloadFile().IsSaving(); }));
    OnCaller([&] { written = WrittenOf(task); });
    Drop(task);
  }
  // A gate held while less than wanted is written lets a little more through, for
  // what dropped connections took, but never a run's last part (a run of size bytes
  // that began when base bytes had passed): on a loaded machine the writes lag the
  // receives, and topping up until enough is written would let the whole file through.
  static void TopUpShortOfTheEnd(http_fakes::GatedRelay& gate, uint64_t base, uint64_t size) {
    if (gate.Passed() + 256 * 1024 <= base + size - size / 32)
      gate.TopUp(256 * 1024);
  }
  // Runs a new task on url until half of size is written, then stops it (StopWhen).
  // With a gate in front of the server, the gate lets a little more through each time
  // it holds while less is written, never the whole file between two looks.
  void StopAtHalf(const std::string& url, const std::string& name, uint64_t size, uint64_t& written,
                  uint64_t& received, const std::function<void(P2spTask&)>& setup = {},
                  http_fakes::GatedRelay* gate = nullptr) {
    P2spTask* first = Make(url, name, ZV_CREATE_TASK_MODE_NEW, setup);
    OnCaller([&] { EXPECT_EQ(first->StartTask(), ZV_SUCCESS); });
    StopWhen(
        first,
        [&] {
          if (WrittenOf(first) >= size / 2)
            return true;
          if (gate != nullptr)
            TopUpShortOfTheEnd(*gate, 0, size);
          return false;
        },
        written, received);
  }

  FsysTempDir cfgDir_;
  CidStoreLog cidStore_{[this](std::function<void()> fn) { OnCaller(std::move(fn)); }};
  fake_hub::FakeHub hub_;
  FsysTempDir dir_;
  std::string taskDir_;  // the folder of the tasks made; "" for dir_
  WheelClock clock_{caller_};
  TAG_FILE_SYSTEM* fs_ = nullptr;
  std::vector<std::unique_ptr<P2spTask>> tasks_;
  uint64_t next_id_ = 100;
  bool started_ = false;
};

// The fixture with a real nginx as well, started before the network thread with the
// options the test gives; without nginx installed the test is skipped (check
// IsSkipped() after this SetUp).
class NginxTaskFixture : public P2spFixture {
 protected:
  virtual http_fakes::NginxOptions NginxSetup() = 0;
  void BeforeNetStart() override {
    if (http_fakes::NginxFixture::Available())
      nginx_ok_ = nginx_.Start(NginxSetup());
  }
  void SetUp() override {
    P2spFixture::SetUp();
    if (HasFatalFailure())
      return;
    if (!http_fakes::NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx_ok_);
  }

  // The access log format the helpers below read: a run of a test tells its requests
  // from those of another run by the user agent its tasks send (nginx logs a request
  // only when it ends, which for a closed connection may be well after the close).
  static constexpr const char* kAccessLogFormat = "$request|$http_range|$body_bytes_sent|$status|$http_user_agent";
  // The fields of the access log's lines for requests of path, of the given user
  // agent only unless agent is empty.
  std::vector<std::vector<std::string>> LogLines(const std::string& path, const std::string& agent = "") {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : nginx_.AccessLines()) {
      if (line.find(path) == std::string::npos)
        continue;
      std::vector<std::string> parts;
      std::stringstream s(line);
      for (std::string p; std::getline(s, p, '|');) parts.push_back(p);
      if (parts.size() == 5 && (agent.empty() || parts[4] == agent))
        out.push_back(parts);
    }
    return out;
  }
  // Bytes nginx sent for requests of path (of one user agent unless agent is empty).
  uint64_t SentFor(const std::string& path, const std::string& agent = "") {
    uint64_t sum = 0;
    for (const auto& parts : LogLines(path, agent)) sum += std::stoull(parts[2]);
    return sum;
  }
  // Waits until the access log has stayed the same for a while.
  void SettleAccessLog() {
    size_t last = nginx_.AccessLines().size();
    for (int same = 0; same < 20;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      size_t now = nginx_.AccessLines().size();
      same = now == last ? same + 1 : 0;
      last = now;
    }
  }

  http_fakes::NginxFixture nginx_;
  bool nginx_ok_ = false;
};

}  // namespace p2sp_test
