// The member services' request heads: the request line with the client's query string
// and the request's random number r, and the fixed header block with the Basic
// authorization. Also the body key derived per request, the offline-task API's
// request-line signature, and the request's random number and clock. Channel thread.
//
// The authorization, the trial key and the body key are secrets: nothing here logs
// them, and the texts built hold them only for the request.
#pragma once

#include <cstdint>
#include <string>

class AESAssistant;

// Every builder appends to out.
void GenAccResMemHttpHeader(const std::string& host, const std::string& path, uint32_t content_length, uint32_t r,
                            std::string& out);
void GenAccResTrialHttpHeader(const std::string& host, const std::string& path, const std::string& trial_key,
                              uint32_t content_length, uint32_t r, std::string& out);
void GenTrialProtocolHttpHeader(const std::string& host, const std::string& path, uint32_t content_length,
                                uint32_t r, std::string& out);
void GenAccOfflineHttpHeader(const std::string& host, const std::string& path, uint32_t content_length, uint32_t r,
                             uint64_t ts, const std::string& key, std::string& out);
// "Host:", "Content-Type: text/json", "Accept:application/json;version=1.2",
// "Content-Length:", "Authorization:", "User-Agent: morvik-client/1.0.0", a blank line.
void GenHttpHeaderField(const std::string& host, uint32_t content_length, const std::string& authorization,
                        std::string& out);

// The call's body key: the first 16 of the 32 upper-case hex digits of MD5(client name,
// client version, user id, r, each in decimal without separators). False when the
// cipher refused it.
bool InitVipChannelAESKey(uint32_t r, AESAssistant& aes);
// The offline-task API's signature: the upper-case hex MD5 of the signing constant (a
// setting), the method, the client name, the client version, ts and r.
std::string GenerateOfflineLineKey(uint32_t r, const std::string& method, uint64_t ts);

// The request's random number (from the system's random source) and the request clock
// (seconds since 1970). Tests may put fixed ones in (null puts the real ones back).
uint32_t VipRequestRandom();
uint64_t VipRequestTime();
void VipSetRequestSources(uint32_t (*random)(), uint64_t (*clock)());

// A download URL as the services get it: a user name and password in its authority
// ("scheme://user:pass@host/...") are left out; anything else is kept as it is.
std::string VipUrlWithoutUserinfo(const char* url);

// Four unsigned decimal numbers below 256 separated by dots into the address (first
// number in the lowest byte, network order): true; else false with out 0.
bool ipv4_str2int(const char* text, uint32_t* out);
// Copies up to and including the first NUL, at most n bytes; dst[n] := NUL when n
// bytes were copied without one (dst holds n + 1 bytes).
void strncpy_0(char* dst, const char* src, size_t n);
