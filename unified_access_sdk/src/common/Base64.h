// Base64: the access client's own encoder and decoder of the standard alphabet (A-Z,
// a-z, 0-9, "+", "/") with "=" padding, for the GSLB packets. No state; any thread.
#pragma once

#include <cstddef>

namespace zvuagc {

class Base64 {
 public:
  // The texts the decoder takes: at most this many characters.
  static constexpr size_t kMaxDecodeChars = 65535;

  // Writes 4 * ceil(length / 3) characters and a terminating zero into out (which has
  // room for them); length 0 or below writes only the terminator. 0, or -1 for a null
  // pointer.
  static int Encode(const unsigned char* data, int length, char* out);
  // Decodes text (missing padding is supplied) into out, which has room for three bytes
  // per four characters of the padded text plus one. *out_length (when not null) gets the
  // bytes counted plus one: a group ending in "=" counts two bytes, any other three.
  // 0; -1 for a null text, a text over kMaxDecodeChars, a character outside the alphabet,
  // or an "=" anywhere but the last two places of the padded text (or followed by
  // anything but "=").
  static int Decode(const char* text, unsigned char* out, size_t* out_length);
  // The room Decode needs for text of this many characters.
  static size_t DecodedRoom(size_t chars) { return (chars + 3) / 4 * 3 + 1; }
};

}  // namespace zvuagc
