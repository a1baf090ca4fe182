/*
 * Tests the transport that sends hub packets through the access gateway instead of its own socket.
 * A fake access client records each call, and the test plays the gateway by answering a call by
 * its task id on the caller thread. Replies are enciphered as the hub would do it, so the whole
 * path back to the command is covered, along with retries, cancelling and refused parameters.
 */
#include "engine/res_query/transport/HubClientZVUAGC.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeAccessClient.h"
#include "FakeHub.h"
#include "engine/res_query/hub_errno.h"
#include "fake_hub_cipher.h"
#include "hub_test_fixture.h"
#include "test_hub_command.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using fake_hub::FakeAccessClient;
using hub_test::ClassicPacket;
using hub_test::TestHubCommand;
using net_test::WaitUntil;

class ZvuagcTest : public hub_test::CommandFixture {
 protected:
  // The base fixture has to be up first, since OnCaller and the recorder are used here. Service 1
  // and operation 4 are what the first test sees as phub and is_online.
  void SetUp() override {
    CommandFixture::SetUp();
    ZvuagcParserContainer::CreateInstance();
    OnCaller([&] {
      command_ = std::make_unique<TestHubCommand>(&recorder_, HUB_TYPE_ZVUAGC, "hub.test", 80);
      command_->params[HUB_PARAM_ZVUAGC_SERVICE] = 1;
      command_->params[HUB_PARAM_ZVUAGC_OPERATION] = 4;
      // One retry means two gateway calls in all before a failure reaches the command.
      command_->params[HUB_PARAM_RETRY_COUNT] = 1;
    });
  }
  // The hub's reply to the last gateway request, enciphered as the hub would.
  std::string HubReply(const std::string& request_body) {
    // The reply is built from the request it answers, so the request body has to be deciphered
    // first.
    std::string plain;
    EXPECT_TRUE(fake_hub::AesModeDecrypt(request_body, &plain));
    fake_hub::Request r;
    r.plain = plain;
    return fake_hub::AesModeEncrypt(fake_hub::FakeHub::ClassicReply(r, 0x42, 1, "online"), true);
  }

  FakeAccessClient client_;
};

TEST_F(ZvuagcTest, SendsTheEncipheredPacketAsAGatewayRequest) {
  const std::string plain = ClassicPacket("is it online?");
  ASSERT_EQ(Send(plain), 0);
  ASSERT_EQ(client_.Calls().size(), 1u);
  FakeAccessClient::Call call = client_.Calls()[0];
  EXPECT_FALSE(call.dns);
  EXPECT_EQ(call.host, "hub.test");
  EXPECT_EQ(call.service, "phub");
  EXPECT_EQ(call.interface_name, "is_online");
  EXPECT_EQ(call.interface_version, "v1.0");
  EXPECT_EQ(call.channel_type, 1);
  EXPECT_EQ(call.body, fake_hub::AesModeEncrypt(plain, true));  // the packet without an HTTP head
  OnCaller([&] { client_.AnswerCommunication(call.task_id, HubReply(call.body), 0); });
  ASSERT_TRUE(Outcomes(1));
  EXPECT_TRUE(recorder_.outcomes[0].success);
  EXPECT_EQ(recorder_.outcomes[0].reply, "online");
  // The answered request must not leave its parser behind in the container.
  EXPECT_EQ(ZvuagcParserContainer::Count(), 0u);
}

TEST_F(ZvuagcTest, ErrorsAreRetriedOnTheTimerThenReported) {
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  uint64_t first = client_.Calls().at(0).task_id;
  // The gateway's error only ends this attempt. The resend waits for the 8000 ms timer and gets a
  // task id of its own, so the second answer must use the new one.
  OnCaller([&] { client_.AnswerCommunication(first, "", 1007); });
  EXPECT_EQ(OutcomeCount(), 0u);  // one retry is left: the timer resends
  Advance(8000);
  ASSERT_EQ(client_.Calls().size(), 2u);
  uint64_t second = client_.Calls().at(1).task_id;
  OnCaller([&] { client_.AnswerCommunication(second, "", 1007); });
  ASSERT_TRUE(Outcomes(1));
  // With the retry spent, the gateway's own code reaches the command unchanged.
  EXPECT_EQ(recorder_.outcomes[0].code, 1007);
  OnCaller([&] { EXPECT_EQ(command_->GetClientStateDescription(), "SHUB: ZVUAGC_ERROR"); });
}

TEST_F(ZvuagcTest, AnAnswerAfterStopIsDropped) {
  ASSERT_EQ(Send(ClassicPacket("x")), 0);
  FakeAccessClient::Call call = client_.Calls().at(0);
  OnCaller([&] { command_->TakeBackHubClient(); });
  EXPECT_TRUE(client_.Calls().at(0).cancelled);
  // The late answer is a valid one, so only the stop can be the reason that it is dropped.
  OnCaller([&] { client_.AnswerCommunication(call.task_id, HubReply(call.body), 0); });
  // Far beyond the 8000 ms wait, so a timer left running after the stop would show up as an
  // outcome or a retry.
  Advance(100000);
  EXPECT_EQ(OutcomeCount(), 0u);
}

TEST_F(ZvuagcTest, KeysAndRefusals) {
  OnCaller([&] {
    HubClientZVUAGC t("hub.test", 80, 1);
    // Operations run from 0 to 4 and services from 0 to 1, so 5 and 2 are the first values past
    // each range.
    EXPECT_EQ(t.SetParam(HUB_PARAM_ZVUAGC_OPERATION, 5), HUB_ERR_BAD_PARAM_KEY);
    EXPECT_EQ(t.SetParam(HUB_PARAM_ZVUAGC_SERVICE, 2), HUB_ERR_BAD_PARAM_KEY);
    EXPECT_EQ(t.SetParam(HUB_PARAM_ZVUAGC_SERVICE, 0), 0);
    EXPECT_STREQ(t.CommunicationParam().service, "mshub");
    for (auto [value, name] : {std::pair{0, "query"}, {1, "report"}, {2, "delete"}, {3, "insert"}, {4, "is_online"}}) {
      EXPECT_EQ(t.SetParam(HUB_PARAM_ZVUAGC_OPERATION, value), 0);
      EXPECT_STREQ(t.CommunicationParam().interface_name, name);
    }
    EXPECT_EQ(t.SetParam(HUB_PARAM_RETRY_COUNT, 2), 0);  // the SHUB keys pass through
    EXPECT_TRUE(t.CanReuse());
  });
  // A call the gateway client refuses to start is returned from Send itself, with the client's
  // code, and is not left to the timer.
  client_.start_result = 1000;
  EXPECT_EQ(Send(ClassicPacket("x")), 1000);
}

}  // namespace
