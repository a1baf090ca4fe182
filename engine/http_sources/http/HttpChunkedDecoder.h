// HttpChunkedDecoder: strips HTTP/1.1 chunked transfer coding in place, one received
// buffer at a time, with chunk-size lines and line ends split anywhere across reads.
// One per chunked response, made by the pipe with the response's first body bytes.
// Download thread (or whichever thread owns the response).
#pragma once

#include <cstdint>
#include <string>

class HttpChunkedDecoder {
 public:
  // A chunk-size or trailer line longer than this is refused (-119216).
  static constexpr size_t kMaxLineBytes = 16384;

  HttpChunkedDecoder() = default;

  // Decodes length bytes of buffer in place: the data bytes move to the front and their
  // count is returned. Negative on malformed coding: -119213 a chunk's data not followed
  // by an empty line, -119214 a size that is not hexadecimal or too large, -119215 an
  // empty size line, -119216 a line over kMaxLineBytes. Bytes after the final empty
  // line are counted in BytesAfterEnd and dropped.
  int32_t FilterBuf(char* buffer, int32_t length);
  // Reads at most one line of data[0, length); returns the bytes consumed or a
  // negative code as FilterBuf.
  int32_t ScanForChunkRemaining(const char* data, int32_t length);
  // Reads a hexadecimal chunk size (trailing blanks allowed, nothing else) that fits
  // a non-negative 32-bit value.
  static bool ParseChunkSize(const char* text, int32_t length, int32_t* size);

  // The size-0 chunk and the empty line after the trailers have been read.
  bool IsDone() const { return m_done; }
  // Data bytes still to come in the current chunk.
  int32_t ChunkRemaining() const { return m_chunkRemaining; }
  int32_t BytesAfterEnd() const { return m_bytesAfterEnd; }

 private:
  int32_t m_chunkRemaining = 0;
  std::string m_line;          // a line split across reads
  bool m_expectLineEnd = false;  // a chunk's data ended; an empty line must follow
  bool m_lastChunk = false;      // the size-0 chunk was read; trailers follow
  bool m_done = false;
  int32_t m_bytesAfterEnd = 0;
};
