// What pages may not do: a frame of another site posting to the bridge, a page of an
// origin the host did not load reading the user's session, local programs through
// openURL, the host's own settings through "Preferences.".
#include "Hearthkit/utils/StringUtils.h"
#include "fakes/HkWebFixture.h"

class BridgeSecurity : public HkWebTest {};

// A frame of origin B inside A's page posts straight to the message handler, with no
// token and with guessed ones: nothing reaches a handler and the host is untouched.
TEST_F(BridgeSecurity, AnEmbeddedFrameCannotCallHandlers) {
  const std::string frame = Serve("forge.html", Page(
      "<script>"
      "var h = window.webkit.messageHandlers.bridge;"
      "h.postMessage({handler: 'showLoginWindow', callbackId: 'f1'});"
      "h.postMessage({handler: 'getUserInfo', callbackId: 'f2', token: ''});"
      "h.postMessage({handler: 'setConfig', callbackId: 'f3', data: {forged: 1}, token: 'guess'});"
      "h.postMessage({handler: 'trackEvent', data: {eventKey: 'k', att1: 'a'}, token: null});"
      "window.webkit.messageHandlers.hktest.postMessage({frame: typeof WebViewJavascriptBridge});"
      "</script>"), /*onB=*/true);
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("host.html", Page("<iframe src=" + HkQuote(frame) + "></iframe>"))));
  ASSERT_TRUE(WaitMessages(c, 1));
  EXPECT_EQ(Messages(c)[0]["frame"], "undefined");  // the bridge is in the top frame only
  ASSERT_TRUE(Call(c, "getPlatformInfo").has_value());  // the frame's posts came before this
  EXPECT_TRUE(host->calls.size() == 1 && host->calls[0] == "skinIdentifier") << host->calls.size();
  EXPECT_TRUE(host->events.empty());
  EXPECT_TRUE(Prefs().objectForKey("WebViewConfig").isNull());
}

// A page of origin B (reached by a link from A's page) gets no session facts; the
// settings can add B.
TEST_F(BridgeSecurity, UserInfoOnlyForTheHostsOrigins) {
  host->answers["sessionId"] = "secret-session";
  host->answers["jumpKey"] = "secret-jump";
  auto c = Make();
  const std::string other = Serve("other.html", Page(), /*onB=*/true);
  ASSERT_TRUE(Load(c, Serve("page.html", Page("<a id=l href=" + HkQuote(other) + ">b</a>"))));
  ASSERT_TRUE(Call(c, "getUserInfo").has_value());
  const int before = Finished(c);
  Eval(c, "document.getElementById('l').click(); 0");
  ASSERT_TRUE(WaitFinished(c, before + 1));
  ASSERT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(c->webView())), other);
  host->calls.clear();
  EXPECT_FALSE(Call(c, "getUserInfo").has_value());
  EXPECT_TRUE(host->calls.empty());
  // Other handlers still answer the page.
  EXPECT_TRUE(Call(c, "getPlatformInfo").has_value());
  // Nor may it open windows of its own origin.
  auto open = Call(c, "openWindow", "{url: " + HkQuote(other) + "}");
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["error"]["code"], -1);

  Json::Value origins(Json::arrayValue);
  origins.append(B().Url("/"));
  Prefs().setValue(origins, kHkBridgeOriginsKey);
  auto reply = Call(c, "getUserInfo");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"]["sessionId"], "secret-session");
}

TEST_F(BridgeSecurity, HostSettingsAndLocalProgramsAreOutOfReach) {
  Prefs().setBoolValue(true, "WebKitDeveloperExtras");
  Prefs().setValue(Json::Value("1234567890AB005V"), "PEERID");
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  for (const char* data : {"{key: 'Preferences.WebKitDeveloperExtras'}", "'Preferences.PEERID'"}) {
    auto reply = Call(c, "getConfig", data);
    ASSERT_TRUE(reply);
    EXPECT_LT((*reply)["error"]["code"].asInt(), 0) << data;
  }
  auto set = Call(c, "setConfig", "{'Preferences.WebKitDeveloperExtras': false, harmless: 1}");
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["error"]["code"], -1);
  EXPECT_EQ((*set)["error"]["message"], "parameter error");
  EXPECT_TRUE(Prefs().getBoolValue("WebKitDeveloperExtras", false));
  EXPECT_TRUE(Prefs().objectForKey("WebViewConfig").isNull());  // nothing of the call was written
  auto url = Call(c, "openURL", "{url: 'file:///usr/bin/xterm'}");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["error"]["message"], "url invalid!");
  EXPECT_TRUE(opened.empty());
}

// A cookie a page sets lands in the store the framework reads.
TEST_F(BridgeSecurity, PageCookiesReadBackThroughTheStore) {
  auto c = Make();
  const std::string url = Serve("page.html", Page());
  ASSERT_TRUE(Load(c, url));
  Eval(c, "document.cookie = 'hkweb=v1; max-age=3600; path=/'; 0");
  ASSERT_TRUE(PumpUntil([&] {
    auto cookies = StringUtils::getCookieForUrl(url);
    return cookies && cookies->find("hkweb=v1;") != std::string::npos;
  }));
}
