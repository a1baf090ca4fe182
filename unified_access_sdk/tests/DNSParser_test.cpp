// The system name resolver: its states and codes, results that always arrive posted,
// and withdrawing a lookup or an undelivered result, on the answer table; then two rows
// through the machine's real resolver.
#include "unified_access_sdk/src/network/DNSParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "answer_table_fixture.h"
#include "unified_access_sdk/src/common/Timer.h"
#include "unified_access_sdk/zvuagc.h"

namespace {

using zvuagc::DNSParser;

struct Result {
  int calls = 0;
  std::string host;
  std::vector<std::string> ips;
  int code = 1;
};

DNSParser::Callback Record(Result* r) {
  return [r](const std::string& host, const std::vector<std::string>& ips, int code) {
    ++r->calls;
    r->host = host;
    r->ips = ips;
    r->code = code;
  };
}

class DNSParserTable : public access_test::AnswerTableTest {
 protected:
  void TearDown() override {
    On([&] { parser_.reset(); });
    AnswerTableTest::TearDown();
  }
  std::unique_ptr<DNSParser> parser_ = std::make_unique<DNSParser>(&thread_);
};

struct AnswerCase {
  const char* host;
  int code;
  std::vector<std::string> ips;
};

TEST_F(DNSParserTable, AnswersEachHostInTheSystemsOrderThroughAPostedMessage) {
  const AnswerCase cases[] = {
      {"two.test", 0, {"10.0.0.2", "10.0.0.1"}},
      {"none.test", 0, {}},                // success with no address is still 0
      {"fail.test", UV_EAI_AGAIN, {}},     // the libuv status of a failed lookup
      {"unknown.test", UV_EAI_NONAME, {}}, // a name the system does not know
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Result r;
    On([&] {
      parser_->Reset();
      ASSERT_EQ(parser_->GetAddrInfo(c.host, Record(&r)), 0);
      // Never inside the call, even for an answer that is ready at once.
      EXPECT_EQ(r.calls, 0);
      EXPECT_EQ(parser_->GetState(), DNSParser::E_DNS_RESOLVING);
    });
    ASSERT_TRUE(WaitOn([&] { return r.calls > 0; }));
    Turns();
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.ips, c.ips);
  }
}

TEST_F(DNSParserTable, RefusesAnEmptyHostABusyParserAndASecondUse) {
  Result r;
  On([&] {
    EXPECT_EQ(parser_->GetAddrInfo("", Record(&r)), ZVUAGC_ERR_DNS_HOST_EMPTY);
    EXPECT_EQ(parser_->GetState(), DNSParser::E_DNS_IDLE);
    ASSERT_EQ(parser_->GetAddrInfo("slow.test", Record(&r)), 0);
    EXPECT_EQ(parser_->GetAddrInfo("two.test", Record(&r)), ZVUAGC_ERR_DNS_BUSY);
    parser_->Reset();
    EXPECT_EQ(parser_->GetState(), DNSParser::E_DNS_IDLE);
    ASSERT_EQ(parser_->GetAddrInfo("two.test", Record(&r)), 0);
  });
  ASSERT_TRUE(WaitOn([&] { return r.calls > 0; }));
  On([&] {
    EXPECT_EQ(parser_->GetState(), DNSParser::E_DNS_FINISHED);
    EXPECT_EQ(parser_->GetAddrInfo("two.test", Record(&r)), ZVUAGC_ERR_DNS_CANNOT_USE_TWICE);
    parser_->Reset();
    EXPECT_EQ(parser_->GetAddrInfo("two.test", Record(&r)), 0);
  });
  ASSERT_TRUE(WaitOn([&] { return r.calls > 1; }));
  EXPECT_EQ(r.calls, 2);  // the withdrawn slow lookup never answered
  EXPECT_EQ(r.ips, (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
}

TEST_F(DNSParserTable, ResetWhileResolvingWithdrawsTheLookup) {
  Result r;
  On([&] {
    ASSERT_EQ(parser_->GetAddrInfo("soon.test", Record(&r)), 0);
    parser_->Reset();
  });
  // Long past the answer's delay, measured by the loop's own timer.
  bool waited = false;
  zvuagc::Timer wait(&thread_);
  On([&] { wait.Start(200, 0, [&](int) { waited = true; }); });
  ASSERT_TRUE(WaitOn([&] { return waited; }));
  Turns();
  EXPECT_EQ(r.calls, 0);
}

// The lookup completed and its result is posted but has not run: a reset or dropping
// the parser withdraws it (a dropped parser's result would reach freed memory).
TEST_F(DNSParserTable, AResultPostedButNotRunIsWithdrawn) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "reset");
    Result r;
    bool acted = false;
    int state_seen = -1;
    std::unique_ptr<zvuagc::Timer> after;
    On([&] {
      if (parser_ == nullptr)
        parser_ = std::make_unique<DNSParser>(&thread_);
      parser_->Reset();
      ASSERT_EQ(parser_->GetAddrInfo("soon.test", Record(&r)), 0);
      // Same delay, started later: libuv fires it in the same pass, right after the
      // lookup's, so its expiry runs after the completion and before the posted result.
      after = std::make_unique<zvuagc::Timer>(&thread_);
      after->Start(20, 0, [&](int) {
        state_seen = parser_->GetState();
        if (drop)
          parser_.reset();
        else
          parser_->Reset();
        acted = true;
      });
    });
    ASSERT_TRUE(WaitOn([&] { return acted; }));
    Turns(5);
    EXPECT_EQ(state_seen, DNSParser::E_DNS_FINISHED);
    EXPECT_EQ(r.calls, 0);
    On([&] { after.reset(); });
  }
}

TEST_F(DNSParserTable, ACallbackMayDropItsOwnParser) {
  Result r;
  On([&] {
    ASSERT_EQ(parser_->GetAddrInfo("two.test",
                                   [&](const std::string& h, const std::vector<std::string>& ips,
                                       int code) {
                                     parser_.reset();
                                     Record(&r)(h, ips, code);
                                   }),
              0);
  });
  ASSERT_TRUE(WaitOn([&] { return r.calls > 0; }));
  Turns();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, 0);
}

class DNSParserSystem : public access_test::AccessThreadTest {};

TEST_F(DNSParserSystem, ResolvesLocalhostAndFailsAnInvalidName) {
  DNSParser parser(&thread_);
  Result local, invalid;
  On([&] { ASSERT_EQ(parser.GetAddrInfo("localhost", Record(&local)), 0); });
  ASSERT_TRUE(WaitOn([&] { return local.calls > 0; }, 60));
  EXPECT_EQ(local.code, 0);
  ASSERT_FALSE(local.ips.empty());
  for (const auto& ip : local.ips)  // IPv4 only
    EXPECT_EQ(ip.find(':'), std::string::npos) << ip;
  EXPECT_NE(std::find(local.ips.begin(), local.ips.end(), "127.0.0.1"), local.ips.end());

  On([&] {
    parser.Reset();
    ASSERT_EQ(parser.GetAddrInfo("no-such-host.invalid", Record(&invalid)), 0);
  });
  ASSERT_TRUE(WaitOn([&] { return invalid.calls > 0; }, 60));
  EXPECT_LT(invalid.code, 0);
  EXPECT_TRUE(invalid.ips.empty());
  On([&] { parser.Reset(); });
}

}  // namespace
