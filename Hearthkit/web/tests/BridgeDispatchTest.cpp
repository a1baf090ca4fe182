// The native dispatch: malformed bodies and refused tokens get no reply, an unknown
// handler gets -999, and a callback id comes back exactly as the page sent it.
#include "Hearthkit/web/BridgeMessage.h"
#include "fakes/HkWebFixture.h"

namespace {

struct DecodeCase {
  const char* json;
  bool ok;
  const char* handler;
  const char* callbackId;  // nullptr: none
  bool hasData;
};
const DecodeCase kDecodeCases[] = {
    {R"({"handler":"h","callbackId":"c","data":null})", true, "h", "c", true},
    {R"({"handler":"h"})", true, "h", nullptr, false},
    {R"({"handler":"h","callbackId":5})", true, "h", nullptr, false},  // a number is no callback id
    {R"({"handler":5,"callbackId":"c"})", false, "", nullptr, false},
    {R"({"callbackId":"c"})", false, "", nullptr, false},
    {R"(["handler"])", false, "", nullptr, false},
    {R"("handler")", false, "", nullptr, false},
    {R"({"handler":"h","handler":"g"})", false, "", nullptr, false},  // duplicate keys
    {R"({"handler":"h"} 1)", false, "", nullptr, false},               // trailing text
    {R"({"handler":"h",})", false, "", nullptr, false},
    {"", false, "", nullptr, false},
};

class BridgeDecode : public ::testing::TestWithParam<DecodeCase> {};

}  // namespace

TEST_P(BridgeDecode, Decodes) {
  const DecodeCase& c = GetParam();
  HkBridgeCall call;
  ASSERT_EQ(HkDecodeBridgeMessage(c.json, &call), c.ok) << c.json;
  if (!c.ok) return;
  EXPECT_EQ(call.handler, c.handler);
  EXPECT_EQ(call.callbackId.has_value(), c.callbackId != nullptr);
  if (c.callbackId != nullptr) {
    EXPECT_EQ(*call.callbackId, c.callbackId);
  }
  EXPECT_EQ(call.data.has_value(), c.hasData);
}
INSTANTIATE_TEST_SUITE_P(All, BridgeDecode, ::testing::ValuesIn(kDecodeCases));

TEST(BridgeDecodeLimits, DepthAndSize) {
  HkBridgeCall call;
  auto nested = [](int depth) {
    return R"({"handler":"h","data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(HkDecodeBridgeMessage(nested(kHkBridgeMessageMaxDepth - 2), &call));
  EXPECT_FALSE(HkDecodeBridgeMessage(nested(kHkBridgeMessageMaxDepth + 1), &call));
  EXPECT_FALSE(HkDecodeBridgeMessage(nested(100000), &call));  // no stack overflow
  const std::string head = R"({"handler":"h","data":")", tail = "\"}";
  const std::string fits = head + std::string(kHkBridgeMessageMaxBytes - head.size() - tail.size(), 'x') + tail;
  EXPECT_TRUE(HkDecodeBridgeMessage(fits, &call));
  EXPECT_FALSE(HkDecodeBridgeMessage(head + std::string(kHkBridgeMessageMaxBytes, 'x') + tail, &call));
}

class BridgeDispatch : public HkWebTest {
 protected:
  // Posts raw messages with the page's own token and counts the replies the page got.
  std::shared_ptr<WebViewController> CountingPage() {
    auto c = Make();
    EXPECT_TRUE(Load(c, Serve("page.html", Page())));
    Eval(c,
         "var replies = 0; var ran = 0; var b = WebViewJavascriptBridge; var inner = b.callbackHandler;"
         "b.callbackHandler = function (m) { replies++; inner(m); };"
         "var real = window.webkit.messageHandlers.bridge; var orig = real.postMessage.bind(real); var tok;"
         "real.postMessage = function (m) { tok = m.token; }; b.callHandler('x'); real.postMessage = orig;"
         "function post(m) { if (m !== null && typeof m === 'object' && !Array.isArray(m)) m.token = tok; orig(m); }"
         "0");
    return c;
  }
};

TEST_F(BridgeDispatch, MalformedMessagesGetNoReply) {
  auto c = CountingPage();
  for (const char* body : {"{callbackId: 'c1', data: {}}", "{callbackId: 'c2', handler: 5}", "{callbackId: 'c3', handler: null}",
                           "'getUserInfo'", "[1, 2]", "5", "null", "{callbackId: 'c4', handler: ['getUserInfo']}"}) {
    SCOPED_TRACE(body);
    Eval(c, std::string("post(") + body + "); 0");
  }
  // The page's own message with a function: JSON cannot carry it, so nothing arrives.
  Eval(c, "orig(function () {}); 0");
  ASSERT_TRUE(Call(c, "getPlatformInfo").has_value());  // every earlier message has been handled
  EXPECT_EQ(EvalValue(c, "replies"), 2);                // the two calls of Call() alone
}

TEST_F(BridgeDispatch, UnknownHandlerIsAnsweredWithItsName) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  for (const char* name : {"nope", "getuserinfo", "", "openWindow "}) {
    SCOPED_TRACE(name);
    auto reply = Call(c, name, "{}");
    ASSERT_TRUE(reply);
    EXPECT_TRUE((*reply)["data"].isNull());
    EXPECT_EQ((*reply)["error"]["code"], -999);
    EXPECT_EQ((*reply)["error"]["message"],
              std::string("<error> -") + name + ", this handler does not support, please check it out!");
  }
  // Without a callback id nothing comes back.
  auto d = CountingPage();
  Eval(d, "post({handler: 'nope'}); 0");
  ASSERT_TRUE(Call(d, "getPlatformInfo").has_value());
  EXPECT_EQ(EvalValue(d, "replies"), 2);
}

// An id with a quote, a backslash, a line terminator or script-looking text reaches the
// page's callbackHandler unchanged, and nothing else runs.
TEST_F(BridgeDispatch, HostileCallbackIdsComeBackUnchanged) {
  auto c = CountingPage();
  Eval(c, "var ids = []; b.callbackHandler = function (m) { replies++; ids.push(m.callbackId); }; 0");
  const char* ids[] = {
      R"(a"b)", R"(a\b)", "a\u2028b\u2029c", "a\nb\rc", R"("}); ran = 1; ({")", "</script><script>ran=1</script>",
      R"(\"); ran = 1; //)",
  };
  for (const char* id : ids) Eval(c, "post({handler: 'nope', callbackId: " + HkQuote(id) + "}); 0");
  ASSERT_TRUE(PumpUntil([&] { return EvalValue(c, "replies").asUInt() == std::size(ids); }));
  Json::Value got = EvalValue(c, "ids");
  ASSERT_EQ(got.size(), std::size(ids));
  for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(got[static_cast<int>(i)], ids[i]) << i;
  EXPECT_EQ(EvalValue(c, "ran"), 0);
}

// Replies carry any text the handlers give (here stored configuration) as data.
TEST_F(BridgeDispatch, ReplyDataWithLineTerminatorsAndScriptText) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  Eval(c, "var ran = 0; 0");
  const std::string value = "x\u2028y</script>\"); ran = 1; //";
  auto set = Call(c, "setConfig", "{v: " + HkQuote(value) + "}");
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["data"]["v"], value);
  auto got = Call(c, "getConfig", "{key: 'v'}");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["v"], value);
  EXPECT_EQ(EvalValue(c, "ran"), 0);
}
