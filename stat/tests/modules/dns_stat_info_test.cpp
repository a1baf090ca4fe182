/*
 * Drives DnsStatInfo through counters and averages kept per host and task or per peer, then checks
 * the text a loopback collector decoded. Reports pile up in the statistics module while its switch
 * is off; turning the switch on sends them, and the collector's nodes are filtered and put back in
 * creation order. A test therefore records first, stops tasks next and reads last. The settings in
 * force supply the strategy name and NAT host that appear in the reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stat/DnsStatInfo.h"
#include "stat/TaskStatModule.h"
#include "stat_module_fixture.h"

using stat_fakes::CollectedNode;
using stat_module_test::StatModuleTest;

namespace {

class DnsStatTest : public StatModuleTest {
 protected:
  // The base SetUp comes first because it starts the collector and creates the Setting instance
  // that SetCollector writes to. The switch starts off, so reports queue until Sent turns it on.
  void SetUp() override {
    StatModuleTest::SetUp();
    Json::Value extra;
    extra["strategy"]["name"] = "s1";
    extra["server"]["nat_host"] = "nat.example";
    SetCollector("127.0.0.1", extra);
    Start(false);
    dns_.Init();
  }
  void TearDown() override {
    dns_.UnInit();
    StatModuleTest::TearDown();
  }
  // The "dns_resolve" events sent once the switch goes on (exactly n expected).
  std::vector<CollectedNode> Sent(size_t n) {
    module_->SetReportSwitch(true);
    // Absence can't be waited for, so a local property is sent as a marker; the index filter below
    // drops it, and an empty result means no DNS report travelled with it.
    if (n == 0) {
      // Something else must go in the same cycle to show that nothing more came.
      module_->ReportLocalProperty("Guid", "end");
      n = 1;
    }
    std::vector<CollectedNode> out;
    // WaitNodes returns every node accepted since the collector started, not just new ones, so n
    // is a running total within a test.
    for (const CollectedNode& node : WaitNodes(n))
      if (node.index == 5066u)
        out.push_back(node);
    // The queue keeps the newest first: back to the order they were made.
    return std::vector<CollectedNode>(out.rbegin(), out.rend());
  }
  void Trigger(const std::string& host, uint64_t task, int times = 1) {
    for (int i = 0; i < times; ++i)
      dns_.AddDnsStatInfo("DNSTriggerCount", 1, host, task, true);
  }

  DnsStatInfo dns_;
};

}  // namespace

TEST_F(DnsStatTest, ATaskReportsItsHostOnceThenNothing) {
  Trigger("h", 7, 3);
  dns_.ReportDnsStatTask(7);
  dns_.ReportDnsStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(0, nodes[0].ext.rfind("CancelCount=0,DNSTriggerCount=3,FailConnectCount=0,FailParseCount=0,", 0))
      << nodes[0].ext;
  // Counters come first in key order, then averages, then strings. Three triggers add up to 3, and
  // s1 is the strategy name set in SetUp.
  EXPECT_EQ(
      "CancelCount=0,DNSTriggerCount=3,FailConnectCount=0,FailParseCount=0,IsHttpDNS=0,IsZVUAGCHub=0,"
      "IsZVUAGCPHub=0,SuccessConnectCount=0,SuccessParseCount=0,TimeOutCount=0,AverageParseTime=0,"
      "TimeOutUsedTime=0,DnsStatHost=h,StrategyName=s1",
      nodes[0].ext);
}

TEST_F(DnsStatTest, AHostOfTwoTasksReportsOnlyTheStoppingOne) {
  Trigger("h", 7);
  Trigger("h", 8, 2);
  dns_.ReportDnsStatTask(7);
  const auto first = Sent(1);
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ("1", first[0].Value("DNSTriggerCount"));
  dns_.ReportDnsStatTask(8);
  // The total is 2 because the node already returned in first is counted again.
  const auto both = Sent(2);
  ASSERT_EQ(2u, both.size());
}

// Samples are applied in order; true adds a sample, false sets the value.
struct AvgCase {
  const char* name;
  std::vector<std::pair<uint64_t, bool>> samples;
  const char* value;
};
class DnsAverages : public DnsStatTest, public ::testing::WithParamInterface<AvgCase> {};
TEST_P(DnsAverages, Report) {
  for (const auto& [v, add] : GetParam().samples)
    dns_.AddDnsAvgInfo("AverageParseTime", v, "h", 3, add);
  dns_.ReportDnsStatTask(3);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ(GetParam().value, nodes[0].Value("AverageParseTime"));
}
// A set keeps its value in the sum but counts as no sample: 40 set, then 60 added, gives 100 over
// one sample. In the last case the 64-bit sum wraps to 16, and over two samples that is 8.
const AvgCase kAvgCases[] = {
    {"MeanOfSamples", {{100, true}, {300, true}}, "200"},
    {"SetOnceHasNoSample", {{500, false}}, "0"},
    {"SetResetsTheSamples", {{100, true}, {300, true}, {40, false}, {60, true}}, "100"},
    {"UnsignedSum", {{0xFFFFFFFFFFFFFFF0ull, true}, {0x20, true}}, "8"},
};
INSTANTIATE_TEST_SUITE_P(All, DnsAverages, ::testing::ValuesIn(kAvgCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer's figures go out when the last task that opened a pipe to it stops, with the
// NAT server host setting as their host; pipes of one task count once.
TEST_F(DnsStatTest, APeerReportsWhenItsLastTaskStops) {
  dns_.InitNatServerStatMap(7, "p");
  dns_.InitNatServerStatMap(7, "p");
  dns_.InitNatServerStatMap(8, "p");
  // The string as fourth argument selects the overload keyed by peer instead of task.
  dns_.AddDnsStatInfo("SuccessParseCount", 1, "ignored.example", std::string("p"), true);
  dns_.AddDnsStatInfo("SuccessParseCount", 1, "ignored.example", std::string("p"), true);
  dns_.ReportDnsStatTask(7);
  dns_.ReportDnsStatTask(8);
  dns_.ReportDnsStatTask(8);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ("2", nodes[0].Value("SuccessParseCount"));
  EXPECT_EQ("nat.example", nodes[0].Value("DnsStatHost"));
}

TEST_F(DnsStatTest, APeerThatOneTaskStopsEarlyWaitsForTheOther) {
  dns_.InitNatServerStatMap(7, "p");
  dns_.InitNatServerStatMap(8, "p");
  dns_.AddDnsStatInfo("FailParseCount", 1, "x", std::string("p"), true);
  // Task 8 still holds the peer, so nothing is due yet.
  dns_.ReportDnsStatTask(7);
  EXPECT_TRUE(Sent(0).empty());
}

TEST_F(DnsStatTest, TrackedHostsAndTheirAddresses) {
  dns_.TrackHostForStat("h1");
  dns_.TrackHostForStat("h2");
  dns_.TrackHostForStat("h1");
  dns_.TrackIPForStat("h1", "x");
  dns_.TrackIPForStat("never", "y");
  dns_.TrackIPForStat("h2", "");
  // A repeated host is listed once, an address for an untracked host is dropped, and an empty
  // address leaves empty parentheses.
  EXPECT_EQ("h1(x)h2()", dns_.GetTrackStatString());
}

TEST_F(DnsStatTest, AddsBeforeInitAreDropped) {
  dns_.UnInit();
  Trigger("h", 7);
  dns_.AddDnsAvgInfo("AverageParseTime", 5, "h", 7, true);
  dns_.AddDnsStatInfo("X", 1, "s", std::string("p"), true);
  dns_.InitNatServerStatMap(7, "p");
  dns_.ReportDnsStatTask(7);
  dns_.ReportDnsStatRetainTask();
  EXPECT_TRUE(Sent(0).empty());
  // Initialised again so that the UnInit in TearDown has a matching Init.
  dns_.Init();
}

// Every counter of every resolution of a task adds to its host: the host stays one
// entry of the task's list however many counts it gets.
TEST_F(DnsStatTest, AHostIsListedOncePerTask) {
  // Even values of i give 50 triggers; the single Trigger for the same host below makes the
  // expected 51.
  for (int i = 0; i < 100; ++i)
    dns_.AddDnsStatInfo(i % 2 ? "SuccessParseCount" : "DNSTriggerCount", 1, "hub.example", 9, true);
  Trigger("other.example", 9);
  Trigger("hub.example", 9);
  EXPECT_EQ((std::vector<std::string>{"hub.example", "other.example"}), dns_.HostsOfTask(9));
  dns_.ReportDnsStatTask(9);
  EXPECT_TRUE(dns_.HostsOfTask(9).empty());
  const auto nodes = Sent(2);
  ASSERT_EQ(2u, nodes.size());
  EXPECT_EQ("hub.example", nodes[0].Value("DnsStatHost"));
  EXPECT_EQ("51", nodes[0].Value("DNSTriggerCount"));
  EXPECT_EQ("other.example", nodes[1].Value("DnsStatHost"));
}

// The engine's last task: every entry goes, host by host and task by task (id 0 too).
TEST_F(DnsStatTest, RetainReportsEveryEntryInHostThenTaskOrder) {
  Trigger("b.example", 5);
  Trigger("a.example", 9);
  Trigger("a.example", 0);
  Trigger("a.example", 4);
  dns_.ReportDnsStatRetainTask();
  // The first call emptied the entries, so this one adds no report to the four.
  dns_.ReportDnsStatRetainTask();
  const auto nodes = Sent(4);
  ASSERT_EQ(4u, nodes.size());
  EXPECT_EQ("a.example", nodes[0].Value("DnsStatHost"));
  EXPECT_EQ("a.example", nodes[2].Value("DnsStatHost"));
  EXPECT_EQ("b.example", nodes[3].Value("DnsStatHost"));
}

TEST_F(DnsStatTest, SwitchesAreReadWhenTheEntryIsMade) {
  Json::Value extra;
  extra["http_dns"]["switch"] = true;
  extra["zvuagc_phub"]["switch"] = true;
  SetCollector("127.0.0.1", extra);
  Trigger("h", 1);
  // Replaces the settings, dropping both switches. The second Trigger adds to the existing entry,
  // which keeps the flags read when it was made. Neither settings object here names a strategy,
  // hence null.
  SetCollector("127.0.0.1");
  Trigger("h", 1);
  dns_.ReportDnsStatTask(1);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ("1", nodes[0].Value("IsHttpDNS"));
  EXPECT_EQ("0", nodes[0].Value("IsZVUAGCHub"));
  EXPECT_EQ("1", nodes[0].Value("IsZVUAGCPHub"));
  EXPECT_EQ("null", nodes[0].Value("StrategyName"));
}
