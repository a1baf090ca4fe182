// DownloadThreads: the threads a whole download runs on in tests: a download thread
// (PipeThread, with the network thread and the resolver), the task data memory and
// its free list on it, the file-system thread and the data-checker threads. Start
// before the task is made on the thread; Stop after it is destroyed there.
#pragma once

#include "PipeThread.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"

namespace http_fakes {

class DownloadThreads {
 public:
  ~DownloadThreads() { Stop(); }
  // 0, or the first code that failed.
  int Start() {
    int rc = thread.Start();
    if (rc != 0)
      return rc;
    m_fs = zv_alloc_file_system();
    thread.Run([&] {
      zv_init_thread_task_memory_manager();
      TaskMemoryFree::CreateInstance();
      rc = zv_start_file_system_thread(m_fs);
      zv_set_thread_file_system(m_fs);
    });
    if (rc == 0)
      rc = DataCheckerFactory::CreateInstance()->init(2);
    m_started = true;
    return rc;
  }
  void Stop() {
    if (!m_started)
      return;
    m_started = false;
    thread.Run([&] { zv_stop_file_system_thread(m_fs); });
    DataCheckerFactory::ReleaseInstance();
    thread.Run([&] {
      TaskMemoryFree::DestroyInstance();
      zv_uninit_thread_task_memory_manager();
    });
    thread.Stop();
    zv_free_file_system(m_fs);
    m_fs = nullptr;
  }

  PipeThread thread;

 private:
  TAG_FILE_SYSTEM* m_fs = nullptr;
  bool m_started = false;
};

}  // namespace http_fakes
