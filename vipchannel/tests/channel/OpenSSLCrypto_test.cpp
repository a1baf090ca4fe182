#include "vipchannel/channel/OpenSSLCrypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vipchannel/channel/zv_md5.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string EvpDigest(const char* name, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_Digest(text.data(), text.size(), out, &len, md, nullptr);
  EVP_MD_free(md);
  return std::string(reinterpret_cast<char*>(out), len);
}

struct Md5Case {
  std::string text;
  const char* hex;
};

// The RFC 1321 test suite.
const Md5Case kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class VipMd5 : public ::testing::TestWithParam<Md5Case> {};

TEST_P(VipMd5, GivesTheSuiteDigestsInHexRawAndPieceByPiece) {
  const Md5Case& c = GetParam();
  OpenSSLCrypto crypto;
  EXPECT_EQ(crypto.md5(c.text), c.hex);
  EXPECT_EQ(crypto.md5(c.text, true), c.hex);
  EXPECT_EQ(crypto.md5(c.text, false), Unhex(c.hex));

  zv_md5_ctx ctx;
  uint8_t whole[16], bytewise[16];
  zv_md5_initialize(&ctx);
  zv_md5_update(&ctx, c.text.data(), static_cast<uint32_t>(c.text.size()));
  zv_md5_finish(&ctx, whole);
  // The finished context starts a new message: no initialize in between.
  for (char ch : c.text) zv_md5_update(&ctx, &ch, 1);
  zv_md5_finish(&ctx, bytewise);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(whole), 16)), c.hex);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(bytewise), 16)), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, VipMd5, ::testing::ValuesIn(kMd5Cases));

struct ShaCase {
  int bits;
  const char* evp_name;
  size_t size;
  const char* abc_hex;  // FIPS 180 "abc"
};

const ShaCase kShaCases[] = {
    {1, "SHA1", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {224, "SHA224", 28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {256, "SHA256", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {384, "SHA384", 48,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {512, "SHA512", 64,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

class VipSha : public ::testing::TestWithParam<ShaCase> {};

TEST_P(VipSha, GivesTheFipsDigestAndAgreesWithEvpInPieces) {
  const ShaCase& c = GetParam();
  OpenSSLCryptoSHA sha;
  ASSERT_EQ(sha.init(c.bits), 0);
  EXPECT_EQ(sha.update("abc", 3), 1);
  unsigned char out[64] = {};
  EXPECT_EQ(sha.final(out), 1);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), c.size)), c.abc_hex);

  // A second message on the same object, fed in uneven pieces.
  std::string text(1000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  ASSERT_EQ(sha.init(c.bits), 0);
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 2 + 1)
    sha.update(text.data() + at, std::min(step, text.size() - at));
  std::fill(out, out + 64, 0);
  sha.final(out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.size), EvpDigest(c.evp_name, text));
}

INSTANTIATE_TEST_SUITE_P(Fips180, VipSha, ::testing::ValuesIn(kShaCases));

TEST(VipSha, AnUnknownSizeLeavesNoEngine) {
  OpenSSLCryptoSHA sha;
  EXPECT_EQ(sha.init(100), -1);
  EXPECT_EQ(sha.update("abc", 3), -1);
  unsigned char out[64];
  EXPECT_EQ(sha.final(out), -1);
  // A known size after it works again.
  EXPECT_EQ(sha.init(1), 0);
  EXPECT_EQ(sha.update("abc", 3), 1);
}

TEST(VipAesBlock, EncryptsTheFipsBlockBothWaysAndRefusesMisuse) {
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = Unhex("00112233445566778899aabbccddeeff");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  OpenSSLCryptoAES enc, dec;
  unsigned char in[16], out[16], back[16];
  std::copy(plain.begin(), plain.end(), in);
  EXPECT_EQ(enc.encrypt(in, out), -1);  // before init
  ASSERT_EQ(enc.init(128, k, true), 0);
  ASSERT_EQ(enc.encrypt(in, out), 0);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(enc.decrypt(out, back), -1);  // the key was set for encryption
  ASSERT_EQ(dec.init(128, k, false), 0);
  ASSERT_EQ(dec.decrypt(out, back), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 16), plain);
  EXPECT_LT(dec.init(100, k, false), 0);
  EXPECT_LT(dec.init(128, nullptr, false), 0);
  EXPECT_EQ(dec.decrypt(out, back), -1);  // the failed init dropped the key
}

std::string Pkcs7(std::string text, int pad_value, int pad_len) {
  text.append(static_cast<size_t>(pad_len), static_cast<char>(pad_value));
  return text;
}

// Raw ECB encryption of already padded data, to make paddings aesEncrypt never makes.
std::string EcbRaw(const unsigned char* key, const std::string& data) {
  std::string out(data.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(VipAes, SixteenBytesGiveThirtyTwoAndComeBackForEveryKeySize) {
  OpenSSLCrypto crypto;
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i + 1);
  for (int bits : {128, 192, 256}) {
    const std::string plain = "0123456789abcdef";
    const std::string cipher = crypto.aesEncrypt(key, bits, plain);
    EXPECT_EQ(cipher.size(), 32u) << bits;
    EXPECT_EQ(crypto.aesDecrypt(key, bits, cipher), plain) << bits;
    EXPECT_EQ(crypto.aesDecrypt(key, bits, crypto.aesEncrypt(key, bits, "short")), "short") << bits;
  }
  EXPECT_EQ(crypto.aesEncrypt(key, 128, ""), "");
  EXPECT_EQ(crypto.aesEncrypt(key, 100, "x"), "");
  EXPECT_EQ(crypto.aesDecrypt(key, 128, std::string(15, 'x')), "");
}

struct PadCase {
  const char* name;
  int value;
  int length;
};

// Paddings a strict check refuses: 0, more than a block, and bytes that differ.
const PadCase kBadPads[] = {
    {"Zero", 0, 16},
    {"Seventeen", 17, 15},
    {"Mixed", 4, 3},  // three 4s and a 4 from the text before them: "xyz" + 4 4 4 is not 4 4 4 4
};

class VipAesBadPad : public ::testing::TestWithParam<PadCase> {};

TEST_P(VipAesBadPad, DecryptsToEmpty) {
  OpenSSLCrypto crypto;
  unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const PadCase& c = GetParam();
  std::string body(static_cast<size_t>(16 - c.length), 'x');
  if (std::string(c.name) == "Mixed")
    body.back() = 5;  // the pad count says 4, the fourth byte from the end is 5
  std::string data = Pkcs7(body, c.value, c.length);
  ASSERT_EQ(data.size() % 16, 0u);
  EXPECT_EQ(crypto.aesDecrypt(key, 128, EcbRaw(key, data)), "");
}

INSTANTIATE_TEST_SUITE_P(All, VipAesBadPad, ::testing::ValuesIn(kBadPads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VipBase64, OneStrippedLineOrThreeLineBreaks) {
  std::string bytes(100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  std::string line = "keep:";
  OpenSSLCrypto::Base64(bytes, line, true);
  EXPECT_EQ(line.size(), 5u + 136u);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  OpenSSLCrypto crypto;
  std::string lines;
  crypto.base64(bytes, lines);
  ASSERT_EQ(lines.size(), 139u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_EQ(lines[64], '\n');
  EXPECT_EQ(lines[129], '\n');
  EXPECT_EQ(lines.back(), '\n');
  EXPECT_EQ(crypto.decodeBase64(line.substr(5)), bytes);
  EXPECT_EQ(crypto.decodeBase64("not*base64"), "");
  EXPECT_EQ(crypto.decodeBase64(""), "");
  std::string digest;
  crypto.sha1("abc", digest);
  EXPECT_EQ(Hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

TEST(VipRsa, EncodeIsUndoneByThePrivateKeyAndAPieceAboveTheModulusGivesEmpty) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
  ASSERT_TRUE(key);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  char* hex = BN_bn2hex(n);
  const std::string modulus(hex);
  OPENSSL_free(hex);
  BN_free(n);
  const size_t k = 128;
  const std::string plain = std::string(1, '\0') + std::string(140, 'm');  // two pieces
  OpenSSLCrypto crypto;
  const std::string text = crypto.rsaEncode(plain, modulus);
  ASSERT_EQ(text.size(), 2 * k * 2);
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);  // upper-case hex
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  const std::string blocks = Unhex(lower);
  std::string padded = plain;
  padded.resize(2 * k, '\0');
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  for (size_t i = 0; i < 2; ++i) {
    unsigned char out[128];
    size_t outlen = sizeof out;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, out, &outlen, reinterpret_cast<const unsigned char*>(blocks.data()) + i * k, k), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outlen), padded.substr(i * k, k));
  }
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(crypto.rsaEncode(std::string(k, '\xff'), modulus), "");
  EXPECT_EQ(crypto.rsaEncode("x", "not hex"), "");
}

TEST(VipPassPhraseText, RoundTripsAndNeverThrows) {
  OpenSSLCrypto crypto;
  const std::string text = crypto.encodeAES("pass", "member channel");
  EXPECT_EQ(text.rfind("U2FsdGVkX1", 0), 0u);  // "Salted__"
  EXPECT_EQ(crypto.encodeAES("pass", "member channel"), text);  // the fixed salt
  EXPECT_EQ(crypto.decodeAES("pass", text), "member channel");
  EXPECT_EQ(crypto.decodeAES("other", text), "");
  EXPECT_EQ(crypto.decodeAES("pass", "***"), "");
  // A salt setting of the wrong length makes the cipher throw; the helper answers
  // empty instead of letting it out.
  VipChannelSettings saved = vip_channel_settings();
  VipChannelSettings bad = saved;
  bad.fixed_salt = "short";
  vip_channel_set_settings(bad);
  EXPECT_EQ(crypto.encodeAES("pass", "member channel"), "");
  EXPECT_EQ(crypto.decodeAES("pass", "AAAAAAAAAAAAAAAAAAAAAA=="), "");
  vip_channel_set_settings(saved);
}

}  // namespace
