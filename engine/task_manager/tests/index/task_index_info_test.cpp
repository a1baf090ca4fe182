/*
 * Drives TaskIndexInfo through its index queries with no network and no waiting, and checks what
 * it sends, what it keeps and what it tells its task. Make builds the object, and TryDoIndexQuery
 * puts a query into FakeIndexQueries::sent. The test then plays the hub by calling the success or
 * failure handler itself through Answer, AnswerBcid or FailIndex. The task's side is read from
 * RecordingTask, the statistics from FakeStat, and retries or late announcements run when Tick
 * moves a hand-held clock. A query has to be sent before it can be answered, because the helpers
 * act on the last one the fakes recorded.
 */
#include "engine/task_manager/TaskIndexInfo.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "fake_stat.h"
#include "index/index_query_fakes.h"
#include "index/recording_task.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/zvTimer.h"
#include "stat/TaskStatModule.h"

namespace {

// CID and GCID are 20 raw bytes. The BCID is a run of 20-byte block hashes, so 40 bytes stand for
// two blocks.
const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');
const std::string kBcid(40, 'b');
const std::string kCid2(20, 'C');

using Calls = std::vector<std::string>;

class TaskIndexInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeIndexQueries::Clear();
    // The timer is a static of TaskIndexInfo, so it outlives one object and has to be taken out
    // again in TearDown before timer_ dies with the fixture.
    TaskIndexInfo::SetTimer(&timer_);
  }
  void TearDown() override {
    // The object goes first, while its timer is still installed, because its destruction cancels
    // pending retries and withdraws queries. The two live counts below can reach 0 only after
    // that.
    info_.reset();
    TaskIndexInfo::SetTimer(nullptr);
    // Set only by RequeryUrlSwitch. Releasing the instance keeps the switch from leaking into the
    // next test.
    if (setting_)
      Setting::ReleaseInstance();
    EXPECT_EQ(FakeIndexQueries::live_res_info, 0);
    EXPECT_EQ(FakeIndexQueries::live_bcid, 0);
  }
  // A URL task's index info (or a content-id task's without url).
  TaskIndexInfo& Make(const std::string& url = "http://h/a.zip", int32_t type = 1) {
    // Replaces the previous object, so a reference from an earlier Make dangles after this line.
    // Tests that call Make repeatedly keep each reference in its own scope.
    info_ = std::make_unique<TestIndexInfo>();
    report_id_ = static_cast<uint32_t>(zvdownloadlib::TaskStat().GenerateReportId("P2spTaskStat"));
    info_->report_id = report_id_;
    info_->SetReportId(report_id_);
    info_->SetTaskType(type);
    info_->SetTaskUrl(url, "http://ref/");
    EXPECT_TRUE(info_->SetEvent(&task_));
    return *info_;
  }
  void RequeryUrlSwitch() {
    setting_ = Setting::CreateInstance();
    Json::Value c;
    c["task"]["task_requery_url_switch"] = true;
    setting_->SetContent(c);
  }
  // Delivers an answer to the index query, as the download thread would.
  void Answer(const std::string& cid, const std::string& gcid, const std::string& bcid, uint64_t size,
              uint32_t level = 10, uint32_t status = 0, int32_t by_what = 0) {
    auto* r = new QueryResInfoResponse;
    r->cid = cid;
    r->gcid = gcid;
    r->bcid = bcid;
    // Follows from bcid, so a test leaves the BCID out just by passing an empty string.
    r->isBcidExist = bcid.empty() ? 0 : 1;
    r->fileSize = size;
    r->gcidLevel = level;
    r->resStatus = status;
    r->controlFlag = 6;
    r->downloadStrategy = 3;
    r->errorCode = 0;
    r->fileSuffix = "zip";
    r->byWhat = by_what;
    // A fatal assertion in a helper returns from the helper only; the calling test goes on.
    ASSERT_NE(FakeIndexQueries::last_res_info, nullptr);
    info_->OnQuerySuccess(FakeIndexQueries::last_res_info, r);
    // Given up only after the handler has returned, since the handler reads the response.
    r->Release();
  }
  void AnswerBcid(const std::string& gcid, const std::string& bcid) {
    auto* r = new QueryBcidResponse;
    r->gcid = gcid;
    r->bcid = bcid;
    ASSERT_NE(FakeIndexQueries::last_bcid, nullptr);
    info_->OnQuerySuccess(FakeIndexQueries::last_bcid, r);
    r->Release();
  }
  void FailIndex(int32_t code, uint32_t retry_seconds = 0) {
    ASSERT_NE(FakeIndexQueries::last_res_info, nullptr);
    // The delay has to be in place before the failure is delivered: the retry timer is armed
    // inside OnQueryFailed, as the timer count in DestructionWithdrawsQueriesAndTimers shows.
    static_cast<RecordingResInfo*>(FakeIndexQueries::last_res_info)->SetServerRetryDelay(retry_seconds);
    info_->OnQueryFailed(FakeIndexQueries::last_res_info, code);
  }
  // The clock moves first and is polled once afterwards, so timers that came due run inside this
  // call and their effects can be checked on the next line.
  void Tick(uint64_t ms) {
    now_ms_ += ms;
    timer_.PollTimer();
  }
  uint64_t Stat(const char* key) {
    auto r = stat_.Get("P2spTaskStat");
    auto it = r.values.find(key);
    // An absent key reads as the largest 64-bit value, which keeps "never recorded" apart from a
    // recorded 0.
    return it == r.values.end() ? ~uint64_t{0} : it->second;
  }
  std::string StatText(const char* key) { return stat_.Get("P2spTaskStat").texts[key]; }

  FakeStat stat_;
  uint64_t now_ms_ = 1000000;
  // The timer asks the fixture for the time at each call, so changing now_ms_ is enough to move
  // it. now_ms_ is declared earlier and is therefore initialised before the timer can read it.
  zvTimer timer_{[](void* self) { return static_cast<TaskIndexInfoTest*>(self)->now_ms_; }, this};
  RecordingTask task_;
  std::unique_ptr<TestIndexInfo> info_;
  uint32_t report_id_ = 0;
  Setting* setting_ = nullptr;
};

TEST_F(TaskIndexInfoTest, CompleteAnswerByUrl) {
  TaskIndexInfo& info = Make();
  EXPECT_EQ(info.GetQueryIndexDetail(), "XIDLE");
  EXPECT_TRUE(info.TryDoIndexQuery());
  ASSERT_EQ(FakeIndexQueries::sent.size(), 1u);
  EXPECT_EQ(FakeIndexQueries::sent[0].kind, "url");
  EXPECT_EQ(FakeIndexQueries::sent[0].url, "http://h/a.zip");
  EXPECT_EQ(FakeIndexQueries::sent[0].ref_url, "http://ref/");
  EXPECT_EQ(FakeIndexQueries::sent[0].report_id, report_id_);
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_BY_URL);
  EXPECT_EQ(info.GetIndexQueryState(), 1);
  EXPECT_EQ(info.GetQueryIndexDetail(), "XWORK");
  EXPECT_EQ(StatText("QueryHubIndexBy"), "url");
  EXPECT_EQ(Stat("QueryHubIndexCount"), 1u);
  EXPECT_EQ(Stat("AntiSwitch"), 0u);
  EXPECT_FALSE(info.TryDoIndexQuery());  // one query at a time
  // Set before the answer arrives, because the response time is recorded while the answer is
  // handled.
  stat_.SetEnduranceTime(1234);
  Answer(kCid, kGcid, kBcid, 5000, 10, 1);
  // The strategy is offered first, then the change, then the hub's details. In these texts 3 is
  // the downloadStrategy and 6 the controlFlag that Answer fills in, and the 1 after "zip" is the
  // status passed here.
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "change 1", "hub zip 1 0 6 0"}));
  EXPECT_TRUE(info.IsComplete());
  EXPECT_EQ(info.CID(), kCid);
  EXPECT_EQ(info.GCID(), kGcid);
  EXPECT_EQ(info.BCID(), kBcid);
  EXPECT_EQ(info.GCIDLevel(), 10u);
  EXPECT_EQ(info.GetFileSize(), 5000u);
  EXPECT_EQ(info.ControlFlag(), 6u);
  EXPECT_TRUE(info.isNeedVote());
  EXPECT_EQ(info.ReadySource(), INDEX_BY_URL);
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_DONE);
  EXPECT_EQ(info.GetIndexQueryState(), 2);
  EXPECT_EQ(info.GetQueryIndexDetail(), "XSUCC");
  EXPECT_EQ(Stat("QueryIndexResult"), 1u);
  EXPECT_EQ(Stat("IndexResStatus"), 1u);
  EXPECT_EQ(Stat("IndexGcidLevel"), 10u);
  EXPECT_EQ(Stat("HubChange"), 0u);
  EXPECT_EQ(Stat("QueryHubResponeSuccTime"), 1234u);
}

// The same level 10 stayed 10 with status 1 in CompleteAnswerByUrl. With status 2 it reads 100, so
// the status overrides the level the answer carries.
TEST_F(TaskIndexInfoTest, TrustedLevelFromTheResultStatus) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  Answer(kCid, kGcid, kBcid, 5000, 10, 2);  // status bit of value 2: level 100
  EXPECT_EQ(info.GCIDLevel(), 100u);
}

// The strategy call is a gate: when the task declines, neither a change nor the hub's details
// follow, and the identity stays incomplete.
TEST_F(TaskIndexInfoTest, TaskRefusingTheStrategyTakesNothing) {
  TaskIndexInfo& info = Make();
  task_.accept = false;
  info.TryDoIndexQuery();
  Answer(kCid, kGcid, kBcid, 5000);
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0"}));
  EXPECT_FALSE(info.IsComplete());
  EXPECT_EQ(info.ControlFlag(), 6u);  // the answer's words are kept all the same
}

// The first answer lacks only the BCID, so a second query goes out from within its handling, keyed
// by GCID and size. The BCID response carries no CID, size or level, so 5000 and level 20 have to
// survive from the first answer for the identity to become complete.
TEST_F(TaskIndexInfoTest, MissingBcidIsAskedByGcidOnceThenCompletes) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  Answer(kCid, kGcid, "", 5000, 20);
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "incomplete 2"}));
  ASSERT_EQ(FakeIndexQueries::sent.size(), 2u);
  EXPECT_EQ(FakeIndexQueries::sent[1].kind, "bcid");
  EXPECT_EQ(FakeIndexQueries::sent[1].gcid, kGcid);
  EXPECT_EQ(FakeIndexQueries::sent[1].size, 5000u);
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_BCID_BY_GCID);
  EXPECT_EQ(StatText("QueryHubIndexBy"), "gcid");
  AnswerBcid(kGcid, kBcid);
  // Take empties the record, so only the calls since the previous Take appear here. Status and
  // control flag are 0 this time, while the suffix is still the first answer's.
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "change 1", "hub zip 0 0 0 2"}));
  EXPECT_TRUE(info.IsComplete());
  EXPECT_EQ(info.CID(), kCid);  // from the last answer
  EXPECT_EQ(info.BCID(), kBcid);
  EXPECT_EQ(info.GetFileSize(), 5000u);
  EXPECT_EQ(info.GCIDLevel(), 20u);
  EXPECT_EQ(info.ReadySource(), INDEX_BCID_BY_GCID);
  EXPECT_EQ(Stat("QueryBcidResult"), 1u);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 2u);
}

TEST_F(TaskIndexInfoTest, BcidAnswerWithoutBcid) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  Answer(kCid, kGcid, "", 5000);
  task_.Take();
  AnswerBcid(kGcid, "");
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "fail 4"}));
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_NO_BCID);
  EXPECT_EQ(info.GetQueryFailDetailSpDesc(), "SHUB: HAS_NO_INDEX");
  // The statistic is absent, not 0: an answer without a BCID records no result.
  EXPECT_EQ(Stat("QueryBcidResult"), ~uint64_t{0});
}

TEST_F(TaskIndexInfoTest, IncompleteAnswers) {
  struct Case {
    std::string cid, gcid;
    uint64_t size;
    Calls calls;
    uint32_t sent;  // queries sent in all
  };
  // The number after "incomplete" grows with what is missing: 2 when only the BCID is (see the
  // test by GCID above), 6 when the GCID is missing too, 14 when the CID is as well.
  const Case cases[] = {
      // No CID and no GCID: nothing else to ask.
      {"", "", 5000, {"strategy 3 0", "incomplete 14", "fail 2"}, 1},
      // A CID with its size: asked again by CID, whose incomplete answer ends it.
      {kCid, "", 5000, {"strategy 3 0", "incomplete 6"}, 2},
  };
  for (const Case& c : cases) {
    // Empties the list of sent queries, so each case counts its own from zero.
    FakeIndexQueries::Clear();
    TaskIndexInfo& info = Make();
    info.TryDoIndexQuery();
    Answer(c.cid, c.gcid, "", c.size);
    EXPECT_EQ(task_.Take(), c.calls) << c.cid.size();
    EXPECT_EQ(FakeIndexQueries::sent.size(), c.sent);
    if (c.sent == 2) {
      EXPECT_EQ(FakeIndexQueries::sent[1].kind, "cid");
      EXPECT_EQ(FakeIndexQueries::sent[1].cid, kCid);
      EXPECT_EQ(FakeIndexQueries::sent[1].size, 5000u);
      EXPECT_EQ(FakeIndexQueries::sent[1].url, "http://h/a.zip");
      // The last argument marks the answer as one to a query by CID. It brings nothing new, and no
      // third query follows.
      Answer(kCid, "", "", 5000, 10, 0, 1);
      EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "fail 4"}));
    }
    EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_INCOMPLETE);
    EXPECT_EQ(info.GetIndexQueryState(), 3);
    EXPECT_FALSE(info.IsComplete());
  }
}

// The source decides what a conflict does. Values from the config record may repeat what is known,
// and may raise the level from 10 to 30, but a differing CID or size is refused. Values from the
// task overwrite.
TEST_F(TaskIndexInfoTest, ConfigRecordConflictsAndDirectValues) {
  TaskIndexInfo& info = Make();
  EXPECT_TRUE(info.SetIndexInfo(INDEX_FROM_CONFIG, kCid, true, 5000, kGcid, 10, kBcid));
  EXPECT_FALSE(info.SetIndexInfo(INDEX_FROM_CONFIG, kCid2, true, 5000, kGcid, 10, kBcid));  // other CID
  EXPECT_FALSE(info.SetIndexInfo(INDEX_FROM_CONFIG, kCid, true, 6000, kGcid, 10, kBcid));   // other size
  EXPECT_TRUE(info.SetIndexInfo(INDEX_FROM_CONFIG, kCid, true, 5000, kGcid, 30, kBcid));   // same values
  EXPECT_EQ(info.GCIDLevel(), 30u);
  // An unknown source is refused and leaves the stored values alone.
  EXPECT_FALSE(info.SetIndexInfo(7, kCid, true, 5000, kGcid, 10, kBcid));
  EXPECT_EQ(info.CID(), kCid);
  EXPECT_TRUE(task_.Take().empty());
  // Directly given values replace differing ones and say so.
  EXPECT_TRUE(info.SetIndexInfo(INDEX_FROM_TASK, kCid2, true, 7000, kGcid, 10, kBcid));
  EXPECT_EQ(task_.Take(), (Calls{"change 2"}));
  EXPECT_EQ(info.CID(), kCid2);
  EXPECT_EQ(info.GetFileSize(), 7000u);
  // Complete and direct: no query is sent; the completion is announced on a later turn.
  EXPECT_FALSE(info.TryDoIndexQuery());
  EXPECT_TRUE(FakeIndexQueries::sent.empty());
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_DONE);
  EXPECT_EQ(info.GetQueryIndexDetail(), "OIDLE");
  EXPECT_TRUE(task_.Take().empty());
  // The completion is announced from the timer, not from inside TryDoIndexQuery, so the task hears
  // nothing until the clock is polled.
  Tick(10);
  EXPECT_EQ(task_.Take(), (Calls{"change 1"}));
  EXPECT_TRUE(info.IsComplete());
  EXPECT_EQ(info.ReadySource(), INDEX_READY_WITHOUT_QUERY);
}

TEST_F(TaskIndexInfoTest, DirectValuesCompletingARunningQueryStopIt) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  EXPECT_TRUE(info.SetIndexInfo(INDEX_FROM_TASK, kCid, true, 5000, kGcid, 10, kBcid));
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_DONE);
  EXPECT_EQ(FakeIndexQueries::live_res_info, 0);  // the query was withdrawn
  // The query state is already done, but completeness waits for the announcement on the next timer
  // turn.
  EXPECT_FALSE(info.IsComplete());
  Tick(10);  // and the completion still reaches the task
  EXPECT_EQ(task_.Take(), (Calls{"change 1"}));
  EXPECT_TRUE(info.IsComplete());
}

// Level 100 decides who wins when origin and hub name different sizes. With 4000 against 5000,
// level 50 keeps 4000 and gives up the hub's identity, while a level raised to 100 keeps 5000.
TEST_F(TaskIndexInfoTest, OriginSizeAgainstTheHubs) {
  {
    // Below level 100 the hub is not believed: the task goes origin-only.
    TaskIndexInfo& info = Make();
    EXPECT_TRUE(info.SetOriginFileSize(4000));
    info.TryDoIndexQuery();
    Answer(kCid, kGcid, kBcid, 5000, 50);
    EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "fail 5"}));
    EXPECT_TRUE(info.IsOriginOnly());
    EXPECT_FALSE(info.IsComplete());
    // The hub's values are dropped as a whole, not just its size, so no identity of a different
    // file remains beside the origin's 4000 bytes.
    EXPECT_EQ(info.GCIDLevel(), 0u);
    EXPECT_EQ(info.BCID(), "");
    EXPECT_EQ(info.GetFileSize(), 4000u);
    EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_DONE);
  }
  {
    // At level 100 the origin's size is dropped instead.
    TaskIndexInfo& info = Make();
    EXPECT_TRUE(info.SetOriginFileSize(4000));
    info.TryDoIndexQuery();
    Answer(kCid, kGcid, kBcid, 5000, 10, 2);
    EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "lose faith", "change 1", "hub zip 2 0 6 0"}));
    EXPECT_FALSE(info.IsOriginOnly());
    EXPECT_TRUE(info.IsComplete());
    EXPECT_EQ(info.GetFileSize(), 5000u);
    // A later origin disagreeing with the trusted hub is refused.
    EXPECT_FALSE(info.SetOriginFileSize(4000));
    EXPECT_TRUE(info.SetOriginFileSize(5000));
  }
  {
    // The origin answering with another size while the hub's is known at a lower level.
    TaskIndexInfo& info = Make();
    info.TryDoIndexQuery();
    Answer(kCid, kGcid, kBcid, 5000, 10);
    task_.Take();
    EXPECT_TRUE(info.SetOriginFileSize(4000));
    EXPECT_EQ(task_.Take(), (Calls{"change 3"}));
    EXPECT_TRUE(info.IsOriginOnly());
    EXPECT_EQ(info.GetFileSize(), 4000u);
  }
}

TEST_F(TaskIndexInfoTest, AnswersAfterCompletion) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  Answer(kCid, kGcid, kBcid, 5000, 50);
  task_.Take();
  // A lower level changes nothing.
  info.ActiveIndexQuery();
  Answer(kCid2, kGcid, kBcid, 5000, 10);
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "hub zip 0 0 6 0"}));
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_IGNORED);
  EXPECT_EQ(info.CID(), kCid);
  // Both answers with the other CID give 8. The one that was not applied, level 10 against a
  // stored 50, is recorded with 10000 added: 10008.
  EXPECT_EQ(Stat("HubChange"), 10008u);
  // The same level with another CID is taken and announced.
  info.ActiveIndexQuery();
  Answer(kCid2, kGcid, kBcid, 5000, 50);
  EXPECT_EQ(task_.Take(), (Calls{"strategy 3 0", "change 2", "hub zip 0 0 6 0"}));
  EXPECT_EQ(info.CID(), kCid2);
  EXPECT_EQ(Stat("HubChange"), 8u);
  // An incomplete answer after completion is ignored.
  info.ActiveIndexQuery();
  Answer("", "", "", 0);
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_IGNORED);
  EXPECT_TRUE(info.IsComplete());
}

// Each failure sends the next spelling of the URL at once, from inside the failure handler: as
// given, decoded, then UTF-8. The task hears of a failure only when the third spelling has failed
// too.
TEST_F(TaskIndexInfoTest, UrlReencodingWhenSwitchedOn) {
  RequeryUrlSwitch();
  TaskIndexInfo& info = Make("http://h/%D6%D0%CE%C4.zip");
  EXPECT_TRUE(info.GetUrlProcessSwitch());
  info.TryDoIndexQuery();
  FailIndex(115009);
  ASSERT_EQ(FakeIndexQueries::sent.size(), 2u);
  EXPECT_EQ(FakeIndexQueries::sent[1].url, "http://h/\xD6\xD0\xCE\xC4.zip");  // decoded
  FailIndex(115009);
  ASSERT_EQ(FakeIndexQueries::sent.size(), 3u);
  EXPECT_EQ(FakeIndexQueries::sent[2].url, "http://h/\xE4\xB8\xAD\xE6\x96\x87.zip");  // its UTF-8 form
  EXPECT_TRUE(task_.Take().empty());
  FailIndex(115009);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 3u);
  EXPECT_EQ(task_.Take(), (Calls{"fail 1"}));
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_FAILED);
  EXPECT_EQ(info.GetQueryFailDetailSpDesc(), "SHUB: TIMEOUT");
  EXPECT_EQ(Stat("QueryHubError"), 115009u);
}

TEST_F(TaskIndexInfoTest, NoReencodingWhenSwitchedOff) {
  TaskIndexInfo& info = Make("http://h/%D6%D0.zip");
  info.TryDoIndexQuery();
  FailIndex(115009);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 1u);
  EXPECT_EQ(task_.Take(), (Calls{"fail 1"}));
}

TEST_F(TaskIndexInfoTest, RetryAfterTheHubsDelayThenStop) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  FailIndex(-1, 30);
  EXPECT_TRUE(task_.Take().empty());  // the retry takes over
  Tick(29000);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 1u);
  // Makes 30.1 s in all, just past the 30 s delay; at 29 s nothing had been sent.
  Tick(1100);
  ASSERT_EQ(FakeIndexQueries::sent.size(), 2u);
  EXPECT_EQ(FakeIndexQueries::sent[1].kind, "url");
  EXPECT_EQ(Stat("QueryHubIndexCount"), 2u);
  // Stopping cancels a pending retry: a stopped task sends nothing more.
  FailIndex(-1, 30);
  info.StopQuery();
  Tick(60000);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 2u);
  EXPECT_EQ(FakeIndexQueries::live_res_info, 0);
  EXPECT_EQ(timer_.GetTimerCount(), 0u);
}

TEST_F(TaskIndexInfoTest, OriginOnlyCancelsTheRetry) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  FailIndex(-1, 5);
  info.SetOriginOnly(true);
  // Twice the 5 s delay, so a retry still pending would have gone out by now.
  Tick(10000);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 1u);
}

// With no URL to fall back on, the retry has to repeat the query by CID with the same CID and size
// that the task gave.
TEST_F(TaskIndexInfoTest, RetryKeepsTheContentIdsOfAContentIdTask) {
  TaskIndexInfo& info = Make("", 2);
  ASSERT_TRUE(info.SetIndexInfo(INDEX_FROM_TASK, kCid, true, 5000, "", 0, ""));
  EXPECT_TRUE(info.TryDoIndexQuery());
  ASSERT_EQ(FakeIndexQueries::sent.size(), 1u);
  EXPECT_EQ(FakeIndexQueries::sent[0].kind, "cid");
  EXPECT_EQ(FakeIndexQueries::sent[0].task_type, 2);
  FailIndex(-1, 2);
  Tick(2100);
  ASSERT_EQ(FakeIndexQueries::sent.size(), 2u);
  EXPECT_EQ(FakeIndexQueries::sent[1].kind, "cid");
  EXPECT_EQ(FakeIndexQueries::sent[1].cid, kCid);
  EXPECT_EQ(FakeIndexQueries::sent[1].size, 5000u);
  Answer(kCid, kGcid, kBcid, 5000, 10, 0, 1);
  EXPECT_TRUE(info.IsComplete());
}

// A content id given alone (a GCID maybe, no size): the query by CID goes out with
// size 0 and the hub's answer names the size; a known GCID without a size asks by CID
// too (the BCID query needs the size).
TEST_F(TaskIndexInfoTest, AContentIdWithoutASizeIsAskedByCidAndTheHubNamesTheSize) {
  for (const std::string& gcid : {std::string(), kGcid}) {
    FakeIndexQueries::Clear();
    TaskIndexInfo& info = Make("", 2);
    ASSERT_TRUE(info.SetIndexInfo(INDEX_FROM_TASK, kCid, false, 0, gcid, 0, ""));
    EXPECT_FALSE(info.HasFileSize());
    EXPECT_TRUE(info.TryDoIndexQuery()) << "gcid " << gcid.size();
    ASSERT_EQ(FakeIndexQueries::sent.size(), 1u) << "gcid " << gcid.size();
    EXPECT_EQ(FakeIndexQueries::sent[0].kind, "cid");
    EXPECT_EQ(FakeIndexQueries::sent[0].cid, kCid);
    EXPECT_EQ(FakeIndexQueries::sent[0].size, 0u);
    Answer(kCid, kGcid, kBcid, 777777, 10, 0, 1);
    EXPECT_TRUE(info.IsComplete());
    EXPECT_EQ(info.GetFileSize(), 777777u);
    // Destroys the object before the next round clears the fakes; info must not be used after
    // this.
    info_.reset();
  }
}

TEST_F(TaskIndexInfoTest, HugeRetryDelayIsClampedToTheWheel) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  // 4294967295 s is 4294967295000 ms, while 32 bits hold at most 4294967295 ms, about 49.7 days.
  // The tick below covers under 17 minutes of that.
  FailIndex(-1, 0xFFFFFFFFu);  // seconds x 1000 leaves 32 bits
  EXPECT_TRUE(task_.Take().empty());
  Tick(1000000);
  EXPECT_EQ(FakeIndexQueries::sent.size(), 1u);  // not due for ~49 days, not due at once
}

TEST_F(TaskIndexInfoTest, SendFailureAndStateTexts) {
  TaskIndexInfo& info = Make();
  FakeIndexQueries::next_rc = 115016;
  // True although the send failed: the result says that a query was attempted, and the failure
  // shows in the state.
  EXPECT_TRUE(info.TryDoIndexQuery());
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_NOT_SENT);
  EXPECT_EQ(info.GetQueryIndexDetail(), "XFAIL");
  EXPECT_EQ(info.GetQueryFailDetailSpDesc(), "IDX-QState: 9\n");
  EXPECT_EQ(StatText("QueryHubIndexBy"), "");
  info.StopQuery();
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_STOPPED);
  // A late CID error does not overwrite the stopped state.
  info.OnGetCidError(1);
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_STOPPED);
}

TEST_F(TaskIndexInfoTest, BcidFailureFallsBackToReencoding) {
  RequeryUrlSwitch();
  TaskIndexInfo& info = Make("http://h/a b.zip");
  info.TryDoIndexQuery();
  Answer(kCid, kGcid, "", 5000);
  task_.Take();
  // Called directly because FailIndex reaches only the index query, not the BCID one. This URL
  // holds no escapes to decode, so its other spelling is the escaped one, with the space as %20.
  info.OnQueryFailed(FakeIndexQueries::last_bcid, 115009);
  ASSERT_EQ(FakeIndexQueries::sent.size(), 3u);
  EXPECT_EQ(FakeIndexQueries::sent[2].url, "http://h/a%20b.zip");
  EXPECT_EQ(info.GetQueryState(), INDEX_QUERY_BY_URL);
}

// The first value wins: 4 stays and the later 2 is ignored. A flag of 4 asks for no vote, while
// the 6 in CompleteAnswerByUrl does.
TEST_F(TaskIndexInfoTest, ControlFlagSetOnceFromOutside) {
  TaskIndexInfo& info = Make();
  info.setControlFlag(4);
  info.setControlFlag(2);
  EXPECT_EQ(info.ControlFlag(), 4u);
  EXPECT_FALSE(info.isNeedVote());
}

TEST_F(TaskIndexInfoTest, DestructionWithdrawsQueriesAndTimers) {
  TaskIndexInfo& info = Make();
  info.TryDoIndexQuery();
  FailIndex(-1, 30);
  EXPECT_EQ(timer_.GetTimerCount(), 1u);
  // The retry timer would otherwise fire into a destroyed object. TearDown resets the pointer
  // again, which does nothing when it is already empty.
  info_.reset();
  EXPECT_EQ(timer_.GetTimerCount(), 0u);
  EXPECT_EQ(FakeIndexQueries::live_res_info, 0);
}

}  // namespace
