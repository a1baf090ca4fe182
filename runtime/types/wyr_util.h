// Small helpers of the platform layer: the platform's own random numbers, a string
// hash, broken-down UTC time, file-name suffixes, fixed HTTP response heads, the
// operator-gateway page test and the log names of result codes and source classes.
//
// Stateless; any thread may call these.
#pragma once

#include <cstdint>
#include <string>

// Broken-down UTC time.
struct tagTIME_t {
  int32_t sec;    // 0-60
  int32_t min;    // 0-59
  int32_t hour;   // 0-23
  int32_t mday;   // day of month, 1-31
  int32_t mon;    // 0-11
  int32_t year;   // full year, e.g. 2024
  int32_t wday;   // day of week, 0 Sunday
  int32_t yday;   // day of year, 0-365
};

// The platform's srand (returns 0) and rand.
int wyr_srand(uint32_t seed);
int wyr_rand();
// Absolute value; INT32_MIN stays INT32_MIN (without the overflow of abs()).
int32_t wyr_abs(int32_t value);
// The ELF (PJW) hash of text continued from initial, each character added as a signed
// byte; 0 for a null text.
uint32_t wyr_elf_hashvalue(const char* text, uint32_t initial);
// Fills *out from seconds since 1970: 1 for a null out; out is zeroed and 1 returned
// for 0xFFFFFFFF or when the conversion fails; else 0.
int wyr_gm_time(uint32_t seconds, tagTIME_t* out);
// Ends the process with status.
[[noreturn]] void wyr_exit(int status);
// Clears bit n (0-31) of *word; a larger n does nothing.
void wyr_reset_bit(uint32_t* word, uint32_t n);
// No peer id of this kind on this platform: returns 0 and writes nothing.
int wyr_get_linux_peerid(char* out, int capacity);
// The number as a default output stream writes it (six significant digits).
std::string double_to_string(double value);
// The lower-cased text after the last '.' of name; "" when there is no '.', nothing
// follows it, or a character after it is not an ASCII letter or digit.
std::string wyr_get_suffix(const std::string& name);
// Replaces out with a "200 OK" head for a body of content_length bytes.
void make_http_respone(std::string& out, uint64_t content_length);
// Replaces out with status_line "\r\n" header_block "\r\n"; empty when either is.
void make_error_http_header(std::string& out, const std::string& status_line, const std::string& header_block);
// True when data[0, length) holds "HTTP/1.1 200 ", then "Content-Type:" with a value
// (up to its "\r\n", at most 63 characters looked at) containing "vnd.wap.": a mobile
// operator's WAP gateway page answered in place of the real content.
bool is_cmwap_prompt_page(const char* data, uint32_t length);
// Result codes, task states, index states and HTTP statuses have no names: "".
std::string tav_errCodeString(int code);
std::string tav_taskStatusString(int status);
std::string tav_queryIndexStatusString(int status);
std::string tav_httpStatusString(int status);
// The name of one source class (ResComeFrom); "NONE" for any other value.
const char* tav_rcfString(uint32_t value);
// A set of classes: its value in upper-case hexadecimal, then " RCF_" and the name of
// each set bit from 1 to 0x8000 in rising order; the empty set is " RCF_UNKNOW".
std::string tav_resComeFromString(uint32_t set);
