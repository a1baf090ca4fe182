/*
 * Tests the AES-128 ECB helpers for buffers, key texts and files, with a focus on how they treat
 * PKCS#7 padding. A table of block endings is encrypted without added padding and fed to each
 * decrypting helper, which must strip a good pad and refuse a bad one in its own documented way.
 * Round trips over many lengths then compare the output with OpenSSL and decrypt it again. The
 * remaining tests pin down argument checks, buffer capacities and the handling of the temporary
 * file. The helpers differ in error codes and in what they leave in the output length, so the
 * expectations are not interchangeable.
 */
#include "runtime/crypto/wyr_aes_helper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_test_util.h"
#include "fsys_temp_dir.h"
#include "runtime/crypto/OpenSSLCrypto.h"
#include "runtime/crypto/wyr_aes.h"
#include "runtime/crypto/wyr_md5.h"
#include "runtime/platform/wyr_errno.h"

namespace {

// Used directly as the key, whereas kKeyText has to be turned into a key by KeyOfText first.
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const char kKeyText[] = "a key text";

// Derives the key as the MD5 of the text without its terminating zero; the digest's 16 bytes are
// exactly one AES-128 key. The key-text helpers must derive it the same way, or the ciphertexts
// built here would not decrypt.
std::vector<uint8_t> KeyOfText(const char* text) {
  std::vector<uint8_t> key(16);
  md5_digest(text, static_cast<uint32_t>(std::strlen(text)), key.data());
  return key;
}

// Raw ECB of whole blocks under key, no padding added: the way to build a ciphertext
// whose last plaintext block ends in any bytes at all.
std::vector<uint8_t> RawEcb(const uint8_t* key, const std::vector<uint8_t>& plain) {
  ctx_aes ctx;
  aes_init(&ctx, 16, key);
  std::vector<uint8_t> out(plain.size());
  // ECB encrypts each block on its own, so a simple loop is enough. The plaintext length must be a
  // multiple of 16, since each pass reads a whole block.
  for (size_t off = 0; off < plain.size(); off += 16) aes_cipher(&ctx, plain.data() + off, out.data() + off);
  return out;
}

// ---- Padding check ----

struct PadCase {
  const char* name;
  std::vector<uint8_t> last_block;  // a decrypted last block
  uint32_t pad;                     // expected pad length, 0 for a refusal
};
void PrintTo(const PadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// Fills the front with 0x41, which is no valid pad length, so the filler cannot be taken for
// padding. A tail of {0x02, 0x02} gives fourteen 0x41 bytes and then two 0x02. The tail may have
// at most 16 bytes, or the subtraction wraps around.
std::vector<uint8_t> BlockEndingIn(std::vector<uint8_t> tail) {
  std::vector<uint8_t> b(16 - tail.size(), 0x41);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The last byte gives the pad length and must be 1 to 16, and that many bytes at the end must all
// hold the same value. FirstPadByteWrong ends in 4 but the fourth byte from the end is 3, so it is
// refused; WholeBlockOneWrong ends in 16 but its first byte is 17.
const PadCase kPadCases[] = {
    {"One", BlockEndingIn({0x01}), 1},
    {"Two", BlockEndingIn({0x02, 0x02}), 2},
    {"Fifteen", BlockEndingIn(std::vector<uint8_t>(15, 0x0F)), 15},
    {"WholeBlock", std::vector<uint8_t>(16, 0x10), 16},
    {"Zero", BlockEndingIn({0x00}), 0},
    {"Seventeen", BlockEndingIn({0x11}), 0},
    {"HighBit", BlockEndingIn({0x80}), 0},
    {"AllOnes", BlockEndingIn({0xFF}), 0},
    {"FirstPadByteWrong", BlockEndingIn({0x03, 0x04, 0x04, 0x04}), 0},
    {"MiddlePadByteWrong", BlockEndingIn({0x04, 0x04, 0x05, 0x04}), 0},
    {"WholeBlockOneWrong", BlockEndingIn({0x11, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10}),
     0},
    {"LongerThanLooksShort", BlockEndingIn({0x41, 0x41, 0x03}), 0},
};

// Each bad ending is run through every decrypting helper.
class AesBadPad : public ::testing::TestWithParam<PadCase> {
 protected:
  // Two blocks of ciphertext: a full first block and the case's last block.
  std::vector<uint8_t> Cipher(const uint8_t* key) const {
    // A good block in front makes sure that the helpers look at the last block for the padding and
    // not at the first.
    std::vector<uint8_t> plain(16, 0x5A);
    plain.insert(plain.end(), GetParam().last_block.begin(), GetParam().last_block.end());
    return RawEcb(key, plain);
  }
  // Meaningful only when Good() holds: the pad One leaves 31 bytes, WholeBlock leaves 16. For a
  // refused case pad is 0 and this would give 32.
  uint32_t PlainLength() const { return 32 - GetParam().pad; }
  bool Good() const { return GetParam().pad != 0; }
};

TEST_P(AesBadPad, PadLengthCheck) {
  EXPECT_EQ(wyr_pkcs7_pad_length(GetParam().last_block.data()), GetParam().pad);
}

TEST_P(AesBadPad, DecryptWithKnownKey) {
  std::vector<uint8_t> buf = Cipher(kKey);
  const std::vector<uint8_t> original = buf;
  uint32_t len = 32;
  // Works in place, and len carries the ciphertext length in and the plaintext length out. The
  // last block therefore has to be checked before anything is overwritten.
  const int rc = aes_decrypt_with_known_key(buf.data(), &len, kKey);
  if (Good()) {
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(len, PlainLength());
  } else {
    EXPECT_EQ(rc, AES_KNOWN_KEY_BAD_PAD);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(buf, original);  // nothing decrypted over the caller's data
  }
}

TEST_P(AesBadPad, WyrAesDecrypt) {
  const std::vector<uint8_t> cipher = Cipher(KeyOfText(kKeyText).data());
  std::vector<uint8_t> out(64);
  uint32_t out_len = 64;
  const int rc = wyr_aes_decrypt(kKeyText, cipher.data(), 32, out.data(), &out_len);
  EXPECT_EQ(rc, Good() ? SUCCESS : -1);
  // This helper reports a refusal by setting the output length to zero, unlike the other two
  // buffer helpers, which leave it alone.
  EXPECT_EQ(out_len, Good() ? PlainLength() : 0u);
}

TEST_P(AesBadPad, EmAesDecrypt) {
  const std::vector<uint8_t> cipher = Cipher(kKey);
  // The 0xEE fill makes any write to the output visible when the padding is refused.
  std::vector<uint8_t> out(32, 0xEE);
  uint32_t out_len = 32;
  const int rc = em_aes_decrypt(cipher.data(), 32, out.data(), &out_len, kKey);
  if (Good()) {
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(out_len, PlainLength());
  } else {
    EXPECT_EQ(rc, WYR_ERR_INVALID_ARG);
    EXPECT_EQ(out_len, 32u);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
  }
}

TEST_P(AesBadPad, OpenSslAesDecode) {
  const std::vector<uint8_t> cipher = Cipher(kKey);
  const std::string got = engine_crypto::OpenSSLCrypto::AesDecode(
      kKey, 128, std::string(reinterpret_cast<const char*>(cipher.data()), cipher.size()));
  // A good case leaves at least 16 bytes of plaintext, so an empty string can only mean a refusal
  // here.
  EXPECT_EQ(got.size(), Good() ? PlainLength() : 0u);
}

TEST_P(AesBadPad, FileDecrypt) {
  FsysTempDir dir;
  const std::string path = dir.file("data.bin");
  const std::vector<uint8_t> cipher = Cipher(KeyOfText(kKeyText).data());
  const std::string stored(reinterpret_cast<const char*>(cipher.data()), cipher.size());
  fsys_write_file(path, stored);
  const int rc = wyr_aes_decrypt_file(kKeyText, path.c_str());
  // The temporary file beside the original must be gone after success and after failure alike.
  EXPECT_FALSE(fsys_exists(path + ".tmp"));
  if (Good()) {
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(fsys_read_file(path).size(), PlainLength());
  } else {
    EXPECT_EQ(rc, -1);
    // The original may be replaced only once the padding has been accepted, otherwise a wrong key
    // would destroy the data.
    EXPECT_EQ(fsys_read_file(path), stored);  // the encrypted file is kept as it was
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, AesBadPad, ::testing::ValuesIn(kPadCases),
                         [](const ::testing::TestParamInfo<PadCase>& info) { return info.param.name; });

// ---- Round trips ----

const uint32_t kLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 255, 1000, 4096, 5003};

// The lengths lie on and around block boundaries, where the padding changes from one byte to a
// whole block, and include empty input and several kilobytes.
class AesRoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AesRoundTrip, KnownKeyInPlaceMatchesOpenSsl) {
  const uint32_t n = GetParam();
  const std::vector<uint8_t> plain = crypto_random_bytes(n, n + 1);
  std::vector<uint8_t> buf(plain);
  // Encryption in place makes the data grow by up to 16 bytes, so the buffer needs that room
  // before the call.
  buf.resize(n + 16);
  uint32_t len = n;
  ASSERT_EQ(aes_encrypt_with_known_key(buf.data(), &len, kKey), SUCCESS);
  EXPECT_EQ(len, n - n % 16 + 16);
  bool ok = false;
  const std::vector<uint8_t> ref = crypto_evp_ecb(EVP_aes_128_ecb(), kKey, true, true, plain, &ok);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), ref);
  ASSERT_EQ(aes_decrypt_with_known_key(buf.data(), &len, kKey), SUCCESS);
  EXPECT_EQ(len, n);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), plain);
}

TEST_P(AesRoundTrip, KeyText) {
  const uint32_t n = GetParam();
  const std::vector<uint8_t> plain = crypto_random_bytes(n, n + 2);
  std::vector<uint8_t> cipher(n + 16);
  // The capacity must be n + 16 even where the output is shorter: 17 for one byte, although 16 are
  // written.
  uint32_t cipher_len = n + 16;
  if (n == 0) {  // an empty input is refused, unlike by the other helpers
    // An empty vector's data() may be null, so a real address is passed to make the zero length
    // the reason for the refusal.
    const uint8_t none = 0;
    EXPECT_EQ(wyr_aes_encrypt(kKeyText, &none, 0, cipher.data(), &cipher_len), WYR_ERR_INVALID_ARG);
    EXPECT_EQ(cipher_len, 0u);
    return;
  }
  ASSERT_EQ(wyr_aes_encrypt(kKeyText, plain.data(), n, cipher.data(), &cipher_len), SUCCESS);
  ASSERT_EQ(cipher_len, n - n % 16 + 16);
  bool ok = false;
  const std::vector<uint8_t> ref = crypto_evp_ecb(EVP_aes_128_ecb(), KeyOfText(kKeyText).data(), true, true, plain, &ok);
  EXPECT_EQ(std::vector<uint8_t>(cipher.begin(), cipher.begin() + cipher_len), ref);
  std::vector<uint8_t> back(cipher_len);
  uint32_t back_len = cipher_len;
  ASSERT_EQ(wyr_aes_decrypt(kKeyText, cipher.data(), cipher_len, back.data(), &back_len), SUCCESS);
  back.resize(back_len);
  EXPECT_EQ(back, plain);
}

TEST_P(AesRoundTrip, EmHelpers) {
  const uint32_t n = GetParam();
  const std::vector<uint8_t> plain = crypto_random_bytes(n, n + 3);
  const uint8_t none = 0;
  const uint8_t* in = n != 0 ? plain.data() : &none;  // a null input is refused even when empty
  const uint32_t padded = n - n % 16 + 16;
  std::vector<uint8_t> cipher(padded);
  // One byte short is refused and the exact padded length is accepted, which fixes the limit from
  // both sides.
  uint32_t cipher_len = padded - 1;
  EXPECT_EQ(em_aes_encrypt(in, n, cipher.data(), &cipher_len, kKey), WYR_ERR_BUFFER_TOO_SMALL);
  cipher_len = padded;
  ASSERT_EQ(em_aes_encrypt(in, n, cipher.data(), &cipher_len, kKey), SUCCESS);
  EXPECT_EQ(cipher_len, padded);
  std::vector<uint8_t> back(padded);
  // The capacity is measured against the ciphertext, not the plaintext: for 5003 bytes the
  // ciphertext has 5008, and 5007 is refused although the result would fit.
  uint32_t back_len = padded - 1;
  EXPECT_EQ(em_aes_decrypt(cipher.data(), padded, back.data(), &back_len, kKey), WYR_ERR_BUFFER_TOO_SMALL);
  back_len = padded;
  ASSERT_EQ(em_aes_decrypt(cipher.data(), padded, back.data(), &back_len, kKey), SUCCESS);
  back.resize(back_len);
  EXPECT_EQ(back, plain);
}

TEST_P(AesRoundTrip, File) {
  const uint32_t n = GetParam();
  const std::vector<uint8_t> plain = crypto_random_bytes(n, n + 4);
  std::vector<uint8_t> buf(plain);
  buf.resize(n + 16);
  uint32_t len = n;
  const std::vector<uint8_t> key = KeyOfText(kKeyText);
  // The file is built with the known-key helper and the derived key, so the file helper has to use
  // the same key derivation and padding. For length 0 the file holds one block of padding and
  // decrypts to an empty file.
  ASSERT_EQ(aes_encrypt_with_known_key(buf.data(), &len, key.data()), SUCCESS);
  FsysTempDir dir;
  const std::string path = dir.file("f.dat");
  fsys_write_file(path, std::string(reinterpret_cast<const char*>(buf.data()), len));
  ASSERT_EQ(wyr_aes_decrypt_file(kKeyText, path.c_str()), SUCCESS);
  EXPECT_EQ(fsys_read_file(path), std::string(reinterpret_cast<const char*>(plain.data()), n));
  EXPECT_FALSE(fsys_exists(path + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, AesRoundTrip, ::testing::ValuesIn(kLengths));

// ---- Argument checks ----

TEST(AesKnownKey, SizesAndRefusals) {
  // Large enough for 16 bytes of data plus a whole block of padding, all written in place.
  uint8_t buf[48] = {};
  uint32_t len = 16;
  ASSERT_EQ(aes_encrypt_with_known_key(buf, &len, kKey), SUCCESS);
  EXPECT_EQ(len, 32u);  // a whole block of padding after 16 bytes
  len = 0;
  ASSERT_EQ(aes_encrypt_with_known_key(buf, &len, kKey), SUCCESS);
  EXPECT_EQ(len, 16u);
  len = 16;
  EXPECT_EQ(aes_encrypt_with_known_key(nullptr, &len, kKey), AES_KNOWN_KEY_NULL);
  EXPECT_EQ(aes_decrypt_with_known_key(nullptr, &len, kKey), AES_KNOWN_KEY_NULL);
  len = 20;
  EXPECT_EQ(aes_decrypt_with_known_key(buf, &len, kKey), AES_KNOWN_KEY_NOT_BLOCKS);
  // Zero is a multiple of 16 and so passes the block check, but there is no last block that could
  // hold padding.
  len = 0;
  EXPECT_EQ(aes_decrypt_with_known_key(buf, &len, kKey), AES_KNOWN_KEY_BAD_PAD);
}

TEST(AesKeyText, RefusalsSetTheOutLengthToZero) {
  const uint8_t in[32] = {1, 2, 3};
  uint8_t out[64];
  uint32_t out_len = 10 + 15;  // one below n + 16
  EXPECT_EQ(wyr_aes_encrypt(kKeyText, in, 10, out, &out_len), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(out_len, 0u);
  // The length is set again before each call because a refusal zeroes it; a leftover zero would
  // make the capacity the reason for the next refusal.
  out_len = 64;
  EXPECT_EQ(wyr_aes_encrypt("", in, 10, out, &out_len), WYR_ERR_INVALID_ARG);
  out_len = 64;
  EXPECT_EQ(wyr_aes_encrypt(nullptr, in, 10, out, &out_len), WYR_ERR_INVALID_ARG);
  out_len = 64;
  EXPECT_EQ(wyr_aes_encrypt(kKeyText, in, 0, out, &out_len), WYR_ERR_INVALID_ARG);
  out_len = 64;
  // A length that is not whole blocks gives -1, the same as bad padding, while a short output
  // buffer or a null input gives WYR_ERR_INVALID_ARG.
  EXPECT_EQ(wyr_aes_decrypt(kKeyText, in, 20, out, &out_len), -1);
  EXPECT_EQ(out_len, 0u);
  out_len = 31;
  EXPECT_EQ(wyr_aes_decrypt(kKeyText, in, 32, out, &out_len), WYR_ERR_INVALID_ARG);
  out_len = 64;
  EXPECT_EQ(wyr_aes_decrypt(kKeyText, nullptr, 32, out, &out_len), WYR_ERR_INVALID_ARG);
}

TEST(AesKeyText, DifferentKeyTextsGiveDifferentCiphertexts) {
  const uint8_t in[16] = {'s', 'a', 'm', 'e'};
  uint8_t a[32], b[32];
  // Exactly n + 16 for these 16-byte inputs, the smallest capacity wyr_aes_encrypt takes.
  uint32_t la = 32, lb = 32;
  ASSERT_EQ(wyr_aes_encrypt("first", in, 16, a, &la), SUCCESS);
  ASSERT_EQ(wyr_aes_encrypt("second", in, 16, b, &lb), SUCCESS);
  EXPECT_NE(0, std::memcmp(a, b, 32));
}

TEST(AesEm, CapacityNeededForShortInputs) {
  const uint8_t in[16] = {};
  uint8_t out[32];
  // Here the padded length is enough, so 15 bytes fit in 16, whereas wyr_aes_encrypt would ask for
  // 31. An input of 16 bytes needs 32.
  uint32_t out_len = 16;
  EXPECT_EQ(em_aes_encrypt(in, 15, out, &out_len, kKey), SUCCESS);
  EXPECT_EQ(out_len, 16u);
  out_len = 31;
  EXPECT_EQ(em_aes_encrypt(in, 16, out, &out_len, kKey), WYR_ERR_BUFFER_TOO_SMALL);
  out_len = 32;
  EXPECT_EQ(em_aes_encrypt(in, 16, out, &out_len, kKey), SUCCESS);
  EXPECT_EQ(em_aes_encrypt(nullptr, 16, out, &out_len, kKey), WYR_ERR_INVALID_ARG);
}

struct EmDecryptArgCase {
  uint32_t len;
  int rc;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const EmDecryptArgCase& c, std::ostream* os) { *os << c.len << " bytes"; }
class AesEmDecryptLength : public ::testing::TestWithParam<EmDecryptArgCase> {};
TEST_P(AesEmDecryptLength, RefusesWhatIsNotWholeBlocks) {
  uint8_t in[48] = {};
  uint8_t out[48];
  // Larger than any tested length, so a refusal comes from the input length and not from the
  // capacity.
  uint32_t out_len = 48;
  EXPECT_EQ(em_aes_decrypt(in, GetParam().len, out, &out_len, kKey), GetParam().rc);
}
// Zero is refused as well, because even an empty plaintext encrypts to one block.
INSTANTIATE_TEST_SUITE_P(Lengths, AesEmDecryptLength,
                         ::testing::Values(EmDecryptArgCase{0, WYR_ERR_INVALID_ARG},
                                           EmDecryptArgCase{15, WYR_ERR_INVALID_ARG},
                                           EmDecryptArgCase{17, WYR_ERR_INVALID_ARG},
                                           EmDecryptArgCase{33, WYR_ERR_INVALID_ARG}));

TEST(AesFile, Refusals) {
  FsysTempDir dir;
  // The file "x" does not exist either, so this code shows that the empty key text is reported
  // ahead of the missing file.
  EXPECT_EQ(wyr_aes_decrypt_file("", dir.file("x").c_str()), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(wyr_aes_decrypt_file(kKeyText, ""), WYR_ERR_INVALID_ARG);
  // A file that cannot be opened gives the system's errno value, not one of the library's own
  // codes.
  EXPECT_EQ(wyr_aes_decrypt_file(kKeyText, dir.file("missing").c_str()), ENOENT);

  const std::string empty = dir.file("empty");
  fsys_write_file(empty, "");
  EXPECT_EQ(wyr_aes_decrypt_file(kKeyText, empty.c_str()), -1);
  const std::string odd = dir.file("odd");
  // 40 bytes are two and a half blocks, so the file cannot be a ciphertext and must stay
  // untouched.
  fsys_write_file(odd, std::string(40, 'x'));
  EXPECT_EQ(wyr_aes_decrypt_file(kKeyText, odd.c_str()), -1);
  EXPECT_EQ(fsys_read_file(odd), std::string(40, 'x'));
  EXPECT_FALSE(fsys_exists(odd + ".tmp"));
}

TEST(AesFile, ReplacesAStaleTemporaryFile) {
  FsysTempDir dir;
  const std::string path = dir.file("cfg");
  // The leftover is far longer than the result. If it were overwritten without being truncated,
  // the decrypted file would end in old 'z' bytes instead of being just "hello".
  fsys_write_file(path + ".tmp", std::string(10000, 'z'));
  uint8_t buf[32] = {'h', 'e', 'l', 'l', 'o'};
  uint32_t len = 5;
  ASSERT_EQ(aes_encrypt_with_known_key(buf, &len, KeyOfText(kKeyText).data()), SUCCESS);
  fsys_write_file(path, std::string(reinterpret_cast<const char*>(buf), len));
  ASSERT_EQ(wyr_aes_decrypt_file(kKeyText, path.c_str()), SUCCESS);
  EXPECT_EQ(fsys_read_file(path), "hello");
}

TEST(AesKey, FreshKeysDiffer) {
  uint8_t a[16], b[16];
  // A null first argument is accepted. The second key is made right after the first and must still
  // differ from it.
  ASSERT_EQ(gen_aes_key_by_ptr(nullptr, a), SUCCESS);
  ASSERT_EQ(gen_aes_key_by_ptr(&a, b), SUCCESS);
  EXPECT_NE(0, std::memcmp(a, b, 16));
}

}  // namespace
