// ZvDatagramUtils: encrypts and decrypts binary hub packets that travel as one
// datagram or one HTTP body (the query module, the member channel's hub clients).
//
// The cipher is the hubs' AES mode (hub_aes_mode.h): the 12 header bytes stay in the
// clear and key the cipher, the rest is padded and encrypted with AES-128-ECB. This
// form leaves the body length field (bytes 8-11) as it is; callers that want the
// encrypted length there write it before encrypting. Decryption refuses a length
// that is not 12 plus a positive multiple of 16 and any ending that is not a valid
// pad, so ciphertext never reaches a parser as plaintext. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

class ZvDatagramUtils {
 public:
  ZvDatagramUtils() = default;
  ~ZvDatagramUtils() = default;

  // 12 + 16 * ((n - 12) / 16 + 1) for n of 12 or more (28 for 12 and 27, 44 for 28);
  // 12 below that.
  static uint32_t encryptDatagramLength(uint32_t n);
  // 0 with capacity set to the encrypted size; -1 (nothing written) for a null
  // buffer, n below 12 or a capacity below encryptDatagramLength(n). in may be out.
  static int encryptDatagram(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& capacity);
  // 0 with capacity set to the plain size; -1 (nothing written) for a null buffer, a
  // capacity below n, a length that is not 12 plus a positive multiple of 16, or a
  // bad pad. in may be out.
  static int decryptDatagram(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& capacity);
  // In place; the string grows to the encrypted size. The code (0 or -1) goes to
  // error when given; a string shorter than 12 is left as it is.
  static std::string& encryptDatagram(std::string& data, int* error);
  // In place; on success the string shrinks to the plain size, else it is unchanged.
  static std::string& decryptDatagram(std::string& data, int* error);
  // The same on a copy, which is empty when the result is not 0.
  static std::string encryptDatagramCopy(const std::string& data, int* error);
  static std::string decryptDatagramCopy(const std::string& data, int* error);
};
