/*
 * Builds the HTML document that stands in for a page that failed to load, as one string with its
 * styles, image and script inline. HkIsDarkSkin turns a skin identifier into the flag by which
 * HkNoNetworkPageHtml picks its colours. Both work from their arguments alone and share no state.
 */
#include "Hearthkit/web/NoNetworkPage.h"

#include <glib.h>

#include "Hearthkit/web/BridgeText.h"

// The identifier must be longer than the suffix, so the bare suffix gives false. The size test
// comes first because the subtraction is unsigned and would wrap for a shorter identifier.
bool HkIsDarkSkin(const std::string& skinIdentifier) {
  const std::string suffix = kHkDarkSkinSuffix;
  return skinIdentifier.size() > suffix.size() &&
         skinIdentifier.compare(skinIdentifier.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string HkNoNetworkPageHtml(bool dark, const std::string& imageBase64, const std::string& url) {
  const std::string background = dark ? "#141414" : "#FFFFFF";
  const std::string text = dark ? "#575757" : "#86c8ff";
  const std::string button = dark ? "#575757" : "#58acff";
  // Base64 holds only [A-Za-z0-9+/=]: nothing in it can end the attribute.
  std::string image;
  // Other characters are dropped, not rejected: Base64 broken into lines still comes out whole.
  for (char c : imageBase64)
    if (g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=') image += c;
  // HkJavaScriptStringLiteral supplies the quotes around url, so none are written here. In
  // .error_page, 50% less 200px puts the 200px image just above the middle, with text and button
  // below it.
  return std::string() +
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>无网络</title>\n<style>\n"
         "html, body { background: " + background + "; }\n"
         "body, dl, dd, h1, h2, h3, h4, h5, h6, p, form { margin: 0; }\n"
         "ol, ul, input { margin: 0; padding: 0; }\n"
         "body, button, input, select, textarea { font: 12px/1.5 tahoma, arial, sans-serif; outline: none; }\n"
         "ul, ol { list-style: none; }\n"
         "a { text-decoration: none; color: #a3a3a3; }\n"
         "img { border: 0; }\n"
         ".error_page { position: absolute; top: 50%; margin-top: -200px; left: 0; height: 200px; width: 100%;"
         " text-align: center; color: " + text + "; }\n"
         ".pic_error { display: block; width: 200px; height: 200px; margin: 0 auto; background-size: cover; }\n"
         ".txt_error { line-height: 45px; }\n"
         ".btn_refresh { display: block; width: 100px; height: 30px; line-height: 30px; border-radius: 5px;"
         " margin: 10px auto; background: " + button + "; color: #ffffff; font-size: 14px; }\n"
         ".btn_refresh:hover { background: " + button + "; }\n"
         "</style>\n</head>\n<body>\n<div class=\"error_page\">\n"
         "<img class=\"pic_error\" src=\"data:image/png;base64," + image + "\">\n"
         "<p class=\"txt_error\"><font size=\"3\">您的网路状态不佳，无法显示该网页</font></p>\n"
         "<a class=\"btn_refresh\" href=\"javascript:void(0)\" onclick=\"reload()\">刷新</a>\n"
         "</div>\n<script>\nfunction reload() { location.href = " + HkJavaScriptStringLiteral(url) + "; }\n"
         "</script>\n</body>\n</html>\n";
}
