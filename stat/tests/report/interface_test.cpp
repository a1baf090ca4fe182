#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeCollector.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/wyr_file_replace.h"
#include "stat/report/interface/Statistic.h"
#include "stat/report/interface/StatisticManager.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/report/psid/psid.h"
#include "stat/report/storage/ReportManager.h"
#include "stat/zv_product_key.h"

using stat_fakes::CollectedNode;
using stat_fakes::FakeCollector;

namespace {

std::chrono::steady_clock::time_point In(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// The back-off's clock, moved by the tests.
std::atomic<double> g_now{1000.0};
double TestClock() { return g_now.load(); }

// The storage file's nodes as (type, cost1 or seqid, ext) in file order.
struct StoredNode {
  std::string type;
  std::string ext_b64;
  uint32_t number;
};
std::vector<StoredNode> ReadStorage(const std::string& path) {
  std::vector<StoredNode> out;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str())) return out;
  for (const TiXmlElement* e = doc.RootElement() ? doc.RootElement()->FirstChildElement() : nullptr; e;
       e = e->NextSiblingElement()) {
    StoredNode n;
    n.type = e->Attribute("type") ? e->Attribute("type") : "";
    const TiXmlElement* num = e->FirstChildElement(n.type == "ReportEventNode" ? "cost1" : "seqid");
    n.number = num && num->GetText() ? static_cast<uint32_t>(std::stoul(num->GetText())) : 0;
    const TiXmlElement* ext = e->FirstChildElement("ext_data");
    n.ext_b64 = ext && ext->GetText() ? ext->GetText() : "";
    out.push_back(n);
  }
  return out;
}

// An instance's init record over a fake collector and a temporary folder.
class ReportLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.Start());
    config_ = collector_.ConfigXml();
    zv_stat_prepare_param(&param_);
    param_.product_key = kZvProductKey;
    param_.product_name = kZvProductName;
    param_.product_version = "4.0907.460.9";
    param_.peer_id = "PEER01";
    param_.guid = "GUID01";
    param_.stat_dir = dir_.path().c_str();
    param_.config_xml = config_.c_str();
    param_.net_type = 2;
    // Cycles come only from the wake-ups a test sends.
    param_.report_delay = 3600;
    param_.report_interval = 3600;
  }
  void TearDown() override {
    for (uint64_t h : handles_) zv_stat_uninit(h);
    zvstat::ReportManager::set_clock_for_test(nullptr);
    PSID_ClearAll();
  }
  uint64_t Init() {
    uint64_t h = 0;
    EXPECT_EQ(1, zv_stat_init(&param_, &h));
    EXPECT_NE(0u, h);
    if (h != 0) handles_.push_back(h);
    return h;
  }
  void Uninit(uint64_t h) {
    zv_stat_uninit(h);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
  }
  std::string StoragePath() const { return dir_.file("stat_storage.xml"); }
  std::string SeqPath() const { return dir_.file("stat_seq.dat"); }

  FakeCollector collector_;
  FsysTempDir dir_;
  std::string config_;
  tagZVStatParam param_{};
  std::vector<uint64_t> handles_;
};

}  // namespace

TEST(ReportLibraryCalls, PrepareParamClearsTheRecordAndSetsTheDefaults) {
  tagZVStatParam p;
  std::memset(static_cast<void*>(&p), 0x5a, sizeof p);
  EXPECT_EQ(1, zv_stat_prepare_param(&p));
  EXPECT_EQ(nullptr, p.product_key);
  EXPECT_EQ(nullptr, p.config_xml);
  EXPECT_EQ(1u, p.report_delay);
  EXPECT_EQ(1u, p.report_interval);
  EXPECT_EQ(0, p.config_update);
  EXPECT_EQ(1u, p.net_type);
  EXPECT_EQ(30u, p.net_timeout);
  EXPECT_EQ(0, p.reserved_value1);
  EXPECT_EQ(300, p.reserved_value2);
  EXPECT_TRUE(p.report_switch);
}

struct VersionCase {
  int32_t length;
  int rc;
};
class SdkVersion : public ::testing::TestWithParam<VersionCase> {};
TEST_P(SdkVersion, WritesOrLeavesTheBuffer) {
  char buf[24];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(GetParam().rc, zv_stat_get_sdk_version(buf, GetParam().length));
  if (GetParam().rc == 0) {
    EXPECT_EQ('#', buf[0]);
    return;
  }
  EXPECT_STREQ("1.2.239.889", buf);
  for (int32_t i = 11; i < GetParam().length; ++i) EXPECT_EQ(0, buf[i]) << i;
  EXPECT_EQ('#', buf[GetParam().length]);
}
INSTANTIATE_TEST_SUITE_P(All, SdkVersion,
                         ::testing::Values(VersionCase{11, 0}, VersionCase{12, 1}, VersionCase{20, 1},
                                           VersionCase{0, 0}, VersionCase{-1, 0}));

TEST(ReportLibraryCalls, UnknownHandlesDoNothing) {
  uint32_t seq = 5;
  EXPECT_EQ(0, zv_stat_generate_seq_id(987654321, &seq));
  EXPECT_EQ(0u, seq);
  EXPECT_EQ(0, zv_stat_track_event(987654321, "ev0", "", "", 0, 0, 0, 0, ""));
  EXPECT_EQ(0, zv_stat_start_heartbeat(987654321, "hb", 1, ""));
  EXPECT_EQ(0, zv_stat_set_net_timeout(987654321, 3));
  zv_stat_set_current_net_type(987654321, 2);
  zv_stat_realtime_report(987654321);
  zv_stat_set_report_switch(987654321, false);
}

struct InitCase {
  const char* name;
  const char* key;
  const char* product_name;
  const char* service_key;
  const char* service_name;
  bool config;
  int rc;
};
class ReportInit : public ReportLibrary, public ::testing::WithParamInterface<InitCase> {};
TEST_P(ReportInit, StartsOrFails) {
  const InitCase& c = GetParam();
  param_.product_key = c.key;
  param_.product_name = c.product_name;
  param_.service_key = c.service_key;
  param_.service_name = c.service_name;
  if (!c.config) param_.config_xml = "<config/>";
  uint64_t h = 77;
  EXPECT_EQ(c.rc, zv_stat_init(&param_, &h));
  if (c.rc == 1) {
    EXPECT_NE(0u, h);
    handles_.push_back(h);
  } else {
    EXPECT_EQ(0u, h);
    zv_stat_uninit(0);  // the failed init's registry user
  }
}
INSTANTIATE_TEST_SUITE_P(
    All, ReportInit,
    ::testing::Values(InitCase{"whole", kZvProductKey, kZvProductName, nullptr, nullptr, true, 1},
                      InitCase{"other_name", kZvProductKey, "someone_else", nullptr, nullptr, true, 1},
                      InitCase{"service", kZvProductKey, kZvProductName, "c3ZjACwBAg==", "svc", true, 1},
                      InitCase{"service_without_name", kZvProductKey, kZvProductName, "***", nullptr, true, 1},
                      InitCase{"no_key", nullptr, kZvProductName, nullptr, nullptr, true, 0},
                      InitCase{"no_name", kZvProductKey, nullptr, nullptr, nullptr, true, 0},
                      InitCase{"bad_key", "***", kZvProductName, nullptr, nullptr, true, 0},
                      InitCase{"bad_service_key", kZvProductKey, kZvProductName, "***", "svc", true, 0},
                      InitCase{"no_configuration", kZvProductKey, kZvProductName, nullptr, nullptr, false, 0}),
    [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST_F(ReportLibrary, ATrackedEventReachesTheCollectorWithTheInstancesIdentity) {
  param_.service_key = "c3ZjACwBAg==";  // "svc", 300, service
  param_.service_name = "svc";
  param_.service_version = "sv";
  param_.ext_data = "inst=a";
  const uint64_t h = Init();
  EXPECT_EQ(1, zv_stat_track_event(h, "ev1", "x", nullptr, 1, 2, 3, 4, "k=v"));
  EXPECT_EQ(0, zv_stat_track_event(h, "nope", "", "", 0, 0, 0, 0, ""));
  EXPECT_EQ(0, zv_stat_track_event(h, "off", "", "", 0, 0, 0, 0, ""));  // report time -2
  EXPECT_EQ(0, zv_stat_track_event(h, "ev1", "", "", 0, 0, 0, 0, std::string(64 * 1024 + 1, 'e').c_str()));
  EXPECT_EQ(1, zv_stat_track_event(h, "ev1", "", "", 9, 0, 0, 0, std::string(64 * 1024, 'e').c_str()));
  zv_stat_realtime_report(h);
  ASSERT_TRUE(collector_.WaitForNodes(2, In(60)));
  const auto packets = collector_.Packets();
  ASSERT_EQ("", packets[0].error);
  EXPECT_EQ(kZvProductId, packets[0].product_id);
  EXPECT_EQ("4.0907.460.9", packets[0].product_version);
  EXPECT_EQ(300u, packets[0].service_id);
  EXPECT_EQ("sv", packets[0].service_version);
  EXPECT_EQ("PEER01", packets[0].peer_id);
  EXPECT_EQ("GUID01", packets[0].guid);
  EXPECT_EQ("inst=a", packets[0].ext);
  const auto nodes = collector_.AcceptedNodes();
  EXPECT_EQ(9u, nodes[0].cost[0]);  // newest first
  EXPECT_EQ(101u, nodes[1].index);
  EXPECT_EQ("v", nodes[1].Value("k"));
  EXPECT_EQ("x", nodes[1].attribute1);
}

// The collector's host may be a name: "localhost" reaches it on the address the
// resolver gives first (it listens on 127.0.0.1 and ::1 alike).
TEST_F(ReportLibrary, ACollectorNamedLocalhostIsReached) {
  const std::string config = collector_.ConfigXml("", "localhost");
  param_.config_xml = config.c_str();
  const uint64_t h = Init();
  ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", 5, 0, 0, 0, ""));
  zv_stat_realtime_report(h);
  ASSERT_TRUE(collector_.WaitForNodes(1, In(60)));
  EXPECT_EQ(5u, collector_.AcceptedNodes()[0].cost[0]);
}

struct SeqCase {
  uint32_t stored;
  uint32_t next;
};
class SeqIds : public ReportLibrary, public ::testing::WithParamInterface<SeqCase> {};
TEST_P(SeqIds, NeverBelow1000AndStoredLittleEndian) {
  const uint32_t v = GetParam().stored;
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  fsys_write_file(SeqPath(), std::string(bytes, 4));
  const uint64_t h = Init();
  uint32_t seq = 0;
  ASSERT_EQ(1, zv_stat_generate_seq_id(h, &seq));
  EXPECT_EQ(GetParam().next, seq);
  Uninit(h);
  const std::string file = fsys_read_file(SeqPath());
  ASSERT_EQ(4u, file.size());
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(GetParam().next, b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}
INSTANTIATE_TEST_SUITE_P(All, SeqIds,
                         ::testing::Values(SeqCase{0, 1000}, SeqCase{999, 1000}, SeqCase{4294967295u, 1000},
                                           SeqCase{1000, 1001}, SeqCase{70000, 70001}));

// Drawn from four threads at once, no id comes twice.
TEST_F(ReportLibrary, SequenceIdsFromManyThreadsAreDistinct) {
  const uint64_t h = Init();
  std::vector<std::vector<uint32_t>> drawn(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        uint32_t id = 0;
        zv_stat_generate_seq_id(h, &id);
        drawn[t].push_back(id);
      }
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& d : drawn) all.insert(d.begin(), d.end());
  EXPECT_EQ(20000u, all.size());
}

TEST_F(ReportLibrary, DelayAndIntervalBelowThreeBecomeTwo) {
  struct {
    uint32_t in, out;
  } rows[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}};
  for (auto r : rows) {
    param_.report_delay = r.in;
    param_.report_interval = r.in;
    param_.config_update = 1;
    const uint64_t h = Init();
    zvstat::Statistic* s = zvstat::StatisticManager::enter(h);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(r.out, s->report_delay());
    EXPECT_EQ(r.out, s->report_interval());
    EXPECT_NE(std::string::npos, s->config_update_address().find("/?appid=2021"));
    s->leave_call();
    Uninit(h);
  }
}

TEST_F(ReportLibrary, ACorruptLatestConfigurationIsDeletedAndTheNamedOneUsed) {
  FsysTempDir cfg;
  fsys_write_file(cfg.file("latest_stat_config.xml"), "<config><server>");
  fsys_write_file(cfg.file("mine.xml"), collector_.ConfigXml("<event index=\"900\" key=\"only_in_file\" priority=\"0\"/>"));
  param_.config_dir = cfg.path().c_str();
  param_.config_file_name = "mine.xml";
  const uint64_t h = Init();
  EXPECT_FALSE(fsys_exists(cfg.file("latest_stat_config.xml")));
  EXPECT_EQ(1, zv_stat_track_event(h, "only_in_file", "", "", 0, 0, 0, 0, ""));
  Uninit(h);
  // Without the named file the built-in text is used.
  param_.config_file_name = "absent.xml";
  const uint64_t h2 = Init();
  EXPECT_EQ(0, zv_stat_track_event(h2, "only_in_file", "", "", 0, 0, 0, 0, ""));
  EXPECT_EQ(1, zv_stat_track_event(h2, "ev0", "", "", 0, 0, 0, 0, ""));
}

TEST_F(ReportLibrary, SwitchingToNetworkTypeTwoRunsACycle) {
  param_.net_type = 3;
  const uint64_t h = Init();
  ASSERT_EQ(1, zv_stat_track_event(h, "ev1", "", "", 1, 0, 0, 0, ""));  // level 1: not on type 3
  zv_stat_set_current_net_type(h, 2);
  ASSERT_TRUE(collector_.WaitForNodes(1, In(60)));
  // 2 to 2 and 1 to 3 run nothing.
  ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", 2, 0, 0, 0, ""));
  zv_stat_set_current_net_type(h, 2);
  zv_stat_set_current_net_type(h, 1);
  zv_stat_set_current_net_type(h, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, collector_.Packets().size());
  zv_stat_set_current_net_type(h, 2);
  EXPECT_TRUE(collector_.WaitForNodes(2, In(60)));
}

TEST_F(ReportLibrary, WithTheSwitchOffNothingIsSentButTheEventIsStored) {
  param_.report_switch = false;
  const uint64_t h = Init();
  ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", 41, 0, 0, 0, ""));
  zv_stat_realtime_report(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Uninit(h);
  EXPECT_EQ(0u, collector_.Connections());
  const auto stored = ReadStorage(StoragePath());
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(41u, stored[0].number);
  // Switched on, the next instance sends what was stored.
  param_.report_switch = true;
  const uint64_t h2 = Init();
  zv_stat_realtime_report(h2);
  ASSERT_TRUE(collector_.WaitForNodes(1, In(60)));
  EXPECT_EQ(41u, collector_.AcceptedNodes()[0].cost[0]);
}

// A failed init keeps its registry user, and an uninit of an unknown handle drops one.
TEST_F(ReportLibrary, UninitOfAnUnknownHandleStillDropsARegistryUser) {
  ASSERT_EQ(nullptr, zvstat::StatisticManager::instance());
  param_.product_key = nullptr;
  uint64_t h = 1;
  EXPECT_EQ(0, zv_stat_init(&param_, &h));
  EXPECT_NE(nullptr, zvstat::StatisticManager::instance());
  zv_stat_uninit(424242);
  EXPECT_EQ(nullptr, zvstat::StatisticManager::instance());
  zv_stat_uninit(424242);  // no registry: nothing
}

// A handle is a counter: after an uninit its value never names a later instance.
TEST_F(ReportLibrary, AHandleIsNeverReused) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 3; ++i) {
    const uint64_t h = Init();
    EXPECT_TRUE(seen.insert(h).second);
    Uninit(h);
    EXPECT_EQ(0, zv_stat_track_event(h, "ev0", "", "", 0, 0, 0, 0, ""));
  }
}

TEST_F(ReportLibrary, TwoInstancesKeepTheirOwnThreadsFilesAndCollectors) {
  FakeCollector other;
  ASSERT_TRUE(other.Start());
  FsysTempDir other_dir;
  const uint64_t a = Init();
  const std::string other_config = other.ConfigXml();
  param_.config_xml = other_config.c_str();
  param_.stat_dir = other_dir.path().c_str();
  const uint64_t b = Init();
  ASSERT_EQ(1, zv_stat_track_event(a, "ev0", "", "", 1, 0, 0, 0, ""));
  ASSERT_EQ(1, zv_stat_track_event(b, "ev0", "", "", 2, 0, 0, 0, ""));
  ASSERT_EQ(1, zv_stat_track_event(b, "ev0", "", "", 3, 0, 0, 0, ""));
  zv_stat_set_report_switch(b, false);
  zv_stat_realtime_report(a);
  zv_stat_realtime_report(b);
  ASSERT_TRUE(collector_.WaitForNodes(1, In(60)));
  EXPECT_EQ(1u, collector_.AcceptedNodes()[0].cost[0]);
  Uninit(b);
  Uninit(a);
  EXPECT_EQ(0u, other.Connections());
  EXPECT_EQ(2u, ReadStorage(other_dir.file("stat_storage.xml")).size());
  EXPECT_EQ(0u, ReadStorage(StoragePath()).size());
}

// One node the collector keeps refusing no longer blocks the others: each of the 49
// arrives once and the refused one is dropped.
TEST_F(ReportLibrary, OneRefusedNodeAmongFiftyIsDroppedAndTheRestArriveOnce) {
  zvstat::ReportManager::set_clock_for_test(TestClock);
  collector_.RefuseMarked("mark=1");
  const uint64_t h = Init();
  for (uint32_t i = 0; i < 50; ++i)
    ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", i, 0, 0, 0, i == 17 ? "mark=1" : "mark=0"));
  size_t packets = 0;
  // A cycle that comes while an exchange still runs does nothing: ask again soon.
  const auto deadline = In(120);
  while (collector_.AcceptedNodes().size() < 49 && std::chrono::steady_clock::now() < deadline) {
    g_now.store(g_now.load() + 4000);  // past any back-off
    zv_stat_realtime_report(h);
    collector_.WaitForPackets(packets + 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    packets = collector_.Packets().size();
  }
  // A few more cycles: the marked node is gone for good.
  for (int cycle = 0; cycle < 8; ++cycle) {
    g_now.store(g_now.load() + 4000);
    zv_stat_realtime_report(h);
    collector_.WaitForPackets(packets + 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    packets = collector_.Packets().size();
  }
  Uninit(h);
  std::multiset<uint32_t> accepted;
  for (const CollectedNode& n : collector_.AcceptedNodes()) accepted.insert(n.cost[0]);
  EXPECT_EQ(49u, accepted.size());
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(i == 17 ? 0u : 1u, accepted.count(i)) << i;
  EXPECT_EQ(0u, ReadStorage(StoragePath()).size());
}

struct DialCase {
  const char* name;
  bool refuse;  // status refusal; else the collector closes before replying
};
class DialBound : public ReportLibrary, public ::testing::WithParamInterface<DialCase> {};
// A failing collector is dialled again only once the back-off (doubling from the
// report interval) has passed, however many cycles come meanwhile.
TEST_P(DialBound, BacksOffBetweenDials) {
  zvstat::ReportManager::set_clock_for_test(TestClock);
  if (GetParam().refuse)
    collector_.SetReplyStatus(1);
  else
    collector_.CloseAfterReplyBytes(0);
  param_.report_interval = 10;
  const uint64_t h = Init();
  // Two nodes: the third refusal halves the batch instead of dropping its only node.
  ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", 0, 0, 0, 0, ""));
  ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", 1, 0, 0, 0, ""));
  auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      zv_stat_realtime_report(h);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // The back-off counts from the moment a failure is taken, which on a loaded machine
  // can come well after the collector has the packet: the clock moves only once the
  // instance has taken the n-th failure.
  auto answered = [&](uint32_t n) {
    const auto until = In(60);
    for (;;) {
      zvstat::Statistic* s = zvstat::StatisticManager::enter(h);
      if (s == nullptr)
        return false;
      const uint32_t got = s->exchanges_answered();
      s->leave_call();
      if (got >= n)
        return true;
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  cycles(1);
  ASSERT_TRUE(collector_.WaitForPackets(1, In(60)));
  ASSERT_TRUE(answered(1));
  cycles(20);
  EXPECT_EQ(1u, collector_.Connections());
  g_now.store(g_now.load() + 10.5);  // the first back-off: one interval
  cycles(1);
  ASSERT_TRUE(collector_.WaitForPackets(2, In(60)));
  ASSERT_TRUE(answered(2));
  g_now.store(g_now.load() + 10.5);  // not yet: the back-off doubled to 20 s
  cycles(10);
  EXPECT_EQ(2u, collector_.Connections());
  g_now.store(g_now.load() + 10);
  cycles(1);
  ASSERT_TRUE(collector_.WaitForPackets(3, In(60)));
  ASSERT_TRUE(answered(3));
  // An hour at most between dials.
  collector_.SetReplyStatus(0);
  collector_.CloseAfterReplyBytes(-1);
  g_now.store(g_now.load() + 3600);
  // Cycle until the collector has the nodes.
  const auto deadline = In(60);
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    cycles(1);
    arrived = collector_.WaitForNodes(1, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(arrived);
}
INSTANTIATE_TEST_SUITE_P(All, DialBound, ::testing::Values(DialCase{"refused", true}, DialCase{"short_reply", false}),
                         [](const ::testing::TestParamInfo<DialCase>& i) { return std::string(i.param.name); });

// Tracks from four threads while cycles, saves and finally the uninit run.
TEST_F(ReportLibrary, TracksFromFourThreadsDuringCyclesSavesAndUninit) {
  zvstat::Statistic::set_save_period_for_test(0.01);
  param_.report_delay = 0;
  param_.report_interval = 0;
  const uint64_t h = Init();
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      uint32_t i = 0;
      while (!stop.load()) {
        uint32_t seq = 0;
        zv_stat_generate_seq_id(h, &seq);
        queued += zv_stat_track_event(h, "ev0", "", "", static_cast<uint32_t>(t), i++, 0, 0, "x=1");
        zv_stat_start_heartbeat(h, "hb", seq, "");
        if (i % 50 == 0) zv_stat_realtime_report(h);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Uninit(h);  // the threads keep calling meanwhile
  stop = true;
  for (auto& t : threads) t.join();
  zvstat::Statistic::set_save_period_for_test(10);
  EXPECT_GT(queued.load(), 0);
  EXPECT_EQ(0, zv_stat_track_event(h, "ev0", "", "", 0, 0, 0, 0, ""));
}

// An instance's watchers live on its own loop: libev's default loop, which would take
// SIGCHLD from the process (and reap other code's children), is never made.
TEST_F(ReportLibrary, AnInstanceLeavesTheProcessSigchldAlone) {
  struct sigaction before{};
  ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &before));
  const uint64_t h = Init();
  ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", 0, 0, 0, 0, ""));
  zv_stat_realtime_report(h);
  ASSERT_TRUE(collector_.WaitForNodes(1, In(60)));
  Uninit(h);
  struct sigaction after{};
  ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &after));
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

// The save timer runs only while something waits to be saved: the first period
// after the start finds nothing and stops it; each report tracked later arms it again,
// reaches the file within a period, and the timer stops once it is saved.
TEST_F(ReportLibrary, TheSaveTimerStopsWhenNothingWaitsAndATrackArmsItAgain) {
  zvstat::Statistic::set_save_period_for_test(0.02);
  const uint64_t h = Init();
  zvstat::Statistic* s = zvstat::StatisticManager::enter(h);
  ASSERT_NE(nullptr, s);
  auto until = [](const std::function<bool()>& done) {
    const auto deadline = In(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(until([&] { return !s->save_pending(); }));
  for (uint32_t cost : {41u, 42u}) {
    ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", cost, 0, 0, 0, ""));
    EXPECT_TRUE(s->save_pending()) << cost;
    EXPECT_TRUE(until([&] {
      const auto stored = ReadStorage(StoragePath());
      return std::any_of(stored.begin(), stored.end(), [&](const StoredNode& n) { return n.number == cost; });
    })) << cost;
    EXPECT_TRUE(until([&] { return !s->save_pending(); })) << cost;
  }
  s->leave_call();
  zvstat::Statistic::set_save_period_for_test(10);
}

// A sequence id whose save failed is saved at a later period, not only after the
// next id is drawn; the file is replaced whole, never truncated in place.
TEST_F(ReportLibrary, ASequenceIdWhoseSaveFailedIsSavedLater) {
  zvstat::Statistic::set_save_period_for_test(0.02);
  const uint64_t h = Init();
  const std::string temp = wyr_replace_file_temp_name(SeqPath().c_str());
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));  // in the way of the temporary file
  uint32_t seq = 0;
  ASSERT_EQ(1, zv_stat_generate_seq_id(h, &seq));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several save periods
  EXPECT_FALSE(fsys_exists(SeqPath()));
  ASSERT_EQ(0, rmdir(temp.c_str()));
  std::string file;
  const auto deadline = In(60);
  while ((file = fsys_read_file(SeqPath())).size() != 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zvstat::Statistic::set_save_period_for_test(10);
  ASSERT_EQ(4u, file.size());
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(seq, b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}
