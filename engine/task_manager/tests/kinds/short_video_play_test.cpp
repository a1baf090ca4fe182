// Play requests of the short-video task through the real play server, against nginx
// serving an MP4 the test writes: a player asking for the bytes from a position to the
// end gets exactly the file's bytes from there, the task turns its pipe to that
// position before it fetches anything in front of it, and it notes the delay of the
// first play once; a stopped task is not played, and its file is served only as far
// as the task wrote it, with the task's file size as its length. The first response
// head of a task has the play server look at its waiting sessions at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/data_manager/read/ISessionListener.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/task_manager/kinds/ShortVideoTask.h"
#include "engine/task_manager/manager/TaskKindMakers.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string Box(const char* type, const std::string& payload) {
  return Be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

// ftyp, moov, 1.5 MiB of media data, a trailing box.
std::string Movie() {
  return Box("ftyp", std::string(16, 'f')) + Box("moov", http_fakes::MakeFile(4000, 3)) +
         Box("mdat", http_fakes::MakeFile(1536 * 1024, 4)) + Box("free", std::string(1000, 't'));
}

// The short-video kind on the test's clock; the last task it made.
DispatchClock* g_clock = nullptr;
ShortVideoTask* g_made = nullptr;
Task* MakeOnTestClock(uint32_t appSeqId, const std::string& url, uint64_t taskId, int32_t totalParts,
                      int32_t previewParts, IGlobalInfo* manager) {
  Task* task =
      DefaultTaskKindMakers().make_short_video_task(appSeqId, url, taskId, totalParts, previewParts, manager);
  g_made = dynamic_cast<ShortVideoTask*>(task);
  if (g_made)
    g_made->SetClock(*g_clock);
  return task;
}

// One request of nginx's access log.
struct Logged {
  uint64_t startMs;      // when nginx took it
  uint64_t connection;
  uint64_t number;       // of the requests of its connection
  uint64_t from;         // first byte asked
  uint64_t sent;         // body bytes sent
};

std::vector<Logged> RequestsInOrder(const std::vector<std::string>& lines) {
  std::vector<Logged> out;
  for (const std::string& line : lines) {
    // "$msec|$request_time|$http_range|$connection|$connection_requests|$body_bytes_sent"
    std::stringstream s(line);
    std::string msec, took, rangeText, connection, number, sent;
    std::getline(s, msec, '|');
    std::getline(s, took, '|');
    std::getline(s, rangeText, '|');
    std::getline(s, connection, '|');
    std::getline(s, number, '|');
    std::getline(s, sent, '|');
    if (rangeText.rfind("bytes=", 0) != 0)
      continue;
    const auto ms = [](const std::string& seconds) {
      return static_cast<uint64_t>(std::stod(seconds) * 1000 + 0.5);
    };
    out.push_back({ms(msec) - ms(took), std::stoull(connection), std::stoull(number),
                   std::stoull(rangeText.substr(6)), std::stoull(sent)});
  }
  std::sort(out.begin(), out.end(), [](const Logged& a, const Logged& b) {
    return std::tie(a.startMs, a.connection, a.number) < std::tie(b.startMs, b.connection, b.number);
  });
  return out;
}

// A session that only names its request.
struct AskingSession : ISessionListener {
  void HandleDownload(int, const range&, const RangeQueue&, const RangeQueue&, const RangeQueue&,
                      long long&) override {}
  range GetRequestRange() override { return {1000, 0}; }
  int GetSessionId() override { return 7; }
  int GetReportId() override { return 0; }
  char* GetDataBuffer() override { return buffer; }
  char buffer[16] = {};
};

class ShortVideoPlay : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    // Slow enough that the task is far from the play position when the player asks.
    NginxLocation slow;
    slow.path = "/v/";
    slow.limitRate = "256k";
    // Paced from the first byte: nginx's rate limit lets a whole socket buffer go at once.
    slow.directives = {"sendfile_max_chunk 16k;"};
    NginxLocation fast;
    fast.path = "/fast/";
    options.locations = {slow, fast};
    options.accessLogFormat = "$msec|$request_time|$http_range|$connection|$connection_requests|$body_bytes_sent";
    return options;
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    g_clock = &clock_;
    g_made = nullptr;
    TaskKindMakers makers = DefaultTaskKindMakers();
    makers.make_short_video_task = &MakeOnTestClock;
    task_kind_set_makers(&makers);
    OnCaller([&] { manager_ = TaskManager::CreateInstance(); });
  }
  void TearDown() override {
    if (manager_) {
      OnCaller([&] {
        manager_->StopAllTask();
        TaskManager::ReleaseInstance();
        ReleaseSessionManager();
        session_manager_set_hooks(nullptr);
      });
    }
    task_kind_set_makers(nullptr);
    NginxTaskFixture::TearDown();
  }
  // A short video of the whole file (preview -1) or a preview, started.
  ShortVideoTask* Start(const std::string& url, int32_t preview, uint64_t& id) {
    const std::string folder = dir_.path();
    int32_t rc = -1;
    OnCaller([&] {
      TAG_VIDEO_TASK_PARAM p;
      p.url = url.c_str();
      p.path = folder.c_str();
      p.fileName = "v.mp4";
      p.totalParts = 4;
      p.previewParts = preview;
      rc = manager_->CreateShortVideoTask(&p, &id);
      if (rc == ZV_SUCCESS)
        rc = manager_->StartTask(id, 0);
    });
    EXPECT_EQ(rc, ZV_SUCCESS);
    return rc == ZV_SUCCESS ? g_made : nullptr;
  }
  // A task playing movie: nginx serves it slowly, a whole-file task is started on it
  // and waited for until the play server can serve it (its size is known and its data
  // file exists). The play URL is empty when any of it failed.
  struct Playing {
    ShortVideoTask* task = nullptr;
    uint64_t id = 0;
    std::string url;
  };
  Playing StartPlaying(const std::string& movie) {
    Playing play;
    if (!nginx_.AddFile("/v/v.mp4", movie)) {
      ADD_FAILURE() << "nginx cannot serve the movie";
      return play;
    }
    ShortVideoTask* task = Start(nginx_.Url("/v/v.mp4"), -1, play.id);
    if (!task)
      return play;
    const bool ready = RunUntil(
        [&] {
          return task->IndexInfo().HasFileSize() && task->GetDataManager() &&
                 Exists(task->GetDataManager()->GetDownloadFile().getDataFileName());
        },
        60, 5);
    EXPECT_TRUE(ready);
    if (!ready)
      return play;
    play.task = task;
    EXPECT_EQ(Do([&] { return manager_->GetLocalUrl(Path("v.mp4"), play.url); }), ZV_SUCCESS);
    return play;
  }
  // curl's exit code for a ranged GET of the play URL into out (and the answer's head
  // into head when given); the clock moves step_ms a turn meanwhile.
  int Play(const std::string& url, const std::string& rangeText, const std::string& out, uint64_t step_ms,
           const std::string& head = "") {
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread player([&] {
      const std::string cmd = "curl -s -f --max-time 60 -r " + rangeText + " -o '" + out + "'" +
                              (head.empty() ? std::string() : " -D '" + head + "'") + " '" + url + "'";
      rc = std::system(cmd.c_str());
      done = true;
    });
    const bool ended = RunUntil([&] { return done.load(); }, 90, step_ms);
    player.join();
    EXPECT_TRUE(ended);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  int32_t Do(const std::function<int32_t()>& fn) {
    int32_t rc = -1;
    OnCaller([&] { rc = fn(); });
    return rc;
  }
  uint64_t FirstPlayPeriod() { return stat_.Value("P2spTaskStat", "FirstDoPlayPeriod"); }

  TaskManager* manager_ = nullptr;
};

TEST_F(ShortVideoPlay, APlayerGetsTheBytesFromItsPositionFetchedBeforeAnythingInFront) {
  const std::string movie = Movie();
  const Playing play = StartPlaying(movie);
  ASSERT_FALSE(play.url.empty());
  EXPECT_EQ(FirstPlayPeriod(), 0u) << "no play yet";

  // Well past what the origin sent so far: 256 KiB at once, then 256 KiB a second.
  const uint64_t p = 1024 * 1024 + 12345;
  // Small steps: the pipes' 5 s time-outs stay longer than nginx's pauses.
  ASSERT_EQ(Play(play.url, std::to_string(p) + "-", Path("played.bin"), 5), 0) << play.url;
  EXPECT_TRUE(ReadWhole(Path("played.bin")) == movie.substr(p)) << "the file's bytes from the position";
  const uint64_t first = FirstPlayPeriod();
  EXPECT_GT(first, 0u) << "the clock moved between the start and the play";

  // A second play request does not count as the first.
  const uint64_t q = p + 1000;
  ASSERT_EQ(Play(play.url, std::to_string(q) + "-" + std::to_string(q + 99), Path("again.bin"), 5), 0);
  EXPECT_TRUE(ReadWhole(Path("again.bin")) == movie.substr(q, 100));
  EXPECT_EQ(FirstPlayPeriod(), first);

  // nginx's log, in the order it took the requests: one starts exactly at the play
  // position, and nothing in front of it is asked before all from it is.
  const std::vector<Logged> requests = RequestsInOrder(nginx_.AccessLines());
  auto at = std::find_if(requests.begin(), requests.end(), [&](const Logged& r) { return r.from == p; });
  ASSERT_NE(at, requests.end()) << nginx_.AccessLog();
  RangeQueue fetched;
  for (auto it = at; it != requests.end(); ++it) {
    if (it->from >= p) {
      fetched += range(it->from, it->sent);
      continue;
    }
    EXPECT_TRUE(fetched.IsContain(RangeQueue(range(p, movie.size() - p))))
        << "byte " << it->from << " was asked before the rest from the play position\n"
        << nginx_.AccessLog();
  }
}

TEST_F(ShortVideoPlay, AStoppedTaskIsNotPlayedAndItsFileOnlyAsFarAsItWrote) {
  const std::string movie = Movie();
  const Playing play = StartPlaying(movie);
  ASSERT_FALSE(play.url.empty());
  ShortVideoTask* task = play.task;
  // A play far ahead leaves a hole in the data file, in front of the play position.
  const uint64_t p = 1024 * 1024 + 12345;
  ASSERT_EQ(Play(play.url, std::to_string(p) + "-" + std::to_string(p + 9999), Path("played.bin"), 5), 0);
  EXPECT_TRUE(ReadWhole(Path("played.bin")) == movie.substr(p, 10000));
  std::string record;
  OnCaller([&] { record = task->GetDataManager()->GetDownloadFile().getConfigName(); });
  // The player may get the bytes before they reach the file; a stop drops what is not
  // written yet, and this is about what the stopped task wrote.
  ASSERT_TRUE(RunUntil(
      [&] {
        RangeQueue written;
        task->GetDataManager()->GetWritedRangeQueue(written);
        return written.IsContain(RangeQueue(range(p, 10000)));
      },
      60, 5));
  ASSERT_EQ(Do([&] { return manager_->StopTask(play.id, 0); }), ZV_SUCCESS);
  AskingSession session;
  EXPECT_EQ(Do([&] { return task->DoSessionDownload(&session); }), -1);

  // The stopped task's file is shorter on disk than the movie, but a player is told the
  // movie's length: the range's total is the task's file size.
  std::string dataFile;
  OnCaller([&] { dataFile = task->GetDataManager()->GetDownloadFile().getDataFileName(); });
  ASSERT_LT(ReadWhole(dataFile).size(), movie.size()) << "the task went on to the end before it stopped";
  ASSERT_EQ(Play(play.url, std::to_string(p) + "-", Path("stopped.bin"), 5, Path("stopped.head")), 0);
  const std::string head = ReadWhole(Path("stopped.head"));
  const std::string total = "/" + std::to_string(movie.size()) + "\r\n";
  const size_t at = head.find("Content-Range: bytes " + std::to_string(p) + "-");
  ASSERT_NE(at, std::string::npos) << head;
  EXPECT_EQ(head.compare(head.find("\r\n", at) - total.size() + 2, total.size(), total), 0) << head;
  const std::string served = ReadWhole(Path("stopped.bin"));
  EXPECT_GE(served.size(), 10000u);
  EXPECT_TRUE(served == movie.substr(p, served.size())) << "the bytes it wrote from the position";

  // The stop saves the progress record on the file thread, and a player may come
  // before it is on disk, which the removed record stands for. A file without a record
  // counts as whole, but the stopped task knows that the hole was never written.
  ASSERT_TRUE(RunUntil(
      [&] { return !task->GetDataManager()->GetDownloadFile().IsSaving() && Exists(record); }, 60, 5));
  ASSERT_EQ(::unlink(record.c_str()), 0);
  EXPECT_EQ(Play(play.url, std::to_string(p - 50000) + "-", Path("hole.bin"), 5), 22)
      << "curl -f on the 404 of bytes not there";
  EXPECT_TRUE(ReadWhole(Path("hole.bin")).empty());
}

// The play server's checks, counted through its stand-in (which runs no timer of its
// own): only the task's first head asks for one.
int g_checks = 0;
void CountCheck() { ++g_checks; }

TEST_F(ShortVideoPlay, TheFirstHeadHasThePlayServerCheckItsSessions) {
  const std::string movie = Movie();
  ASSERT_TRUE(nginx_.AddFile("/fast/v.mp4", movie));
  OnCaller([&] {
    g_checks = 0;
    SessionManagerHooks hooks;
    hooks.check_session = &CountCheck;
    session_manager_set_hooks(&hooks);
    AcquireSessionManager();
  });
  uint64_t id = 0;
  ShortVideoTask* task = Start(nginx_.Url("/fast/v.mp4"), -1, id);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(WaitFinished(task, 60, 20));
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("v.mp4"))), Sha256(movie));
  int checks = -1;
  OnCaller([&] { checks = g_checks; });
  EXPECT_EQ(checks, 1) << "once, after the first head; the later pipes' heads ask for none";
}

}  // namespace
}  // namespace p2sp_test
