// The parser of ed2k file links as the ed2k link task reads them:
//   ed2k://|file|NAME|SIZE|ED2K-HASH|[h=AICH|][p=PART:PART...|][s=SOURCE|][sources,IP:PORT,...|]/
// A link without any "|" may carry them as "%7C". Free functions over caller-owned
// buffers; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/containers/wyr_list.h"

// Largest file an ed2k link may name: 256 GiB.
constexpr uint64_t kVelmoraeMaxFileSize = 274877906944ULL;

// One peer address of a "sources," field.
struct tagVELMORAE_PEER_ADDR {
  uint32_t _ip;    // IPv4 address word as the platform keeps it (network order)
  uint32_t _port;  // 1 to 65535, host order
};

// A parsed link. velmorae_extract_link zeroes it first; the caller releases it with
// velmorae_release_link_info (the part hashes and the address entries are allocated).
struct tagVELMORAE_LINK_INFO {
  char _file_name[256];       // UTF-8, safe as one file's name, NUL-terminated (at most 255 bytes)
  uint64_t _file_size;        // 1 to kVelmoraeMaxFileSize
  uint8_t _ed2k_hash[16];     // the file's ed2k hash
  uint8_t _hash[20];          // from "h=" (zero without one)
  LIST _peer_addrs;           // tagVELMORAE_PEER_ADDR* entries from "sources,"
  uint8_t* _part_hashes;      // 16 bytes per part, from "p="; null without one
  uint32_t _part_hash_len;    // byte length of _part_hashes (16 x parts)
  char _source_text[2052];    // from "s=", NUL-terminated (at most 2051 bytes)
};

// Parses link into info. link is modified ("%7C" becomes "|" when the link holds no
// "|"). 0; -1 for a malformed link; the allocator's code when memory runs out (a
// code of 0x0FFFFFFF is answered as -1). On failure the record is released again.
int velmorae_extract_link(char* link, tagVELMORAE_LINK_INFO* info);
// Frees the part hashes and the address entries and zeroes their fields. Null is
// ignored.
void velmorae_release_link_info(tagVELMORAE_LINK_INFO* info);
// True when the URL's scheme, lower-cased, is the ed2k scheme word exactly (the
// URL parsed as a Uri).
bool velmorae_is_link_uri(const std::string& url);
