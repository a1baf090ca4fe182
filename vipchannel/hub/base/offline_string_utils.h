// Text helpers of the member hubs' packets: length-prefixed texts written into a
// request and read out of a reply, percent-decoding, the UTF-8 test and the
// GB18030-to-UTF-8 conversion of the offline-task hub's texts, and the file suffix
// of a name. Every reader goes through a bounded cursor (HubPacketCursor.h): a text
// whose announced length runs past the reply fails the cursor. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vipchannel/hub/base/HubPacketCursor.h"

// Writes length as u32, then length bytes: the bytes of text up to its first zero
// byte, the rest zero-filled (a null text gives zeros). False when it does not fit.
bool putStr(HubPacketWriter& cursor, uint32_t length, const char* text);
// Writes the text's size and its bytes.
bool putStr(HubPacketWriter& cursor, const std::string& text);

// Reads one text. When dst is given and the length is below capacity, zero-fills
// length + 1 bytes of dst and copies the bytes; a longer text, or a null dst, is
// stepped over and dst left as it was. False when the text runs past the end.
bool getStr(HubReadCursor& cursor, char* dst, uint32_t capacity);
// As getStr for a text of the offline-task hub: when 0 < length < capacity, dst is
// zero-filled, the text percent-decoded and, when it is not well-formed UTF-8,
// converted from GB18030. At most capacity - 1 bytes are stored, cut on a character
// boundary, always followed by a zero; a conversion that fails leaves dst empty. A
// length of 0 leaves dst untouched.
bool getUTF8Str(HubReadCursor& cursor, char* dst, uint32_t capacity);

// True when every byte of the zero-terminated text is ASCII or belongs to a whole
// sequence of a lead byte with 2 to 4 leading one bits and its continuation bytes.
bool IsUTF8(const char* text);
// The same over exactly length bytes (a zero byte is ASCII).
bool IsUTF8(const char* text, size_t length);

// In place over length bytes: "+" becomes a blank, "%" with two hexadecimal digits
// the byte they spell, anything else stays. Writes a zero after the result (text
// needs length + 1 bytes) and returns the new length.
int offline_urldecode(char* text, int length);

// -1 for a null argument, -2 for a name without "."; otherwise lower-cases the name's
// last "." and what follows in place and, when that suffix is a known one, copies it
// without the dot, zero-terminated, into dst (at most 8 bytes); 0.
int offline_get_file_suffix(char* dst, char* name);

// The known suffixes, in the order they are matched (".ra" is listed twice).
extern const char* const kOfflineFileSuffixes[74];

// The URL without a user name and password in its authority ("scheme://user:pw@host/"
// becomes "scheme://host/"), as the channel's statistics carry URLs.
std::string offline_url_without_userinfo(const std::string& url);
