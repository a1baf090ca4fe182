// The flow-control (remote settings) query over the AES HTTP transport against the
// fake hub, which deciphers with its own cipher under the product's default key, and
// its reply reader on its own.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_flow_ctrl_hub.h"
#include "fake_hub_cipher.h"
#include "engine/res_query/ProtocolFlowCtrlQuery.h"
#include "engine/res_query/SettingQueryBridge.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/hub_aes_keys.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"

namespace {

using fake_hub::FakeHub;
using hub_cmd_test::Listener;
using net_test::WaitUntil;

struct ReplyRow {
  const char* name;
  std::string text;  // the deciphered reply, zero padding and all
  int32_t rc;
  const char* content;  // styled content expected on success, compared as JSON
};

const ReplyRow kReplies[] = {
    {"ret_0", R"({"ret":0,"msg":"ok","content":{"server":{"query_hub_port":9}}})", 0, R"({"server":{"query_hub_port":9}})"},
    {"ret_0_with_padding", std::string(R"({"ret":0,"content":[1]})") + std::string(9, '\0'), 0, "[1]"},
    {"ret_absent_reads_as_0", R"({"content":{"a":1}})", 0, R"({"a":1})"},
    {"no_content", R"({"ret":0})", 0, "null"},
    {"ret_1", R"({"ret":1,"msg":"busy","content":{}})", -1, nullptr},
    {"ret_text", R"({"ret":"0","content":{}})", -1, nullptr},
    {"array", "[0,1]", -1, nullptr},
    {"not_json", "ok", -1, nullptr},
    {"empty", "", -1, nullptr},
    // Text after the first zero byte is padding, whatever it holds.
    {"text_after_the_zero", std::string(R"({"ret":0,"content":2})") + '\0' + "}garbage", 0, "2"},
    {"zero_before_the_object_ends", std::string(R"({"ret":0,)") + '\0' + R"("content":2})", -1, nullptr},
};

class FlowCtrlReply : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(FlowCtrlReply, ReadsTheTextWithinItsLength) {
  const ReplyRow& row = GetParam();
  // An exactly sized heap copy: a read past it is a sanitizer error.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[row.text.size() + 1]);
  std::memcpy(bytes.get(), row.text.data(), row.text.size());
  Json::Value content;
  EXPECT_EQ(ParseFlowCtrlReply(row.text.empty() ? nullptr : bytes.get(), row.text.size(), content), row.rc);
  if (row.rc == 0) {
    Json::Value expect;
    ASSERT_TRUE(Json::Reader().parse(row.content, expect));
    EXPECT_EQ(content, expect);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FlowCtrlReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply of a full cipher block with no zero byte: the reader stops at its length.
TEST(FlowCtrlReplyBounds, AReplyWithoutAZeroByteEndsAtItsLength) {
  const std::string text = R"({"ret":0,"content":12345})";  // 25 bytes
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[text.size()]);
  std::memcpy(bytes.get(), text.data(), text.size());
  Json::Value content;
  ASSERT_EQ(ParseFlowCtrlReply(bytes.get(), text.size(), content), 0);
  EXPECT_EQ(content.asInt(), 12345);
}

class FlowCtrlQueryTest : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    hub_.SetAesKey(fake_hub::FlowCtrlKey());
    SetSetting("server", "ctrl_host", "ctrl.test");
    SetSetting("server", "ctrl_port", hub_.port());
  }
  void TearDown() override {
    OnCaller([&] { cmd_.reset(); });
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; })) << "a connection was left behind";
    HubFixture::TearDown();
  }
  // Sends a query with request as its body; the return code of QueryFlowCtrl.
  int32_t Ask(const Json::Value& request) {
    int32_t rc = -2;
    OnCaller([&] {
      if (!cmd_)
        cmd_ = std::make_unique<ProtocolFlowCtrlQuery>(&listener_);
      QueryCtrlInfoParam param;
      param.m_value = request;
      rc = cmd_->QueryFlowCtrl(&param);
    });
    return rc;
  }
  bool Results(int n) {
    return WaitUntil([&] {
      int got = 0;
      OnCaller([&] { got = listener_.results(); });
      return got >= n;
    });
  }
  void Answer(const std::string& reply) {
    hub_.SetPathHandler("/query", [reply](const fake_hub::Request&) { return fake_hub::Reply{0, reply}; });
  }

  FakeHub hub_;
  Listener listener_;
  std::unique_ptr<ProtocolFlowCtrlQuery> cmd_;
};

TEST_F(FlowCtrlQueryTest, SendsTheStyledRequestAndDeliversTheContent) {
  Answer(R"({"ret":0,"msg":"ok","content":{"server":{"query_hub_host":"q.test"}}})");
  Json::Value request;
  request["peerid"] = "PEER0123456789AB";
  request["version"] = "4.0907.460.9";
  ASSERT_EQ(Ask(request), 0);
  ASSERT_TRUE(Results(1));
  OnCaller([&] {
    ASSERT_EQ(listener_.successes, 1) << (listener_.codes.empty() ? 0 : listener_.codes[0]);
    auto* reply = static_cast<FlowCtrlQueryResponse*>(listener_.replies.at(0));
    EXPECT_EQ(reply->m_value["server"]["query_hub_host"].asString(), "q.test");
  });
  const fake_hub::Request r = hub_.LastRequest();
  EXPECT_EQ(r.path, "/query");
  EXPECT_EQ(r.form, fake_hub::Form::kHttpAes);
  EXPECT_FALSE(r.decipher_failed);
  // The styled text without a terminating zero, then the cipher's zero padding.
  const std::string styled = request.toStyledString();
  ASSERT_GE(r.plain.size(), styled.size());
  EXPECT_EQ(r.plain.substr(0, styled.size()), styled);
  EXPECT_EQ(r.plain.size(), (styled.size() + 15) / 16 * 16);
  EXPECT_EQ(r.plain.find_first_not_of('\0', styled.size()), std::string::npos);
}

TEST_F(FlowCtrlQueryTest, FailuresReachTheListener) {
  struct Row {
    const char* name;
    std::string reply;
  };
  const Row rows[] = {{"ret_1", R"({"ret":1,"msg":"no","content":{}})"}, {"array", "[1]"}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer(row.reply);
    ASSERT_EQ(Ask(Json::Value(Json::objectValue)), 0);
    ASSERT_TRUE(Results(++n));
    OnCaller([&] { EXPECT_EQ(listener_.codes.back(), -1); });
  }
  OnCaller([&] { EXPECT_EQ(listener_.successes, 0); });
}

// The listener may keep the first record while the second answer arrives: each
// answer comes in a record of its own.
TEST_F(FlowCtrlQueryTest, TwoSuccessesInARowWhileTheFirstRecordIsHeld) {
  Answer(R"({"ret":0,"content":{"n":1}})");
  ASSERT_EQ(Ask(Json::Value(Json::objectValue)), 0);
  ASSERT_TRUE(Results(1));
  Answer(R"({"ret":0,"content":{"n":2}})");
  ASSERT_EQ(Ask(Json::Value(Json::objectValue)), 0);
  ASSERT_TRUE(Results(2));
  OnCaller([&] {
    ASSERT_EQ(listener_.successes, 2);
    auto* first = static_cast<FlowCtrlQueryResponse*>(listener_.replies.at(0));
    auto* second = static_cast<FlowCtrlQueryResponse*>(listener_.replies.at(1));
    EXPECT_NE(first, second);
    EXPECT_EQ(first->m_value["n"].asInt(), 1);
    EXPECT_EQ(second->m_value["n"].asInt(), 2);
  });
}

TEST_F(FlowCtrlQueryTest, NoReplyWithinEightSecondsIsATimeOut) {
  hub_.fault = fake_hub::Fault::kSilent;
  ASSERT_EQ(Ask(Json::Value(Json::objectValue)), 0);
  ASSERT_TRUE(hub_.WaitForRequests(1));
  Advance(7990);
  OnCaller([&] { EXPECT_EQ(listener_.results(), 0); });
  Advance(10);
  ASSERT_TRUE(Results(1));
  OnCaller([&] { EXPECT_EQ(listener_.codes.at(0), HUB_ERR_TIMEOUT); });
  hub_.fault = fake_hub::Fault::kNone;
}

// Settings that cannot make a request send nothing and say why at once.
TEST_F(FlowCtrlQueryTest, SettingsThatMakeNoRequest) {
  struct Row {
    const char* name;
    const char* key;
    Json::Value value;
    int32_t rc;
  };
  const Row rows[] = {
      {"key_too_short", "ctrl_aes_key", "e66080a0ee6f0e54c3dee0a8509b5d0", HUB_ERR_AES_ENCRYPT},
      {"key_not_hex", "ctrl_aes_key", "g66080a0ee6f0e54c3dee0a8509b5d0d", HUB_ERR_AES_ENCRYPT},
      {"key_too_long", "ctrl_aes_key", "e66080a0ee6f0e54c3dee0a8509b5d0d00", HUB_ERR_AES_ENCRYPT},
      {"port_0", "ctrl_port", 0, HUB_ERR_NO_CLIENT},
      {"port_above_65535", "ctrl_port", 65536 + 80, HUB_ERR_NO_CLIENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetSetting("server", "ctrl_aes_key", kFlowCtrlAesKeyHex);
    SetSetting("server", "ctrl_port", hub_.port());
    SetSetting("server", row.key, row.value);
    OnCaller([&] { cmd_.reset(); });
    EXPECT_EQ(Ask(Json::Value(Json::objectValue)), row.rc);
  }
  OnCaller([&] { EXPECT_EQ(listener_.results(), 0); });
  EXPECT_TRUE(hub_.Requests().empty());
}

// A key of the deployment's own, set as a setting, is the one the body is enciphered
// with.
TEST_F(FlowCtrlQueryTest, AKeySettingReplacesTheDefault) {
  const char* own = "00112233445566778899aabbccddeeff";
  SetSetting("server", "ctrl_aes_key", own);
  std::string own_key;
  ASSERT_TRUE(fake_hub::Unhex(own, &own_key));
  hub_.SetAesKey(own_key);
  Answer(R"({"ret":0,"content":"own key"})");
  ASSERT_EQ(Ask(Json::Value(Json::objectValue)), 0);
  ASSERT_TRUE(Results(1));
  OnCaller([&] { EXPECT_EQ(listener_.successes, 1); });
  EXPECT_FALSE(hub_.LastRequest().decipher_failed);
}

// The settings manager's command: the bridge hands the content over and counts a
// failure as one.
TEST_F(FlowCtrlQueryTest, TheSettingsBridgeDeliversTheContent) {
  struct SettingsListener : ISettingQueryListener {
    void OnQuerySuccess(ISettingQuery*, const Json::Value* content) override { contents.push_back(*content); }
    void OnQueryFailed(ISettingQuery*, int32_t code) override { codes.push_back(code); }
    std::vector<Json::Value> contents;
    std::vector<int32_t> codes;
  } settings;
  std::unique_ptr<ISettingQuery> query;
  Answer(R"({"ret":0,"content":{"server":{"query_hub_port":8081}}})");
  OnCaller([&] {
    query.reset(MakeSettingQueryCommand(&settings));
    EXPECT_EQ(query->QueryFlowCtrl(Json::Value(Json::objectValue)), 0);
  });
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    OnCaller([&] { n = settings.contents.size() + settings.codes.size(); });
    return n > 0;
  }));
  OnCaller([&] {
    ASSERT_EQ(settings.contents.size(), 1u);
    EXPECT_EQ(settings.contents[0]["server"]["query_hub_port"].asInt(), 8081);
    query.reset();
  });
}

}  // namespace
