// The engine threads the command-line download drivers run on: the download thread
// (with the network thread and the DNS resolver), its task memory and the memory
// freeing, the file-system thread and the checker threads, set up and torn down in
// one order. With the task singletons, the task's own (crucial info, hub clients,
// content-id store) live on the download thread as well. And the process's CPU time,
// which the drivers report.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "PipeThread.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"

namespace bench {

// User plus system seconds of this process so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class EngineThreads {
 public:
  enum class Singletons { kNone, kTask };

  explicit EngineThreads(Singletons singletons) : m_singletons(singletons) {}
  ~EngineThreads() { Stop(); }
  EngineThreads(const EngineThreads&) = delete;
  EngineThreads& operator=(const EngineThreads&) = delete;

  // Starts every thread; false (with the reason on stderr) when one did not start.
  bool Start() {
    if (m_thread.Start() != 0) {
      std::fprintf(stderr, "the download thread did not start\n");
      return false;
    }
    m_started = true;
    m_fs = zv_alloc_file_system();
    int rc = -1;
    m_thread.Run([&] {
      zv_init_thread_task_memory_manager();
      TaskMemoryFree::CreateInstance();
      rc = zv_start_file_system_thread(m_fs);
      zv_set_thread_file_system(m_fs);
      if (m_singletons == Singletons::kTask) {
        TaskCrucialInfo::CreateInstance();
        HubClientsManager::CreateInstance();
        CidStoreDBManager::CreateInstance();
      }
    });
    if (rc != 0 || DataCheckerFactory::CreateInstance()->init(2) != 0) {
      std::fprintf(stderr, "the file-system or checker thread did not start\n");
      return false;
    }
    return true;
  }

  // Runs fn on the download thread and waits for it.
  void Run(std::function<void()> fn) { m_thread.Run(std::move(fn)); }

  // Tears everything down again, once the caller's task on the download thread is gone.
  // A few empty turns first let the answers the task's last calls posted run.
  void Stop() {
    if (!m_started) return;
    m_started = false;
    for (int turn = 0; turn < 8; ++turn) m_thread.Run([] {});
    m_thread.Run([&] {
      if (m_singletons == Singletons::kTask) {
        CidStoreDBManager::ReleaseInstance();
        HubClientsManager::ReleaseInstance();
        TaskCrucialInfo::ReleaseInstance();
      }
      zv_stop_file_system_thread(m_fs);
    });
    DataCheckerFactory::ReleaseInstance();
    // Closed connections give their buffers back once their withdrawn operations were
    // answered: the task memory goes after that (or after 5 s, with a word).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t holding = 0;
    for (;;) {
      m_thread.Run([&] { holding = zv_get_thread_task_memory_manager()->TaskCount(); });
      if (holding == 0 || std::chrono::steady_clock::now() >= until)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (holding != 0)
      std::fprintf(stderr, "data buffers of %zu tasks still out at the end\n", holding);
    m_thread.Run([] {
      TaskMemoryFree::DestroyInstance();
      zv_uninit_thread_task_memory_manager();
    });
    m_thread.Stop();
    zv_free_file_system(m_fs);
    m_fs = nullptr;
  }

 private:
  Singletons m_singletons;
  http_fakes::PipeThread m_thread;
  TAG_FILE_SYSTEM* m_fs = nullptr;
  bool m_started = false;
};

}  // namespace bench
