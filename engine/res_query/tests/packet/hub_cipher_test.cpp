#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/res_query/packet/ZvDatagramUtils.h"
#include "engine/res_query/packet/hub_packet_crypto.h"
#include "engine/res_query/packet/hub_rsa_keys.h"
#include "fake_hub_cipher.h"
#include "runtime/platform/wyr_errno.h"

namespace {

// A plain packet of n bytes: version 54, a sequence, the body length, then a pattern.
std::string Packet(size_t n, uint32_t seq = 7) {
  std::string p(n, '\0');
  const uint32_t words[3] = {54, seq, static_cast<uint32_t>(n >= 12 ? n - 12 : 0)};
  for (size_t i = 0; i < 12 && i < n; ++i)
    p[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
  for (size_t i = 12; i < n; ++i)
    p[i] = static_cast<char>(i * 37 + 5);
  return p;
}

uint8_t* U8(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

struct SizeCase {
  uint32_t plain;
  uint32_t encrypted;
};
const SizeCase kSizes[] = {{12, 28}, {27, 28}, {28, 44}, {43, 44}, {44, 60}, {11, 12}, {0, 12}};
class DatagramLength : public ::testing::TestWithParam<SizeCase> {};
TEST_P(DatagramLength, RoundsUpWithAtLeastOnePadByte) {
  EXPECT_EQ(ZvDatagramUtils::encryptDatagramLength(GetParam().plain), GetParam().encrypted);
}
INSTANTIATE_TEST_SUITE_P(All, DatagramLength, ::testing::ValuesIn(kSizes));

// Both contracts of the AES mode against the fake hub's EVP cipher, byte for byte.
class AesModeFixture : public ::testing::TestWithParam<size_t> {};
TEST_P(AesModeFixture, MatchesTheHubsCipherExactly) {
  const std::string plain = Packet(GetParam());
  // Transport form: bytes 8-11 get the cipher length.
  std::string buf = plain;
  buf.resize(plain.size() + 16);
  uint32_t len = static_cast<uint32_t>(plain.size());
  ASSERT_EQ(zv_aes_encrypt(U8(buf), &len), 0);
  buf.resize(len);
  EXPECT_EQ(buf, fake_hub::AesModeEncrypt(plain, true));
  EXPECT_EQ(len, ZvDatagramUtils::encryptDatagramLength(static_cast<uint32_t>(plain.size())));
  uint32_t back = len;
  ASSERT_EQ(zv_aes_decrypt(U8(buf), &back), 0);
  EXPECT_EQ(buf.substr(12, back - 12), plain.substr(12));
  // Datagram form: the length field stays.
  int err = 1;
  std::string d = ZvDatagramUtils::encryptDatagramCopy(plain, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(d, fake_hub::AesModeEncrypt(plain, false));
  EXPECT_EQ(d.substr(8, 4), plain.substr(8, 4));
  EXPECT_EQ(ZvDatagramUtils::decryptDatagramCopy(d, &err), plain);
  EXPECT_EQ(err, 0);
}
INSTANTIATE_TEST_SUITE_P(Sizes, AesModeFixture, ::testing::Values(12, 13, 27, 28, 44, 200));

TEST(AesMode, HeaderOnlyPacketIsOnePadBlockAndLengthSixteen) {
  std::string buf = Packet(12);
  buf.resize(28);
  uint32_t len = 12;
  ASSERT_EQ(zv_aes_encrypt(U8(buf), &len), 0);
  EXPECT_EQ(len, 28u);
  EXPECT_EQ(static_cast<uint8_t>(buf[8]), 16);
  std::string body;
  ASSERT_TRUE(fake_hub::Ecb(fake_hub::Md5(buf.substr(0, 8)), buf.substr(12), false, false, &body));
  EXPECT_EQ(body, std::string(16, '\x10'));
}

TEST(AesMode, TheSequenceKeysTheCipher) {
  int err = 0;
  std::string a = ZvDatagramUtils::encryptDatagramCopy(Packet(40, 1), &err);
  std::string b = ZvDatagramUtils::encryptDatagramCopy(Packet(40, 2), &err);
  EXPECT_NE(a.substr(12), b.substr(12));
}

// Deciphered endings and lengths that must be refused by both contracts.
struct BadCase {
  const char* name;
  std::string packet;
};
std::vector<BadCase> BadPackets() {
  auto with_last_block = [](const std::string& last) {
    std::string p = Packet(12);
    std::string key = fake_hub::Md5(p.substr(0, 8));
    std::string body;
    fake_hub::Ecb(key, std::string(16, 'a') + last, true, false, &body);
    return p + body;
  };
  std::string pad2 = std::string(14, 'z') + "\x03\x02";
  std::string good = fake_hub::AesModeEncrypt(Packet(40), false);
  return {
      {"header only", Packet(12)},
      {"short", Packet(11)},
      {"not whole blocks", good.substr(0, good.size() - 1)},
      {"twenty bytes", Packet(20)},
      {"pad zero", with_last_block(std::string(15, 'q') + '\0')},
      {"pad seventeen", with_last_block(std::string(15, 'q') + '\x11')},
      {"pad bytes disagree", with_last_block(pad2)},
  };
}
TEST(AesMode, BadLengthsAndPadsAreRefusedByBothContracts) {
  for (const BadCase& c : BadPackets()) {
    std::string buf = c.packet;
    uint32_t len = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(zv_aes_decrypt(U8(buf), &len), -1) << c.name;
    EXPECT_EQ(buf, c.packet) << c.name;  // untouched
    EXPECT_EQ(len, c.packet.size()) << c.name;
    uint32_t cap = static_cast<uint32_t>(buf.size());
    std::string out(buf.size() + 1, '#');
    EXPECT_EQ(ZvDatagramUtils::decryptDatagram(reinterpret_cast<const uint8_t*>(buf.data()),
                                               static_cast<uint32_t>(buf.size()), U8(out), cap),
              -1)
        << c.name;
    int err = 0;
    EXPECT_TRUE(ZvDatagramUtils::decryptDatagramCopy(c.packet, &err).empty()) << c.name;
    EXPECT_EQ(err, -1) << c.name;
  }
}

TEST(AesMode, ArgumentChecks) {
  std::string p = Packet(30);
  uint32_t cap = 43;  // one short of 44
  std::string out(64, '\0');
  EXPECT_EQ(ZvDatagramUtils::encryptDatagram(U8(p), 30, U8(out), cap), -1);
  cap = 44;
  EXPECT_EQ(ZvDatagramUtils::encryptDatagram(U8(p), 30, U8(out), cap), 0);
  EXPECT_EQ(cap, 44u);
  EXPECT_EQ(ZvDatagramUtils::encryptDatagram(nullptr, 30, U8(out), cap), -1);
  uint32_t len = 11;
  EXPECT_EQ(zv_aes_encrypt(U8(p), &len), -1);
  EXPECT_EQ(zv_aes_decrypt(nullptr, &len), -1);
  cap = 10;  // below the input
  EXPECT_EQ(ZvDatagramUtils::decryptDatagram(U8(out), 44, U8(out), cap), -1);
}

TEST(WholeBufferAes, MatchesEcbWithoutPadding) {
  std::string key = "0123456789abcdef";
  std::string data = Packet(48);
  std::string expect;
  ASSERT_TRUE(fake_hub::Ecb(key, data, true, false, &expect));
  std::string buf = data;
  ASSERT_EQ(aes_encrypt(U8(buf), 48, reinterpret_cast<const uint8_t*>(key.data())), 0);
  EXPECT_EQ(buf, expect);
  ASSERT_EQ(aes_decrypt(U8(buf), 48, reinterpret_cast<const uint8_t*>(key.data())), 0);
  EXPECT_EQ(buf, data);
  EXPECT_EQ(aes_encrypt(U8(buf), 47, reinterpret_cast<const uint8_t*>(key.data())), -1);
  EXPECT_EQ(aes_decrypt(nullptr, 16, reinterpret_cast<const uint8_t*>(key.data())), -1);
}

TEST(RsaHeader, EverySessionKeyIsFreshAndEveryTableKeyDecodes) {
  uint8_t a[16], b[16];
  ASSERT_EQ(gen_aes_key_by_user_data(nullptr, a), 0);
  ASSERT_EQ(gen_aes_key_by_user_data(nullptr, b), 0);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
  for (uint32_t id : {10000u, 40000u, 50000u, 60000u, 70000u, 80000u}) {
    uint8_t out[256];
    int32_t n = sizeof out;
    EXPECT_EQ(res_query_rsa_pub_encrypt(16, a, out, &n, id), RSA_PUB_OK) << id;
    EXPECT_EQ(n, 128) << id;
  }
}

struct RsaCase {
  const char* name;
  uint32_t key_id;
  int32_t data_length;
  int32_t capacity;
  int expected;
};
const RsaCase kRsaCases[] = {
    {"unknown id", 20000, 16, 256, RSA_PUB_BAD_ARG},
    {"no data", 10000, 0, 256, RSA_PUB_BAD_ARG},
    {"longest block", 10000, 117, 256, RSA_PUB_OK},
    {"too long for the key", 10000, 118, 256, RSA_PUB_TOO_LONG},
    {"no room", 10000, 16, 127, RSA_PUB_ENCRYPT},
};
class RsaEncrypt : public ::testing::TestWithParam<RsaCase> {};
TEST_P(RsaEncrypt, Results) {
  const RsaCase& c = GetParam();
  std::vector<uint8_t> data(200, 0x5A), out(256);
  int32_t n = c.capacity;
  EXPECT_EQ(res_query_rsa_pub_encrypt(c.data_length, data.data(), out.data(), &n, c.key_id), c.expected) << c.name;
  if (c.expected == RSA_PUB_OK) {
    std::string plain;
    ASSERT_TRUE(fake_hub::RsaPrivateDecrypt(std::string(reinterpret_cast<char*>(out.data()), n), &plain));
    EXPECT_EQ(plain, std::string(c.data_length, 0x5A));
  }
}
INSTANTIATE_TEST_SUITE_P(All, RsaEncrypt, ::testing::ValuesIn(kRsaCases));

TEST(RsaHeader, LayoutAndRoom) {
  uint8_t key[16];
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<uint8_t>(i * 11);
  std::string buf(150, '\0');
  char* pos = buf.data();
  int32_t room = 150;
  ASSERT_EQ(build_rsa_encrypt_header(&pos, &room, 10000, key, 48), 0);
  EXPECT_EQ(room, 6);
  EXPECT_EQ(pos, buf.data() + 144);
  EXPECT_EQ(buf.substr(0, 12), std::string("\x88\x58\x03\x26\x10\x27\0\0\x80\0\0\0", 12));
  EXPECT_EQ(buf.substr(140, 4), std::string("\x30\0\0\0", 4));
  std::string plain;
  ASSERT_TRUE(fake_hub::RsaPrivateDecrypt(buf.substr(12, 128), &plain));
  EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(key), 16));
  pos = buf.data();
  room = 143;
  EXPECT_EQ(build_rsa_encrypt_header(&pos, &room, 10000, key, 48), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(room, 143);
  EXPECT_EQ(build_rsa_encrypt_header(&pos, &room, 20000, key, 48), -1);
}

}  // namespace
