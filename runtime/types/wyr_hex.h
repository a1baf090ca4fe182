// Hexadecimal and content-id helpers of the platform layer.
//
// A content id (CID, GCID, or one block hash of a BCID) is a 20-byte SHA-1 value,
// shown as 40 upper-case hexadecimal digits; an all-zero CID counts as empty. The
// platform layer writes hexadecimal in upper case; the one lower-case form is
// cid_to_hex_string_lc. Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Two upper-case digits of c and a terminating zero; -1 when capacity is below 3.
int char2hex(unsigned char c, char* out, int capacity);
// Two upper-case digits per byte while two more characters fit in capacity; writes no
// terminator. Returns 0.
int str2hex(const unsigned char* data, int length, char* out, int capacity);
// One byte per pair of characters (length / 2 pairs, either case) while out has room;
// a non-hexadecimal character counts as digit 0. Returns 0.
int hex2str(const char* hex, int length, unsigned char* out, int capacity);
// The value of a hexadecimal digit, 0 for any other character.
int wyr_hex_2_int(char c);
// Up to 8 hexadecimal digits with an optional "0x"/"0X": a length above 10 gives 0; a
// length of 9 or 10 must carry the prefix, else 0; non-digits count as 0.
uint32_t wyr_hexstr_2_int(const char* text, int length);
// Parses the first 40 characters (either case) into 20 bytes: -1 for null arguments,
// fewer than 40 characters or a non-hexadecimal character (out may be partly
// written); 1 when all bytes are zero (empty CID); else 0.
int wyr_string_to_cid(const char* text, unsigned char* out);
// The same for a whole text of digit pairs; out must hold strlen(text) / 2 bytes. -1
// for a null or empty text, a null out or a bad character (an odd length fails at the
// last pair); 1 when all bytes are zero; else 0.
int wyr_string_to_hex(const char* text, unsigned char* out);
// Two upper-case digits per byte, no terminator: -1 when capacity is below 2 * length.
int wyr_cid_to_hex_string(const unsigned char* bytes, int length, char* out, int capacity);
// Upper-case hexadecimal text, two digits per byte (empty for no bytes).
std::string cid_to_hex_string(const std::string& bytes);
std::string cid_to_hex_string(const unsigned char* bytes, size_t length);
// The same in lower case.
std::string cid_to_hex_string_lc(const std::string& bytes);
std::string cid_to_hex_string_lc(const unsigned char* bytes, size_t length);
// Both non-null and the 20 bytes equal.
bool wyr_is_cid_equal(const unsigned char* a, const unsigned char* b);
// Non-null and not all zero.
bool wyr_is_cid_valid(const unsigned char* cid);
// Both non-null, equal lengths and equal bytes.
bool wyr_is_bcid_equal(const unsigned char* a, uint32_t a_length, const unsigned char* b, uint32_t b_length);
// block_count is the file size divided by the block size, rounded up; a block size of
// 0 is refused.
bool wyr_is_bcid_valid(uint64_t file_size, uint32_t block_count, uint32_t block_size);
// The first length bytes are equal (a length of 0 or less is equal).
bool wyr_data_cmp(const void* a, const void* b, int length);
