#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeHub.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/transport/HubClientAntiHijack.h"
#include "engine/res_query/transport/HubClientHttpAes.h"
#include "engine/res_query/transport/HubClientHttpHijackAes.h"
#include "fake_hub_cipher.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"
#include "stat/zv_stat_appid.h"
#include "test_hub_command.h"

namespace {

using fake_hub::Fault;
using fake_hub::FakeHub;
using hub_test::TestHubCommand;
using net_test::WaitUntil;

const uint8_t kKey[16] = {'k', 'e', 'y', '-', 'o', 'f', '-', 't', 'h', 'e', '-', 't', 'e', 's', 't', '!'};
const std::string kKeyText(reinterpret_cast<const char*>(kKey), 16);

class JsonTransports : public hub_test::CommandFixture {
 protected:
  void BeforeNetStart() override { zv_net_set_tls_extra_ca_file(tls_hub_.ca_file()); }
  void Make(int32_t hub_type, const std::string& host, uint16_t port, ProtocolType type = PROTOCOL_QUERY_CDN) {
    OnCaller([&] {
      command_ = std::make_unique<TestHubCommand>(&recorder_, hub_type, host, port, type);
      command_->init = [hub_type](IHubClient* c) {
        if (hub_type == HUB_TYPE_HTTP_AES) {
          static_cast<HubClientHttpAes*>(c)->SetPath("/query");
          static_cast<HubClientHttpAes*>(c)->SetAesKey(kKey);
        } else if (hub_type == HUB_TYPE_HTTP_HIJACK_AES) {
          static_cast<HubClientHttpHijackAes*>(c)->SetPath("/cdn/query");
          static_cast<HubClientHttpHijackAes*>(c)->SetAesKey(kKey);
        }
      };
    });
  }
  FakeHub tls_hub_{true};
};

TEST_F(JsonTransports, HttpAesRequestIsByteExactAndKeepsThePadding) {
  FakeHub hub;
  hub.SetAesKey(kKeyText);
  hub.SetPathHandler("/query", [](const fake_hub::Request& r) { return fake_hub::Reply{0, "answer to " + r.plain.substr(0, 4)}; });
  Make(HUB_TYPE_HTTP_AES, "hub.test", hub.port(), PROTOCOL_QUERY_FLOW_CTRL);
  const std::string plain = "twenty bytes of json";
  ASSERT_EQ(plain.size(), 20u);
  ASSERT_EQ(Send(plain), 0);
  ASSERT_TRUE(Outcomes(1));
  ASSERT_TRUE(recorder_.outcomes[0].success) << recorder_.outcomes[0].code;
  // The reply comes back whole, its zero padding included.
  std::string expect = "answer to twen";
  expect.resize(16, '\0');
  EXPECT_EQ(recorder_.outcomes[0].reply, expect);
  fake_hub::Request r = hub.LastRequest();
  const std::string p = std::to_string(hub.port());
  EXPECT_EQ(r.head, "POST http://hub.test:" + p + "/query HTTP/1.1\r\nHost: hub.test:" + p +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 32\r\n"
                        "Content-Type: application/octet-stream\r\nConnection: close\r\n"
                        "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n");
  std::string padded = plain + std::string(12, '\0');
  std::string cipher;
  ASSERT_TRUE(fake_hub::Ecb(kKeyText, padded, true, false, &cipher));
  EXPECT_EQ(r.body, cipher);
}

TEST_F(JsonTransports, HttpAesFailsAfterOneWaitAndOnAReplyThatDoesNotDecipher) {
  FakeHub hub;
  hub.SetAesKey(kKeyText);
  hub.fault = Fault::kSilent;
  Make(HUB_TYPE_HTTP_AES, "hub.test", hub.port(), PROTOCOL_QUERY_FLOW_CTRL);
  ASSERT_EQ(Send(std::string(32, 'j')), 0);
  ASSERT_TRUE(hub.WaitForRequests(1));
  Advance(7990);
  EXPECT_EQ(OutcomeCount(), 0u);
  Advance(10);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_TIMEOUT);
  EXPECT_EQ(hub.Requests().at(0).body.size(), 32u);  // a whole multiple of 16 gets no padding
  hub.fault = Fault::kNone;
  hub.SetPathHandler("/query", [](const fake_hub::Request&) { return fake_hub::Reply{0, "odd", true}; });
  ASSERT_EQ(Send(std::string(32, 'j')), 0);
  ASSERT_TRUE(Outcomes(2));
  EXPECT_EQ(recorder_.outcomes[1].code, HUB_ERR_BAD_REPLY);
}

TEST_F(JsonTransports, AntiHijackHeadersInOrderOverVerifiedTls) {
  get_global_info().SetSystemInfo("", 0, "Fetchwell", 9, "", 0, "", 0, "GUID-1", 6, "", 0, "", 0, 5);
  get_global_info().SetLocalProperty("PhoneModel", "Test Model 3");
  tls_hub_.SetPathHandler("/cdnmanager/querycdn", [](const fake_hub::Request& r) {
    return fake_hub::Reply{298, "{\"echo\":" + r.plain + "}"};
  });
  Make(HUB_TYPE_ANTI_HIJACK, "localhost", tls_hub_.port());
  const std::string json = "{\"gcid\":\"AB\"}";
  ASSERT_EQ(Send(json), 0);
  ASSERT_TRUE(Outcomes(1));
  ASSERT_TRUE(recorder_.outcomes[0].success) << recorder_.outcomes[0].code;
  EXPECT_EQ(recorder_.outcomes[0].reply, "{\"echo\":" + json + "}");
  // Other tests of this program may have set the application key and the BSSID.
  const std::string channel = std::to_string(zv_stat_get_appid(get_global_info().GetAppKey().c_str()));
  const std::string bssid = get_global_info().GetWifiBssid(nullptr);
  fake_hub::Request r = tls_hub_.LastRequest();
  // The request message sends no header without a value (the device OS is empty).
  std::string expect = "POST /cdnmanager/querycdn HTTP/1.1\r\nHost: localhost:" + std::to_string(tls_hub_.port()) +
                       "\r\nX-ZV-Retry-Times: 0\r\nX-ZV-Device-ID: GUID-1\r\nX-ZV-Device-Model: Test Model 3\r\n" +
                       (channel.empty() ? "" : "X-ZV-Channel: " + channel + "\r\n") +
                       "X-ZV-Client: Fetchwell\r\nX-ZV-Client-Version: 4.0907.460.9\r\nX-ZV-UserID: 0\r\n" +
                       (bssid.empty() ? "" : "X-ZV-Bssid: " + bssid + "\r\n") +
                       "Content-Length: " + std::to_string(json.size()) +
                       "\r\nContent-Type: application/json\r\nConnection: Close\r\nUser-Agent: Mozilla/4.0\r\n"
                       "Accept: */*\r\n\r\n";
  EXPECT_EQ(r.head, expect);
  EXPECT_EQ(r.body, json);
  // Only the CDN query and the collector report travel this way.
  Make(HUB_TYPE_ANTI_HIJACK, "localhost", tls_hub_.port(), PROTOCOL_QUERY_BCID);
  EXPECT_EQ(Send(json), HUB_ERR_NO_PACKET);
}

TEST_F(JsonTransports, AStatusOtherThan298Or598IsRetriedThenFails) {
  tls_hub_.SetPathHandler("/collector/collect", [](const fake_hub::Request&) { return fake_hub::Reply{200, "{}"}; });
  Make(HUB_TYPE_ANTI_HIJACK, "localhost", tls_hub_.port(), PROTOCOL_COLLECTOR_REPORT);
  OnCaller([&] { command_->params[HUB_PARAM_RETRY_COUNT] = 1; });
  ASSERT_EQ(Send("{}"), 0);
  ASSERT_TRUE(tls_hub_.WaitForRequests(1));
  EXPECT_EQ(OutcomeCount(), 0u);
  Advance(8000);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_SERVER_FAILED);
  EXPECT_EQ(tls_hub_.Requests().size(), 2u);
}

// The one 598 mapping, through both JSON transports.
struct ErrorCase {
  const char* name;
  std::string body;
  int32_t rc;
  uint32_t code;
  uint32_t arg;
};
const ErrorCase kErrors[] = {
    {"mapped with retry", "{\"error_code\":2020001,\"error_retry_seconds\":30}", HUB_ERR_CONTROL_CODE, 115024, 30},
    {"mapped without retry", "{\"error_code\":1010001,\"error\":\"busy\"}", HUB_ERR_CONTROL_CODE, 115022, 0},
    {"1010011", "{\"error_code\":1010011,\"error_text\":\"t\"}", HUB_ERR_CONTROL_CODE, 115023, 0},
    {"2030001", "{\"error_code\":2030001}", HUB_ERR_CONTROL_CODE, 115025, 0},
    {"2030002", "{\"error_code\":2030002,\"error_retry_seconds\":30}", HUB_ERR_CONTROL_CODE, 115026, 30},
    {"unknown code", "{\"error_code\":7}", HUB_ERR_CONTROL_CODE, 115018, 0},
    {"code as text", "{\"error_code\":\"2020001\"}", HUB_ERR_NO_PACKET, 0, 0},
    {"error not text", "{\"error_code\":2020001,\"error\":5}", HUB_ERR_NO_PACKET, 0, 0},
    {"retry not integer", "{\"error_code\":2020001,\"error_retry_seconds\":\"30\"}", HUB_ERR_NO_PACKET, 0, 0},
    {"no object", "[1,2]", HUB_ERR_NO_PACKET, 0, 0},
    {"no json", "not json at all", HUB_ERR_NO_PACKET, 0, 0},
    // Nesting far past what any reply holds is refused as unreadable, never thrown.
    {"nested thousands deep", std::string(4000, '['), HUB_ERR_NO_PACKET, 0, 0},
    {"error code beside a deep member",
     "{\"error_code\":2020001,\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", HUB_ERR_NO_PACKET, 0, 0},
};
class JsonErrors : public JsonTransports, public ::testing::WithParamInterface<std::tuple<ErrorCase, int32_t>> {};
TEST_P(JsonErrors, MapTheSameThroughBothTransports) {
  const ErrorCase& c = std::get<0>(GetParam());
  const int32_t type = std::get<1>(GetParam());
  FakeHub plain_hub;
  FakeHub& hub = type == HUB_TYPE_ANTI_HIJACK ? tls_hub_ : plain_hub;
  hub.SetAesKey(kKeyText);
  const std::string path = type == HUB_TYPE_ANTI_HIJACK ? "/cdnmanager/querycdn" : "/cdn/query";
  hub.SetPathHandler(path, [&c](const fake_hub::Request&) { return fake_hub::Reply{598, c.body}; });
  Make(type, type == HUB_TYPE_ANTI_HIJACK ? "localhost" : "hub.test", hub.port());
  ASSERT_EQ(Send("{\"q\":1}"), 0);
  ASSERT_TRUE(Outcomes(1)) << c.name;
  EXPECT_EQ(recorder_.outcomes[0].code, c.rc) << c.name;
  OnCaller([&] {
    EXPECT_EQ(command_->last_field.control_code, c.code) << c.name;
    EXPECT_EQ(command_->last_field.control_arg, c.arg) << c.name;
  });
}
INSTANTIATE_TEST_SUITE_P(All, JsonErrors,
                         ::testing::Combine(::testing::ValuesIn(kErrors),
                                            ::testing::Values(HUB_TYPE_ANTI_HIJACK, HUB_TYPE_HTTP_HIJACK_AES)));

TEST_F(JsonTransports, HijackAesSendsHexAndReadsItsReply) {
  FakeHub hub;
  hub.SetAesKey(kKeyText);
  hub.SetPathHandler("/cdn/query", [](const fake_hub::Request& r) { return fake_hub::Reply{0, "ok:" + r.plain.substr(0, 5)}; });
  Make(HUB_TYPE_HTTP_HIJACK_AES, "hub.test", hub.port());
  ASSERT_EQ(Send(std::string(32, 'a')), 0);
  ASSERT_TRUE(Outcomes(1));
  ASSERT_TRUE(recorder_.outcomes[0].success) << recorder_.outcomes[0].code;
  EXPECT_EQ(recorder_.outcomes[0].reply.substr(0, 8), "ok:aaaaa");
  EXPECT_EQ(recorder_.outcomes[0].reply.size(), 16u);
  fake_hub::Request r = hub.LastRequest();
  EXPECT_EQ(r.form, fake_hub::Form::kHexAes);
  EXPECT_EQ(r.body.size(), 64u);
  std::string cipher;
  ASSERT_TRUE(fake_hub::Ecb(kKeyText, std::string(32, 'a'), true, false, &cipher));
  EXPECT_EQ(r.body, fake_hub::Hex(cipher));
  ASSERT_EQ(Send(std::string(33, 'a')), 0);
  ASSERT_TRUE(Outcomes(2));
  EXPECT_EQ(hub.LastRequest().body.size(), 96u);
}

TEST_F(JsonTransports, HijackAesDropsUndecodableRepliesAndResendsOnItsTimer) {
  FakeHub hub;
  hub.SetAesKey(kKeyText);
  hub.SetPathHandler("/cdn/query", [](const fake_hub::Request&) { return fake_hub::Reply{298, "ABC", true}; });
  Make(HUB_TYPE_HTTP_HIJACK_AES, "hub.test", hub.port());
  OnCaller([&] {
    command_->params[HUB_PARAM_RETRY_COUNT] = 1;
    command_->params[HUB_PARAM_TIMEOUT] = 2;
  });
  ASSERT_EQ(Send("{}"), 0);
  ASSERT_TRUE(hub.WaitForRequests(1));
  Advance(1990);
  EXPECT_EQ(hub.Requests().size(), 1u);
  ASSERT_EQ(OutcomeCount(), 0u) << recorder_.outcomes[0].success << " " << recorder_.outcomes[0].code << " ["
                                << recorder_.outcomes[0].reply << "] " << hub.Requests().size();  // odd hex: dropped
  Advance(10);
  ASSERT_TRUE(hub.WaitForRequests(2));
  Advance(2990);  // the second wait is one second longer
  ASSERT_EQ(OutcomeCount(), 0u) << recorder_.outcomes[0].code << " [" << recorder_.outcomes[0].reply << "] "
                                << hub.Requests().size();
  Advance(10);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_TIMEOUT);
}

TEST_F(JsonTransports, ParameterKeys) {
  OnCaller([&] {
    HubClientHttpHijackAes h("hub.test", 80, 1);
    EXPECT_EQ(h.SetParam(HUB_PARAM_AES, 1), HUB_ERR_BAD_PARAM_KEY);
    EXPECT_FALSE(h.CanReuse());
    EXPECT_EQ(h.Retry(3, 3), 0);
    HubClientAntiHijack a("hub.test", 80, 1);
    EXPECT_EQ(a.SetParam(HUB_PARAM_RSA, 1), HUB_ERR_BAD_PARAM_KEY);
    EXPECT_EQ(a.GetStatus(), 298);
    HubClientHttpAes s("hub.test", 80, 1);
    EXPECT_EQ(s.SetParam(HUB_PARAM_RSA, 1), 0);
    EXPECT_EQ(s.GetCurStateDescription(), "");
  });
}

}  // namespace
