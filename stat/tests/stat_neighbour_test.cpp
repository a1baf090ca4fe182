/*
 * Checks the statistics calls made through TaskStat(), P2pStat() and DnsStat() in three settings:
 * nothing installed, a FakeStat recording, and one DNS hook set by hand. The first test makes no
 * FakeStat, so the calls have nowhere to go and the getters must answer 0 or an empty text. The
 * second sends calls with one generated id and then reads back what the fake kept. The third sets
 * a process-wide hook and must clear it again before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_stat.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"
#include "stat/TaskStatModule.h"

using zvdownloadlib::TaskStat;

// Without a statistics module every call is skipped and the getters answer empty.
TEST(StatNeighbour, AbsentModuleSkipsEveryCall) {
  TaskStat().StartTask(7, 1, "new", "http://h/f", "", "f");
  TaskStat().StopTask(7);
  TaskStat().SetCurrentNetWorkType(9);
  TaskStat().ReportLocalProperty("Guid", "g");
  TaskStat().SetReportSwitch(true);
  EXPECT_EQ(0, TaskStat().GenerateReportId("task"));
  EXPECT_EQ(0u, TaskStat().GetTaskEnduranceTime(7));
  P2pStat().AddP2pStatInfo("UploadSwitch", 1, 1);
  P2pStat().AddP2pStatInfo("NatServerIp", "1.2.3.4");
  P2pStat().ReportP2pStatTask(7);
  DnsStat().ReportDnsStatTask(7);
  DnsStat().ReportDnsStatRetainTask();
  EXPECT_EQ("", DnsStat().GetTrackStatString());
}

// The fake records a task's record from StartTask to StopTask, the P2P and DNS
// reports in order, and the module-wide settings; id 0 reaches nothing.
TEST(StatNeighbour, FakeRecordsTheTaskCalls) {
  FakeStat stat;
  const int32_t id = TaskStat().GenerateReportId("P2spTask");
  // An assert, not an expect: id 0 reaches nothing, so with it the checks below would say nothing
  // about the calls.
  ASSERT_NE(0, id);
  TaskStat().StartTask(id, 12, "continue", "http://h/f", "http://r/", "f.bin");
  TaskStat().StartTask(0, 1, "new", "http://x/", "", "x");
  TaskStat().StopTask(id);
  P2pStat().ReportP2pStatTask(static_cast<uint32_t>(id));
  DnsStat().ReportDnsStatTask(static_cast<uint32_t>(id));
  P2pStat().AddP2pStatInfo("TotalPassivePipeNum", 2, 1);
  P2pStat().AddP2pStatInfo("TotalPassivePipeNum", 3, 1);
  P2pStat().AddP2pStatInfo("NatServerIp", "1.2.3.4");
  TaskStat().SetCurrentNetWorkType(9);
  TaskStat().ReportLocalProperty("Guid", "g1");
  TaskStat().SetReportSwitch(false);

  const FakeStat::Record r = stat.ById(id);
  // One start although StartTask ran twice: the call with id 0 left no trace, here or under id 0.
  EXPECT_EQ(1, r.taskStarts);
  EXPECT_EQ(1, r.taskStops);
  EXPECT_EQ(12u, r.appSeqId);
  EXPECT_EQ("continue", r.startMode);
  EXPECT_EQ("http://h/f", r.startUrl);
  EXPECT_EQ("http://r/", r.startRefUrl);
  EXPECT_EQ("f.bin", r.startFileName);
  EXPECT_EQ(0, stat.ById(0).taskStarts);
  // Comparing the whole list also proves that there was just one report.
  EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(id)}, stat.P2pReports());
  EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(id)}, stat.DnsReports());
  // Numeric values under one key add up: 2 + 3 = 5.
  EXPECT_EQ(5u, stat.P2p("TotalPassivePipeNum"));
  EXPECT_EQ("1.2.3.4", stat.P2pText("NatServerIp"));
  EXPECT_EQ(9, stat.NetworkType());
  EXPECT_EQ("g1", stat.LocalProperties()["Guid"]);
  EXPECT_EQ(0, stat.ReportSwitch());
}

// The tracked-host text comes from the module and is cut to its buffer.
TEST(StatNeighbour, TrackStatStringComesFromTheModule) {
  DnsStatHooks h;
  // The lambda captures nothing, so it converts to a plain function pointer.
  h.track_stat_string = [](char* out, uint32_t size) -> uint32_t {
    const char* text = "hub.example(127.0.0.1)";
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // Leaves room for the terminator: the text has 22 characters, so a size of 10 would give k = 9
    // and the zero at out[9].
    const uint32_t k = n < size ? n : size - 1;
    std::memcpy(out, text, k);
    out[k] = 0;
    return k;
  };
  dns_stat_set_hooks(&h);
  EXPECT_EQ("hub.example(127.0.0.1)", DnsStat().GetTrackStatString());
  // Without this the hook would still be set for tests that run later in the process.
  dns_stat_set_hooks(nullptr);
}
