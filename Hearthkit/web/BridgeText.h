// Text forms the JavaScript bridge writes: the JSON text of a dictionary (`jsonString`),
// JavaScript string literals, and the origin of a web address. Plain code, no WebKit.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

#include "Hearthkit/HkExport.h"

// The dictionary's compact JSON text (no added white space, UTF-8 kept as it is);
// nullopt when the value is not a dictionary.
HK_EXPORT std::optional<std::string> jsonString(const Json::Value& dictionary);

// A double-quoted JavaScript string literal of text that is safe both in a script and
// inside an HTML script element: quotes, backslash, control characters, the line
// terminators U+2028 and U+2029, '<' and '>' are escaped; bytes that are not UTF-8
// become U+FFFD.
HK_EXPORT std::string HkJavaScriptStringLiteral(std::string_view text);

// JSON text made safe to embed in a script: U+2028 and U+2029 (legal in JSON strings,
// line terminators in older JavaScript) are written as escapes.
HK_EXPORT std::string HkJsonForScript(const std::string& json);

// "scheme://host:port" of an http(s) address (scheme and host lower case, the default
// port written out), "file://" for a file address; nullopt for anything else or text
// that is not an absolute address.
HK_EXPORT std::optional<std::string> HkOriginOf(const std::string& url);

// The address's scheme in lower case; nullopt when it is not an absolute address.
std::optional<std::string> HkSchemeOf(const std::string& url);
