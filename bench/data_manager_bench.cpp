// The data side of a single-file task against cp: 1 GiB of 64 KiB blocks from an
// in-memory source (random content, the hubs' block digests known, verification on)
// through P2spDataManager on the real file-system and data-checker threads to a file
// on the disk until the task hears NotifyTaskFinish(0), and cp of the same content
// from tmpfs to the same folder in the same run, sync before each. Printed: both
// times and their ratio (also against cp followed by sync, since the finish flushes
// the data file to disk before the rename), the bytes the checkers read back and the
// peak task data memory. The second run saves the config record every 200 ms.
//
// Run by hand: build/bench/data_manager_bench [--benchmark_filter=...]
// The folder written to is DATA_MANAGER_BENCH_DIR, else the build folder's tmp/.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <json/json.h>
#include <string>
#include <thread>

#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "engine_thread_harness.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

constexpr uint64_t kSize = 1ull << 30;
// The sizes divide evenly: 32 of these blocks fill one digest block, and 512 digest blocks fill
// the file, so no short block occurs at the end.
constexpr uint32_t kBlock = 65536;
constexpr uint64_t kHashBlock = 2 * 1024 * 1024;  // the block rule for 1 GiB
constexpr uint64_t kTaskId = 5;
constexpr uint32_t kMaxOutstanding = 256;  // received blocks in memory at most (16 MiB), as a pipe's budget

// Fills 1 GiB once with a xorshift sequence and keeps it for the life of the process. The fixed
// start value makes the content repeatable, and it must not be zero, since xorshift never leaves
// zero.
const std::string& Content() {
  static std::string s = [] {
    std::string c(kSize, '\0');
    uint64_t x = 0x243F6A8885A308D3ull;
    auto* p = reinterpret_cast<uint64_t*>(c.data());
    for (uint64_t i = 0; i < kSize / 8; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      p[i] = x;
    }
    return c;
  }();
  return s;
}

// One 20-byte SHA-1 for each 2 MiB, joined in file order: 512 digests, 10240 bytes. The result is
// cached, so the hashing happens once.
const std::string& Bcid() {
  static std::string b = [] {
    std::string out;
    for (uint64_t p = 0; p < kSize; p += kHashBlock) {
      uint8_t d[20];
      sha1_digest(Content().data() + p, kHashBlock, d);
      out.append(reinterpret_cast<char*>(d), 20);
    }
    return out;
  }();
  return b;
}

// Without the variable, the folder is tmp under the current working folder, so the place of the
// call decides which disk is measured. It is created if missing.
std::string Dir() {
  const char* env = std::getenv("DATA_MANAGER_BENCH_DIR");
  std::string d = env != nullptr ? env : std::filesystem::current_path().string() + "/tmp";
  std::filesystem::create_directories(d);
  return d;
}

// Supplies the precomputed digests, so the data manager has block digests to check against without
// asking a hub.
class Index : public TaskIndexInfo {
 public:
  std::string BCID() const override { return Bcid(); }
  uint32_t GCIDLevel() const override { return 100; }
};

// Stands as the origin of every block. It refuses to create pipes because the pump in
// RunDataManager hands the data over directly.
class Origin : public IResource {
 public:
  Origin() : IResource(nullptr, nullptr) { m_comeFrom = RCF_ORIGIN; }
  std::string GetResourceId() override { return "memory"; }
  int32_t GetResourceType() override { return 1; }
  bool IsSupportRange() override { return true; }
  bool GetCanDownloadRanges(RangeQueue& out) override {
    out += range(0, range::nlength);
    return true;
  }
  void GetTransferInfo(uint64_t* a, uint64_t* b) override { *a = *b = 0; }
  int32_t SubCreateDataPipe(IDataPipe**, DataPipeContext) override { return -1; }
  int32_t SubDeleteDataPipe(IDataPipe*) override { return -1; }
};

// Receives the data manager's events and keeps what the benchmark reports. The result and message
// are stored before done is set, so the main thread, which polls done, sees them complete.
class Task : public IDataManagerEvent {
 public:
  void NotifyTaskFinish(int code, std::string text) override {
    result = code;
    message = text;
    done.store(true);
  }
  void NotifyLoadCfg(int, bool) override {}
  void NotifyTaskInfoChanged(int) override {}
  void NotifyErrorBlock(IResource*, const range&) override { ++errors; }
  bool NotifyWholeOriginBlockError() override { return true; }
  int NotifyDataWritten(const RangeQueue&, uint32_t, uint64_t, uint64_t length, uint32_t) override {
    written += length;
    // A zero time point means not yet set, so only the first moment at which the written total
    // reaches the file size is kept.
    if (written >= kSize && allWritten.time_since_epoch().count() == 0)
      allWritten = std::chrono::steady_clock::now();
    return 0;
  }
  uint64_t written = 0;
  std::chrono::steady_clock::time_point allWritten{};
  void NotifyHasErrorBlock() override { ++errors; }
  void NotifyOriginErrorTooMuch() override {}
  std::atomic<bool> done{false};
  int result = -1;
  std::string message;
  int errors = 0;
};

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times one cp to a fresh target, with the flush to disk included when withSync is set. The sync
// before the clock starts keeps earlier unwritten data from slowing the copy. Returns -1 if cp
// fails, which the caller turns into a ratio of 0.
double TimeCp(const std::string& from, const std::string& to, bool withSync) {
  std::filesystem::remove(to);
  ::sync();
  auto t0 = std::chrono::steady_clock::now();
  std::string cmd = "cp '" + from + "' '" + to + "'";
  if (std::system(cmd.c_str()) != 0)
    return -1;
  if (withSync)
    ::sync();
  double t = Seconds(t0);
  std::filesystem::remove(to);
  return t;
}

struct Run {
  double seconds = 0;
  double writtenSeconds = 0;  // until the last byte reached the data file (before the finish's flush)
  uint64_t readBack = 0;
  uint64_t peakMemory = 0;
  int result = -1;
};

// Brings up the settings, threads and checkers, feeds the whole content through one data manager,
// and takes everything down again, so each run starts from fresh state. The result stays -1 if no
// finish is reported within the deadline.
Run RunDataManager(const std::string& target, int64_t saveIntervalMs) {
  Run run;
  Setting* setting = Setting::CreateInstance();
  Json::Value content;
  content["task_config"]["update_interval"] = Json::Int64(saveIntervalMs);
  setting->SetContent(content);
  std::filesystem::remove(target);
  zv_thread_manager_init();
  testing_threads::EngineThread download;
  download.Start(true);
  TAG_FILE_SYSTEM* fs = zv_alloc_file_system();
  // These are set for the calling thread, so they must run on the download thread, where the data
  // manager and the pump will look for them.
  download.Run([&] {
    zv_init_thread_task_memory_manager();
    zv_start_file_system_thread(fs);
    zv_set_thread_file_system(fs);
  });
  DataCheckerFactory::CreateInstance()->init();
  Task task;
  Index index;
  Origin origin;
  // Declared after the task, index and origin it is given, so they outlive it. It is created, used
  // and reset on the download thread.
  std::unique_ptr<P2spDataManager> dm;
  download.Run([&] {
    dm = std::make_unique<P2spDataManager>(&task, kTaskId, 0, true, &index);
    dm->Init();
    dm->SetFileName(target);
    dm->SetTaskSize(kSize);
  });
  ::sync();
  uint64_t next = 0;
  auto t0 = std::chrono::steady_clock::now();
  // One pass tops up the outstanding blocks and then posts itself again. Returning to the thread's
  // loop between passes lets completed writes be handled, which is what frees room for more.
  std::function<void()> pump = [&] {
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    uint32_t blocks = 0;
    uint64_t bytes = 0;
    mem->GetTaskUsage(kTaskId, &blocks, &bytes);
    run.peakMemory = std::max(run.peakMemory, bytes);
    // At most 32 blocks, 2 MiB, go in per pass, and none once 256 are held: with 250 outstanding,
    // only 6 are added.
    for (int i = 0; i < 32 && next < kSize && blocks < kMaxOutstanding; ++i, ++blocks) {
      char* b = data_memory_alloc_buffer(kTaskId, kBlock);
      std::memcpy(b, Content().data() + next, kBlock);
      dm->ComiteWriteOperator(&origin, &b, next, kBlock);
      next += kBlock;
    }
    // Memory is sampled again after the top-up, because the peak is most likely right after new
    // blocks are added.
    mem->GetTaskUsage(kTaskId, &blocks, &bytes);
    run.peakMemory = std::max(run.peakMemory, bytes);
    // Posting goes on after the last block is handed over, so memory is still sampled during the
    // final checks until the task finishes.
    if (!task.done.load())
      download.Post(pump);
  };
  download.Post(pump);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!task.done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run.seconds = Seconds(t0);
  run.writtenSeconds = std::chrono::duration<double>(task.allWritten - t0).count();
  download.Run([&] {
    run.result = task.result;
    // The read-back counts have to be taken before the reset below destroys the data manager that
    // gives access to the checkers.
    if (auto* c = dm->GetTaskChecker())
      run.readBack = c->GetBcidChecker()->BytesReadBack() + c->GetCidChecker()->BytesReadBack();
    dm.reset();
  });
  // The file-system thread stops only after the data manager is gone, and the task memory manager
  // goes on its own thread before that thread stops; the file system itself is freed last of
  // these.
  download.Run([&] { zv_stop_file_system_thread(fs); });
  DataCheckerFactory::ReleaseInstance();
  download.Run([&] { zv_uninit_thread_task_memory_manager(); });
  download.Stop();
  zv_free_file_system(fs);
  zv_thread_manager_uinit();
  Setting::ReleaseInstance();
  return run;
}

void BM_DataManagerAgainstCp(benchmark::State& state) {
  const int64_t saveInterval = state.range(0);
  std::string dir = Dir();
  std::string shm = "/dev/shm/data_manager_bench.src";
  {
    // The source lies on tmpfs, so cp reads from memory, as the task does, and the disk sees only
    // writes.
    std::ofstream f(shm, std::ios::binary | std::ios::trunc);
    f.write(Content().data(), static_cast<std::streamsize>(kSize));
  }
  // Computes the digests now, so that hashing the source doesn't fall inside the timed run.
  Bcid();
  for (auto _ : state) {
    double cp = TimeCp(shm, dir + "/cp.bin", false);
    double cpSync = TimeCp(shm, dir + "/cp.bin", true);
    Run run = RunDataManager(dir + "/task.bin", saveInterval);
    // Only the task's own time is reported as the iteration; the two copies and the comparison
    // below are left out.
    state.SetIterationTime(run.seconds);
    bool exact = false;
    {
      std::ifstream f(dir + "/task.bin", std::ios::binary);
      // Reads the whole file back for a byte-for-byte comparison. The extra parentheses keep the
      // line from being parsed as a function declaration.
      std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      exact = got == Content();
    }
    std::filesystem::remove(dir + "/task.bin");
    state.counters["finish_code"] = run.result;
    state.counters["file_exact"] = exact ? 1 : 0;
    state.counters["task_s"] = run.seconds;
    state.counters["all_written_s"] = run.writtenSeconds;
    state.counters["cp_s"] = cp;
    state.counters["cp_sync_s"] = cpSync;
    // Above 1 means slower than cp: 3 s against 2 s gives 1.5.
    state.counters["ratio_to_cp"] = cp > 0 ? run.seconds / cp : 0;
    state.counters["ratio_to_cp_sync"] = cpSync > 0 ? run.seconds / cpSync : 0;
    state.counters["read_back_MiB"] = static_cast<double>(run.readBack) / (1 << 20);
    state.counters["peak_task_memory_MiB"] = static_cast<double>(run.peakMemory) / (1 << 20);
  }
  std::filesystem::remove(shm);
}

}  // namespace

// The argument is the save interval in milliseconds. A single iteration is enough, as each moves 1
// GiB, and manual time makes the library use the value given to SetIterationTime.
BENCHMARK(BM_DataManagerAgainstCp)->Arg(10000)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
