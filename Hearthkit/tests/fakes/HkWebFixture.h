// HkWebFixture: the base of the web view tests. Real WebKit on the shared Xvfb
// (HkRender), a home and a main bundle of the test program's own (set once per process,
// before the defaults store and the web context are first made), and two nginx servers
// on loopback (origins A and B) serving the test's pages. Each test makes controllers
// with Make(): the fake host, recording panels and a recording openURL, the view in an
// off-screen window, and a script message handler "hktest" through which pages hand
// results to the test.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthkit/utils/PreferenceManager.h"
#include "Hearthkit/web/BridgeMessage.h"
#include "Hearthkit/web/SubWebViewController.h"
#include "Hearthkit/web/WebViewController.h"
#include "NginxFixture.h"
#include "fakes/HkFakeHost.h"
#include "fakes/HkHomeFixture.h"
#include "fakes/HkRender.h"
#include "fsys_temp_dir.h"

// Panels that answer from queues the test fills and record what they were asked.
class HkFakePanels : public HkWebPanels {
 public:
  std::deque<std::optional<std::vector<std::string>>> openAnswers;  // empty queue: cancel
  std::deque<bool> confirmAnswers;                                  // empty queue: false
  std::vector<HkOpenPanelRequest> openRequests;
  std::vector<std::string> alerts, confirms;

  std::optional<std::vector<std::string>> runOpenPanel(GtkWindow*, const HkOpenPanelRequest& request) override {
    openRequests.push_back(request);
    if (openAnswers.empty()) return std::nullopt;
    auto a = openAnswers.front();
    openAnswers.pop_front();
    return a;
  }
  void runAlert(GtkWindow*, const std::string& message) override { alerts.push_back(message); }
  bool runConfirm(GtkWindow*, const std::string& message) override {
    confirms.push_back(message);
    if (confirmAnswers.empty()) return false;
    bool a = confirmAnswers.front();
    confirmAnswers.pop_front();
    return a;
  }
};

// The process-wide part: home, main bundle, servers.
class HkWebWorld {
 public:
  static HkWebWorld& Get() {
    static HkWebWorld* world = new HkWebWorld();  // lives with the process
    return *world;
  }
  HkHomeFixture& home() { return *home_; }
  http_fakes::NginxFixture& a() { return a_; }
  http_fakes::NginxFixture& b() { return b_; }
  bool serversUp() const { return serversUp_; }
  const std::string& bundle() const { return bundle_; }
  const std::string& tmp() const { return tmp_.path(); }

  static constexpr const char* kBundleId = "com.example.hearthkit.webtests";

 private:
  HkWebWorld() {
    home_ = new HkHomeFixture();  // never ends: the store and the web context keep its paths
    bundle_ = tmp_.file("bundle");
    std::filesystem::create_directories(bundle_ + "/Resources");
    fsys_write_file(bundle_ + "/Info.ini", std::string("Identifier = ") + kBundleId + "\nShortVersion = 5.2.1\nVersion = 3000\n");
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
    gdk_pixbuf_fill(image, 0xff0000ff);
    gdk_pixbuf_save(image, (bundle_ + "/Resources/error.network.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
    setenv("HEARTHKIT_MAIN_BUNDLE", bundle_.c_str(), 1);
    // WebKit's sandbox needs user namespaces CI machines may not give; the pages are the
    // tests' own.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (http_fakes::NginxFixture::Available()) {
      http_fakes::NginxOptions options;
      http_fakes::NginxLocation pages;
      pages.path = "/";
      pages.directives = {"types { text/html html; application/x-bittorrent torrent; }",
                          "default_type application/octet-stream;", "add_header Cache-Control no-store;"};
      options.locations = {pages};
      serversUp_ = a_.Start(options) && b_.Start(options);
      // The world lives with the process: its servers go when the process ends.
      std::atexit([] {
        HkWebWorld& w = Get();
        w.a().Stop();
        w.b().Stop();
        // Nothing reads the world's folders once the process ends: they go with it.
        std::error_code ec;
        for (const std::string& dir : {w.a().Dir(), w.b().Dir(), w.tmp(),
                                       std::filesystem::path(w.home().home()).parent_path().string()})
          if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
      });
    }
  }
  FsysTempDir tmp_;
  HkHomeFixture* home_;
  std::string bundle_;
  http_fakes::NginxFixture a_, b_;
  bool serversUp_ = false;
};

class HkWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HkWebWorld& world = HkWebWorld::Get();
    HK_RENDER_OR_SKIP();
    if (!http_fakes::NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(world.serversUp()) << "nginx did not start";
    host = std::make_shared<HkFakeHost>();
    panels = std::make_shared<HkFakePanels>();
    // Each test starts from an empty store.
    PreferenceManager& prefs = PreferenceManager::sharedInstance();
    for (const char* key : {"WebViewConfig", "WebKitDeveloperExtras", kHkBridgeOriginsKey, kHkBridgePreferenceKeysKey,
                            kHkReadFilesMaxBytesKey, kHkOpenURLSchemesKey, "PEERID", "b", "K"})
      prefs.removeForKey(key);
  }
  void TearDown() override {
    for (auto& c : made_) Release(c);
    made_.clear();
    HkRender::Pump();
  }

  static http_fakes::NginxFixture& A() { return HkWebWorld::Get().a(); }
  static http_fakes::NginxFixture& B() { return HkWebWorld::Get().b(); }
  static PreferenceManager& Prefs() { return PreferenceManager::sharedInstance(); }

  // A page that does nothing but carry the bridge (its scripts come from the test).
  static std::string Page(const std::string& body = "") {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>" + body + "</body></html>";
  }
  // Serves the page under the name from server A (or B) and gives its address.
  static std::string Serve(const std::string& name, const std::string& html, bool onB = false) {
    auto& server = onB ? B() : A();
    server.AddFile("/" + name, html);
    return server.Url("/" + name);
  }

  // Runs the main loop until done() or a generous safety limit (the limit only ends a
  // test that would hang; no result depends on it).
  static bool PumpUntil(const std::function<bool()>& done, double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
  }

  struct Made {
    std::shared_ptr<WebViewController> c;
    GtkWidget* window = nullptr;
    std::shared_ptr<std::vector<std::string>> messages;  // hktest bodies as JSON
    std::shared_ptr<int> finished;                       // load-finished count
  };

  // A controller with the fake host, panels and openURL recorder, its view shown
  // off-screen at 800 x 600.
  std::shared_ptr<WebViewController> Make() {
    auto c = WebViewController::create();
    c->setHost(host);
    c->setPanels(panels);
    c->setOpenURLHandler([this](const std::string& url) { opened.push_back(url); });
    Attach(c, true);
    return c;
  }

  // Registers "hktest" on a controller's web view and counts its finished loads.
  void Attach(const std::shared_ptr<WebViewController>& c, bool show) {
    Made m;
    m.c = c;
    m.messages = std::make_shared<std::vector<std::string>>();
    m.finished = std::make_shared<int>(0);
    GtkWidget* view = c->view();
    if (show) {
      m.window = gtk_offscreen_window_new();
      gtk_container_add(GTK_CONTAINER(m.window), view);
      gtk_widget_set_size_request(view, 800, 600);
      gtk_widget_show_all(m.window);
    }
    if (c->webView() != nullptr) {
      WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(c->webView()));
      g_signal_connect_data(ucm, "script-message-received::hktest", G_CALLBACK(OnTestMessage),
                            new std::weak_ptr<std::vector<std::string>>(m.messages), DeleteWeak, GConnectFlags(0));
      webkit_user_content_manager_register_script_message_handler(ucm, "hktest");
      g_signal_connect_data(c->webView(), "load-changed", G_CALLBACK(OnLoadChanged),
                            new std::weak_ptr<int>(m.finished), DeleteWeakInt, GConnectFlags(0));
    }
    made_.push_back(m);
  }
  Made& Of(const std::shared_ptr<WebViewController>& c) {
    for (auto& m : made_)
      if (m.c == c) return m;
    Attach(c, false);
    return made_.back();
  }

  // Loads the address and waits until the load has finished.
  bool Load(const std::shared_ptr<WebViewController>& c, const std::string& url) {
    Made& m = Of(c);
    const int before = *m.finished;
    c->loadPage(url);
    auto finished = m.finished;
    return PumpUntil([&] { return *finished > before; });
  }
  bool WaitFinished(const std::shared_ptr<WebViewController>& c, int count) {
    auto finished = Of(c).finished;
    return PumpUntil([&] { return *finished >= count; });
  }
  int Finished(const std::shared_ptr<WebViewController>& c) { return *Of(c).finished; }

  // Evaluates the script in the page's main world and gives its result as JSON
  // ("undefined" for none, "exception: ..." when it threw).
  static std::string Eval(const std::shared_ptr<WebViewController>& c, const std::string& script) {
    struct Result {
      bool done = false;
      std::string json;
    };
    auto result = std::make_shared<Result>();
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(c->webView()), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<std::shared_ptr<Result>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (value == nullptr) {
            (*r)->json = std::string("exception: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          } else {
            char* json = jsc_value_to_json(value, 0);
            (*r)->json = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          (*r)->done = true;
          delete r;
        },
        new std::shared_ptr<Result>(result));
    PumpUntil([&] { return result->done; });
    return result->json;
  }
  static Json::Value EvalValue(const std::shared_ptr<WebViewController>& c, const std::string& script) {
    Json::Value v;
    HkParseBridgeJson(Eval(c, script), &v);
    return v;
  }

  // The messages the page handed to "hktest", parsed.
  std::vector<Json::Value> Messages(const std::shared_ptr<WebViewController>& c) {
    std::vector<Json::Value> out;
    for (const auto& text : *Of(c).messages) {
      Json::Value v;
      HkParseBridgeJson(text, &v);
      out.push_back(v);
    }
    return out;
  }
  // Waits for the n-th "hktest" message (counted from 1).
  bool WaitMessages(const std::shared_ptr<WebViewController>& c, size_t n) {
    auto messages = Of(c).messages;
    return PumpUntil([&] { return messages->size() >= n; });
  }

  // Calls a handler from the page with data written as JavaScript, and gives the reply
  // {error, data} (nullopt when none came). Whether a reply came is told by a second
  // call made after it whose reply does come (replies keep their order).
  std::optional<Json::Value> Call(const std::shared_ptr<WebViewController>& c, const std::string& handler,
                                  const std::string& dataJs = "undefined") {
    const size_t before = Of(c).messages->size();
    const std::string tag = std::to_string(++tags_);
    Eval(c, "WebViewJavascriptBridge.callHandler(" + HkQuote(handler) + ", " + dataJs +
                ", function (e, d) { window.webkit.messageHandlers.hktest.postMessage({tag: '" + tag +
                "', error: e, data: d}); }); "
                "WebViewJavascriptBridge.callHandler('unknownHandlerForOrder', null, function () {"
                " window.webkit.messageHandlers.hktest.postMessage({tag: 'order" + tag + "'}); }); 0");
    auto messages = Of(c).messages;
    std::optional<Json::Value> reply;
    bool ordered = PumpUntil([&] {
      for (size_t i = before; i < messages->size(); ++i)
        if ((*messages)[i].find("\"order" + tag + "\"") != std::string::npos) return true;
      return false;
    });
    EXPECT_TRUE(ordered) << "the page's bridge did not answer " << handler;
    for (size_t i = before; i < messages->size(); ++i) {
      Json::Value v;
      if (HkParseBridgeJson((*messages)[i], &v) && v["tag"] == tag) reply = v;
    }
    return reply;
  }

  static std::string HkQuote(const std::string& s) {
    Json::Value v(s);
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
  }

  void Release(Made& m) {
    if (m.window != nullptr) gtk_widget_destroy(m.window);
    m.window = nullptr;
    m.c.reset();
  }

  std::shared_ptr<HkFakeHost> host;
  std::shared_ptr<HkFakePanels> panels;
  std::vector<std::string> opened;

 private:
  static void OnTestMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto messages = static_cast<std::weak_ptr<std::vector<std::string>>*>(data)->lock();
    if (!messages) return;
    char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    messages->push_back(json != nullptr ? json : "null");
    g_free(json);
  }
  static void DeleteWeak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<std::vector<std::string>>*>(data); }
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (auto n = static_cast<std::weak_ptr<int>*>(data)->lock()) ++*n;
  }
  static void DeleteWeakInt(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<int>*>(data); }

  std::vector<Made> made_;
  int tags_ = 0;
};
