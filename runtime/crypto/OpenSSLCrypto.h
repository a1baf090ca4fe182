// OpenSSLCrypto: the engine runtime's digests, Base64, AES and raw RSA over OpenSSL,
// for callers that work with counted byte strings (std::string holds any bytes).
//
// It lives in namespace engine_crypto because the member channel and the hub
// protocols have a class of the same name with other members (an object behind an
// abstract crypto interface); both are linked into one program.
//
// Every operation is static, keeps no state and may run on any thread at once.
// Failures give an empty result, as the callers expect; where an empty result is
// also a valid answer (AesDecode of an empty plaintext) the caller cannot tell the
// two apart.
#pragma once

#include <string>

namespace engine_crypto {

class OpenSSLCrypto {
 public:
  // The 16 raw bytes of the MD5 of text.
  static std::string Md5Encode(const std::string& text);
  // The 20 raw bytes of the SHA-1 of text.
  static std::string Sha1Encode(const std::string& text);

  // Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks): 4 * ceil(n / 3)
  // characters.
  static std::string Base64Encode(const std::string& bytes);
  // The bytes of a Base64 text without line breaks; "" when it does not decode.
  static std::string Base64Decode(const std::string& text);

  // AES in ECB mode with PKCS#7 padding; keyBits 128, 192 or 256 (key holds keyBits / 8
  // bytes). "" for an empty text, a null key or another key size.
  // ECB is kept for the servers that expect it; do not use it for anything new.
  static std::string AesEncode(const unsigned char* key, int keyBits, const std::string& text);
  // The inverse: "" when the data is empty or not a multiple of 16 long, for a null
  // key or another key size, and when the padding is not 1 to 16 bytes all equal to
  // the pad length.
  static std::string AesDecode(const unsigned char* key, int keyBits, const std::string& data);

  // Raw RSA (no padding scheme) with the public key (modulusHex, 65537): text is cut
  // into pieces of the modulus size k, the last one zero-filled to k bytes, each piece
  // encrypted into k bytes; the result is the upper-case hexadecimal text of all
  // cipher blocks. "" when the modulus does not parse or any piece fails (a piece
  // whose value is not below the modulus).
  // Raw RSA is kept for the server that expects it; it is deterministic and
  // malleable, so never use it for anything new.
  static std::string RsaEncode(const std::string& text, const std::string& modulusHex);
};

}  // namespace engine_crypto
