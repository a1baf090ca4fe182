// Base16, Base32 and Base64 codecs of the platform layer.
//
// Stateless; any thread may call them. Results are 0 or -1 (the decoders say
// nothing more about why a text was refused).
#pragma once

#include <cstdint>

// Longest text wyr_base64_decode accepts: the settings file's own limit, so that
// any settings object the engine saved can be read back.
constexpr uint32_t WYR_BASE64_DECODE_MAX_TEXT = 524288;
// Longest text of a "velmora://" product link that wyr_base64_decode_link accepts.
constexpr uint32_t WYR_BASE64_LINK_MAX_TEXT = 2047;

// Decodes length hexadecimal characters into output. Each character is taken
// upper-case and must lie between '0' and 'F' in the code table: '0'-'9' give 0-9,
// 'A'-'F' give 10-15 and the characters between '9' and 'A' give 9. Even positions
// set the high half of a byte, odd positions the low half. -1 when the capacity is
// below (length + 1) / 2 or a character is outside that band; else 0.
int wyr_decode_base16(const char* text, uint32_t length, uint8_t* output, uint32_t capacity);

// Decodes RFC 4648 Base32 (letters in either case, digits 2-7, no '=') into
// length * 5 / 8 bytes. -1 when the capacity is below that, when another character
// occurs, or when the bytes produced differ from it; else 0.
int wyr_decode_base32(const char* text, uint32_t length, uint8_t* output, uint32_t capacity);

// Standard Base64 with '=' padding. output must hold 4 * ceil(length / 3) + 1 bytes;
// the text is zero-terminated. -1 for a null argument or a negative length; else 0.
int32_t wyr_base64_encode(const uint8_t* data, int32_t length, char* output);

// Standard Base64 decoder for the engine's own files (settings file, config records,
// account store). Accepts the RFC 4648 alphabet with or without the closing '='
// padding, and ignores line breaks at the end of the text. out_count (may be null)
// receives the number of bytes written plus one, so that callers which treat the
// result as text can use it as the size with a terminator; output must hold at
// least as many bytes as the text has characters, and is zero-terminated when room
// is left. -1 for a null argument, a text longer than WYR_BASE64_DECODE_MAX_TEXT, a
// character outside the alphabet, a misplaced '=' or a length that cannot be Base64.
int wyr_base64_decode(const char* text, uint8_t* output, int32_t* out_count);

// Decoder of the text after "velmora://" of a product link. Browsers and chat
// programs append a '/' to such links, so a last '/' is dropped before decoding (a
// '/' can therefore not end the payload); characters outside the alphabet count as
// 0. The caller passes a zero-filled output at least as long as the text; out_count
// (may be null) receives the number of bytes written plus one. -1 for a null text or
// one longer than WYR_BASE64_LINK_MAX_TEXT characters; else 0.
int wyr_base64_decode_link(const char* text, uint8_t* output, int32_t* out_count);
