// The receiving side of a TCP stream's first bytes: decides whether the stream is
// plain or scrambled (EncryptionAlgorithm.h) and, when scrambled, checks and takes off
// its key header. The TCP wrapper reads a stream's first bytes into this record, never
// into its caller's buffer, so a caller's receive of a few bytes (a 9-byte command
// header, say) only ever gets data, however long the key header is.
//
// Pure: no socket. Bytes are added at bytes + have (at most room() of them) and then
// examine() is called; once decided, held() bytes of data (already unscrambled) wait
// to be taken before anything read later, and a scrambled stream's scrambler goes on
// unscrambling the later bytes. One thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ptl/net/EncryptionAlgorithm.h"

namespace ptl {

class VodStreamStart {
 public:
  enum State : int32_t {
    kUndecided = 0,  // more bytes are needed
    kPlain = 1,      // the first word names no variant (bit 31 set, or below 0x20000000)
    kScrambled = 2,  // a key header that checks; the scrambler holds its keystream
    kBadHeader = 3,  // a key header whose check bytes are wrong: the stream is refused
  };

  // Where the next bytes go and how many may go there (0 once decided).
  char* tail() { return m_bytes + m_have; }
  int32_t room() const { return m_state == kUndecided ? kObscureHeaderMax - m_have : 0; }
  // Counts n bytes written at tail() and decides when it can. At the end of the stream
  // (at_end) bytes too few to decide are taken as plain data.
  State examine(int32_t n, bool at_end);
  State state() const { return m_state; }

  // Data bytes decided on and not taken yet.
  int32_t held() const { return m_have - m_heldPos; }
  // Moves up to room held bytes to out; the count moved.
  int32_t take(char* out, int32_t room);

  // The scrambler of a scrambled stream (null otherwise); unscrambles what follows.
  EncryptionAlgorithm* scrambler() const { return m_scrambler.get(); }
  // The key header's length of a scrambled (or refused) stream, else 0.
  int32_t header_length() const { return m_headerLen; }

 private:
  char m_bytes[kObscureHeaderMax] = {};
  int32_t m_have = 0;
  int32_t m_heldPos = 0;
  int32_t m_headerLen = 0;
  State m_state = kUndecided;
  std::unique_ptr<EncryptionAlgorithm> m_scrambler;
};

}  // namespace ptl
