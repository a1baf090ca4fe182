// How the single-file task comes back from what interrupts a download: a file whose
// size changed on the server between two runs, a full disk, and a process killed with
// -9 a few times over. Each ends with the server's file exact on disk.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "TestFiles.h"
#include "engine/data_manager/file/ConfigRecord.h"
#include "kill9_harness.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/codec/JsonHelper.h"
#include "tmpfs_mount.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxOptions;

class P2spRecovery : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.accessLogFormat = kAccessLogFormat;
    options.locations = {
        {.path = "/files/"},
        {.path = "/slow/", .limitRate = "2m"},
        // Without a small chunk nginx hands its first 2 MiB to the socket at once.
        {.path = "/paced/", .limitRate = "1m", .directives = {"sendfile_max_chunk 64k;"}},
        {.path = "/crawl/", .limitRate = "256k", .directives = {"sendfile_max_chunk 16k;"}},
    };
    return options;
  }
  // Makes a task whose file goes to dir instead of the fixture's folder.
  P2spTask* MakeIn(const std::string& dir, const std::string& url, const std::string& name, uint32_t mode) {
    taskDir_ = dir;
    P2spTask* task = Make(url, name, mode);
    taskDir_.clear();
    return task;
  }
};

// What a config record claims to be written is on disk with the content's bytes.
void ExpectRecordTrue(const std::string& target, const std::string& content) {
  Json::Value v;
  ASSERT_EQ(JsonHelper::Load(ConfigRecordName(target), v, true), 0) << "the record cannot be read";
  RangeQueue written;
  JsonHelper::GetRangeQueue(v, "rqWrited", &written);
  // The data file is the target itself unless the record names the suffixed one.
  const bool suffixed = v.isMember("Suffix") && v["Suffix"].asInt() == 1;
  const std::string disk = ReadWhole(suffixed ? DownloadFile::GetDataFileNameWithSuffix(target) : target);
  for (const range& r : written.Ranges()) {
    ASSERT_LE(r.end(), disk.size()) << "claimed past the data file's end";
    EXPECT_EQ(disk.compare(r.pos, r.length, content, r.pos, r.length), 0) << "written bytes at " << r.pos;
  }
}

// The bytes a record claims written (0 without a record); each claim holds the
// content's bytes on disk.
uint64_t RecordClaims(const std::string& target, const std::string& content) {
  if (!Exists(ConfigRecordName(target)))
    return 0;
  ExpectRecordTrue(target, content);
  Json::Value v;
  if (JsonHelper::Load(ConfigRecordName(target), v, true) != 0)
    return 0;
  RangeQueue written;
  JsonHelper::GetRangeQueue(v, "rqWrited", &written);
  return written.AllRangeLength();
}

// The bytes a record claims written, read while its writer may be saving it: 0 when
// there is none or it does not read whole.
uint64_t ClaimsNow(const std::string& target) {
  Json::Value v;
  if (!Exists(ConfigRecordName(target)) || JsonHelper::Load(ConfigRecordName(target), v, true) != 0)
    return 0;
  RangeQueue written;
  JsonHelper::GetRangeQueue(v, "rqWrited", &written);
  return written.AllRangeLength();
}

// ---- A size changed on the server between two runs ----

struct SizeChangeCase {
  const char* name;
  uint64_t after;       // the server's new size (the first run's is 8 MiB, of which it writes half)
  bool keepValidator;   // the record has the origin's validator (else an older record)
  // The new size is cut further to end inside the written run from byte 0, so that
  // every byte the resume asks for lies past the new end.
  bool insideWritten = false;
};

class P2spSizeChange : public P2spRecovery, public ::testing::WithParamInterface<SizeChangeCase> {};

TEST_P(P2spSizeChange, TheResumeDropsTheOldDataAndFetchesTheNewFileWholeFromTheOrigin) {
  const SizeChangeCase& c = GetParam();
  const std::string before = http_fakes::MakeFile(8 * 1024 * 1024, 41);
  ASSERT_TRUE(nginx_.AddFile("/slow/s.bin", before));
  // The origin's bytes go through a gate that holds them before the whole file went
  // through: the first run cannot finish before it is stopped at half, however slowly
  // this machine runs it.
  http_fakes::GatedRelay gate(nginx_.port(), before.size() - before.size() / 16);
  const std::string url = gate.Url("/slow/s.bin");
  uint64_t written = 0, received = 0;
  StopAtHalf(url, "s.bin", before.size(), written, received, {}, &gate);
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, before.size()) << "the first run finished";
  gate.Open();
  if (!c.keepValidator) {
    Json::Value v;
    ASSERT_EQ(JsonHelper::Load(ConfigRecordName(Path("s.bin")), v, true), 0);
    ASSERT_TRUE(v.isMember("OriginValidator"));
    v.removeMember("OriginValidator");
    ASSERT_EQ(JsonHelper::Save(ConfigRecordName(Path("s.bin")), v, true), 0);
  }
  uint64_t newSize = c.after;
  if (c.insideWritten) {
    // The written run from byte 0, as the record claims it: the first run's pipes write
    // apart, so half of the file written does not mean the first 2 MiB are.
    Json::Value v;
    ASSERT_EQ(JsonHelper::Load(ConfigRecordName(Path("s.bin")), v, true), 0);
    RangeQueue claimed;
    JsonHelper::GetRangeQueue(v, "rqWrited", &claimed);
    ASSERT_FALSE(claimed.Ranges().empty());
    const range& head = claimed.Ranges()[0];
    ASSERT_EQ(head.pos, 0u) << "the first run wrote nothing from byte 0";
    ASSERT_GT(head.length, 2u * 4096) << "the first run wrote too little from byte 0";
    newSize = std::min(newSize, head.length - 4096 + 77);
  }
  const std::string after = http_fakes::MakeFile(newSize, 42);
  ASSERT_TRUE(nginx_.AddFile("/slow/s.bin", after));
  P2spTask* second = Make(url, "s.bin", ZV_CREATE_TASK_MODE_CONTINUE,
                         [](P2spTask& t) { t.SetOriginUserAgent("resumed"); });
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(second)) << "the resumed download did not end";
  EXPECT_EQ(Status(second), ZV_TASK_STATUS_SUCCESS) << Error(second);
  OnCaller([&] { EXPECT_TRUE(second->IsOnlyUseOrigin()); });
  const std::string got = ReadWhole(Path("s.bin"));
  EXPECT_EQ(got.size(), after.size());
  EXPECT_EQ(Sha256(got), Sha256(after)) << "the file mixes two versions";
  EXPECT_GE(SentFor("/slow/s.bin", "resumed"), after.size()) << "old bytes were kept";
}

INSTANTIATE_TEST_SUITE_P(All, P2spSizeChange,
                         ::testing::Values(SizeChangeCase{"SmallerWithValidator", 6 * 1024 * 1024 + 77, true},
                                           SizeChangeCase{"SmallerOlderRecord", 6 * 1024 * 1024 + 77, false},
                                           SizeChangeCase{"LargerOlderRecord", 9 * 1024 * 1024 + 5, false},
                                           // Every request of the resumed task starts past the
                                           // new end: the server answers 416 alone.
                                           SizeChangeCase{"ShorterThanWrittenWithValidator", 2 * 1024 * 1024 + 77, true, true},
                                           SizeChangeCase{"ShorterThanWrittenOlderRecord", 2 * 1024 * 1024 + 77, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A data file that cannot be opened ----

// The record is there but its data file cannot be opened (a folder stands in its
// place): the resume fails with 111128 before it asks the origin for anything.
TEST_F(P2spRecovery, AResumeWhoseDataFileCannotBeOpenedFailsBeforeAnyRequest) {
  const std::string content = http_fakes::MakeFile(8 * 1024 * 1024, 45);
  ASSERT_TRUE(nginx_.AddFile("/slow/u.bin", content));
  // Through the gate: the first run cannot finish (and take its record away) before
  // it is stopped at half.
  http_fakes::GatedRelay gate(nginx_.port(), content.size() - content.size() / 16);
  const std::string url = gate.Url("/slow/u.bin");
  uint64_t written = 0, received = 0;
  StopAtHalf(url, "u.bin", content.size(), written, received, {}, &gate);
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, content.size()) << "the first run finished";
  gate.Open();
  const std::string data = DownloadFile::GetDataFileNameWithSuffix(Path("u.bin"));
  const std::string inPlace = std::filesystem::exists(data) ? data : Path("u.bin");
  ASSERT_TRUE(std::filesystem::exists(inPlace));
  ASSERT_TRUE(std::filesystem::exists(ConfigRecordName(Path("u.bin"))));
  std::filesystem::remove(inPlace);
  std::filesystem::create_directory(inPlace);
  P2spTask* second = Make(url, "u.bin", ZV_CREATE_TASK_MODE_CONTINUE,
                          [](P2spTask& t) { t.SetOriginUserAgent("unopenable"); });
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(second)) << "the resume did not end";
  EXPECT_EQ(Status(second), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(Error(second), 111128);
  Drop(second);
  SettleAccessLog();
  EXPECT_TRUE(LogLines("/slow/u.bin", "unopenable").empty()) << "the origin was asked";
}

// ---- A full disk ----

TEST_F(P2spRecovery, AFullDiskFailsWith111085AndTheSystemsTextAndAResumeCompletesOnceThereIsSpace) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "5m");
  const std::string content = http_fakes::MakeFile(4 * 1024 * 1024 + 99, 51);
  ASSERT_TRUE(nginx_.AddFile("/files/d.bin", content));
  const std::string filler = mnt.file("filler");
  {
    std::ofstream f(filler, std::ios::binary);
    f << std::string(2 * 1024 * 1024 + 512 * 1024, 'f');
    ASSERT_TRUE(static_cast<bool>(f));
  }
  const std::string target = mnt.file("d.bin");
  P2spTask* first = MakeIn(mnt.path(), nginx_.Url("/files/d.bin"), "d.bin", ZV_CREATE_TASK_MODE_NEW);
  OnCaller([&] { EXPECT_EQ(first->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(first)) << "the task stayed downloading on a full disk";
  EXPECT_EQ(Status(first), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(Error(first), 111085);
  ASSERT_TRUE(RunUntil([&] { return !first->GetDataManager()->GetDownloadFile().IsSaving(); }));
  Drop(first);
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.texts["Status"], "failure");
  // The file layer's text of the failing step: "file_system-<step>-<errno>".
  const std::string text = r.texts["SystemErrInfo"];
  EXPECT_EQ(text.rfind("file_system-", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.rfind('-') + 1), std::to_string(ENOSPC)) << text;
  if (Exists(ConfigRecordName(target))) {
    ExpectRecordTrue(target, content);
  }

  // Space comes back: the task resumes from what it kept and completes.
  std::filesystem::remove(filler);
  P2spTask* second = MakeIn(mnt.path(), nginx_.Url("/files/d.bin"), "d.bin", ZV_CREATE_TASK_MODE_CONTINUE);
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(second)) << "the resumed download did not end";
  EXPECT_EQ(Status(second), ZV_TASK_STATUS_SUCCESS) << Error(second);
  EXPECT_EQ(Sha256(ReadWhole(target)), Sha256(content));
}

// ---- The record on the save interval ----

std::atomic<uint64_t> g_recordClockMs{1000000};
uint64_t RecordClock() { return g_recordClockMs.load(); }

// The data file's clock held still, then moved past the save interval: the record
// claims the first bytes written at once, stays as it was while the clock stands
// (more bytes written meanwhile), and claims more after the first write past the
// interval. No real time is assumed.
TEST_F(P2spRecovery, TheRecordClaimsTheFirstBytesAtOnceAndMoreOnceTheSaveIntervalPassed) {
  constexpr int64_t kIntervalMs = 1000;
  SetSetting("task_config", "update_interval", kIntervalMs);
  DownloadFile::SetClockForTest(&RecordClock);
  const std::string content = http_fakes::MakeFile(3 * 1024 * 1024 + 7, 63);
  ASSERT_TRUE(nginx_.AddFile("/crawl/i.bin", content));
  P2spTask* task = Make(nginx_.Url("/crawl/i.bin"), "i.bin", ZV_CREATE_TASK_MODE_NEW);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  const std::string target = Path("i.bin");
  auto written = [&] {
    RangeQueue w;
    task->GetDataManager()->GetWritedRangeQueue(w);
    return w.AllRangeLength();
  };
  uint64_t first = 0;
  ASSERT_TRUE(RunUntil([&] {
    first = RecordClaims(target, content);
    return first > 0 || written() >= content.size() / 2;
  })) << "the download stopped";
  ASSERT_GT(first, 0u) << "no record of the first bytes";
  uint64_t writtenSince = 0;
  ASSERT_TRUE(RunUntil([&] {
    writtenSince = written();
    return writtenSince >= first + 256 * 1024;
  })) << "the download stopped";
  ASSERT_TRUE(RunUntil([&] { return !task->GetDataManager()->GetDownloadFile().IsSaving(); }));
  EXPECT_EQ(RecordClaims(target, content), first) << "saved before the interval passed";
  g_recordClockMs += kIntervalMs + 1;
  uint64_t later = 0;
  EXPECT_TRUE(RunUntil([&] {
    later = RecordClaims(target, content);
    return later >= writtenSince || task->IsTaskFinished();
  })) << "no save once the interval passed";
  EXPECT_GE(later, writtenSince);
  DownloadFile::SetClockForTest(nullptr);
  ASSERT_TRUE(WaitFinished(task));
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS) << Error(task);
}

// ---- Killed with -9 ----

constexpr const char* kUrlEnv = "FW_P2SP_KILL9_URL";
constexpr const char* kDirEnv = "FW_P2SP_KILL9_DIR";
constexpr int64_t kSaveIntervalMs = 200;
constexpr uint32_t kOriginPipes = 2;

// A temporary folder in /dev/shm (tmpfs), removed with the object.
class ShmDir {
 public:
  ShmDir() {
    char tmpl[] = "/dev/shm/fw_p2sp_kill9_XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = made != nullptr ? made : "";
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ProgressFile(const std::string& dir) { return dir + "/progress"; }

// The written byte count a writer last reported, 0 before its first report.
uint64_t ReportedProgress(const std::string& dir) {
  std::ifstream f(ProgressFile(dir));
  uint64_t n = 0;
  f >> n;
  return n;
}

// The writer the kill -9 test starts and kills: resumes from the record when there is
// one, downloads, and reports the written bytes after every turn (written whole to a
// side file, then renamed over the report).
class P2spKill9Writer : public P2spFixture {};

TEST_F(P2spKill9Writer, DownloadsReportingProgress) {
  const char* url = std::getenv(kUrlEnv);
  if (url == nullptr)
    GTEST_SKIP() << "run by the kill -9 test";
  const std::string dir = std::getenv(kDirEnv);
  SetSetting("task_config", "update_interval", kSaveIntervalMs);
  SetSetting("origin", "origin_max_pipe_count", kOriginPipes);
  const std::string target = dir + "/k.bin";
  const uint32_t mode = Exists(ConfigRecordName(target)) ? ZV_CREATE_TASK_MODE_CONTINUE : ZV_CREATE_TASK_MODE_NEW;
  taskDir_ = dir;
  P2spTask* task = Make(url, "k.bin", mode);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  // The task's clock follows real time here: the save interval is real time too.
  bool done = false;
  auto last = std::chrono::steady_clock::now();
  const auto until = last + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < until) {
    uint64_t writtenNow = 0;
    OnCaller([&] {
      RangeQueue w;
      task->GetDataManager()->GetWritedRangeQueue(w);
      writtenNow = w.AllRangeLength();
      done = task->IsTaskFinished();
    });
    {
      std::ofstream f(ProgressFile(dir) + ".new");
      f << writtenNow << "\n";
    }
    std::rename((ProgressFile(dir) + ".new").c_str(), ProgressFile(dir).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = std::chrono::steady_clock::now();
    Advance(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
    last = now;
  }
  ASSERT_TRUE(done) << "the download did not end";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS) << Error(task);
}

TEST_F(P2spRecovery, KilledAFewTimesResumesRefetchingAtMostASaveIntervalsWorthEachTime) {
  if (std::getenv(kUrlEnv) != nullptr)
    GTEST_SKIP() << "inside the writer";
  const std::string content = http_fakes::MakeFile(4 * 1024 * 1024, 61);
  ASSERT_TRUE(nginx_.AddFile("/paced/k.bin", content));
  // The target on tmpfs: a save's sync there takes no time, so what a kill loses is
  // the task's own doing, not a loaded disk's.
  ShmDir dir;
  ASSERT_FALSE(dir.path().empty());
  setenv(kUrlEnv, nginx_.Url("/paced/k.bin").c_str(), 1);
  setenv(kDirEnv, dir.path().c_str(), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> writer = {"--gtest_filter=P2spKill9Writer.*", "--gtest_brief=1"};
  constexpr int kKills = 3;
  // Per kill: what nginx had sent by then (settled access log) and what the record
  // left behind claimed. A resume asks for everything the record does not claim, so
  // what it can fetch a second time is at most what was sent but not claimed then.
  uint64_t allowance = 0, claimedBefore = 0;
  for (int round = 0; round < kKills; ++round) {
    // Killed once a further quarter of the file is written and this run's record claims
    // more than the last one left: a writer killed late can have written up to the next
    // mark already, and a resume that reaches it at once would be killed before it saved.
    // The last writer's report goes first, so that only this one's counts.
    const uint64_t mark = content.size() * static_cast<uint64_t>(round + 1) / (kKills + 1);
    std::remove(ProgressFile(dir.path()).c_str());
    kill9::RunEnd end = kill9::SpawnAndKillWhen(self, writer, 120000, [&] {
      return ReportedProgress(dir.path()) >= mark && ClaimsNow(dir.path() + "/k.bin") > claimedBefore;
    });
    ASSERT_TRUE(end.started);
    ASSERT_TRUE(end.killed) << "round " << round << " ended by itself with " << end.exit_code;
    ASSERT_GE(ReportedProgress(dir.path()), mark) << "round " << round << " made no progress";
    SettleAccessLog();
    const uint64_t claimed = RecordClaims(dir.path() + "/k.bin", content);
    EXPECT_GT(claimed, claimedBefore) << "round " << round << ": the record kept nothing of what it wrote";
    claimedBefore = claimed;
    const uint64_t sentByNow = SentFor("/paced/k.bin");
    allowance += sentByNow - std::min(sentByNow, claimed);
  }
  kill9::RunEnd last = kill9::SpawnAndWait(self, writer, 120000);
  unsetenv(kUrlEnv);
  unsetenv(kDirEnv);
  EXPECT_FALSE(last.killed) << "the last run did not end";
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_EQ(Sha256(ReadWhole(dir.path() + "/k.bin")), Sha256(content));
  SettleAccessLog();
  const uint64_t sent = SentFor("/paced/k.bin");
  EXPECT_LE(sent, content.size() + allowance) << ::testing::PrintToString(nginx_.AccessLines());
  RecordProperty("RefetchedBytes", std::to_string(sent - std::min<uint64_t>(sent, content.size())));
  RecordProperty("RefetchAllowance", std::to_string(allowance));
}

}  // namespace
}  // namespace p2sp_test
