/*
 * Supplies the page side of the bridge and the token that ties calls to a document. In the script,
 * callHandler files the page's callback under a fresh id and posts the message; callbackHandler
 * later finds it by that id and deletes it before running it, so a callback runs at most once.
 * Events take another path: callEvent passes the event to each listener registered under its name.
 * The token script must run before the bridge script, which reads the token once and deletes the
 * global.
 */
#include "Hearthkit/web/BridgeScript.h"

#include <glib.h>
#include <sys/random.h>

#include "Hearthkit/web/BridgeText.h"

namespace {

// The tables are objects without a prototype, so that ids such as "constructor" or
// "__proto__" name nothing but what was stored under them.
const char kScript[] = R"JS((function () {
  var token = window.__hkBridgeToken;
  try { delete window.__hkBridgeToken; } catch (e) {}
  var responseCallbacks = Object.create(null);
  var uniqueId = 1;
  var events = Object.create(null);
  function tail(pad) {
    return (Math.random().toString(36) + pad).slice(2, 12);
  }
  function callHandler(handler, data, responseCallback) {
    if (typeof data === 'function' && responseCallback === undefined) {
      responseCallback = data;
      data = null;
    }
    var callbackId = 'cb_' + (uniqueId++) + '_' + tail('00000000000000000');
    responseCallbacks[callbackId] = responseCallback;
    var message = {callbackId: callbackId, handler: handler, data: data};
    if (token !== undefined) message.token = token;
    window.webkit.messageHandlers.bridge.postMessage(message);
  }
  function callbackHandler(messageJSON) {
    if (messageJSON === null || typeof messageJSON !== 'object' || !messageJSON.callbackId) return;
    var id = String(messageJSON.callbackId);
    var fn = responseCallbacks[id];
    if (fn === undefined) return;
    delete responseCallbacks[id];
    if (typeof fn === 'function') fn(messageJSON.error, messageJSON.data);
  }
  function addEventListener(eventName, callback) {
    if (typeof eventName !== 'string' || typeof callback !== 'function') return undefined;
    if (events[eventName] === null || typeof events[eventName] !== 'object') events[eventName] = Object.create(null);
    var id = 'cb' + (uniqueId++) + tail('00000000000111111');
    events[eventName][id] = callback;
    return id;
  }
  function removeEventListener(eventName, callbackId) {
    if (typeof eventName !== 'string' || typeof callbackId !== 'string' || events[eventName] === undefined) return false;
    delete events[eventName][callbackId];
    return true;
  }
  function callEvent(eventJSON) {
    if (eventJSON === null || typeof eventJSON !== 'object' || !eventJSON.eventName) return;
    var listeners = events[eventJSON.eventName];
    if (listeners === null || typeof listeners !== 'object') return;
    var ids = Object.keys(listeners);
    for (var i = 0; i < ids.length; ++i) {
      var listener = listeners[ids[i]];
      if (typeof listener === 'function') listener(eventJSON.event);
    }
  }
  window.WebViewJavascriptBridge = {
    callHandler: callHandler,
    callbackHandler: callbackHandler,
    addEventListener: addEventListener,
    removeEventListener: removeEventListener,
    callEvent: callEvent
  };
})();
)JS";

}  // namespace

const std::string& webViewBridgeInjectedScript() {
  static const std::string script(kScript);
  return script;
}

// The literal function adds the quotes and escapes, so the token cannot end the string early,
// whatever it contains.
std::string HkBridgeTokenScript(const std::string& token) {
  return "window.__hkBridgeToken = " + HkJavaScriptStringLiteral(token) + ";";
}

// Sixteen random bytes become 32 digits.
std::string HkNewBridgeToken() {
  unsigned char bytes[16];
  // A failure returns -1 and a partial fill a smaller count; either way the whole array is filled
  // again below. The cast keeps the comparison signed, so -1 is not turned into a huge number.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only where the kernel's source fails: GLib's generator, seeded from it or the clock.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first, so the byte 0xA7 is written "a7"; a byte below 16 keeps its leading zero.
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}
