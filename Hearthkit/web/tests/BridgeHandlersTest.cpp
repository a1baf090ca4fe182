// The ten handlers called from a real page of the origin the host loaded, one table of
// calls each, with the codes and texts the pages rely on.
#include <sys/stat.h>

#include "Hearthkit/contract/HkBundle.h"
#include "Hearthkit/utils/StringUtils.h"
#include "Hearthkit/utils/SystemUtil.h"
#include "Hearthkit/web/BridgeText.h"
#include "fakes/HkWebFixture.h"

namespace {

// One call and the answer it must get. When code is 0 the message is not looked at; with another
// code the reply's data has to be null, so replyData is "" in those rows. The fields are bare
// pointers: a text put together at run time has to live in a named string until RunRows returns.
struct Row {
  const char* data;  // the call's data, as JavaScript
  int code;          // 0: no error expected
  const char* message;
  const char* replyData;  // the reply's data as JSON, "" for null
};

Json::Value Parse(const std::string& json) {
  Json::Value v;
  HkParseBridgeJson(json, &v);
  return v;
}

}  // namespace

class BridgeHandlers : public HkWebTest {
 protected:
  // Loading the page through the controller makes its origin one that the host loaded, which the
  // calls below need. The page text is taken from HkWebTest::Page by its full name because this
  // method hides it. EXPECT is used since ASSERT cannot stand in a function that returns a value.
  std::shared_ptr<WebViewController> Page() {
    auto c = Make();
    EXPECT_TRUE(Load(c, Serve("page.html", HkWebTest::Page())));
    return c;
  }
  // Rows run in order against the same page and controller, so a row sees what earlier ones
  // changed. A call without a reply ends only this helper, not the test that called it;
  // SCOPED_TRACE names the handler and the row in the failure.
  void RunRows(const std::shared_ptr<WebViewController>& c, const char* handler, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(handler) + " " + row.data);
      std::optional<Json::Value> reply = Call(c, handler, row.data);
      ASSERT_TRUE(reply.has_value());
      if (row.code == 0) {
        EXPECT_TRUE((*reply)["error"].isNull()) << (*reply)["error"];
      } else {
        EXPECT_EQ((*reply)["error"]["code"], row.code);
        EXPECT_EQ((*reply)["error"]["message"], row.message);
        EXPECT_TRUE((*reply)["data"].isNull());
      }
      // An empty replyData asks for JSON null, which differs from an empty dictionary: a handler
      // that answers {} where nothing is expected fails here.
      if (row.replyData[0] == '\0') EXPECT_TRUE((*reply)["data"].isNull()) << (*reply)["data"];
      else EXPECT_EQ((*reply)["data"], Parse(row.replyData));
    }
  }
};

// The text is not just for a missing url: the table below expects it for a local path, a refused
// scheme and a refused origin as well.
const char kOpenError[] = "parameter error! <url> is required,such as: {url: 'https://www.example.com/page.html'}";
const char kCloseError[] = "parameter error! <windowId> is required,such as: {windowId: 123}";

TEST_F(BridgeHandlers, OpenWindowRefusals) {
  auto c = Page();
  B().AddFile("/other.html", HkWebTest::Page());
  // There is a page behind this address, so its row is refused for the origin and not because
  // nothing could be loaded.
  const std::string other = "{url: " + HkQuote(B().Url("/other.html")) + "}";
  // Two kinds of refusal: without a dictionary that has a url key the answer is -1, while a url
  // that is present but no text gets as far as openSubWindow, whose own -1 is then quoted as the
  // window number in the -2 message. A null url counts as present.
  RunRows(c, "openWindow",
          {
              {"{}", -1, kOpenError, ""},
              {"undefined", -1, kOpenError, ""},
              {"'text'", -1, kOpenError, ""},
              {"{url: 5}", -2, "window open failed! windowId:-1", ""},
              {"{url: null}", -2, "window open failed! windowId:-1", ""},
              // Only web pages of the trusted origins, never a local file or another scheme.
              {"{url: '/etc/passwd'}", -1, kOpenError, ""},
              {"{url: 'file:///etc/passwd'}", -1, kOpenError, ""},
              {"{url: 'javascript:alert(1)'}", -1, kOpenError, ""},
              {other.c_str(), -1, kOpenError, ""},
          });
  // The table must still be unset, not merely empty: closeWindow tells the two apart, with -2 for
  // no table and -3 for a number that is not in it.
  EXPECT_FALSE(c->subWindowControllers.has_value());
}

TEST_F(BridgeHandlers, OpenWindowSizesColoursAndNumbers) {
  auto c = Page();
  const std::string sub = Serve("sub.html", HkWebTest::Page("sub"));
  // extra is pasted into the object literal right after the url, so it is either empty or starts
  // with a comma. Without a reply the result is -1, and an error's null data reads as 0, so
  // neither can be mistaken for a window number, which counts from 1.
  auto open = [&](const std::string& extra) {
    auto reply = Call(c, "openWindow", "{url: " + HkQuote(sub) + extra + "}");
    EXPECT_TRUE(reply && (*reply)["error"].isNull()) << (reply ? (*reply)["error"] : Json::Value());
    return reply ? (*reply)["data"]["windowId"].asInt64() : -1;
  };
  // Only the first call gives complete and well-typed options. The second has a size without h and
  // a colour without a, and the third a text for isResizable; the checks below expect each such
  // option to be treated as not given.
  const int64_t fixed = open(", title: 'T', size: {w: 400, h: 300}, isResizable: false");
  const int64_t wide = open(", size: {w: 400}, color: {r: 255, g: 0, b: 0}");
  const int64_t red = open(", color: {r: 255, g: 0, b: 0, a: 1}, isResizable: 'no'");
  EXPECT_GE(fixed, 1);
  EXPECT_NE(fixed, wide);
  EXPECT_NE(wide, red);
  ASSERT_TRUE(c->subWindowControllers.has_value());
  ASSERT_EQ(c->subWindowControllers->size(), 3u);
  auto window = [&](int64_t n) { return c->subWindowControllers->at(n)->window(); };
  // GTK settles a window's size while it handles events, so the pending ones run before the sizes
  // are read.
  HkRender::Pump();
  int w = 0, h = 0;
  gtk_window_get_size(window(fixed), &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_FALSE(gtk_window_get_resizable(window(fixed)));
  EXPECT_STREQ(gtk_window_get_title(window(fixed)), "T");
  // The lone w of 400 is not paired with a default height: half a size counts as none, and the
  // window is 800 by 600.
  gtk_window_get_size(window(wide), &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_TRUE(gtk_window_get_resizable(window(red)));
  // gtk_style_context_get hands over a newly allocated colour for this property, so it is copied
  // and then freed. The state passed is the context's current one, which makes the result the
  // colour the window has now.
  auto background = [&](int64_t n) {
    GdkRGBA* colour = nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window(n)));
    gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &colour, nullptr);
    GdkRGBA out = *colour;
    gdk_rgba_free(colour);
    return out;
  };
  EXPECT_TRUE(HkColorIs(background(red), GdkRGBA{1, 0, 0, 1}));
  EXPECT_FALSE(HkColorIs(background(wide), GdkRGBA{1, 0, 0, 1}));  // no "a": unchanged
  // The window's page is loaded by its own controller, which has the whole bridge.
  auto inner = c->subWindowControllers->at(fixed)->contentViewController();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->url, sub);
  EXPECT_EQ(inner->loadingText(), "");
  EXPECT_EQ(inner->host(), c->host());
  // isLoading is false before a load begins as well as after it ends. Waiting for the address too
  // tells a finished load from one that is still queued.
  ASSERT_TRUE(PumpUntil([&] {
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(inner->webView()));
    return uri != nullptr && sub == uri && !inner->isLoading();
  }));
  ASSERT_TRUE(WaitFinished(inner, 0));
}

TEST_F(BridgeHandlers, CloseWindow) {
  auto c = Page();
  // No window has been opened yet, so even the well-formed number 12 gets -2. The 1.5 row shows
  // that a number with a fraction is a parameter error, like a text or a missing value.
  RunRows(c, "closeWindow",
          {
              {"{windowId: '12'}", -1, kCloseError, ""},
              {"{windowId: 1.5}", -1, kCloseError, ""},
              {"{}", -1, kCloseError, ""},
              {"undefined", -1, kCloseError, ""},
              {"{windowId: 12}", -2, "window not found", ""},
          });
  const std::string sub = Serve("sub.html", HkWebTest::Page("sub"));
  Eval(c, "var closedIds = []; WebViewJavascriptBridge.addEventListener('windowClose', function (e) {"
          " closedIds.push(e.windowId); window.webkit.messageHandlers.hktest.postMessage({closed: e.windowId}); }); 0");
  auto first = Call(c, "openWindow", "{url: " + HkQuote(sub) + "}");
  auto second = Call(c, "openWindow", "{url: " + HkQuote(sub) + "}");
  ASSERT_TRUE(first && second);
  const int64_t one = (*first)["data"]["windowId"].asInt64(), two = (*second)["data"]["windowId"].asInt64();
  const std::string unknown = "{windowId: " + std::to_string(two + 1000) + "}";
  // Window numbers only count up, so one above the last opened cannot be in the table. 1e300 does
  // not fit a 64-bit integer and is a parameter error, whereas the last row's number fits and is
  // merely unknown, hence -3.
  RunRows(c, "closeWindow", {{unknown.c_str(), -3, "invalid windowId", ""},
                             {"{windowId: 1e300}", -1, kCloseError, ""},
                             {"{windowId: 9007199254740991}", -3, "invalid windowId", ""}});

  // A page that asks to close its own window: its controller opened none.
  auto inner = c->subWindowControllers->at(two)->contentViewController();
  ASSERT_TRUE(PumpUntil([&] { return !inner->isLoading() && webkit_web_view_get_uri(WEBKIT_WEB_VIEW(inner->webView())); }));
  // Call needs the bridge object in the page. typeof gives "undefined" for a missing name and does
  // not throw, so it can be asked again until the script has run.
  ASSERT_TRUE(PumpUntil([&] { return EvalValue(inner, "typeof WebViewJavascriptBridge") == "object"; }));
  // Numbers are shared by the process but tables belong to one controller: this window is live in
  // c's table, while inner never opened one and has no table, so the answer is -2 and not -3.
  auto own = Call(inner, "closeWindow", "{windowId: " + std::to_string(two) + "}");
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["error"]["code"], -2);
  EXPECT_EQ((*own)["error"]["message"], "window not found");

  // Closed by the page: no error, the window goes, the event follows, the number is gone.
  const std::string byNumber = "{windowId: " + std::to_string(one) + "}";
  RunRows(c, "closeWindow", {{byNumber.c_str(), 0, "", ""}});
  // The reply does not wait for the entry to go. The closing window's entry is released from an
  // idle callback, so the main loop has to run before the number becomes invalid and the next row
  // can expect -3.
  ASSERT_TRUE(PumpUntil([&] { return c->subWindowControllers->count(one) == 0; }));
  RunRows(c, "closeWindow", {{byNumber.c_str(), -3, "invalid windowId", ""}});

  // Closed by its close button (the window manager's delete request).
  GtkWindow* w = c->subWindowControllers->at(two)->window();
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  // gdk_event_free releases the event's window, so the event is given a reference of its own;
  // without it the widget would lose one that it still relies on.
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
  del->any.send_event = TRUE;
  // GTK treats this like a delete request from the display and destroys the window unless a
  // handler stops it. No closeWindow call is involved, yet the table and the page must end up as
  // they do after one.
  gtk_main_do_event(del);
  gdk_event_free(del);
  // The entry owned a reference to the window, so w is not to be used once the table is empty.
  ASSERT_TRUE(PumpUntil([&] { return c->subWindowControllers->empty(); }));
  // The event travels to the page separately from the release of the entry, so it gets its own
  // wait. The ids must arrive in the order in which the windows were closed.
  ASSERT_TRUE(PumpUntil([&] { return EvalValue(c, "closedIds.length").asInt() == 2; })) << Eval(c, "JSON.stringify(closedIds)");
  Json::Value closed = EvalValue(c, "closedIds");
  EXPECT_EQ(closed[0], one);
  EXPECT_EQ(closed[1], two);
  const std::string twoRow = "{windowId: " + std::to_string(two) + "}";
  RunRows(c, "closeWindow", {{twoRow.c_str(), -3, "invalid windowId", ""}});
  EXPECT_TRUE(c->subWindowControllers.has_value());  // the table, once made, stays
}

TEST_F(BridgeHandlers, ShowLoginWindow) {
  auto c = Page();
  host->answers["loginStatus"] = 1;
  RunRows(c, "showLoginWindow", {{"undefined", -1, "user has already logged in", ""}});
  // A refusal must not reach the host at all. After loginStatus turns 0 the count goes from 0 to
  // exactly 1, and the data sent along makes no difference.
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "showLoginWindow"), 0);
  host->answers["loginStatus"] = 0;
  RunRows(c, "showLoginWindow", {{"{any: 1}", 0, "", ""}});
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "showLoginWindow"), 1);
  // Without a callback id the host is still asked.
  Eval(c, "window.webkit.messageHandlers.bridge.postMessage({handler: 'showLoginWindow', token: undefined}); 0");
}

TEST_F(BridgeHandlers, GetUserInfoAndPlatformInfo) {
  auto c = Page();
  // The host answers with numbers and the reply turns them into texts: 77 becomes "77" and an
  // isVip of 1 becomes "true". Two keys change name, vipRank to vipLevel and businessType to
  // appId. The userId needs more than 32 bits, so a narrower read would show, and nickName is left
  // out to see it come back empty.
  host->answers = Parse(R"({"userId": 12345678901, "userName": "u", "sessionId": "s", "jumpKey": "j",
      "growValue": 77, "vasType": 2, "isVip": 1, "isYear": 0, "vipRank": 6, "vipStatus": 1,
      "businessType": 40, "skinIdentifier": "com.example.plugin.skin.default"})");
  RunRows(c, "getUserInfo",
          {{"null", 0, "",
            R"({"userId": "12345678901", "userName": "u", "sessionId": "s", "jumpKey": "j", "nickName": "",
                "growValue": "77", "vasType": "2", "isVip": "true", "isYear": "false", "vipLevel": "6",
                "vipStatus": "1", "appId": "40"})"}});
  // System version and peer id are only known at run time, so the expected reply is built from the
  // same utility functions the test can call, not written out.
  Json::Value platform(Json::objectValue);
  platform["systemVersion"] = StringUtils::systemVersion();
  platform["clientVersion"] = "5.2.1.3000";
  platform["peerId"] = SystemUtil::getPeerId();
  platform["skinId"] = "com.example.plugin.skin.default";
  const std::string expected = *jsonString(platform);
  RunRows(c, "getPlatformInfo", {{"undefined", 0, "", expected.c_str()}});
  // Without a host the values read empty or 0.
  c->setHost(nullptr);
  // The shape of the reply does not depend on the host: the same twelve keys come back, with the
  // flags as "false" and the numbers as the text "0".
  RunRows(c, "getUserInfo",
          {{"null", 0, "",
            R"({"userId": "0", "userName": "", "sessionId": "", "jumpKey": "", "nickName": "", "growValue": "0",
                "vasType": "0", "isVip": "false", "isYear": "false", "vipLevel": "0", "vipStatus": "0", "appId": "0"})"}});
}

TEST_F(BridgeHandlers, OpenURL) {
  auto c = Page();
  // The scheme is matched in either case, but the address is handed on as written, so HTTP stays
  // in capitals in opened. Adding n: 1 beside a valid url is enough for a refusal, and so is a
  // bare text in place of the dictionary.
  RunRows(c, "openURL",
          {
              {"{url: 'https://www.example.com/a?b=1'}", 0, "", ""},
              {"{url: 'HTTP://www.example.com/'}", 0, "", ""},
              {"{url: 'file:///etc/passwd'}", -1, "url invalid!", ""},
              {"{url: 'hkhandler:run'}", -1, "url invalid!", ""},
              {"{url: 'not a url'}", -1, "url invalid!", ""},
              {"{url: 5}", -1, "url invalid!", ""},
              {"{url: 'https://www.example.com/', n: 1}", -1, "url invalid!", ""},
              {"'https://www.example.com/'", -1, "url invalid!", ""},
              {"undefined", -1, "url invalid!", ""},
          });
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.example.com/a?b=1", "HTTP://www.example.com/"}));
  // The schemes are a setting.
  Json::Value schemes(Json::arrayValue);
  schemes.append("mailto");
  // The stored list replaces the default schemes and does not extend them: https, accepted above,
  // is refused once only mailto is listed. The page is not reloaded, so the new list has to count
  // for the very next call.
  Prefs().setValue(schemes, kHkOpenURLSchemesKey);
  RunRows(c, "openURL", {{"{url: 'mailto:a@example.com'}", 0, "", ""},
                         {"{url: 'https://www.example.com/'}", -1, "url invalid!", ""}});
  EXPECT_EQ(opened.back(), "mailto:a@example.com");
}

// The real opening: GIO's default handler of a scheme, a desktop file in the test's
// data folder that writes the address it was given to a file.
TEST_F(BridgeHandlers, OpenURLLaunchesTheDefaultHandler) {
  HkHomeFixture& home = HkWebWorld::Get().home();
  const std::string out = home.scratch("opened.txt");
  std::filesystem::create_directories(home.data() + "/applications");
  // GIO puts the address in place of %u; the sh before it becomes $0 of the inner script, which
  // makes the address $1. printf %s adds no line end, so the file holds exactly the address.
  fsys_write_file(home.data() + "/applications/hk-test-handler.desktop",
                  "[Desktop Entry]\nType=Application\nName=hk test handler\nNoDisplay=true\n"
                  "Exec=sh -c 'printf %s \"$1\" > " + out + "' sh %u\nMimeType=x-scheme-handler/hktest;\n");
  fsys_write_file(home.config() + "/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/hktest=hk-test-handler.desktop\n");
  Json::Value schemes(Json::arrayValue);
  schemes.append("hktest");
  Prefs().setValue(schemes, kHkOpenURLSchemesKey);
  // No open handler is set on this controller, so it keeps its default and really goes through
  // GIO.
  auto c = WebViewController::create();
  c->setHost(host);
  c->setPanels(panels);
  Attach(c, true);
  ASSERT_TRUE(Load(c, Serve("page.html", HkWebTest::Page())));
  RunRows(c, "openURL", {{"{url: 'hktest:hello-42'}", 0, "", ""}});
  // The handler runs as a process of its own and may finish after the reply. The shell also
  // creates the file before printf fills it, so the wait is for the content and not for the file.
  ASSERT_TRUE(PumpUntil([&] { return fsys_read_file(out) == "hktest:hello-42"; })) << fsys_read_file(out);
}

TEST_F(BridgeHandlers, TrackEvent) {
  auto c = Page();
  // extData is cut at commas, and a piece counts only if "=" splits it in exactly two: "nothing"
  // has one part and "q=2=3" has three, so p and r remain. In the second row the later x wins,
  // "=e" gives an empty key, and the empty piece after the last comma is dropped.
  RunRows(c, "trackEvent",
          {
              {"{eventKey: 'k', att1: 'a1', extData: 'p=1,nothing,q=2=3,r=4'}", 0, "", ""},
              {"{eventKey: 'k', att1: 'a1', att2: 'a2', extData: 'x=1,x=2,=e,'}", 0, "", ""},
              {"{eventKey: 'k', att1: 'a1', att2: 5, extData: ''}", 0, "", ""},
              {"{eventKey: 'k'}", -1, "eventKey or att1 missing", ""},
              {"{eventKey: 1, att1: 'a'}", -1, "eventKey or att1 missing", ""},
              {"['k', 'a']", -1, "eventKey or att1 missing", ""},
          });
  // Six calls, three events: the refused ones must not reach the host. An att2 that is missing or
  // no text is reported as an empty text.
  ASSERT_EQ(host->events.size(), 3u);
  EXPECT_EQ(host->events[0], Parse(R"({"DicEventKey": "k", "DicAttrKey1": "a1", "DicAttrKey2": "",
                                       "DicExtraKey": {"p": "1", "r": "4"}})"));
  EXPECT_EQ(host->events[1]["DicAttrKey2"], "a2");
  EXPECT_EQ(host->events[1]["DicExtraKey"], Parse(R"({"x": "2", "": "e"})"));
  EXPECT_EQ(host->events[2]["DicAttrKey2"], "");
  EXPECT_EQ(host->events[2]["DicExtraKey"], Json::Value(Json::objectValue));
}

TEST_F(BridgeHandlers, GetConfigAndSetConfig) {
  auto c = Page();
  // The list holds the bare names K and b, under which the values are stored; pages put
  // "Preferences." in front of them.
  Prefs().setValue(Parse(R"(["K", "b"])"), kHkBridgePreferenceKeysKey);
  Prefs().setValue(Parse("[1, 2]"), "K");
  // The code tells how the key was given: -1 in a dictionary, -2 as a bare text, -3 not at all. K
  // does exist here, but its array counts as no value; the number 3 stored next is returned as the
  // text "3".
  RunRows(c, "getConfig",
          {
              {"{key: 'Preferences.K'}", -1, "No config value for key: Preferences.K", ""},
              {"'Preferences.K'", -2, "No config value for key: Preferences.K", ""},
              {"undefined", -3, "No config value", ""},
              {"{key: 'a'}", -1, "No config value for key: a", ""},
          });
  Prefs().setValue(Json::Value(3), "K");
  RunRows(c, "getConfig", {{"{key: 'Preferences.K'}", 0, "", R"({"Preferences.K": "3"})"},
                           {"'Preferences.K'", 0, "", R"({"Preferences.K": "3"})"}});
  // The reply repeats the data it was given, while the entries part ways: a goes into the
  // WebViewConfig dictionary and Preferences.b into the preference b, as the two checks after the
  // table show.
  RunRows(c, "setConfig",
          {
              {"{a: 1, 'Preferences.b': 'text'}", 0, "", R"({"a": 1, "Preferences.b": "text"})"},
              {"'a'", -1, "parameter error", ""},
              {"undefined", -1, "parameter error", ""},
          });
  EXPECT_EQ(Prefs().objectForKey("WebViewConfig"), Parse(R"({"a": 1})"));
  EXPECT_EQ(Prefs().objectForKey("b"), "text");
  RunRows(c, "getConfig", {{"undefined", 0, "", R"({"a": 1})"},
                           {"{key: 'a', other: 2}", 0, "", R"({"a": 1})"},  // not all texts: the whole store
                           {"{key: 'a'}", 0, "", R"({"a": 1})"}});
  // A JSON null removes the entry.
  RunRows(c, "setConfig", {{"{a: null, z: [1, {y: 2}], 'Preferences.b': null}", 0, "",
                            R"({"a": null, "z": [1, {"y": 2}], "Preferences.b": null})"}});
  // The reply still shows the nulls, but in the store a is gone and not kept as null; z is stored
  // with its nesting intact.
  EXPECT_EQ(Prefs().objectForKey("WebViewConfig"), Parse(R"({"z": [1, {"y": 2}]})"));
  EXPECT_TRUE(Prefs().objectForKey("b").isNull());
}

TEST_F(BridgeHandlers, ReadFiles) {
  auto c = Page();
  HkHomeFixture& home = HkWebWorld::Get().home();
  const std::string a = home.scratch("a.txt"), big = home.scratch("big.bin"), edge = home.scratch("edge.bin");
  fsys_write_file(a, "hello");
  fsys_write_file(big, std::string(11, 'x'));
  fsys_write_file(edge, std::string(10, 'y'));
  const std::string folder = home.scratch("folder");
  std::filesystem::create_directories(folder);
  // Each queued answer serves one panel. Of the three paths chosen here, only the readable file is
  // returned; the missing one and the folder are passed over without an error.
  panels->openAnswers.push_back(std::vector<std::string>{a, home.scratch("missing.txt"), folder});
  RunRows(c, "readFiles", {{"{types: ['TXT', '.Png', 'image/JPEG']}", 0, "",
                            R"({"files": [{"file": "a.txt", "data": "aGVsbG8="}]})"}});
  ASSERT_EQ(panels->openRequests.size(), 1u);
  // Types are sorted by form: one with a slash is a MIME type, the others are extensions, and both
  // are put in lower case. A leading dot is removed, so ".Png" becomes "png".
  EXPECT_EQ(panels->openRequests[0].extensions, (std::vector<std::string>{"txt", "png"}));
  EXPECT_EQ(panels->openRequests[0].mimeTypes, (std::vector<std::string>{"image/jpeg"}));
  EXPECT_TRUE(panels->openRequests[0].allowsMultipleSelection);

  // Past the byte cap a file is skipped like an unreadable one.
  Prefs().setIntegerValue(10, kHkReadFilesMaxBytesKey);
  panels->openAnswers.push_back(std::vector<std::string>{big, edge});
  RunRows(c, "readFiles", {{"{types: [1]}", 0, "", R"({"files": [{"file": "edge.bin", "data": "eXl5eXl5eXl5eQ=="}]})"}});
  EXPECT_TRUE(panels->openRequests[1].extensions.empty());  // not all texts: every type
  panels->openAnswers.push_back(std::vector<std::string>{big});
  // The user did choose a file, but it is over the cap and nothing is left to return, which is -1;
  // a cancelled panel is -2.
  RunRows(c, "readFiles", {{"undefined", -1, "no file selection", ""}});
  RunRows(c, "readFiles", {{"undefined", -2, "user canceled", ""}});  // the queue is empty: cancel
}

// A call without a callback id: the handlers that only answer do nothing; the ones
// that act still act.
TEST_F(BridgeHandlers, CallsWithoutCallbackId) {
  auto c = Page();
  const std::string sub = Serve("sub.html", HkWebTest::Page());
  // While the wrapper is in place, callHandler('x') only leaves its token in tok and sends
  // nothing. The real function is then put back and body goes out with that token, so it is
  // accepted as the page's own message although it has no callbackId. body must be an object
  // literal, since the token is set on it.
  auto post = [&](const std::string& body) {
    // The bridge's own token is added by wrapping its post.
    Eval(c, "var real = window.webkit.messageHandlers.bridge; var orig = real.postMessage.bind(real); var tok;"
            "real.postMessage = function (m) { tok = m.token; }; WebViewJavascriptBridge.callHandler('x');"
            "real.postMessage = orig; var m = " + body + "; m.token = tok; orig(m); 0");
  };
  post("{handler: 'openWindow', data: {url: " + HkQuote(sub) + "}}");
  post("{handler: 'trackEvent', data: {eventKey: 'k', att1: 'a'}}");
  post("{handler: 'openURL', data: {url: 'https://www.example.com/'}}");
  post("{handler: 'setConfig', data: {w: 1}}");
  post("{handler: 'readFiles'}");
  post("{handler: 'getUserInfo'}");
  ASSERT_TRUE(Call(c, "getPlatformInfo").has_value());  // every earlier call has run
  // The four calls that act leave one trace each. The table is unset until a window is opened, so
  // that case is counted as 0 before the comparison.
  EXPECT_EQ(c->subWindowControllers ? c->subWindowControllers->size() : 0u, 1u);
  EXPECT_EQ(host->events.size(), 1u);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(Prefs().objectForKey("WebViewConfig")["w"], 1);
  // readFiles must not even open its panel when nobody can receive the files, and getUserInfo must
  // not ask the host for the session.
  EXPECT_TRUE(panels->openRequests.empty());
  EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "sessionId"), 0);
}
