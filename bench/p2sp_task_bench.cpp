// The single-file task as a command-line downloader, for the download benchmark
// (p2sp_task_bench.sh): a P2spTask made as the task manager makes it (the URL task's
// maker, id, target, create mode, InitManager, then StartTask) downloads URL into
// TARGET on a download thread with the network, DNS, file-system and checker threads
// and the singletons the task reaches. No hub is reachable: every hub address is
// 127.0.0.1 at a port where nothing listens (a TCP socket bound there without listen
// refuses each connection), and names other than numeric addresses and "localhost" do
// not resolve, so the index and server queries fail at once and the origin alone
// delivers. Prints the wall time, the CPU seconds (user + system), the bytes received
// over the file size and, with --sha256, whether the file's SHA-256 is the given one.
// Exit code 0 when the task succeeded (and the digest matched).
//
//   p2sp_task_bench URL TARGET [SECONDS] [--sha256 HEX] [--data-buffer BYTES] [--pipe-buffer BYTES]
//
// --data-buffer sets the task's data memory byte limit ("P2P"/"data_buffer_size",
// 6 MiB unless set): the received bytes not yet on disk (and those the block digests
// hold) that the task allows before its sources wait. --pipe-buffer sets the pipes'
// largest read ("P2P"/"http_pipe_buffer", 65536 unless set).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/manager/TaskKindMakers.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "engine_threads.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/DnsNewParser.h"

namespace {

// Numeric IPv4 addresses and "localhost" only: no lookup leaves the machine.
int LoopbackOnly(const char* host, std::vector<WYR_IPADDR>* out, void*) {
  in_addr a{};
  if (std::strcmp(host, "localhost") == 0)
    a.s_addr = htonl(INADDR_LOOPBACK);
  else if (inet_pton(AF_INET, host, &a) != 1)
    return -2;  // EAI_NONAME
  WYR_IPADDR ip;
  ip.SetIPv4(a.s_addr);
  out->push_back(ip);
  return 0;
}

// A loopback TCP port that refuses every connection for as long as the socket lives:
// bound, never listening.
class ClosedPort {
 public:
  ClosedPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
  }
  ~ClosedPort() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Lower-case hex SHA-256 of a file's contents; empty when it cannot be read.
std::string FileSha256(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0)
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(f.gcount()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &n);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL TARGET [SECONDS] [--sha256 HEX] [--data-buffer BYTES] [--pipe-buffer BYTES]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::string target = argv[2];
  int seconds = 600;
  std::string want;
  long long dataBuffer = 0;
  int pipeBuffer = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sha256") == 0 && i + 1 < argc)
      want = argv[++i];
    else if (std::strcmp(argv[i], "--data-buffer") == 0 && i + 1 < argc)
      dataBuffer = std::strtoll(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--pipe-buffer") == 0 && i + 1 < argc)
      pipeBuffer = std::atoi(argv[++i]);
    else
      seconds = std::atoi(argv[i]);
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  ClosedPort closed;
  if (closed.port() == 0) {
    std::fprintf(stderr, "no closed loopback port\n");
    return 1;
  }
  Setting::CreateInstance();
  Json::Value content(Json::objectValue);
  for (const char* hub : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info",
                          "query_hub", "ed2k_hub"}) {
    content["server"][std::string(hub) + "_host"] = "127.0.0.1";
    content["server"][std::string(hub) + "_port"] = closed.port();
  }
  if (dataBuffer > 0)
    content["P2P"]["data_buffer_size"] = Json::Int64(dataBuffer);
  if (pipeBuffer > 0)
    content["P2P"]["http_pipe_buffer"] = pipeBuffer;
  Setting::GetInstance()->SetContent(content);
  DnsNewParser::SetLookupFunction(&LoopbackOnly, nullptr);

  bench::EngineThreads thread(bench::EngineThreads::Singletons::kTask);
  if (!thread.Start())
    return 1;

  P2spTask* task = nullptr;
  const double cpu0 = bench::CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  int32_t made = -1;
  thread.Run([&] {
    UrlTaskFields fields;
    fields.type = ZV_TASK_TYPE_URL;
    fields.url = url;
    task = static_cast<P2spTask*>(task_kind_makers().make_url_task(fields, nullptr));
    if (!task)
      return;
    task->SetTaskId(1);
    made = task->SetFileName(name);
    if (made == ZV_SUCCESS)
      made = task->SetPath(dir);
    task->SetCreateMode(ZV_CREATE_TASK_MODE_NEW);
    if (made == ZV_SUCCESS && task->InitManager() != 0)
      made = -1;
    if (made == ZV_SUCCESS)
      made = task->StartTask();
  });
  int32_t status = -1, code = made;
  bool done = made != ZV_SUCCESS;
  uint64_t received = 0, size = 0;
  const auto until = t0 + std::chrono::seconds(seconds);
  while (!done && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    thread.Run([&] {
      TAG_ZV_TASK_INFO_EX info;
      task->GetTaskInfo(&info);
      status = info.status;
      code = info.errorCode;
      size = info.fileSize;
      if (P2spDownloadDispatcher* d = task->GetDispatcher())
        received = d->GetRecvBytes();
      done = task->IsTaskFinished();
    });
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = bench::CpuSeconds() - cpu0;

  thread.Run([&] {
    if (task) {
      task->StopTask(0);
      task->UnInitManager();
      delete task;
    }
  });
  thread.Stop();
  DnsNewParser::SetLookupFunction(nullptr, nullptr);
  Setting::ReleaseInstance();

  const bool ok = done && status == ZV_TASK_STATUS_SUCCESS;
  bool digestOk = true;
  if (ok && !want.empty()) {
    digestOk = FileSha256(target) == want;
    if (!digestOk)
      std::fprintf(stderr, "task: the SHA-256 of %s differs from the given one\n", target.c_str());
  }
  std::printf("task: status %d code %d wall %.3f s cpu %.3f s received/size %.4f (%llu of %llu)%s\n", status, code,
              wall, cpu, size ? static_cast<double>(received) / static_cast<double>(size) : 0.0,
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(size),
              want.empty() ? "" : (digestOk ? " sha256 ok" : " sha256 differs"));
  return ok && digestOk ? 0 : 1;
}
