// The native side of the JavaScript bridge: the dispatch of a page's call to one of the
// ten handlers, and the handlers themselves. Plain code: everything that needs a web
// view, a window, a panel or the desktop goes through HkBridgeContext, which the web
// view controller answers (and tests and the fuzz target answer with fakes). No handler
// reaches the download service; the host is called through the host interfaces only.
//
// Settings read from the defaults store at each call:
//   "HearthkitBridgeOrigins"        origins (besides the ones the host loaded) whose pages
//                                   may read the user's facts and be opened in windows
//   "HearthkitBridgePreferenceKeys" defaults keys pages may reach as "Preferences.<key>"
//   "HearthkitReadFilesMaxBytes"    files larger than this are skipped by readFiles (32 MiB)
//   "HearthkitOpenURLSchemes"       schemes openURL hands to the desktop (["http", "https"])
// Runs on the main thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/web/BridgeMessage.h"

class PreferenceManager;

inline constexpr const char* kHkBridgeOriginsKey = "HearthkitBridgeOrigins";
inline constexpr const char* kHkBridgePreferenceKeysKey = "HearthkitBridgePreferenceKeys";
inline constexpr const char* kHkReadFilesMaxBytesKey = "HearthkitReadFilesMaxBytes";
inline constexpr const char* kHkOpenURLSchemesKey = "HearthkitOpenURLSchemes";
inline constexpr int64_t kHkReadFilesMaxBytesDefault = 32 << 20;

// What the file panel of readFiles is asked for: files only, several at once, of the
// given MIME types or file-name extensions (lower case, without the dot; both empty:
// every file).
struct HK_EXPORT HkOpenPanelRequest {
  std::vector<std::string> mimeTypes;
  std::vector<std::string> extensions;
  bool allowsMultipleSelection = true;
};

class HK_EXPORT HkBridgeContext {
 public:
  virtual ~HkBridgeContext();
  // Sends the reply of a call that has a callback id; data and error may each be null.
  virtual void reply(const std::string& callbackId, const Json::Value* data, const Json::Value* error) = 0;
  // Whether the call came from the top frame's bridge of the current document.
  virtual bool acceptsToken(const std::optional<std::string>& token) = 0;
  // Whether the page now shown (its committed address) may read the user's facts.
  virtual bool pageOriginAllowed() = 0;
  // Whether the address is of an origin the host loaded or the settings list.
  virtual bool originAllowed(const std::string& url) = 0;
  // The host application, or none.
  virtual HkObjectPtr host() = 0;
  // The object handed to the host as the sender (the controller).
  virtual HkObjectPtr sender() = 0;
  // Opens a page window; its number (1 or more), -1 when "url" is not a text, -2 when
  // no window could be made.
  virtual int64_t openSubWindow(const Json::Value& params) = 0;
  // Closes a page window; none, or an error record {code, message}.
  virtual std::optional<Json::Value> closeSubWindow(int64_t windowId) = 0;
  // Runs the file panel modally; the chosen paths in order, nullopt when cancelled.
  virtual std::optional<std::vector<std::string>> runOpenPanel(const HkOpenPanelRequest& request) = 0;
  // Opens the address with the desktop's default application for it.
  virtual void openURL(const std::string& url) = 0;
  // The standard defaults of the process.
  virtual PreferenceManager& defaults() = 0;
};

// Decodes one message body and, when it is well-formed and carries an accepted token,
// runs its handler. Malformed messages and refused tokens are dropped without a reply.
HK_EXPORT void HkHandleBridgeMessage(HkBridgeContext& context, std::string_view json);
// Runs the handler of an already decoded call (the token is not examined here).
HK_EXPORT void HkDispatchBridgeCall(HkBridgeContext& context, const HkBridgeCall& call);

// Whether the address's scheme is one openURL may hand to the desktop.
bool HkOpenURLSchemeAllowed(PreferenceManager& defaults, const std::string& url);
// The origins the settings add (normalised as HkOriginOf does).
std::vector<std::string> HkSettingsBridgeOrigins(PreferenceManager& defaults);
