/*
 * Turns the JSON text of a posted message into an HkBridgeCall, with HkParseBridgeJson enforcing
 * size, depth and strictness before HkDecodeBridgeMessage picks out the members it knows.
 */
#include "Hearthkit/web/BridgeMessage.h"

#include <exception>
#include <memory>

bool HkParseBridgeJson(std::string_view json, Json::Value* out) {
  if (json.size() > kHkBridgeMessageMaxBytes) return false;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Set after strictMode, which replaces the settings as a whole, this limit included.
  builder["stackLimit"] = kHkBridgeMessageMaxDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    std::string errors;
    return reader->parse(json.data(), json.data() + json.size(), out, &errors);
  } catch (const std::exception&) {
    // jsoncpp reports a body nested past the stack limit by throwing.
    return false;
  }
}

bool HkDecodeBridgeMessage(std::string_view json, HkBridgeCall* out) {
  Json::Value body;
  if (!HkParseBridgeJson(json, &body) || !body.isObject()) return false;
  const Json::Value* handler = body.find("handler", "handler" + 7);
  if (handler == nullptr || !handler->isString()) return false;
  // Filled locally and moved out at the end, so a refused message leaves the caller's object
  // untouched.
  HkBridgeCall call;
  call.handler = handler->asString();
  if (const Json::Value* id = body.find("callbackId", "callbackId" + 10); id != nullptr && id->isString())
    call.callbackId = id->asString();
  // A posted null is kept as a present null value, distinct from absent data.
  if (const Json::Value* data = body.find("data", "data" + 4); data != nullptr) call.data = *data;
  if (const Json::Value* token = body.find("token", "token" + 5); token != nullptr && token->isString())
    call.token = token->asString();
  *out = std::move(call);
  return true;
}
