// The threads the data side of a task runs on, for tests: a download thread (the
// message pool thread, with task data memory), the file-system thread and the
// data-checker thread with hash threads of its own. Start in SetUp, Stop in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine_thread_harness.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

class DataSideThreads {
 public:
  // Fails the calling test (fatally) when a thread cannot start.
  void Start(int32_t hashThreads) {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(download.Start(true), 0);
    fs_ = zv_alloc_file_system();
    int rc = -1;
    download.Run([&] {
      zv_init_thread_task_memory_manager();
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
    });
    ASSERT_EQ(rc, 0);
    factory = DataCheckerFactory::CreateInstance();
    ASSERT_EQ(factory->init(hashThreads), 0);
  }
  // before_stop runs on the download thread first (the test's objects end there);
  // then the file-system thread, the checker thread and the download thread stop.
  void Stop(const std::function<void()>& before_stop, uint64_t taskId) {
    download.Run([&] {
      if (before_stop)
        before_stop();
    });
    download.Run([&] {
      zv_stop_file_system_thread(fs_);
      zv_set_thread_file_system(nullptr);
    });
    DataCheckerFactory::ReleaseInstance();
    factory = nullptr;
    download.Run([&] {
      uint32_t blocks = 0;
      uint64_t bytes = 0;
      if (zv_get_thread_task_memory_manager()->GetTaskUsage(taskId, &blocks, &bytes) && blocks != 0)
        ADD_FAILURE() << "data buffers not given back: " << blocks;
      zv_uninit_thread_task_memory_manager();
    });
    download.Stop();
    zv_free_file_system(fs_);
    zv_thread_manager_uinit();
  }

  testing_threads::EngineThread download;
  DataCheckerFactory* factory = nullptr;

 private:
  TAG_FILE_SYSTEM* fs_ = nullptr;
};
