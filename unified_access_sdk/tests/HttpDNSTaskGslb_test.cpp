// The HTTP-DNS task over the real GSLB query, against the fake GSLB server on loopback
// and the resolver's answer table: its four sources in order, what reaches the server,
// and which requests the system resolver serves after a GSLB failure.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeGslbServer.h"
#include "answer_table_fixture.h"
#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/http_dns_task/HttpDNSTask.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using gslb_fakes::FakeGslbServer;
using gslb_fakes::GslbFault;
using zvuagc::GSLBAddr;
using zvuagc::HostIPCache;
using zvuagc::HttpDNSTask;

// The code starts at -1, so a delivered 0 cannot be confused with a report that never came.
struct Report {
  int calls = 0;
  std::map<std::string, GSLBAddr> results;
  int code = -1;
};

class HttpDNSTaskGslbTest : public access_test::AnswerTableTest {
 protected:
  void SetUp() override {
    Deploy({"127.0.0.1"});
    AnswerTableTest::SetUp();
    // Protocol and port are given as raw JSON text, hence the inner quotes. "https" comes back as
    // protocol 2 in the results.
    gslb_.SetHost("one.test", {{"10.5.5.5", "\"https\"", "443"}});
    gslb_.SetHost("a.test", {{"10.1.1.1", "\"http\"", "80"}});
    gslb_.SetHost("b.test", {{"10.2.2.2", "\"http\"", "80"}});
    gslb_.SetHost("c.test", {{"10.3.3.3", "\"http\"", "80"}});
  }
  void TearDown() override {
    // The task is destroyed on the access thread, before the base fixture goes away.
    On([&] { task_.reset(); });
    AnswerTableTest::TearDown();
    zvuagc::SetDeployment(ZvuagcDeployment());
  }
  // An empty address list means there is no GSLB server to ask, and the task then turns to the
  // resolver.
  void Deploy(const std::vector<std::string>& ips) {
    ZvuagcDeployment d;
    d.gslb_host = "gslb.test";
    d.gslb_ips = ips;
    d.gslb_port = gslb_.port();
    zvuagc::SetDeployment(d);
  }
  Report Run(int type, const std::map<std::string, int>& hosts) {
    Report r;
    On([&] {
      zvuagc::TaskBaseInfo base;
      base.type = type;
      base.task_id = 3;
      task_ = std::make_unique<HttpDNSTask>(base, hosts, &thread_);
      ASSERT_TRUE(task_->Init());
      // The callback writes into the local r by reference, so Run waits for the report, and a few
      // turns more for a duplicate, before it returns.
      task_->SetHttpDNSFinish([&r](uint64_t, const std::vector<std::string>&,
                                   const std::map<std::string, GSLBAddr>& res, int code) {
        ++r.calls;
        r.results = res;
        r.code = code;
      });
      ASSERT_EQ(task_->Request(), 0);
    });
    EXPECT_TRUE(WaitOn([&] { return r.calls > 0; }));
    Turns();
    EXPECT_EQ(r.calls, 1);
    return r;
  }

  FakeGslbServer gslb_;
  std::unique_ptr<HttpDNSTask> task_;
};

TEST_F(HttpDNSTaskGslbTest, TheGslbAnswerIsCachedAndServesTheNextRequest) {
  Report first = Run(zvuagc::E_TASK_HTTP_DNS_PROTOCOL, {{"one.test", 2}});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.results.at("one.test"), (GSLBAddr{"10.5.5.5", 2, 443}));
  ASSERT_EQ(gslb_.Asks().size(), 1u);
  Report second = Run(zvuagc::E_TASK_HTTP_DNS_PROTOCOL, {{"one.test", 2}});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.results.at("one.test"), (GSLBAddr{"10.5.5.5", 2, 443}));
  // The count is still 1 after two requests: the second was answered from the global cache that
  // the first had filled.
  EXPECT_EQ(gslb_.Asks().size(), 1u) << "the cache served it";
}

TEST_F(HttpDNSTaskGslbTest, ThreeHostsOneCachedAskTheOtherTwoInOnePost) {
  On([] { zvuagc::g_host_ip_cache.Insert("b.test", {{"10.2.2.9", 16, 0}}, HostIPCache::E_IP_SOURCE_GSLB_STATIC); });
  // SetUp offers these hosts for http only; this request asks for any protocol, so they are
  // offered again as "any".
  gslb_.SetHost("a.test", {{"10.1.1.1", "\"any\"", "0"}});
  gslb_.SetHost("c.test", {{"10.3.3.3", "\"any\"", "0"}});
  Report r = Run(zvuagc::E_TASK_HTTP_DNS_GET, {{"a.test", 16}, {"b.test", 16}, {"c.test", 16}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.results.size(), 3u);
  EXPECT_EQ(r.results.at("b.test").ip, "10.2.2.9");
  ASSERT_EQ(gslb_.Asks().size(), 1u);
  EXPECT_EQ(gslb_.Asks()[0].method, "POST");
  // The cached host is left out, and the other two go in the sorted order of the map.
  EXPECT_EQ(gslb_.Asks()[0].hosts, (std::vector<std::string>{"a.test", "c.test"}));
}

TEST_F(HttpDNSTaskGslbTest, AfterAGslbFailureOnlyAnyProtocolReachesTheResolver) {
  gslb_.SetFault(GslbFault::kResult, -2);
  Report any = Run(zvuagc::E_TASK_HTTP_DNS_GET, {{"one.test", 16}});
  EXPECT_EQ(any.code, 0);
  EXPECT_EQ(any.results.at("one.test"), (GSLBAddr{"10.0.0.3", 16, 0}));
  Report one = Run(zvuagc::E_TASK_HTTP_DNS_PROTOCOL, {{"one.test", 2}});
  EXPECT_EQ(one.code, ZVUAGC_ERR_GSLB_SERVER_ERROR_DATA_NOT_FOUND);
  EXPECT_TRUE(one.results.empty());
  // No address of the asked protocol in the answer: 4001, not success without one.
  gslb_.SetFault(GslbFault::kNone);
  // The server knows this host only as https, protocol 2, so asking for 1 leaves nothing to return
  // although the query itself succeeded.
  Report wrong = Run(zvuagc::E_TASK_HTTP_DNS_PROTOCOL, {{"one.test", 1}});
  EXPECT_EQ(wrong.code, ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY);
  EXPECT_TRUE(wrong.results.empty());
}

TEST_F(HttpDNSTaskGslbTest, NoGslbServerTheResolverServesBothTypes) {
  Deploy({});
  // Without a server the resolver also serves a request for one protocol. Its address comes back
  // as protocol 16 with port 0, even where 2 was asked.
  for (int type : {zvuagc::E_TASK_HTTP_DNS_GET, zvuagc::E_TASK_HTTP_DNS_PROTOCOL}) {
    Report r = Run(type, {{"one.test", type == zvuagc::E_TASK_HTTP_DNS_GET ? 16 : 2}});
    EXPECT_EQ(r.code, 0) << type;
    EXPECT_EQ(r.results.at("one.test"), (GSLBAddr{"10.0.0.3", 16, 0})) << type;
  }
  EXPECT_TRUE(gslb_.Asks().empty());
}

TEST_F(HttpDNSTaskGslbTest, UninitWhileTheServerIsAskedDeliversNothing) {
  // The server takes the request and stays silent, which holds the task in its GSLB state.
  gslb_.SetFault(GslbFault::kNeverAnswer);
  Report r;
  On([&] {
    zvuagc::TaskBaseInfo base;
    base.type = zvuagc::E_TASK_HTTP_DNS_GET;
    task_ = std::make_unique<HttpDNSTask>(base, std::map<std::string, int>{{"one.test", 16}}, &thread_);
    ASSERT_TRUE(task_->Init());
    task_->SetHttpDNSFinish([&r](uint64_t, const std::vector<std::string>&, const std::map<std::string, GSLBAddr>&,
                                 int) { ++r.calls; });
    ASSERT_EQ(task_->Request(), 0);
  });
  // Uninit must meet a query that is under way, so the test first waits until the server has
  // received it.
  ASSERT_TRUE(gslb_.WaitForAsks(1));
  On([&] {
    EXPECT_EQ(task_->GetState(), HttpDNSTask::E_HTTP_DNS_TASK_GSLB);
    task_->Uninit();
  });
  // Gives a report that was not withdrawn the time to arrive before the count is checked.
  Turns(5);
  EXPECT_EQ(r.calls, 0);
}

}  // namespace
