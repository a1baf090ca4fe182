// What the engine API reads from a single-file task: the origin's response heads
// (the real ones, or the one the task makes when the origin sent none in 30 s), the
// progress record's identity, status and completion time, the written ranges as text,
// and the member channels' states it records. The origin is the silent loopback
// listener of the sources fixture, so it never sends a head or a byte of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/data_manager/file/ConfigRecord.h"
#include "p2sp/p2sp_sources_fixture.h"
#include "runtime/codec/JsonHelper.h"

namespace p2sp_test {
namespace {

struct Head {
  int32_t state = -1;
  std::string text;
};

class P2spRecords : public P2spSources {
 protected:
  // The data manager's end of the file job (download thread).
  static void DataFileEnds(P2spTask* task, int code, const std::string& message) {
    static_cast<IDataManagerEvent*>(task)->NotifyTaskFinish(code, message);
  }
  Head HeadAt(P2spTask* task, uint32_t index) {
    auto record = std::make_unique<TAG_DOWNLOAD_HEADER>();
    std::memset(record->header, 'x', 16);
    record->state = -1;
    Head h;
    OnCaller([&] {
      EXPECT_EQ(task->GetHttpHeadersInfo(index, record.get()), ZV_SUCCESS);
      h.state = record->state;
      h.text = record->header;
    });
    return h;
  }
};

struct HeadWaitCase {
  const char* name;
  bool identity;   // the index knows the file when the wait ends
  int32_t state;   // the head state afterwards
  const char* statusLine;
};

class P2spHeadWait : public P2spRecords, public ::testing::WithParamInterface<HeadWaitCase> {};

TEST_P(P2spHeadWait, GivesTheApiAHeadWhenTheOriginSentNoneIn30Seconds) {
  const HeadWaitCase& c = GetParam();
  P2spTask* task = c.identity ? StartWithIdentity() : Make(OriginUrl(), "f.bin");
  if (!c.identity) {
    OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  }
  // Nothing from the origin yet: no head, and none before the last.
  Head first = HeadAt(task, 0);
  EXPECT_EQ(first.state, 0);
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(HeadAt(task, 1).state, 3);
  Advance(30500);
  Head made = HeadAt(task, 0);
  EXPECT_EQ(made.state, c.state);
  EXPECT_EQ(made.text.rfind(c.statusLine, 0), 0u) << made.text;
  // One head, ended once by a blank line: the failure text is one header line of it.
  const size_t end = made.text.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << made.text;
  EXPECT_EQ(end + 4, made.text.size()) << made.text;
  EXPECT_EQ(made.text.find("\n\n"), std::string::npos) << made.text;
  if (c.identity) {
    EXPECT_NE(made.text.find(std::to_string(kSize)), std::string::npos) << "the index's size: " << made.text;
  }
  // Only one head: none before it.
  Head before = HeadAt(task, 1);
  EXPECT_EQ(before.state, 3);
  EXPECT_EQ(before.text, "");
  OnCaller([&] { EXPECT_EQ(task->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING); });
}

INSTANTIATE_TEST_SUITE_P(All, P2spHeadWait,
                         ::testing::Values(HeadWaitCase{"IndexKnowsTheFile", true, 2, "HTTP/1.1 200"},
                                           HeadWaitCase{"IndexUnknown", false, 3, "HTTP/1.1 "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2spRecords, TheProgressRecordLeavesTheIdentityAloneUntilItIsKnown) {
  P2spTask* task = Make(OriginUrl(), "f.bin");
  TAG_ZV_TASK_INFO_EX info;
  std::memset(info.cid, 0xAB, sizeof info.cid);
  std::memset(info.gcid, 0xAB, sizeof info.gcid);
  OnCaller([&] {
    EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    EXPECT_EQ(task->GetTaskInfo(&info), ZV_SUCCESS);
  });
  EXPECT_EQ(info.status, ZV_TASK_STATUS_DOWNLOADING);
  EXPECT_EQ(info.errorCode, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.cid), 20), std::string(20, '\xAB'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.gcid), 20), std::string(20, '\xAB'));
  OnCaller([&] { task->SetIndexDirect(kCid, kGcid, kBcid, true, kSize, 10); });
  ASSERT_TRUE(RunUntil([&] { return task->IndexInfo().IsComplete(); }, 20, 1));
  Advance(500);  // a tick: the data values the record reports are refreshed there
  OnCaller([&] { EXPECT_EQ(task->GetTaskInfo(&info), ZV_SUCCESS); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.cid), 20), kCid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.gcid), 20), kGcid);
  EXPECT_EQ(info.fileSize, kSize);
  EXPECT_EQ(info.downloadedBytes, 0u);
}

// ---- The written ranges as text ----

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

struct RangeTextCase {
  const char* name;
  uint64_t fileSize;
  std::vector<range> claimed;  // the written ranges the record claims
  uint64_t dataLength;         // the data file's length on disk
  const char* text;            // the text once the record has loaded
};

class P2spRangeText : public P2spRecords, public ::testing::WithParamInterface<RangeTextCase> {
 protected:
  // The record and the data file a stopped task leaves for f.bin, holding what the
  // case claims; the data file is sparse, so a large one costs no disk.
  void LeaveRecord(const RangeTextCase& c) {
    tagConfigEntity e;
    e.FileSize = static_cast<int64_t>(c.fileSize);
    e.Url = OriginUrl();
    e.Suffix = 1;
    e.rqWrited = RangeQueue(c.claimed);
    const std::string target = Path("f.bin");
    ASSERT_EQ(JsonHelper::Save(ConfigRecordName(target), BuildConfigRecord(e, TailRecord(), false), true), 0);
    const std::string data = SideFileName(target, ".zvtd");
    FILE* f = std::fopen(data.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::truncate(data.c_str(), static_cast<off_t>(c.dataLength)), 0);
  }
  std::string RangeText(P2spTask* task) {
    std::string text = "left alone";
    OnCaller([&] { EXPECT_EQ(task->GetDownloadRangeInfo(text), ZV_SUCCESS); });
    return text;
  }
  EventLog log_;  // outlives the fixture's tasks
};

TEST_P(P2spRangeText, IsTheCompactJsonOfWhatTheDataFileHolds) {
  const RangeTextCase& c = GetParam();
  LeaveRecord(c);
  if (HasFatalFailure())
    return;
  P2spTask* task =
      Make(OriginUrl(), "f.bin", ZV_CREATE_TASK_MODE_CONTINUE, [&](P2spTask& t) { t.AttachEvents(&log_); });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(RunUntil([&] { return std::count(log_.calls.begin(), log_.calls.end(), "started") == 1; }, 20, 1));
  EXPECT_EQ(RangeText(task), c.text);
  // Asked again, the same text: reading does not consume or reorder anything.
  EXPECT_EQ(RangeText(task), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    All, P2spRangeText,
    ::testing::Values(
        RangeTextCase{"TwoRanges", 4 * kMiB, {{0, kMiB}, {2 * kMiB, kMiB / 2}}, 4 * kMiB,
                      "{\"RangeInfo\":[[0,1048576],[2097152,524288]]}\n"},
        // Starts and lengths are 64-bit numbers, never cut to 32 bits.
        RangeTextCase{"PastFourGiB", 6 * kGiB, {{0, kMiB}, {5 * kGiB, kMiB}}, 6 * kGiB,
                      "{\"RangeInfo\":[[0,1048576],[5368709120,1048576]]}\n"},
        // Ranges that meet are one range.
        RangeTextCase{"Adjacent", 4 * kMiB, {{0, kMiB}, {kMiB, kMiB}}, 4 * kMiB,
                      "{\"RangeInfo\":[[0,2097152]]}\n"},
        // What the record claims past the end of the data file is not written.
        RangeTextCase{"ClaimedPastTheDataFile", 4 * kMiB, {{0, kMiB}, {2 * kMiB, kMiB / 2}}, kMiB + kMiB / 2,
                      "{\"RangeInfo\":[[0,1048576]]}\n"},
        // Nothing written: no key, so the document is null.
        RangeTextCase{"NothingWritten", 4 * kMiB, {}, 4 * kMiB, "null\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2spRecords, RangeTextOfANewTaskIsNullAndWithoutADataManagerTheTextIsLeftAlone) {
  P2spTask* task = Make(OriginUrl(), "f.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  std::string text;
  OnCaller([&] { EXPECT_EQ(task->GetDownloadRangeInfo(text), ZV_SUCCESS); });
  EXPECT_EQ(text, "null\n");
  text = "left alone";
  OnCaller([&] {
    EXPECT_EQ(task->StopTask(0), ZV_SUCCESS);
    task->UnInitManager();
    EXPECT_EQ(task->GetDownloadRangeInfo(text), ZV_SUCCESS);
  });
  EXPECT_EQ(text, "left alone");
}

// ---- How a task ended, as the progress record and the statistics tell it ----

struct EndCase {
  const char* name;
  int how;  // 0 stopped, 1 every source restricted, 2 the data file failed, 3 the data file completed
  int32_t status, error;
  const char* statusText;     // "Status" afterwards
  const char* systemErrInfo;  // "SystemErrInfo" afterwards
};

class P2spTaskEnd : public P2spRecords, public ::testing::WithParamInterface<EndCase> {};

TEST_P(P2spTaskEnd, IsReportedWithItsCodeAndNoFinishTimeWithoutACompletion) {
  const EndCase& c = GetParam();
  P2spTask* task = StartWithIdentity();
  // The clock runs far from 0 and the file never completed while the API polled: the
  // finish has no completion time to count from.
  Advance(5000);
  TAG_ZV_TASK_INFO_EX info;
  OnCaller([&] {
    EXPECT_EQ(task->GetTaskInfo(&info), ZV_SUCCESS);
    switch (c.how) {
      case 0:
        EXPECT_EQ(task->StopTask(0), ZV_SUCCESS);
        break;
      case 1:
        EXPECT_FALSE(task->SetDownloadStrategy(7, 3));
        break;
      case 2:
        DataFileEnds(task, 111085, "file_system-write-28");
        break;
      default:
        DataFileEnds(task, 0, "");
        break;
    }
    // A late answer of the data file changes nothing.
    DataFileEnds(task, 111085, "late");
    EXPECT_EQ(task->GetTaskInfo(&info), ZV_SUCCESS);
  });
  EXPECT_EQ(info.status, c.status);
  EXPECT_EQ(info.errorCode, c.error);
  EXPECT_EQ(info.fileSize, kSize);
  Drop(task);
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.texts["Status"], c.statusText);
  EXPECT_EQ(r.values["ErrorCode"], static_cast<uint64_t>(c.error));
  EXPECT_EQ(r.values["TaskFinishTime"], 0u) << "counted from no completion time";
  EXPECT_EQ(r.texts["SystemErrInfo"], c.systemErrInfo);
}

INSTANTIATE_TEST_SUITE_P(
    All, P2spTaskEnd,
    ::testing::Values(EndCase{"Stopped", 0, ZV_TASK_STATUS_STOP, 0, "downloading", ""},
                      EndCase{"EverySourceRestricted", 1, ZV_TASK_STATUS_FAILURE, 111153, "failure", ""},
                      EndCase{"DataFileFailed", 2, ZV_TASK_STATUS_FAILURE, 111085, "failure", "file_system-write-28"},
                      EndCase{"DataFileCompleted", 3, ZV_TASK_STATUS_SUCCESS, 0, "success", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Member channels ----

struct ChannelCase {
  const char* name;
  bool highSpeed;  // SetTaskPqState, else SetTaskTmState
  int32_t state;
  int when;        // 0 downloading, 1 not started, 2 stopped, 3 finished
  int32_t rc;
  const char* key;        // the statistic written with the running time (null: none)
  uint64_t value;         // its value once a second call with another state was made
  bool tryEnd;            // removing the high-speed sources ends a trial ("HighTryEndTime")
};

class P2spChannelState : public P2spRecords, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(P2spChannelState, IsRecordedOnlyWhileDownloading) {
  const ChannelCase& c = GetParam();
  P2spTask* task = Make(OriginUrl(), "f.bin");
  OnCaller([&] {
    if (c.when != 1) {
      EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
    }
    if (c.when == 2) {
      EXPECT_EQ(task->StopTask(0), ZV_SUCCESS);
    }
    if (c.when == 3)
      DataFileEnds(task, 0, "");
  });
  auto set = [&](int32_t state) {
    int32_t rc = 0;
    OnCaller([&] {
      rc = c.highSpeed ? task->SetTaskPqState(static_cast<_HIGH_SPEED_CHANNEL_STATE>(state), 0)
                       : task->SetTaskTmState(static_cast<uint32_t>(state), 0);
    });
    return rc;
  };
  stat_.SetEnduranceTime(1111);
  EXPECT_EQ(set(c.state), c.rc);
  // A later state of the offline channel changes nothing once one is stored; the
  // high-speed channel stores each state, and only its own states write a time.
  stat_.SetEnduranceTime(2222);
  EXPECT_EQ(set(c.highSpeed ? c.state : 5), c.rc);
  stat_.SetEnduranceTime(3333);
  OnCaller([&] { EXPECT_EQ(task->RemoveSpecialResources(3, 0), ZV_SUCCESS); });
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  for (const char* key : {"CDNAccEnterTime", "HighAccEnterTime", "HighTryEnterTime", "HighQuickBirdEnterTime"}) {
    const uint64_t expected = c.key != nullptr && std::string(c.key) == key ? c.value : 0;
    EXPECT_EQ(r.values[key], expected) << key;
  }
  EXPECT_EQ(r.values["HighTryEndTime"], c.tryEnd ? 3333u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    All, P2spChannelState,
    ::testing::Values(
        ChannelCase{"OfflineFirstState", false, 3, 0, ZV_SUCCESS, "CDNAccEnterTime", 1111, false},
        // State 0 stores nothing: the next state is the first.
        ChannelCase{"OfflineZeroStoresNothing", false, 0, 0, ZV_SUCCESS, "CDNAccEnterTime", 2222, false},
        ChannelCase{"OfflineNotStarted", false, 3, 1, ZV_ERR_TASK_NOT_STARTED, nullptr, 0, false},
        ChannelCase{"OfflineStopped", false, 3, 2, ZV_ERR_TASK_NOT_STARTED, nullptr, 0, false},
        ChannelCase{"OfflineFinished", false, 3, 3, ZV_ERR_TASK_NOT_STARTED, nullptr, 0, false},
        ChannelCase{"HighSpeedAcceleration", true, HIGH_SPEED_CHANNEL_ACC, 0, ZV_SUCCESS, "HighAccEnterTime", 2222,
                    false},
        ChannelCase{"HighSpeedTrial", true, HIGH_SPEED_CHANNEL_TRY, 0, ZV_SUCCESS, "HighTryEnterTime", 2222, true},
        ChannelCase{"HighSpeedQuickBird", true, HIGH_SPEED_CHANNEL_QUICK_BIRD, 0, ZV_SUCCESS,
                    "HighQuickBirdEnterTime", 2222, false},
        ChannelCase{"HighSpeedNone", true, HIGH_SPEED_CHANNEL_NONE, 0, ZV_SUCCESS, nullptr, 0, false},
        ChannelCase{"HighSpeedOtherState", true, 4, 0, ZV_SUCCESS, nullptr, 0, false},
        ChannelCase{"HighSpeedNotStarted", true, HIGH_SPEED_CHANNEL_TRY, 1, ZV_ERR_TASK_NOT_STARTED, nullptr, 0,
                    false},
        ChannelCase{"HighSpeedStopped", true, HIGH_SPEED_CHANNEL_TRY, 2, ZV_ERR_TASK_NOT_STARTED, nullptr, 0, false},
        ChannelCase{"HighSpeedFinished", true, HIGH_SPEED_CHANNEL_TRY, 3, ZV_ERR_TASK_NOT_STARTED, nullptr, 0,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2sp_test
