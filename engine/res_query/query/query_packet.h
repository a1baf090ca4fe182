// The query module's resource-information packet and the reading of its reply, as
// pure functions: QueryResHubClient and the fuzz target call them. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace query_packet {

constexpr uint32_t kProtocolVersion = 63;
constexpr uint16_t kCommand = 2021;
constexpr uint16_t kReplyCommand = 2022;
// The URL block that follows its length word: the URL string, its word, two empty
// strings with their words.
constexpr uint32_t kUrlBlockOverhead = 24;

// The fields of one request.
struct Request {
  uint32_t sequence;      // the header's; the body carries sequence + 1
  std::string url;        // as it goes to the hub (without userinfo)
  std::string second;     // the caller's second text
  uint32_t localAddress;  // the host's IPv4 address
};

// The query module's own reserve block (its length word included).
std::string ReserveBlob();
// The plain packet, sized from its fields; the header's body length is that of the
// plain body. Empty when a field is too long for the packet's 32-bit lengths.
std::string Build(const Request& request);

// What a reply says.
struct Reply {
  uint8_t result = 0;     // the result byte
  int32_t status = 0;     // 0, or the hub's control code when the result byte is 0
  uint64_t fileSize = 0;
};
// Reads a deciphered reply. True only when it carries the reply command and is read
// whole up to the file size; reply is written only then.
bool Parse(const char* data, uint32_t length, Reply* reply);

}  // namespace query_packet
