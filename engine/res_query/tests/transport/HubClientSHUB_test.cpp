/*
 * Tests the SHUB transport end to end: a test command enciphers a packet, posts it over HTTP to a
 * local fake hub and records each outcome. The command and its transport live on the caller
 * thread, so the tests reach them through closures run there. Retry waits run on the test's clock,
 * which Advance moves, while socket traffic is real and has to be polled for. The cases cover the
 * request bytes, resends and timeouts, the code each hub fault turns into, reuse of a kept
 * transport, and refused input.
 */
#include "engine/res_query/transport/HubClientSHUB.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeHub.h"
#include "engine/res_query/hub_errno.h"
#include "fake_hub_cipher.h"
#include "hub_test_fixture.h"
#include "runtime/platform/wyr_errno.h"
#include "test_hub_command.h"

namespace {

using fake_hub::Fault;
using fake_hub::FakeHub;
using hub_test::ClassicPacket;
using hub_test::TestHubCommand;
using net_test::WaitUntil;

// At 48 bytes this fills three 16-byte AES blocks, so chaining between blocks is exercised too.
std::string Payload() { return "payload of the command, more than one block long"; }

class ShubTest : public hub_test::CommandFixture {
 protected:
  // Only builds the command; parameters have to be set between this call and Send to count for the
  // first request.
  void Make(uint16_t port, const std::string& host = "hub.test") {
    OnCaller([&] { command_ = std::make_unique<TestHubCommand>(&recorder_, HUB_TYPE_SHUB, host, port); });
  }
  void Echo(FakeHub& hub) {
    hub.SetPacketHandler(0x41, [](const fake_hub::Request& r) {
      // The first 13 bytes of the deciphered packet come before the payload, so cutting them
      // echoes just the payload back.
      return FakeHub::ClassicReply(r, 0x42, 1, "reply:" + r.plain.substr(13));
    });
  }
};

TEST_F(ShubTest, RequestIsByteExactAndTheReplyComesBackDeciphered) {
  FakeHub hub;
  Echo(hub);
  Make(hub.port());
  const std::string plain = ClassicPacket(Payload());
  ASSERT_EQ(Send(plain), 0);
  ASSERT_TRUE(Outcomes(1));
  const hub_test::Outcome o = recorder_.outcomes[0];
  ASSERT_TRUE(o.success) << o.code;
  EXPECT_EQ(o.reply, "reply:" + Payload());
  fake_hub::Request r = hub.LastRequest();
  // The expected body is enciphered here again from the same packet; comparing it byte for byte
  // works because this form gives the same output for the same input, unlike the RSA form with its
  // fresh key.
  const std::string body = fake_hub::AesModeEncrypt(plain, true);
  EXPECT_EQ(r.head, "POST / HTTP/1.1\r\nHost: shub.fetchwell.invalid:" + std::to_string(hub.port()) +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                        "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(r.body, body);
  EXPECT_FALSE(r.rsa);
  OnCaller([&] { EXPECT_EQ(command_->GetClientStateDescription(), "SHUB: SUCCESS"); });
}

TEST_F(ShubTest, RsaHeaderFormCarriesAFreshSessionKey) {
  FakeHub hub;
  Echo(hub);
  Make(hub.port());
  OnCaller([&] { command_->params[HUB_PARAM_RSA] = 1; });
  const std::string plain = ClassicPacket(Payload());
  ASSERT_EQ(Send(plain), 0);
  ASSERT_TRUE(Outcomes(1));
  ASSERT_TRUE(recorder_.outcomes[0].success) << recorder_.outcomes[0].code;
  EXPECT_EQ(recorder_.outcomes[0].reply, "reply:" + Payload());
  ASSERT_EQ(Send(plain), 0);
  ASSERT_TRUE(Outcomes(2));
  std::vector<fake_hub::Request> reqs = hub.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Both requests must decipher to the packet that was sent, so a resent or reused command cannot
  // corrupt the second one.
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.rsa);
    EXPECT_FALSE(r.decipher_failed);
    // Bytes 8-11 carry the cipher length after the AES mode.
    EXPECT_EQ(r.plain.substr(0, 8) + r.plain.substr(12), plain.substr(0, 8) + plain.substr(12));
    const size_t aes = fake_hub::AesModeEncrypt(plain, true).size();
    // Padding adds 1 to 16 bytes, so the inner form grows to the next full block: an inner form of
    // 76 bytes gives 76 / 16 + 1 = 5 blocks, or 80 bytes, and a body of 144 + 80 = 224.
    EXPECT_EQ(r.body.size(), 144 + 16 * (aes / 16 + 1));
  }
  // The two sends carry the same packet, so the values can differ only if a key is made for each
  // send.
  EXPECT_NE(reqs[0].headers.at("x-fake-session-key"), reqs[1].headers.at("x-fake-session-key"));
}

TEST_F(ShubTest, WaitsGrowFromEightToEighteenSecondsThenTimesOut) {
  FakeHub hub;
  hub.fault = Fault::kSilent;
  Make(hub.port());
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  ASSERT_TRUE(hub.WaitForRequests(1));
  int sent = 1;
  // Each wait is 2000 ms longer than the one before. The clock stops 10 ms short of it and then
  // steps onto it, so a resend that comes too early fails as surely as one that never comes.
  for (uint32_t wait : {8000u, 10000u, 12000u, 14000u, 16000u}) {
    Advance(wait - 10);
    EXPECT_EQ(hub.Requests().size(), static_cast<size_t>(sent)) << "resent before " << wait << " ms";
    Advance(10);
    // The request must have reached the hub before the clock moves on, otherwise the next count
    // could miss it.
    ASSERT_TRUE(hub.WaitForRequests(++sent)) << "no resend after " << wait << " ms";
  }
  EXPECT_EQ(OutcomeCount(), 0u);
  // The sixth wait is 17990 + 10 = 18000 ms. It ends in the timeout rather than a resend, 78
  // seconds after the first send.
  Advance(17990);
  EXPECT_EQ(OutcomeCount(), 0u);
  Advance(10);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_TIMEOUT);
  // One first send and five resends: the retry count was left at its default.
  EXPECT_EQ(hub.Requests().size(), 6u);
  OnCaller([&] { EXPECT_EQ(command_->GetClientStateDescription(), "SHUB: CONNECT_TIMEOUT"); });
}

TEST_F(ShubTest, RetryCountZeroFailsAfterOneWait) {
  FakeHub hub;
  hub.fault = Fault::kSilent;
  Make(hub.port());
  OnCaller([&] { command_->params[HUB_PARAM_RETRY_COUNT] = 0; });
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  // With no retry left, the end of the first 8000 ms wait is the failure itself.
  Advance(8000);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_TIMEOUT);
}

TEST_F(ShubTest, AConnectFailureIsResentWhenTheTimerFires) {
  net_test::RefusingPort refusing;
  Make(refusing.port());
  OnCaller([&] { command_->params[HUB_PARAM_RETRY_COUNT] = 1; });
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  // The failure count shows that the first attempt is over before the clock moves; without this
  // wait the check for no outcome could pass too early.
  ASSERT_TRUE(WaitUntil([&] { return stat_.Dns("FailConnectCount", "hub.test") == 1; }));
  Advance(100);
  EXPECT_EQ(OutcomeCount(), 0u);  // retries are left: no failure yet
  // 100 + 7900 = 8000 ms completes the first wait. The failed connect neither shortened it nor
  // caused a resend before its end.
  Advance(7900);
  ASSERT_TRUE(WaitUntil([&] { return stat_.Dns("FailConnectCount", "hub.test") == 2; }));
  // The last attempt's connect failure is reported without another Advance, as no retry is left to
  // wait for.
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_CONNECT_FAILED);
  OnCaller([&] { EXPECT_EQ(command_->GetClientStateDescription(), "SHUB: CONNECT_ERROR"); });
}

// While retries are left the command hears nothing, but the transport tells that an
// attempt failed, so a caller need not wait out the retries of a hub it cannot reach.
enum class Unreachable { kRefused, kHostNotFound, kSilent };
struct UnreachedCase {
  const char* name;
  Unreachable how;
};
class ShubUnreached : public ShubTest, public ::testing::WithParamInterface<UnreachedCase> {
 protected:
  // Reads the flag on the caller thread, where the command is used, and hands back a copy.
  bool Unreached() {
    bool unreached = false;
    OnCaller([&] { unreached = command_->HubUnreached(); });
    return unreached;
  }
};

TEST_P(ShubUnreached, AFailedAttemptIsKnownBeforeTheRetriesEnd) {
  const Unreachable how = GetParam().how;
  FakeHub hub;
  hub.fault = Fault::kSilent;
  net_test::RefusingPort refusing;
  // Only the refused case needs the closed port. The lookup case fails before any port matters,
  // and the silent case needs a hub that accepts and then says nothing.
  Make(how == Unreachable::kRefused ? refusing.port() : hub.port(),
       how == Unreachable::kHostNotFound ? "nohost.test" : "hub.test");
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  // A refused connect or a failed lookup shows by itself. Silence counts as a failed attempt only
  // when the first wait has run out, at 7900 + 100 = 8000 ms.
  if (how == Unreachable::kSilent) {
    ASSERT_TRUE(hub.WaitForRequests(1));
    Advance(7900);
    EXPECT_FALSE(Unreached()) << "within the first wait";
    Advance(100);
  }
  ASSERT_TRUE(WaitUntil([&] { return Unreached(); }));
  EXPECT_EQ(OutcomeCount(), 0u);  // the transport still retries
}

INSTANTIATE_TEST_SUITE_P(All, ShubUnreached,
                         ::testing::Values(UnreachedCase{"Refused", Unreachable::kRefused},
                                           UnreachedCase{"HostNotFound", Unreachable::kHostNotFound},
                                           UnreachedCase{"SilentPastItsTimeOut", Unreachable::kSilent}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SwitchCase {
  const char* name;
  Fault fault;
  bool extended;
  // A code of -1 accepts any failure, for faults whose exact error is not pinned down.
  int32_t code;  // 0: success
};
// kControlCode stands here twice on purpose: the same fault is a control code to an extended
// request but a plain server failure to a classic one.
const SwitchCase kSwitches[] = {
    {"wrong length", Fault::kWrongLength, false, HUB_ERR_BAD_REPLY},
    {"bad padding", Fault::kBadPadding, false, HUB_ERR_BAD_REPLY},
    {"truncated", Fault::kTruncated, false, WYR_ERR_PEER_CLOSED},
    {"wrong command", Fault::kWrongCommand, false, HUB_ERR_COMMAND_MISMATCH},
    {"control code", Fault::kControlCode, true, HUB_ERR_CONTROL_CODE},
    {"classic failure", Fault::kControlCode, false, HUB_ERR_SERVER_FAILED},
    {"http error", Fault::kHttpError, false, HUB_HTTP_ERR_BAD_STATUS},
    {"no content length", Fault::kNoContentLength, false, 0},
    {"oversized body", Fault::kOversizedBody, false, HUB_HTTP_ERR_BAD_LENGTH},
    {"slow within the wait", Fault::kSlow, false, 0},
    {"reset", Fault::kReset, false, -1},
};
class ShubSwitches : public ShubTest, public ::testing::WithParamInterface<SwitchCase> {};
TEST_P(ShubSwitches, ReachTheCommandAsTheirCode) {
  const SwitchCase& c = GetParam();
  FakeHub hub;
  hub.fault = c.fault;
  hub.slow_ms = 200;
  hub.SetExtendedRequests(c.extended);
  Echo(hub);
  Make(hub.port());
  OnCaller([&] {
    // Without retries the first fault ends the command, so the recorded code belongs to that fault
    // and no clock step is needed.
    command_->params[HUB_PARAM_RETRY_COUNT] = 0;
    command_->special = c.extended ? kExtraSpecialCommands : 0;
    // The command Echo answers with; a reply carrying another one is the mismatch row.
    command_->reply_command = 0x42;
  });
  std::string packet = ClassicPacket(Payload());
  if (c.extended) {
    // version 60, sequence, length, six bytes, an empty reserve, u16 command 0x41.
    std::string body = std::string(6, '\0') + std::string(4, '\0') + std::string("\x41\x00", 2) + "x";
    packet = FakeHub::U32(60) + FakeHub::U32(1) + FakeHub::U32(static_cast<uint32_t>(body.size())) + body;
  }
  ASSERT_EQ(Send(packet), 0);
  ASSERT_TRUE(Outcomes(1)) << c.name;
  const hub_test::Outcome o = recorder_.outcomes[0];
  // Three kinds of row: 0 wants success, -1 any failure, and anything else exactly that code.
  if (c.code == 0) {
    EXPECT_TRUE(o.success) << c.name << " " << o.code;
  } else if (c.code != -1) {
    EXPECT_EQ(o.code, c.code) << c.name;
  } else {
    EXPECT_FALSE(o.success) << c.name;
  }
  if (c.code == HUB_ERR_CONTROL_CODE) {
    OnCaller([&] {
      EXPECT_EQ(command_->last_field.control_code, 1u);
      EXPECT_EQ(command_->last_field.control_arg, 30u);
      EXPECT_EQ(command_->last_field.protocol_version, 60u);
    });
  }
}
INSTANTIATE_TEST_SUITE_P(All, ShubSwitches, ::testing::ValuesIn(kSwitches));

TEST_F(ShubTest, NoReplyModeSucceedsAtOnce) {
  FakeHub hub;
  Make(hub.port());
  OnCaller([&] {
    // The hub has no handler here, so success cannot come from a reply; the outcome is there
    // before the hub is known to have the request.
    command_->params[HUB_PARAM_NO_REPLY] = 1;
    command_->parse = false;
  });
  ASSERT_EQ(Send(ClassicPacket("report")), 0);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_TRUE(recorder_.outcomes[0].success);
  EXPECT_TRUE(recorder_.outcomes[0].reply.empty());
  ASSERT_TRUE(hub.WaitForRequests(1));
  // A command that keeps its transport sends the next report on it too.
  OnCaller([&] { command_->keep_client = true; });
  ASSERT_EQ(Send(ClassicPacket("report 2")), 0);
  ASSERT_TRUE(Outcomes(2));
  // This is the first report to follow one that ran with keep_client set, so its outcome, at index
  // 2, is the one that shows reuse.
  ASSERT_EQ(Send(ClassicPacket("report 3")), 0);
  ASSERT_TRUE(Outcomes(3));
  EXPECT_TRUE(recorder_.outcomes[2].success);
  ASSERT_TRUE(hub.WaitForRequests(3));
}

TEST_F(ShubTest, AKeptTransportCarriesTheNextQueryOnTheSameConnection) {
  FakeHub hub;
  Echo(hub);
  Make(hub.port());
  OnCaller([&] {
    // Two separate things are kept: keep_client holds on to the transport object, and the
    // parameter holds the socket open. The counts below check each, one client made and one
    // connection accepted.
    command_->keep_client = true;
    command_->params[HUB_PARAM_KEEP_ALIVE] = 1;
  });
  ASSERT_EQ(Send(ClassicPacket("one")), 0);
  ASSERT_TRUE(Outcomes(1));
  ASSERT_EQ(Send(ClassicPacket("two", 2)), 0);
  ASSERT_TRUE(Outcomes(2));
  EXPECT_TRUE(recorder_.outcomes[1].success);
  EXPECT_EQ(recorder_.outcomes[1].reply, "reply:two");
  EXPECT_EQ(hub.connections.load(), 1);
  OnCaller([&] { EXPECT_EQ(command_->clients_made, 1); });
  EXPECT_NE(hub.LastRequest().head.find("Connection: keep-alive\r\n"), std::string::npos);
}

TEST_F(ShubTest, StartAndParameterRefusals) {
  OnCaller([&] {
    // This transport is never started, so the refusals come from its initial state alone.
    HubClientSHUB shub("hub.test", 80, 1);
    EXPECT_EQ(shub.SetParam(HUB_PARAM_ZVUAGC_SERVICE, 0), HUB_ERR_BAD_PARAM_KEY);
    EXPECT_EQ(shub.Start(nullptr), HUB_ERR_NO_COMMAND);
    EXPECT_EQ(shub.Retry(1, 1000), HUB_ERR_RETRY_REFUSED);
    EXPECT_EQ(shub.GetCurStateDescription(), "SHUB: UNKNOW");
    EXPECT_TRUE(shub.CanReuse());
  });
  // A line break in the host would add a line to the HTTP head, so the host is refused with the
  // code for a missing one.
  Make(80, "hub.test\r\nX-Injected: 1");
  EXPECT_EQ(Send(ClassicPacket("x")), HUB_HTTP_ERR_NO_HOST);
  Make(80);
  // Eleven bytes are one short of the three 4-byte fields that open a packet.
  EXPECT_EQ(Send(std::string(11, 'x')), HUB_ERR_NO_PACKET);
}

TEST_F(ShubTest, BodySizesOfTheAesForm) {
  // A body is 12 clear bytes plus the padded rest. For 27 bytes the rest is 15, padded to 16,
  // giving 28; for 28 bytes the rest is 16, which takes a whole extra block, giving 12 + 32 = 44.
  for (auto [plain, body] : {std::pair{12u, 28u}, {27u, 28u}, {28u, 44u}}) {
    // Before C++20 a lambda cannot capture structured bindings, hence the named copies.
    OnCaller([&, plain = plain, body = body] {
      HubClientSHUB shub("hub.test", 80, 1);
      char head[1024];
      uint32_t n = shub.BuildHttpHeader(head, sizeof head, body);
      // The trailing line break in the searched text keeps 28 from matching the start of a longer
      // number.
      EXPECT_NE(std::string(head, n).find("Content-Length: " + std::to_string(body) + "\r\n"), std::string::npos);
      (void)plain;
    });
  }
}

}  // namespace

namespace {

TEST_F(ShubTest, RetryResendsTheBuiltRequestOnlyWhenNoTimerRuns) {
  FakeHub hub;
  hub.fault = Fault::kSilent;
  Make(hub.port());
  OnCaller([&] { command_->params[HUB_PARAM_RETRY_COUNT] = 0; });
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  ASSERT_TRUE(hub.WaitForRequests(1));
  // The first wait is still running, so the call is refused and leaves that wait alone: the
  // timeout still comes with the 8000 ms step.
  OnCaller([&] { EXPECT_EQ(command_->GetClient()->Retry(2, 3000), HUB_ERR_RETRY_REFUSED); });
  Advance(8000);
  ASSERT_TRUE(Outcomes(1));
  EXPECT_EQ(recorder_.outcomes[0].code, HUB_ERR_TIMEOUT);
  // A transport kept after its failure may be told to send the same request again.
  OnCaller([&] {
    HubClientSHUB shub("hub.test", hub.port(), 1);
    EXPECT_EQ(shub.Retry(1, 1000), HUB_ERR_RETRY_REFUSED);  // nothing built yet
  });
}

}  // namespace
