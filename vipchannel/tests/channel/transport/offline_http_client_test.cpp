#include "vipchannel/channel/transport/OfflineHttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"
#include "transport_fixture.h"
#include "vipchannel/channel/transport/vip_socket.h"
#include "vipchannel/channel/transport/vip_transport_codes.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::RawReply;
using vip_test::HttpOutcome;
using vip_test::HttpRecorder;

class HttpClientPlain : public vip_test::ChannelTransportFixture {
 protected:
  void SetUp() override {
    ChannelTransportFixture::SetUp();
    StartChannel();
  }
  // One exchange with the hub answering `reply` to every request.
  HttpOutcome Exchange(const RawReply& reply, const std::string& host = "localhost") {
    hub_.SetRawHandler("POST", "/", [reply](const fake_hub::Request&) { return reply; });
    HttpRecorder recorder;
    EXPECT_EQ(Start(Url("http", host.c_str(), hub_.port()), PlainRequest(), &recorder), 0);
    HttpOutcome out;
    EXPECT_TRUE(recorder.Wait(&out));
    EXPECT_EQ(out.calls, 1);
    return out;
  }
  static RawReply Bytes(const std::string& bytes, std::vector<size_t> splits = {}) {
    RawReply r;
    r.bytes = bytes;
    r.splits = std::move(splits);
    return r;
  }
  FakeHub hub_;
};

struct AnswerCase {
  const char* name;
  std::string bytes;
  std::vector<size_t> splits;
  HttpOutcome::Kind kind;
  int code;
  int status;
  std::string body;
};

const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

class HttpClientAnswers : public HttpClientPlain, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpClientAnswers, AreReadOrRefusedAsTheirHeadSays) {
  const AnswerCase& c = GetParam();
  const HttpOutcome out = Exchange(Bytes(c.bytes, c.splits));
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.code, c.code);
  EXPECT_EQ(out.status, c.status);
  EXPECT_EQ(out.body, c.body);
  EXPECT_EQ(out.retries, 0u);
  // The request went out as built.
  ASSERT_EQ(hub_.Requests().size(), 1u);
  EXPECT_EQ(hub_.LastRequest().body, "hi");
}

INSTANTIATE_TEST_SUITE_P(
    All, HttpClientAnswers,
    ::testing::Values(
        AnswerCase{"whole", kOkHead + "hello", {}, HttpOutcome::kPackage, 0, 200, "hello"},
        // The blank line split between two reads, and the head in many small pieces.
        AnswerCase{"terminator_split", kOkHead + "hello", {kOkHead.size() - 2}, HttpOutcome::kPackage, 0, 200,
                   "hello"},
        AnswerCase{"pieces", kOkHead + "hello", {3, 5, 7, 11, 13, 17}, HttpOutcome::kPackage, 0, 200, "hello"},
        // Part of the body with the head, the rest read into the same block.
        AnswerCase{"body_rest_later", kOkHead + "hello", {kOkHead.size() + 2}, HttpOutcome::kPackage, 0, 200,
                   "hello"},
        AnswerCase{"beyond_length_ignored", kOkHead + "helloEXTRA", {}, HttpOutcome::kPackage, 0, 200, "hello"},
        AnswerCase{"reason_any_case", "HTTP/1.0 200 Ok\r\ncontent-length:5\r\n\r\nhello", {}, HttpOutcome::kPackage,
                   0, 200, "hello"},
        AnswerCase{"length_blanks", "HTTP/1.1 200 OK\r\nContent-Length:   5 \t\r\n\r\nhello", {},
                   HttpOutcome::kPackage, 0, 200, "hello"},
        AnswerCase{"same_length_twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", {},
                   HttpOutcome::kPackage, 0, 200, "hello"},
        AnswerCase{"empty_body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, HttpOutcome::kPackage, 0, 200,
                   ""},
        AnswerCase{"no_content_204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", {}, HttpOutcome::kFailed,
                   11103, 204, ""},
        // "200 OK" in a header value does not make a 500 pass.
        AnswerCase{"ok_in_a_value", "HTTP/1.1 500 Oops\r\nX-Note: 200 OK\r\nContent-Length: 0\r\n\r\n", {},
                   HttpOutcome::kFailed, 11103, 500, ""},
        AnswerCase{"letter_in_status", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", {}, HttpOutcome::kFailed, 11103,
                   0, ""},
        AnswerCase{"four_digit_status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", {}, HttpOutcome::kFailed,
                   11103, 0, ""},
        AnswerCase{"not_http", "ICY 200 OK\r\nContent-Length: 0\r\n\r\n", {}, HttpOutcome::kFailed, 11103, 0, ""},
        AnswerCase{"no_length", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello", {}, HttpOutcome::kFailed, 11104, 200, ""},
        AnswerCase{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", {},
                   HttpOutcome::kFailed, 11104, 200, ""},
        AnswerCase{"two_lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", {},
                   HttpOutcome::kFailed, 11104, 200, ""},
        AnswerCase{"length_not_digits", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", {}, HttpOutcome::kFailed,
                   11104, 200, ""},
        AnswerCase{"length_nine_digits", "HTTP/1.1 200 OK\r\nContent-Length: 000000005\r\n\r\nhello", {},
                   HttpOutcome::kFailed, 11105, 200, ""},
        AnswerCase{"length_above_ten_mib", "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n", {},
                   HttpOutcome::kFailed, 11105, 200, ""},
        AnswerCase{"head_above_16_kib",
                   "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(17 * 1024, 'p') + "\r\nContent-Length: 0\r\n\r\n", {},
                   HttpOutcome::kFailed, 11106, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientPlain, ABodyOfTenMebibytesIsRead) {
  const std::string body(kVipHttpBodyMax, 'b');
  const HttpOutcome out = Exchange(RawReply::Http(200, body));
  ASSERT_EQ(out.kind, HttpOutcome::kPackage);
  EXPECT_EQ(out.body.size(), body.size());
  EXPECT_EQ(out.body, body);
}

// A peer that closes before the answer is whole: each attempt is a new lookup, a new
// connection and the whole request again; after the fourth the call ends.
TEST_F(HttpClientPlain, AClosedConnectionIsTriedFourTimesThenReported) {
  RawReply cut = Bytes(kOkHead + "hello");
  cut.close_after = kOkHead.size() + 2;
  const HttpOutcome out = Exchange(cut);
  EXPECT_EQ(out.kind, HttpOutcome::kConnectionError);
  EXPECT_EQ(out.code, 11102);
  EXPECT_EQ(out.retries, 3u);
  EXPECT_EQ(hub_.connections.load(), 4);
  const std::vector<fake_hub::Request> requests = hub_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const fake_hub::Request& r : requests)
    EXPECT_EQ(r.body, "hi");
  int lookups = 0;
  for (const auto& call : access_.Calls())
    lookups += call.dns ? 1 : 0;
  EXPECT_EQ(lookups, 4);
}

TEST_F(HttpClientPlain, AnAttemptThatSucceedsAfterAFailureDeliversItsAnswer) {
  std::atomic<int> seen{0};
  hub_.SetRawHandler("POST", "/", [&seen](const fake_hub::Request&) {
    RawReply r = RawReply::Http(200, "second");
    if (seen++ == 0)
      r.close_after = 0;
    return r;
  });
  HttpRecorder recorder;
  ASSERT_EQ(Start(Url("http", "localhost", hub_.port()), PlainRequest(), &recorder), 0);
  HttpOutcome out;
  ASSERT_TRUE(recorder.Wait(&out));
  EXPECT_EQ(out.kind, HttpOutcome::kPackage);
  EXPECT_EQ(out.body, "second");
  EXPECT_EQ(out.retries, 1u);
}

TEST_F(HttpClientPlain, ARefusedPortEndsAfterFourAttempts) {
  net_test::RefusingPort refusing;
  HttpRecorder recorder;
  ASSERT_EQ(Start(Url("http", "127.0.0.1", refusing.port()), PlainRequest(), &recorder), 0);
  HttpOutcome out;
  ASSERT_TRUE(recorder.Wait(&out));
  EXPECT_EQ(out.kind, HttpOutcome::kConnectionError);
  EXPECT_EQ(out.code, 11100);
  EXPECT_EQ(out.retries, 3u);
}

TEST_F(HttpClientPlain, AFailedLookupIsAConnectionErrorThroughTheRetries) {
  HttpRecorder recorder;
  ASSERT_EQ(Start("http://unknown.test:1", PlainRequest(), &recorder), 0);
  HttpOutcome out;
  ASSERT_TRUE(recorder.Wait(&out));
  EXPECT_EQ(out.kind, HttpOutcome::kConnectionError);
  EXPECT_EQ(out.code, 11108);
  EXPECT_EQ(out.retries, 3u);
  EXPECT_EQ(access_.LookupsAnswered(), 4);
  EXPECT_EQ(VipChannelDnsContainer::Count(), 0u);
}

TEST_F(HttpClientPlain, ALookupThatCannotStartAnswersItsCodeAndOpensNothing) {
  access_.start_result = 1000;
  HttpRecorder recorder;
  EXPECT_EQ(Start(Url("http", "localhost", hub_.port()), PlainRequest(), &recorder), 1000);
  EXPECT_EQ(VipChannelDnsContainer::Count(), 0u);
  EXPECT_EQ(hub_.connections.load(), 0);
}

TEST_F(HttpClientPlain, PlainHttpIsNotDialledOffThisMachine) {
  HttpRecorder recorder;
  ASSERT_EQ(Start(Url("http", "far.test", hub_.port()), PlainRequest(), &recorder), 0);
  HttpOutcome out;
  ASSERT_TRUE(recorder.Wait(&out));
  EXPECT_EQ(out.kind, HttpOutcome::kConnectionError);
  EXPECT_EQ(out.code, 11107);
  EXPECT_EQ(out.retries, 0u);
}

// A server that takes the request and never answers: the I/O limit ends each attempt.
TEST_F(HttpClientPlain, ASilentServerFailsEachAttemptAtTheIoLimit) {
  VipChannelSettings s = vip_channel_settings();
  s.io_timeout_s = 1;
  ASSERT_TRUE(vip_channel_set_settings(s));
  RawReply silent;
  silent.silent = true;
  const HttpOutcome out = Exchange(silent);
  EXPECT_EQ(out.kind, HttpOutcome::kConnectionError);
  EXPECT_EQ(out.code, 11102);
  EXPECT_EQ(out.retries, 3u);
}

// Destroyed while its request is unanswered: nothing is delivered, nothing is left.
TEST_F(HttpClientPlain, AClientDestroyedMidExchangeDeliversNothing) {
  RawReply silent;
  silent.silent = true;
  hub_.SetRawHandler("POST", "/", [silent](const fake_hub::Request&) { return silent; });
  HttpRecorder recorder;
  VipServiceUrl target;
  ASSERT_TRUE(vip_parse_service_url(Url("http", "localhost", hub_.port()), &target));
  OfflineHttpClient* client = nullptr;
  ASSERT_EQ(vip_test::RunOnChannel([&] {
              client = new OfflineHttpClient(target, &recorder);
              client->BuildRequestHeader(PlainRequest());
              return static_cast<int32_t>(client->StartAsynchronousRequest());
            }),
            0);
  ASSERT_TRUE(hub_.WaitForRequests(1, 120));
  ASSERT_EQ(vip_test::RunOnChannel([&] {
              delete client;
              return 0;
            }),
            0);
  EXPECT_EQ(vip_test::RunOnChannel([] { return static_cast<int32_t>(VipChannelDnsContainer::Count()); }), 0);
}

// The owner's own re-attempts: three are made, the fourth reports 11109.
TEST_F(HttpClientPlain, TryToRequestAgainStartsOverThreeTimesThenFails) {
  RawReply silent;
  silent.silent = true;
  hub_.SetRawHandler("POST", "/", [silent](const fake_hub::Request&) { return silent; });
  HttpRecorder recorder;
  VipServiceUrl target;
  ASSERT_TRUE(vip_parse_service_url(Url("http", "localhost", hub_.port()), &target));
  OfflineHttpClient* client = nullptr;
  ASSERT_EQ(vip_test::RunOnChannel([&] {
              client = new OfflineHttpClient(target, &recorder);
              client->BuildRequestHeader(PlainRequest());
              return static_cast<int32_t>(client->StartAsynchronousRequest());
            }),
            0);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(hub_.WaitForRequests(attempt, 120));
    EXPECT_EQ(vip_test::RunOnChannel([&] { return static_cast<int32_t>(client->TryToRequestAgain()); }), 0);
  }
  ASSERT_TRUE(hub_.WaitForRequests(4, 120));
  EXPECT_EQ(vip_test::RunOnChannel([&] { return static_cast<int32_t>(client->TryToRequestAgain()); }), 11109);
  HttpOutcome out;
  ASSERT_TRUE(recorder.Wait(&out));
  EXPECT_EQ(out.kind, HttpOutcome::kFailed);
  EXPECT_EQ(out.code, 11109);
  EXPECT_EQ(out.retries, 3u);
  EXPECT_EQ(out.calls, 1);
}

TEST(HttpClientHelpers, DomainsAndTheBlockingLookup) {
  EXPECT_TRUE(OfflineHttpClient::IsDomain("member.test"));
  EXPECT_FALSE(OfflineHttpClient::IsDomain("10.1.2.3"));
  EXPECT_FALSE(OfflineHttpClient::IsDomain(nullptr));
  EXPECT_STREQ(utility_get_host_byname("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(utility_get_host_byname(""), nullptr);
}

class HttpClientTls : public vip_test::ChannelTransportFixture {
 protected:
  void SetUp() override {
    ChannelTransportFixture::SetUp();
    hub_.SetRawHandler("POST", "/", [](const fake_hub::Request&) { return RawReply::Http(200, "secure"); });
  }
  HttpOutcome Exchange(const char* host) {
    HttpRecorder recorder;
    EXPECT_EQ(Start(Url("https", host, hub_.port()), PlainRequest(), &recorder), 0);
    HttpOutcome out;
    EXPECT_TRUE(recorder.Wait(&out));
    return out;
  }
  FakeHub hub_{true};
};

TEST_F(HttpClientTls, AVerifiedServerIsReadOverTls) {
  zv_net_set_tls_extra_ca_file(hub_.ca_file());
  StartChannel();
  const HttpOutcome out = Exchange("localhost");
  EXPECT_EQ(out.kind, HttpOutcome::kPackage);
  EXPECT_EQ(out.body, "secure");
  ASSERT_EQ(hub_.Requests().size(), 1u);
  EXPECT_EQ(hub_.LastRequest().body, "hi");
}

TEST_F(HttpClientTls, AnAddressIsCheckedAgainstTheCertificatesAddresses) {
  zv_net_set_tls_extra_ca_file(hub_.ca_file());
  StartChannel();
  const HttpOutcome out = Exchange("127.0.0.1");
  EXPECT_EQ(out.kind, HttpOutcome::kPackage);
  EXPECT_EQ(out.body, "secure");
}

struct TlsFailureCase {
  const char* name;
  bool trust_ca;
  const char* host;
};

class HttpClientTlsFailure : public HttpClientTls, public ::testing::WithParamInterface<TlsFailureCase> {};

// An untrusted chain or a certificate for another name fails once, without a retry.
TEST_P(HttpClientTlsFailure, EndsAtOnceWithTheTlsCode) {
  if (GetParam().trust_ca)
    zv_net_set_tls_extra_ca_file(hub_.ca_file());
  StartChannel();
  const HttpOutcome out = Exchange(GetParam().host);
  EXPECT_EQ(out.kind, HttpOutcome::kConnectionError);
  EXPECT_EQ(out.code, 11107);
  EXPECT_EQ(out.retries, 0u);
  EXPECT_TRUE(hub_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(All, HttpClientTlsFailure,
                         ::testing::Values(TlsFailureCase{"untrusted_chain", false, "localhost"},
                                           TlsFailureCase{"other_name", true, "member.test"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TlsBodyCase {
  const char* name;
  size_t body_size;
  bool keep_open;  // the hub keeps the connection: nothing more arrives on the socket
};

class HttpClientTlsBodies : public HttpClientTls, public ::testing::WithParamInterface<TlsBodyCase> {};

// A head longer than one 128-byte read, in the same TLS record as the body: what the
// TLS layer holds is read without waiting for the socket, which may never be readable
// again; and a body in many records is read whole.
TEST_P(HttpClientTlsBodies, AreReadWhole) {
  zv_net_set_tls_extra_ca_file(hub_.ca_file());
  VipChannelSettings s = vip_channel_settings();
  s.io_timeout_s = 600;  // a missed read would hang, not end in a retry
  ASSERT_TRUE(vip_channel_set_settings(s));
  StartChannel();
  std::string body(GetParam().body_size, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + i % 23);
  RawReply reply = RawReply::Http(200, body, "X-Long: " + std::string(700, 'h') + "\r\n");
  reply.keep_open = GetParam().keep_open;
  hub_.SetRawHandler("POST", "/", [reply](const fake_hub::Request&) { return reply; });
  HttpRecorder recorder;
  ASSERT_EQ(Start(Url("https", "localhost", hub_.port()), PlainRequest(), &recorder), 0);
  HttpOutcome out;
  ASSERT_TRUE(recorder.Wait(&out));
  ASSERT_EQ(out.kind, HttpOutcome::kPackage);
  EXPECT_EQ(out.retries, 0u);
  EXPECT_EQ(out.body.size(), body.size());
  EXPECT_TRUE(out.body == body);
}

INSTANTIATE_TEST_SUITE_P(All, HttpClientTlsBodies,
                         ::testing::Values(TlsBodyCase{"one_record", 2000, true},
                                           TlsBodyCase{"many_records", 3 * 1024 * 1024 + 17, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceUrl, ParsesTheFormsItAllowsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    uint16_t port;
    const char* host_header;
  } cases[] = {
      {"https://accel.example.com", true, true, "accel.example.com", 443, "accel.example.com"},
      {"https://accel.example.com/", true, true, "accel.example.com", 443, "accel.example.com"},
      {"https://accel.example.com:8443", true, true, "accel.example.com", 8443, "accel.example.com:8443"},
      {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080, "127.0.0.1:8080"},
      {"http://localhost", true, false, "localhost", 80, "localhost"},
      {"https://a_b-c.d", true, true, "a_b-c.d", 443, "a_b-c.d"},
      {"http://user:pass@host.test", false, false, "", 0, ""},
      {"https://host.test/speed", false, false, "", 0, ""},
      {"https://host.test?x=1", false, false, "", 0, ""},
      {"https://ho st.test", false, false, "", 0, ""},
      {"https://host.test\r\nX: y", false, false, "", 0, ""},
      {"https://host.test:0", false, false, "", 0, ""},
      {"https://host.test:65536", false, false, "", 0, ""},
      {"https://host.test:", false, false, "", 0, ""},
      {"https://", false, false, "", 0, ""},
      {"ftp://host.test", false, false, "", 0, ""},
      {"host.test", false, false, "", 0, ""},
      {"", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VipServiceUrl url;
    url.host = "untouched";
    ASSERT_EQ(vip_parse_service_url(c.text, &url), c.ok);
    if (!c.ok) {
      EXPECT_EQ(url.host, "untouched");
      continue;
    }
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.HostHeader(), c.host_header);
  }
}

TEST(ServiceUrl, SettingsWithABadUrlOrNoIoLimitAreRefusedWhole) {
  const VipChannelSettings saved = vip_channel_settings();
  VipChannelSettings s = saved;
  s.trial_url = "https://good.test";
  s.accelerate_url = "https://bad host";
  EXPECT_FALSE(vip_channel_set_settings(s));
  EXPECT_EQ(vip_channel_settings().trial_url, saved.trial_url);
  s.accelerate_url = "https://good.test";
  s.io_timeout_s = 0;
  EXPECT_FALSE(vip_channel_set_settings(s));
  s.io_timeout_s = 30;
  EXPECT_TRUE(vip_channel_set_settings(s));
  EXPECT_EQ(vip_channel_settings().accelerate_url, "https://good.test");
  vip_channel_set_settings(saved);
}

}  // namespace
