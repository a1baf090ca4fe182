// The service socket: getTaskInfo round trips through the whole service side (client
// library frames, the server's executor, the bridge, a task layer of the tests' own)
// against a bare Unix-socket ping-pong of the same size in the same run; the task list
// of 1,000 and of 10,000 tasks in one answer; and the resident memory of an idle
// service process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "fakes/FakeTavm.h"
#include "fakes/ServiceHome.h"
#include "service/fetchwell/DSKey.h"
#include "service/fetchwell/Fetchwell.h"
#include "service/ipc/FetchwellProtocol.h"
#include "service/ipc/IpcClient.h"
#include "service/ipc/IpcSocketDir.h"

using namespace fwipc;
using namespace fwservice;

namespace {

double g_ping_ns = 0, g_call_ns = 0, g_list1000_ms = 0, g_real_ns = 0;
double g_ping_cpu_ns = 0, g_call_cpu_ns = 0;

// The CPU time of the whole process (every thread: both ends of the socket), ns.
double ProcessCpuNs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e9 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3;
}

// The process CPU per iteration since start, as the counter proc_cpu_ns.
void CountProcessCpu(benchmark::State& state, double start) {
  if (state.iterations() > 0)
    state.counters["proc_cpu_ns"] = (ProcessCpuNs() - start) / static_cast<double>(state.iterations());
}

// An echo over a Unix stream socket pair: the floor any call over the socket pays.
void BM_BareUnixPingPong(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("socketpair");
  std::thread echo([fd = sv[1]] {
    char buf[256];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0 || write(fd, buf, static_cast<size_t>(n)) != n) return;
    }
  });
  char msg[64] = {1};
  const double cpu = ProcessCpuNs();
  for (auto _ : state) {
    if (write(sv[0], msg, sizeof msg) != sizeof msg) break;
    size_t got = 0;
    while (got < sizeof msg) {
      ssize_t n = read(sv[0], msg + got, sizeof msg - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  CountProcessCpu(state, cpu);
  shutdown(sv[0], SHUT_RDWR);
  echo.join();
  close(sv[0]);
  close(sv[1]);
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The service side in this process over the tests' task layer.
struct InProcessService {
  InProcessService() : bridge(fakes::FakeTavmApi()), fetchwell(bridge, server) {
    fetchwell.Register();
    std::string why;
    dir = tmp.path() + "/run";
    IpcPrepareSocketDir(dir, &why);
    int fd = -1;
    IpcListenAt(IpcSocketPath(dir), &fd);
    server.Start(fd);
    client.Connect(IpcSocketPath(dir));
    IpcArray res;
    client.Call(kSelInitTAVM, {IpcValue(IpcDict{})}, &res);
  }
  ~InProcessService() {
    client.Close();
    server.Stop();
    fakes::FakeTavmDrain();
  }
  FsysTempDir tmp;
  std::string dir;
  DownloadManager bridge;
  IpcServer server;
  Fetchwell fetchwell;
  IpcClient client;
};

void BM_GetTaskInfoRoundTrip(benchmark::State& state) {
  fakes::FakeTavmReset();
  InProcessService s;
  IpcArray res;
  s.client.Call(kSelCreateTask, {IpcValue(IpcDict{{DSKeyCreateTaskURL, IpcValue("http://h/a")}})}, &res);
  const double cpu = ProcessCpuNs();
  const uint64_t direct = s.server.direct_call_count();
  for (auto _ : state) {
    if (s.client.Call(kSelGetTaskInfo, {IpcValue(uint32_t{1})}, &res) != 0) break;
    benchmark::DoNotOptimize(res);
  }
  CountProcessCpu(state, cpu);
  // Calls read by their own executor, not handed over by the I/O thread.
  if (state.iterations() > 0)
    state.counters["direct_share"] =
        static_cast<double>(s.server.direct_call_count() - direct) / static_cast<double>(state.iterations());
}

// getTaskInfo of a running task through the service program over the real task layer
// (and the task layer's fake engine): the read of a followed task's copy, with the
// refresh it asks for on the task-layer thread.
void BM_GetTaskInfoRealTaskLayer(benchmark::State& state) {
  fakes::ServiceHome home(FW_BENCH_FETCHWELLD);
  IpcClient c;
  if (home.Open(&c) != 0) return state.SkipWithError("no service");
  IpcArray res;
  c.Call(kSelInitTAVM, {IpcValue(IpcDict{{DSKeyContextConfigPath, IpcValue(home.path())}})}, &res);
  c.Call(kSelCreateTask,
         {IpcValue(IpcDict{{DSKeyCreateTaskURL, IpcValue("http://h/a")}, {DSKeyCreateTaskFilePath, IpcValue(home.path())},
                           {DSKeyCreateTaskFileName, IpcValue("a.bin")}})},
         &res);
  if (c.Call(kSelGetTaskInfo, {IpcValue(uint32_t{1})}, &res) != 0 || res.empty() || res[0].AsDict() == nullptr)
    return state.SkipWithError("no task");
  for (auto _ : state) {
    if (c.Call(kSelGetTaskInfo, {IpcValue(uint32_t{1})}, &res) != 0) break;
    benchmark::DoNotOptimize(res);
  }
  c.Close();
}

// getAllTasksInfo over state.range(0) tasks.
void BM_GetAllTasksInfo(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  fakes::FakeTavmReset();
  InProcessService s;
  for (size_t i = 0; i < n; ++i) {
    uint64_t id = 0;
    s.bridge.createTask({{DSKeyCreateTaskURL, IpcValue("http://h/" + std::to_string(i))}}, &id);
  }
  fakes::FakeTavmDrain();
  IpcArray res;
  for (auto _ : state) {
    if (s.client.Call(kSelGetAllTasksInfo, {}, &res) != 0) break;
    if (res.empty() || res[0].AsArray() == nullptr || res[0].AsArray()->size() != n)
      return state.SkipWithError("short task list");
  }
}

BENCHMARK(BM_BareUnixPingPong)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GetTaskInfoRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GetTaskInfoRealTaskLayer)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GetAllTasksInfo)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      double ns = r.GetAdjustedRealTime();
      if (r.time_unit == benchmark::kMillisecond) ns *= 1e6;
      auto cpu = r.counters.find("proc_cpu_ns");
      const double cpu_ns = cpu != r.counters.end() ? static_cast<double>(cpu->second) : 0;
      if (r.benchmark_name().find("BM_BareUnixPingPong") == 0) {
        g_ping_ns = ns;
        g_ping_cpu_ns = cpu_ns;
      }
      if (r.benchmark_name().find("BM_GetTaskInfoRoundTrip") == 0) {
        g_call_ns = ns;
        g_call_cpu_ns = cpu_ns;
      }
      if (r.benchmark_name().find("BM_GetTaskInfoRealTaskLayer") == 0) g_real_ns = ns;
      if (r.benchmark_name().find("BM_GetAllTasksInfo/1000/") == 0) g_list1000_ms = ns / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The resident memory of the service program, idle after one client came and went.
long IdleRssKib() {
  fakes::ServiceHome home(FW_BENCH_FETCHWELLD);
  IpcClient c;
  if (home.Open(&c) != 0) return -1;
  IpcArray res;
  c.Call(kSelInitTAVM, {IpcValue(IpcDict{{DSKeyContextConfigPath, IpcValue(home.path())}})}, &res);
  pid_t pid = c.peer_pid();
  c.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it settle
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long kib = -1;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
  return kib;
}

// The machine's one-minute load, printed beside the figures.
std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_ping_ns > 0 && g_call_ns > 0)
    printf("getTaskInfo round trip %.1f us, bare ping-pong %.1f us: %.2fx the bare speed (goal: at least 0.5x; load %s)\n",
           g_call_ns / 1000, g_ping_ns / 1000, g_ping_ns / g_call_ns, Load().c_str());
  if (g_ping_ns > 0 && g_real_ns > 0)
    printf("getTaskInfo of a running task over the real task layer %.1f us: %.2fx the bare speed (load %s)\n",
           g_real_ns / 1000, g_ping_ns / g_real_ns, Load().c_str());
  if (g_ping_cpu_ns > 0 && g_call_cpu_ns > 0)
    printf("CPU of both ends per round trip: getTaskInfo %.1f us, bare ping-pong %.1f us: %.2fx\n",
           g_call_cpu_ns / 1000, g_ping_cpu_ns / 1000, g_ping_cpu_ns / g_call_cpu_ns);
  if (g_list1000_ms > 0)
    printf("1,000 tasks listed in %.1f ms (goal: at most 50 ms; load %s)\n", g_list1000_ms, Load().c_str());
  long rss = IdleRssKib();
  printf("idle service (real task layer, fake engine) RSS: %.1f MiB (goal: at most 20 MiB)\n", rss / 1024.0);
  return 0;
}
