// The engine's whole download path as a command-line downloader, for the download
// benchmark (dispatch_download_bench.sh): the URL's file through the HTTP resources
// and pipes, the task's dispatcher and the data manager into the target path, on a
// download thread with the network, DNS, file-system and checker threads. Prints the
// wall time, the CPU seconds (user + system) and the bytes received over the file
// size. Exit code 0 when the task succeeded. Mirrors are used only with the block
// digests, which the driver computes from a copy of the file as a hub would give them.
//
//   [FW_TLS_CA_FILE=ca.pem] dispatch_download_bench URL TARGET [SECONDS] [--bcid-of PATH] [--mirror URL]...
//                           [--pipe-buffer BYTES]
//
// --pipe-buffer sets the pipes' largest read ("P2P"/"http_pipe_buffer", 65536 unless set).
//
// With --paced, the driver serves FILE itself from loopback origins of its own that
// pace every connection at CAP KiB/s (nginx's limit_rate caps each request and lets a
// request's first second go at once, which many small ranges defeat): an origin,
// MIRRORS mirrors at the same cap and, when SLOW is not 0, one more mirror at SLOW KiB/s.
//
//   dispatch_download_bench --paced FILE CAP MIRRORS SLOW TARGET [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostileOrigin.h"
#include "TaskStandIn.h"
#include "engine_threads.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/zv_net_reactor.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s URL TARGET [SECONDS] [--bcid-of PATH] [--mirror URL]...\n"
                 "       %s --paced FILE CAP_KIB MIRRORS SLOW_KIB TARGET [SECONDS]\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::string url, target;
  int seconds = 600;
  std::vector<std::string> mirrors;
  http_fakes::TaskStandInOptions options;
  std::vector<std::unique_ptr<http_fakes::HostileOrigin>> origins;
  auto readFile = [](const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::make_shared<const std::string>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  if (std::strcmp(argv[1], "--paced") == 0) {
    if (argc < 7) {
      std::fprintf(stderr, "--paced needs FILE CAP_KIB MIRRORS SLOW_KIB TARGET\n");
      return 2;
    }
    std::shared_ptr<const std::string> file = readFile(argv[2]);
    const uint64_t cap = std::strtoull(argv[3], nullptr, 10) * 1024;
    const int count = std::atoi(argv[4]);
    const uint64_t slow = std::strtoull(argv[5], nullptr, 10) * 1024;
    target = argv[6];
    if (argc > 7)
      seconds = std::atoi(argv[7]);
    auto serve = [&](uint64_t rate) {
      origins.push_back(std::make_unique<http_fakes::HostileOrigin>());
      origins.back()->SetConcurrent();
      origins.back()->Script({http_fakes::HostileOrigin::ServePaced(file, rate)});
      return origins.back()->Url("/f.bin");
    };
    url = serve(cap);
    for (int i = 0; i < count; ++i) mirrors.push_back(serve(cap));
    if (slow != 0)
      mirrors.push_back(serve(slow));
    if (!mirrors.empty())
      options.bcid = http_fakes::BcidOf(*file);
  } else {
    url = argv[1];
    target = argv[2];
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--mirror") == 0 && i + 1 < argc) {
        mirrors.emplace_back(argv[++i]);
      } else if (std::strcmp(argv[i], "--bcid-of") == 0 && i + 1 < argc) {
        options.bcid = http_fakes::BcidOf(*readFile(argv[++i]));
      } else if (std::strcmp(argv[i], "--pipe-buffer") == 0 && i + 1 < argc) {
        Json::Value content;
        content["P2P"]["http_pipe_buffer"] = std::atoi(argv[++i]);
        Setting::CreateInstance()->SetContent(content);
      } else {
        seconds = std::atoi(argv[i]);
      }
    }
  }
  if (!mirrors.empty() && options.bcid.empty()) {
    std::fprintf(stderr, "mirrors need --bcid-of\n");
    return 2;
  }
  // A CA to trust for TLS origins (FW_TLS_CA_FILE), read when the network thread starts.
  if (const char* ca = std::getenv("FW_TLS_CA_FILE"))
    zv_net_set_tls_extra_ca_file(ca);
  bench::EngineThreads thread(bench::EngineThreads::Singletons::kNone);
  if (!thread.Start())
    return 1;

  std::unique_ptr<http_fakes::TaskStandIn> task;
  const double cpu0 = bench::CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  bool added = false;
  thread.Run([&] {
    task = std::make_unique<http_fakes::TaskStandIn>(target, DOWNLOAD_STRATEGY_COMMON, options);
    added = task->AddOrigin(url);
    for (const std::string& m : mirrors) added = added && task->AddMirror(m);
    if (added)
      task->Start();
  });
  int32_t code = -1;
  bool done = !added;
  uint64_t received = 0, size = 0;
  size_t pipes = 0, originPipes = 0;
  double allWritten = 0;  // seconds until every byte was in the data file
  const auto until = t0 + std::chrono::seconds(seconds);
  while (!done && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    thread.Run([&] {
      done = task->Finished();
      code = task->Code();
      received = task->Received();
      size = task->Size();
      pipes = task->MostPipes();
      originPipes = task->MostOriginPipes();
      if (allWritten == 0 && size != 0 && task->Written() >= size)
        allWritten = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = bench::CpuSeconds() - cpu0;

  thread.Run([&] { task.reset(); });
  thread.Stop();

  std::printf("engine: code %d wall %.3f s cpu %.3f s received/size %.4f (%llu of %llu) pipes %zu origin %zu written %.3f s\n", code, wall,
              cpu, size ? static_cast<double>(received) / static_cast<double>(size) : 0.0,
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(size), pipes, originPipes, allWritten);
  return done && code == 0 ? 0 : 1;
}
