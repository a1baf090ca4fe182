#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "stat/report/base/BufferStream.h"
#include "stat/report/base/Utility.h"
#include "stat/report/base/ZVStatBuffer.h"
#include "stat/report/base/format_utility.h"
#include "stat/report/base/zv_crypto.h"

using namespace zvstat;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t start = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

// AES-128-ECB of whole blocks by OpenSSL, the reference for the library's cipher.
std::vector<uint8_t> OpenSslEcb(const uint8_t key[16], const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

TEST(ZVStatBuffer, ViewsAndCopiesStayInsideTheBuffer) {
  ZVStatBufferRef b(ZVStatBuffer::create_buffer(8));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->is_valid());
  EXPECT_EQ(nullptr, ZVStatBuffer::create_buffer(0));
  EXPECT_EQ(nullptr, ZVStatBuffer::create_bind_buffer(nullptr, 4));
  const uint8_t src[4] = {1, 2, 3, 4};
  EXPECT_EQ(4u, b->write(4, src, 4));
  EXPECT_EQ(0u, b->write(5, src, 4));  // one past the end: nothing copied
  uint8_t dst[4] = {};
  EXPECT_EQ(0u, b->read(6, dst, 4));
  EXPECT_EQ(4u, b->read(4, dst, 4));
  EXPECT_EQ(0, std::memcmp(src, dst, 4));
  EXPECT_EQ(nullptr, b->clip_sub_bind_buffer(6, 4));
  EXPECT_EQ(nullptr, b->clip_sub_bind_buffer(0, 0));
  ZVStatBufferRef view(b->clip_sub_bind_buffer(4, 4));
  ASSERT_TRUE(view);
  EXPECT_EQ(b->get_buffer() + 4, view->get_buffer());
  view->clear();  // a view frees nothing
  EXPECT_EQ(3, b->get_buffer()[6]);
}

TEST(BufferStream, WritesReadBackInOrderAndRefusalsDoNotMove) {
  ZVStatBufferRef b(ZVStatBuffer::create_buffer(64));
  BufferStream w(b.get());
  EXPECT_EQ(0, w.write_ushort(0x0102));
  EXPECT_EQ(0, w.write_int32(-5));
  EXPECT_EQ(0, w.write_uint64(0x1122334455667788ull));
  EXPECT_EQ(0, w.write_bytes_with_int_length("abc", 3));
  EXPECT_EQ(0, w.write_bytes_with_int_length(nullptr, 0));  // the count alone
  EXPECT_EQ(-1, w.write_bytes_with_short_length("x", 0));
  EXPECT_EQ(0, w.write_utf8_string_with_short_length("hi"));
  EXPECT_EQ(0x02, b->get_buffer()[0]);  // little-endian
  const int64_t end = w.get_current_pos();
  EXPECT_EQ(2 + 4 + 8 + 7 + 4 + 4, end);

  BufferStream r(b.get());
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  char text[8] = {};
  uint32_t count = 0;
  uint16_t scount = 0;
  EXPECT_EQ(0, r.read_ushort(&u16));
  EXPECT_EQ(0, r.read_int32(&i32));
  EXPECT_EQ(0, r.read_uint64(&u64));
  EXPECT_EQ(-1, r.read_bytes_with_int_length(text, 2, &count));  // capacity 2 < 3: moves back
  EXPECT_EQ(3u, count);
  EXPECT_EQ(14, r.get_current_pos());
  EXPECT_EQ(0, r.read_bytes_with_int_length(text, sizeof text, &count));
  EXPECT_EQ(0, r.read_bytes_with_int_length(text + 4, sizeof text - 4, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(-1, r.read_bytes_with_short_length(nullptr, 8, &scount));  // no memory: the count only
  EXPECT_EQ(2u, scount);
  EXPECT_EQ(0, r.read_bytes_with_short_length(text, sizeof text, &scount));
  EXPECT_EQ(0x0102, u16);
  EXPECT_EQ(-5, i32);
  EXPECT_EQ(0x1122334455667788ull, u64);
  EXPECT_EQ(0, std::memcmp(text, "hi", 2));
  EXPECT_EQ(end, r.get_current_pos());
}

TEST(BufferStream, AValuePastTheEndFailsWithoutMoving) {
  ZVStatBufferRef b(ZVStatBuffer::create_buffer(10));
  BufferStream s(b.get());
  ASSERT_EQ(0, s.set_current_pos(-2, 2));
  EXPECT_EQ(-1, s.write_uint32(7));
  EXPECT_EQ(8, s.get_current_pos());
  EXPECT_EQ(0, s.write_ushort(7));
  EXPECT_EQ(-1, s.write_byte(1));  // at the end
  EXPECT_EQ(0, s.write_bytes("x", 0));
  EXPECT_EQ(-1, s.set_current_pos(11, 0));
  EXPECT_EQ(-1, s.set_current_pos(-1, 0));
  // The short form moves back over its count when the bytes do not fit.
  ASSERT_EQ(0, s.set_current_pos(6, 0));
  EXPECT_EQ(-1, s.write_bytes_with_short_length("abc", 3));
  EXPECT_EQ(6, s.get_current_pos());
}

TEST(Utility, CursorsWriteTheAskedOrderAndRefuseShortRoom) {
  uint8_t buf[16] = {};
  uint8_t* p = buf;
  int32_t remain = sizeof buf;
  EXPECT_EQ(0, Utility::set_int32_to_bg(p, remain, 0x01020304));
  EXPECT_EQ(0, Utility::set_int16_to_lt(p, remain, 0x0506));
  EXPECT_EQ(0, std::memcmp(buf, "\x01\x02\x03\x04\x06\x05", 6));
  EXPECT_EQ(10, remain);
  EXPECT_EQ(-1, Utility::set_bytes(p, remain, "x", 0));
  // An empty text writes the count 0, moves by 4 and still reports -1.
  EXPECT_EQ(-1, Utility::set_string(p, remain, "", 0));
  EXPECT_EQ(6, remain);
  EXPECT_EQ(-1, Utility::set_int64_to_lt(p, remain, 1));  // 8 > 6 left
  EXPECT_EQ(6, remain);

  const uint8_t* q = buf;
  int32_t left = sizeof buf;
  int32_t v32 = 0;
  int16_t v16 = 0;
  EXPECT_EQ(0, Utility::get_int32_from_bg(q, left, &v32));
  EXPECT_EQ(0, Utility::get_int16_from_lt(q, left, &v16));
  EXPECT_EQ(0x01020304, v32);
  EXPECT_EQ(0x0506, v16);
  int32_t count = -1;
  EXPECT_EQ(0, Utility::get_string(q, left, nullptr, 0, &count));  // the count only, no move
  EXPECT_EQ(0, count);
  EXPECT_EQ(10, left);
}

TEST(Utility, StringCountAboveTheCapacityMovesBack) {
  uint8_t buf[12] = {};
  uint8_t* p = buf;
  int32_t remain = sizeof buf;
  ASSERT_EQ(0, Utility::set_string(p, remain, "abcdef", 6));
  const uint8_t* q = buf;
  int32_t left = sizeof buf;
  char out[8] = {};
  int32_t count = 0;
  EXPECT_EQ(-1, Utility::get_string(q, left, out, 5, &count));
  EXPECT_EQ(12, left);
  EXPECT_EQ(0, Utility::get_string(q, left, out, 8, &count));
  EXPECT_EQ(6, count);
  EXPECT_STREQ("abcdef", out);
}

struct PrefixCase {
  size_t total, prefix, out_len;
};
class AesPrefix : public ::testing::TestWithParam<PrefixCase> {};

// The output is prefix + whole blocks + one block of 1-16 pad bytes, and the part
// after the prefix is what OpenSSL's ECB makes of the padded data.
TEST_P(AesPrefix, PadsAlwaysAndMatchesOpenSsl) {
  const PrefixCase c = GetParam();
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  zv::crypto::aes aes;
  ASSERT_TRUE(aes.set_key(key, 128));
  const std::vector<uint8_t> in = Bytes(c.total);
  std::vector<uint8_t> out(c.total + 16);
  size_t len = out.size();
  ASSERT_TRUE(aes.encrypt(in.data(), in.size(), c.prefix, out.data(), &len));
  EXPECT_EQ(c.out_len, len);
  EXPECT_EQ(0, std::memcmp(in.data(), out.data(), c.prefix));
  std::vector<uint8_t> padded(in.begin() + static_cast<long>(c.prefix), in.end());
  const size_t pad = 16 - padded.size() % 16;
  padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
  EXPECT_EQ(OpenSslEcb(key, padded), std::vector<uint8_t>(out.begin() + static_cast<long>(c.prefix), out.begin() + static_cast<long>(len)));
  std::vector<uint8_t> back(len);
  size_t back_len = back.size();
  ASSERT_TRUE(aes.decrypt(out.data(), len, c.prefix, back.data(), &back_len));
  EXPECT_EQ(in, std::vector<uint8_t>(back.begin(), back.begin() + static_cast<long>(back_len)));
  // One byte of capacity short fails and writes nothing.
  size_t short_len = c.out_len - 1;
  EXPECT_FALSE(aes.encrypt(in.data(), in.size(), c.prefix, out.data(), &short_len));
}
INSTANTIATE_TEST_SUITE_P(All, AesPrefix,
                         ::testing::Values(PrefixCase{28, 12, 44}, PrefixCase{27, 12, 28}, PrefixCase{13, 12, 28},
                                           PrefixCase{44, 12, 60}, PrefixCase{16, 0, 32}));

TEST(Aes, RefusesBadKeysPrefixesAndPadCounts) {
  zv::crypto::aes aes;
  const uint8_t key[32] = {};
  EXPECT_FALSE(aes.set_key(key, 64));
  EXPECT_TRUE(aes.set_key(key, 256));
  ASSERT_TRUE(aes.set_key(key, 128));
  uint8_t buf[64] = {};
  size_t len = sizeof buf;
  EXPECT_FALSE(aes.encrypt(buf, 12, 12, buf, &len));  // prefix not shorter than total
  // A last block whose pad count deciphers to 17 or 0 is refused.
  for (uint8_t pad : {uint8_t{17}, uint8_t{0}}) {
    uint8_t block[16];
    std::memset(block, pad, sizeof block);
    uint8_t cipher[16];
    ASSERT_TRUE(aes.encrypt(block, cipher));
    uint8_t out[16];
    size_t out_len = sizeof out;
    EXPECT_FALSE(aes.decrypt(cipher, 16, 0, out, &out_len)) << int(pad);
  }
  uint8_t odd[20] = {};
  size_t odd_len = sizeof odd;
  EXPECT_FALSE(aes.decrypt(odd, 20, 0, odd, &odd_len));  // not whole blocks
}

struct B64Case {
  const char* text;
  bool ok;
  const char* bytes;
};
const B64Case kB64[] = {
    {"aGVsbG8=", true, "hello"},
    {"aGVs\nbG8=", true, "hello"},    // a line feed in the middle is skipped
    {"aGVs\r\nbG8=", true, "hello"},  // and a CR LF pair
    {"aGVs*bG8=", false, ""},         // outside the alphabet
    {"aGVsbG8===", false, ""},        // three "="
    {"aGVsbG=8", false, ""},          // a letter after "="
    {"", false, ""},                  // empty counts as failure
    {"abc", false, ""},               // no whole quantum gives nothing
};
class Base64Decode : public ::testing::TestWithParam<B64Case> {};
TEST_P(Base64Decode, DecodesOrRefuses) {
  std::string out;
  EXPECT_EQ(GetParam().ok, zv::crypto::base64::decode(GetParam().text, &out));
  if (GetParam().ok) {
    EXPECT_EQ(GetParam().bytes, out);
  }
}
INSTANTIATE_TEST_SUITE_P(All, Base64Decode, ::testing::ValuesIn(kB64));

TEST(Base64, ByteFormsReportTheLengthNeeded) {
  const uint8_t in[5] = {'h', 'e', 'l', 'l', 'o'};
  char small[4];
  size_t len = sizeof small;
  EXPECT_FALSE(zv::crypto::base64::encode(in, 5, small, &len));
  EXPECT_EQ(8u, len);
  char out[8];
  len = sizeof out;
  ASSERT_TRUE(zv::crypto::base64::encode(in, 5, out, &len));
  EXPECT_EQ("aGVsbG8=", std::string(out, len));
  uint8_t dec[2];
  size_t dlen = sizeof dec;
  EXPECT_FALSE(zv::crypto::base64::decode("aGVsbG8=", 8, dec, &dlen));
  EXPECT_GE(dlen, 5u);
  EXPECT_TRUE(zv::crypto::base64::is_base64('+'));
  EXPECT_FALSE(zv::crypto::base64::is_base64('='));
}

TEST(Md5, MatchesTheKnownDigest) {
  uint8_t d[16];
  zv::crypto::xyssl_md5_data(reinterpret_cast<const uint8_t*>("abc"), 3, d);
  const uint8_t want[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                            0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(0, std::memcmp(d, want, 16));
}

struct KiloCase {
  double bytes;
  const char* text;
};
class KiloFormat : public ::testing::TestWithParam<KiloCase> {};
TEST_P(KiloFormat, Prints) { EXPECT_EQ(GetParam().text, format_utility::kilo_format(GetParam().bytes)); }
INSTANTIATE_TEST_SUITE_P(All, KiloFormat,
                         ::testing::Values(KiloCase{1024, "1024B"}, KiloCase{1025, "1.00KB"}, KiloCase{-1, ""},
                                           KiloCase{0, "0B"}, KiloCase{1536.0 * 1024, "1.50MB"},
                                           KiloCase{3.0 * 1024 * 1024 * 1024 * 1024 + 1, "3.00TB"}));

TEST(FormatUtility, NumbersAndTruthFromText) {
  EXPECT_EQ(42u, format_utility::str_to_uint32("42"));
  EXPECT_EQ(0u, format_utility::str_to_uint32("4x"));
  EXPECT_EQ(0u, format_utility::str_to_uint32("4294967296"));  // does not fit
  EXPECT_EQ(-7, format_utility::str_to_sint32("-7"));
  EXPECT_EQ(INT64_MIN, format_utility::str_to_sint64("-9223372036854775808"));
  EXPECT_EQ(18446744073709551615ull, format_utility::str_to_uint64("18446744073709551615"));
  EXPECT_TRUE(format_utility::str_to_bool("TrUe"));
  EXPECT_TRUE(format_utility::str_to_bool("1"));
  EXPECT_FALSE(format_utility::str_to_bool("yes"));
  EXPECT_EQ("18446744073709551615", format_utility::to_string(uint64_t{18446744073709551615ull}));
  EXPECT_EQ(L"-3", wformat_utility::to_string(int32_t{-3}));
  EXPECT_DOUBLE_EQ(2.5, format_utility::str_to_float64("2.5"));
}
