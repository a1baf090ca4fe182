// Small text and number helpers of the channel.
#pragma once

#include <cstdint>

// Two upper-case hexadecimal characters per byte, then a NUL: out holds 2 * length + 1.
void zv_bin_to_hex(char* out, const uint8_t* data, uint32_t length);

// value in base 2 to 16 (digits "0123456789ABCDEF", most significant first) into out
// of size bytes, NUL-terminated. A value with more digits than size - 1 keeps its
// lowest size - 1 digits; a size below 2 gives an empty text (when size is 1). 0, or
// 111041 for a base outside 2 to 16 or a null out.
int wyr_u64_toa(uint64_t value, char* out, int32_t size, uint32_t base);
int wyr_u32_toa(uint32_t value, char* out, int32_t size, uint32_t base);

// Base64 with "*" for 62 and "-" for 63, "=" padding, NUL-terminated: out holds
// 4 * ceil(length / 3) + 1 bytes. Returns the text's length.
uint32_t base_64_encode(char* out, const uint8_t* data, uint32_t length);

// Removes every space, tab, CR and LF from the first length bytes of text, in place,
// and ends the text after what is kept (when anything was removed). Returns the new
// length.
uint32_t trim_ex(char* text, uint32_t length);

// "a.b.c.d" -> a * 2^24 + b * 2^16 + d (c skipped, missing parts 0); null or empty 0.
uint64_t zv_velmora_version_tolong(const char* text);

// ASCII A-Z become a-z, in place; null is ignored.
void to_lower(char* text);

// Sets *out to 0; returns 0.
int wyr_time_se(uint32_t* out);
