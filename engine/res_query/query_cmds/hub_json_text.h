// Reading the JSON replies of the HTTP hubs (flow control, collector, CDN manager):
// the text ends at its first zero byte (a cipher's padding follows), else at the
// reply's length, never past it. Stateless; any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

// The reply's text: its bytes up to the first zero byte within length.
std::string_view hub_json_reply_text(const uint8_t* data, uint64_t length);
// The styled text of a value: one member per line, keys in order, three spaces of
// indentation, a closing newline (what the hubs were written against; the library's
// own styled form indents with tabs).
std::string hub_json_styled_text(const Json::Value& value);
// Parses that text (comments allowed, nesting bounded as JsonHelper::Parse bounds it)
// into out; true only for a JSON object.
bool hub_json_reply_object(const uint8_t* data, uint64_t length, Json::Value& out);
