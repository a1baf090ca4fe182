// The one entry point that turns a text of unknown encoding into UTF-8.
#pragma once

#include <string>

namespace wyr_iconv {

// Returns the text in UTF-8. Its code page is guessed (wyr_conjecture_code_page); GBK
// and Big5 texts are converted, plain and UTF-8 texts come back as they are. What comes
// back is always valid UTF-8: a code with no character, a stray byte and a lead byte
// without its trail each become U+FFFD, also in a text guessed plain or UTF-8.
// Any thread; does not block (except for the first ICU load when ICU is switched on).
std::string to_utf8(const std::string& text);

// Whether bytes form valid UTF-8 (RFC 3629: no overlong forms, no surrogates, at most
// U+10FFFF).
bool is_valid_utf8(const char* bytes, size_t len);

}  // namespace wyr_iconv
