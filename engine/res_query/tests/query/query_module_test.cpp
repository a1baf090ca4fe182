#include "engine/res_query/query/query_module.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/res_query/query/QueryResHubClient.h"
#include "fake_query_hub.h"
#include "query_test_util.h"
#include "runtime/identity/Setting.h"

namespace {

using fake_hub::FakeQueryHub;
using fake_hub::QueryAnswer;
using fake_hub::QueryRequest;
using query_test::LookupSeam;

// What the callbacks saw, from the query thread.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint64_t, TAGQueryResResult> byId;
  std::map<uint64_t, int> calls;
  std::thread::id thread;

  bool Wait(size_t n, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return byId.size() >= n; });
  }
};
Answers* g_answers = nullptr;

int Record(uint64_t id, TAGQueryResResult* result) {
  {
    std::lock_guard<std::mutex> guard(g_answers->lock);
    g_answers->byId[id] = *result;
    ++g_answers->calls[id];
    g_answers->thread = std::this_thread::get_id();
  }
  g_answers->changed.notify_all();
  return 0;
}

// The module on a shortened tick, its hub setting pointed at the fake query hub.
class QueryModuleTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kTickMs = 40;

  void SetUp() override {
    g_answers = &m_answers;
    Setting* setting = Setting::CreateInstance();
    Json::Value content;
    content["server"]["query_hub_host"] = "127.0.0.1";
    content["server"]["query_hub_port"] = m_hub.port();
    setting->SetContent(content);
    QueryResHubClient::ms_seq = 0;
    ASSERT_EQ(query_init(kTickMs), 0);
  }
  void TearDown() override {
    query_uninit();
    m_hub.Stop();
    Setting::ReleaseInstance();
    g_answers = nullptr;
  }
  uint64_t Start(const std::string& url, const std::string& second = "peer-id") {
    TAGQueryResParam p{static_cast<int32_t>(url.size() + 24), static_cast<int32_t>(url.size()), url.data(),
                       static_cast<int32_t>(second.size()), second.data()};
    uint64_t id = 0;
    EXPECT_EQ(StartQueryResInfo(&p, &Record, &id), 0);
    return id;
  }
  TAGQueryResResult Result(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_answers.lock);
    return m_answers.byId[id];
  }

  FakeQueryHub m_hub;
  Answers m_answers;
};

TEST_F(QueryModuleTest, IdsSequencesAndFieldsAsTheHubReadsThem) {
  m_hub.SetHandler([](const QueryRequest&) {
    QueryAnswer a;
    a.fileSize = 4242;
    return a;
  });
  const std::string url = "http://user:secret@files.example/a.iso";
  const uint64_t first = Start(url);
  ASSERT_TRUE(m_hub.WaitRequests(1, 5000)) << "no first request";
  const uint64_t second = Start("http://files.example/b.iso", "");
  EXPECT_EQ(first, 30000u);
  EXPECT_EQ(second, 30001u);
  ASSERT_TRUE(m_answers.Wait(2, 5000)) << "no callbacks";
  const auto requests = m_hub.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const QueryRequest& r = requests[0];
  ASSERT_TRUE(r.deciphered);
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(r.head.rfind("POST / HTTP/1.1\r\nContent-Length: ", 0), 0u);
  EXPECT_NE(r.head.find("Host: 127.0.0.1\r\n"), std::string::npos);
  EXPECT_EQ(r.version, 63u);
  EXPECT_EQ(r.command, 2021);
  // The hub never sees the user name and password.
  EXPECT_EQ(r.url, "http://files.example/a.iso");
  EXPECT_EQ(r.packet.find("secret"), std::string::npos);
  EXPECT_EQ(r.urlBlockLength, r.url.size() + 24);
  EXPECT_EQ(r.bodyLength, r.packet.size() - 12);
  EXPECT_EQ(r.reserve.size(), 50u);
  EXPECT_EQ(r.second, "peer-id");
  EXPECT_EQ(r.urlWord, 0xFFFFFFFFu);
  EXPECT_EQ(r.tail1, 0xFFFFFFFFu);
  EXPECT_EQ(r.sequence, 1u);
  EXPECT_EQ(r.sequence2, 2u);
  EXPECT_EQ(requests[1].sequence, 3u);
  EXPECT_EQ(requests[1].sequence2, 4u);
  EXPECT_TRUE(requests[1].second.empty());
  // The record keeps the caller's URL as given.
  EXPECT_STREQ(Result(first).url, url.c_str());
  EXPECT_EQ(Result(first).status, 0);
  EXPECT_EQ(Result(first).result, 1);
  EXPECT_EQ(Result(first).fileSize, 4242u);
  EXPECT_NE(m_answers.thread, std::this_thread::get_id());
}

struct ReplyCase {
  const char* name;
  QueryAnswer answer;
  int32_t status;
  uint64_t size;
};
using fake_hub::MakeQueryReply;
QueryAnswer Reply(uint8_t result, std::optional<uint32_t> code, uint64_t size, uint16_t command = 2022,
                  size_t cut = SIZE_MAX) {
  return MakeQueryReply(result, code, size, command, cut);
}
QueryAnswer Raw(QueryAnswer::Mode mode, std::string body, size_t piece = 0) {
  QueryAnswer a;
  a.mode = mode;
  a.body = std::move(body);
  a.pieceSize = piece;
  a.pieceDelayMs = piece ? 1 : 0;
  return a;
}

class QueryModuleReply : public QueryModuleTest, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(QueryModuleReply, EndsOnceWithTheRecord) {
  const QueryAnswer answer = GetParam().answer;
  m_hub.SetHandler([answer](const QueryRequest&) { return answer; });
  const uint64_t id = Start("http://h.example/x");
  ASSERT_TRUE(m_answers.Wait(1, 5000)) << "no callback";
  // Long enough for a second callback, if one were to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * kTickMs));
  std::lock_guard<std::mutex> guard(m_answers.lock);
  EXPECT_EQ(m_answers.calls[id], 1);
  EXPECT_EQ(m_answers.byId[id].status, GetParam().status);
  EXPECT_EQ(m_answers.byId[id].fileSize, GetParam().size);
  EXPECT_STREQ(m_answers.byId[id].url, "http://h.example/x");
}
const ReplyCase kReplies[] = {
    {"found", Reply(1, {}, 1000), 0, 1000},
    {"control5", Reply(0, 5u, 321), 5, 321},
    {"in_pieces", [] { QueryAnswer a = Reply(1, {}, 9); a.pieceSize = 7; a.pieceDelayMs = 1; return a; }(), 0, 9},
    {"wrong_command", Reply(1, {}, 1000, 2021), 1, 0},
    {"truncated", Reply(1, {}, 1000, 2022, 12 + 6 + 16 + 2 + 1 + 24 + 3), 1, 0},
    {"garbage", Raw(QueryAnswer::RAW, std::string(64, '\x5A')), 1, 0},
    {"not_ciphered", Raw(QueryAnswer::RAW, fake_hub::QueryReplyPacket(Reply(1, {}, 1000))), 1, 0},
    {"silent", Raw(QueryAnswer::SILENT, ""), 1, 0},
    {"closed", Raw(QueryAnswer::CLOSE, ""), 1, 0},
    {"head_404", [] { QueryAnswer a = Raw(QueryAnswer::HEAD, ""); a.head = "HTTP/1.1 404 Not Found\r\n\r\n"; return a; }(), 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, QueryModuleReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryModuleTest, NoAnswerEndsOnTheFifthTick) {
  m_hub.SetHandler([](const QueryRequest&) { return Raw(QueryAnswer::SILENT, ""); });
  const auto started = std::chrono::steady_clock::now();
  const uint64_t id = Start("http://h.example/y");
  ASSERT_TRUE(m_answers.Wait(1, 5000)) << "no callback";
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(4 * kTickMs));
  EXPECT_EQ(Result(id).status, 1);
  EXPECT_EQ(Result(id).fileSize, 0u);
}

TEST_F(QueryModuleTest, BlockingLookupNeitherHoldsTheCallerNorOutlivesTheTick) {
  LookupSeam::Scope seam(LookupSeam::BLOCK);
  // The lookup stays blocked until the end of the test: returning at all shows that
  // registering does not wait for it.
  const uint64_t id = Start("http://h.example/slow");
  ASSERT_TRUE(m_answers.Wait(1, 5000)) << "the tick did not end the query";
  EXPECT_EQ(Result(id).status, 1);
  EXPECT_EQ(m_hub.Connections(), 0);
  seam.Release();
}

TEST_F(QueryModuleTest, FailingLookupEndsWithNoAnswer) {
  LookupSeam::Scope seam(LookupSeam::FAIL);
  const uint64_t id = Start("http://h.example/z");
  ASSERT_TRUE(m_answers.Wait(1, 5000)) << "no callback";
  EXPECT_EQ(Result(id).status, 1);
  EXPECT_EQ(LookupSeam::Get().calls.load(), 4);
}

TEST_F(QueryModuleTest, UninitWithAPendingQueryCallsNobody) {
  m_hub.SetHandler([](const QueryRequest&) { return Raw(QueryAnswer::SILENT, ""); });
  Start("http://h.example/pending");
  ASSERT_TRUE(m_hub.WaitRequests(1, 5000));
  EXPECT_EQ(query_uninit(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * kTickMs));
  std::lock_guard<std::mutex> guard(m_answers.lock);
  EXPECT_TRUE(m_answers.byId.empty());
}

TEST_F(QueryModuleTest, LongUrlIsCutInTheRecordOnly) {
  const std::string url = "http://h.example/" + std::string(3000, 'p');
  m_hub.SetHandler([](const QueryRequest&) { return Reply(1, {}, 5); });
  const uint64_t id = Start(url);
  ASSERT_TRUE(m_answers.Wait(1, 5000));
  const TAGQueryResResult r = Result(id);
  EXPECT_EQ(std::strlen(r.url), 2047u);
  EXPECT_EQ(std::string(r.url), url.substr(0, 2047));
  const auto requests = m_hub.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, url);  // the hub gets it whole
  EXPECT_EQ(requests[0].urlBlockLength, url.size() + 24);
}

TEST_F(QueryModuleTest, RefusesBadRequests) {
  uint64_t id = 0;
  const char url[] = "http://h/x";
  EXPECT_EQ(StartQueryResInfo(nullptr, &Record, &id), 1);
  TAGQueryResParam p{34, 10, nullptr, 0, nullptr};
  EXPECT_EQ(StartQueryResInfo(&p, &Record, &id), 1);
  p = {34, 0, url, 0, nullptr};
  EXPECT_EQ(StartQueryResInfo(&p, &Record, &id), 1);
  p = {34, -5, url, 0, nullptr};
  EXPECT_EQ(StartQueryResInfo(&p, &Record, &id), 1);
  p = {34, 10, url, -1, "x"};
  EXPECT_EQ(StartQueryResInfo(&p, &Record, &id), 1);
  // The caller's block length is not trusted: a wrong one is recomputed.
  m_hub.SetHandler([](const QueryRequest&) { return Reply(1, {}, 5); });
  p = {9999, 10, url, 0, nullptr};
  ASSERT_EQ(StartQueryResInfo(&p, &Record, &id), 0);
  ASSERT_TRUE(m_hub.WaitRequests(1, 5000));
  EXPECT_EQ(m_hub.Requests()[0].urlBlockLength, 34u);
}

TEST_F(QueryModuleTest, PortOutsideTheRangeDialsNothing) {
  Json::Value content;
  content["server"]["query_hub_host"] = "127.0.0.1";
  content["server"]["query_hub_port"] = 65536 + m_hub.port();
  Setting::GetInstance()->SetContent(content);
  const uint64_t id = Start("http://h.example/port");
  ASSERT_TRUE(m_answers.Wait(1, 5000));
  EXPECT_EQ(Result(id).status, 1);
  EXPECT_EQ(m_hub.Connections(), 0);
}

TEST(QueryModuleLifecycle, NotRunningRefusesAndUninitIsHarmless) {
  const char url[] = "http://h/x";
  TAGQueryResParam p{34, 10, url, 0, nullptr};
  uint64_t id = 0;
  EXPECT_EQ(StartQueryResInfo(&p, &Record, &id), 1);
  EXPECT_EQ(query_uninit(), 0);
  ASSERT_EQ(query_init(), 0);
  EXPECT_EQ(query_init(), 1);
  EXPECT_EQ(query_uninit(), 0);
}

}  // namespace
