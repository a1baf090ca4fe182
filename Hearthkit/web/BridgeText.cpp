/*
 * Converts between the text forms the bridge needs: JSON and JavaScript text on the way to a page,
 * and the scheme or origin of an address for comparison. The functions share no state, and those
 * that use GLib copy its results into std::string before freeing them.
 */
#include "Hearthkit/web/BridgeText.h"

#include <glib.h>

#include <cstdio>

std::optional<std::string> jsonString(const Json::Value& dictionary) {
  if (!dictionary.isObject()) return std::nullopt;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["commentStyle"] = "None";
  return Json::writeString(builder, dictionary);
}

std::string HkJavaScriptStringLiteral(std::string_view text) {
  // Makes the text valid UTF-8 first, so the byte tests below can rely on whole sequences. The
  // view points into this copy, which is why it is freed after the loop.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string_view s(valid);
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\x3C"; break;
      case '>': out += "\\x3E"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Skipping two here plus the
          // loop's own step passes all three.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  g_free(valid);
  return out;
}

// Replacing the characters wherever they occur is sound because valid JSON can hold them inside
// strings alone, where the escape means the same character.
std::string HkJsonForScript(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (static_cast<unsigned char>(json[i]) == 0xE2 && i + 2 < json.size() &&
        static_cast<unsigned char>(json[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::optional<std::string> HkSchemeOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  // Lower case lets callers compare schemes with plain equality.
  gchar* lower = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  std::string scheme = lower;
  g_free(lower);
  g_uri_unref(uri);
  return scheme;
}

std::optional<std::string> HkOriginOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::optional<std::string> origin;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  const std::string s = scheme;
  g_free(scheme);
  if (s == "file") {
    // Every file address shares this one origin, whatever its path.
    origin = "file://";
  } else if ((s == "http" || s == "https") && g_uri_get_host(uri) != nullptr && g_uri_get_host(uri)[0] != '\0') {
    gchar* host = g_ascii_strdown(g_uri_get_host(uri), -1);
    int port = g_uri_get_port(uri);
    // GLib gives -1 when the address names no port. Writing the default out makes an https address
    // with and without ":443" compare equal.
    if (port < 0) port = s == "https" ? 443 : 80;
    origin = s + "://" + host + ":" + std::to_string(port);
    g_free(host);
  }
  g_uri_unref(uri);
  return origin;
}
