#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stat/StatExtData.h"
#include "stat/TaskStatInfo.h"
#include "stat/TaskStatModule.h"
#include "stat/report/psid/psid.h"
#include "stat_module_fixture.h"

using stat_fakes::CollectedNode;
using stat_module_test::Keys;
using stat_module_test::StatModuleTest;
using zvdownloadlib::StatExtData;
using zvdownloadlib::TaskStatInfo;
using zvdownloadlib::TaskStatModule;

namespace {

struct ExtCase {
  const char* name;
  const char* key;
  std::string value;
  bool number;
  const char* text;
};
const ExtCase kExtCases[] = {
    {"BlankIsPlus", "a", "x y", false, "a=x+y"},
    {"EmptyIsNull", "b", "", false, "b=null"},
    {"NumberInDecimal", "c", "7", true, "c=7"},
    {"Utf8Escaped", "d", "\xC3\xA9", false, "d=%C3%A9"},
    {"TildeStays", "e", "~", false, "e=~"},
    {"SlashEscaped", "f", "/", false, "f=%2F"},
    {"KeyNotEncoded", "g h", "1", false, "g h=1"},
    {"LargestNumber", "n", "18446744073709551615", true, "n=18446744073709551615"},
};
class ExtText : public ::testing::TestWithParam<ExtCase> {};
TEST_P(ExtText, OnePair) {
  const ExtCase& c = GetParam();
  StatExtData ext;
  if (c.number)
    ext.AddInt64(c.key, std::stoull(c.value));
  else
    ext.AddString(c.key, c.value);
  EXPECT_EQ(c.text, ext.GetText());
}
INSTANTIATE_TEST_SUITE_P(All, ExtText, ::testing::ValuesIn(kExtCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatExtDataText, PairsAreSeparatedBySingleCommas) {
  StatExtData ext;
  EXPECT_TRUE(ext.IsEmpty());
  ext.AddString("a", "x y");
  ext.AddString("b", "");
  ext.AddInt64("c", 7);
  EXPECT_EQ("a=x+y,b=null,c=7", ext.GetText());
}

// What one id's record reports after a few calls (GetAllStatValue's text).
struct FigureCase {
  const char* name;
  void (*feed)(TaskStatInfo&, int32_t id);
  const char* text;
};
const FigureCase kFigureCases[] = {
    {"AverageRegisteredAtZero",
     [](TaskStatInfo& s, int32_t id) {
       s.AddStatAvgValue(id, "v", 0, 1);
       s.AddStatAvgValue(id, "v", 30, 0);
       s.AddStatAvgValue(id, "v", 50, 0);
     },
     "v=40"},
    {"AverageRegisteredWithStartingSum",
     [](TaskStatInfo& s, int32_t id) {
       s.AddStatAvgValue(id, "v", 65536, 1);
       s.AddStatAvgValue(id, "v", 10, 0);
     },
     "v=65546"},
    {"AverageOnlyRegistered", [](TaskStatInfo& s, int32_t id) { s.AddStatAvgValue(id, "v", 99, 1); }, "v=0"},
    {"LaterFlagCountsAsSample",
     [](TaskStatInfo& s, int32_t id) {
       s.AddStatAvgValue(id, "v", 10, 0);
       s.AddStatAvgValue(id, "v", 20, 1);
     },
     "v=15"},
    {"SignedAverageTruncatesTowardZero",
     [](TaskStatInfo& s, int32_t id) {
       s.AddStatAvgValue(id, "v", -7, 0);
       s.AddStatAvgValue(id, "v", 0, 0);
     },
     "v=-3"},
    {"SetKeepsExistingWithoutOverwrite",
     [](TaskStatInfo& s, int32_t id) {
       s.SetStatInfo(id, "k", 1, 0);
       s.SetStatInfo(id, "k", 2, 0);
     },
     "k=1"},
    {"SetReplacesWithOverwrite",
     [](TaskStatInfo& s, int32_t id) {
       s.SetStatInfo(id, "k", 1, 0);
       s.SetStatInfo(id, "k", 2, 1);
     },
     "k=2"},
    {"AddAddsAndSetReplaces",
     [](TaskStatInfo& s, int32_t id) {
       s.AddStatInfo(id, "k", 3, 1);
       s.AddStatInfo(id, "k", 4, 1);
       s.AddStatInfo(id, "j", 9, 1);
       s.AddStatInfo(id, "j", 5, 0);
     },
     "j=5,k=7"},
    {"HugeNumberPrintsSigned", [](TaskStatInfo& s, int32_t id) { s.AddStatInfo(id, "k", ~0ull, 0); }, "k=-1"},
    {"NumbersThenTextsThenAveragesEachInKeyOrder",
     [](TaskStatInfo& s, int32_t id) {
       s.AddStatAvgValue(id, "a_avg", 4, 0);
       s.AddStatInfo(id, "z_text", std::string("x y"));
       s.AddStatInfo(id, "b_num", 2, 0);
       s.AddStatInfo(id, "a_num", 1, 0);
       s.AddStatInfo(id, "empty", std::string());
     },
     "a_num=1,b_num=2,empty=null,z_text=x+y,a_avg=4"},
};
class RecordFigures : public ::testing::TestWithParam<FigureCase> {};
TEST_P(RecordFigures, Report) {
  TaskStatInfo info;
  info.StartStat(5);
  GetParam().feed(info, 5);
  StatExtData ext;
  info.GetAllStatValue(5, ext);
  EXPECT_EQ(GetParam().text, ext.GetText());
}
INSTANTIATE_TEST_SUITE_P(All, RecordFigures, ::testing::ValuesIn(kFigureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Figures are kept only between a start and a stop.
TEST(TaskStatRecordLife, FiguresOnlyBetweenStartAndStop) {
  TaskStatInfo info;
  info.AddStatInfo(3, "early", 1, 1);
  info.AddStatAvgValue(3, "avg", 1, 0);
  info.SetStatInfo(3, "set", 1, 1);
  EXPECT_FALSE(info.HasRecord(3));
  info.StartStat(3);
  info.AddStatInfo(3, "k", 1, 1);
  std::string out;
  EXPECT_TRUE(info.GetStatValue(3, "k", out));
  EXPECT_EQ("1", out);
  EXPECT_FALSE(info.GetStatValue(3, "early", out));
  info.StopStat(3);
  info.AddStatInfo(3, "late", 1, 1);
  StatExtData ext;
  info.GetAllStatValue(3, ext);
  EXPECT_EQ("", ext.GetText());
}

TEST(TaskStatRecordLife, GetStatValueShowsAverageAsSumAndCount) {
  TaskStatInfo info;
  info.StartStat(1);
  info.AddStatAvgValue(1, "a", 10, 0);
  info.AddStatAvgValue(1, "a", 20, 0);
  info.AddStatInfo(1, "t", std::string("txt"));
  std::string out;
  ASSERT_TRUE(info.GetStatValue(1, "a", out));
  EXPECT_EQ("30/2", out);
  ASSERT_TRUE(info.GetStatValue(1, "t", out));
  EXPECT_EQ("txt", out);
}

struct NetCase {
  int32_t engine;
  uint32_t library;
};
const NetCase kNetCases[] = {{0, 1}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 1}, {6, 1},
                             {7, 1}, {8, 1}, {9, 2}, {10, 1}, {-1, 1}, {2147483647, 1}};
class NetworkTypes : public ::testing::TestWithParam<NetCase> {};
TEST_P(NetworkTypes, Map) {
  EXPECT_EQ(GetParam().library, TaskStatModule::ChangeStatNetWorkType(GetParam().engine)) << GetParam().engine;
}
INSTANTIATE_TEST_SUITE_P(All, NetworkTypes, ::testing::ValuesIn(kNetCases));

}  // namespace

// Durations come from the monotonic clock the record's start read.
TEST_F(StatModuleTest, EnduranceIsNowMinusStartAndNeverNegative) {
  TaskStatModule& m = Start();
  const int32_t id = m.GenerateReportId("P2spTaskStat");
  ASSERT_NE(0, id);
  EXPECT_EQ(0u, m.GetTaskEnduranceTime(id));  // no record yet
  m.StartTask(id, 1, "new", "http://h/f", "", "f");
  EXPECT_EQ(stat_module_test::g_now_ms, m.GetTaskStartTime(id));
  EXPECT_EQ(0u, m.GetTaskEnduranceTime(id));
  stat_module_test::g_now_ms += 1500;
  EXPECT_EQ(1500u, m.GetTaskEnduranceTime(id));
  stat_module_test::g_now_ms -= 3000;  // a clock reading before the start
  EXPECT_EQ(0u, m.GetTaskEnduranceTime(id));
  stat_module_test::g_now_ms += 3000;
  m.StopTask(id);
  EXPECT_EQ(0u, m.GetTaskEnduranceTime(id));
  EXPECT_EQ(0u, m.GetTaskStartTime(id));
}

// The start heartbeat carries the seven keys with the URLs cut of their userinfo; the
// end heartbeat the fixed keys, then the figures in key order; a second stop only the
// fixed keys.
TEST_F(StatModuleTest, TaskHeartbeatsAtTheCollector) {
  SetCollector("127.0.0.1", [] {
    Json::Value v;
    v["strategy"]["name"] = "fast one";
    return v;
  }());
  TaskStatModule& m = Start();
  const int32_t id = m.GenerateReportId("P2spTaskStat");
  ASSERT_GE(id, 1000);
  EXPECT_EQ("P2spTaskStat", m.GetReportKey(id));
  m.StartTask(id, 77, "new", "http://user:pw-secret@127.0.0.1:8080/file?a=1", "http://u:pw2@ref.example/page",
              "file name.bin");
  m.AddTaskStatInfo(id, "Zeta", 5, 1);
  m.AddTaskStatInfo(id, "Alpha", std::string("x"));
  m.AddTaskStatInfo(id, "Beta", 2, 0);
  m.AddTaskStatAvgValue(id, "AvgSpeed", 100, 0);
  m.AddTaskStatAvgValue(id, "AvgSpeed", 300, 0);
  m.AddTaskStatInfo(0, "Beta", 9, 1);  // id 0 changes nothing
  m.StopTask(id);
  m.StopTask(id);
  const std::vector<CollectedNode> nodes = WaitNodes(3);
  ASSERT_EQ(3u, nodes.size());

  // The queue keeps the newest first: find each heartbeat by what it is.
  auto find = [&](auto pred) {
    for (const CollectedNode& n : nodes)
      if (pred(n))
        return n;
    return CollectedNode{};
  };
  const CollectedNode start = find([](const CollectedNode& n) { return n.status == 0; });
  const CollectedNode end = find([](const CollectedNode& n) { return n.status == 2 && n.pairs.size() > 6; });
  const CollectedNode again = find([](const CollectedNode& n) { return n.status == 2 && n.pairs.size() == 6; });
  EXPECT_EQ(4, start.class_type);
  EXPECT_EQ(0, start.status);
  EXPECT_EQ(10001u, start.index);
  EXPECT_EQ(static_cast<uint32_t>(id), start.seq_id);
  EXPECT_EQ((std::vector<std::string>{"OSVersion", "PhoneModel", "AppSeqId", "Mode", "Url", "RefUrl", "Filename"}),
            Keys(start));
  EXPECT_EQ("MacOS/IOS", start.Value("OSVersion"));
  EXPECT_EQ("Mac14,2", start.Value("PhoneModel"));
  EXPECT_EQ("77", start.Value("AppSeqId"));
  EXPECT_EQ("new", start.Value("Mode"));
  EXPECT_EQ("http://127.0.0.1:8080/file?a=1", start.Value("Url"));
  EXPECT_EQ("http://ref.example/page", start.Value("RefUrl"));
  EXPECT_EQ("file name.bin", start.Value("Filename"));
  EXPECT_EQ(std::string::npos, start.ext.find("secret"));
  EXPECT_EQ(std::string::npos, start.ext.find("pw2"));

  EXPECT_EQ(2, end.status);
  EXPECT_EQ(static_cast<uint32_t>(id), end.seq_id);
  EXPECT_EQ((std::vector<std::string>{"OSVersion", "PhoneModel", "UserId", "StrategyName", "SdkVersion", "ReportTime",
                                      "Beta", "Zeta", "Alpha", "AvgSpeed"}),
            Keys(end));
  EXPECT_EQ("42", end.Value("UserId"));
  EXPECT_EQ("fast one", end.Value("StrategyName"));
  EXPECT_EQ("4.0907.460.9", end.Value("SdkVersion"));
  EXPECT_NE(std::string::npos, end.ext.find("StrategyName=fast+one"));
  EXPECT_EQ("2", end.Value("Beta"));
  EXPECT_EQ("5", end.Value("Zeta"));
  EXPECT_EQ("200", end.Value("AvgSpeed"));
  const uint64_t reported = std::stoull(end.Value("ReportTime"));
  EXPECT_GT(reported, 1'600'000'000u);  // wall-clock seconds

  EXPECT_EQ(2, again.status);
  EXPECT_EQ(
      (std::vector<std::string>{"OSVersion", "PhoneModel", "UserId", "StrategyName", "SdkVersion", "ReportTime"}),
      Keys(again));
}

// An activity's event: its figures first, then the strategy name; "Guid" (and no other
// name) makes a LocalProperty event.
TEST_F(StatModuleTest, EventsAtTheCollector) {
  TaskStatModule& m = Start();
  const int32_t id = m.GenerateReportId("UpnpStat");
  ASSERT_NE(0, id);
  m.AddTaskStatInfo(id, "Dropped", 1, 1);  // before its start
  m.StartEvent(id);
  m.AddTaskStatInfo(id, "MapOk", 1, 1);
  m.AddTaskStatInfo(id, "Gateway", std::string("10.0.0.1"));
  m.StopEvent(id);
  m.ReportLocalProperty("guid", "lower");
  m.ReportLocalProperty("Guid", "G-1");
  m.StartEvent(0);
  m.StopEvent(0);
  const std::vector<CollectedNode> nodes = WaitNodes(2);
  ASSERT_EQ(2u, nodes.size());
  // The queue keeps the newest first.
  const CollectedNode& upnp = nodes[0].index == 10008u ? nodes[0] : nodes[1];
  const CollectedNode& local = nodes[0].index == 10008u ? nodes[1] : nodes[0];
  EXPECT_EQ(0, upnp.class_type);
  EXPECT_EQ(10008u, upnp.index);
  EXPECT_EQ((std::vector<std::string>{"MapOk", "Gateway", "StrategyName"}), Keys(upnp));
  EXPECT_EQ("MapOk=1,Gateway=10.0.0.1,StrategyName=null", upnp.ext);
  EXPECT_EQ(10005u, local.index);
  EXPECT_EQ("Guid=G-1", local.ext);
}

// The host's application key of the service default does not decode: the engine's
// instance starts all the same, without a service; a key that decodes to the
// application name names it.
TEST_F(StatModuleTest, ServiceKeyThatDoesNotDecodeStillReports) {
  TaskStatModule& m = Start();
  EXPECT_NE(0u, m.GetStatKey());
  const int32_t id = m.GenerateReportId("CidTaskStat");
  ASSERT_NE(0, id);
  m.StartTask(id, 1, "new", "cid://x", "", "x");
  ASSERT_TRUE(collector_.WaitForNodes(1, stat_module_test::In(30)));
  const auto packets = collector_.Packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ("", packets[0].error);
  EXPECT_EQ(0u, packets[0].service_id);
  EXPECT_EQ("4.0907.460.9", packets[0].product_version);
  EXPECT_EQ("PEER0001", packets[0].peer_id);
  EXPECT_EQ(10102u, packets[0].nodes[0].index);
}

TEST_F(StatModuleTest, ServiceKeyThatDecodesNamesTheService) {
  std::string key;
  PSID_GenerateKey("vmapp", 321, psid::APPTYPE_SERVICE, &key);
  get_global_info().SetSystemInfo(key.c_str(), static_cast<uint32_t>(key.size()), nullptr, 0, nullptr, 0, nullptr,
                                  0, nullptr, 0, nullptr, 0, nullptr, 0, 9);
  TaskStatModule& m = Start();
  const int32_t id = m.GenerateReportId("P2spTaskStat");
  m.StartTask(id, 1, "new", "http://h/", "", "x");
  ASSERT_TRUE(collector_.WaitForNodes(1, stat_module_test::In(30)));
  EXPECT_EQ(321u, collector_.Packets()[0].service_id);
  EXPECT_EQ("1.2.3", collector_.Packets()[0].service_version);
  get_global_info().SetSystemInfo(app_key_.c_str(), static_cast<uint32_t>(app_key_.size()), nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 9);
}

// Under any network type but 9 the engine's reports stay queued.
TEST_F(StatModuleTest, ReportsLeaveOnlyUnderNetworkTypeNine) {
  TaskStatModule& m = Start();
  m.SetCurrentNetWorkType(5);
  const int32_t id = m.GenerateReportId("P2spTaskStat");
  m.StartTask(id, 1, "new", "http://h/", "", "x");
  EXPECT_FALSE(collector_.WaitForNodes(1, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  m.SetCurrentNetWorkType(9);
  EXPECT_TRUE(collector_.WaitForNodes(1, stat_module_test::In(30)));
}

// Without a collector the reports wait in the storage file, survive a restart of the
// module and go out in their order once a collector is set.
TEST_F(StatModuleTest, ReportsWaitInStorageUntilACollectorIsSet) {
  SetCollector("");
  TaskStatModule& m = Start();
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    const int32_t id = m.GenerateReportId("P2spTaskStat");
    ASSERT_NE(0, id);
    m.StartTask(id, static_cast<uint32_t>(i), "new", "http://h/" + std::to_string(i), "", "f");
    m.StopTask(id);
    ids.push_back(id);
  }
  Restart();
  EXPECT_TRUE(std::filesystem::exists(dir_.file("statstorage_v5.xml")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("seq_id")));
  EXPECT_EQ(0u, collector_.Connections());

  SetCollector("127.0.0.1");
  Start();
  const std::vector<CollectedNode> nodes = WaitNodes(6);
  ASSERT_EQ(6u, nodes.size());
  // The queue's order, newest first, as before the restart: the last end heartbeat
  // leads, the first start heartbeat closes.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<uint32_t>(ids[2 - i / 2]), nodes[i].seq_id) << i;
    EXPECT_EQ(i % 2 == 0 ? 2 : 0, nodes[i].status) << i;
  }
  EXPECT_EQ("http://h/0", nodes[5].Value("Url"));
}

// Before Init (and after Uninit) the module keeps no figures and sends nothing.
TEST_F(StatModuleTest, WithoutInitNothingIsKeptOrSent) {
  TaskStatModule m;
  EXPECT_EQ(0, m.GenerateReportId("P2spTaskStat"));
  m.StartTask(1000, 1, "new", "http://h/", "", "x");
  m.AddTaskStatInfo(1000, "k", 1, 1);
  EXPECT_EQ(0u, m.GetTaskStartTime(1000));
  m.StopTask(1000);
  EXPECT_EQ(0u, m.GetStatKey());
  EXPECT_EQ("", m.GetReportKey(1000));
}

// A track heartbeat carries the figures so far, which stay for the end heartbeat; the
// engine's online heartbeats carry the seconds since the last one.
TEST_F(StatModuleTest, TrackAndOnlineHeartbeats) {
  TaskStatModule& m = Start(false);
  const int32_t id = m.GenerateReportId("P2spTaskStat");
  const int32_t online = m.GenerateReportId("P2spTaskStat");
  ASSERT_NE(0, id);
  m.StartTask(id, 1, "continue", "http://h/", "", "x");
  m.AddTaskStatInfo(id, "Kept", 3, 0);
  m.ReportTaskTrack(id);
  m.StopTask(id);
  m.StartSDK(online);
  stat_module_test::g_now_ms += 7000;
  m.ReportSDKTrack(online);
  stat_module_test::g_now_ms += 5000;
  m.StopSDK(online);
  m.SetReportSwitch(true);
  const std::vector<CollectedNode> nodes = WaitNodes(6);
  ASSERT_EQ(6u, nodes.size());
  int seen = 0;
  for (const CollectedNode& n : nodes) {
    if (n.seq_id == static_cast<uint32_t>(id) && n.status == 1) {
      EXPECT_EQ("Kept=3", n.ext);
      ++seen;
    } else if (n.seq_id == static_cast<uint32_t>(id) && n.status == 2) {
      EXPECT_EQ("3", n.Value("Kept"));
      ++seen;
    } else if (n.seq_id == static_cast<uint32_t>(online)) {
      const char* want = n.status == 0 ? "" : n.status == 1 ? "OnlineTime=7" : "OnlineTime=5";
      EXPECT_EQ(want, n.ext) << n.status;
      ++seen;
    }
  }
  EXPECT_EQ(5, seen);
}
