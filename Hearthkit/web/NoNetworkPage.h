// The page a WebViewController shows when a page fails to load: an image, a line of
// text and a button that loads the failed address again (reload()). Plain code.
#pragma once

#include <string>

#include "Hearthkit/HkExport.h"

// The skin identifiers that end so are the dark skin.
inline constexpr const char* kHkDarkSkinSuffix = ".plugin.skin.coolblack";

HK_EXPORT bool HkIsDarkSkin(const std::string& skinIdentifier);

// The page's HTML. imageBase64 is a PNG's bytes in Base64 ("" leaves the image empty);
// url is written into the page's script as a string literal that neither ends the
// script element nor runs anything.
HK_EXPORT std::string HkNoNetworkPageHtml(bool dark, const std::string& imageBase64, const std::string& url);
