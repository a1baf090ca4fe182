// Whole downloads of the single-file task from a real nginx on loopback, with the
// fake hub as index and server hub: the file, the task's end, its observers, its
// statistics and what is left on disk; a resume from the config record; and the ways
// a download fails, each ending in status 3 with its code instead of staying
// "downloading".
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/sha.h>

#include <utime.h>

#include <algorithm>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "engine/data_manager/file/ConfigRecord.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/net/zv_net_reactor.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxFixture;
using http_fakes::NginxOptions;

class P2spDownload : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.accessLogFormat = kAccessLogFormat;
    options.locations = {{.path = "/files/"}, {.path = "/slow/", .limitRate = "2m", .directives = {"sendfile_max_chunk 64k;"}}};
    return options;
  }
};

TEST_F(P2spDownload, IndexWithoutRecordDownloadsTheWholeFileFromTheOrigin) {
  const std::string content = http_fakes::MakeFile(3 * 1024 * 1024 + 17, 5);
  ASSERT_TRUE(nginx_.AddFile("/files/a.bin", content));
  EventLog log;
  P2spTask* task = Make(nginx_.Url("/files/a.bin"), "a.bin", ZV_CREATE_TASK_MODE_NEW,
                        [&](P2spTask& t) { t.AttachEvents(&log); });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
  int32_t error = -1;
  uint32_t report = 0;
  OnCaller([&] {
    error = task->GetErrorCode();
    report = task->GetReportId();
  });
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sha256(ReadWhole(Path("a.bin"))), Sha256(content));
  EXPECT_FALSE(Exists(Path("a.bin.zvtd"))) << "the unfinished name is left";
  const std::vector<std::string> expected = {"pre-start", "started", "size", "index-fail", "pre-success", "success"};
  std::vector<std::string> got = log.calls;
  // The origin's size and the index failure arrive in either order.
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  EXPECT_EQ(got.front(), "pre-start");
  EXPECT_EQ(got[1], "started");
  EXPECT_EQ(got[got.size() - 2], "pre-success");
  EXPECT_EQ(got.back(), "success");
  Drop(task);
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.texts["Status"], "success");
  EXPECT_EQ(r.values["ErrorCode"], 0u);
  EXPECT_EQ(r.values["DownloadSize"], content.size());
  EXPECT_NE(r.values["CrucialInfo1"] & 8u, 0u) << "the origin was added";
  EXPECT_EQ(r.taskStarts, 1);
  EXPECT_EQ(r.taskStops, 1);
  EXPECT_EQ(r.startMode, "new");
  EXPECT_EQ(r.startFileName, "a.bin");
  EXPECT_EQ(stat_.ById(static_cast<int32_t>(report)).key, "P2spTaskStat");
  // The finished file is recorded once in the content-id store, with the ids computed
  // from its data.
  std::vector<CidStoreLog::Entry> stored = cidStore_.Entries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].size, content.size());
  EXPECT_EQ(stored[0].cid.size(), 20u);
  EXPECT_EQ(stored[0].gcid.size(), 20u);
  EXPECT_EQ(stored[0].path, Path("a.bin"));
  EXPECT_EQ(stored[0].hubType, 0);
  // No config record or unfinished data file is left beside the file.
  for (const char* side : {".zvtd", ".tail"}) EXPECT_FALSE(Exists(Path(std::string("a.bin") + side))) << side;
  EXPECT_FALSE(Exists(Path(".a.bin.js")));
}

// Several times the task's receive budget (6 MiB): the block checker's held pieces
// must not starve the pipes.
TEST_F(P2spDownload, AFileLargerThanTheReceiveBudgetCompletes) {
  const std::string content = http_fakes::MakeFile(40 * 1024 * 1024 + 3, 11);
  ASSERT_TRUE(nginx_.AddFile("/files/big.bin", content));
  P2spTask* task = Make(nginx_.Url("/files/big.bin"), "big.bin", ZV_CREATE_TASK_MODE_NEW,
                        [](P2spTask& t) { t.SetAllowUseResource(1); });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 60, 1)) << "the download stalled";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("big.bin"))), Sha256(content));
}

TEST_F(P2spDownload, AResumedTaskFetchesOnlyWhatWasNotWritten) {
  const std::string content = http_fakes::MakeFile(8 * 1024 * 1024, 9);
  ASSERT_TRUE(nginx_.AddFile("/slow/b.bin", content));
  // The origin's bytes go through a gate that holds them before the whole file went
  // through: the first run cannot finish before it is stopped at half.
  http_fakes::GatedRelay gate(nginx_.port(), content.size() - content.size() / 16);
  const std::string url = gate.Url("/slow/b.bin");
  uint64_t writtenAtStop = 0, receivedAtStop = 0;
  StopAtHalf(url, "b.bin", content.size(), writtenAtStop, receivedAtStop, {}, &gate);
  ASSERT_LT(writtenAtStop, content.size()) << "the first run finished";
  gate.Open();
  // The resumed run's requests carry a user agent of their own: nginx logs a request
  // of the first run whose connection the stop closed only when it next writes, which
  // may be after the second run began.
  EventLog log;
  // What the record gave the resumed task, read in the turn its load was answered.
  RangeQueue loaded;
  P2spTask* second = Make(url, "b.bin", ZV_CREATE_TASK_MODE_CONTINUE, [&](P2spTask& t) {
    t.AttachEvents(&log);
    t.SetOriginUserAgent("resumed");
    log.onStarted = [&] { t.GetDataManager()->GetWritedRangeQueue(loaded); };
  });
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(RunUntil([&] { return std::find(log.calls.begin(), log.calls.end(), "started") != log.calls.end(); }));
  EXPECT_GE(loaded.AllRangeLength(), writtenAtStop - std::min<uint64_t>(writtenAtStop, 1024 * 1024))
      << "the record lost what was written before the stop";
  ASSERT_TRUE(WaitFinished(second)) << "the resumed download did not end";
  EXPECT_EQ(Status(second), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("b.bin"))), Sha256(content));
  Drop(second);  // before its observer goes; its connections close
  SettleAccessLog();
  // No request of the second run starts inside what the record held, and the run
  // fetches about what was missing (pipes meeting at the end may overlap a little).
  const auto lines = LogLines("/slow/b.bin", "resumed");
  EXPECT_FALSE(lines.empty());
  for (const auto& parts : lines) {
    if (parts[1].rfind("bytes=", 0) != 0)
      continue;
    const uint64_t start = std::stoull(parts[1].substr(6));
    EXPECT_FALSE(loaded.IsRangeRelevant(range(start, 1))) << parts[1];
  }
  const uint64_t sent = SentFor("/slow/b.bin", "resumed");
  EXPECT_LE(sent, content.size() - loaded.AllRangeLength() + content.size() / 8)
      << "written " << writtenAtStop << " received " << receivedAtStop << " "
      << ::testing::PrintToString(nginx_.AccessLines());
}

// The written ranges as the API's text: "{"RangeInfo":[[start,length],...]}" and a
// line end, or "null" and a line end for none.
std::string RangeTextOf(const RangeQueue& q) {
  if (q.RangeQueueSize() == 0)
    return "null\n";
  std::string text = "{\"RangeInfo\":[";
  for (size_t i = 0; i < q.RangeQueueSize(); ++i) {
    const range& r = q.Ranges()[i];
    text += (i ? ",[" : "[") + std::to_string(r.pos) + "," + std::to_string(r.length) + "]";
  }
  return text + "]}\n";
}

// The ranges text across a stop, a resume and the end, and the finish time counted
// from the completion the API's polls saw.
TEST_F(P2spDownload, TheRangesTextAndTheFinishTimeFollowTheDownloadAcrossAResume) {
  const std::string content = http_fakes::MakeFile(8 * 1024 * 1024, 13);
  ASSERT_TRUE(nginx_.AddFile("/slow/t.bin", content));
  // Through the gate: the first run cannot finish before it is stopped at half.
  http_fakes::GatedRelay gate(nginx_.port(), content.size() - content.size() / 16);
  const std::string url = gate.Url("/slow/t.bin");
  P2spTask* first = Make(url, "t.bin");
  OnCaller([&] { EXPECT_EQ(first->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(RunUntil([&] {
    if (WrittenOf(first) >= content.size() / 2)
      return true;
    TopUpShortOfTheEnd(gate, 0, content.size());
    return false;
  }));
  OnCaller([&] { EXPECT_EQ(first->StopTask(0), ZV_SUCCESS); });
  ASSERT_TRUE(RunUntil([&] { return !first->GetDataManager()->GetDownloadFile().IsSaving(); }));
  RangeQueue stopped;
  std::string text;
  OnCaller([&] {
    first->GetDataManager()->GetWritedRangeQueue(stopped);
    EXPECT_EQ(first->GetDownloadRangeInfo(text), ZV_SUCCESS);
  });
  EXPECT_EQ(text, RangeTextOf(stopped));
  ASSERT_GT(stopped.AllRangeLength(), 0u);
  ASSERT_LT(stopped.AllRangeLength(), content.size());
  Drop(first);
  gate.Open();

  EventLog log;
  RangeQueue loaded;
  P2spTask* second = Make(url, "t.bin", ZV_CREATE_TASK_MODE_CONTINUE, [&](P2spTask& t) {
    t.AttachEvents(&log);
    log.onStarted = [&] {
      t.GetDataManager()->GetWritedRangeQueue(loaded);
      EXPECT_EQ(t.GetDownloadRangeInfo(text), ZV_SUCCESS);
    };
  });
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(RunUntil([&] { return std::find(log.calls.begin(), log.calls.end(), "started") != log.calls.end(); }));
  // The resumed task tells what its record gave it: what the first run wrote.
  EXPECT_EQ(text, RangeTextOf(loaded));
  RangeQueue beyond = loaded;
  beyond -= stopped;
  EXPECT_EQ(beyond.AllRangeLength(), 0u) << "claims bytes the first run never wrote";
  EXPECT_GE(loaded.AllRangeLength(), stopped.AllRangeLength() - std::min<uint64_t>(stopped.AllRangeLength(), 1024 * 1024));

  // Poll as the task layer does until the end; the clock of the poll that first saw
  // every byte written is the completion time.
  uint64_t completeAt = 0, lastDownloading = 0, finishedAt = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (finishedAt == 0 && std::chrono::steady_clock::now() < until) {
    OnCaller([&] {
      const uint64_t now = clock_.NowMs();
      TAG_ZV_TASK_INFO_EX info;
      EXPECT_EQ(second->GetTaskInfo(&info), ZV_SUCCESS);
      if (second->IsTaskFinished()) {
        finishedAt = now;
        return;
      }
      lastDownloading = now;
      if (completeAt == 0 && info.downloadedBytes != 0 && info.downloadedBytes >= info.fileSize)
        completeAt = now;
    });
    // Once every byte is written only the last checks and the rename are left: whole
    // seconds then, so that the finish time has seconds to count.
    Advance(completeAt == 0 ? 20 : 1000);
  }
  ASSERT_NE(finishedAt, 0u) << "the resumed download did not end";
  EXPECT_EQ(Status(second), ZV_TASK_STATUS_SUCCESS);
  uint32_t report = 0;
  OnCaller([&] {
    EXPECT_EQ(second->GetDownloadRangeInfo(text), ZV_SUCCESS);
    report = second->GetReportId();
  });
  EXPECT_EQ(text, "{\"RangeInfo\":[[0," + std::to_string(content.size()) + "]]}\n");
  Drop(second);
  const uint64_t finishTime = stat_.ById(static_cast<int32_t>(report)).values["TaskFinishTime"];
  if (completeAt == 0) {
    EXPECT_EQ(finishTime, 0u) << "no poll saw the completion";
  } else {
    EXPECT_GE(finishTime, (lastDownloading - completeAt) / 1000);
    EXPECT_LE(finishTime, (finishedAt - completeAt) / 1000);
  }
}

TEST_F(P2spDownload, AFileReplacedOnTheServerBetweenRunsIsFetchedAfreshNotMixed) {
  const std::string before = http_fakes::MakeFile(8 * 1024 * 1024, 21);
  const std::string after = http_fakes::MakeFile(8 * 1024 * 1024, 22);
  ASSERT_NE(before, after);
  ASSERT_TRUE(nginx_.AddFile("/slow/r.bin", before));
  // Through the gate: the first run cannot finish before it is stopped at half.
  http_fakes::GatedRelay gate(nginx_.port(), before.size() - before.size() / 16);
  const std::string url = gate.Url("/slow/r.bin");
  uint64_t written = 0, received = 0;
  StopAtHalf(url, "r.bin", before.size(), written, received, {}, &gate);
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, before.size()) << "the first run finished";
  gate.Open();
  // The same size under a new modification time: another Last-Modified and ETag.
  ASSERT_TRUE(nginx_.AddFile("/slow/r.bin", after));
  const std::string served = nginx_.Dir() + "/www/slow/r.bin";
  struct utimbuf times;
  times.actime = times.modtime = ::time(nullptr) + 100;
  ASSERT_EQ(::utime(served.c_str(), &times), 0);
  P2spTask* second = Make(url, "r.bin", ZV_CREATE_TASK_MODE_CONTINUE);
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(second)) << "the resumed download did not end";
  EXPECT_EQ(Status(second), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("r.bin"))), Sha256(after)) << "the file mixes two versions";
}

// A task whose file was replaced on the server goes on with its origin alone, and its
// record then gives the index no size. Stopped and resumed again, it still asks only
// for what it lacks, not for the whole file once more.
TEST_F(P2spDownload, ARecordOfTheOriginAloneResumesOverWhatItLacks) {
  const std::string before = http_fakes::MakeFile(8 * 1024 * 1024, 23);
  const std::string after = http_fakes::MakeFile(8 * 1024 * 1024, 24);
  ASSERT_TRUE(nginx_.AddFile("/slow/o.bin", before));
  // The origin's bytes go through a gate that holds them before the whole file went
  // through, so that neither stopped run can finish before its stop however slowly
  // this machine runs it.
  http_fakes::GatedRelay gate(nginx_.port(), before.size() - before.size() / 16);
  const std::string url = gate.Url("/slow/o.bin");
  uint64_t written = 0, received = 0;
  StopAtHalf(url, "o.bin", before.size(), written, received, {}, &gate);
  ASSERT_LT(written, before.size()) << "the first run finished";
  const uint64_t passedBefore = gate.Passed();
  gate.SetBudget(passedBefore + after.size() - after.size() / 16);
  ASSERT_TRUE(nginx_.AddFile("/slow/o.bin", after));
  const std::string served = nginx_.Dir() + "/www/slow/o.bin";
  struct utimbuf times;
  times.actime = times.modtime = ::time(nullptr) + 100;
  ASSERT_EQ(::utime(served.c_str(), &times), 0);
  // The second run starts afresh once it has seen the new file (its ETag carries the
  // new modification time) and is stopped at half of it.
  char mtime[32];
  std::snprintf(mtime, sizeof mtime, "%lx", static_cast<unsigned long>(times.modtime));
  P2spTask* second = Make(url, "o.bin", ZV_CREATE_TASK_MODE_CONTINUE);
  OnCaller([&] { EXPECT_EQ(second->StartTask(), ZV_SUCCESS); });
  StopWhen(
      second,
      [&] {
        if (second->GetDataManager()->GetDownloadFile().GetOriginValidator().find(mtime) != std::string::npos &&
            WrittenOf(second) >= after.size() / 2)
          return true;
        TopUpShortOfTheEnd(gate, passedBefore, after.size());
        return false;
      },
      written, received);
  // What the record claims once the second run is stopped: the third run resumes from it.
  RangeQueue claimed;
  {
    Json::Value v;
    ASSERT_EQ(JsonHelper::Load(ConfigRecordName(Path("o.bin")), v, true), 0) << "the record cannot be read";
    JsonHelper::GetRangeQueue(v, "rqWrited", &claimed);
    if (v.isMember("TailFile")) {
      RangeQueue tail;
      JsonHelper::GetRangeQueue(v["TailFile"], "rqWrited", &tail);
      claimed += tail;
    }
  }
  ASSERT_GT(claimed.AllRangeLength(), 0u);
  ASSERT_LT(claimed.AllRangeLength(), after.size());
  gate.Open();
  // The third run's requests carry a user agent of their own.
  P2spTask* third = Make(url, "o.bin", ZV_CREATE_TASK_MODE_CONTINUE, [](P2spTask& t) { t.SetOriginUserAgent("third"); });
  OnCaller([&] { EXPECT_EQ(third->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(third)) << "the resumed download did not end";
  EXPECT_EQ(Status(third), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("o.bin"))), Sha256(after));
  Drop(third);
  SettleAccessLog();
  const auto lines = LogLines("/slow/o.bin", "third");
  EXPECT_FALSE(lines.empty());
  for (const auto& parts : lines)
    EXPECT_EQ(parts[1].rfind("bytes=", 0), 0u) << "the whole file was asked for again: " << parts[1];
  // What the third run asks for is measured against what the record it resumed from
  // claimed, not against the bytes the server sent: a range that another pipe of the
  // run takes over ends early, after the server already pushed more of it to the
  // socket, and how much depends on how fast this machine runs.
  for (const auto& parts : lines) {
    if (parts[1].rfind("bytes=", 0) != 0)
      continue;  // failed above
    const std::string spec = parts[1].substr(6);
    const size_t dash = spec.find('-');
    ASSERT_NE(dash, std::string::npos) << parts[1];
    const uint64_t first = std::stoull(spec.substr(0, dash));
    const uint64_t last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : after.size() - 1;
    RangeQueue again;
    claimed.SameTo(range::from_to(first, std::min<uint64_t>(last + 1, after.size())), again);
    EXPECT_EQ(again.AllRangeLength(), 0u) << "asked again for bytes the record holds: " << parts[1]
                                          << " over " << claimed.ToStringLine();
  }
}

TEST_F(P2spDownload, AMissingFileFailsAtOnceOnceTheHubsHaveAnswered) {
  P2spTask* task = Make(nginx_.Url("/files/none.bin"), "none.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  // Real time only: the no-pipe time-out of minutes must not be what ends it.
  ASSERT_TRUE(WaitFinished(task, 60, 10));
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_FAILURE);
  int32_t error = 0;
  OnCaller([&] { error = task->GetErrorCode(); });
  EXPECT_EQ(error, P2SP_ERR_NO_PIPE);
}

TEST_F(P2spDownload, BrowserControlValueFailsA404With111149) {
  P2spTask* task = Make(nginx_.Url("/files/none.bin?zvtc=ignore_browser"), "none.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 60, 10));
  int32_t error = 0;
  OnCaller([&] {
    error = task->GetErrorCode();
    EXPECT_EQ(task->GetStrategyCode(), DOWNLOAD_STRATEGY_BROWSER);
  });
  EXPECT_EQ(error, P2SP_ERR_ORIGIN_MISSING_BROWSER);
}

struct DeadOriginCase {
  const char* name;
  std::string url;  // "PORT" is replaced by a refusing port
  int32_t code;     // the origin's own result, which ends the task
};

class P2spDeadOrigin : public P2spDownload, public ::testing::WithParamInterface<DeadOriginCase> {};

// An origin that cannot be reached, with hubs that name no other source: the task
// ends with the origin's result as soon as the hubs have answered, not with the
// no-pipe or no-data time-out of minutes (111136, 111176) on the task's clock.
TEST_P(P2spDeadOrigin, EndsWithTheOriginsResultOnceTheHubsHaveAnswered) {
  net_test::RefusingPort refusing;
  std::string url = GetParam().url;
  size_t at = url.find("PORT");
  if (at != std::string::npos)
    url.replace(at, 4, std::to_string(refusing.port()));
  P2spTask* task = Make(url, "dead.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 120, 500));
  int32_t error = 0;
  OnCaller([&] { error = task->GetErrorCode(); });
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(error, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(All, P2spDeadOrigin,
                         ::testing::Values(DeadOriginCase{"UnknownHost", "http://nohost.test/f.bin", 119203},
                                           DeadOriginCase{"RefusedPort", "http://127.0.0.1:PORT/f.bin", 111182}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2spDownload, AResumeWhoseDataFileCannotBeOpenedFailsWith111128) {
  ASSERT_TRUE(nginx_.AddFile("/files/c.bin", http_fakes::MakeFile(4096, 3)));
  ASSERT_EQ(::mkdir(Path("c.bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("c.bin.zvtd").c_str(), 0755), 0);
  P2spTask* task = Make(nginx_.Url("/files/c.bin"), "c.bin", ZV_CREATE_TASK_MODE_CONTINUE);
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 60)) << "the task stayed downloading";
  int32_t error = 0;
  OnCaller([&] { error = task->GetErrorCode(); });
  EXPECT_EQ(error, P2SP_ERR_CONFIG_OPEN);
}

}  // namespace
}  // namespace p2sp_test
