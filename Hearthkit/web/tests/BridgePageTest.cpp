// The page side of the bridge in a real page: ids, the shared counter, error-first
// replies, one reply per call, listeners and arguments of the wrong type.
#include <gmock/gmock.h>

#include "fakes/HkWebFixture.h"

class BridgePage : public HkWebTest {};

TEST_F(BridgePage, CallIdsShareTheCounterWithListeners) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  // The page's own posts are caught by wrapping postMessage before the calls.
  Json::Value ids = EvalValue(c,
      "var posted = []; var real = window.webkit.messageHandlers.bridge;"
      "var b = WebViewJavascriptBridge;"
      "var orig = real.postMessage.bind(real);"
      "real.postMessage = function (m) { posted.push(m); };"
      "b.callHandler('getUserInfo', function () {});"
      "b.callHandler('getUserInfo');"
      "var l = b.addEventListener('skinChange', function () {});"
      "b.callHandler('x', 1);"
      "real.postMessage = orig;"
      "[posted[0].callbackId, posted[1].callbackId, l, posted[2].callbackId, posted[0].data, posted[2].data,"
      " posted[0].handler, Object.keys(b).sort().join(',')]");
  ASSERT_TRUE(ids.isArray()) << Eval(c, "1");
  EXPECT_THAT(ids[0].asString(), testing::MatchesRegex("cb_1_[0-9a-z]{10}"));
  EXPECT_THAT(ids[1].asString(), testing::MatchesRegex("cb_2_[0-9a-z]{10}"));
  EXPECT_THAT(ids[2].asString(), testing::MatchesRegex("cb3[0-9a-z]{10}"));
  EXPECT_THAT(ids[3].asString(), testing::MatchesRegex("cb_4_[0-9a-z]{10}"));
  EXPECT_TRUE(ids[4].isNull());  // a function in the data place is the reply function
  EXPECT_EQ(ids[5], 1);
  EXPECT_EQ(ids[6], "getUserInfo");
  EXPECT_EQ(ids[7], "addEventListener,callEvent,callHandler,callbackHandler,removeEventListener");
}
