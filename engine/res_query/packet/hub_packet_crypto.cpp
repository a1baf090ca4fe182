#include "engine/res_query/packet/hub_packet_crypto.h"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

#include "engine/res_query/packet/hub_aes_mode.h"
#include "engine/res_query/packet/hub_rsa_keys.h"
#include "runtime/crypto/wyr_aes.h"
#include "runtime/crypto/wyr_aes_helper.h"
#include "runtime/platform/wyr_bytebuffer.h"
#include "runtime/platform/wyr_errno.h"

int zv_aes_encrypt(uint8_t* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length < kHubPacketHeaderLength)
    return -1;
  const uint32_t total = hub_aes_mode_length(*length);
  if (hub_aes_mode_encrypt(buffer, *length, buffer) != 0)
    return -1;
  char* cursor = reinterpret_cast<char*>(buffer + 8);
  int32_t room = 4;
  wyr_set_int32_to_lt(&cursor, &room, static_cast<int32_t>(total - kHubPacketHeaderLength));
  *length = total;
  return 0;
}

int zv_aes_decrypt(uint8_t* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr)
    return -1;
  uint32_t plain = 0;
  if (hub_aes_mode_decrypt(buffer, *length, buffer, &plain) != 0)
    return -1;
  *length = plain;
  return 0;
}

namespace {

int whole_buffer(uint8_t* buffer, uint32_t length, const uint8_t key[16], bool encrypt) {
  if (buffer == nullptr || key == nullptr || length % AES_BLOCK_LEN != 0)
    return -1;
  ctx_aes ctx;
  if (aes_init(&ctx, AES_BLOCK_LEN, key) != SUCCESS)
    return -1;
  for (uint32_t off = 0; off < length; off += AES_BLOCK_LEN) {
    if (encrypt)
      aes_cipher(&ctx, buffer + off, buffer + off);
    else
      aes_invcipher(&ctx, buffer + off, buffer + off);
  }
  std::memset(&ctx, 0, sizeof ctx);
  return 0;
}

}  // namespace

int aes_encrypt(uint8_t* buffer, uint32_t length, const uint8_t key[16]) {
  return whole_buffer(buffer, length, key, true);
}

int aes_decrypt(uint8_t* buffer, uint32_t length, const uint8_t key[16]) {
  return whole_buffer(buffer, length, key, false);
}

int gen_aes_key_by_user_data(const uint8_t* packet, uint8_t out[16]) {
  if (out == nullptr)
    return -1;
  return gen_aes_key_by_ptr(packet, out);
}

int res_query_rsa_pub_encrypt(int32_t data_length, const uint8_t* data, uint8_t* out, int32_t* out_length,
                              uint32_t key_id) {
  const uint8_t* der = hub_rsa_public_key(key_id);
  if (der == nullptr || data == nullptr || data_length <= 0 || out == nullptr || out_length == nullptr)
    return RSA_PUB_BAD_ARG;
  EVP_PKEY* key = nullptr;
  // A PKCS#1 RSAPublicKey is OpenSSL's "type-specific" structure of an RSA key.
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                            EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (decoder == nullptr)
    return RSA_PUB_BAD_KEY;
  const unsigned char* p = der;
  size_t left = kHubRsaPublicKeyDerLength;
  int decoded = OSSL_DECODER_from_data(decoder, &p, &left);
  OSSL_DECODER_CTX_free(decoder);
  if (decoded != 1 || key == nullptr) {
    EVP_PKEY_free(key);
    return RSA_PUB_BAD_KEY;
  }
  int rc = RSA_PUB_OK;
  const int key_size = EVP_PKEY_get_size(key);
  EVP_PKEY_CTX* ctx = nullptr;
  size_t cipher_length = 0;
  if (key_size <= 0) {
    rc = RSA_PUB_NO_SIZE;
  } else if (key_size - 11 < data_length) {  // PKCS#1 v1.5 takes 11 bytes of padding at least
    rc = RSA_PUB_TOO_LONG;
  } else if (*out_length < key_size || (ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)) == nullptr ||
             EVP_PKEY_encrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
             (cipher_length = static_cast<size_t>(*out_length),
              EVP_PKEY_encrypt(ctx, out, &cipher_length, data, static_cast<size_t>(data_length)) != 1)) {
    rc = RSA_PUB_ENCRYPT;
  } else {
    *out_length = static_cast<int32_t>(cipher_length);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return rc;
}

int build_rsa_encrypt_header(char** pos, int32_t* room, uint32_t key_id, const uint8_t session_key[16],
                             uint32_t data_length) {
  if (pos == nullptr || *pos == nullptr || room == nullptr || session_key == nullptr)
    return -1;
  uint8_t cipher[kRsaCipherLength * 2];
  int32_t cipher_length = sizeof cipher;
  if (res_query_rsa_pub_encrypt(kSessionKeyLength, session_key, cipher, &cipher_length, key_id) != RSA_PUB_OK ||
      cipher_length != static_cast<int32_t>(kRsaCipherLength))
    return -1;
  if (*room < static_cast<int32_t>(kRsaHeaderLength))
    return WYR_ERR_BUFFER_TOO_SMALL;
  wyr_set_int32_to_lt(pos, room, static_cast<int32_t>(kRsaHeaderMagic));
  wyr_set_int32_to_lt(pos, room, static_cast<int32_t>(key_id));
  wyr_set_int32_to_lt(pos, room, static_cast<int32_t>(kRsaCipherLength));
  wyr_set_bytes(pos, room, reinterpret_cast<const char*>(cipher), kRsaCipherLength);
  wyr_set_int32_to_lt(pos, room, static_cast<int32_t>(data_length));
  return 0;
}
