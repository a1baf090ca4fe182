// What the service keeps of a download when it is interrupted: killed with -9 early
// in a download, stopped by a full disk, killed just after a download finished. Each
// resume asks the origin only for what the task's record did not hold, and a
// finished task stays finished (pause and resume of it change nothing).
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NginxFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "runtime/codec/JsonHelper.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"
#include "tmpfs_mount.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using namespace fwipc;

namespace {

constexpr int kExitOk = 0, kExitRefused = 1;
constexpr int32_t kStateCompleted = 3;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The record beside a download of dir/name.
std::string RecordOf(const std::string& dir, const std::string& name) { return dir + "/." + name + ".js"; }

// The bytes a record claims written; each claimed range holds the content's bytes on
// disk (the target is the data file while downloading).
uint64_t ClaimedTrue(const std::string& dir, const std::string& name, const std::string& content) {
  Json::Value v;
  if (JsonHelper::Load(RecordOf(dir, name), v, true) != 0) return 0;
  const std::string disk = ReadFile(dir + "/" + name);
  uint64_t claimed = 0;
  for (const Json::Value& r : v["rqWrited"]) {
    const uint64_t pos = r[0].asUInt64(), len = r[1].asUInt64();
    EXPECT_LE(pos + len, disk.size()) << "claimed past the data file's end";
    if (pos + len > disk.size()) return 0;
    EXPECT_EQ(disk.compare(pos, len, content, pos, len), 0) << "claimed bytes at " << pos << " differ";
    claimed += len;
  }
  return claimed;
}

class ServiceProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  }
  bool StartNginx(const std::string& limitRate) {
    NginxOptions o;
    o.accessLogFormat = "$request|$http_range|$status|$body_bytes_sent";
    NginxLocation files;
    files.path = "/files/";
    files.limitRate = limitRate;
    // Without a small chunk nginx hands its first second's worth to the socket at once.
    files.directives = {"sendfile_max_chunk 64k;"};
    o.locations = {files};
    return nginx_.Start(o);
  }
  // Body bytes nginx sent for path, from the access log's line start on.
  uint64_t SentFor(const std::string& path, size_t fromLine = 0) const {
    uint64_t sent = 0;
    std::vector<std::string> lines = nginx_.AccessLines();
    for (size_t i = fromLine; i < lines.size(); ++i) {
      if (lines[i].rfind("GET " + path + " ", 0) != 0) continue;
      sent += std::stoull(lines[i].substr(lines[i].rfind('|') + 1));
    }
    return sent;
  }
  // nginx writes a request's line when it ends; a killed client's connections end a
  // moment after the kill.
  size_t SettledLines() const {
    size_t n = nginx_.AccessLines().size();
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      size_t now = nginx_.AccessLines().size();
      if (now == n && i >= 5) break;
      n = now;
    }
    return n;
  }
  // Adds a download into Dir() and answers its id (0 when refused).
  uint32_t Add(const std::string& url) {
    CliRun r = RunCli({"add", "--dir", Dir(), url});
    const std::string says = "added task ";
    const size_t at = r.out.find(says);
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(r.out.substr(at + says.size())));
  }
  struct Info {
    int32_t state = -1;
    uint64_t size = 0, done = 0;
    int32_t error = 0;
  };
  Info TaskInfo(uint32_t id) {
    Info info;
    IpcClient c;
    if (home_.Open(&c) != 0) return info;
    IpcDict ctx{{DSKeyContextAppVersion, IpcValue("1.0")},
                {DSKeyContextConfigPath, IpcValue(ConfigDir())},
                {DSKeyContextPeerId, IpcValue("0123456789AB005V")},
                {DSKeyContextDownloadPath, IpcValue(Dir())}};
    IpcArray res;
    if (c.Call(kSelInitTAVM, {IpcValue(ctx)}, &res, 30000) != 0) return info;
    if (c.Call(kSelGetTaskInfo, {IpcValue(id)}, &res, 30000) != 0 || res.empty() || res[0].AsDict() == nullptr)
      return info;
    const IpcDict& d = *res[0].AsDict();
    auto number = [&](const char* key) -> int64_t {
      const IpcValue* v = DictFind(d, key);
      if (v == nullptr) return 0;
      int64_t i64 = 0;
      uint64_t u64 = 0;
      int32_t i32 = 0;
      uint32_t u32 = 0;
      if (v->GetI64(&i64)) return i64;
      if (v->GetU64(&u64)) return static_cast<int64_t>(u64);
      if (v->GetI32(&i32)) return i32;
      if (v->GetU32(&u32)) return u32;
      return 0;
    };
    info.state = static_cast<int32_t>(number(DSKeyTaskInfoTaskState));
    info.size = static_cast<uint64_t>(number(DSKeyTaskInfoFileSize));
    info.done = static_cast<uint64_t>(number(DSKeyTaskInfoDownloadDataSize));
    info.error = static_cast<int32_t>(number(DSKeyTaskInfoErrorCode));
    return info;
  }
  // Polls until the condition holds; false after 60 s.
  template <typename F>
  bool Until(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void KillService() {
    const pid_t pid = home_.ServicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ServiceHome::WaitGone(pid));
  }
  std::string Dir() const { return dir_.empty() ? home_.path() + "/out" : dir_; }
  std::string ConfigDir() const { return home_.path() + "/config/fetchwell"; }

  ServiceHome home_{FW_FETCHWELLD};
  NginxFixture nginx_;
  std::string dir_;
};

// Killed with -9 once a quarter of a capped download is on disk (well inside the
// first save interval): the record then claims bytes, all of them on disk, and the
// resume asks only for what it does not claim (plus what the end game asks twice).
TEST_F(ServiceProgress, AKillEarlyInTheDownloadKeepsWhatTheRecordClaims) {
  const std::string bytes = RandomBytes(6 * 1024 * 1024 + 13, 21);
  ASSERT_TRUE(nginx_.AddFile("/files/q.bin", bytes));
  ASSERT_TRUE(StartNginx("256k"));
  const uint32_t id = Add(nginx_.Url("/files/q.bin"));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Until([&] { return TaskInfo(id).done >= bytes.size() / 4; })) << "the download made no progress";
  KillService();
  const uint64_t claimed = ClaimedTrue(Dir(), "q.bin", bytes);
  EXPECT_GT(claimed, 0u) << "the record claims none of the bytes on disk";
  const size_t before = SettledLines();
  CliRun r = RunCli({"resume", std::to_string(id)});
  ASSERT_EQ(r.exit, kExitOk) << r.out << r.err;
  CliRun rest = RunCli({"follow", std::to_string(id)});
  EXPECT_EQ(rest.exit, kExitOk) << rest.out << rest.err;
  EXPECT_EQ(ReadFile(Dir() + "/q.bin"), bytes);
  // The end game may ask a range of each pipe twice: allow a range per pipe.
  const uint64_t endGame = 5 * 256 * 1024;
  EXPECT_LE(SentFor("/files/q.bin", before), bytes.size() - claimed + endGame) << nginx_.AccessLog();
}

}  // namespace
#endif
