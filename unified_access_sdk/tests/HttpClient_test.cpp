/*
 * Runs HttpClient on the access client thread against a local server whose raw answers each test
 * scripts. Start creates a new client, applies the test's settings and sends the request; the
 * client's callback writes into finish_, which the tests read on that same thread through On and
 * WaitOn. A client takes one request, so a test that sends several creates one client after
 * another and resets finish_ in between. The cases cover delivery, redirects, failures with their
 * code and stage, closing early, and the reported statistics.
 */
#include "unified_access_sdk/src/network/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_stat_library.h"
#include "access_thread_fixture.h"
#include "net_test_util.h"
#include "unified_access_sdk/src/common/StatHelper.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

using fake_hub::FakeHub;
using fake_hub::RawReply;

// What the callback delivered. The code and stage start at -1 because 0 is a real result for both,
// and calls is a count so that a second delivery shows.
struct Finish {
  int calls = 0;
  std::string body;
  int error = -1;
  int stage = -1;
};

class HttpClientTest : public access_test::AccessThreadTest {
 protected:
  void TearDown() override {
    // The client works on the access thread, so it is closed there before the base fixture is torn
    // down.
    CloseOnThread(client_);
    AccessThreadTest::TearDown();
  }
  // Starts a request on the access client thread; its start code.
  int Start(bool post, uint16_t port, const std::string& uri, const std::string& body = "",
            const std::function<void(HttpClient&)>& setup = nullptr, const std::string& ip = "127.0.0.1") {
    int rc = -1;
    On([&] {
      client_ = std::make_unique<HttpClient>(&thread_);
      // Timeouts and statistics settings are applied before Get or Post, so they already hold for
      // the first connect.
      if (setup)
        setup(*client_);
      HttpRequest::ReqHeader h;
      h.host = "gslb.example";
      h.uri = uri;
      std::vector<char> b(body.begin(), body.end());
      auto cb = [this](const std::vector<char>& got, int error, int stage) {
        ++finish_.calls;
        finish_.body.assign(got.begin(), got.end());
        finish_.error = error;
        finish_.stage = stage;
      };
      rc = post ? client_->Post(ip, port, h, b, cb) : client_->Get(ip, port, h, b, cb);
    });
    return rc;
  }
  // Waits for the finish callback, then a few turns to see that it came only once.
  void WaitFinish() {
    ASSERT_TRUE(WaitOn([&] { return finish_.calls > 0; }));
    // A second callback would arrive in a later turn, so the count is checked only after five
    // more.
    Turns(5);
    On([&] { EXPECT_EQ(finish_.calls, 1); });
  }

  FakeHub hub_;
  std::unique_ptr<HttpClient> client_;
  Finish finish_;
};

TEST_F(HttpClientTest, GetDeliversTheBody) {
  hub_.SetRawHandler("GET", "/d", [](const fake_hub::Request&) {
    RawReply r = RawReply::Http(200, "payload");
    r.splits = {5, 1, 1, 1, 1, 20};  // the header end arrives in pieces
    return r;
  });
  // The uri is given without its leading slash; the server is expected to see "/d?x=1".
  ASSERT_EQ(Start(false, hub_.port(), "d?x=1"), 0);
  WaitFinish();
  On([&] {
    EXPECT_EQ(finish_.error, 0);
    EXPECT_EQ(finish_.stage, 0);
    EXPECT_EQ(finish_.body, "payload");
    // Finishing does not move the client to its closed state: it stays in the last receiving state
    // and still refuses another request.
    EXPECT_EQ(client_->GetStatus(), HttpClient::E_HTTP_CLIENT_RECV_CONTENT);
  });
  fake_hub::Request req = hub_.LastRequest();
  EXPECT_EQ(req.path, "/d?x=1");
  EXPECT_EQ(req.headers["host"], "gslb.example");
  EXPECT_EQ(req.headers["connection"], "close");
  // A finished client takes no second request.
  On([&] {
    HttpRequest::ReqHeader h;
    EXPECT_EQ(client_->Get("127.0.0.1", hub_.port(), h, {}, [](const std::vector<char>&, int, int) {}),
              ZVUAGC_ERR_HTTP_CLIENT_CANNOT_CREATE_TWICE);
  });
}

// A redirect is followed to the address, port and path of its Location with the first
// request's Host header and body; a chain of five is followed, the sixth fails.
TEST_F(HttpClientTest, RedirectChains) {
  // One redirect, the longest chain that is followed, and one more than that.
  for (int hops : {1, 5, 6}) {
    SCOPED_TRACE(hops);
    std::atomic<int> served{0};
    const std::string self = "http://127.0.0.1:" + std::to_string(hub_.port()) + "/";
    // The handler is registered for POST alone, so reaching the end shows that the method survives
    // both 301 and 302. With one hop, request 1 gets a 302 to "/hop/1" and request 2 gets the 200.
    // With six, the sixth redirect exceeds the limit and ends the request, so the 200 is never
    // served.
    hub_.SetRawHandler("POST", "/hop", [&, self](const fake_hub::Request& r) {
      int n = ++served;
      if (n <= hops)
        return RawReply::Redirect(n % 2 ? 302 : 301, self + "hop/" + std::to_string(n));
      return RawReply::Http(200, "end:" + r.body + ":" + r.path);
    });
    // Without this reset the count from the previous round would make WaitFinish return at once.
    finish_ = Finish();
    ASSERT_EQ(Start(true, hub_.port(), "hop", "abc"), 0);
    WaitFinish();
    On([&] {
      if (hops <= HttpClient::kMaxRedirects) {
        EXPECT_EQ(finish_.error, 0);
        EXPECT_EQ(finish_.body, "end:abc:/hop/" + std::to_string(hops));
      } else {
        EXPECT_EQ(finish_.error, ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT);
        EXPECT_EQ(finish_.stage, 4);
      }
      client_->TryClose();
      client_.reset();
    });
    for (const fake_hub::Request& r : hub_.Requests())
      EXPECT_EQ(r.headers.at("host"), "gslb.example");
  }
}

struct FailCase {
  const char* name;
  RawReply reply;
  int error;
  int stage;
};

// Makes the server close the connection after n bytes of the answer; with 0 the client reads
// nothing at all.
RawReply CutAfter(RawReply r, size_t n) {
  r.close_after = n;
  return r;
}

RawReply Silent() {
  RawReply r;
  r.silent = true;
  return r;
}

class HttpClientFail : public HttpClientTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(HttpClientFail, EndsWithCodeAndStage) {
  const FailCase& c = GetParam();
  hub_.SetRawHandler("GET", "/", [&](const fake_hub::Request&) { return c.reply; });
  // The short limit keeps the silent case quick; the other cases end before it matters.
  ASSERT_EQ(Start(false, hub_.port(), "x", "", [](HttpClient& h) { h.SetExchangeTimeout(300); }), 0);
  WaitFinish();
  On([&] {
    EXPECT_EQ(finish_.error, c.error);
    EXPECT_EQ(finish_.stage, c.stage);
    EXPECT_TRUE(finish_.body.empty());
  });
}

// Stage 4 marks failures while waiting for or reading an answer, stage 1 a redirect target refused
// before connecting. A host name is no address, and port 65537 must not wrap to 1 in 16 bits.
// These arrive through the callback, because Start had already returned 0.
const FailCase kFails[] = {
    {"cut_body", CutAfter(RawReply::Http(200, "0123456789"), 45), ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV, 4},
    {"closed_before_answer", CutAfter(RawReply::Http(200, ""), 0), ZVUAGC_ERR_TCP_CLIENT_NO_DATA_RECV, 4},
    {"status_500", RawReply::Http(500, "x"), ZVUAGC_ERR_HTTP_STATUS_CODE_NOT_SUPPORT, 4},
    {"negative_length", RawReply::Http(200, "", "Content-Length: -1\r\n"), ZVUAGC_ERR_HTTP_HEADER_FORMAT_INVALID, 4},
    {"bad_location", RawReply::Redirect(302, "nowhere"), ZVUAGC_ERR_HTTP_LOCATION_INVALID, 4},
    {"redirect_to_name", RawReply::Redirect(302, "http://gslb.example/x"), UV_EINVAL, 1},
    {"redirect_to_big_port", RawReply::Redirect(302, "http://127.0.0.1:65537/x"), UV_EINVAL, 1},
    // Accepts, never answers: the whole exchange times out.
    {"silent", Silent(), ZVUAGC_ERR_TIME_OUT, 4},
};

INSTANTIATE_TEST_SUITE_P(All, HttpClientFail, ::testing::ValuesIn(kFails),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST_F(HttpClientTest, ConnectFailures) {
  net_test::RefusingPort refusing;
  // A refused connection is known only after the start, so Start gives 0 and the callback brings
  // the error with stage 2.
  ASSERT_EQ(Start(false, refusing.port(), "x"), 0);
  WaitFinish();
  On([&] {
    EXPECT_EQ(finish_.error, UV_ECONNREFUSED);
    EXPECT_EQ(finish_.stage, 2);
    EXPECT_EQ(client_->GetStatus(), HttpClient::E_HTTP_CLIENT_CONNECT_FAIL);
    client_->TryClose();
  });
  // With its backlog full the listener neither accepts nor refuses, so only the connect timeout of
  // 50 ms ends the attempt. The code equals that of a silent server; stage 2 instead of 4 tells
  // them apart.
  net_test::FullBacklogListener full;
  finish_ = Finish();
  ASSERT_EQ(Start(false, full.port(), "x", "", [](HttpClient& h) { h.SetConnectTimeout(50); }), 0);
  WaitFinish();
  On([&] {
    EXPECT_EQ(finish_.error, ZVUAGC_ERR_TIME_OUT);
    EXPECT_EQ(finish_.stage, 2);
  });
}

TEST_F(HttpClientTest, StartRefusals) {
  // A start that is refused reports through its return code alone: the callback stays unused and
  // the server sees no connection.
  EXPECT_EQ(Start(false, hub_.port(), "x", "", nullptr, "gslb.example"), UV_EINVAL);
  On([&] { EXPECT_EQ(client_->GetStatus(), HttpClient::E_HTTP_CLIENT_CLOSED); });
  // A line break in the uri would end the request line and begin a header, so the request is
  // rejected before anything is sent.
  EXPECT_EQ(Start(false, hub_.port(), "a\r\nX-Injected: 1"), ZVUAGC_ERR_PARAM_FORMAT_ERROR);
  Turns();
  On([&] { EXPECT_EQ(finish_.calls, 0); });
  EXPECT_EQ(hub_.connections.load(), 0);
}

// TryClose before the finish task ran: the callback never runs.
TEST_F(HttpClientTest, CloseBeforeTheFinishRan) {
  std::promise<void> gate;
  // The handler keeps its own copy of the future, which a plain std::future would not allow.
  std::shared_future<void> open = gate.get_future().share();
  hub_.SetRawHandler("GET", "/", [open](const fake_hub::Request&) {
    open.wait();
    return RawReply::Http(200, "x");
  });
  ASSERT_EQ(Start(false, hub_.port(), "x"), 0);
  // Waits until the connection is up while no request has been counted, then allows turns for
  // sending. The answer cannot come before the gate opens.
  ASSERT_TRUE(WaitOn([&] { return hub_.requests.load() == 0 && hub_.connections.load() == 1; }));
  Turns();
  On([&] {
    // Inside one message: the answer is let out and read by libuv, which posts the read
    // result; a close queued behind it runs in the same turn, after the read result
    // posted the finish task and before that task runs.
    size_t before = thread_.PendingSameThreadMsgCount();
    gate.set_value();
    // Running the loop by hand reads the socket while this message still occupies the thread, so
    // the posted read result stays queued. It gives up after 5000 passes with a pause of 1 ms
    // each.
    for (int i = 0; i < 5000 && thread_.PendingSameThreadMsgCount() == before; ++i) {
      uv_run(thread_.GetLoop(), UV_RUN_NOWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(thread_.PendingSameThreadMsgCount(), before);
    thread_.Post([&] { client_->TryClose(); });
  });
  Turns(5);
  On([&] {
    EXPECT_EQ(client_->GetStatus(), HttpClient::E_HTTP_CLIENT_CLOSED);
    EXPECT_EQ(finish_.calls, 0);
  });
}

// The figures of one request under its report id, with the owner's key prefix; a
// redirect counts as a second start and connect.
TEST_F(HttpClientTest, StatisticsOfARedirectedRequest) {
  // The helper is given a pointer to this local table, so it must be detached again before the
  // test returns.
  StatLibrary lib = FakeLibrary::Table();
  StatHelper::SetLibrary(&lib);
  int64_t id = 0;
  On([&] {
    ASSERT_EQ(g_zvuagc_stat_module.Init(), 0);
    id = g_zvuagc_stat_module.GenerateReportId("http_dns");
  });
  const std::string self = "http://127.0.0.1:" + std::to_string(hub_.port()) + "/final";
  hub_.SetRawHandler("GET", "/first", [self](const fake_hub::Request&) { return RawReply::Redirect(302, self); });
  hub_.SetRawHandler("GET", "/final", [](const fake_hub::Request&) { return RawReply::Http(200, "ok"); });
  // The owner's prefix goes in front of each key, as in "AGWTcpClientTriggerCount"; the same key
  // without it must not exist.
  ASSERT_EQ(Start(false, hub_.port(), "first", "", [id](HttpClient& h) { h.SetStatInfo("AGW", id); }), 0);
  WaitFinish();
  On([&] {
    EXPECT_EQ(finish_.error, 0);
    auto get = [&](const char* key) {
      std::string v;
      EXPECT_TRUE(g_zvuagc_stat_module.GetStatInfo(id, std::string("AGW") + key, &v)) << key;
      return v;
    };
    // The counters add up over both hops, while the error code, result and HTTP status describe
    // the final outcome.
    EXPECT_EQ(get("TcpClientTriggerCount"), "2");
    EXPECT_EQ(get("TcpClientConnectCount"), "2");
    EXPECT_EQ(get("TcpClientConnectSuccessCount"), "2");
    EXPECT_EQ(get("TcpClientSendCount"), "2");
    EXPECT_EQ(get("TcpClientErrCode"), "0");
    EXPECT_EQ(get("TcpClientResult"), "success");
    EXPECT_EQ(get("HttpStatusCode"), "200");
    EXPECT_NE(get("TcpClientUsedTime").find('/'), std::string::npos);  // an average
    std::string none;
    EXPECT_FALSE(g_zvuagc_stat_module.GetStatInfo(id, "TcpClientTriggerCount", &none));  // prefix kept
    // The module is shut down on the access thread while the library is still set.
    g_zvuagc_stat_module.Uninit();
  });
  StatHelper::SetLibrary(nullptr);
}

}  // namespace
}  // namespace zvuagc
