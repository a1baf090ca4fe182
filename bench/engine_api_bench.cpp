// A sent engine API call against a ThreadHelper SEND in the same run: ZVGetTaskInfo
// crosses to the download thread through the command list and waits for the answer
// (the task layer's tick makes one or two per running task each second); the peer is
// the task layer's own cross-thread call, a message sent to a ThreadHelper worker.
// The ratio (engine call time over SEND time) is printed; the goal is at most 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine_settings.h"
#include "fsys_temp_dir.h"
#include "runtime/threads/ThreadHelper.h"
#include "service/downloadlib/zv_download_api.h"

namespace {

double g_engineNs = 0;
double g_sendNs = 0;

void PrintRatio() {
  if (g_engineNs > 0 && g_sendNs > 0)
    std::printf("ZVGetTaskInfo / ThreadHelper SEND round trip: %.2fx (%.0f ns / %.0f ns)\n", g_engineNs / g_sendNs,
                g_engineNs, g_sendNs);
}

class Engine {
 public:
  Engine() {
    auto set = [](TAG_ZV_STRING& s, const std::string& text) {
      s.str = text.c_str();
      s.length = static_cast<uint32_t>(text.size());
    };
    TAG_ZV_DOWNLOAD_LIB_INIT_PARAM param;
    set(param.appKey, m_key);
    set(param.appName, m_name);
    set(param.appVersion, m_name);
    set(param.peerId, m_name);
    set(param.guid, m_name);
    set(param.statSavePath, m_dir.path());
    set(param.statCfgSavePath, m_dir.path());
    EnsureEngineSettings(m_dir.path() + "/setting.cfg");
    m_ok = ZVInit(&param) == ZV_API_SUCCESS;
  }
  ~Engine() {
    if (m_ok)
      ZVUnInit();
  }
  bool ok() const { return m_ok; }

 private:
  FsysTempDir m_dir;
  std::string m_key = "YmVuY2g=";
  std::string m_name = "bench";
  bool m_ok = false;
};

void BM_EngineSentCall(benchmark::State& state) {
  Engine engine;
  if (!engine.ok()) {
    state.SkipWithError("ZVInit failed");
    return;
  }
  TAG_ZV_TASK_INFO_EX info;
  for (auto _ : state) {
    // No such task: the whole round trip runs and the task manager answers 9104.
    benchmark::DoNotOptimize(ZVGetTaskInfo(1000, &info));
  }
}
BENCHMARK(BM_EngineSentCall)->UseRealTime();

class Noop : public ThreadHelper::Msg {
 public:
  void handler() override { setResult(0); }
};

void BM_ThreadHelperSend(benchmark::State& state) {
  ThreadHelper worker;
  if (worker.init() != 0) {
    state.SkipWithError("ThreadHelper init failed");
    return;
  }
  for (auto _ : state) {
    ThreadHelper::MsgPtr msg(new Noop());
    benchmark::DoNotOptimize(worker.SEND(msg));
  }
  worker.uninit();
}
BENCHMARK(BM_ThreadHelperSend)->UseRealTime();

// Records each run's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions only the mean counts.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
        continue;
      const double ns = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond   ? 1e3
                                                     : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                                 : 1.0);
      if (run.benchmark_name().find("BM_EngineSentCall") == 0)
        g_engineNs = ns;
      else if (run.benchmark_name().find("BM_ThreadHelperSend") == 0)
        g_sendNs = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatio();
  return 0;
}
