/*
 * Exercises the behaviour that Task itself supplies to its kinds, through a subclass whose
 * overrides do next to nothing. The first tests need no engine: they cover the rules for path and
 * name, the report names, prefetch mode, the quick URL information and the default answers. The
 * allocation tests run on an engine thread that has its own task memory manager, because a buffer
 * has to pass both the speed limiter's budget and the task's memory budget. Most calls answer 9000
 * for success, while the buffer calls answer 0.
 */
#include "engine/task_manager/Task.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "engine/task_manager/SpeedLimitor.h"
#include "engine_thread_harness.h"
#include "fake_stat.h"
#include "fsys_temp_dir.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "stat/TaskStatModule.h"
#include "stat/report/config/ConfigManager.h"

namespace {

// A concrete kind with nothing of its own.
class TestTask : public Task {
 public:
  explicit TestTask(_ZV_TASK_TYPE type = ZV_TASK_TYPE_URL) : Task(type) {}
  void SetDownloadTaskOrigin(const std::string& origin) override { m_origin = origin; }
  int32_t SetFileNameLater(const char*, uint32_t) override { return 9000; }
  int32_t SwitchOriginToAllResDownload() override { return 9000; }
  int32_t GetTaskInfo(TAG_ZV_TASK_INFO_EX*) override { return 9000; }
  int32_t RequeryIndex() override { return 9000; }
  int32_t StopTask(uint32_t) override { return 9000; }
  int32_t StartTask() override { return 9000; }
  int32_t InitManager() override { return 9000; }
  int32_t UnInitManager() override { return 9000; }
  // Puts the task into a state directly, since the stubbed StartTask and StopTask never change it.
  void SetStatus(int32_t status) { m_status = status; }
  void SetFileSizeField(uint64_t size) { m_fileSize = size; }
};

// One task's path and name with the codes expected. A code of 0 only fills the place beside an
// empty text and is not compared.
struct PathCase {
  std::string path, name;  // set in this order (an empty text is not set)
  int32_t path_rc, name_rc;
};

std::string Repeat(size_t n, char c = 'a') { return std::string(n, c); }

TEST(TaskPathAndName, LimitsAndRefusals) {
  // A path component or a name may have 255 bytes, and both together 1023. The four components of
  // 200 make 1 + 4 x 201 = 805, which leaves 218 for the name. Too long a component gives 9126,
  // too long a name 9125 and too long a total 9127. Dot components, a slash in a name, and the NUL
  // and control characters tried here give 9112.
  const PathCase cases[] = {
      {"/" + Repeat(255) + "/", "", 9000, 0},
      {"/" + Repeat(256) + "/", "", 9126, 0},
      {"/dl/" + Repeat(255), "", 9000, 0},  // the last component without its slash
      {"/dl/" + Repeat(256), "", 9126, 0},
      {"", Repeat(255), 0, 9000},
      {"", Repeat(256), 0, 9125},
      {"/" + Repeat(200) + "/" + Repeat(200) + "/" + Repeat(200) + "/" + Repeat(200) + "/", Repeat(218), 9000,
       9000},  // 805 + 218 = 1023
      {"/" + Repeat(200) + "/" + Repeat(200) + "/" + Repeat(200) + "/" + Repeat(200) + "/", Repeat(219), 9000,
       9127},
      {"/dl/", ".", 9000, 9112},
      {"/dl/", "..", 9000, 9112},
      {"/dl/", "a/b.txt", 9000, 9112},
      {"/dl/", std::string("a\0b", 3), 9000, 9112},
      {"/dl/", "a\nb", 9000, 9112},
      {"/dl/", "a\x7f", 9000, 9112},
      {"/dl/", "..a", 9000, 9000},  // a name that only starts with dots is a name
      {"/dl/", "\xE4\xB8\xAD.txt", 9000, 9000},
      {"/dl/../etc/", "", 9112, 0},
      {"/dl/./x/", "", 9112, 0},
      {"..", "", 9112, 0},
      {std::string("/dl\0/", 5), "", 9112, 0},
      {"/dl/..x/", "", 9000, 0},
  };
  for (const PathCase& c : cases) {
    // A new task for each row, because a path or name that was accepted cannot be replaced.
    TestTask t;
    if (!c.path.empty()) {
      EXPECT_EQ(t.SetPath(c.path), c.path_rc) << c.path;
      // A refused path must leave the field empty, not hold the bad text.
      EXPECT_EQ(t.GetPath(), c.path_rc == 9000 ? c.path : "") << c.path;
    }
    if (!c.name.empty()) {
      EXPECT_EQ(t.SetFileName(c.name), c.name_rc) << c.name;
      EXPECT_EQ(t.GetFileName(), c.name_rc == 9000 ? c.name : "") << c.name;
    }
  }
}

TEST(TaskPathAndName, NameBeforePathCountsTheTotalToo) {
  TestTask t;
  ASSERT_EQ(t.SetFileName(Repeat(255)), 9000);
  // Five slashes and 764 letters make 769 bytes, so with the name of 255 the total is 1024, one
  // too many. Dropping the leading slash brings it to 1023, which is accepted.
  std::string path = "/" + Repeat(250) + "/" + Repeat(250) + "/" + Repeat(250) + "/" + Repeat(14) + "/";
  EXPECT_EQ(path.size() + 255, 1024u);
  EXPECT_EQ(t.SetPath(path), 9127);
  EXPECT_EQ(t.SetPath(path.substr(1)), 9000);
}

TEST(TaskPathAndName, SetOnce) {
  TestTask t;
  ASSERT_EQ(t.SetPath("/a/"), 9000);
  // The second call answers 9000 although it stores nothing, so that code alone does not tell a
  // caller that its path is in use.
  EXPECT_EQ(t.SetPath("/b/"), 9000);
  EXPECT_EQ(t.GetPath(), "/a/");
  ASSERT_EQ(t.SetFileName("x.bin"), 9000);
  EXPECT_EQ(t.SetFileName("../y"), 9000);  // already named: unchanged, no check
  EXPECT_EQ(t.GetFileName(), "x.bin");
}

TEST(TaskBase, StatusNames) {
  const char* names[] = {"idle", "downloading", "success", "failure", "stop"};
  for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(Task::GetTaskStatusName(s), names[s]);
  EXPECT_EQ(Task::GetTaskStatusName(5), "");
  // The largest unsigned value would be -1 if it were taken as signed; it must fall outside the
  // names just as 5 does.
  EXPECT_EQ(Task::GetTaskStatusName(0xFFFFFFFFu), "");
}

TEST(TaskBase, ReportIdNamesByKind) {
  FakeStat stat;
  const struct {
    _ZV_TASK_TYPE type;
    const char* name;
  } kinds[] = {{ZV_TASK_TYPE_URL, "P2spTaskStat"},    {ZV_TASK_TYPE_SHORT_VIDEO, "P2spTaskStat"},
               {ZV_TASK_TYPE_CID, "CidTaskStat"},     {ZV_TASK_TYPE_BT_SUB, "btTaskStat"},
               {ZV_TASK_TYPE_BT, "btTaskStat"},       {ZV_TASK_TYPE_ED2K, "ed2kTaskStat"},
               {ZV_TASK_TYPE_MAGNET, "btmagnetTaskStat"}};
  // Seven kinds share five names: short videos report as URL tasks, and a BT sub-task reports as
  // its BT task does.
  for (const auto& k : kinds) {
    TestTask t(k.type);
    EXPECT_NE(t.GetReportId(), 0u) << k.name;
    EXPECT_EQ(stat.Get(k.name).key, k.name);
  }
  // A kind without a report name, or a type that is no kind at all, gets id 0.
  TestTask fetch(ZV_TASK_TYPE_TORRENT_FETCH);
  EXPECT_EQ(fetch.GetReportId(), 0u);
  TestTask none(static_cast<_ZV_TASK_TYPE>(0));
  EXPECT_EQ(none.GetReportId(), 0u);
}

// A key the engine's report configuration lacks would have its heartbeats dropped
// without a word: every kind's key is a configured event.
TEST(TaskBase, EveryReportIdNameIsAConfiguredEvent) {
  zvstat::ConfigManager config;
  ASSERT_TRUE(config.load_config_from_buffer(zvdownloadlib::TaskStatModule::BuildConfigXml("127.0.0.1", 80).c_str()));
  int named = 0;
  // The range is wider than the kinds in use and nameless types are skipped. The count at the end
  // then notices a name that was lost or added within the range.
  for (int32_t type = -1; type <= 20; ++type) {
    const std::string name = Task::GetReportIdName(type);
    if (name.empty())
      continue;
    ++named;
    int32_t index = 0, report_time = 0;
    EXPECT_TRUE(config.get_config_stat(name.c_str(), &index, &report_time, false)) << type << " " << name;
    EXPECT_EQ(1, report_time) << name;
  }
  EXPECT_EQ(7, named);
  // Shows that the lookup can fail at all; without this the checks in the loop would prove
  // nothing.
  EXPECT_FALSE(config.get_config_stat("noSuchTaskStat", nullptr, nullptr, false));
}

TEST(TaskBase, CreateModeAndPrefetch) {
  TestTask t;
  // Mode 2 is not stored as a mode: it switches prefetch on and leaves the create mode at 0. Mode
  // 1 is stored as it is.
  t.SetCreateMode(2);
  EXPECT_EQ(t.GetCreateMode(), 0u);
  EXPECT_TRUE(t.IsPrefetch());
  t.SetCreateMode(1);
  EXPECT_EQ(t.GetCreateMode(), 1u);
  TestTask idle;
  EXPECT_EQ(idle.EnterPrefetchMode(), 9000);
  EXPECT_TRUE(idle.IsPrefetch());
  // Prefetch can only be entered while the task has neither name nor path. With either one set the
  // answer is 9124, and for the named task the flag is seen to stay off.
  TestTask named;
  ASSERT_EQ(named.SetFileName("a.bin"), 9000);
  EXPECT_EQ(named.EnterPrefetchMode(), 9124);
  EXPECT_FALSE(named.IsPrefetch());
  TestTask with_path;
  ASSERT_EQ(with_path.SetPath("/dl/"), 9000);
  EXPECT_EQ(with_path.EnterPrefetchMode(), 9124);
}

TEST(TaskBase, UrlQuickInfo) {
  TestTask t;
  // Recognisable starting values, so that the test can tell an output left alone from one that was
  // written.
  std::string name = "keep", type = "keep";
  int64_t size = 7;
  EXPECT_EQ(t.GetUrlQuickInfo(name, type, size), 0);  // not downloading
  EXPECT_EQ(name, "keep");
  t.SetStatus(ZV_TASK_STATUS_DOWNLOADING);
  EXPECT_EQ(t.GetUrlQuickInfo(name, type, size), 3);  // given up until the kind collects
  EXPECT_EQ(size, -1);
  size = 7;
  // While collecting, the call answers 1 and leaves the size as the caller had it, unlike the
  // given-up state, which writes -1.
  t.UrlQuickInfo().m_state = TaskUrlQuickInfo::kCollecting;
  EXPECT_EQ(t.GetUrlQuickInfo(name, type, size), 1);
  EXPECT_EQ(size, 7);
  // Ready, but the size is not marked as known, so -1 is reported. Only m_sizeKnown lets the
  // task's file size through, as the 1234 below shows.
  t.UrlQuickInfo() = TaskUrlQuickInfo{TaskUrlQuickInfo::kReady, 0, 0, "a.zip", "application/zip"};
  EXPECT_EQ(t.GetUrlQuickInfo(name, type, size), 2);
  EXPECT_EQ(name, "a.zip");
  EXPECT_EQ(type, "application/zip");
  EXPECT_EQ(size, -1);
  t.UrlQuickInfo().m_sizeKnown = 1;
  t.SetFileSizeField(1234);
  EXPECT_EQ(t.GetUrlQuickInfo(name, type, size), 2);
  EXPECT_EQ(size, 1234);
}

TEST(TaskBase, DefaultAnswers) {
  TestTask t;
  EXPECT_EQ(t.SetTaskTmState(1, 0), 9000);
  EXPECT_EQ(t.StartDcdn(nullptr, 0), 9000);
  EXPECT_EQ(t.StopDcdn(0), 9000);
  EXPECT_EQ(t.RemoveSpecialResources(1, 0), 9000);
  EXPECT_EQ(t.RemoveTaskCfg(), 9000);
  EXPECT_EQ(t.GetTaskInfoEx(nullptr), 9121);
  EXPECT_EQ(t.GetTaskCheckInfo(nullptr), 9121);
  EXPECT_EQ(t.GetTaskDownLoadSpeed(), 0u);
  std::string text;
  EXPECT_EQ(t.GetGcid(text), 111057);
  EXPECT_EQ(t.GetDownloadRangeInfo(text), 111057);
  RangeQueue q;
  EXPECT_EQ(t.GetCheckedRangeQueue(q), 111057);
  int64_t size = 0;
  EXPECT_EQ(t.GetInfoForVodTask(q, q, size), 111057);
  IVodDataListener& vod = t;
  EXPECT_EQ(vod.DoSessionDownload(nullptr), 111057);
  EXPECT_EQ(vod.OnSessionUninit(nullptr), 111057);
  // Any non-null value will do, as it is never dereferenced: the call has to overwrite it with
  // null when it delivers no data.
  char* buffer = reinterpret_cast<char*>(&t);
  EXPECT_EQ(t.GetDataWithRange(nullptr, range{0, 10}, &buffer), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(t.GetDataBufferCount(), 192u);
  // 192 buffers of 32768 bytes each make 6291456.
  EXPECT_EQ(t.GetDataBufferSize(), 6291456u);
  t.RecordLimitSpeed();
  EXPECT_FALSE(t.IsLimitSpeedRecorded());  // only while downloading
  t.SetStatus(ZV_TASK_STATUS_DOWNLOADING);
  t.RecordLimitSpeed();
  EXPECT_TRUE(t.IsLimitSpeedRecorded());
}

// Allocation runs on an engine thread with its task memory manager and a limiter.
class TaskAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string stat_path = dir_.path() + "/";
    get_global_info().SetSystemInfo(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, stat_path.c_str(),
                                    static_cast<uint32_t>(stat_path.size()), nullptr, 0, 5);
    setting_ = Setting::CreateInstance();
    Json::Value content;
    // With the default minimum of 16384 the limit of 1000 used below would be refused with 9131.
    content["speed_limit"]["min_download_speed_limit"] = 0;
    setting_->SetContent(content);
    limiter_ = SpeedLimitor::CreateInstance();
    ASSERT_EQ(thread_.Start(), 0);
    // The memory manager belongs to the thread that creates it, so it has to be set up on the
    // engine thread and not on the test's own.
    thread_.Run([] { ASSERT_EQ(zv_init_thread_task_memory_manager(), 0); });
  }
  void TearDown() override {
    // The manager is removed on its own thread, which therefore must still be running. The limiter
    // and the settings go only after the thread has stopped.
    thread_.Run([] { zv_uninit_thread_task_memory_manager(); });
    thread_.Stop();
    SpeedLimitor::ReleaseInstance();
    Setting::ReleaseInstance();
  }
  FsysTempDir dir_;
  Setting* setting_ = nullptr;
  SpeedLimitor* limiter_ = nullptr;
  testing_threads::EngineThread thread_;
};

TEST_F(TaskAllocTest, BudgetOf1000Bytes) {
  // One refill grants at most 110 % of the limit, here 1100 bytes, so 4096 cannot fit however long
  // the task waits.
  ASSERT_EQ(limiter_->SetSpeedLimit(1000, -1), 9000);
  thread_.Run([&] {
    TestTask t;
    t.SetTaskId(1001);
    EXPECT_LE(limiter_->GetDownloadSpeedCache(), 1100);
    EXPECT_FALSE(t.CanAllocDataBuffer(4096));
    char* buffer = nullptr;
    EXPECT_EQ(t.AllocDataBuffer(&buffer, 4096, 0, __FILE__, __LINE__), 111031);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(t.GetAllocCount(), 0u);  // a refusal by the budget is not counted
    EXPECT_EQ(t.AllocDataBuffer(&buffer, 4096, 1, __FILE__, __LINE__), 0);  // forced: granted
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(zv_get_thread_task_memory_manager()->FreeMemory(buffer), 0);
    EXPECT_TRUE(t.CanAllocDataBuffer(100));
  });
}

TEST_F(TaskAllocTest, AllocationLowersTheBudgetByItsLength) {
  const int64_t limit = 1000000000;
  // Multiplied in 64 bits, since 11,000,000,000 would not fit in 32. The cap is 1,100,000,000, far
  // above the 4096 asked for, so the budget cannot be what refuses.
  const int64_t cap = limit * 11 / 10;
  ASSERT_EQ(limiter_->SetSpeedLimit(limit, -1), 9000);
  thread_.Run([&] {
    TestTask t;
    t.SetTaskId(1002);
    int64_t before = limiter_->GetDownloadSpeedCache();
    char* buffer = nullptr;
    ASSERT_EQ(t.AllocDataBuffer(&buffer, 4096, 0, __FILE__, __LINE__), 0);
    int64_t after = limiter_->GetDownloadSpeedCache();
    // Lower by 4096, or refilled to the cap when a second passed in between; never
    // raised by the wrapped unsigned length.
    EXPECT_TRUE(after == before - 4096 || after == cap) << before << " -> " << after;
    EXPECT_LE(after, cap);
    EXPECT_EQ(t.GetAllocCount(), 1u);
    zv_get_thread_task_memory_manager()->FreeMemory(buffer);
  });
}

// Bytes the task holds (received, not yet written) were paid for when they came: they
// do not count again against what is left of this second's budget.
TEST_F(TaskAllocTest, HeldBytesDoNotCountAgainstWhatIsLeftOfTheBudget) {
  // The first refill grants 1,100,000 bytes and the held buffer takes 600,000, which leaves
  // 500,000. Subtracting the held bytes a second time would go below zero and wrongly refuse the
  // next 100,000.
  ASSERT_EQ(limiter_->SetSpeedLimit(1000000, -1), 9000);
  thread_.Run([&] {
    TestTask t;
    t.SetTaskId(1004);
    char* held = nullptr;
    ASSERT_EQ(t.AllocDataBuffer(&held, 600000, 0, __FILE__, __LINE__), 0);
    ASSERT_GE(limiter_->GetDownloadSpeedCache(), 100000);  // what is left: 500,000 or a refill
    EXPECT_TRUE(t.CanAllocDataBuffer(100000));
    char* next = nullptr;
    EXPECT_EQ(t.AllocDataBuffer(&next, 100000, 0, __FILE__, __LINE__), 0);
    zv_get_thread_task_memory_manager()->FreeMemory(held);
    // The grant above is only expected, not asserted, so the pointer may still be null here.
    if (next != nullptr)
      zv_get_thread_task_memory_manager()->FreeMemory(next);
  });
}

TEST_F(TaskAllocTest, WithoutLimitTheTaskMemoryBudgetDecides) {
  // This replaces the whole content, the minimum limit from SetUp included. That does no harm, as
  // this test sets no speed limit.
  setting_->SetContent([] {
    Json::Value c;
    c["P2P"]["data_buffer_count"] = 2;
    return c;
  }());
  thread_.Run([&] {
    TestTask t;
    t.SetTaskId(1003);
    char* a = nullptr;
    char* b = nullptr;
    char* c = nullptr;
    ASSERT_EQ(t.AllocDataBuffer(&a, 100, 0, __FILE__, __LINE__), 0);
    ASSERT_EQ(t.AllocDataBuffer(&b, 100, 0, __FILE__, __LINE__), 0);
    ASSERT_EQ(t.AllocDataBuffer(&c, 100, 0, __FILE__, __LINE__), 0);  // the count is checked before
    // A request passes while at most two buffers are held: the three grants saw 0, 1 and 2. Now
    // three are held, so the next one is refused.
    EXPECT_FALSE(t.CanAllocDataBuffer(100));
    char* d = nullptr;
    EXPECT_EQ(t.AllocDataBuffer(&d, 100, 0, __FILE__, __LINE__), 111031);
    EXPECT_EQ(t.GetAllocFailCount(), 1u);
    // Counts attempts that reached the memory manager, three granted and one failed. A refusal by
    // the speed budget stops earlier and is not included.
    EXPECT_EQ(t.GetAllocCount(), 4u);
    TaskDataMemroy* m = zv_get_thread_task_memory_manager();
    m->FreeMemory(a);
    m->FreeMemory(b);
    m->FreeMemory(c);
    EXPECT_TRUE(t.CanAllocDataBuffer(100));
  });
}

TEST(TaskBase, AllocationOffAnEngineThreadIsRefused) {
  TestTask t;
  char* buffer = nullptr;
  // The test's own thread has no task memory manager. The request must fail with some error code
  // and leave the pointer null instead of using a manager that is not there.
  EXPECT_FALSE(t.CanAllocDataBuffer(10));
  EXPECT_NE(t.AllocDataBuffer(&buffer, 10, 0, __FILE__, __LINE__), 0);
  EXPECT_EQ(buffer, nullptr);
}

}  // namespace
