// The collector report: its body byte for byte, its reply reader on its own, and the
// report over HTTPS to the TLS fake hub with the collector's statuses.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>

#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolReportCollector.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"

namespace {

using fake_hub::FakeHub;
using hub_cmd_test::Listener;
using net_test::WaitUntil;

ReportCollectorParam Param() {
  ReportCollectorParam p;
  p.gcid = "GG";
  p.url = "http://o.example/f.bin";
  p.cid = "CC";
  p.size = 1048576;
  return p;
}

TEST(CollectorBody, EmptyExtrasGiveExactlyTheFourKeys) {
  EXPECT_EQ(BuildReportCollectorBody(Param()),
            "{\n   \"cid\" : \"CC\",\n   \"gcid\" : \"GG\",\n   \"size\" : \"1048576\",\n"
            "   \"url\" : \"http://o.example/f.bin\"\n}\n");
}

TEST(CollectorBody, ExtrasAppearOnlyWhenGivenInKeyOrder) {
  ReportCollectorParam p = Param();
  p.origin = "abc";
  EXPECT_EQ(BuildReportCollectorBody(p),
            "{\n   \"cid\" : \"CC\",\n   \"gcid\" : \"GG\",\n   \"origin\" : \"abc\",\n   \"size\" : \"1048576\",\n"
            "   \"url\" : \"http://o.example/f.bin\"\n}\n");
  p.sessionid = "s1";
  p.name = "n";
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(BuildReportCollectorBody(p), v));
  EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"cid", "gcid", "name", "origin", "sessionid", "size", "url"}));
}

struct ReplyRow {
  const char* name;
  std::string text;
  int32_t rc;
};

const ReplyRow kReplies[] = {
    {"empty_object", "{}", 0},
    {"object_with_comment", "{ /* fine */ \"ok\": 1 }", 0},
    {"object_then_padding", std::string("{}") + std::string(14, '\0'), 0},
    {"array", "[]", -1},
    {"text", "ok", -1},
    {"nothing", "", -1},
    {"zero_inside_the_object", std::string("{\"a\":") + '\0' + "1}", -1},
};

class CollectorReply : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(CollectorReply, ReadsWithinItsLength) {
  const ReplyRow& row = GetParam();
  // An exact heap copy, no terminating zero: a read past it is a sanitizer error.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[row.text.size() + 1]);
  std::memcpy(bytes.get(), row.text.data(), row.text.size());
  Json::Value out;
  EXPECT_EQ(ParseReportCollectorReply(row.text.empty() ? nullptr : bytes.get(), row.text.size(), out), row.rc);
}

INSTANTIATE_TEST_SUITE_P(Table, CollectorReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

class CollectorReport : public fake_hub::HubFixture {
 protected:
  void BeforeNetStart() override { zv_net_set_tls_extra_ca_file(hub_.ca_file()); }
  void SetUp() override {
    HubFixture::SetUp();
    SetSetting("server", "report_collector_host", "localhost");
    SetSetting("server", "report_collector_port", hub_.port());
  }
  void TearDown() override {
    OnCaller([&] { cmd_.reset(); });
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; })) << "a connection was left behind";
    HubFixture::TearDown();
  }
  void Answer(int status, const std::string& body) {
    hub_.SetPathHandler("/collector/collect", [=](const fake_hub::Request&) { return fake_hub::Reply{status, body}; });
  }
  int32_t Report(const std::string& url) {
    int32_t rc = -2;
    OnCaller([&] {
      cmd_ = std::make_unique<ProtocolReportCollector>(&listener_);
      rc = cmd_->ReportCollector("GCIDHEX", url, "CIDHEX", 4096, "", "", "");
    });
    return rc;
  }
  bool Results(int n) {
    return WaitUntil([&] {
      int got = 0;
      OnCaller([&] { got = listener_.results(); });
      return got >= n;
    });
  }

  FakeHub hub_{true};
  Listener listener_;
  std::unique_ptr<ProtocolReportCollector> cmd_;
};

TEST_F(CollectorReport, GoesOutOverHttpsWithoutTheUsersLogin) {
  Answer(298, "{\"result\":\"ok\"}");
  ASSERT_EQ(Report("https://alice:pw-secret@o.example/f.bin"), 0);
  ASSERT_TRUE(Results(1));
  OnCaller([&] {
    ASSERT_EQ(listener_.successes, 1) << (listener_.codes.empty() ? 0 : listener_.codes[0]);
    EXPECT_EQ(static_cast<ReportCollectorResponse*>(listener_.replies[0])->m_value["result"].asString(), "ok");
  });
  const fake_hub::Request r = hub_.LastRequest();
  EXPECT_EQ(r.path, "/collector/collect");
  EXPECT_EQ(r.method, "POST");
  ReportCollectorParam p;
  p.gcid = "GCIDHEX";
  p.url = "https://o.example/f.bin";
  p.cid = "CIDHEX";
  p.size = 4096;
  EXPECT_EQ(r.plain, BuildReportCollectorBody(p));
  EXPECT_EQ(r.body.find("pw-secret"), std::string::npos);
  EXPECT_EQ(r.body.find("alice"), std::string::npos);
}

// The collector's answers: a reply that is no object, and its 598 error codes mapped.
TEST_F(CollectorReport, RepliesAndErrorsReachTheListener) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    int32_t code;
  };
  const Row rows[] = {
      {"array", 298, "[]", -1},
      {"text", 298, "ok", -1},
      {"1010001", 598, R"({"error_code":1010001})", HUB_ERR_JSON_1010001},
      {"1010011", 598, R"({"error_code":1010011})", HUB_ERR_JSON_1010011},
      {"2020001", 598, R"({"error_code":2020001})", HUB_ERR_JSON_2020001},
      {"2030001", 598, R"({"error_code":2030001})", HUB_ERR_JSON_2030001},
      {"2030002", 598, R"({"error_code":2030002})", HUB_ERR_JSON_2030002},
      {"other_code", 598, R"({"error_code":7})", HUB_ERR_BAD_REPLY},
      {"unreadable_error", 598, "not json", HUB_ERR_NO_PACKET},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer(row.status, row.body);
    ASSERT_EQ(Report("http://o.example/f"), 0);
    ASSERT_TRUE(Results(++n));
    OnCaller([&] { EXPECT_EQ(listener_.codes.back(), row.code); });
  }
  OnCaller([&] { EXPECT_EQ(listener_.successes, 0); });
}

// Handed to the hub clients' manager, the report lives until its result and is then
// destroyed (a sanitizer run sees neither a leak nor a late use).
TEST_F(CollectorReport, ADelegatedReportIsDestroyedAfterItsResult) {
  Answer(298, "{}");
  HubClientsManager* manager = nullptr;
  OnCaller([&] {
    manager = HubClientsManager::CreateInstance();
    auto* report = new ProtocolReportCollector(nullptr);
    ASSERT_EQ(report->ReportCollector("G", "http://o.example/f", "C", 1, "", "", ""), 0);
    EXPECT_TRUE(manager->delegate(report));
  });
  ASSERT_TRUE(WaitUntil([&] {
    size_t left = 1;
    OnCaller([&] { left = manager->DelegatedCount(); });
    return left == 0;
  }));
  EXPECT_EQ(hub_.Requests().size(), 1u);
  OnCaller([] { HubClientsManager::ReleaseInstance(); });
}

TEST_F(CollectorReport, APortOutOfRangeSendsNothing) {
  SetSetting("server", "report_collector_port", 65536 + 443);
  EXPECT_EQ(Report("http://o.example/f"), HUB_ERR_NO_CLIENT);
  EXPECT_TRUE(hub_.Requests().empty());
}

}  // namespace
