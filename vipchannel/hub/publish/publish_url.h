// The publish address of the offline-download service: a download address that names
// content known only by its content ids, with a file id made of the CID, the file
// size and the GCID, and a check token. With it the small digest helpers beside it.
//
// MD5 is mbedTLS's (its context start, update and finish). Every call builds its own
// text, so calls may come from any thread.
#pragma once

#include <cstdint>
#include <string>

// base "?fid=" file id "&mid=" mid "&threshold=" threshold "&tid=" check token
// "&srcid=" srcid "&verno=" verno "&dt=" dt, numbers in decimal. The file id is
// calc_fid (cid, file size, gcid) and may be empty ("?fid=&mid=...").
std::string make_publish_url(const std::string& base, const std::string& gcid, const std::string& cid,
                             uint64_t file_size, uint32_t mid, uint32_t threshold, uint32_t srcid, uint32_t verno,
                             uint32_t dt);

// The base64 text (64 characters) of the 48-byte block: the first id's 20 bytes, the
// file size as 8 bytes little-endian, the second id's 20 bytes. Only two ids of
// exactly 40 hexadecimal digits (either case) give a file id; anything else gives
// the empty text.
std::string calc_fid(const std::string& first_id, uint64_t file_size, const std::string& second_id);

// md5_string of the 16-byte block: ~threshold (4 bytes), the low 32 bits of the file
// size (4 bytes) and the check-token constant (8 bytes), all little-endian; 32
// upper-case hexadecimal characters. The constant is the channel's "check_token_key"
// setting read as a number (decimal, or hexadecimal after "0x"; anything else is 0).
std::string calc_tid(uint32_t threshold, uint64_t file_size);
// The same with the constant given.
std::string calc_tid(uint32_t threshold, uint64_t file_size, uint64_t check_token);
// The check-token constant of the current settings.
uint64_t publish_check_token();

namespace gdrive {

// Index by a character code below 128: 0-9 for the digits, 10-15 for a-f and A-F, -1
// for everything else.
extern const int32_t hex_rmap[128];

// Standard base64 (RFC 4648, "+/", "=" padding) of length bytes into out, which has
// room for 4 * ceil(length / 3) + 1 bytes; a length below 1 writes the empty text.
void encode_base64(const uint8_t* data, int32_t length, char* out);

}  // namespace gdrive

// The MD5 digest of the data as 32 upper-case hexadecimal characters and a zero (33
// bytes of out).
void md5_string(const void* data, int32_t length, char* out);
// Starting from 0, value = value * 16 + digital_value(byte) for each digest byte in
// order, wrapping in 64 bits.
void md5_hash64(const void* data, int32_t length, uint64_t* out);
// The value of a hexadecimal digit character (low 8 bits of c): 0-15, else -1.
int32_t digital_value(uint32_t c);
