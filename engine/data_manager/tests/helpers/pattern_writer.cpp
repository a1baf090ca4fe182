// pattern_writer DIR SIZE SEED: downloads DIR/pattern.bin of SIZE bytes as a task
// would, from a source that hands the pattern over in random blocks and random
// order, with a short record save interval and the tail file on, resuming from
// whatever an earlier run left. Exits 0 once the file is finished under its name,
// 2 on a failure. The kill -9 test kills it at a random moment.
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "file/dm_pattern.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "engine_thread_harness.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

std::atomic<int> g_end{-1};

class Listener : public IFileEventListener {
 public:
  void OnFileOpen(int32_t) override {}
  void OnFileWrite(TAG_WYR_FS_WRITEV_INFO*, uint32_t, uint64_t, uint64_t, uint32_t) override {}
  void OnFileOpFinish(int32_t code, const std::string& text) override {
    if (code != 0) std::fprintf(stderr, "pattern_writer: file job failed %d %s\n", code, text.c_str());
    g_end.store(code == 0 ? 0 : 2);
  }
  void OnLoadCfg(int32_t, bool) override {}
};

// Hands the pattern of [pos, pos + len) to the file.
void Give(DownloadFile& f, uint64_t pos, uint32_t len) {
  char* b = data_memory_alloc_buffer(dm_test::kTaskId, len);
  for (uint32_t i = 0; i < len; ++i) b[i] = dm_test::PatternByte(pos + i);
  RangeQueue fresh;
  f.reqWrite(&b, pos, len, fresh);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  std::string dir = argv[1];
  uint64_t size = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));

  Setting* settings = Setting::CreateInstance();
  Json::Value content;
  content["task_config"]["update_interval"] = 15;
  content["download_play"]["min_strategy_size"] = 0;
  content["download_play"]["max_tail_size"] = Json::Int64(size / 8);
  content["download_play"]["finish_percent"] = 70;
  settings->SetContent(content);

  zv_thread_manager_init();
  testing_threads::EngineThread thread;
  thread.Start(true);
  TAG_FILE_SYSTEM* fs = zv_alloc_file_system();
  Listener listener;
  TaskIndexInfo index;
  std::unique_ptr<DownloadFile> file;
  thread.Run([&] {
    zv_start_file_system_thread(fs);
    zv_set_thread_file_system(fs);
    zv_init_thread_task_memory_manager();
    file = std::make_unique<DownloadFile>(dm_test::kTaskId, 0, &listener, &index);
    file->SetSuffixMode(1);
    file->SetUrl("http://127.0.0.1/pattern.bin");
    file->SetFileName(dir + "/pattern.bin");
    file->loadCfg(false);
    file->setTailMode();
    file->SetFileSize(size);
  });
  // Until the file is finished: a few random blocks of what is missing each turn.
  while (g_end.load() < 0) {
    thread.Run([&] {
      if (file->IsFinished()) return;
      RangeQueue missing;
      RangeSubRangeQueue(range(0, size), file->GetRecvedRanges(), missing);
      if (missing.RangeQueueSize() == 0) {
        if (!file->IsIOBusy() && file->GetWriteFileBlockNum() == 0 &&
            file->GetWritedRanges().AllRangeLength() == size) {
          std::string hash(20, 'h');
          for (uint64_t i = 0; i < file->GetBlockCount(); ++i) {
            uint64_t pos = i * file->GetBlockSize();
            file->AddCalcedBcid(range(pos, std::min(file->GetBlockSize(), size - pos)), hash.data(), 20);
          }
          file->SetCalcedGcid(std::string(20, 'g'));
          file->SetCalcedCid(std::string(20, 'c'));
          file->onCheckResult();
        }
        return;
      }
      for (int i = 0; i < 8 && missing.RangeQueueSize() > 0; ++i) {
        const range& r = missing.Ranges()[rng() % missing.RangeQueueSize()];
        uint64_t pos = r.pos + rng() % r.length;
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(1 + rng() % 32768, r.end() - pos));
        Give(*file, pos, len);
        RangeSubRangeQueue(range(0, size), file->GetRecvedRanges(), missing);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int end = g_end.load();
  thread.Run([&] { file.reset(); });
  zv_stop_file_system_thread(fs);
  thread.Run([] { zv_uninit_thread_task_memory_manager(); });
  thread.Stop();
  zv_thread_manager_uinit();
  zv_free_file_system(fs);
  Setting::ReleaseInstance();
  return end;
}
