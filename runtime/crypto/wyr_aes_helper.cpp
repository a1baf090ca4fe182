#include "runtime/crypto/wyr_aes_helper.h"

#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/crypto/wyr_aes.h"
#include "runtime/crypto/wyr_md5.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_memory.h"

namespace {

// The buffer of plaintext collected before each write of the file decrypt; also the
// size of each read.
constexpr uint32_t kFileChunk = 2048;

inline int minus_one_mark(int rc) { return rc == WYR_RESULT_MINUS_ONE_MARK ? -1 : rc; }

// Padded length of an n-byte plaintext, or false when it does not fit 32 bits.
inline bool padded_length(uint32_t n, uint32_t* out) {
  const uint32_t whole = n - n % AES_BLOCK_LEN;
  if (whole > UINT32_MAX - AES_BLOCK_LEN) return false;
  *out = whole + AES_BLOCK_LEN;
  return true;
}

// Encrypts n bytes of in into out with padding (out: n - n % 16 + 16 bytes). out may
// be in: each block only reads its own input block, and the last one is composed in a
// local copy first.
void ecb_encrypt_padded(ctx_aes* ctx, const uint8_t* in, uint32_t n, uint8_t* out) {
  const uint32_t rest = n % AES_BLOCK_LEN;
  const uint32_t whole = n - rest;
  for (uint32_t off = 0; off < whole; off += AES_BLOCK_LEN) aes_cipher(ctx, in + off, out + off);
  uint8_t last[AES_BLOCK_LEN];
  if (rest != 0) std::memcpy(last, in + whole, rest);
  std::memset(last + rest, static_cast<int>(AES_BLOCK_LEN - rest), AES_BLOCK_LEN - rest);
  aes_cipher(ctx, last, out + whole);
}

// Decrypts n bytes (a non-zero multiple of 16) of in and writes the plaintext without
// its padding to out. The last block is decrypted and checked first, so that nothing
// is written when the padding is bad. out may be in. Returns the plaintext length, or
// -1 for a bad pad.
int64_t ecb_decrypt_unpadded(ctx_aes* ctx, const uint8_t* in, uint32_t n, uint8_t* out) {
  const uint32_t whole = n - AES_BLOCK_LEN;
  uint8_t last[AES_BLOCK_LEN];
  aes_invcipher(ctx, in + whole, last);
  const uint32_t pad = wyr_pkcs7_pad_length(last);
  if (pad == 0) {
    std::memset(last, 0, sizeof last);
    return -1;
  }
  for (uint32_t off = 0; off < whole; off += AES_BLOCK_LEN) aes_invcipher(ctx, in + off, out + off);
  std::memcpy(out + whole, last, AES_BLOCK_LEN - pad);
  std::memset(last, 0, sizeof last);
  return static_cast<int64_t>(n) - pad;
}

// The AES-128 context for the MD5 of a key text.
void key_from_text(const char* key_text, ctx_aes* ctx) {
  uint8_t key[MD5_DIGEST_LEN];
  md5_digest(key_text, static_cast<uint32_t>(std::strlen(key_text)), key);
  aes_init(ctx, sizeof key, key);
  std::memset(key, 0, sizeof key);
}

// Reads exactly len bytes unless the file ends or fails first; false then.
bool read_full(uint32_t fd, uint8_t* buf, uint32_t len) {
  uint32_t got = 0;
  while (got < len) {
    uint32_t count = 0;
    if (wyr_read(fd, buf + got, len - got, &count) != SUCCESS || count == 0) return false;
    got += count;
  }
  return true;
}

// Decrypts size bytes of src into dst, without the padding of the last block.
bool decrypt_stream(ctx_aes* ctx, uint32_t src, uint32_t dst, uint64_t size) {
  uint8_t chunk[kFileChunk];
  char pending[kFileChunk];
  uint32_t fill = 0;
  uint64_t left = size;
  while (left > 0) {
    const uint32_t want = left < kFileChunk ? static_cast<uint32_t>(left) : kFileChunk;
    if (!read_full(src, chunk, want)) return false;
    for (uint32_t off = 0; off < want; off += AES_BLOCK_LEN) aes_invcipher(ctx, chunk + off, chunk + off);
    uint32_t emit = want;
    if (left == want) {
      const uint32_t pad = wyr_pkcs7_pad_length(chunk + want - AES_BLOCK_LEN);
      if (pad == 0) return false;
      emit -= pad;
    }
    if (wyr_write_save_to_buffer(dst, pending, sizeof pending, &fill, reinterpret_cast<const char*>(chunk),
                                 emit) != SUCCESS)
      return false;
    left -= want;
  }
  return fill == 0 || wyr_write_all(dst, pending, fill) == SUCCESS;
}

}  // namespace

uint32_t wyr_pkcs7_pad_length(const uint8_t last_block[16]) {
  const uint32_t pad = last_block[AES_BLOCK_LEN - 1];
  // bad stays 0 only when 1 <= pad <= 16 and each of the last pad bytes equals pad;
  // every byte is looked at whatever the outcome.
  uint32_t bad = static_cast<uint32_t>(pad == 0) | static_cast<uint32_t>(pad > AES_BLOCK_LEN);
  for (uint32_t i = 0; i < AES_BLOCK_LEN; ++i) {
    const uint32_t in_pad = static_cast<uint32_t>(AES_BLOCK_LEN - i <= pad);
    bad |= in_pad & static_cast<uint32_t>(last_block[i] != pad);
  }
  return bad != 0 ? 0 : pad;
}

int gen_aes_key_by_ptr(const void* /*any*/, uint8_t out[16]) {
  if (out == nullptr) return WYR_ERR_INVALID_ARG;
  size_t got = 0;
  while (got < AES_BLOCK_LEN) {
    const ssize_t n = getrandom(out + got, AES_BLOCK_LEN - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      std::memset(out, 0, AES_BLOCK_LEN);
      return err;
    }
    got += static_cast<size_t>(n);
  }
  return SUCCESS;
}

int aes_encrypt_with_known_key(uint8_t* buffer, uint32_t* len, const uint8_t key[16]) {
  if (buffer == nullptr || len == nullptr || key == nullptr) return AES_KNOWN_KEY_NULL;
  const uint32_t n = *len;
  uint32_t padded = 0;
  if (!padded_length(n, &padded)) return WYR_ERR_INVALID_ARG;
  uint8_t* temp = nullptr;
  int rc = wyr_malloc(static_cast<size_t>(n) + AES_BLOCK_LEN, &temp);
  if (rc != SUCCESS) return rc;
  ctx_aes ctx;
  aes_init(&ctx, AES_BLOCK_LEN, key);
  ecb_encrypt_padded(&ctx, buffer, n, temp);
  std::memcpy(buffer, temp, padded);
  wyr_free(temp);
  *len = padded;
  return SUCCESS;
}

int aes_decrypt_with_known_key(uint8_t* buffer, uint32_t* len, const uint8_t key[16]) {
  if (buffer == nullptr || len == nullptr || key == nullptr) return AES_KNOWN_KEY_NULL;
  const uint32_t n = *len;
  if (n % AES_BLOCK_LEN != 0) return AES_KNOWN_KEY_NOT_BLOCKS;
  if (n == 0) return AES_KNOWN_KEY_BAD_PAD;
  ctx_aes ctx;
  aes_init(&ctx, AES_BLOCK_LEN, key);
  const int64_t plain = ecb_decrypt_unpadded(&ctx, buffer, n, buffer);
  if (plain < 0) return AES_KNOWN_KEY_BAD_PAD;
  *len = static_cast<uint32_t>(plain);
  return SUCCESS;
}

int wyr_aes_encrypt(const char* key_text, const uint8_t* in, uint32_t in_len, uint8_t* out,
                    uint32_t* out_len) {
  if (out_len == nullptr) return WYR_ERR_INVALID_ARG;
  const uint32_t capacity = *out_len;
  *out_len = 0;
  if (key_text == nullptr || key_text[0] == '\0' || in == nullptr || out == nullptr || in_len == 0)
    return WYR_ERR_INVALID_ARG;
  uint32_t padded = 0;
  if (!padded_length(in_len, &padded) || in_len > UINT32_MAX - AES_BLOCK_LEN ||
      capacity < in_len + AES_BLOCK_LEN)
    return WYR_ERR_INVALID_ARG;
  uint8_t* temp = nullptr;
  int rc = wyr_malloc(padded, &temp);
  if (rc != SUCCESS) return minus_one_mark(rc);
  ctx_aes ctx;
  key_from_text(key_text, &ctx);
  ecb_encrypt_padded(&ctx, in, in_len, temp);
  std::memcpy(out, temp, padded);
  wyr_free(temp);
  *out_len = padded;
  return SUCCESS;
}

int wyr_aes_decrypt(const char* key_text, const uint8_t* in, uint32_t in_len, uint8_t* out,
                    uint32_t* out_len) {
  if (out_len == nullptr) return WYR_ERR_INVALID_ARG;
  const uint32_t capacity = *out_len;
  *out_len = 0;
  if (key_text == nullptr || key_text[0] == '\0' || in == nullptr || out == nullptr || in_len == 0 ||
      capacity < in_len)
    return WYR_ERR_INVALID_ARG;
  if (in_len % AES_BLOCK_LEN != 0) return -1;
  uint8_t* temp = nullptr;
  int rc = wyr_malloc(in_len, &temp);
  if (rc != SUCCESS) return minus_one_mark(rc);
  ctx_aes ctx;
  key_from_text(key_text, &ctx);
  const int64_t plain = ecb_decrypt_unpadded(&ctx, in, in_len, temp);
  if (plain >= 0) {
    std::memcpy(out, temp, static_cast<size_t>(plain));
    *out_len = static_cast<uint32_t>(plain);
  }
  std::memset(temp, 0, in_len);
  wyr_free(temp);
  return plain >= 0 ? SUCCESS : -1;
}

int wyr_aes_decrypt_file(const char* key_text, const char* path) {
  if (key_text == nullptr || key_text[0] == '\0' || path == nullptr || path[0] == '\0')
    return WYR_ERR_INVALID_ARG;

  uint32_t src = 0;
  int rc = wyr_open_ex(path, O_RDONLY, &src);
  if (rc != SUCCESS) return minus_one_mark(rc);
  uint64_t size = 0;
  rc = wyr_filesize(src, &size);
  if (rc != SUCCESS) {
    wyr_close_ex(src);
    return minus_one_mark(rc);
  }
  if (size == 0 || size % AES_BLOCK_LEN != 0) {
    wyr_close_ex(src);
    return -1;
  }

  const std::string temp_path = std::string(path) + ".tmp";
  uint32_t dst = 0;
  rc = wyr_open_ex(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, &dst);
  if (rc != SUCCESS) {
    wyr_close_ex(src);
    return minus_one_mark(rc);
  }

  ctx_aes ctx;
  key_from_text(key_text, &ctx);
  bool ok = decrypt_stream(&ctx, src, dst, size);
  // wyr_write forces every write to disk, so the plaintext is durable before the
  // rename below makes it visible under the file's name.
  if (wyr_close_ex(dst) != SUCCESS) ok = false;
  wyr_close_ex(src);
  if (!ok) {
    wyr_delete_file(temp_path.c_str());
    return -1;
  }
  // rename(2) replaces the encrypted file in one step; deleting it first would leave
  // only the temporary file after a crash in between.
  if (std::rename(temp_path.c_str(), path) != 0) {
    const int err = errno;
    wyr_delete_file(temp_path.c_str());
    return err;
  }
  return SUCCESS;
}

int em_aes_encrypt(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len,
                   const uint8_t key[16]) {
  if (in == nullptr || out == nullptr || out_len == nullptr || key == nullptr) return WYR_ERR_INVALID_ARG;
  uint32_t padded = 0;
  if (!padded_length(len, &padded)) return WYR_ERR_BUFFER_TOO_SMALL;
  if (*out_len < padded) return WYR_ERR_BUFFER_TOO_SMALL;
  ctx_aes ctx;
  aes_init(&ctx, AES_BLOCK_LEN, key);
  ecb_encrypt_padded(&ctx, in, len, out);
  *out_len = padded;
  return SUCCESS;
}

int em_aes_decrypt(const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* out_len,
                   const uint8_t key[16]) {
  if (in == nullptr || out == nullptr || out_len == nullptr || key == nullptr || len == 0 ||
      len % AES_BLOCK_LEN != 0)
    return WYR_ERR_INVALID_ARG;
  if (*out_len < len) return WYR_ERR_BUFFER_TOO_SMALL;
  ctx_aes ctx;
  aes_init(&ctx, AES_BLOCK_LEN, key);
  const int64_t plain = ecb_decrypt_unpadded(&ctx, in, len, out);
  if (plain < 0) return WYR_ERR_INVALID_ARG;
  *out_len = static_cast<uint32_t>(plain);
  return SUCCESS;
}
