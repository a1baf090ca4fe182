// WebViewController: the view controller of web pages that talk to the native side.
// The host application makes one (create()), sets its host and loads a page; the
// controller's view is a GtkOverlay of its ZVWebView and a loading label. It injects
// the bridge script into every top-frame document, answers the page's calls through
// the ten bridge handlers (BridgeHandlers.h), shows the label while a page loads and a
// built-in page when loading fails, runs the page's alert, confirm and file input
// through its panels (HkWebPanels), opens links that ask for a new window in the same
// view, and keeps the windows the page opens (each showing a SubWebViewController).
//
// Website data lives in $XDG_DATA_HOME/<id>/webkit/ and cookies in
// $XDG_DATA_HOME/<id>/cookies.sqlite (what StringUtils::getCookieForUrl reads), one
// web context for the process.
//
// Always held by a std::shared_ptr: queued work holds the controller weakly (events,
// the release of a closed window), except loadPage's, which keeps it until the load
// has started. The host is held weakly. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/web/BridgeHandlers.h"
#include "Hearthkit/web/WebPanels.h"
#include "Hearthkit/web/ZVWebView.h"

class SubWebViewController;
class PreferenceManager;

// A window a page opened and the controller it shows. Owns one reference of the
// window; the window goes when this goes.
class HK_EXPORT HkWindowController {
 public:
  HkWindowController(GtkWindow* window, std::shared_ptr<SubWebViewController> content);
  ~HkWindowController();
  HkWindowController(const HkWindowController&) = delete;
  HkWindowController& operator=(const HkWindowController&) = delete;

  GtkWindow* window() const { return window_; }
  const std::shared_ptr<SubWebViewController>& contentViewController() const { return content_; }
  // Asks the window to close (as its close button does); the close is reported later.
  void close();

 private:
  friend class WebViewController;
  GtkWindow* window_;
  std::shared_ptr<SubWebViewController> content_;
  bool closed_ = false;  // the window is being or has been destroyed
};

class HK_EXPORT WebViewController : public HkViewController,
                                    public std::enable_shared_from_this<WebViewController> {
 public:
  // A controller with every property at its initial value; the view is made on first
  // use of view().
  static std::shared_ptr<WebViewController> create();
  ~WebViewController() override;
  WebViewController(const WebViewController&) = delete;
  WebViewController& operator=(const WebViewController&) = delete;

  void loadView() override;
  void viewDidLoad() override;

  bool isLoading() const { return isLoading_; }
  // Hides the web view and shows the label while true; the reverse when false.
  void setIsLoading(bool loading);
  const std::string& loadingText() const { return loadingText_; }
  void setLoadingText(const std::string& text);

  // The page's address: the no-network page reloads it, SubWebViewController loads it,
  // and its origin may use the whole bridge.
  std::optional<std::string> url;

  ZVWebView* webView() const { return webView_; }
  GtkWidget* loadingTextField() const { return loadingTextField_; }

  HkObjectPtr host() const { return host_.lock(); }
  void setHost(const HkObjectPtr& host) { host_ = host; }

  // Windows opened by this controller's page, by window number; none until the first.
  std::optional<std::map<int64_t, std::shared_ptr<HkWindowController>>> subWindowControllers;

  // Loads a page: a text beginning with "http" or "file://" is taken as an address as
  // written, anything else as a file path. The load is queued on the main loop.
  void loadPage(const std::string& url);

  // Sends a reply to the page: callbackHandler({callbackId, data, error}); data and
  // error are dictionaries or none (null).
  void dispatchMessage(const std::string& callbackId, const std::optional<Json::Value>& data,
                       const std::optional<Json::Value>& error);
  // Events to the page, each queued on the main loop.
  void onSkinChange();
  void onUserStatusDidChange(const HkNotification& notification);
  void onWindowClose(int64_t windowId);
  // A page window is closing (its "destroy"): reports "windowClose" and releases its
  // entry from an idle callback.
  void windowWillClose(GtkWindow* window);

  // Seams: the panels (real dialogs unless set) and the desktop's opening of an address
  // (GIO's default handler unless set). Page windows take this controller's.
  void setPanels(std::shared_ptr<HkWebPanels> panels) { panels_ = std::move(panels); }
  using OpenURLHandler = std::function<void(const std::string& url)>;
  void setOpenURLHandler(OpenURLHandler handler) { openURL_ = std::move(handler); }
  // Opens the address with GIO's default application for it; false when it fails.
  static bool openWithDefaultApplication(const std::string& url);

  // Number of the next page window (counted from 1 for the process, never reused).
  static int64_t nextWindowNumberForTest();

 protected:
  WebViewController();
  // Builds the web view and the label.
  void setupWebView();

  // openWindow's window: its number, -1 when "url" is not a text, -2 without a window.
  int64_t openSubWindow(const Json::Value& params);
  std::optional<Json::Value> closeSubWindow(int64_t windowId);

 private:
  class Bridge;
  friend class Bridge;

  void InstallScripts();
  void OnScriptMessage(WebKitJavascriptResult* result);
  void OnLoadChanged(WebKitLoadEvent event);
  bool OnLoadFailed(WebKitLoadEvent event, const char* failingUri, GError* error);
  bool OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool OnRunFileChooser(WebKitFileChooserRequest* request);
  void OnCreate(WebKitNavigationAction* action);
  bool OnScriptDialog(WebKitScriptDialog* dialog);
  void ShowNoNetworkPage(const GError* error);
  void SendEvent(const std::string& name, const Json::Value& event);
  void Evaluate(const std::string& script);
  GtkWindow* ParentWindow() const;
  bool OriginAllowed(const std::optional<std::string>& origin) const;

  static void OnScriptMessageThunk(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void OnLoadChangedThunk(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean OnLoadFailedThunk(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static gboolean OnDecidePolicyThunk(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean OnRunFileChooserThunk(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  static GtkWidget* OnCreateThunk(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean OnScriptDialogThunk(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static void OnWindowDestroyThunk(GtkWidget* window, gpointer self);

  bool isDeveloperExtrasEnabled_;
  std::vector<std::string> registerHandlers_{"bridge"};
  bool isLoading_ = false;
  std::string loadingText_ = "加载中...";
  ZVWebView* webView_ = nullptr;           // one reference held
  GtkWidget* loadingTextField_ = nullptr;  // one reference held
  WebKitUserContentManager* contentManager_ = nullptr;
  std::weak_ptr<HkObject> host_;
  std::shared_ptr<HkWebPanels> panels_;
  OpenURLHandler openURL_;

  // The token the scripts now give new documents, and the one of the committed page.
  std::string scriptToken_, committedToken_;
  // The committed page's origin (HkOriginOf), none for pages without one.
  std::optional<std::string> committedOrigin_;
  // Origins of the addresses the host loaded with loadPage.
  std::set<std::string> loadedOrigins_;
  // The provisional failure just ignored: its load's end leaves the state as it is.
  bool keepStateAtFinish_ = false;
  // Messages that arrived while a handler ran (in a modal panel), run after it in order.
  std::deque<std::string> pendingMessages_;
  bool dispatching_ = false;
};
using WebViewControllerPtr = std::shared_ptr<WebViewController>;
