// Character sets: GBK, Big5, UTF-8 and UCS-2 with built-in code tables.
//
// File names and other texts reach the engine in GBK (Simplified Chinese, code page
// 936), Big5 (Traditional Chinese), UTF-8 or UCS-2. This layer converts between them
// with the tables of wyr_charset_tables.cpp and guesses which one a text is in. Code
// points are 16-bit; UTF-8 is read and written in one to three bytes and code points
// above U+FFE5 are never encoded. When ICU is switched on and can be loaded
// (wyr_icu.h), the conversions named "through ICU" below and the guess use it instead.
//
// Every function is re-entrant and may be called from any thread; none blocks, except
// that the first use of ICU (when switched on) loads its libraries.
//
// Text converters take (input, input length, output, in/out length). With an output the
// in/out length is its capacity; the output is zero-filled first, and a conversion that
// leaves no room for the terminating zero fails. Without an output nothing is written
// and the call only measures. On success the in/out length is the number of units
// written (or needed).
#pragma once

#include <cstdint>

// What a text is written in.
enum CODE_PAGE : int {
  CODE_PAGE_PLAIN = 0,  // no byte of 0x81 or above, or nothing decidable
  CODE_PAGE_GBK = 1,
  CODE_PAGE_UTF8 = 2,
  CODE_PAGE_BIG5 = 3,
};

// Class of a GBK code, used only by the code-page guess. Odd classes are the two levels
// of common ideographs; classes sharing a bit with kGbkCommonMask count as common.
enum GBK_CHAR_TYPE : int {
  GBK_CHAR_LEVEL1 = 1,       // lead B0-D8, trail A0-FE
  GBK_CHAR_LEVEL2 = 3,       // lead D9-F7, trail A0-FE
  GBK_CHAR_EXT_LOW = 4,      // lead 81-A0, trail 40-FE
  GBK_CHAR_EXT_HIGH = 8,     // lead AA-FE, trail 40-A0
  GBK_CHAR_SYMBOL = 16,      // lead A1-A9, trail A0-EF
  GBK_CHAR_SYMBOL_EXT = 32,  // lead A8-A9, trail 40-95
  GBK_CHAR_INVALID = 128,    // anything else
};
constexpr int kGbkCommonMask = 0x13;

// No character: the entry of a code that maps to nothing, and the "none" answer.
constexpr uint16_t kWyrNoChar = 0xFFFF;

// ---- Character and code primitives ----

// Writes the UTF-8 form of a code point: 1, 2 or 3 bytes, returning the count; the one-
// and two-byte forms are followed by a zero byte, so out needs room for 3 bytes.
// -1 above U+FFE5.
int wyr_unicode_to_uft8(uint16_t code_point, char* out);
// The code point of the UTF-8 sequence at bytes (zero-terminated): 0xFFFF for a zero
// byte or a lead above 0xEF; a lead E0-EF followed by two non-zero bytes is read as
// three bytes, a lead of C0 and above followed by one non-zero byte as two, anything
// else as the byte's own value. Continuation bits are not checked.
uint16_t wyr_uft8_to_unicode(const char* bytes);

// GBK code (lead << 8 | trail) to its table position, -1 outside the table.
int wyr_get_gbk_char_index(uint16_t code);
// Table position to its GBK code, 0xFFFF beyond the table.
uint16_t wyr_get_gbk_char_value(int index);
// True when the code has a table position (even one that maps to nothing).
bool is_gbk_char(uint16_t code);
// Code point to the table position of the GBK code holding it; -1 when none (code
// points below U+0080 have none).
int wyr_get_gbk_unicode_char_index(uint16_t code_point);
// Table position to its code point (0xFFFF: no character, or beyond the table).
uint16_t wyr_get_gbk_unicode_char_value(int index);

// The same for Big5; the inverse is the first code in table order holding the point.
int wyr_get_big5_char_index(uint16_t code);
uint16_t wyr_get_big5_char_value(int index);
bool is_big5_char(uint16_t code);
int wyr_get_big5_unicode_char_index(uint16_t code_point);
uint16_t wyr_get_big5_unicode_char_value(int index);

// Two-byte code at code (lead byte first) to UTF-8 in out (room for 3 bytes): bytes
// written, or -1 when it is no character.
int wyr_gbk_2_utf8_char(const char* code, char* out);
int wyr_big5_2_utf8_char(const char* code, char* out);
// Two-byte code to its code point: 0, or -1 when it is no character.
int wyr_gbk_2_unicode_char(const char* code, uint16_t* code_point);
int wyr_big5_2_unicode_char(const char* code, uint16_t* code_point);
// One UTF-8 character (read as wyr_uft8_to_unicode does) to a two-byte code in out,
// lead byte first: 0 or -1.
int wyr_utf8_2_gbk_char(const char* utf8, char* out);
int wyr_utf8_2_big5_char(const char* utf8, char* out);
// Code point to a two-byte GBK code in out: 0 or -1 (0xFFFF gives -1).
int wyr_unidoe_2_gbk_char(uint16_t code_point, char* out);
// Big5 code to GBK through the code point: 2 (bytes written) or -1.
int wyr_big5_2_gbk_char(const char* big5, char* out);

// Class of a GBK code (lead << 8 | trail), one of GBK_CHAR_TYPE.
int wyr_get_gbk_type(uint16_t code);
// True when the type shares a bit with the mask.
bool wyr_is_gbk_type(int type, int mask);

// Searches a table sorted ascending for key among count entries: position or -1.
int wyr_binary_search(const uint16_t* table, uint16_t key, int count);
// Binary search between positions first and last (inclusive) of a table that is sorted
// apart from 0xFFFF entries, which are stepped over: position or -1.
int wyr_binary_search_partial(const uint16_t* table, uint16_t key, int first, int last);
// Linear search over count entries from start: position or -1.
int wyr_one_by_one_search(const uint16_t* table, uint16_t key, int start, int count);

// ---- Text converters ----
// The byte-text inputs must be zero-terminated at exactly their given length (else -1).
// Bytes below the lead range (0x81 for GBK, 0xA1 for Big5, 0x80 for UTF-8) and a lead
// byte just before the terminator are copied as they are; any other pair must be a
// character (else -1) and needs room for itself and the terminator (3 bytes, or 2 UCS-2
// units). They return the number of multi-byte characters converted, or -1.

int wyr_gbk_2_utf8_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_big5_2_utf8_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
// Two output bytes per multi-byte UTF-8 character.
int wyr_utf8_2_gbk_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_utf8_2_big5_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_big5_2_gbk_str(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
// Output lengths in code units.
int wyr_gbk_2_unicode_str(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len);
int wyr_big5_2_unicode_str(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len);
// Input length in code units; stops at a zero unit.
int wyr_unicode_2_gbk_str(const uint16_t* in, uint32_t in_len, char* out, uint32_t* out_len);

// UTF-8 to UCS-2. Without an output counts the characters (a lone continuation byte or a
// missing continuation gives -1). With an output (capacity in units, 0 gives -1) decodes
// while input remains, leaving one unit for the terminator; a lead above 0xEF ends the
// text without error; a byte with the top bit set that begins no valid form gives -1, and
// so does input left over when the room is used up. Stores the units written; 0 or -1.
int wyr_utf8_2_unicode(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len);
// UCS-2 to UTF-8. With an output (capacity in bytes, 0 gives -1) encodes while input
// remains, leaving room for the terminator; a unit above U+FFE5 ends the text; input left
// over when the room is used up gives -1. Without an output counts the bytes needed.
// Stores the bytes written; 0 or -1.
int wyr_unicode_2_utf8(const uint16_t* in, uint32_t in_len, char* out, uint32_t* out_len);

// Through ICU when it is loaded (converter names "gbk", "utf8", "big5"), else through the
// matching _str converter above. 0, or -1 with the out length set to 0.
int wyr_gbk_2_utf8(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_big5_2_utf8(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_utf8_2_gbk(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_utf8_2_big5(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
int wyr_big5_2_gbk(const char* in, uint32_t in_len, char* out, uint32_t* out_len);
// The tables only: 0, or -1 with the out length set to 0.
int wyr_gbk_2_unicode(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len);
int wyr_big5_2_unicode(const char* in, uint32_t in_len, uint16_t* out, uint32_t* out_len);
int wyr_unicode_2_gbk(const uint16_t* in, uint32_t in_len, char* out, uint32_t* out_len);

// Guessed code page -> target. -1 for a null text, a zero length or a null length. With
// ICU one conversion from the detected charset; otherwise the guess picks the converter,
// and a text already in the target form (or plain) is copied: the out length becomes the
// text's length; a text that does not fit the output whole gives -1 (what fits is copied).
int wyr_any_format_to_gbk(const char* text, uint32_t len, char* out, uint32_t* out_len);
int wyr_any_format_to_utf8(const char* text, uint32_t len, char* out, uint32_t* out_len);
// Never through ICU: GBK and Big5 through their UCS-2 converters, all else as UTF-8.
int wyr_any_format_to_unicode(const char* text, uint32_t len, uint16_t* out, uint32_t* out_len);
// The same for a given code page instead of a guess; a source with no converter to the
// target (GBK to Big5) returns 1.
int wyr_special_format_to_gbk(CODE_PAGE from, const char* text, uint32_t len, char* out, uint32_t* out_len);
int wyr_special_format_to_utf8(CODE_PAGE from, const char* text, uint32_t len, char* out, uint32_t* out_len);
int wyr_special_format_to_big5(CODE_PAGE from, const char* text, uint32_t len, char* out, uint32_t* out_len);

// ---- Guessing ----

// CODE_PAGE of a zero-terminated text; 0 for a null text. ICU detection when ICU is
// loaded, else the built-in guess.
int wyr_conjecture_code_page(const char* text);
// The built-in guess from pair, UTF-8 and class counts; never uses ICU.
int wyr_conjecture_code_page_impl(const char* text);
// True when no byte of 0x81 or above occurs before len or the terminator.
bool wyr_is_acp_page_code(const char* text, uint32_t len);
