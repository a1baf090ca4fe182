// An access client thread whose system resolver answers from a fixed table (no test
// depends on the machine's name service), and the access client's global host address
// cache emptied around each test.
#pragma once

#include <memory>

#include "access_thread_fixture.h"
#include "unified_access_sdk/src/http_dns_task/HostIPCache.h"
#include "unified_access_sdk/src/network/DNSParser.h"

namespace access_test {

class AnswerTableTest : public AccessThreadTest {
 protected:
  void SetUp() override {
    auto table = std::make_shared<zvuagc::DNSParser::AnswerTable>();
    (*table)["two.test"] = {{"10.0.0.2", "10.0.0.1"}, 0, 0};
    (*table)["one.test"] = {{"10.0.0.3"}, 0, 0};
    (*table)["none.test"] = {{}, 0, 0};  // known, but no IPv4 address
    (*table)["fail.test"] = {{}, UV_EAI_AGAIN, 0};
    (*table)["slow.test"] = {{"10.0.0.9"}, 0, 60'000};  // a resolver that stays silent
    (*table)["soon.test"] = {{"10.0.0.8"}, 0, 20};
    zvuagc::DNSParser::SetAnswerTable(table);
    AccessThreadTest::SetUp();
    On([] { zvuagc::g_host_ip_cache.Clear(); });
  }
  void TearDown() override {
    On([] { zvuagc::g_host_ip_cache.Clear(); });
    AccessThreadTest::TearDown();
    zvuagc::DNSParser::SetAnswerTable(nullptr);
  }
};

}  // namespace access_test
