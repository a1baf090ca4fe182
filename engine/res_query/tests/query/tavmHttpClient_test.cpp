#include "engine/res_query/query/tavmHttpClient.h"

#include <ev.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "fake_query_hub.h"
#include "query_test_util.h"

namespace {

using fake_hub::FakeQueryHub;
using fake_hub::QueryAnswer;
using query_test::LookupSeam;
using query_test::RunUntil;

// The head reader alone.
struct HeadCase {
  const char* name;
  std::string text;
  int32_t code;
  uint32_t length;
};
class HeadScan : public ::testing::TestWithParam<HeadCase> {};
TEST_P(HeadScan, Reads) {
  const auto scan = tavmHttpClient::ScanHead(GetParam().text, 0);
  EXPECT_EQ(scan.code, GetParam().code);
  if (scan.code == 0) {
    EXPECT_EQ(scan.contentLength, GetParam().length);
  }
}
const HeadCase kHeads[] = {
    {"ok", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 5},
    {"max", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", 0, 1048576},
    {"zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0},
    {"over_max", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", TAVM_HTTP_BAD_LENGTH, 0},
    {"nine_digits", "HTTP/1.1 200 OK\r\nContent-Length: 000000001\r\n\r\n", TAVM_HTTP_BAD_LENGTH, 0},
    {"not_digits", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", TAVM_HTTP_BAD_LENGTH, 0},
    {"empty_length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", TAVM_HTTP_BAD_LENGTH, 0},
    {"negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", TAVM_HTTP_BAD_LENGTH, 0},
    {"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\n", TAVM_HTTP_BAD_STATUS, 0},
    {"no_length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody", TAVM_HTTP_NO_LENGTH, 0},
    // "200 OK" in the body that follows the head does not count.
    {"ok_in_body", "HTTP/1.1 500 Err\r\nContent-Length: 6\r\n\r\n200 OK", TAVM_HTTP_BAD_STATUS, 0},
    {"partial", "HTTP/1.1 200 OK\r\nContent-Le", 1, 0},
    {"tiny", "HTT", 1, 0},
    {"over_cap", "HTTP/1.1 200 OK\r\nX: " + std::string(tavmHttpClient::kMaxHead, 'a'), TAVM_HTTP_BAD_STATUS, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, HeadScan, ::testing::ValuesIn(kHeads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadScanSearch, ResumesBeforeTheSplitTerminator) {
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r";
  const auto a = tavmHttpClient::ScanHead(first, 0);
  ASSERT_EQ(a.code, 1);
  EXPECT_EQ(a.searchFrom, first.size() - 4);
  const auto b = tavmHttpClient::ScanHead(first + "\nok", a.searchFrom);
  EXPECT_EQ(b.code, 0);
  EXPECT_EQ(b.headLength, first.size() + 1);
}

TEST(HostRule, RefusesWhatAHeadCannotCarry) {
  EXPECT_TRUE(tavmHttpClient::IsUsableHost("127.0.0.1", 80));
  EXPECT_FALSE(tavmHttpClient::IsUsableHost("127.0.0.1", 0));
  EXPECT_FALSE(tavmHttpClient::IsUsableHost("", 80));
  for (const char* bad : {"a\r\nX: y", "a b", "a/b", "a\n"})
    EXPECT_FALSE(tavmHttpClient::IsUsableHost(bad, 80)) << bad;
  EXPECT_FALSE(tavmHttpClient::IsUsableHost(std::string("a\0b", 3), 80));
}

// A client on a loop run by the test thread, against the fake query hub.
class HttpClientTest : public ::testing::Test, public tavmHubClientHttpEvent {
 protected:
  void SetUp() override { m_loop = ev_loop_new(EVFLAG_AUTO); }
  void TearDown() override {
    m_client.reset();
    ev_loop_destroy(m_loop);
  }
  void OnFailed(tavmHttpClient* client, int32_t code) override {
    EXPECT_EQ(client->GetState(), tavmHttpClient::STATE_FAILED);
    ++m_failures;
    m_code = code;
  }
  void OnRecvPackage(tavmHttpClient*, const char* body, uint32_t length) override {
    ++m_bodies;
    m_body.assign(body, length);
  }
  // Sends a request to port and runs until one answer came.
  void Exchange(uint16_t port, const std::string& request = "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n") {
    m_client = std::make_unique<tavmHttpClient>(port, "127.0.0.1", this, m_loop);
    ASSERT_EQ(m_client->reqSend(request), 0);
    ASSERT_TRUE(RunUntil(m_loop, [&] { return m_failures + m_bodies > 0; })) << "no answer";
  }

  struct ev_loop* m_loop = nullptr;
  std::unique_ptr<tavmHttpClient> m_client;
  int m_failures = 0, m_bodies = 0;
  int32_t m_code = 0;
  std::string m_body;
};

struct LiveCase {
  const char* name;
  std::string head;
  std::string body;
  size_t piece;
  int32_t code;  // 0: the body arrives
};
class HttpClientLive : public HttpClientTest, public ::testing::WithParamInterface<LiveCase> {};
TEST_P(HttpClientLive, Answers) {
  FakeQueryHub hub;
  const LiveCase c = GetParam();
  hub.SetHandler([c](const fake_hub::QueryRequest&) {
    QueryAnswer a;
    a.mode = QueryAnswer::HEAD;
    a.head = c.head;
    a.body = c.body;
    a.pieceSize = c.piece;
    a.pieceDelayMs = c.piece ? 1 : 0;
    return a;
  });
  Exchange(hub.port());
  if (c.code == 0) {
    EXPECT_EQ(m_bodies, 1);
    EXPECT_EQ(m_failures, 0);
    EXPECT_EQ(m_body, c.body);
  } else {
    EXPECT_EQ(m_failures, 1);
    EXPECT_EQ(m_code, c.code);
    EXPECT_EQ(m_client->GetRetries(), 0);  // head errors are final
  }
}
const std::string kMiB(1048576, 'b');
const LiveCase kLive[] = {
    {"one_read", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 0, 0},
    {"split_terminator", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello", 3, 0},
    {"byte_by_byte", "HTTP/1.1 200 OK\r\nServer: fake\r\nContent-Length: 10\r\n\r\n", "0123456789", 1, 0},
    {"one_mib", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", kMiB, 0, 0},
    {"over_mib", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", "", 0, TAVM_HTTP_BAD_LENGTH},
    {"nine_digits", "HTTP/1.1 200 OK\r\nContent-Length: 123456789\r\n\r\n", "", 0, TAVM_HTTP_BAD_LENGTH},
    {"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "", 0, TAVM_HTTP_BAD_STATUS},
    {"no_length", "HTTP/1.1 200 OK\r\n\r\n", "abc", 0, TAVM_HTTP_NO_LENGTH},
    {"endless_head", "HTTP/1.1 200 OK\r\nX: " + std::string(300000, 'h'), "", 0, TAVM_HTTP_BAD_STATUS},
};
INSTANTIATE_TEST_SUITE_P(Table, HttpClientLive, ::testing::ValuesIn(kLive),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, RefusedConnectIsTriedFourTimes) {
  LookupSeam::Scope seam(LookupSeam::SYSTEM);
  uint16_t port = 0;
  {
    FakeQueryHub closed;  // a port that was free a moment ago, nobody listens now
    port = closed.port();
  }
  Exchange(port);
  EXPECT_EQ(m_failures, 1);
  // Refused at once or on the first send, depending on how fast loopback answers.
  EXPECT_TRUE(m_code == TAVM_TCP_SEND_FAILED || m_code == TAVM_TCP_NOTHING_PENDING) << m_code;
  EXPECT_EQ(m_client->GetRetries(), 3);
  EXPECT_EQ(LookupSeam::Get().calls.load(), 4);
}

TEST_F(HttpClientTest, FailingLookupGivesMinusOneAfterFourAttempts) {
  LookupSeam::Scope seam(LookupSeam::FAIL);
  Exchange(80);
  EXPECT_EQ(m_failures, 1);
  EXPECT_EQ(m_code, TAVM_TCP_LOOKUP_FAILED);
  EXPECT_EQ(LookupSeam::Get().calls.load(), 4);
}

TEST_F(HttpClientTest, DestroyedWhileTheLookupRuns) {
  LookupSeam::Scope seam(LookupSeam::BLOCK);
  m_client = std::make_unique<tavmHttpClient>(80, "127.0.0.1", this, m_loop);
  ASSERT_EQ(m_client->reqSend("GET / HTTP/1.1\r\n\r\n"), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (LookupSeam::Get().calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(LookupSeam::Get().calls.load(), 1) << "the lookup did not start";
  m_client.reset();  // abandons the lookup; its answer must reach nobody
  seam.Release();
  RunUntil(m_loop, [] { return false; }, 100);
  EXPECT_EQ(m_failures + m_bodies, 0);
}

TEST_F(HttpClientTest, UnusableHostIsRefused) {
  tavmHttpClient client(0, "127.0.0.1", this, m_loop);
  EXPECT_EQ(client.reqSend("x"), TAVM_HTTP_BAD_HOST);
  tavmHttpClient bad(80, "h\r\nX: 1", this, m_loop);
  EXPECT_EQ(bad.reqSend("x"), TAVM_HTTP_BAD_HOST);
}

}  // namespace
