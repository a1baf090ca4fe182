#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stat/P2pStatInfo.h"
#include "stat/TaskStatModule.h"
#include "stat_module_fixture.h"

using stat_fakes::CollectedNode;
using stat_module_test::StatModuleTest;

namespace {

int32_t NatType() { return 3; }
int32_t MultiNat() { return 1; }
int32_t PrivateIp() { return 1; }
uint32_t LocalIp() { return 0x0501A8C0u; }  // 192.168.1.5 in network order

class P2pStatTest : public StatModuleTest {
 protected:
  void SetUp() override {
    StatModuleTest::SetUp();
    Start(false);
    P2pNatFacts facts;
    facts.nat_check_type = &NatType;
    facts.multi_nat = &MultiNat;
    facts.is_private_ip = &PrivateIp;
    facts.local_ip = &LocalIp;
    P2pStatInfo::SetNatFacts(&facts);
    P2pStatInfo::ResetNatFactsForTest();
    p2p_.Init();
  }
  void TearDown() override {
    p2p_.UnInit();
    P2pStatInfo::SetNatFacts(nullptr);
    StatModuleTest::TearDown();
  }
  // The "SdkP2pStat" events sent once the switch goes on (n in all), oldest first.
  std::vector<CollectedNode> Sent(size_t n) {
    module_->SetReportSwitch(true);
    if (n == 0) {
      module_->ReportLocalProperty("Guid", "end");
      n = 1;
    }
    std::vector<CollectedNode> out;
    for (const CollectedNode& node : WaitNodes(n))
      if (node.index == 10003u)
        out.push_back(node);
    return std::vector<CollectedNode>(out.rbegin(), out.rend());
  }
  // A registered pipe of task 7.
  void Pipe(uint64_t pipe, const std::string& resource, bool retry = false, int32_t strategy = 1) {
    p2p_.InitP2pStatMap(7, pipe, resource);
    if (retry)
      p2p_.RetSetResInfoForRetry(pipe);
    p2p_.SetConnectStrategyForResInfo(pipe, strategy);
  }

  P2pStatInfo p2p_;
};

}  // namespace

// The first report holds the registered keys with the NAT facts; a later one the same
// keys at 0 with LocalIP null.
TEST_F(P2pStatTest, FirstReportCarriesTheDefaultsAndTheNatFacts) {
  p2p_.ReportP2pStatTask(7);
  p2p_.ReportP2pStatTask(8);
  const auto nodes = Sent(2);
  ASSERT_EQ(2u, nodes.size());
  ASSERT_EQ(224u, nodes[0].pairs.size());  // 223 registered keys and StrategyName
  EXPECT_EQ("3", nodes[0].Value("NatType"));
  EXPECT_EQ("1", nodes[0].Value("IsMultiNat"));
  EXPECT_EQ("1", nodes[0].Value("IsPrivateIP"));
  EXPECT_EQ("0", nodes[0].Value("UpnpSwitchForP2pStat"));
  EXPECT_EQ("192.168.1.5", nodes[0].Value("LocalIP"));
  EXPECT_EQ("null", nodes[0].Value("NatServerIp"));
  EXPECT_EQ("0", nodes[0].Value("VipHubSuccConnPeerNum"));
  EXPECT_EQ("0", nodes[0].Value("GetMySnCount"));
  EXPECT_EQ("AntiConnPeerNum", nodes[0].pairs.front().first) << "counters first, in key order";
  EXPECT_EQ("StrategyName", nodes[0].pairs.back().first);

  ASSERT_EQ(224u, nodes[1].pairs.size());
  EXPECT_EQ("0", nodes[1].Value("NatType"));
  EXPECT_EQ("null", nodes[1].Value("LocalIP"));
  for (size_t i = 0; i < nodes[1].pairs.size(); ++i)
    EXPECT_EQ(nodes[0].pairs[i].first, nodes[1].pairs[i].first) << i;
}

// Counts sum over a resource's first-attempt pipes; a retried pipe's go to "Retry" +
// key; a mark counts the resources it happened on.
TEST_F(P2pStatTest, CountsRetriesAndMarks) {
  Pipe(1, "r1");
  Pipe(2, "r1");
  Pipe(3, "r1", true);
  Pipe(4, "r2");
  p2p_.AddP2pStatInfo(uint64_t{1}, "X", 5, 0);
  p2p_.AddP2pStatInfo(uint64_t{2}, "X", 5, 0);
  p2p_.AddP2pStatInfo(uint64_t{3}, "X", 5, 0);
  p2p_.AddP2pStatInfo(uint64_t{1}, "Y", 9, 1);
  p2p_.AddP2pStatInfo(uint64_t{4}, "Y", 9, 1);
  p2p_.AddP2pStatInfo(uint64_t{1}, "Z", 1, 1);
  p2p_.AddP2pStatInfo(uint64_t{2}, "Z", 1, 1);
  p2p_.AddP2pStatInfo(uint64_t{99}, "X", 100, 0);  // never registered
  p2p_.EraseResourceMap(2);
  p2p_.AddP2pStatInfo(uint64_t{2}, "X", 100, 0);  // erased
  p2p_.ReportP2pStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ("10", nodes[0].Value("X"));
  EXPECT_EQ("5", nodes[0].Value("RetryX"));
  EXPECT_EQ("2", nodes[0].Value("Y"));
  EXPECT_EQ("1", nodes[0].Value("Z"));
}

struct HandshakeCase {
  const char* name;
  std::vector<uint8_t> codes;
  std::vector<std::pair<const char*, const char*>> expect;
};
class P2pHandshakes : public P2pStatTest, public ::testing::WithParamInterface<HandshakeCase> {};
TEST_P(P2pHandshakes, Count) {
  for (uint8_t code : GetParam().codes)
    p2p_.StatHandShakeErrCode(code);
  p2p_.ReportP2pStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  for (const auto& [key, value] : GetParam().expect)
    EXPECT_EQ(value, nodes[0].Value(key)) << key;
}
const HandshakeCase kHandshakeCases[] = {
    {"FileNotExistOnly",
     {102},
     {{"P2pHandShakeErrFileNotExistNum", "1"}, {"P2pHandshakeOtherErrNum", "0"}, {"HandShakeErrCode_102", ""}}},
    {"UploadOverMax", {106, 106}, {{"P2pHandShakeErrUpLoadOverMaxNum", "2"}, {"P2pHandshakeOtherErrNum", "0"}}},
    {"InvalidCmd", {107}, {{"P2pHandShakeErrInvalidCmdNum", "1"}}},
    {"OtherCodeTwice", {3, 3}, {{"P2pHandshakeOtherErrNum", "2"}, {"HandShakeErrCode_3", "2"}}},
    {"TwoOtherCodes",
     {3, 255, 3},
     {{"P2pHandshakeOtherErrNum", "3"}, {"HandShakeErrCode_3", "2"}, {"HandShakeErrCode_255", "1"}}},
};
INSTANTIATE_TEST_SUITE_P(All, P2pHandshakes, ::testing::ValuesIn(kHandshakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A punch-hole pipe's counts go to its super-node strategy when the pipe goes; the
// task's report carries them as snTest, encoded once here and once by the text.
TEST_F(P2pStatTest, PunchHoleCountsGoToTheirSuperNodeStrategy) {
  Pipe(1, "r1", false, 5);
  p2p_.UpdateSnAllocStrategy(1, 2);
  p2p_.AddP2pStatInfo(uint64_t{1}, "Z", 4, 0);
  p2p_.AddP2pStatInfoForSnAllocStrategy(1, "M", 0, 1);
  Pipe(2, "r2", true, 5);
  p2p_.UpdateSnAllocStrategy(2, 7);  // a retry keeps no super-node strategy
  p2p_.EraseResourceMap(1);
  p2p_.EraseResourceMap(2);
  p2p_.ReportP2pStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ("snAllocStrategy%3D-1%3BsnAllocStrategy%3D2%2CM%3D1%2CZ%3D4%3B", nodes[0].Value("snTest"));
  EXPECT_NE(std::string::npos, nodes[0].ext.find("snTest=snAllocStrategy%253D-1%253BsnAllocStrategy%253D2%252CM"));
  EXPECT_EQ("4", nodes[0].Value("Z"));
}

TEST_F(P2pStatTest, ATaskWithoutSuperNodeMarksHasNoSnTest) {
  Pipe(1, "r1", false, 5);
  p2p_.AddP2pStatInfo(uint64_t{1}, "Z", 4, 0);
  p2p_.EraseResourceMap(1);
  p2p_.ReportP2pStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ(std::string::npos, nodes[0].ext.find("snTest"));
}

// With the switch off nothing is recorded and nothing is sent; what was recorded
// before waits for the next report made with the switch on.
TEST_F(P2pStatTest, SwitchOffRecordsAndSendsNothing) {
  p2p_.AddP2pStatInfo("PingSnCount", 2, 1);
  Json::Value off;
  off["P2P"]["p2p_stat_switch"] = false;
  SetCollector("127.0.0.1", off);
  p2p_.AddP2pStatInfo("PingSnCount", 5, 1);
  p2p_.AddP2pStatInfo("NatServerIp", std::string("1.2.3.4"));
  p2p_.StatHandShakeErrCode(3);
  Pipe(1, "r1");
  p2p_.AddP2pStatInfo(uint64_t{1}, "X", 5, 0);
  p2p_.ReportP2pStatTask(7);
  EXPECT_TRUE(Sent(0).empty());
  SetCollector("127.0.0.1");
  p2p_.ReportP2pStatTask(7);
  const auto nodes = collector_.WaitForNodes(2, stat_module_test::In(30)) ? collector_.AcceptedNodes()
                                                                           : std::vector<CollectedNode>();
  size_t events = 0;
  for (const CollectedNode& n : nodes) {
    if (n.index != 10003u)
      continue;
    ++events;
    EXPECT_EQ("2", n.Value("PingSnCount"));
    EXPECT_EQ("null", n.Value("NatServerIp"));
    EXPECT_EQ("0", n.Value("P2pHandshakeOtherErrNum"));
    EXPECT_EQ("", n.Value("X"));
  }
  EXPECT_EQ(1u, events);
}

// A report the library refuses (no instance) still empties the counters: the next
// one holds only what was added since, not the defaults.
TEST_F(P2pStatTest, ARefusedReportStillEmptiesTheCounters) {
  p2p_.AddP2pStatInfo("UploadSwitch", 1, 1);
  Restart();
  p2p_.ReportP2pStatTask(7);
  Start(false);
  p2p_.AddP2pStatInfo("PingSnCount", 2, 1);
  p2p_.ReportP2pStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ("PingSnCount=2,StrategyName=null", nodes[0].ext);
}

TEST_F(P2pStatTest, UnInitDropsEverythingAndStopsRecording) {
  p2p_.AddP2pStatInfo("PingSnCount", 2, 1);
  p2p_.UnInit();
  p2p_.AddP2pStatInfo("PingSnCount", 2, 1);
  Pipe(1, "r1");
  p2p_.AddP2pStatInfo(uint64_t{1}, "X", 5, 0);
  p2p_.ReportP2pStatTask(7);
  const auto nodes = Sent(1);
  ASSERT_EQ(1u, nodes.size());
  // The NAT facts of the first report, nothing else.
  EXPECT_EQ("", nodes[0].Value("PingSnCount"));
  EXPECT_EQ("", nodes[0].Value("X"));
  EXPECT_EQ("3", nodes[0].Value("NatType"));
  p2p_.Init();
}
