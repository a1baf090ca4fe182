// GZip: one-call gzip compression and decompression over zlib (gzip wrapper,
// 15-bit window), for whole blobs that fit the caller's buffers, such as the
// records exchanged with the local-resource hub.
//
// Stateless class functions; any thread may call them. Kept apart from Gzip, the
// HTTP body inflater, whose contract is different.
#pragma once

#include <cstdint>

class GZip {
 public:
  // Deflates data at the default level (memory level 9, default strategy) into
  // output in one call. The compressed length; -1 when the output is too small; -2
  // on another zlib error; 0 when zlib cannot start.
  static int Compress(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t capacity);

  // Inflates one gzip stream in one call. The number of bytes produced when the
  // stream ended inside the output; -1 otherwise (truncated, corrupt, or larger than
  // the capacity); 0 when zlib cannot start.
  static int Decompress(const uint8_t* data, uint32_t length, uint8_t* output, uint32_t capacity);

  // Inflates exactly the first expected_length bytes of a stream. expected_length
  // when the stream ended or the output filled with exactly that many bytes; -1
  // otherwise; 0 when zlib cannot start.
  static int DecompressForLen(const uint8_t* data, uint32_t length, uint8_t* output,
                              uint32_t expected_length);
};
