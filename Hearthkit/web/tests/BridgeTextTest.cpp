// The texts the bridge writes into scripts and pages, without WebKit: string literals,
// JSON of dictionaries, origins, the no-network page (its script run in JavaScriptCore).
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "Hearthkit/web/BridgeScript.h"
#include "Hearthkit/web/BridgeText.h"
#include "Hearthkit/web/NoNetworkPage.h"

namespace {

// Evaluates the script in a fresh JavaScriptCore context and gives the value of the
// last expression as text. The contexts share one machine that lives with the process:
// ending a machine runs code of JavaScriptCore's that the sanitizer builds misreport.
std::string RunJs(const std::string& script) {
  static JSCVirtualMachine* machine = jsc_virtual_machine_new();
  JSCContext* context = jsc_context_new_with_virtual_machine(machine);
  JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  std::string out;
  if (JSCException* e = jsc_context_get_exception(context)) {
    out = std::string("exception: ") + jsc_exception_get_message(e);
  } else {
    char* text = jsc_value_to_string(value);
    out = text != nullptr ? text : "";
    g_free(text);
  }
  g_object_unref(value);
  g_object_unref(context);
  return out;
}

const char* const kHostileTexts[] = {
    "plain", "", "a\"b", "a\\b", "a'b", "line\nbreak\r\n", "a\u2028b\u2029c", "</script><script>ran=1</script>",
    "tab\tnul\x01\x1f\x7f", "中文 ✓ 🚀", "\\u0041", "${x}`",
};

}  // namespace

TEST(BridgeText, StringLiteralsRoundTripInJavaScript) {
  for (const char* text : kHostileTexts) {
    SCOPED_TRACE(text);
    const std::string literal = HkJavaScriptStringLiteral(text);
    EXPECT_EQ(literal.find('<'), std::string::npos);
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    EXPECT_EQ(RunJs("var ran = 0; var s = " + literal + "; ran === 0 ? s : 'ran'"), text);
  }
  // Bytes that are not UTF-8 become U+FFFD rather than breaking the script.
  EXPECT_EQ(RunJs("var s = " + HkJavaScriptStringLiteral("a\xff" "b") + "; s.length"), "3");
}

TEST(BridgeText, JsonStringOfDictionaries) {
  Json::Value d(Json::objectValue);
  d["a"] = 1;
  d["t"] = "x\u2028\"y";
  d["n"] = Json::Value(Json::nullValue);
  const auto json = jsonString(d);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find(' '), std::string::npos);  // compact
  EXPECT_EQ(json->find('\n'), std::string::npos);
  Json::Value back;
  Json::Reader().parse(*json, back);
  EXPECT_EQ(back, d);
  EXPECT_EQ(RunJs("var v = " + HkJsonForScript(*json) + "; v.t"), "x\u2028\"y");
  EXPECT_FALSE(jsonString(Json::Value(Json::arrayValue)));
  EXPECT_FALSE(jsonString(Json::Value("text")));
  EXPECT_EQ(jsonString(Json::Value(Json::objectValue)), "{}");
}

TEST(BridgeText, Origins) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: none
  } cases[] = {
      {"http://Example.COM/a", "http://example.com:80"},
      {"https://example.com:443/", "https://example.com:443"},
      {"HTTPS://example.com", "https://example.com:443"},
      {"http://127.0.0.1:8080/x?y", "http://127.0.0.1:8080"},
      {"file:///etc/passwd", "file://"},
      {"javascript:alert(1)", nullptr},
      {"about:blank", nullptr},
      {"/relative", nullptr},
      {"http://", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto origin = HkOriginOf(c.url);
    ASSERT_EQ(origin.has_value(), c.origin != nullptr);
    if (origin) {
      EXPECT_EQ(*origin, c.origin);
    }
  }
}

// The page's reload() sets location.href to exactly the address, and its script stays
// one script whatever the address holds.
TEST(BridgeText, NoNetworkPageReloadsTheAddressExactly) {
  for (const char* url : kHostileTexts) {
    SCOPED_TRACE(url);
    const std::string html = HkNoNetworkPageHtml(false, "", url);
    const size_t open = html.find("<script>"), close = html.find("</script>");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(html.find("<script", open + 1), std::string::npos);
    EXPECT_EQ(html.find("</script>", close + 1), std::string::npos);
    const std::string script = html.substr(open + 8, close - open - 8);
    EXPECT_EQ(RunJs("var ran = 0; var location = {href: 'unset'};" + script + "; reload(); ran === 0 ? location.href : 'ran'"),
              url);
  }
}

TEST(BridgeText, NoNetworkPageColoursAndImage) {
  const std::string light = HkNoNetworkPageHtml(false, "iVBORw0K\"><script>", "u");
  const std::string dark = HkNoNetworkPageHtml(true, "iVBORw0K", "u");
  EXPECT_NE(light.find("#FFFFFF"), std::string::npos);
  EXPECT_NE(light.find("#58acff"), std::string::npos);
  EXPECT_EQ(light.find("#141414"), std::string::npos);
  EXPECT_NE(dark.find("#141414"), std::string::npos);
  EXPECT_NE(dark.find("#575757"), std::string::npos);
  EXPECT_NE(light.find("src=\"data:image/png;base64,iVBORw0Kscript\""), std::string::npos);
  EXPECT_TRUE(HkIsDarkSkin("com.example.plugin.skin.coolblack"));
  EXPECT_FALSE(HkIsDarkSkin(".plugin.skin.coolblack"));
  EXPECT_FALSE(HkIsDarkSkin("com.example.plugin.skin.coolblack.v2"));
}

TEST(BridgeText, TheScriptIsMadeOnceAndRunsStandalone) {
  const std::string& a = webViewBridgeInjectedScript();
  EXPECT_EQ(&a, &webViewBridgeInjectedScript());
  // Without WebKit's message handlers the bridge still installs its five members.
  EXPECT_EQ(RunJs("var window = this;" + a + "; Object.keys(window.WebViewJavascriptBridge).length"), "5");
  EXPECT_NE(HkNewBridgeToken(), HkNewBridgeToken());
  EXPECT_EQ(HkNewBridgeToken().size(), 32u);
}
