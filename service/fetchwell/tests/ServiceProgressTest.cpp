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
#include "fakes/file_bytes.h"
#include "runtime/codec/JsonHelper.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"
#include "service/tavm/tests/old_store_records.h"
#include "tmpfs_mount.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using namespace fwipc;

namespace {

using fakes::RandomBytes;
using fakes::ReadFile;
using fakes::Sha256;

constexpr int kExitOk = 0;
constexpr int32_t kStateCompleted = 3, kStateFailed = 4;
constexpr int32_t kCodeCompleted = -27;  // the task is completed: nothing changed

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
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
  // A connection to the service with the task layer started as the command line does.
  bool Connect(IpcClient* c) {
    if (home_.Open(c) != 0) return false;
    IpcDict ctx{{DSKeyContextAppVersion, IpcValue("1.0")},
                {DSKeyContextConfigPath, IpcValue(ConfigDir())},
                {DSKeyContextPeerId, IpcValue("0123456789AB005V")},
                {DSKeyContextDownloadPath, IpcValue(Dir())}};
    IpcArray res;
    return c->Call(kSelInitTAVM, {IpcValue(ctx)}, &res, 30000) == 0;
  }
  // The code a per-task call on one id answers; 1 when there was no answer.
  int32_t Answer(const char* sel, uint32_t id) {
    IpcClient c;
    IpcArray res;
    int32_t code = 1;
    if (Connect(&c) && c.Call(sel, {IpcValue(IpcArray{IpcValue(id)})}, &res, 30000) == 0 && !res.empty())
      res[0].GetI32(&code);
    return code;
  }
  Info TaskInfo(uint32_t id) {
    Info info;
    IpcClient c;
    IpcArray res;
    if (!Connect(&c)) return info;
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

// A finished download is left as it is: pause and resume of it through the service
// answer that it is completed and change nothing, and nothing is fetched again.
TEST_F(ServiceProgress, PauseAndResumeOfACompletedTaskChangeNothingAndSaySo) {
  const std::string bytes = RandomBytes(300 * 1024 + 1, 22);
  ASSERT_TRUE(nginx_.AddFile("/files/c.bin", bytes));
  ASSERT_TRUE(StartNginx(""));
  const uint32_t id = Add(nginx_.Url("/files/c.bin"));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Until([&] { return TaskInfo(id).state == kStateCompleted; })) << "the download did not complete";
  const size_t before = SettledLines();
  for (const char* sel : {kSelPauseTasks, kSelResumeTasks, kSelPauseTasks, kSelResumeTasks}) {
    EXPECT_EQ(Answer(sel, id), kCodeCompleted) << sel;
    EXPECT_EQ(TaskInfo(id).state, kStateCompleted) << sel;
  }
  EXPECT_EQ(SettledLines(), before) << "the completed file was asked for again:\n" << nginx_.AccessLog();
  EXPECT_EQ(ReadFile(Dir() + "/c.bin"), bytes);
}

// The service killed after the engine finished a download but before the task layer
// stored it as completed (the store put back as it was before the finish): the task
// comes back completed from the file on disk, and nothing is fetched again.
TEST_F(ServiceProgress, ATaskFinishedOnDiskButNotStoredAsCompletedIsCompletedAfterARestart) {
  const std::string bytes = RandomBytes(2 * 1024 * 1024 + 3, 23);
  ASSERT_TRUE(nginx_.AddFile("/files/f.bin", bytes));
  ASSERT_TRUE(StartNginx("256k"));
  const uint32_t id = Add(nginx_.Url("/files/f.bin"));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Until([&] { return TaskInfo(id).done >= bytes.size() / 4; })) << "the download made no progress";
  // The store of a running task whose size is known, as a kill leaves it.
  KillService();
  const std::string saved = home_.path() + "/store-before-the-finish";
  std::filesystem::create_directories(saved);
  for (const auto& e : std::filesystem::directory_iterator(ConfigDir()))
    if (e.path().filename().string().rfind("tavm_map.db", 0) == 0)
      std::filesystem::copy_file(e.path(), saved / e.path().filename());
  ASSERT_EQ(RunCli({"resume", std::to_string(id)}).exit, kExitOk);
  CliRun rest = RunCli({"follow", std::to_string(id)});
  ASSERT_EQ(rest.exit, kExitOk) << rest.out << rest.err;
  ASSERT_EQ(ReadFile(Dir() + "/f.bin"), bytes);
  KillService();
  for (const auto& e : std::filesystem::directory_iterator(ConfigDir()))
    if (e.path().filename().string().rfind("tavm_map.db", 0) == 0) std::filesystem::remove(e.path());
  for (const auto& e : std::filesystem::directory_iterator(saved))
    std::filesystem::copy_file(e.path(), ConfigDir() / e.path().filename());
  const size_t before = SettledLines();
  CliRun again = RunCli({"resume", std::to_string(id)});
  EXPECT_EQ(again.exit, kExitOk) << again.out << again.err;
  EXPECT_TRUE(Until([&] { return TaskInfo(id).state == kStateCompleted; })) << "the task did not come back completed";
  EXPECT_EQ(SettledLines(), before) << "the finished file was asked for again:\n" << nginx_.AccessLog();
  EXPECT_EQ(ReadFile(Dir() + "/f.bin"), bytes);
}

// The old release's task store beside the configuration: the service started on it
// and killed at once keeps every imported task (they are all written before the old
// store moves aside), and a second start imports nothing twice.
TEST_F(ServiceProgress, AKillRightAfterTheOldStoreImportLosesNoTask) {
  constexpr uint32_t kTasks = 60;
  const std::string dl = home_.path() + "/old";
  std::filesystem::create_directories(dl);
  std::filesystem::create_directories(home_.path() + "/config");
  std::vector<std::string> records;
  for (uint32_t i = 1; i <= kTasks; ++i) {
    tavm_test::OldRecord r;
    r.id = i;
    r.folder = dl;
    r.name = "old" + std::to_string(i) + ".bin";
    r.url = "http://127.0.0.1:9/old" + std::to_string(i) + ".bin";
    r.state = 2;  // paused
    records.push_back(r.Bytes());
  }
  {
    std::ofstream out(home_.path() + "/config/tavm_task_store.dat", std::ios::binary);
    out << tavm_test::Store(records);
  }
  auto listed = [&] {
    CliRun r = RunCli({"--json", "list"});
    EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
    size_t n = 0;
    for (size_t at = r.out.find("\"id\""); at != std::string::npos; at = r.out.find("\"id\"", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(listed(), kTasks);
  KillService();
  EXPECT_FALSE(Exists(home_.path() + "/config/tavm_task_store.dat")) << "the old store was not moved aside";
  EXPECT_EQ(listed(), kTasks) << "imported tasks were lost by the kill";
}

// A full disk stops the download with its code; once there is space again the resume
// keeps what the record claimed (it was flushed, it is on disk) and asks only for the
// rest.
TEST_F(ServiceProgress, AFullDiskFailureKeepsTheFlushedRecordAndTheDataForTheResume) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "6m");
  dir_ = mnt.path();
  const std::string bytes = RandomBytes(4 * 1024 * 1024 + 99, 24);
  ASSERT_TRUE(nginx_.AddFile("/files/d.bin", bytes));
  // Capped, so that the disk fills over many writes and the first ones land whole.
  ASSERT_TRUE(StartNginx("256k"));
  const std::string filler = mnt.file("filler");
  {
    std::ofstream f(filler, std::ios::binary);
    f << std::string(3 * 1024 * 1024 + 512 * 1024, 'f');
    ASSERT_TRUE(static_cast<bool>(f));
  }
  const uint32_t id = Add(nginx_.Url("/files/d.bin"));
  ASSERT_NE(id, 0u);
  Info info;
  ASSERT_TRUE(Until([&] {
    info = TaskInfo(id);
    return info.state == kStateFailed;
  })) << "the task did not fail on the full disk";
  EXPECT_EQ(info.error, 111085);
  const uint64_t claimed = ClaimedTrue(Dir(), "d.bin", bytes);
  EXPECT_GT(claimed, 0u) << "the failure left a record that claims nothing";
  // What the task had written when it failed (its last information) is what the
  // record claims: the save at the failure landed on the full disk.
  EXPECT_EQ(claimed, info.done);
  std::filesystem::remove(filler);
  const size_t before = SettledLines();
  ASSERT_EQ(RunCli({"resume", std::to_string(id)}).exit, kExitOk);
  CliRun rest = RunCli({"follow", std::to_string(id)});
  EXPECT_EQ(rest.exit, kExitOk) << rest.out << rest.err;
  EXPECT_EQ(ReadFile(Dir() + "/d.bin"), bytes);
  const uint64_t endGame = 5 * 256 * 1024;
  EXPECT_LE(SentFor("/files/d.bin", before), bytes.size() - claimed + endGame) << nginx_.AccessLog();
}

}  // namespace
#endif
