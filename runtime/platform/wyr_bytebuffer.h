// Bounded byte cursor for the engine's binary packets, and byte-order conversions.
//
// The cursor is a pair the caller holds: a pointer to the next byte and the count of
// bytes remaining. Every successful call advances the pointer and decreases the count
// by the field's size; a failing call moves nothing, so a parser can stop at the
// first error and a builder never leaves half a field behind. 111039 means fewer
// bytes remain than the field needs. Stateless apart from two byte-order flags; any
// thread may call these.
#pragma once

#include <cstdint>

// Sets the cursor's "host is little-endian" flag (already true from program start).
int bytebuffer_init();

int wyr_get_int8(char** cursor, int32_t* remain, int8_t* out);
int wyr_set_int8(char** cursor, int32_t* remain, int8_t value);
// Big-endian ("bg") fields on the wire.
int wyr_get_int16_from_bg(char** cursor, int32_t* remain, int16_t* out);
int wyr_set_int16_to_bg(char** cursor, int32_t* remain, int16_t value);
int wyr_get_int32_from_bg(char** cursor, int32_t* remain, int32_t* out);
int wyr_set_int32_to_bg(char** cursor, int32_t* remain, int32_t value);
int wyr_get_int64_from_bg(char** cursor, int32_t* remain, int64_t* out);
int wyr_set_int64_to_bg(char** cursor, int32_t* remain, int64_t value);
// Little-endian ("lt") fields on the wire.
int wyr_get_int16_from_lt(char** cursor, int32_t* remain, int16_t* out);
int wyr_set_int16_to_lt(char** cursor, int32_t* remain, int16_t value);
int wyr_get_int32_from_lt(char** cursor, int32_t* remain, int32_t* out);
int wyr_set_int32_to_lt(char** cursor, int32_t* remain, int32_t value);
int wyr_get_int64_from_lt(char** cursor, int32_t* remain, int64_t* out);
int wyr_set_int64_to_lt(char** cursor, int32_t* remain, int64_t value);
// len raw bytes into out; 111041 for a negative length (0 reads nothing).
int wyr_get_bytes(char** cursor, int32_t* remain, char* out, int32_t len);
// len raw bytes; a length below 1 is refused with 111041.
int wyr_set_bytes(char** cursor, int32_t* remain, const char* data, int32_t len);
// A string field: 32-bit little-endian length, then the bytes, no terminator.
// With a null out buffer only the length is read into *out_len and nothing moves (a
// peek). With a buffer: 111039 when the capacity or the remaining bytes are smaller
// than the length; no terminator is added. On any failure nothing moves.
int wyr_get_string(char** cursor, int32_t* remain, char* out, int32_t capacity, uint32_t* out_len);
// Writes a string field. An empty string is refused with 111041 and 111039 is returned
// when the whole field does not fit; both before anything is written.
int wyr_set_string(char** cursor, int32_t* remain, const char* data, int32_t len);

// Sets the conversion functions' flag; until then wyr_hton*/wyr_ntoh* do not swap.
// The engine start-up calls it before any socket or packet work.
int wyr_endian_init();
bool wyr_is_host_little_endian();
bool wyr_is_host_big_endian();
uint16_t wyr_reverse_u16(uint16_t v);
uint32_t wyr_reverse_u32(uint32_t v);
uint64_t wyr_reverse_u64(uint64_t v);
// Byte-reversed when wyr_endian_init has run, else unchanged.
uint16_t wyr_htons(uint16_t v);
uint16_t wyr_ntohs(uint16_t v);
uint32_t wyr_htonl(uint32_t v);
uint32_t wyr_ntohl(uint32_t v);
uint64_t wyr_htonll(uint64_t v);
uint64_t wyr_ntohll(uint64_t v);
// dst[len - 1 - i] = src[i] whatever the host order; the buffers must not overlap.
int wyr_transform_big_endian(void* dst, const void* src, int32_t len);
