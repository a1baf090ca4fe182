// The product's reversible scrambling of short texts carried in links.
//
// Not encryption: the key words are fixed and public to every build (see
// StringCryptoKeys.h). Stateless; any thread.
#pragma once

#include <string>

// "01" followed by 16 upper-case hexadecimal digits per 8-byte block of text (the
// last block zero-filled to 8): 2 + 16 * ceil(n / 8) characters, "01" for "".
std::string StringCrypto(const std::string& text);
// The 8k bytes of a text of 2 + 16k characters (k >= 1) made by StringCrypto or an
// earlier version, including the zero bytes that filled the last block. "" when the
// length is wrong, the version is 16 or more, or a character is not a hexadecimal
// digit.
std::string StringDecrypto(const std::string& text);
