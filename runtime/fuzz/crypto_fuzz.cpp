// Fuzz target of the decrypters and decoders that read bytes from hubs, servers and
// links: the ECB/PKCS#7 helpers, OpenSSLCrypto's AES and Base64 decoders and the
// link-text unscrambler. The first input byte picks the operation; the rest is the
// data. Outputs are exactly as large as the callee may write, so ASan sees an overrun,
// and every accepted ciphertext must come back from encrypting its plaintext.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/crypto/OpenSSLCrypto.h"
#include "runtime/crypto/StringCrypto.h"
#include "runtime/crypto/wyr_aes_helper.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const char kKeyText[] = "fuzz";

void em_decrypt(const uint8_t* data, uint32_t len) {
  std::vector<uint8_t> out(len == 0 ? 1 : len);
  uint32_t out_len = len;
  if (em_aes_decrypt(data, len, out.data(), &out_len, kKey) != 0) return;
  fuzz_check(out_len < len && len - out_len <= 16);
  std::vector<uint8_t> again(len);
  uint32_t again_len = len;
  fuzz_check(em_aes_encrypt(out_len != 0 ? out.data() : kKey, out_len, again.data(), &again_len, kKey) == 0);
  fuzz_check(again_len == len && std::memcmp(again.data(), data, len) == 0);
}

void known_key_decrypt(const uint8_t* data, uint32_t len) {
  std::vector<uint8_t> buf(data, data + len);
  buf.push_back(0);  // never a null pointer
  uint32_t n = len;
  const int rc = aes_decrypt_with_known_key(buf.data(), &n, kKey);
  if (rc != 0) {
    fuzz_check(rc == -2 || rc == -3);
    fuzz_check(n == len && std::memcmp(buf.data(), data, len) == 0);
    return;
  }
  fuzz_check(n < len && len - n <= 16);
}

void key_text_decrypt(const uint8_t* data, uint32_t len) {
  std::vector<uint8_t> out(len == 0 ? 1 : len);
  uint32_t out_len = len;
  if (wyr_aes_decrypt(kKeyText, len != 0 ? data : kKey, len, out.data(), &out_len) != 0) {
    fuzz_check(out_len == 0);
    return;
  }
  fuzz_check(out_len < len && len - out_len <= 16);
}

void openssl_aes(const std::string& data) {
  const std::string plain = engine_crypto::OpenSSLCrypto::AesDecode(kKey, 128, data);
  if (plain.empty()) return;
  fuzz_check(engine_crypto::OpenSSLCrypto::AesEncode(kKey, 128, plain) == data);
}

void base64(const std::string& data) {
  const std::string bytes = engine_crypto::OpenSSLCrypto::Base64Decode(data);
  fuzz_check(bytes.size() <= data.size());
}

void unscramble(const std::string& data) {
  const std::string text = StringDecrypto(data);
  if (text.empty()) return;
  fuzz_check(data.size() == 2 + 2 * text.size());
  if (data[0] == '0' && data[1] == '1') {
    // Version 1 is what StringCrypto writes: encoding the result gives the input back
    // (up to the case of the hexadecimal digits).
    const std::string again = StringCrypto(text);
    fuzz_check(again.size() == data.size());
    for (size_t i = 0; i < again.size(); ++i) fuzz_check(again[i] == std::toupper(static_cast<unsigned char>(data[i])));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const uint8_t op = data[0];
  const uint8_t* body = data + 1;
  const auto len = static_cast<uint32_t>(size - 1);
  const std::string text(reinterpret_cast<const char*>(body), len);
  switch (op % 6) {
    case 0: em_decrypt(body, len); break;
    case 1: known_key_decrypt(body, len); break;
    case 2: key_text_decrypt(body, len); break;
    case 3: openssl_aes(text); break;
    case 4: base64(text); break;
    default: unscramble(text); break;
  }
  return 0;
}
