// The three events the native side pushes to the page, each queued on the main loop
// with the controller held weakly.
#include "fakes/HkWebFixture.h"

class BridgeEvents : public HkWebTest {
 protected:
  std::shared_ptr<WebViewController> Listening() {
    auto c = Make();
    EXPECT_TRUE(Load(c, Serve("page.html", Page())));
    Eval(c, "var got = []; ['skinChange', 'userChange', 'windowClose'].forEach(function (n) {"
            " WebViewJavascriptBridge.addEventListener(n, function (e) {"
            "  got.push([n, e]); window.webkit.messageHandlers.hktest.postMessage({n: n}); }); }); 0");
    return c;
  }
};

TEST_F(BridgeEvents, SkinUserAndWindowEvents) {
  auto c = Listening();
  host->answers["skinIdentifier"] = "com.example.plugin.skin.coolblack";
  c->onSkinChange();
  host->answers["skinIdentifier"] = "changed later";  // read when the entry is called
  struct UserCase {
    const char* userInfo;
    const char* event;
  };
  const UserCase users[] = {
      {R"({"state": 2})", R"({"state": 2})"},
      {R"({"state": "2"})", "{}"},
      {R"({"state": 2.5})", "{}"},
      {R"({"other": 1})", "{}"},
      {"null", "{}"},
      {"[2]", "{}"},
  };
  for (const UserCase& u : users) {
    HkNotification n;
    n.name = "userChange";
    HkParseBridgeJson(u.userInfo, &n.userInfo);
    c->onUserStatusDidChange(n);
  }
  c->onWindowClose(7);
  // Queued, never sent inside the caller's stack.
  EXPECT_EQ(EvalValue(c, "got.length"), 0);
  ASSERT_TRUE(WaitMessages(c, 1 + std::size(users) + 1));
  Json::Value got = EvalValue(c, "got");
  ASSERT_EQ(got.size(), 1 + std::size(users) + 1);
  EXPECT_EQ(got[0][0], "skinChange");
  EXPECT_EQ(got[0][1]["skinId"], "com.example.plugin.skin.coolblack");
  for (size_t i = 0; i < std::size(users); ++i) {
    SCOPED_TRACE(users[i].userInfo);
    Json::Value expected;
    HkParseBridgeJson(users[i].event, &expected);
    EXPECT_EQ(got[static_cast<int>(i + 1)][0], "userChange");
    EXPECT_EQ(got[static_cast<int>(i + 1)][1], expected);
  }
  EXPECT_EQ(got[static_cast<int>(std::size(users) + 1)][1]["windowId"], 7);
}

// A controller gone before the queued work runs, or one whose view was never made,
// sends nothing and touches nothing (the sanitizer builds check the memory).
TEST_F(BridgeEvents, GoneOrViewlessControllersSendNothing) {
  {
    auto gone = WebViewController::create();
    gone->setHost(host);
    gone->onSkinChange();
    HkNotification n;
    gone->onUserStatusDidChange(n);
    gone->onWindowClose(3);
  }
  auto viewless = WebViewController::create();
  viewless->onSkinChange();  // no host: nothing to read
  viewless->onWindowClose(4);
  viewless->dispatchMessage("cb_1_x", Json::Value(Json::objectValue), std::nullopt);
  viewless->loadPage("https://127.0.0.1:1/never");
  HkRender::Pump();
  EXPECT_EQ(viewless->webView(), nullptr);
  // A controller released with its page loaded and events still queued.
  auto c = Listening();
  c->onSkinChange();
  c->onWindowClose(5);
  TearDown();
  HkRender::Pump();
}

// The host is held weakly: a controller does not keep it alive.
TEST_F(BridgeEvents, TheHostIsNotKeptAlive) {
  auto c = Make();
  std::weak_ptr<HkFakeHost> weak = host;
  host.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(c->host(), nullptr);
}
