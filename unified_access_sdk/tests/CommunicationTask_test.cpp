// The gateway task against the fake GSLB server and the fake gateway on loopback: the
// address from the cache or a version-2 GSLB answer, the request's target and headers,
// which failures are tried again, the codes the caller gets (never "no attempt left"),
// and Uninit withdrawing the report.
#include "unified_access_sdk/src/communication_task/CommunicationTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeGateway.h"
#include "FakeGslbServer.h"
#include "answer_table_fixture.h"
#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using gslb_fakes::FakeGateway;
using gslb_fakes::FakeGslbServer;
using gslb_fakes::GatewayMode;
using gslb_fakes::GslbFault;
using zvuagc::CommunicationTask;
using zvuagc::GSLBAddr;
using zvuagc::HostIPCache;

struct Outcome {
  int calls = 0;
  std::string body;
  int code = -1;
};

class CommunicationTaskTest : public access_test::AnswerTableTest {
 protected:
  void SetUp() override {
    ZvuagcDeployment d;
    d.gslb_host = "gslb.test";
    d.gslb_ips = {"127.0.0.1"};
    d.gslb_port = gslb_.port();
    zvuagc::SetDeployment(d);
    AnswerTableTest::SetUp();
    gslb_.SetHost("gw.test", {{"127.0.0.1", "\"http\"", std::to_string(gateway_.port())}});
  }
  void TearDown() override {
    On([&] { task_.reset(); });
    AnswerTableTest::TearDown();
    zvuagc::SetDurationsForTest(nullptr);
    zvuagc::SetDeployment(ZvuagcDeployment());
  }
  void Begin(Outcome* out, const std::string& host = "gw.test") {
    On([&, out] {
      zvuagc::TaskBaseInfo base;
      base.type = zvuagc::E_TASK_COMMUNICATION;
      base.host = host;
      base.task_id = 9;
      zvuagc::CommunicationInfo info;
      info.service = "acc";
      info.interface_name = "query";
      info.interface_version = "2.0";
      info.channel_type = E_CHANNEL_TYPE_JSON;
      const std::string body = "request-body";
      task_ = std::make_unique<CommunicationTask>(base, info, std::vector<char>(body.begin(), body.end()), &thread_);
      EXPECT_EQ(task_->Request(), ZVUAGC_ERR_TASK_NOT_INIT);
      ASSERT_TRUE(task_->Init());
      task_->SetCommunicationFinish([out](uint64_t id, const std::vector<char>& b, int code) {
        EXPECT_EQ(id, 9u);
        ++out->calls;
        out->body.assign(b.begin(), b.end());
        out->code = code;
      });
      ASSERT_EQ(task_->Request(), 0);
      EXPECT_EQ(task_->Request(), ZVUAGC_ERR_TASK_NOT_INIT);
      EXPECT_EQ(out->calls, 0);
    });
  }
  Outcome Run(const std::string& host = "gw.test") {
    Outcome out;
    Begin(&out, host);
    EXPECT_TRUE(WaitOn([&] { return out.calls > 0; }, 60));
    Turns();
    EXPECT_EQ(out.calls, 1);
    return out;
  }
  HostIPCache::IPProperty Figures(const GSLBAddr& a) {
    HostIPCache::IPProperty p;
    On([&] { zvuagc::g_host_ip_cache.GetProperty(a, &p); });
    return p;
  }
  GSLBAddr Gateway() const { return {"127.0.0.1", 1, gateway_.port()}; }

  FakeGslbServer gslb_;
  FakeGateway gateway_;
  std::unique_ptr<CommunicationTask> task_;
};

TEST_F(CommunicationTaskTest, TheGslbAnswerNamesTheGatewayAndItsAnswerComesBack) {
  Outcome out = Run();
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.body, "ydob-tseuqer");
  ASSERT_EQ(gslb_.Asks().size(), 1u);
  EXPECT_EQ(gslb_.Asks()[0].query.at("version"), "2");
  ASSERT_EQ(gateway_.Requests().size(), 1u);
  const fake_hub::Request r = gateway_.Requests()[0];
  EXPECT_EQ(r.path, "/acc/2.0/query");
  EXPECT_EQ(r.headers.at("host"), "gw.test");
  EXPECT_EQ(r.headers.at("channel"), "http-json");
  EXPECT_EQ(r.body, "request-body");
  EXPECT_EQ(Figures(Gateway()).success_times, 1u);
  // Now cached as a gateway address: no GSLB query.
  Outcome again = Run();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(gslb_.Asks().size(), 1u);
  EXPECT_EQ(gateway_.Requests().size(), 2u);
}

struct GatewayRow {
  const char* name;
  GatewayMode mode;
  int code;
  size_t exchanges;
};

TEST_F(CommunicationTaskTest, AnswersOfTheGateway) {
  const GatewayRow rows[] = {
      {"empty_body", GatewayMode::kEmptyBody, ZVUAGC_ERR_COMMUNICATION_RECV_NO_DATA, 1},
      {"status_204", GatewayMode::kStatus204, ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, 3},
      {"status_500", GatewayMode::kStatus500, ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, 3},
      {"status_307", GatewayMode::kStatus307, ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, 3},
      {"close_after_request", GatewayMode::kCloseAfterRequest, ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV, 3},
  };
  size_t seen = 0;
  for (const GatewayRow& row : rows) {
    SCOPED_TRACE(row.name);
    gateway_.SetMode(row.mode);
    Outcome out = Run();
    EXPECT_EQ(out.code, row.code);
    EXPECT_TRUE(out.body.empty());
    EXPECT_EQ(gateway_.Requests().size() - seen, row.exchanges);
    seen = gateway_.Requests().size();
  }
}

TEST_F(CommunicationTaskTest, ARefusedConnectionIsOneExchange) {
  const uint16_t refusing = FakeGateway::RefusingPort();
  gslb_.SetHost("gw.test", {{"127.0.0.1", "\"http\"", std::to_string(refusing)}});
  Outcome out = Run();
  EXPECT_LT(out.code, 0) << "the connection's own (libuv) error";
  EXPECT_NE(out.code, ZVUAGC_ERR_COMMUNICATION_NO_RETRY_COUNT);
  EXPECT_EQ(Figures({"127.0.0.1", 1, refusing}).fail_times, 1u);
}

TEST_F(CommunicationTaskTest, GslbFailures) {
  gslb_.SetFault(GslbFault::kResult, -3);
  Outcome refused = Run();
  EXPECT_EQ(refused.code, ZVUAGC_ERR_GSLB_SERVER_ERROR_UNKNOWN_STRATEGY);
  EXPECT_EQ(gslb_.Asks().size(), 1u) << "a server error is not asked again";
  // Three GSLB queries (each of three attempts) time out: the time-out, never 6001.
  zvuagc::Durations d;
  d.http_exchange_timeout_ms = 200;
  zvuagc::SetDurationsForTest(&d);
  gslb_.SetFault(GslbFault::kNeverAnswer);
  Outcome silent = Run();
  EXPECT_EQ(silent.code, ZVUAGC_ERR_TIME_OUT);
  EXPECT_EQ(gslb_.Asks().size(), 1u + 9u);
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(CommunicationTaskTest, UninitWithdrawsAPostedReport) {
  On([] {
    zvuagc::g_host_ip_cache.Insert("gw.test", {{"127.0.0.1", 1, 1}}, HostIPCache::E_IP_SOURCE_GSLB_AGW);
  });
  Outcome out;
  Begin(&out);
  // Uninit in the first turn that finds the task finished: its report is posted then,
  // and (unless it already ran) it never runs.
  int before = -1;
  ASSERT_TRUE(WaitOn([&] {
    if (task_->GetState() != CommunicationTask::E_COMMUNICATION_FINISH)
      return false;
    before = out.calls;
    task_->Uninit();
    return true;
  }));
  Turns(5);
  EXPECT_EQ(out.calls, before);
}

TEST(CommunicationChannel, Texts) {
  EXPECT_EQ(CommunicationTask::ChannelText(1), "http-udef");
  EXPECT_EQ(CommunicationTask::ChannelText(2), "http-json");
  EXPECT_EQ(CommunicationTask::ChannelText(0), "");
  EXPECT_EQ(CommunicationTask::ChannelText(7), "");
}

}  // namespace
