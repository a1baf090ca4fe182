// The cache and DNS sources of the HTTP-DNS task: their codes, the addresses they find,
// answers that always arrive posted and that Stop withdraws, and the DNS query's end when
// its resolver stays silent.
#include "unified_access_sdk/src/http_dns_task/DNSQuery.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer_table_fixture.h"
#include "unified_access_sdk/src/common/Durations.h"
#include "unified_access_sdk/src/http_dns_task/CacheQuery.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using zvuagc::GSLBAddr;
using zvuagc::HostIPCache;
using zvuagc::Query;

struct Answer {
  int calls = 0;
  std::vector<std::string> hosts;
  Query::ResultMap results;
  int code = 1;
};

Query::Callback Record(Answer* a) {
  return [a](const std::vector<std::string>& hosts, const Query::ResultMap& results, int code) {
    ++a->calls;
    a->hosts = hosts;
    a->results = results;
    a->code = code;
  };
}

std::map<std::string, int32_t> AnyProtocol(const std::vector<std::string>& hosts) {
  std::map<std::string, int32_t> m;
  for (const auto& h : hosts)
    m[h] = GSLBAddr::E_IP_PROTOCOL_ANY;
  return m;
}

class DNSQueryTest : public access_test::AnswerTableTest {
 protected:
  void SetUp() override {
    durations_.dns_query_timeout_ms = 150;
    zvuagc::SetDurationsForTest(&durations_);
    AnswerTableTest::SetUp();
  }
  void TearDown() override {
    On([&] {
      if (query_ != nullptr)
        query_->Stop();
      query_.reset();
    });
    AnswerTableTest::TearDown();
    zvuagc::SetDurationsForTest(nullptr);
  }
  // Starts query_ on hosts and waits for its answer.
  Answer Run(const std::vector<std::string>& hosts) {
    Answer a;
    On([&] {
      EXPECT_EQ(query_->Start(hosts, AnyProtocol(hosts), Record(&a)), 0);
      EXPECT_EQ(a.calls, 0);  // never inside Start
    });
    EXPECT_TRUE(WaitOn([&] { return a.calls > 0; }));
    Turns();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.hosts, hosts);
    return a;
  }
  zvuagc::Durations durations_;
  std::shared_ptr<Query> query_;
};

struct DNSCase {
  const char* name;
  std::vector<std::string> hosts;
  int code;
  std::vector<std::string> found;
};

TEST_F(DNSQueryTest, AnswersZeroOnlyWithAnAddressForEveryHost) {
  const DNSCase cases[] = {
      {"all found", {"two.test", "one.test"}, 0, {"one.test", "two.test"}},
      {"last lookup failed", {"one.test", "fail.test"}, UV_EAI_AGAIN, {"one.test"}},
      // The last lookup succeeded but an earlier one found nothing: never 0.
      {"failure then success", {"fail.test", "one.test"}, ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY,
       {"one.test"}},
      {"success without address last", {"one.test", "none.test"},
       ZVUAGC_ERR_DNS_RESPONSE_IP_EMPTY, {"one.test"}},
      // A silent resolver: the query ends after its time-out, keeping what it found.
      {"silent resolver", {"one.test", "slow.test"}, ZVUAGC_ERR_TIME_OUT, {"one.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    On([&] { query_ = std::make_shared<zvuagc::DNSQuery>(&thread_, -1); });
    Answer a = Run(c.hosts);
    EXPECT_EQ(a.code, c.code);
    std::vector<std::string> found;
    for (const auto& [host, addr] : a.results) {
      found.push_back(host);
      EXPECT_FALSE(addr.ip.empty()) << host;
      EXPECT_EQ(addr.protocol, GSLBAddr::E_IP_PROTOCOL_ANY);
      EXPECT_EQ(addr.port, 0u);
    }
    EXPECT_EQ(found, c.found);
    On([&] { query_->Stop(); });
  }
}

TEST_F(DNSQueryTest, EntersTheAddressesIntoTheCacheAsLearntFromDNS) {
  On([&] { query_ = std::make_shared<zvuagc::DNSQuery>(&thread_, -1); });
  Answer a = Run({"two.test"});
  ASSERT_EQ(a.code, 0);
  On([&] {
    auto addrs = zvuagc::g_host_ip_cache.AddrsOf("two.test");
    ASSERT_EQ(addrs.size(), 2u);
    EXPECT_EQ(a.results.at("two.test"), addrs.front());
    for (const auto& addr : addrs)
      EXPECT_EQ(zvuagc::g_host_ip_cache.QueryGSLBAddrSource(addr), HostIPCache::E_IP_SOURCE_DNS);
  });
}

TEST_F(DNSQueryTest, StopWhileTheLookupRunsWithdrawsIt) {
  Answer a;
  On([&] {
    query_ = std::make_shared<zvuagc::DNSQuery>(&thread_, -1);
    ASSERT_EQ(query_->Start({"soon.test"}, AnyProtocol({"soon.test"}), Record(&a)), 0);
    query_->Stop();
    EXPECT_EQ(query_->GetState(), Query::E_QUERY_STOPPED);
  });
  bool waited = false;
  zvuagc::Timer wait(&thread_);
  On([&] { wait.Start(100, 0, [&](int) { waited = true; }); });
  ASSERT_TRUE(WaitOn([&] { return waited; }));
  Turns();
  EXPECT_EQ(a.calls, 0);
}

// The lookup ended and the answer is posted, but Stop comes before it runs.
TEST_F(DNSQueryTest, StopAfterTheAnswerWasPostedWithdrawsIt) {
  Answer a;
  bool acted = false;
  bool answered_into_cache = false;
  std::unique_ptr<zvuagc::Timer> after;
  On([&] {
    query_ = std::make_shared<zvuagc::DNSQuery>(&thread_, -1);
    ASSERT_EQ(query_->Start({"soon.test"}, AnyProtocol({"soon.test"}), Record(&a)), 0);
    // Same delay as the lookup's answer, started later: its expiry runs right after the
    // lookup's completion, and the message it posts runs right after the resolver's
    // result, which posts the query's answer: so Stop comes between the two.
    after = std::make_unique<zvuagc::Timer>(&thread_);
    after->Start(20, 0, [&](int) {
      thread_.Post([&] {
        answered_into_cache = !zvuagc::g_host_ip_cache.AddrsOf("soon.test").empty();
        query_->Stop();
        acted = true;
      });
    });
  });
  ASSERT_TRUE(WaitOn([&] { return acted; }));
  Turns(5);
  EXPECT_TRUE(answered_into_cache);
  EXPECT_EQ(a.calls, 0);
  On([&] { after.reset(); });
}

TEST_F(DNSQueryTest, StartsOnceAndReportsWhenNoLookupCanStart) {
  Answer a;
  On([&] {
    query_ = std::make_shared<zvuagc::DNSQuery>(&thread_, -1);
    // An empty host cannot be looked up: the start error, and no answer follows.
    EXPECT_EQ(query_->Start({""}, AnyProtocol({""}), Record(&a)), ZVUAGC_ERR_DNS_HOST_EMPTY);
    EXPECT_EQ(query_->Start({"one.test"}, AnyProtocol({"one.test"}), Record(&a)),
              ZVUAGC_ERR_QUERY_CANNOT_START_TWICE);
  });
  Turns(5);
  EXPECT_EQ(a.calls, 0);
}

// The cache serves only the sources in its mask: what DNS taught it is not a GSLB answer.
TEST_F(DNSQueryTest, CacheAnswersFromTheSourcesInItsMask) {
  On([&] {
    zvuagc::g_host_ip_cache.Insert("dns.test", {{"10.1.0.1", GSLBAddr::E_IP_PROTOCOL_ANY, 0}},
                                   HostIPCache::E_IP_SOURCE_DNS);
    zvuagc::g_host_ip_cache.Insert("gslb.test", {{"10.2.0.1", GSLBAddr::E_IP_PROTOCOL_ANY, 0}},
                                   HostIPCache::E_IP_SOURCE_GSLB_STATIC);
  });
  struct CacheCase {
    int mask;
    std::vector<std::string> hosts;
    int code;
    size_t found;
  };
  const CacheCase cases[] = {
      {HostIPCache::E_IP_SOURCE_ALL, {"dns.test", "gslb.test"}, 0, 2},
      {HostIPCache::E_IP_SOURCE_GSLB_STATIC, {"dns.test", "gslb.test"},
       ZVUAGC_ERR_QUERY_HOSTS_HALF_FAIL, 1},
      {HostIPCache::E_IP_SOURCE_GSLB_AGW, {"dns.test", "gslb.test"}, ZVUAGC_ERR_QUERY_HOSTS_FAIL,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    On([&] {
      auto q = std::make_shared<zvuagc::CacheQuery>(&thread_, -1);
      q->SetSourceType(c.mask);
      query_ = q;
    });
    Answer a = Run(c.hosts);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.results.size(), c.found);
    On([&] { query_->Stop(); });
  }
}

}  // namespace
