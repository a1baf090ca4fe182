// String, memory and number functions of the platform layer, and the engine's own
// small printf-style formatter.
//
// Text is byte text; nothing here knows a character set beyond ASCII except
// wyr_get_sub_utf8_str_len, which steps over UTF-8 sequences. Capacities count the
// terminating zero. The functions keep no state and may run on any thread; none of
// them blocks except wyr_fprintf/wyr_vfprintf, which write to a descriptor.
//
// The formatter knows only "%d", "%u", "%x", "%X", "%s", "%ld", "%lu" (both printed
// as 32-bit), "%lld" and "%llu"; no flags, widths or precisions. Anything else after
// a '%' prints the '%' as it stands. Texts that need the full syntax go through
// StringHelper::Format.
#pragma once

#include <cstdarg>
#include <cstdint>

struct tagLIST;

// Copies up to count bytes; pads the rest of count with zeros when the source is
// shorter, and writes no terminator when it is count bytes or longer (strncpy).
// Returns 0.
int wyr_strncpy(char* dst, const char* src, int32_t count);
// A copy of up to count bytes of src, always terminated at position count, from the
// engine allocator (free it with wyr_free). Null when memory runs out.
char* wyr_strndup(const char* src, uint32_t count);
// Length of the text; 0 for null.
int32_t wyr_strlen(const char* text);
// Appends at most count bytes of src (strncat). Returns 0.
int wyr_strcat(char* dst, const char* src, int32_t count);
int wyr_strcmp(const char* a, const char* b);
int wyr_strncmp(const char* a, const char* b, int32_t count);
// Case-insensitive comparisons in the platform's sense (strcasecmp).
int wyr_stricmp(const char* a, const char* b);
int wyr_strnicmp(const char* a, const char* b, int32_t count);

// Searches starting at text + offset; null when there is no match, when the text is
// null or when the offset lies past the text's end.
char* wyr_strchr(const char* text, int c, int32_t offset);
// As wyr_strchr with both sides case-folded (A-Z and 0xC1-0xDA fold to lower case).
char* wyr_strichr(const char* text, int c, int32_t offset);
char* wyr_strstr(const char* text, const char* pattern, int32_t offset);
// Case-folded search; null when the text from the offset is empty. An empty pattern
// matches at the offset.
char* wyr_stristr(const char* text, const char* pattern, int32_t offset);
char* wyr_strrchr(const char* text, int c);
// Last case-folded occurrence; for the zero character the terminator.
char* wyr_strirchr(const char* text, int c);

// The platform's memset/memcpy; a length below 1 does nothing. Return 0.
int wyr_memset(void* dst, int c, int32_t len);
int wyr_memcpy(void* dst, const void* src, int32_t len);
// Overlapping copy. Returns 0.
int wyr_memmove(void* dst, const void* src, int32_t len);
// 0 when equal, else the difference of the first differing bytes as signed 8-bit values.
int wyr_memcmp(const void* a, const void* b, uint32_t len);

// Removes leading / trailing linear white space (space, tab, CR, LF) in place.
// Return 0; a null text is ignored.
int wyr_trim_prefix_lws(char* text);
int wyr_trim_postfix_lws(char* text);
int wyr_toupper(int c);
int wyr_tolower(int c);
// Lowers every byte in place; a null text is ignored. Returns 0.
int wyr_strtolower(char* text);

// Replaces every occurrence of from by to in place; the search goes on after each
// inserted text. Answers 0, also when nothing occurs. A to text longer than from
// makes the text grow: the whole result must then fit in 1023 bytes (else -1 and the
// text is unchanged) and the caller's buffer must hold it. -1 for a null argument or
// an empty from text.
int wyr_replace_str(char* text, const char* from, const char* to);
// Appends the pieces of text between separators to list, each a NUL-terminated copy
// from wyr_malloc (the caller frees them): every piece before a separator, empty ones
// included, and the piece after the last separator only when it is not empty ("a||b"
// gives "a", "", "b"; "a|" gives "a"). 0; when memory runs out every entry of the list
// is freed, the list emptied and the allocation's code answered; 111041 for a null
// text or list.
int wyr_divide_str(const char* text, char separator, tagLIST* list);

// Byte length of the longest prefix of whole UTF-8 characters that fits in max_bytes.
// A byte at or above 0x80 starts a sequence as long as its leading one bits (a lone
// continuation byte counts as one byte).
uint32_t wyr_get_sub_utf8_str_len(const char* text, uint32_t max_bytes);

// The engine formatter. Writes at most capacity - 1 characters and always terminates
// (for capacity >= 1); truncation is not reported. Returns the characters written.
int32_t wyr_vsnprintf(char* buf, int32_t capacity, const char* format, va_list args);
int32_t wyr_snprintf(char* buf, int32_t capacity, const char* format, ...);
// Formats at most 511 characters and writes them all with wyr_write (which forces them
// to disk, so this blocks). 0, or the write's error (111133 when nothing was taken).
int wyr_vfprintf(uint32_t fd, const char* format, va_list args);
int wyr_fprintf(uint32_t fd, const char* format, ...);

// Digits of value in the radix (1 to 16, else 111041), upper-case, terminated. With a
// capacity below 2 the text is empty. When the digits do not fit, the lowest-order
// capacity - 1 digits are kept. Returns 0.
int wyr_u64toa(uint64_t value, char* buf, int32_t capacity, uint32_t radix);
// As wyr_u64toa with a '-' for negative values; a negative value with a capacity below
// 3 zero-fills the whole capacity and returns 0.
int wyr_i64toa(int64_t value, char* buf, int32_t capacity, uint32_t radix);
int wyr_u32toa(uint32_t value, char* buf, int32_t capacity, uint32_t radix);
int wyr_i32toa(int32_t value, char* buf, int32_t capacity, uint32_t radix);
// Decimal text through the formatter; return what wyr_snprintf returns.
int32_t wyr_u64_to_str(uint64_t value, char* buf, int32_t capacity);
int32_t wyr_u32_to_str(uint32_t value, char* buf, int32_t capacity);
// All len characters must be decimal digits; the value is taken modulo 2^64. 0, or
// 111041 with *out untouched for a null text, a zero length or any other character.
int wyr_str_to_u64(const char* text, uint32_t len, uint64_t* out);
// Writes 0 first; an optional '+' or '-' then only decimal digits up to len. A lone
// sign gives 0 with the value 0. 111041 for a null text, a zero length or a non-digit.
int wyr_str_to_i64_v2(const char* text, uint32_t len, int64_t* out);
// Number of decimal digits (1 for 0).
uint32_t wyr_digit_bit_count(uint64_t value);
int wyr_atoi(const char* text);
