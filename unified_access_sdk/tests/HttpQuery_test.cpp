// The GSLB HTTP query against the fake GSLB server on loopback: the GET and POST forms,
// the server's figures in the host address cache, which failures are tried again (with a
// new server pick each time), hosts the answer leaves open, and Stop.
#include "unified_access_sdk/src/http_dns_task/HttpQuery.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FakeCollector.h"
#include "FakeGslbServer.h"
#include "answer_table_fixture.h"
#include "unified_access_sdk/src/common/Deployment.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using gslb_fakes::FakeGslbServer;
using gslb_fakes::GslbFault;
using zvuagc::GSLBAddr;
using zvuagc::HostIPCache;
using zvuagc::HttpQuery;
using zvuagc::Query;

struct Answer {
  int calls = 0;
  std::vector<std::string> hosts;
  Query::ResultMap results;
  int code = -1;
};

class HttpQueryTest : public access_test::AnswerTableTest {
 protected:
  void SetUp() override {
    ZvuagcDeployment d;
    d.gslb_host = "gslb.test";
    d.gslb_ips = {"127.0.0.1"};
    d.gslb_port = gslb_.port();
    zvuagc::SetDeployment(d);
    AnswerTableTest::SetUp();
    gslb_.SetHost("a.test", {{"10.1.1.1", "\"http\"", "80"}, {"10.1.1.2", "\"https\"", "443"}});
    gslb_.SetHost("b.test", {{"10.2.2.2", "\"http\"", "8080"}});
    gslb_.SetHost("c.test", {{"10.3.3.3", "\"http\"", "80"}});
  }
  void TearDown() override {
    On([&] {
      if (query_) query_->Stop();
      query_.reset();
    });
    AnswerTableTest::TearDown();
    zvuagc::SetDurationsForTest(nullptr);
    zvuagc::SetDeployment(ZvuagcDeployment());
  }
  // Starts a query of version over hosts -> protocol; the start code.
  int Start(int version, const std::map<std::string, int32_t>& hosts, Answer* answer) {
    int rc = -1;
    On([&] {
      query_ = std::make_shared<HttpQuery>(&thread_, -1);
      query_->SetVersion(version);
      std::vector<std::string> list;
      for (const auto& [h, p] : hosts) list.push_back(h);
      rc = query_->Start(list, hosts, [answer](const std::vector<std::string>& h, const Query::ResultMap& r, int c) {
        ++answer->calls;
        answer->hosts = h;
        answer->results = r;
        answer->code = c;
      });
    });
    return rc;
  }
  Answer Run(int version, const std::map<std::string, int32_t>& hosts) {
    Answer a;
    EXPECT_EQ(Start(version, hosts, &a), 0);
    EXPECT_TRUE(WaitOn([&] { return a.calls > 0; }));
    Turns();
    EXPECT_EQ(a.calls, 1);
    return a;
  }
  HostIPCache::IPProperty ServerFigures() {
    HostIPCache::IPProperty p;
    GSLBAddr server{"127.0.0.1", 1, 80};
    On([&] { zvuagc::g_host_ip_cache.GetProperty(server, &p); });
    return p;
  }

  FakeGslbServer gslb_;
  std::shared_ptr<HttpQuery> query_;
};

TEST_F(HttpQueryTest, OneHostIsAGetAndItsAnswerEntersTheCache) {
  Answer a = Run(1, {{"a.test", 16}});
  EXPECT_EQ(a.code, 0);
  ASSERT_EQ(a.results.count("a.test"), 1u);
  EXPECT_EQ(a.results["a.test"], (GSLBAddr{"10.1.1.1", 16, 0}));
  ASSERT_EQ(gslb_.Asks().size(), 1u);
  const auto ask = gslb_.Asks()[0];
  EXPECT_EQ(ask.method, "GET");
  EXPECT_EQ(ask.target.rfind("/nimbra/hostquery?version=1&seq=", 0), 0u) << ask.target;
  EXPECT_EQ(ask.query.at("host"), "a.test");
  EXPECT_EQ(ask.host_header, "gslb.test");
  std::vector<GSLBAddr> cached;
  On([&] { cached = zvuagc::g_host_ip_cache.AddrsOf("a.test"); });
  EXPECT_EQ(cached.size(), 2u);
  EXPECT_EQ(ServerFigures().success_times, 1u);
  // Version 2 for one protocol: the address of that protocol with its port.
  On([] { zvuagc::g_host_ip_cache.Clear(); });
  Answer b = Run(2, {{"a.test", 2}});
  EXPECT_EQ(b.code, 0);
  EXPECT_EQ(b.results["a.test"], (GSLBAddr{"10.1.1.2", 2, 443}));
}

TEST_F(HttpQueryTest, SeveralHostsAreOnePost) {
  Answer a = Run(2, {{"a.test", 1}, {"b.test", 1}});
  EXPECT_EQ(a.code, 0);
  ASSERT_EQ(gslb_.Asks().size(), 1u);
  EXPECT_EQ(gslb_.Asks()[0].method, "POST");
  EXPECT_TRUE(gslb_.Asks()[0].decoded) << gslb_.Asks()[0].post_inner;
  EXPECT_EQ(gslb_.Asks()[0].hosts, (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_EQ(a.results["a.test"], (GSLBAddr{"10.1.1.1", 1, 80}));
  EXPECT_EQ(a.results["b.test"], (GSLBAddr{"10.2.2.2", 1, 8080}));
  // Any protocol asked of addresses that each name one: no host is answered.
  Answer b = Run(1, {{"a.test", 16}, {"b.test", 16}});
  EXPECT_EQ(b.code, ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY);
  EXPECT_TRUE(b.results.empty());
}

struct FaultRow {
  const char* name;
  GslbFault fault;
  int result;
  int version;
  std::map<std::string, int32_t> hosts;
  int code;
  size_t asks;
  std::vector<std::string> answered;
};

TEST_F(HttpQueryTest, FaultsOfTheServer) {
  const std::vector<FaultRow> rows = {
      {"server_error_not_retried", GslbFault::kResult, -2, 1, {{"a.test", 16}}, 4102, 1, {}},
      {"result_7", GslbFault::kResult, 7, 1, {{"a.test", 16}}, 4100, 1, {}},
      {"no_command_id", GslbFault::kNoCommandId, 0, 1, {{"a.test", 16}}, 3002, 1, {}},
      {"data_not_base64", GslbFault::kDataNotBase64, 0, 1, {{"a.test", 16}}, 3100, 1, {}},
      {"unknown_protocol_skipped", GslbFault::kUnknownProtocol, 0, 2, {{"a.test", 1}}, 0, 1, {"a.test"}},
      // The answer's addresses enter the cache under its own host name (not asked: no
      // protocol, so no address of it answers); the asked host stays open.
      {"other_host_name", GslbFault::kOtherHostName, 0, 1, {{"a.test", 16}}, 4001, 1, {}},
      {"fewer_hosts", GslbFault::kFewerHosts, 0, 2, {{"a.test", 1}, {"b.test", 1}, {"c.test", 1}}, 4002, 1,
       {"a.test", "b.test"}},
      {"host_twice", GslbFault::kHostTwice, 0, 2, {{"a.test", 1}, {"b.test", 1}}, 4002, 1, {"a.test", "b.test"}},
      {"status_500", GslbFault::kHttpStatus500, 0, 1, {{"a.test", 16}}, ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, 1, {}},
  };
  size_t asked = 0;
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    On([] { zvuagc::g_host_ip_cache.Clear(); });
    gslb_.SetFault(row.fault, row.result);
    Answer a = Run(row.version, row.hosts);
    EXPECT_EQ(a.code, row.code);
    std::vector<std::string> answered;
    for (const auto& [h, addr] : a.results) answered.push_back(h);
    EXPECT_EQ(answered, row.answered);
    EXPECT_EQ(gslb_.Asks().size() - asked, row.asks);
    asked = gslb_.Asks().size();
    if (row.fault == GslbFault::kOtherHostName) {
      On([] {
        EXPECT_EQ(zvuagc::g_host_ip_cache.AddrsOf("other.test").size(), 2u);
        EXPECT_TRUE(zvuagc::g_host_ip_cache.AddrsOf("a.test").empty());
      });
    }
  }
}

// A version-2 answer without an address of the asked protocol answered the host with an
// empty address (and the lookup succeeded with no address): the host is left out.
TEST_F(HttpQueryTest, AHostWithoutAnAddressOfTheAskedProtocolIsLeftOut) {
  Answer a = Run(2, {{"b.test", 2}});
  EXPECT_EQ(a.code, ZVUAGC_ERR_PROTOCOL_RESPONSE_IPLIST_EMPTY);
  EXPECT_TRUE(a.results.empty());
  gslb_.SetHost("d.test", {});
  Answer b = Run(2, {{"a.test", 1}, {"d.test", 1}});
  EXPECT_EQ(b.code, 0);
  EXPECT_EQ(b.results.count("d.test"), 0u);
  EXPECT_EQ(b.results.count("a.test"), 1u);
}

// A silent server and an answer cut short are tried three times in all, each with a new
// server pick; the cut answer counts as the server's success each time.
TEST_F(HttpQueryTest, TimeOutsAndCutAnswersAreTriedThreeTimes) {
  zvuagc::Durations durations;
  durations.http_exchange_timeout_ms = 300;  // a silent server ends an attempt soon
  zvuagc::SetDurationsForTest(&durations);
  gslb_.SetFault(GslbFault::kNeverAnswer);
  Answer a = Run(1, {{"a.test", 16}});
  EXPECT_EQ(a.code, ZVUAGC_ERR_TIME_OUT);
  EXPECT_TRUE(a.results.empty());
  EXPECT_EQ(gslb_.Asks().size(), 3u);
  On([&] { EXPECT_EQ(query_->AttemptsLeft(), 0); });
  On([] { zvuagc::g_host_ip_cache.Clear(); });
  gslb_.SetFault(GslbFault::kCloseBeforeEnd);
  Answer b = Run(1, {{"a.test", 16}});
  EXPECT_EQ(b.code, ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV);
  EXPECT_EQ(gslb_.Asks().size(), 6u);
  EXPECT_EQ(ServerFigures().success_times, 3u);
}

// A server whose connections time out: three attempts with connect time-outs in the
// ratio 3 : 2 : 1, each a failure of the server address. The listener takes no
// connection and its queue is full, so the kernel drops the client's SYN.
TEST_F(HttpQueryTest, ThreeConnectTimeOutsEachShorter) {
  uint16_t port = 0;
  const int listener = stat_fakes::ListenLoopback(AF_INET, &port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  ZvuagcDeployment d = zvuagc::GetDeployment();
  d.gslb_port = port;
  zvuagc::SetDeployment(d);
  zvuagc::Durations durations;
  durations.gslb_query_timeout_ms = 100;
  zvuagc::SetDurationsForTest(&durations);
  Answer r = Run(1, {{"a.test", 16}});
  EXPECT_EQ(r.code, ZVUAGC_ERR_TIME_OUT);
  EXPECT_TRUE(r.results.empty());
  On([&] { EXPECT_EQ(query_->ConnectTimeouts(), (std::vector<uint64_t>{300, 200, 100})); });
  EXPECT_EQ(ServerFigures().fail_times, 3u);
  EXPECT_EQ(ServerFigures().success_times, 0u);
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST_F(HttpQueryTest, StopWhileTheRequestRunsDeliversNothing) {
  gslb_.SetFault(GslbFault::kNeverAnswer);
  Answer a;
  ASSERT_EQ(Start(1, {{"a.test", 16}}, &a), 0);
  ASSERT_TRUE(gslb_.WaitForAsks(1));
  On([&] { query_->Stop(); });
  Turns(5);
  EXPECT_EQ(a.calls, 0);
  On([&] { EXPECT_EQ(query_->Start({"a.test"}, {{"a.test", 16}}, nullptr), ZVUAGC_ERR_QUERY_CANNOT_START_TWICE); });
}

TEST_F(HttpQueryTest, NoServerKnownFailsTheStart) {
  ZvuagcDeployment d = zvuagc::GetDeployment();
  d.gslb_ips.clear();
  zvuagc::SetDeployment(d);
  Answer a;
  EXPECT_NE(Start(1, {{"a.test", 16}}, &a), 0);
  Turns(5);
  EXPECT_EQ(a.calls, 0);
  EXPECT_TRUE(gslb_.Asks().empty());
}

}  // namespace
