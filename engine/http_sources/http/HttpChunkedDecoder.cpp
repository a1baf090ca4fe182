#include "engine/http_sources/http/HttpChunkedDecoder.h"

#include <cstring>

#include "engine/http_sources/model/http_errno.h"

int32_t HttpChunkedDecoder::FilterBuf(char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  int32_t out = 0;   // data bytes kept at the front
  int32_t pos = 0;   // next byte to read
  while (pos < length) {
    int32_t remaining = length - pos;
    if (m_chunkRemaining > 0) {
      int32_t take = m_chunkRemaining < remaining ? m_chunkRemaining : remaining;
      if (out != pos) std::memmove(buffer + out, buffer + pos, static_cast<size_t>(take));
      out += take;
      pos += take;
      m_chunkRemaining -= take;
      if (m_chunkRemaining == 0) m_expectLineEnd = true;
    } else if (m_done) {
      // Saturating: a peer that keeps sending after the end cannot wrap the count.
      int64_t after = static_cast<int64_t>(m_bytesAfterEnd) + remaining;
      m_bytesAfterEnd = after > INT32_MAX ? INT32_MAX : static_cast<int32_t>(after);
      break;
    } else {
      int32_t used = ScanForChunkRemaining(buffer + pos, remaining);
      if (used < 0) return used;
      pos += used;
    }
  }
  return out;
}

int32_t HttpChunkedDecoder::ScanForChunkRemaining(const char* data, int32_t length) {
  const void* nl = std::memchr(data, '\n', static_cast<size_t>(length));
  if (nl == nullptr) {
    int32_t keep = length;
    if (keep > 0 && data[keep - 1] == '\r') --keep;
    if (m_line.size() + static_cast<size_t>(keep) > kMaxLineBytes) return -HTTP_ERR_CHUNK_LINE_TOO_LONG;
    m_line.append(data, static_cast<size_t>(keep));
    return length;
  }
  int32_t p = static_cast<int32_t>(static_cast<const char*>(nl) - data);
  int32_t lineLength = p;
  if (lineLength > 0 && data[lineLength - 1] == '\r') --lineLength;
  if (m_line.size() + static_cast<size_t>(lineLength) > kMaxLineBytes) return -HTTP_ERR_CHUNK_LINE_TOO_LONG;
  std::string line;
  line.swap(m_line);
  line.append(data, static_cast<size_t>(lineLength));
  // A CR that ended the previous read belongs to this line end, not to its text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!m_lastChunk) {
    if (m_expectLineEnd) {
      if (!line.empty()) return -HTTP_ERR_CHUNK_NO_EMPTY_LINE;
      m_expectLineEnd = false;
    } else {
      if (line.empty()) return -HTTP_ERR_CHUNK_EMPTY_SIZE;
      size_t semi = line.find(';');
      std::string sizeText = semi == std::string::npos ? line : line.substr(0, semi);
      int32_t size = 0;
      if (!ParseChunkSize(sizeText.data(), static_cast<int32_t>(sizeText.size()), &size))
        return -HTTP_ERR_CHUNK_BAD_SIZE;
      if (size == 0)
        m_lastChunk = true;
      else
        m_chunkRemaining = size;
    }
  } else if (line.empty()) {
    m_done = true;
  }
  return p + 1;
}

bool HttpChunkedDecoder::ParseChunkSize(const char* text, int32_t length, int32_t* size) {
  if (text == nullptr || size == nullptr) return false;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  if (length <= 0) return false;
  uint64_t value = 0;
  for (int32_t i = 0; i < length; ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > static_cast<uint64_t>(INT32_MAX)) return false;  // also stops long runs of zeros overflowing nothing
  }
  *size = static_cast<int32_t>(value);
  return true;
}
