// The data file's write path and its record save against their peers, in one run:
//   1. 1 GiB in 64 KiB task-data blocks through DownloadFile::reqWrite into a file on
//      the disk until the written set is whole, against cp of the same content from
//      tmpfs (/dev/shm) to the same folder (sync before each);
//   2. the download thread's time per save of a 100 GiB file's record (saveCfg: a
//      snapshot; the file-system thread does the rest) against a synchronous
//      JsonHelper::Save of the same record.
// Prints the figures and the ratios (goals: at most 1.1 x cp; at most 1/10).
//   download_file_bench [folder on the disk, default .] [MiB, default 1024]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "engine_thread_harness.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kTask = 9;
constexpr uint32_t kBlock = 65536;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

class Listener : public IFileEventListener {
 public:
  void OnFileOpen(int32_t) override {}
  void OnFileWrite(TAG_WYR_FS_WRITEV_INFO*, uint32_t, uint64_t, uint64_t, uint32_t) override {}
  void OnFileOpFinish(int32_t code, const std::string& text) override {
    if (code != 0) std::fprintf(stderr, "file job failed: %d %s\n", code, text.c_str());
  }
  void OnLoadCfg(int32_t, bool) override {}
};

// The identity of a 100 GiB file: the hub's block hashes, 20 bytes per block.
class Index : public TaskIndexInfo {
 public:
  std::string BCID() const override { return bcid; }
  std::string CID() const override { return std::string(20, 'c'); }
  std::string GCID() const override { return std::string(20, 'g'); }
  std::string bcid;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  uint64_t total = mib * 1024 * 1024;
  bool writeOnly = argc > 3 && std::string(argv[3]) == "write";

  // The content, in tmpfs.
  std::string source = "/dev/shm/download_file_bench.src";
  int sfd = open(source.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (sfd < 0 || ftruncate(sfd, static_cast<off_t>(total)) != 0) {
    std::perror("source");
    return 1;
  }
  char* src = static_cast<char*>(mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, sfd, 0));
  for (uint64_t i = 0; i < total; i += 8) {
    uint64_t v = i * 0x9E3779B97F4A7C15ull;
    memcpy(src + i, &v, 8);
  }

  // cp from tmpfs to the folder.
  std::string cpTarget = folder + "/download_file_bench.cp";
  sync();
  auto c0 = Clock::now();
  std::string cmd = "cp " + source + " " + cpTarget;
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
  double cpSeconds = Seconds(c0, Clock::now());
  unlink(cpTarget.c_str());

  zv_thread_manager_init();
  testing_threads::EngineThread thread;
  thread.Start(true);
  TAG_FILE_SYSTEM* fs = zv_alloc_file_system();
  thread.Run([&] {
    zv_start_file_system_thread(fs);
    zv_set_thread_file_system(fs);
    zv_init_thread_task_memory_manager();
  });

  // The same bytes through reqWrite, at most 64 MiB received and not yet written.
  Listener listener;
  Index index;
  std::unique_ptr<DownloadFile> file;
  std::string target = folder + "/download_file_bench.data";
  unlink(target.c_str());
  unlink(DownloadFile::GetConfigName(target).c_str());
  thread.Run([&] {
    file = std::make_unique<DownloadFile>(kTask, 0, &listener, &index);
    file->SetFileName(target);
    file->SetFileSize(total);
  });
  sync();
  auto d0 = Clock::now();
  uint64_t next = 0;
  bool whole = false;
  while (!whole) {
    thread.Run([&] {
      // At most 8 MiB a turn, as a download thread takes its receives between the
      // file-system thread's answers.
      for (int n = 0; n < 128 && next < total && next - file->GetWritedRanges().AllRangeLength() < (64u << 20);
           ++n) {
        char* b = data_memory_alloc_buffer(kTask, kBlock);
        memcpy(b, src + next, kBlock);
        RangeQueue fresh;
        file->reqWrite(&b, next, kBlock, fresh);
        next += kBlock;
      }
      whole = file->GetWritedRanges().AllRangeLength() == total;
    });
  }
  double dfSeconds = Seconds(d0, Clock::now());
  thread.Run([&] { file.reset(); });
  unlink(target.c_str());
  unlink(DownloadFile::GetConfigName(target).c_str());

  // The record of a 100 GiB file: every block hash known, a written set of 20,000
  // ranges, the hub's block hashes.
  if (writeOnly) {
    std::printf("write %llu MiB: DownloadFile::reqWrite %.3f s, cp from tmpfs %.3f s, ratio %.2f x cp\n",
                static_cast<unsigned long long>(mib), dfSeconds, cpSeconds, dfSeconds / cpSeconds);
    std::fflush(stdout);
    std::_Exit(0);
  }
  const uint64_t big = 107374182400ull;
  std::string recordTarget = folder + "/download_file_bench_100g.data";
  index.bcid.assign(DownloadFile::GetBlockCountFromFileSize(big) * 20, 'b');
  double saveOnThread = 0, saveSync = 0;
  const int saves = 10;
  {
    // The record's state: a written set of 20,000 ranges, every block hash known,
    // the hub's block hashes; loaded from a record as a resumed task would.
    tagConfigEntity e;
    e.FileSize = static_cast<int64_t>(big);
    e.Url = "http://127.0.0.1/big.bin";
    for (uint64_t i = 0; i < 20000; ++i) e.rqWrited += range(i * 5000000, 2500000);
    e.rqCheckedBcid = RangeQueue(range(0, 2097152 * 100));
    e.CalcBcid.assign(DownloadFile::GetBlockCountFromFileSize(big) * 20, 'h');
    e.Bcid = index.bcid;
    e.Cid = std::string(20, 'c');
    e.Gcid = std::string(20, 'g');
    std::string path = DownloadFile::GetConfigName(recordTarget);
    auto s0 = Clock::now();
    for (int i = 0; i < saves; ++i) {
      // What a synchronous save does on the caller's thread: build and write.
      JsonHelper::Save(path, BuildConfigRecord(e, TailRecord(), false), true);
    }
    saveSync = Seconds(s0, Clock::now()) / saves;
    // A sparse data file of the size, so that the record's sets stand.
    int dfd = open(recordTarget.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (dfd < 0 || ftruncate(dfd, static_cast<off_t>(big)) != 0) std::perror("sparse data file");
    close(dfd);
    thread.Run([&] {
      file = std::make_unique<DownloadFile>(kTask, 0, &listener, &index);
      file->SetFileName(recordTarget);
      file->loadCfg(false);
    });
  }
  double saveOnFsThread = 0;
  for (int i = 0; i < saves; ++i) {
    thread.Run([&] {
      auto t0 = Clock::now();
      file->saveCfg();
      auto t1 = Clock::now();
      saveOnThread += Seconds(t0, t1);
      // Until the answer: the file-system thread is busy with the save (flush, text,
      // replacement) and writes posted behind it wait that long.
      while (file->IsSaving()) zv_dispatch_messages(0);
      saveOnFsThread += Seconds(t1, Clock::now());
    });
  }
  saveOnFsThread /= saves;
  saveOnThread /= saves;
  thread.Run([&] {
    while (file->IsSaving()) zv_dispatch_messages(0);
    file.reset();
  });
  unlink(DownloadFile::GetConfigName(recordTarget).c_str());
  unlink(recordTarget.c_str());

  zv_stop_file_system_thread(fs);
  thread.Run([] { zv_uninit_thread_task_memory_manager(); });
  thread.Stop();
  zv_thread_manager_uinit();
  zv_free_file_system(fs);
  munmap(src, total);
  close(sfd);
  unlink(source.c_str());

  std::printf("write %llu MiB: DownloadFile::reqWrite %.3f s (%.0f MiB/s), cp from tmpfs %.3f s (%.0f MiB/s), "
              "ratio %.2f x cp (goal <= 1.1)\n",
              static_cast<unsigned long long>(mib), dfSeconds, mib / dfSeconds, cpSeconds, mib / cpSeconds,
              dfSeconds / cpSeconds);
  std::printf("record of a 100 GiB file: download thread %.3f ms per save, synchronous JsonHelper::Save %.3f ms, "
              "ratio %.4f (goal <= 0.1); the file-system thread is busy %.3f ms per save\n",
              saveOnThread * 1000, saveSync * 1000, saveOnThread / saveSync, saveOnFsThread * 1000);
  return 0;
}
