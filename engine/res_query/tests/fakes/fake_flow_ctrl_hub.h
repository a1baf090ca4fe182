// The fake hub's own reader and builder for the flow-control (remote settings)
// server: the request's JSON text as the hub reads it after its AES decipher (zero
// padding included) and the reply object with "ret", "msg" and "content". Written
// with jsoncpp, sharing nothing with the engine's command. Any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace fake_hub {

// The path the flow-control server answers at.
inline constexpr const char kFlowCtrlPath[] = "/query";

// The flow-control server's default key ("server" / "ctrl_aes_key") as 16 bytes.
std::string FlowCtrlKey();

// Reads the request text (up to its padding) into out; true for a JSON object.
bool ReadFlowCtrlQuery(const std::string& plain, Json::Value* out);

// {"content": content, "msg": msg, "ret": ret} as compact JSON text.
std::string FlowCtrlReplyBody(int64_t ret, const std::string& msg, const Json::Value& content);

}  // namespace fake_hub
