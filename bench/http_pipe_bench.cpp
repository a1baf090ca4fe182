// One HttpDataPipe fetching a 1 GiB file from nginx on loopback (the file on tmpfs)
// into a sink that only frees each buffer, against `curl -o /dev/null` fetching the
// same URL in the same run. Reports both throughputs and CPU seconds (ours: this
// process; curl's: the child's), and the ratios pipe/curl. nginx's own CPU is in
// neither figure.
//
//   build/bench/http_pipe_bench
// Set FW_BENCH_BYTES to use another size (bytes).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "NginxFixture.h"
#include "PipeThread.h"
#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/http_sources/model/IResourceEvents.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/http/HttpResource.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"

namespace {

uint64_t BenchBytes() {
  const char* v = std::getenv("FW_BENCH_BYTES");
  return v != nullptr ? std::strtoull(v, nullptr, 10) : (1ull << 30);
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The task around the pipe: plain heap buffers, a sink that frees them, and the
// dispatcher's part that asks for the whole file and waits for its end.
class FreeingTask : public IDataMemoryManager,
                    public IDataMemoryFree,
                    public IDataManagerWriteData,
                    public IDataPipeEvents,
                    public IResourceEvents {
 public:
  bool CanAllocDataBuffer(uint32_t) override { return true; }
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t, const char*, int32_t) override {
    *buffer = new char[length];
    return 0;
  }
  int32_t FreeDataBuffer(char* buffer) override {
    delete[] buffer;
    return 0;
  }
  int32_t OutputDataAndReleaseBuffer(IResource*, char** buffer, uint64_t, uint32_t length) override {
    bytes += length;
    delete[] *buffer;
    *buffer = nullptr;
    return 0;
  }
  void OnCreatePipe(IDataPipe*) override {}
  void OnOpen(IDataPipe* pipe) override {
    RangeQueue whole(range(0, range::nlength));
    pipe->ChangeRanges(&whole);
  }
  void OnFailed(IDataPipe*, int32_t c) override {
    code = c;
    done = true;
  }
  void OnFileNotExist(IDataPipe*) override {
    code = -1;
    done = true;
  }
  void OnRecvData(IDataPipe*, const range&) override {}
  void OnAllDataRecved(IDataPipe*, const range&) override { done = true; }
  void OnHttpGetHeader(HttpResource*, int32_t, int32_t, RCPtr<HttpResponseHeader>, uint64_t) override {}
  void OnOriginPipeConnState(bool) override {}
  void OnFirstPipeGetResInfo(IResource*, bool, uint64_t, bool) override {}
  void AbandonResourceExpectOrigin() override {}
  void ResetFilesizeByCompress(uint64_t) override {}

  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> done{false};
  std::atomic<int32_t> code{0};
};

// A file of n bytes on tmpfs (made once, removed at exit).
std::string MakeTmpfsFile(uint64_t n) {
  static std::string path;
  if (!path.empty()) return path;
  path = "/dev/shm/fw_http_bench_" + std::to_string(::getpid()) + ".bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (uint64_t left = n; left > 0;) {
    uint64_t k = left < block.size() ? left : block.size();
    out.write(block.data(), static_cast<std::streamsize>(k));
    left -= k;
  }
  std::atexit([] { ::unlink(path.c_str()); });
  return path;
}

// curl's wall time and CPU seconds for the URL; false when curl failed.
bool RunCurl(const std::string& url, double* seconds, double* cpu) {
  double before = CpuSeconds(RUSAGE_CHILDREN);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-s", "-f", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = CpuSeconds(RUSAGE_CHILDREN) - before;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Argument: the pipe's largest read ("P2P"/"http_pipe_buffer"; 65536 is the default).
void BM_HttpPipeVsCurl(benchmark::State& state) {
  const uint64_t size = BenchBytes();
  Setting* settings = Setting::CreateInstance();
  Json::Value content;
  content["P2P"]["http_pipe_buffer"] = static_cast<Json::Int>(state.range(0));
  settings->SetContent(content);
  http_fakes::NginxFixture nginx;
  http_fakes::NginxOptions options;
  http_fakes::NginxLocation files;
  files.path = "/files/";
  files.root = "shm";
  options.locations = {files};
  std::string file = MakeTmpfsFile(size);
  // The served root links to the tmpfs file, so nginx reads it from memory.
  std::string root = nginx.Dir() + "/shm/files";
  std::string mk = "mkdir -p " + root + " && ln -sf " + file + " " + root + "/big.bin";
  if (std::system(mk.c_str()) != 0 || !nginx.Start(options)) {
    state.SkipWithError("nginx could not start");
    return;
  }
  std::string url = nginx.Url("/files/big.bin");
  http_fakes::PipeThread thread;
  if (thread.Start() != 0) {
    state.SkipWithError("threads could not start");
    return;
  }
  double pipeSeconds = 0, pipeCpu = 0, curlSeconds = 0, curlCpu = 0;
  for (auto _ : state) {
    if (!RunCurl(url, &curlSeconds, &curlCpu)) {
      state.SkipWithError("curl failed");
      break;
    }
    FreeingTask task;
    Uri uri;
    Uri::ParseUrl(url, uri);
    HttpResource* resource = nullptr;
    IDataPipe* pipe = nullptr;
    double cpuBefore = CpuSeconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    thread.Run([&] {
      resource = new HttpResource(&task, &task, uri, &task);
      resource->m_comeFrom = RCF_ORIGIN;
      DataPipeContext c{&task, &task, &task, &task};
      resource->CreateDataPipe(&pipe, c);
      pipe->Open();
    });
    while (!task.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pipeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pipeCpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    thread.Run([&] {
      resource->DeleteDataPipe(pipe);
      delete resource;
    });
    if (task.code != 0 || task.bytes != size) {
      state.SkipWithError("the pipe did not fetch the whole file");
      break;
    }
    state.SetIterationTime(pipeSeconds);
  }
  thread.Stop();
  Setting::ReleaseInstance();
  double mb = static_cast<double>(size) / (1 << 20);
  state.counters["pipe_MiBps"] = mb / pipeSeconds;
  state.counters["curl_MiBps"] = mb / curlSeconds;
  state.counters["throughput_ratio"] = curlSeconds / pipeSeconds;  // pipe speed / curl speed (goal >= 0.9)
  state.counters["pipe_cpu_s"] = pipeCpu;
  state.counters["curl_cpu_s"] = curlCpu;
  state.counters["cpu_ratio"] = curlCpu > 0 ? pipeCpu / curlCpu : 0;  // goal <= 1
}
BENCHMARK(BM_HttpPipeVsCurl)->Arg(65536)->Arg(262144)->Arg(1 << 20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
