// The GSLB server selection: the cache's DNS-learnt address first, else a uniform pick
// of the fixed list answered at once while a lookup of the GSLB host runs behind it; the
// first lookup settles every waiting parser; no GSLB host means no server and no lookup.
#include "unified_access_sdk/src/http_dns_task/GSLBParser.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>

#include "answer_table_fixture.h"
#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"

namespace {

using zvuagc::GSLBAddr;
using zvuagc::GSLBParser;

class GSLBParserTest : public access_test::AnswerTableTest {
 protected:
  void SetUp() override {
    Deploy("gslb.test", {"127.0.0.1"});
    AnswerTableTest::SetUp();
    auto table = std::make_shared<zvuagc::DNSParser::AnswerTable>();
    (*table)["gslb.test"] = {{"10.9.9.1", "10.9.9.2"}, 0, 20};
    zvuagc::DNSParser::SetAnswerTable(table);
  }
  void TearDown() override {
    On([&] {
      for (auto& p : parsers_) p->Uninit();
      parsers_.clear();
    });
    AnswerTableTest::TearDown();
    zvuagc::SetDeployment(ZvuagcDeployment());
  }
  static void Deploy(const std::string& host, const std::vector<std::string>& ips) {
    ZvuagcDeployment d;
    d.gslb_host = host;
    d.gslb_ips = ips;
    zvuagc::SetDeployment(d);
  }
  GSLBAddr Best() {
    GSLBAddr a;
    On([&] {
      parsers_.push_back(std::make_unique<GSLBParser>(&thread_, &zvuagc::g_zvuagc_stat_module));
      parsers_.back()->Init();
      a = parsers_.back()->GetBestAddr();
    });
    return a;
  }
  std::vector<std::unique_ptr<GSLBParser>> parsers_;
};

TEST_F(GSLBParserTest, TheFixedListAnswersAtOnceAndTheLookupFillsTheCache) {
  EXPECT_EQ(Best(), (GSLBAddr{"127.0.0.1", 1, 80}));
  EXPECT_EQ(Best(), (GSLBAddr{"127.0.0.1", 1, 80}));
  On([&] {
    EXPECT_EQ(GSLBParser::WaitingCount(), 2u);
    EXPECT_TRUE(parsers_[0]->HasResolver());
    EXPECT_TRUE(parsers_[1]->HasResolver());
  });
  // The first lookup to finish settles both parsers and closes the other's resolver.
  ASSERT_TRUE(WaitOn([] { return GSLBParser::WaitingCount() == 0; }));
  On([&] {
    EXPECT_FALSE(parsers_[0]->HasResolver());
    EXPECT_FALSE(parsers_[1]->HasResolver());
    EXPECT_EQ(zvuagc::g_host_ip_cache.AddrsOf("gslb.test").size(), 2u);
  });
  const GSLBAddr cached = Best();
  EXPECT_EQ(cached.ip.rfind("10.9.9.", 0), 0u) << cached.ip;
  EXPECT_EQ(cached.port, 80u);
  On([&] {
    EXPECT_FALSE(parsers_.back()->HasResolver()) << "a cache hit starts no lookup";
    EXPECT_EQ(parsers_.back()->ReportId(), -1);
  });
}

TEST_F(GSLBParserTest, NoGslbHostNoServerAndNoLookup) {
  Deploy("", {"127.0.0.1"});
  EXPECT_TRUE(Best().ip.empty());
  On([&] {
    EXPECT_FALSE(parsers_[0]->HasResolver());
    EXPECT_EQ(GSLBParser::WaitingCount(), 0u);
  });
}

TEST_F(GSLBParserTest, FixedListChecks) {
  EXPECT_EQ(GSLBParser::ParseFixedList(R"({"gslb_host": "gslb.test", "gslb_ips": ["1.1.1.1"]})").ip, "1.1.1.1");
  for (const char* bad : {R"({"gslb_host": "other.test", "gslb_ips": ["1.1.1.1"]})",
                          R"({"gslb_host": "gslb.test", "gslb_ips": ["1.1.1.1", ""]})",
                          R"({"gslb_host": "gslb.test", "gslb_ips": []})", R"({"gslb_host": "gslb.test"})",
                          R"({"gslb_host": "gslb.test", "gslb_ips": [5]})", R"(["gslb.test"])", "not json"})
    EXPECT_TRUE(GSLBParser::ParseFixedList(bad).ip.empty()) << bad;
  Json::Value list;
  ASSERT_TRUE(Json::Reader().parse(GSLBParser::FixedListText(), list));
  EXPECT_EQ(list["gslb_host"].asString(), "gslb.test");
  EXPECT_EQ(list["gslb_ips"][0].asString(), "127.0.0.1");
}

// Every address of the list is equally likely (a loose chi-square over 6000 picks of 6).
TEST_F(GSLBParserTest, ThePickIsUniform) {
  const std::string text =
      R"({"gslb_host": "gslb.test", "gslb_ips": ["a1", "a2", "a3", "a4", "a5", "a6"]})";
  std::map<std::string, int> seen;
  const int n = 6000;
  for (int i = 0; i < n; ++i) ++seen[GSLBParser::ParseFixedList(text).ip];
  ASSERT_EQ(seen.size(), 6u);
  double chi = 0;
  for (const auto& [ip, count] : seen) chi += (count - n / 6.0) * (count - n / 6.0) / (n / 6.0);
  EXPECT_LT(chi, 30.0) << "5 degrees of freedom: 30 is far beyond the 0.1 % point";
}

TEST_F(GSLBParserTest, AFailingLookupIsTriedFiveTimesThenSettles) {
  zvuagc::Durations d;
  d.gslb_dns_retry_ms = 5;
  zvuagc::SetDurationsForTest(&d);
  auto table = std::make_shared<zvuagc::DNSParser::AnswerTable>();
  (*table)["gslb.test"] = {{}, UV_EAI_AGAIN, 0};
  zvuagc::DNSParser::SetAnswerTable(table);
  EXPECT_EQ(Best().ip, "127.0.0.1");
  ASSERT_TRUE(WaitOn([] { return GSLBParser::WaitingCount() == 0; }));
  On([&] {
    EXPECT_EQ(parsers_[0]->DnsAttemptsLeft(), 0);
    EXPECT_FALSE(parsers_[0]->HasTimer());
    EXPECT_TRUE(zvuagc::g_host_ip_cache.AddrsOf("gslb.test").empty());
  });
  zvuagc::SetDurationsForTest(nullptr);
}

}  // namespace
