// The HTTP-DNS task: its sources in order (literal, cache, GSLB, system resolver), which
// requests reach the resolver, a report that always arrives posted with 0 only when every
// host has an address, and Uninit withdrawing it. The GSLB step is a scripted query here.
#include "unified_access_sdk/src/http_dns_task/HttpDNSTask.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer_table_fixture.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using zvuagc::GSLBAddr;
using zvuagc::HostIPCache;
using zvuagc::HttpDNSTask;
using zvuagc::Query;

// A GSLB step that answers what it is told, posted, and records what it was asked.
struct GSLBScript {
  bool starts = true;
  Query::ResultMap answer;
  int code = 0;
  std::vector<std::vector<std::string>> asked;
};

class ScriptedQuery : public Query {
 public:
  ScriptedQuery(zvuagc::ThreadHelper* t, GSLBScript* s) : Query(t, -1), m_script(s) {}
  int Start(const std::vector<std::string>& hosts, const std::map<std::string, int32_t>&,
            Callback cb) override {
    m_script->asked.push_back(hosts);
    if (!m_script->starts)
      return ZVUAGC_ERR_GSLB_CACHE_EMPTY;
    m_callback = std::move(cb);
    m_state = E_QUERY_STARTED;
    Query::ResultMap found;
    for (const auto& h : hosts)
      if (m_script->answer.count(h))
        found[h] = m_script->answer.at(h);
    PostResult(hosts, found, m_script->code);
    return 0;
  }

 private:
  GSLBScript* m_script;
};

struct Report {
  int calls = 0;
  std::vector<std::string> hosts;
  std::map<std::string, GSLBAddr> results;
  int code = 1;
};

class HttpDNSTaskTest : public access_test::AnswerTableTest {
 protected:
  void SetUp() override {
    AnswerTableTest::SetUp();
    HttpDNSTask::SetGSLBQueryMaker([this](zvuagc::ThreadHelper* t, int64_t, int) {
      return std::make_shared<ScriptedQuery>(t, &script_);
    });
  }
  void TearDown() override {
    On([&] { task_.reset(); });
    HttpDNSTask::SetGSLBQueryMaker(nullptr);
    AnswerTableTest::TearDown();
  }
  // Runs one task of type over hosts -> protocol and waits for its report.
  Report Run(int type, const std::map<std::string, int>& hosts) {
    Report r;
    On([&] {
      zvuagc::TaskBaseInfo base;
      base.type = type;
      base.task_id = 7;
      task_ = std::make_unique<HttpDNSTask>(base, hosts, &thread_);
      ASSERT_TRUE(task_->Init());
      task_->SetHttpDNSFinish([&r](uint64_t id, const std::vector<std::string>& h,
                                   const std::map<std::string, GSLBAddr>& res, int code) {
        EXPECT_EQ(id, 7u);
        ++r.calls;
        r.hosts = h;
        r.results = res;
        r.code = code;
      });
      ASSERT_EQ(task_->Request(), 0);
      EXPECT_EQ(r.calls, 0);  // never inside Request
    });
    EXPECT_TRUE(WaitOn([&] { return r.calls > 0; }));
    Turns();
    EXPECT_EQ(r.calls, 1);
    return r;
  }
  GSLBScript script_;
  std::unique_ptr<HttpDNSTask> task_;
};

TEST_F(HttpDNSTaskTest, ALiteralAddressIsInetPtonsIPv4Alone) {
  struct Case {
    const char* host;
    bool domain;
  };
  const Case cases[] = {
      {"192.0.2.1", false}, {"10.0.0.1", false},
      // Texts of bytes below ':' that are no IPv4 address go to the sources.
      {"123", true}, {"999.1.1.1", true}, {"1.2.3.4/x", true}, {"1.2.3.4 ", true},
      {"::1", true}, {"example.test", true}, {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HttpDNSTask::IsDomain(c.host), c.domain) << c.host;
}

TEST_F(HttpDNSTaskTest, ALiteralFinishesWithoutAQueryWithItsProtocol) {
  Report any = Run(zvuagc::E_TASK_HTTP_DNS_GET, {{"192.0.2.1", 16}});
  EXPECT_EQ(any.code, 0);
  EXPECT_EQ(any.results.at("192.0.2.1"), (GSLBAddr{"192.0.2.1", 16, 0}));
  Report https = Run(zvuagc::E_TASK_HTTP_DNS_PROTOCOL, {{"192.0.2.1", 2}});
  EXPECT_EQ(https.results.at("192.0.2.1"), (GSLBAddr{"192.0.2.1", 2, 0}));
  EXPECT_TRUE(script_.asked.empty());
}

TEST_F(HttpDNSTaskTest, TheCacheServesOnlyGSLBLearntAddresses) {
  On([] {
    zvuagc::g_host_ip_cache.Insert("cached.test", {{"10.5.0.1", 16, 0}},
                                   HostIPCache::E_IP_SOURCE_GSLB_STATIC);
    zvuagc::g_host_ip_cache.Insert("one.test", {{"10.9.9.9", 16, 0}}, HostIPCache::E_IP_SOURCE_DNS);
  });
  script_.code = ZVUAGC_ERR_GSLB_SERVER_ERROR_DATA_NOT_FOUND;
  Report r = Run(zvuagc::E_TASK_HTTP_DNS_OTHER,
                 {{"cached.test", 16}, {"one.test", 16}, {"two.test", 16}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.results.at("cached.test").ip, "10.5.0.1");
  // The DNS-learnt address did not serve the cache step: the GSLB step got both others.
  ASSERT_EQ(script_.asked.size(), 1u);
  EXPECT_EQ(script_.asked[0], (std::vector<std::string>{"one.test", "two.test"}));
  EXPECT_EQ(r.results.at("two.test").ip, "10.0.0.2");
}

struct SourceCase {
  const char* name;
  int type;
  int protocol;
  bool gslb_starts;
  int gslb_code;
  int code;
  const char* ip;  // "" when the host gets no address
};

TEST_F(HttpDNSTaskTest, TheResolverFollowsAGSLBFailureOnlyForAnyProtocol) {
  const SourceCase cases[] = {
      {"any protocol, GSLB failed", zvuagc::E_TASK_HTTP_DNS_GET, 16, true, ZVUAGC_ERR_TIME_OUT, 0,
       "10.0.0.3"},
      {"one protocol, GSLB failed", zvuagc::E_TASK_HTTP_DNS_PROTOCOL, 2, true, ZVUAGC_ERR_TIME_OUT,
       ZVUAGC_ERR_TIME_OUT, ""},
      // A GSLB answer of success without the host is no success.
      {"one protocol, GSLB answered nothing", zvuagc::E_TASK_HTTP_DNS_PROTOCOL, 2, true, 0,
       ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY, ""},
      {"no GSLB server, any protocol", zvuagc::E_TASK_HTTP_DNS_GET, 16, false, 0, 0, "10.0.0.3"},
      {"no GSLB server, one protocol", zvuagc::E_TASK_HTTP_DNS_PROTOCOL, 2, false, 0, 0,
       "10.0.0.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    On([] { zvuagc::g_host_ip_cache.Clear(); });
    script_ = GSLBScript{};
    script_.starts = c.gslb_starts;
    script_.code = c.gslb_code;
    Report r = Run(c.type, {{"one.test", c.protocol}});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.hosts, (std::vector<std::string>{"one.test"}));
    if (*c.ip == '\0') {
      EXPECT_TRUE(r.results.empty());
    } else {
      EXPECT_EQ(r.results.at("one.test").ip, c.ip);
    }
  }
}

TEST_F(HttpDNSTaskTest, UninitBeforeTheReportRanWithdrawsIt) {
  Report r;
  On([&] {
    zvuagc::TaskBaseInfo base;
    base.type = zvuagc::E_TASK_HTTP_DNS_GET;
    task_ = std::make_unique<HttpDNSTask>(base, std::map<std::string, int>{{"slow.test", 16}},
                                          &thread_);
    EXPECT_EQ(task_->Request(), ZVUAGC_ERR_TASK_NOT_INIT);
    ASSERT_TRUE(task_->Init());
    EXPECT_TRUE(task_->Init());
    task_->SetHttpDNSFinish([&r](uint64_t, const std::vector<std::string>&,
                                 const std::map<std::string, GSLBAddr>&, int) { ++r.calls; });
    ASSERT_EQ(task_->Request(), 0);
  });
  Turns(5);  // the cache and GSLB steps are done; the resolver stays silent
  On([&] {
    EXPECT_EQ(task_->GetState(), HttpDNSTask::E_HTTP_DNS_TASK_DNS);
    task_->Uninit();
  });
  Turns(5);
  EXPECT_EQ(r.calls, 0);
  // A literal's report is posted at once: Uninit in the same turn withdraws it.
  On([&] {
    zvuagc::TaskBaseInfo base;
    base.type = zvuagc::E_TASK_HTTP_DNS_GET;
    task_ = std::make_unique<HttpDNSTask>(base, std::map<std::string, int>{{"192.0.2.1", 16}},
                                          &thread_);
    ASSERT_TRUE(task_->Init());
    task_->SetHttpDNSFinish([&r](uint64_t, const std::vector<std::string>&,
                                 const std::map<std::string, GSLBAddr>&, int) { ++r.calls; });
    ASSERT_EQ(task_->Request(), 0);
    task_->Uninit();
  });
  Turns(5);
  EXPECT_EQ(r.calls, 0);
}

}  // namespace
