// Gzip: inflater of gzip- and deflate-encoded bodies (HTTP answers with
// "Content-Encoding: gzip" or "deflate", gzip-flagged torrents) into a caller's buffer.
//
// Stateless; any thread may call it. Kept apart from GZip, whose one-call contract
// serves whole records.
#pragma once

#include <cstdint>

class Gzip {
 public:
  // Largest output a caller hands in: the HTTP body reader's buffer.
  static constexpr uint64_t kMaxOutput = 16777216;

  // Inflates the gzip stream data[0, length) into output. On entry out_length is the
  // output's capacity in bytes (at most kMaxOutput is used); on return it is the
  // number of bytes produced, and output[out_length] is 0.
  //
  // True only when the stream reached its end. A truncated or corrupt stream, a
  // stream that needs a dictionary, or no memory: false and out_length 0. When the
  // inflated data would not leave room for the terminating zero, the input itself
  // is copied to the output (when it fits), out_length is its length, and the result
  // is false, so that the caller can tell a body that is not gzip after all.
  static bool Uncompress(char* output, uint64_t& out_length, const char* data, uint64_t length);

  // The same for a "deflate" body: the zlib format (RFC 1950), or, when the data is
  // not that, a raw deflate stream (RFC 1951), as some servers send.
  static bool UncompressDeflate(char* output, uint64_t& out_length, const char* data, uint64_t length);
};
