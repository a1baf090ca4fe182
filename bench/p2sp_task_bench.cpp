// The single-file task as a command-line downloader, for the download benchmark
// (dispatch_download_bench.sh): a P2spTask made, started and released as the task
// manager does, fetching URL from its origin alone (no hub is asked) into
// FOLDER/NAME, on a download thread with the network, DNS, file-system and checker
// threads. Prints the wall time, the CPU seconds (user + system) and the task's end.
// Exit code 0 when the task succeeded.
//
//   p2sp_task_bench URL FOLDER NAME [SECONDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "PipeThread.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s URL FOLDER NAME [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1], folder = argv[2], name = argv[3];
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 600;
  Setting::CreateInstance()->SetContent(Json::Value(Json::objectValue));
  http_fakes::PipeThread thread;
  if (thread.Start() != 0) {
    std::fprintf(stderr, "the download thread did not start\n");
    return 1;
  }
  TAG_FILE_SYSTEM* fs = zv_alloc_file_system();
  int rc = -1;
  thread.Run([&] {
    zv_init_thread_task_memory_manager();
    TaskMemoryFree::CreateInstance();
    rc = zv_start_file_system_thread(fs);
    zv_set_thread_file_system(fs);
    TaskCrucialInfo::CreateInstance();
  });
  if (rc != 0 || DataCheckerFactory::CreateInstance()->init(2) != 0) {
    std::fprintf(stderr, "the file-system or checker thread did not start\n");
    return 1;
  }

  std::unique_ptr<P2spTask> task;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  int32_t started = -1;
  thread.Run([&] {
    task = std::make_unique<P2spTask>(ZV_TASK_TYPE_URL);
    task->SetTaskId(1);
    task->SetPath(folder + "/");
    task->SetFileName(name);
    task->SetCreateMode(ZV_CREATE_TASK_MODE_NEW);
    task->SetUrl(url);
    task->SetAllowUseResource(1);  // the origin alone, as curl fetches it
    if (task->InitManager() == 0)
      started = task->StartTask();
  });
  bool done = started != ZV_SUCCESS;
  int32_t code = -1;
  const auto until = t0 + std::chrono::seconds(seconds);
  while (!done && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    thread.Run([&] {
      done = task->IsTaskFinished();
      code = task->GetErrorCode();
    });
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  int32_t status = -1;
  thread.Run([&] {
    status = task->GetTaskStatus();
    task->StopTask(0);
    task->UnInitManager();
    task.reset();
    TaskCrucialInfo::ReleaseInstance();
  });
  thread.Run([&] { zv_stop_file_system_thread(fs); });
  DataCheckerFactory::ReleaseInstance();
  thread.Run([&] {
    TaskMemoryFree::DestroyInstance();
    zv_uninit_thread_task_memory_manager();
  });
  thread.Stop();
  zv_free_file_system(fs);
  Setting::ReleaseInstance();

  std::printf("p2sp: status %d code %d wall %.3f s cpu %.3f s\n", status, code, wall, cpu);
  return status == ZV_TASK_STATUS_SUCCESS ? 0 : 1;
}
