// The controller with real WebKit: developer extras and the context menu, how loadPage
// reads its text, the loading label, the no-network page, links WebKit cannot show,
// links that ask for a new window, and the page's dialogs and file input.
#include <fstream>
#include <sstream>

#include "Hearthkit/contract/HkBundle.h"
#include "fakes/HkWebFixture.h"

// These tests run the controller against real WebKit and GTK and read the effects from the view,
// the page and the panels. Much of the work happens later on the main loop, so a test acts and
// then pumps until the effect shows; counts it compares with are taken before the act. The WebView
// fixture can record navigations, and NoNetworkPage builds on it with addresses whose server has
// been stopped, so that loads fail on demand. Dialogs and file choosing are tested with prepared
// answers and again with the system panels, where a timer answers.
class WebView : public HkWebTest {
 protected:
  // Records the address of every navigation the view starts; ignores them when asked.
  void RecordNavigations(const std::shared_ptr<WebViewController>& c, bool ignore) {
    // The handler reads this member at each decision, so a later call with another value also
    // changes the handlers connected before.
    ignoreNavigations_ = ignore;
    // The plus turns the lambda into a plain function pointer for G_CALLBACK. It can capture
    // nothing, so the fixture travels as user data.
    g_signal_connect(c->webView(), "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                                                   WebKitPolicyDecisionType type, gpointer self) -> gboolean {
      auto* t = static_cast<WebView*>(self);
      // FALSE leaves the decision to other handlers; decisions about responses and new windows are
      // not recorded.
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      t->navigations.push_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      if (!t->ignoreNavigations_) return FALSE;
      webkit_policy_decision_ignore(d);
      // TRUE ends the signal here, so no later handler can decide again on an ignored navigation.
      return TRUE;
    }), this);
  }
  static std::string Title(const std::shared_ptr<WebViewController>& c) {
    const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(c->webView()));
    // A std::string cannot be made from a null pointer, so a view without a title reads as empty.
    return t != nullptr ? t : "";
  }
  std::vector<std::string> navigations;

 private:
  bool ignoreNavigations_ = false;
};

TEST_F(WebView, DeveloperExtrasAndTheContextMenu) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // Written before Make, so that the new controller finds it.
    Prefs().setBoolValue(on, "WebKitDeveloperExtras");
    auto c = Make();
    ZVWebView* view = c->webView();
    EXPECT_EQ(zv_web_view_get_is_menu_enabled(view), on);
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view))), on);
    // The menu is built by hand and the signal emitted directly, so no real click is needed; the
    // empty button event only fills the argument.
    WebKitContextMenu* menu = webkit_context_menu_new();
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "context-menu", menu, event, nullptr, &handled);
    // With the setting on the one item survives; with it off the handler has emptied the menu.
    EXPECT_EQ(webkit_context_menu_get_n_items(menu), on ? 1u : 0u);
    EXPECT_EQ(handled, !on);  // off: handled, so nothing is shown
    gdk_event_free(event);
    g_object_unref(menu);
  }
}

TEST_F(WebView, LoadPageTakesHttpAndFileTextsAsWritten) {
  auto c = Make();
  // Ignored navigations are recorded but go no further, so none of the addresses below needs a
  // server or a file behind it.
  RecordNavigations(c, true);
  // Relative texts resolve against the working directory, so the expected addresses are built from
  // it.
  gchar* cwd = g_get_current_dir();
  const std::string here = cwd;
  g_free(cwd);
  struct Case {
    std::string text, expected;
  };
  // The space becomes %20 in a file address. In the upper-case case the double slash after the
  // scheme shrinks to one, as in any path.
  const Case cases[] = {
      {"https://127.0.0.1:1/a?b=1", "https://127.0.0.1:1/a?b=1"},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x"},
      {"file:///tmp/x.html", "file:///tmp/x.html"},
      {"/tmp/some dir/x.html", "file:///tmp/some%20dir/x.html"},
      {"HTTP://127.0.0.1:1/x", "file://" + here + "/HTTP:/127.0.0.1:1/x"},  // upper case: a relative path
      {"relative.html", "file://" + here + "/relative.html"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Emptied for each case, so that entry 0 belongs to the text just loaded.
    navigations.clear();
    c->loadPage(k.text);
    EXPECT_TRUE(navigations.empty());  // queued on the main loop
    ASSERT_TRUE(PumpUntil([&] { return !navigations.empty(); }));
    EXPECT_EQ(navigations[0], k.expected);
  }
}

TEST_F(WebView, TheLoadingLabelReplacesThePageWhileLoading) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  EXPECT_FALSE(c->isLoading());
  c->setLoadingText("Loading");
  GtkWidget* label = c->loadingTextField();
  // Counts pixels close to mid grey, 128 of 255 in each channel.
  auto grey = [&] {
    HkShot shot = HkRender::Draw(c->view(), 800, 600, 1, "WebViewController-loading");
    return shot.Count(GdkRGBA{128 / 255.0, 128 / 255.0, 128 / 255.0, 1}, 0.03);
  };
  EXPECT_FALSE(gtk_widget_get_visible(label));
  // The page alone has no such grey, so a count above zero later can only come from the label.
  EXPECT_EQ(grey(), 0);
  c->setIsLoading(true);
  EXPECT_TRUE(gtk_widget_get_visible(label));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(c->webView())));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Loading");
  EXPECT_GT(grey(), 0);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(c->webView())));  // drawing the window left it hidden
  c->setIsLoading(false);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(c->webView())));
  EXPECT_EQ(grey(), 0);
  // The label of a new controller.
  EXPECT_EQ(WebViewController::create()->loadingText(), "加载中...");
}

// The address that fails and the controller's url are separate arguments of Failed: the first
// makes the error, the second is what the page's button loads. Tests vary them independently to
// see which one decides the outcome.
class NoNetworkPage : public WebView {
 protected:
  void SetUp() override {
    WebView::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // looked for here before a server is started.
    if (IsSkipped() || HasFatalFailure()) return;
    http_fakes::NginxOptions options;
    ASSERT_TRUE(down_.Start(options));
    down_.Stop();  // its port refuses connections from now on
  }
  std::string Down(const std::string& path) { return down_.Url(path); }
  std::shared_ptr<WebViewController> Failed(const std::string& address, const std::optional<std::string>& url) {
    auto c = Make();
    // Set before the load, because the failure handling needs it during the load.
    c->url = url;
    // True although the server is down: it says that the load ran its course, not that a page
    // arrived. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(Load(c, address));
    return c;
  }
  http_fakes::NginxFixture down_;
};

TEST_F(NoNetworkPage, LightAndDarkSkins) {
  std::ifstream in(HkBundle::mainBundle()->resourcePath() + "/error.network.png", std::ios::binary);
  std::stringstream png;
  png << in.rdbuf();
  // The length is passed because PNG data holds zero bytes. Both temporary strings last until the
  // end of the statement, as long as the pointer is needed.
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(png.str().data()), png.str().size());
  const std::string image = std::string("data:image/png;base64,") + b64;
  g_free(b64);
  struct Case {
    const char* skin;
    const char* background;
    const char* button;
    const char* text;
  };
  // The dark skin is known by the end of its name, so the third case, with .old after it, gets the
  // light colours.
  const Case cases[] = {
      {"com.example.plugin.skin.default", "rgb(255, 255, 255)", "rgb(88, 172, 255)", "rgb(134, 200, 255)"},
      {"com.example.plugin.skin.coolblack", "rgb(20, 20, 20)", "rgb(87, 87, 87)", "rgb(87, 87, 87)"},
      {".plugin.skin.coolblack.old", "rgb(255, 255, 255)", "rgb(88, 172, 255)", "rgb(134, 200, 255)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.skin);
    // The skin is answered before the controller is made and its load fails, and each case has a
    // new controller.
    host->answers["skinIdentifier"] = k.skin;
    auto c = Failed(Down("/page.html"), Down("/page.html"));
    // The page's title comes while it is still loading; its load then ends (on a busy
    // machine some turns later), and the controller no longer says it is loading.
    ASSERT_TRUE(PumpUntil([&] { return Title(c) == "无网络" && !c->isLoading(); }));
    // Computed styles give colours as rgb() however the page writes them: #58acff reads as rgb(88,
    // 172, 255).
    Json::Value r = EvalValue(c,
        "var s = function (q, p) { return getComputedStyle(document.querySelector(q))[p]; };"
        "[s('body', 'backgroundColor'), s('.btn_refresh', 'backgroundColor'), s('.error_page', 'color'),"
        " document.querySelector('.pic_error').src, document.querySelector('.txt_error').textContent,"
        " document.querySelector('.btn_refresh').textContent, document.documentElement.lang]");
    EXPECT_EQ(r[0], k.background);
    EXPECT_EQ(r[1], k.button);
    EXPECT_EQ(r[2], k.text);
    EXPECT_EQ(r[3], image);
    EXPECT_EQ(r[4], "您的网路状态不佳，无法显示该网页");
    EXPECT_EQ(r[5], "刷新");
    EXPECT_EQ(r[6], "en");
  }
}

// The button loads url again: exactly that text, whatever it holds, and nothing of it runs.
TEST_F(NoNetworkPage, ReloadSetsTheAddressExactly) {
  // The text tries to leave a string and a script element: a double quote, a closing tag, a single
  // quote, a backslash, U+2028 and a line break.
  const std::string hostile = Down("/a\"</script><script>window.ran = 1</script>'\\\u2028\n-");
  auto c = Failed(Down("/page.html"), hostile);
  ASSERT_TRUE(PumpUntil([&] { return Title(c) == "无网络"; }));
  // One script element and no window.ran: the text was taken neither as markup nor as code. The
  // expected value goes through the same evaluation, so both sides have the same JSON form.
  EXPECT_EQ(EvalValue(c, "[document.scripts.length, typeof window.ran]"), EvalValue(c, "[1, 'undefined']"));
  // Setting href runs the browser's address parser, which escapes some characters and drops the
  // line break. The expected text goes through that parser too instead of being compared raw.
  const std::string expected = EvalValue(c, "new URL(" + HkQuote(hostile) + ").href").asString();
  // Connected only once the error page is up, so the first entry is the button's. Ignoring the
  // navigation keeps this document in place for the last check.
  RecordNavigations(c, true);
  Eval(c, "document.querySelector('.btn_refresh').click(); 0");
  ASSERT_TRUE(PumpUntil([&] { return !navigations.empty(); }));
  EXPECT_EQ(navigations[0], expected);
  EXPECT_EQ(EvalValue(c, "typeof window.ran"), "undefined");
}

TEST_F(NoNetworkPage, WithoutUrlNothingIsShown) {
  // The load fails as in the other tests, but loading ends without a page because there is no
  // address to offer.
  auto c = Failed(Down("/page.html"), std::nullopt);
  EXPECT_FALSE(c->isLoading());
  // Gives a page that was put in place time to show its title before the check that there is none.
  HkRender::Pump();
  EXPECT_NE(Title(c), "无网络");
}

// A failed load whose address ends in "torrent" is left alone: no page, state unchanged.
TEST_F(NoNetworkPage, TorrentAddressesAreSpared) {
  // The url is set, so the missing page is due to the failed address alone. Loading stays true
  // here, unlike in the test without a url.
  auto c = Failed(Down("/file.torrent"), Down("/page.html"));
  HkRender::Pump();
  EXPECT_NE(Title(c), "无网络");
  EXPECT_TRUE(c->isLoading());
}

// A link to a file WebKit cannot show: no download, the page that was shown stays, and
// loading ends.
TEST_F(WebView, UnshownResponsesKeepThePage) {
  A().AddFile("/data.bin", std::string(4096, '\x01'));
  auto c = Make();
  // With a url set, the no-network page could be shown, so its absence below means something. Both
  // Serve calls use one name, and the second supplies the page with the link.
  c->url = Serve("kept.html", Page());
  ASSERT_TRUE(Load(c, Serve("kept.html", "<title>kept</title><a id=l href='/data.bin'>x</a>")));
  int downloads = 0;
  // Listens on the context rather than the view, since that is where WebKit announces downloads.
  g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(c->webView())), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload*, gpointer n) { ++*static_cast<int*>(n); }),
                   &downloads);
  // Read before the click, as a fast load could otherwise end before the count is taken.
  const int before = Finished(c);
  Eval(c, "document.getElementById('l').click(); 0");
  ASSERT_TRUE(WaitFinished(c, before + 1));
  HkRender::Pump();
  // A page put in its place would have been asked for at once, from the failure.
  EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(c->webView())), *c->url);
  EXPECT_EQ(Title(c), "kept");
  EXPECT_FALSE(c->isLoading());
  EXPECT_EQ(downloads, 0);
  // Looks for the name anywhere in a file name, so a partial download with an added suffix would
  // be found too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HkWebWorld::Get().home().home()))
    EXPECT_EQ(entry.path().filename().string().find("data.bin"), std::string::npos) << entry.path();
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(WEBKIT_WEB_VIEW(c->webView())), &downloads);
}

TEST_F(WebView, LinksAskingForANewWindowOpenInThisView) {
  auto c = Make();
  const std::string second = Serve("second.html", "<title>second</title>");
  ASSERT_TRUE(Load(c, Serve("first.html", "<title>first</title><a id=l target=_blank href='/second.html'>x</a>")));
  Eval(c, "document.getElementById('l').click(); 0");
  ASSERT_TRUE(PumpUntil([&] { return Title(c) == "second"; }));
  EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(c->webView())), second);
  // The path resolves against second.html on the same server, so the view goes back to the first
  // page. This covers windows opened by script, the link above those opened by target.
  Eval(c, "window.open('/first.html'); 0");
  ASSERT_TRUE(PumpUntil([&] { return Title(c) == "first"; }));
}

TEST_F(WebView, AlertAndConfirmGoThroughThePanels) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  // Used up in order, one for each confirm: yes to the first, no to the second.
  panels->confirmAnswers = {true, false};
  EXPECT_EQ(EvalValue(c, "alert('hello'); [confirm('sure?'), confirm('again?')]"), EvalValue(c, "[true, false]"));
  EXPECT_EQ(panels->alerts, std::vector<std::string>{"hello"});
  EXPECT_EQ(panels->confirms, (std::vector<std::string>{"sure?", "again?"}));
}

// Once through the real dialogs, answered by a response the test synthesises.
TEST_F(WebView, RealDialogs) {
  auto c = Make();
  c->setPanels(HkWebPanels::system());
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  struct Answer {
    int response;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
  };
  auto answer = std::make_shared<Answer>();
  // The script waits inside confirm or alert until the dialog closes, so the answer has to come
  // from the main loop. Every 20 ms the timer looks through the top-level windows for a visible
  // message dialog.
  guint source = g_timeout_add(20, +[](gpointer data) -> gboolean {
    auto* a = static_cast<Answer*>(data);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      gchar* text = nullptr;
      g_object_get(l->data, "text", &text, nullptr);
      a->texts.push_back(text != nullptr ? text : "");
      g_free(text);
      // An id the dialog does not have gives null and adds no label.
      for (int id : {kHkConfirmFirstButton, kHkConfirmSecondButton})
        if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data), id))
          a->buttons.push_back(gtk_button_get_label(GTK_BUTTON(b)));
      gtk_dialog_response(GTK_DIALOG(l->data), a->response);
    }
    g_list_free(tops);
    // Kept running, so that one timer answers all three dialogs.
    return G_SOURCE_CONTINUE;
  }, answer.get());
  // Set before the script runs, because the timer reads it as soon as a dialog is up.
  answer->response = kHkConfirmFirstButton;
  EXPECT_EQ(EvalValue(c, "confirm('real?')"), true);
  answer->response = kHkConfirmSecondButton;
  EXPECT_EQ(EvalValue(c, "confirm('no?')"), false);
  answer->response = GTK_RESPONSE_OK;
  EXPECT_EQ(EvalValue(c, "alert('shown'); 1"), 1);
  // The timer holds a plain pointer into answer, not a share of it, so it is removed while answer
  // still lives.
  g_source_remove(source);
  // The exact list also shows that each dialog was met once, not on several ticks.
  EXPECT_EQ(answer->texts, (std::vector<std::string>{"real?", "no?", "shown"}));
  // Only the first dialog's two labels are checked; later dialogs add theirs behind them.
  ASSERT_GE(answer->buttons.size(), 2u);
  EXPECT_EQ(answer->buttons[0], "确定");
  EXPECT_EQ(answer->buttons[1], "取消");
}

TEST_F(WebView, FileInput) {
  auto c = Make();
  ASSERT_TRUE(Load(c, Serve("input.html", Page("<input type=file id=one accept='.txt,image/png'>"
                                               "<input type=file id=many multiple>"))));
  const std::string file = HkWebWorld::Get().home().scratch("picked.txt");
  fsys_write_file(file, "x");
  // Clicks the input, waits for one more request than before, then reads the names of the files
  // the page now holds.
  auto pick = [&](const char* id) {
    const size_t before = panels->openRequests.size();
    Eval(c, std::string("document.getElementById('") + id + "').click(); 0");
    EXPECT_TRUE(PumpUntil([&] { return panels->openRequests.size() > before; }));
    HkRender::Pump();
    return EvalValue(c, std::string("Array.prototype.map.call(document.getElementById('") + id +
                            "').files, function (f) { return f.name; })");
  };
  EXPECT_EQ(pick("one"), Json::Value(Json::arrayValue));  // cancelled: nothing chosen
  EXPECT_FALSE(panels->openRequests.back().allowsMultipleSelection);
  // Queued before the click that uses it up; the pick above had no answer waiting and so counted
  // as cancelled.
  panels->openAnswers.push_back(std::vector<std::string>{file});
  Json::Value chosen = pick("many");
  // The choice may reach the page after pick has returned, so the names are read again until one
  // is there.
  ASSERT_TRUE(PumpUntil([&] {
    chosen = EvalValue(c, "Array.prototype.map.call(document.getElementById('many').files, function (f) { return f.name; })");
    return chosen.size() == 1;
  }));
  EXPECT_EQ(chosen[0], "picked.txt");
  EXPECT_TRUE(panels->openRequests.back().allowsMultipleSelection);
}

// Once through the real file panel: readFiles picks a file the test selects in it, then a
// cancel.
TEST_F(WebView, RealFilePanel) {
  auto c = Make();
  c->setPanels(HkWebPanels::system());
  ASSERT_TRUE(Load(c, Serve("page.html", Page())));
  // The upper-case suffix goes with a request for 'txt' in lower case.
  const std::string file = HkWebWorld::Get().home().scratch("Chosen.TXT");
  fsys_write_file(file, "abc");
  struct Answer {
    std::string file;
    bool accept = true;
    int seen = 0;
    bool filtered = false;
  } answer{file};
  guint source = g_timeout_add(20, +[](gpointer data) -> gboolean {
    auto* a = static_cast<Answer*>(data);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
      // Counts the timer's ticks that find a dialog, not the dialogs.
      ++a->seen;
      a->filtered = gtk_file_chooser_get_filter(chooser) != nullptr;
      if (a->accept) {
        // A dialog still reading its folder drops the selection: answered once it holds.
        gtk_file_chooser_select_filename(chooser, a->file.c_str());
        // Null while nothing is selected; otherwise a copy that the caller frees.
        gchar* selected = gtk_file_chooser_get_filename(chooser);
        const bool holds = selected != nullptr && a->file == selected;
        g_free(selected);
        if (holds) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
      } else {
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
      }
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
  }, &answer);
  auto picked = Call(c, "readFiles", "{types: ['txt']}");
  ASSERT_TRUE(picked);
  EXPECT_EQ((*picked)["data"]["files"][0]["file"], "Chosen.TXT");
  // Contents come as base64: the three bytes of abc give four characters and no padding.
  EXPECT_EQ((*picked)["data"]["files"][0]["data"], "YWJj");
  // Checked before the second call, whose dialog overwrites the value and is opened without types.
  EXPECT_TRUE(answer.filtered);
  answer.accept = false;
  auto cancelled = Call(c, "readFiles");
  g_source_remove(source);
  ASSERT_TRUE(cancelled);
  // Cancelling is reported as an error with its own code, not as an empty list of files.
  EXPECT_EQ((*cancelled)["error"]["code"], -2);
  EXPECT_GE(answer.seen, 2);  // a dialog still reading its folder may take more than one try
}
