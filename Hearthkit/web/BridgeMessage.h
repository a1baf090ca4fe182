// One call of a page through the JavaScript bridge, decoded from the JSON text of the
// script message's body. Plain code, runnable without WebKit.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

#include "Hearthkit/HkExport.h"

struct HK_EXPORT HkBridgeCall {
  std::string handler;                    // name of the native handler
  std::optional<std::string> callbackId;  // the page waits for a reply under it; none: no reply
  std::optional<Json::Value> data;        // the handler's parameters as posted (absent: none)
  std::optional<std::string> token;       // the document's token the bridge script sent
};

// Limits of a message body: longer or deeper bodies are dropped like malformed ones.
inline constexpr size_t kHkBridgeMessageMaxBytes = 16u << 20;
inline constexpr int kHkBridgeMessageMaxDepth = 64;

// Parses the body's JSON text strictly (one value, no duplicate keys, no trailing text,
// within the limits above). False when the body must be dropped without a reply: not
// JSON, not an object, or "handler" not a text. "callbackId" and "token" are taken only
// when they are texts. Never throws.
HK_EXPORT bool HkDecodeBridgeMessage(std::string_view json, HkBridgeCall* out);

// Strict JSON text -> value within the limits above; false on any error. Never throws.
HK_EXPORT bool HkParseBridgeJson(std::string_view json, Json::Value* out);
