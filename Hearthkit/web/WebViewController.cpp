/*
 * Hosts a WebKit view in a GTK overlay and connects the page's script with the program. Messages
 * from the page are queued in OnScriptMessage and handled through Bridge; replies and events go
 * back as script calls through Evaluate. Navigation signals drive the loading state, renew the
 * page's token and record the committed origin, and the bridge checks the last two. Windows opened
 * by the page are kept in a map by number and leave it after their destroy signal. RunLater puts
 * work off to the main loop where it should not run inside the current call or signal.
 */
#include "Hearthkit/web/WebViewController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "Hearthkit/contract/HkBundle.h"
#include "Hearthkit/contract/HostProtocols.h"
#include "Hearthkit/utils/HkUserDirs.h"
#include "Hearthkit/utils/PreferenceManager.h"
#include "Hearthkit/web/BridgeScript.h"
#include "Hearthkit/web/BridgeText.h"
#include "Hearthkit/web/NoNetworkPage.h"
#include "Hearthkit/web/SubWebViewController.h"

namespace {

// The window carries its number under this key, so windowWillClose can find the map entry from the
// widget alone.
const char kWindowNumberKey[] = "hk-page-window-number";
// Shared by all controllers of the process, so two of them do not hand out the same number. It
// counts up from 1, which keeps -1 free for openSubWindow's failure.
int64_t g_nextWindowNumber = 1;

// Runs work once from the main loop's idle queue.
void RunLater(std::function<void()> work) {
  // The work outlives this call, so it is moved to the heap. GLib calls the last function when the
  // source goes, which deletes the work and releases whatever it captured, such as the controller
  // held by loadPage.
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The process's web context: website data and cookies below the program's data folder.
WebKitWebContext* SharedWebContext() {
  // Made at the first call and kept until the program ends, so the web views made here share one
  // set of cookies and website data.
  static WebKitWebContext* context = [] {
    const std::string base = HkUserDataHome().value_or(g_get_tmp_dir()) + "/" + HkProgramId();
    // Mode 0700 lets the user alone into the folder, which holds the cookies and website data.
    g_mkdir_with_parents(base.c_str(), 0700);
    const std::string data = base + "/webkit";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/" + HkProgramId() + "/webkit";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (base + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager.
    g_object_unref(manager);
    return c;
  }();
  return context;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  // The size test keeps the unsigned subtraction from wrapping. Unlike in HkIsDarkSkin, a string
  // equal to the suffix matches too.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Folds A to Z alone, whatever the locale; other bytes pass unchanged.
std::string Lower(const std::string& s) {
  gchar* l = g_ascii_strdown(s.c_str(), -1);
  std::string out = l;
  g_free(l);
  return out;
}

// A number of the page's parameters as a whole window size: X11 takes 1 to 32767.
int WindowExtent(double v) {
  // NaN and infinity give 1. For the rest, 640.5 gives 641, -5 gives 1 and 100000 gives 32767. The
  // clamp must come before the cast, since casting a double outside int's range is undefined.
  if (!std::isfinite(v)) return 1;
  return static_cast<int>(std::clamp(std::round(v), 1.0, 32767.0));
}

}  // namespace

// The bridge handlers' view of a controller.
class WebViewController::Bridge : public HkBridgeContext {
 public:
  // Holds a plain reference. OnScriptMessage makes the bridge on its stack and keeps the
  // controller alive beside it for as long as messages are handled.
  explicit Bridge(WebViewController& c) : c_(c) {}
  // A null pointer becomes nullopt, which dispatchMessage writes into the script as null.
  void reply(const std::string& callbackId, const Json::Value* data, const Json::Value* error) override {
    c_.dispatchMessage(callbackId, data ? std::optional<Json::Value>(*data) : std::nullopt,
                       error ? std::optional<Json::Value>(*error) : std::nullopt);
  }
  bool acceptsToken(const std::optional<std::string>& token) override {
    // Two tokens count because OnDecidePolicy renews scriptToken_ while the old page is still
    // shown and still sends the token it was given; that one stays in committedToken_ until the
    // next commit. An empty token is refused, so a token field that is still empty matches
    // nothing.
    return token && !token->empty() && (*token == c_.scriptToken_ || *token == c_.committedToken_);
  }
  // Uses the origin recorded at the commit, which belongs to the document now running, not to an
  // address still being loaded.
  bool pageOriginAllowed() override { return c_.OriginAllowed(c_.committedOrigin_); }
  bool originAllowed(const std::string& url) override { return c_.OriginAllowed(HkOriginOf(url)); }
  HkObjectPtr host() override { return c_.host(); }
  HkObjectPtr sender() override { return c_.shared_from_this(); }
  int64_t openSubWindow(const Json::Value& params) override { return c_.openSubWindow(params); }
  std::optional<Json::Value> closeSubWindow(int64_t windowId) override { return c_.closeSubWindow(windowId); }
  std::optional<std::vector<std::string>> runOpenPanel(const HkOpenPanelRequest& request) override {
    return c_.panels_->runOpenPanel(c_.ParentWindow(), request);
  }
  void openURL(const std::string& url) override { c_.openURL_(url); }
  PreferenceManager& defaults() override { return PreferenceManager::sharedInstance(); }

 private:
  WebViewController& c_;
};

// The reference taken here keeps window_ a valid object after GTK has destroyed the widget, so
// windowWillClose can still compare it and the destructor can still release it.
HkWindowController::HkWindowController(GtkWindow* window, std::shared_ptr<SubWebViewController> content)
    : window_(GTK_WINDOW(g_object_ref(window))), content_(std::move(content)) {}

HkWindowController::~HkWindowController() {
  // closed_ is already true when the window went by its own destroy signal; then the reference is
  // all that is left to drop.
  if (!closed_) {
    closed_ = true;
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_object_unref(window_);
}

void HkWindowController::close() {
  // Asks for the close as the window's own close button would. The window goes later, and its
  // destroy signal then leads to windowWillClose, which sets closed_.
  if (!closed_) gtk_window_close(window_);
}

// The controller must be owned by a shared_ptr: loadPage calls shared_from_this, and queued events
// find the controller through weak_from_this.
std::shared_ptr<WebViewController> WebViewController::create() {
  return std::shared_ptr<WebViewController>(new WebViewController());
}

// Starts with the real dialogs and the system's default application. openSubWindow shows how both
// are replaced, through setPanels and setOpenURLHandler.
WebViewController::WebViewController()
    : isDeveloperExtrasEnabled_(PreferenceManager::sharedInstance().getBoolValue("WebKitDeveloperExtras", false)),
      panels_(HkWebPanels::system()),
      openURL_([](const std::string& url) { openWithDefaultApplication(url); }) {}

WebViewController::~WebViewController() {
  // The windows' signals name this controller: they go first, then the windows.
  if (subWindowControllers) {
    for (auto& [number, wc] : *subWindowControllers)
      g_signal_handlers_disconnect_by_data(wc->window(), this);
    subWindowControllers.reset();
  }
  // Other holders may keep the content manager or the web view alive after this. Their signals
  // carry a raw pointer to this controller, so they are disconnected before the references are
  // dropped.
  if (contentManager_ != nullptr) {
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    for (const auto& name : registerHandlers_)
      webkit_user_content_manager_unregister_script_message_handler(contentManager_, name.c_str());
    g_object_unref(contentManager_);
  }
  if (webView_ != nullptr) {
    g_signal_handlers_disconnect_by_data(webView_, this);
    g_object_unref(webView_);
  }
  if (loadingTextField_ != nullptr) g_object_unref(loadingTextField_);
  if (view_ != nullptr) g_object_unref(view_);
}

void WebViewController::loadView() {
  // A new widget's reference is floating; sinking it makes it the controller's own, which the
  // destructor releases. An overlay lets the loading label lie over the web view.
  if (view_ == nullptr) view_ = GTK_WIDGET(g_object_ref_sink(gtk_overlay_new()));
}

void WebViewController::viewDidLoad() {
  HkViewController::viewDidLoad();
  setupWebView();
}

void WebViewController::setupWebView() {
  // A second call does nothing, so signals are not connected twice. Without the overlay from
  // loadView there is nothing to put the web view in.
  if (webView_ != nullptr || view_ == nullptr) return;
  contentManager_ = webkit_user_content_manager_new();
  for (const auto& name : registerHandlers_) {
    // Connected before the name is registered, so that no message is missed.
    g_signal_connect(contentManager_, ("script-message-received::" + name).c_str(),
                     G_CALLBACK(OnScriptMessageThunk), this);
    webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str());
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, isDeveloperExtrasEnabled_);
  webView_ = ZV_WEB_VIEW(g_object_ref_sink(zv_web_view_new(SharedWebContext(), contentManager_, settings)));
  g_object_unref(settings);
  g_signal_connect(webView_, "load-changed", G_CALLBACK(OnLoadChangedThunk), this);
  g_signal_connect(webView_, "load-failed", G_CALLBACK(OnLoadFailedThunk), this);
  g_signal_connect(webView_, "decide-policy", G_CALLBACK(OnDecidePolicyThunk), this);
  g_signal_connect(webView_, "run-file-chooser", G_CALLBACK(OnRunFileChooserThunk), this);
  g_signal_connect(webView_, "create", G_CALLBACK(OnCreateThunk), this);
  g_signal_connect(webView_, "script-dialog", G_CALLBACK(OnScriptDialogThunk), this);
  // Token and scripts must be in place before the first load. OnDecidePolicy replaces both at
  // later navigation actions.
  scriptToken_ = HkNewBridgeToken();
  InstallScripts();
  zv_web_view_set_is_menu_enabled(webView_, isDeveloperExtrasEnabled_);
  gtk_widget_set_hexpand(GTK_WIDGET(webView_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(webView_), TRUE);
  gtk_container_add(GTK_CONTAINER(view_), GTK_WIDGET(webView_));
  // Shown and hidden by the loading state alone, not by a show_all of the window.
  gtk_widget_set_no_show_all(GTK_WIDGET(webView_), TRUE);

  GtkWidget* label = gtk_label_new(loadingText_.c_str());
  loadingTextField_ = GTK_WIDGET(g_object_ref_sink(label));
  PangoAttrList* attrs = pango_attr_list_new();
  // Pango counts sizes in 1/1024 of a point, so 14 points are 14336. Its colour channels have 16
  // bits: 0x8080 is the 8-bit value 0x80.
  pango_attr_list_insert(attrs, pango_attr_size_new(14 * PANGO_SCALE));
  pango_attr_list_insert(attrs, pango_attr_foreground_new(0x8080, 0x8080, 0x8080));  // the standard gray
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_no_show_all(label, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(view_), label);
  // setIsLoading may have run before these widgets existed and then changed the field alone, so
  // its value is applied here.
  gtk_widget_set_visible(label, isLoading_);
  gtk_widget_set_visible(GTK_WIDGET(webView_), !isLoading_);
}

void WebViewController::InstallScripts() {
  // Without this, each navigation would add another pair of scripts and the old tokens would still
  // be injected.
  webkit_user_content_manager_remove_all_scripts(contentManager_);
  // The token script is added first and so runs before the bridge script. Both run at document
  // start, ahead of the page's own scripts, and in the top frame alone, so embedded frames get
  // neither.
  for (const std::string& source : {HkBridgeTokenScript(scriptToken_), webViewBridgeInjectedScript()}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
  }
}

// Exactly one of web view and label is visible at a time once both exist. Before that the value is
// only stored, and setupWebView applies it.
void WebViewController::setIsLoading(bool loading) {
  isLoading_ = loading;
  if (webView_ != nullptr) gtk_widget_set_visible(GTK_WIDGET(webView_), !loading);
  if (loadingTextField_ != nullptr) gtk_widget_set_visible(loadingTextField_, loading);
}

void WebViewController::setLoadingText(const std::string& text) {
  loadingText_ = text;
  if (loadingTextField_ != nullptr) gtk_label_set_text(GTK_LABEL(loadingTextField_), text.c_str());
}

void WebViewController::loadPage(const std::string& text) {
  std::string address;
  if (text.compare(0, 4, "http") == 0 || text.compare(0, 7, "file://") == 0) {
    address = text;
  } else {
    gchar* absolute = g_canonicalize_filename(text.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    // The conversion gives null on failure. The address then stays empty and the call ends without
    // a load; g_free accepts null.
    if (uri != nullptr) address = uri;
    g_free(uri);
    g_free(absolute);
  }
  if (address.empty()) return;
  // Recorded before the load, so the page passes OriginAllowed as soon as it is committed.
  if (auto origin = HkOriginOf(address)) loadedOrigins_.insert(*origin);
  // The queued load keeps the controller until it has run.
  auto self = shared_from_this();
  RunLater([self, address] {
    if (self->webView_ != nullptr) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(self->webView_), address.c_str());
  });
}

// An origin passes if it was given to loadPage, if it is that of url, or if the preferences list
// it. A missing origin is refused before any comparison.
bool WebViewController::OriginAllowed(const std::optional<std::string>& origin) const {
  if (!origin) return false;
  if (loadedOrigins_.count(*origin) != 0) return true;
  // An address without an origin gives nullopt, which cannot equal origin, as that has a value
  // here.
  if (url && HkOriginOf(*url) == origin) return true;
  // The list is asked for at each check that gets this far, not kept in the controller.
  for (const auto& o : HkSettingsBridgeOrigins(PreferenceManager::sharedInstance()))
    if (o == *origin) return true;
  return false;
}

void WebViewController::Evaluate(const std::string& script) {
  if (webView_ == nullptr) return;
  // The null world name runs the script in the page's own world, where the bridge object lives.
  // With no callback, the result and script errors are dropped, and the call returns before the
  // script has run.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(webView_), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewController::dispatchMessage(const std::string& callbackId, const std::optional<Json::Value>& data,
                                        const std::optional<Json::Value>& error) {
  if (webView_ == nullptr) return;
  // A missing value and one that jsonString cannot write both become null. A reply to "7" with
  // data {"ok":true} and no error calls callbackHandler with that id, the object as data and null
  // as error.
  auto text = [](const std::optional<Json::Value>& v) {
    std::optional<std::string> json = v ? jsonString(*v) : std::nullopt;
    return json ? HkJsonForScript(*json) : std::string("null");
  };
  Evaluate("WebViewJavascriptBridge.callbackHandler({callbackId: " + HkJavaScriptStringLiteral(callbackId) +
           ", data: " + text(data) + ", error: " + text(error) + "});");
}

// An event that cannot be written as JSON goes out as {}, so listeners still get an object, where
// dispatchMessage would send null.
void WebViewController::SendEvent(const std::string& name, const Json::Value& event) {
  const std::optional<std::string> json = jsonString(event);
  Evaluate("WebViewJavascriptBridge.callEvent({eventName: " + HkJavaScriptStringLiteral(name) +
           ", event: " + HkJsonForScript(json.value_or("{}")) + "});");
}

// The skin is read now and sent later. The weak pointer means that a waiting event does not keep
// the controller alive, unlike the load queued by loadPage. A host without the skin protocol still
// causes the event.
void WebViewController::onSkinChange() {
  auto skin = std::dynamic_pointer_cast<ZVHostSkinProtocol>(host());
  const std::string skinId = skin ? skin->skinIdentifier() : "";
  std::weak_ptr<WebViewController> weak = weak_from_this();
  RunLater([weak, skinId] {
    if (auto self = weak.lock()) {
      Json::Value event(Json::objectValue);
      event["skinId"] = skinId;
      self->SendEvent("skinChange", event);
    }
  });
}

// Only an integral state is passed on. With any other value, or none, the page still gets
// userChange, without a state member.
void WebViewController::onUserStatusDidChange(const HkNotification& notification) {
  Json::Value event(Json::objectValue);
  const Json::Value& info = notification.userInfo;
  if (info.isObject())
    if (const Json::Value* state = info.find("state", "state" + 5); state != nullptr && state->isIntegral())
      event["state"] = *state;
  std::weak_ptr<WebViewController> weak = weak_from_this();
  RunLater([weak, event] {
    if (auto self = weak.lock()) self->SendEvent("userChange", event);
  });
}

// Called from within the window's destroy signal, so the script call waits for the main loop. The
// number is captured by value because the map entry may be gone by then.
void WebViewController::onWindowClose(int64_t windowId) {
  std::weak_ptr<WebViewController> weak = weak_from_this();
  RunLater([weak, windowId] {
    if (auto self = weak.lock()) {
      Json::Value event(Json::objectValue);
      event["windowId"] = static_cast<Json::Int64>(windowId);
      self->SendEvent("windowClose", event);
    }
  });
}

void WebViewController::OnScriptMessage(WebKitJavascriptResult* result) {
  // A handler may run a modal panel, in which the host could let the controller go.
  std::shared_ptr<WebViewController> self = weak_from_this().lock();
  if (!self || result == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr) return;
  // The string belongs to the caller, so it is copied into the queue and freed.
  char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return;  // undefined, a function, a cycle: nothing JSON can carry
  pendingMessages_.emplace_back(json);
  g_free(json);
  // A handler in a modal panel runs a nested main loop in which further messages
  // arrive: they wait behind it, in order, and run once it has answered.
  if (dispatching_) return;
  // If B and C arrive while A's panel is open, their calls return above with both in the queue;
  // the loop below runs B and then C after A.
  dispatching_ = true;
  Bridge bridge(*this);
  while (!pendingMessages_.empty()) {
    // Taken off the queue before it is handled, because messages may be appended while the handler
    // runs.
    const std::string next = std::move(pendingMessages_.front());
    pendingMessages_.pop_front();
    HkHandleBridgeMessage(bridge, next);
  }
  dispatching_ = false;
}

// A load passes through started, committed and finished. The loading state begins with the first
// and ends with the last, while the token and origin that the bridge checks change at the commit,
// when the new document replaces the old.
void WebViewController::OnLoadChanged(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      keepStateAtFinish_ = false;
      setIsLoading(true);
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // From here on the replaced page's token no longer matches either field, so acceptsToken
      // refuses its late messages.
      committedToken_ = scriptToken_;
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(webView_));
      // With no address, or one without an origin, the field becomes empty and pageOriginAllowed
      // answers false.
      committedOrigin_ = uri != nullptr ? HkOriginOf(uri) : std::nullopt;
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // WebKit reports a finish after a failure too. OnLoadFailed sets the flag for a load whose
      // state should be left alone; it holds for one finish and is then cleared.
      if (!keepStateAtFinish_) setIsLoading(false);
      keepStateAtFinish_ = false;
      break;
    default:
      break;
  }
}

// Returns true on both paths, which tells WebKit that the failure is handled and keeps its own
// error page away.
bool WebViewController::OnLoadFailed(WebKitLoadEvent event, const char* failingUri, GError* error) {
  // Started and redirected mean that the load failed before its commit, so the earlier document is
  // still in the view.
  const bool provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  if (provisional) {
    // The address being loaded (the view's own address already went back to the page
    // that was shown).
    if (failingUri != nullptr && EndsWith(Lower(failingUri), "torrent")) {
      keepStateAtFinish_ = true;
      return true;
    }
  }
  ShowNoNetworkPage(error);
  return true;
}

void WebViewController::ShowNoNetworkPage(const GError* error) {
  // Comes before the early return, so a cancelled load also brings the web view back in place of
  // the label.
  setIsLoading(false);
  // A cancelled load, and a response this view does not show (ignored by the policy
  // below, which WebKit reports as an interrupted load), only end the loading state:
  // the page that was shown stays.
  if (error != nullptr &&
      (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE)))
    return;
  auto skin = std::dynamic_pointer_cast<ZVHostSkinProtocol>(host());
  const bool dark = skin && HkIsDarkSkin(skin->skinIdentifier());
  std::string image;
  {
    // Read anew at each failure. A missing or empty file leaves image empty, and the page is shown
    // without a picture.
    std::ifstream in(HkBundle::mainBundle()->resourcePath() + "/error.network.png", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string png = bytes.str();
    if (!png.empty()) {
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
      image = b64;
      g_free(b64);
    }
  }
  // The page's button goes to url, not to the address that failed, so without url no page is
  // built.
  if (!url || webView_ == nullptr) return;
  const std::string html = HkNoNetworkPageHtml(dark, image, *url);
  // With a null base address the document counts as about:blank, not as part of the site that
  // failed.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(webView_), html.c_str(), nullptr);
}

// True means that the decision was made here; false leaves it to WebKit's default handling.
bool WebViewController::OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Documents this navigation makes get a token of their own. Scripts are changed
    // before the decision goes back, so the document sees them.
    scriptToken_ = HkNewBridgeToken();
    // Replaces the script that carried the previous token. The page still shown is not affected,
    // as it got its token when it was made.
    InstallScripts();
    return false;  // WebKit's default: use
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What this view cannot show is never downloaded: the page stays as it is.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
  }
  return false;
}

bool WebViewController::OnRunFileChooser(WebKitFileChooserRequest* request) {
  HkOpenPanelRequest panel;
  panel.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
  // The list is null when the page names no types. An entry with a slash is a MIME type; others
  // are extensions without their dot, so "image/PNG" gives "image/png" and ".PNG" gives "png".
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
    for (const gchar* const* t = types; *t != nullptr; ++t) {
      std::string type = Lower(*t);
      if (type.find('/') != std::string::npos) panel.mimeTypes.push_back(type);
      else if (!type.empty()) panel.extensions.push_back(type[0] == '.' ? type.substr(1) : type);
    }
  // The panel runs a nested main loop in which the last other owner could let go of the
  // controller; this reference keeps it until the answer is passed on.
  std::shared_ptr<WebViewController> self = weak_from_this().lock();
  std::optional<std::vector<std::string>> chosen = panels_->runOpenPanel(ParentWindow(), panel);
  // The request needs an answer in either case: without the cancel, the page's file input would go
  // on waiting.
  if (!chosen || chosen->empty()) {
    webkit_file_chooser_request_cancel(request);
    return true;
  }
  // WebKit expects an array that ends in null. The pointers borrow from chosen, which must live
  // until the call below returns.
  std::vector<const gchar*> files;
  for (const auto& f : *chosen) files.push_back(f.c_str());
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
  return true;
}

// Handles a page's wish for a new window by sending the current page to that address. Going
// through the page's script makes it an ordinary navigation, which passes OnDecidePolicy. A
// request without an address changes nothing.
void WebViewController::OnCreate(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || uri[0] == '\0') return;
  Evaluate(std::string("window.location = ") + HkJavaScriptStringLiteral(uri) + ";");
}

bool WebViewController::OnScriptDialog(WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and leave-page questions get false, which leaves them to WebKit's own dialogs.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  // Held for the same reason as in OnRunFileChooser: the panels below block in a nested main loop.
  std::shared_ptr<WebViewController> self = weak_from_this().lock();
  const std::string message = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    panels_->runAlert(ParentWindow(), message);
  } else {
    // The page's confirm() waits for this value, so it is set before the handler returns.
    webkit_script_dialog_confirm_set_confirmed(dialog, panels_->runConfirm(ParentWindow(), message));
  }
  return true;
}

GtkWindow* WebViewController::ParentWindow() const {
  if (view_ == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(view_);
  // For a view that is in no window, GTK returns the topmost widget, which need not be a window.
  // An offscreen window cannot carry a dialog either; both give null, which the panels accept as
  // no parent.
  return GTK_IS_WINDOW(top) && !GTK_IS_OFFSCREEN_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Gives the new window's number, or -1 when params is no object or has no string as url. That
// check comes before anything is made, so a refused call leaves no window and uses up no number.
int64_t WebViewController::openSubWindow(const Json::Value& params) {
  const Json::Value* address = params.isObject() ? params.find("url", "url" + 3) : nullptr;
  if (address == nullptr || !address->isString()) return -1;
  if (!subWindowControllers) subWindowControllers.emplace();
  std::shared_ptr<SubWebViewController> sub = SubWebViewController::create();
  // The settings up to the URL handler must be made before view() is called below, which loads the
  // view and with it the page. Host, panels and handler are passed on, so the new page's bridge
  // works with the same ones.
  sub->url = address->asString();
  sub->setLoadingText("");
  sub->setHost(host());
  sub->setPanels(panels_);
  sub->setOpenURLHandler(openURL_);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const int64_t number = g_nextWindowNumber++;
  g_object_set_data(G_OBJECT(window), kWindowNumberKey, GINT_TO_POINTER(static_cast<gint>(number)));
  // Takes a reference of its own to the window and shares ownership of the sub controller, so both
  // last as long as the map entry.
  auto wc = std::make_shared<HkWindowController>(GTK_WINDOW(window), sub);
  gtk_container_add(GTK_CONTAINER(window), sub->view());  // makes the view: its page starts loading

  if (const Json::Value* title = params.find("title", "title" + 5); title != nullptr && title->isString())
    gtk_window_set_title(GTK_WINDOW(window), title->asCString());
  if (const Json::Value* c = params.find("color", "color" + 5); c != nullptr && c->isObject()) {
    const Json::Value *r = c->find("r", "r" + 1), *g = c->find("g", "g" + 1), *b = c->find("b", "b" + 1),
                      *a = c->find("a", "a" + 1);
    // The colour applies only when all four parts are numbers; otherwise the window keeps the
    // theme's background.
    if (r && g && b && a && r->isNumeric() && g->isNumeric() && b->isNumeric() && a->isNumeric()) {
      // Red, green and blue run from 0 to 255 and become percentages: 51 gives 51 / 255 = 0.2 and
      // so 20%, and 300 is held at 100%. Alpha is already a share from 0 to 1.
      auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
      char alpha[G_ASCII_DTOSTR_BUF_SIZE], red[G_ASCII_DTOSTR_BUF_SIZE], green[G_ASCII_DTOSTR_BUF_SIZE],
          blue[G_ASCII_DTOSTR_BUF_SIZE];
      // CSS needs a point as decimal sign. g_ascii_dtostr writes one in any locale, where printf
      // would follow the user's.
      g_ascii_dtostr(red, sizeof red, unit(r->asDouble() / 255) * 100);
      g_ascii_dtostr(green, sizeof green, unit(g->asDouble() / 255) * 100);
      g_ascii_dtostr(blue, sizeof blue, unit(b->asDouble() / 255) * 100);
      g_ascii_dtostr(alpha, sizeof alpha, unit(a->asDouble()));
      // The number makes the name differ from window to window, so the rule below matches this
      // window alone.
      const std::string name = "hk-page-window-" + std::to_string(number);
      gtk_widget_set_name(window, name.c_str());
      const std::string css = "#" + name + " { background-color: rgba(" + red + "%, " + green + "%, " + blue +
                              "%, " + alpha + "); background-image: none; }";
      GtkCssProvider* provider = gtk_css_provider_new();
      gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(provider);
    }
  }
  // These sizes stay unless size has both w and h as numbers; one of them alone is ignored.
  int width = 800, height = 600;
  if (const Json::Value* s = params.find("size", "size" + 4); s != nullptr && s->isObject()) {
    const Json::Value *w = s->find("w", "w" + 1), *h = s->find("h", "h" + 1);
    if (w && h && w->isNumeric() && h->isNumeric()) {
      width = WindowExtent(w->asDouble());
      height = WindowExtent(h->asDouble());
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  const Json::Value* resizable = params.find("isResizable", "isResizable" + 11);
  // Only an explicit false fixes the size. A missing member, or 0 in place of false, leaves the
  // window resizable.
  const bool fixed = resizable != nullptr && resizable->isBool() && !resizable->asBool();
  if (fixed) {
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    // GTK sizes a window that cannot be resized by what its content asks for, not by the default
    // size, so the view asks for the full width and height.
    gtk_widget_set_size_request(sub->view(), width, height);
  }
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The signal holds a raw pointer to this controller, which is why the destructor disconnects it
  // before it releases the windows.
  g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyThunk), this);
  gtk_widget_show_all(window);
  // This has to follow show_all: the GDK window exists only once the widget is realised.
  if (fixed) {
    // No minimise or maximise: the window manager offers moving and closing only.
    if (GdkWindow* gdk = gtk_widget_get_window(window))
      gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  }
  (*subWindowControllers)[number] = wc;
  // The page passes this number to closeSubWindow, and the windowClose event names the window by
  // it.
  return number;
}

// Returns nullopt on success and an error record otherwise: -2 while no window has been opened
// yet, -3 for a number not in the map, such as that of a window already gone. Success means that
// the close was asked for; the entry stays until the window is destroyed.
std::optional<Json::Value> WebViewController::closeSubWindow(int64_t windowId) {
  auto record = [](int code, const char* message) {
    Json::Value e(Json::objectValue);
    e["code"] = code;
    e["message"] = message;
    return e;
  };
  if (!subWindowControllers) return record(-2, "window not found");
  auto it = subWindowControllers->find(windowId);
  if (it == subWindowControllers->end()) return record(-3, "invalid windowId");
  it->second->close();
  return std::nullopt;
}

// Runs inside the window's destroy signal, whether the user, the page or the program closed it.
void WebViewController::windowWillClose(GtkWindow* window) {
  if (window == nullptr || !subWindowControllers) return;
  const int64_t number = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kWindowNumberKey));
  auto it = subWindowControllers->find(number);
  // A window without a stored number gives 0, which is not in the map as numbers start at 1.
  // Comparing the window as well keeps an entry from being closed for another widget.
  if (it == subWindowControllers->end() || it->second->window() != window) return;
  // Tells ~HkWindowController that GTK is already destroying the window, so it does not do so
  // again.
  it->second->closed_ = true;
  // Queued before the removal below. Idle work of equal priority runs in the order it was queued,
  // so the page hears of the close first.
  onWindowClose(number);
  // Released from the main loop, never inside the window's own signal.
  std::weak_ptr<WebViewController> weak = weak_from_this();
  RunLater([weak, number] {
    if (auto self = weak.lock())
      if (self->subWindowControllers) self->subWindowControllers->erase(number);
  });
}

// False means that no application could be started for the address; the reason in error is freed
// and not reported.
bool WebViewController::openWithDefaultApplication(const std::string& url) {
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return ok;
}

// Gives the number that the next window will get, without using it up.
int64_t WebViewController::nextWindowNumberForTest() { return g_nextWindowNumber; }

// This and the functions below are static because GLib's C signals cannot call a member. The last
// argument is the controller given at g_signal_connect, a raw pointer that stays valid since the
// destructor disconnects first.
void WebViewController::OnScriptMessageThunk(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<WebViewController*>(self)->OnScriptMessage(result);
}
void WebViewController::OnLoadChangedThunk(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<WebViewController*>(self)->OnLoadChanged(event);
}
gboolean WebViewController::OnLoadFailedThunk(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                              gpointer self) {
  return static_cast<WebViewController*>(self)->OnLoadFailed(event, uri, error);
}
gboolean WebViewController::OnDecidePolicyThunk(WebKitWebView*, WebKitPolicyDecision* decision,
                                                WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<WebViewController*>(self)->OnDecidePolicy(decision, type);
}
gboolean WebViewController::OnRunFileChooserThunk(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  return static_cast<WebViewController*>(self)->OnRunFileChooser(request);
}
GtkWidget* WebViewController::OnCreateThunk(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<WebViewController*>(self)->OnCreate(action);
  return nullptr;  // no new web view: the page opens in this one
}
gboolean WebViewController::OnScriptDialogThunk(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return static_cast<WebViewController*>(self)->OnScriptDialog(dialog);
}
// The widget is still a GtkWindow while its destroy signal runs, so the cast holds.
void WebViewController::OnWindowDestroyThunk(GtkWidget* window, gpointer self) {
  static_cast<WebViewController*>(self)->windowWillClose(GTK_WINDOW(window));
}
