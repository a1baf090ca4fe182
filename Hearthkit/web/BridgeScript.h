// The page side of the JavaScript bridge: the script every document of a
// WebViewController's web view runs at document start, in the top frame only, before
// the page's own scripts. It installs window.WebViewJavascriptBridge with callHandler,
// callbackHandler, addEventListener, removeEventListener and callEvent, and posts each
// call {callbackId, handler, data} to window.webkit.messageHandlers.bridge.
//
// Other programs inject the same script into web views of their own with a native side
// of their own. Hearthkit's controller puts a script of its own before it
// (HkBridgeTokenScript): the bridge script takes the document's token it leaves, deletes
// it, and sends it with every call as "token", so that calls that did not come through
// the top frame's bridge are told apart. Without that script no token is sent.
#pragma once

#include <string>

#include "Hearthkit/HkExport.h"

// The script text, made once on first use (thread-safe), never changed afterwards.
HK_EXPORT const std::string& webViewBridgeInjectedScript();

// The script that leaves the token for the bridge script of the same document.
HK_EXPORT std::string HkBridgeTokenScript(const std::string& token);

// A fresh random token (32 hex digits from the kernel's random source).
HK_EXPORT std::string HkNewBridgeToken();
