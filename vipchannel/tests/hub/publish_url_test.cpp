// The publish address and its digests, checked against the test's own computation
// with OpenSSL (EVP MD5, EVP_EncodeBlock), never the code under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "vipchannel/hub/offline/OfflinePackets.h"
#include "vipchannel/hub/publish/publish_url.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

std::string evp_md5(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

std::string upper_hex(const std::string& bytes) {
  static const char k[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

std::string evp_base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

const std::string kCid = "0123456789abcdef0123456789abcdef01234567";
const std::string kGcid = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

// The settings the tests change, restored afterwards.
class PublishSettings : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = vip_channel_settings(); }
  void TearDown() override { vip_channel_set_settings(saved_); }
  void Set(const std::string& base, const std::string& token) {
    VipChannelSettings s = saved_;
    s.publish_base = base;
    s.check_token_key = token;
    vip_channel_set_settings(s);
  }
  VipChannelSettings saved_;
};

TEST(PublishFid, IsTheBase64OfCidSizeAndGcidAndIgnoresTheCaseOfTheIds) {
  const uint64_t size = 0x0102030405060708ULL;
  const std::string expected = evp_base64(unhex(kCid) + le(size, 8) + unhex(kGcid));
  const std::string fid = calc_fid(kCid, size, kGcid);
  EXPECT_EQ(fid.size(), 64u);
  EXPECT_EQ(fid, expected);
  std::string upper = kCid, lower = kGcid;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  for (char& c : lower)
    c = static_cast<char>(tolower(c));
  EXPECT_EQ(calc_fid(upper, size, lower), expected);
}

TEST(PublishFid, OnlyTwoIdsOfFortyHexDigitsGiveAFileId) {
  const std::string cases[] = {"", kCid.substr(0, 39), kCid + "0", kCid.substr(0, 39) + "g", kCid.substr(0, 20)};
  for (const std::string& bad : cases) {
    EXPECT_EQ(calc_fid(bad, 1, kGcid), "") << bad;
    EXPECT_EQ(calc_fid(kCid, 1, bad), "") << bad;
  }
}

TEST_F(PublishSettings, TheUrlCarriesItsKeysInOrderWithTheTokenOfThresholdSizeAndConstant) {
  Set("https://publish.test/download", "0x1122334455667788");
  const uint64_t size = 0x1234567890ULL;
  const std::string url = make_publish_url("https://publish.test/download", kGcid, kCid, size, 666, 150, 4, 1, 1);
  const std::string token = upper_hex(evp_md5(le(~150u & 0xFFFFFFFFu, 4) + le(size & 0xFFFFFFFFu, 4) +
                                              le(0x1122334455667788ULL, 8)));
  EXPECT_EQ(url, "https://publish.test/download?fid=" + evp_base64(unhex(kCid) + le(size, 8) + unhex(kGcid)) +
                     "&mid=666&threshold=150&tid=" + token + "&srcid=4&verno=1&dt=1");
  EXPECT_EQ(calc_tid(150, size), token);
}

TEST_F(PublishSettings, AnEmptyIdGivesAnEmptyFileId) {
  Set("http://b/download", "");
  const std::string url = make_publish_url("http://b/download", "", kCid, 10, 666, 150, 4, 1, 1);
  EXPECT_EQ(url.rfind("http://b/download?fid=&mid=666&threshold=150&tid=", 0), 0u) << url;
}

TEST_F(PublishSettings, TheCheckTokenSettingIsReadAsANumber) {
  const struct {
    const char* text;
    uint64_t value;
  } rows[] = {{"", 0}, {"42", 42}, {"0x10", 16}, {"12ab", 0}, {"-1", 0}, {"99999999999999999999999", 0}};
  for (const auto& row : rows) {
    Set("", row.text);
    EXPECT_EQ(publish_check_token(), row.value) << row.text;
  }
}

TEST_F(PublishSettings, ACidTaskGetsThePublishUrlOfTheSettingsBase) {
  Set("https://pub.example/download", "7");
  offline_commit_req_param p;
  std::strcpy(p.cid, kCid.c_str());
  std::strcpy(p.gcid, kGcid.c_str());
  p.file_size = 99;
  PreHandlerParam(&p);
  EXPECT_EQ(std::string(p.url), make_publish_url("https://pub.example/download", kGcid, kCid, 99, 666, 150, 4, 1, 1));
  // A URL already set is left alone.
  std::strcpy(p.url, "http://origin/file");
  PreHandlerParam(&p);
  EXPECT_STREQ(p.url, "http://origin/file");
  // An address that does not fit the field leaves it empty.
  Set(std::string(3000, 'b'), "7");
  p.url[0] = '\0';
  PreHandlerParam(&p);
  EXPECT_STREQ(p.url, "");
}

TEST(PublishDigests, Md5StringIsUpperCaseHex) {
  char out[33];
  md5_string("abc", 3, out);
  EXPECT_STREQ(out, upper_hex(evp_md5("abc")).c_str());
  EXPECT_STREQ(out, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(PublishDigests, Md5Hash64AddsTheDigitValueOfEachDigestByte) {
  uint64_t v = 0;
  md5_hash64("abc", 3, &v);
  EXPECT_EQ(v, 0xEEEEEEEEEEEEEEEFULL);  // no digest byte of "abc" is a hex digit's code
  // Computed here from EVP's digest for a text whose digest holds digit codes.
  for (const std::string& data : {std::string("x"), std::string("hello world"), std::string(1000, 'q')}) {
    uint64_t expected = 0;
    for (unsigned char b : evp_md5(data)) {
      int d = -1;
      if (b >= '0' && b <= '9')
        d = b - '0';
      else if (b >= 'a' && b <= 'f')
        d = b - 'a' + 10;
      else if (b >= 'A' && b <= 'F')
        d = b - 'A' + 10;
      expected = expected * 16 + static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    md5_hash64(data.data(), static_cast<int32_t>(data.size()), &v);
    EXPECT_EQ(v, expected) << data;
  }
}

TEST(PublishDigests, DigitalValueOfHexDigitsAndOthers) {
  const struct {
    uint32_t c;
    int32_t v;
  } rows[] = {{'7', 7}, {'c', 12}, {'C', 12}, {'g', -1}, {'0' + 0x100, 0}, {0xFF, -1}, {0, -1}};
  for (const auto& row : rows)
    EXPECT_EQ(digital_value(row.c), row.v) << row.c;
}

TEST(PublishDigests, EncodeBase64MatchesOpenSslForEveryTailLength) {
  const std::string data = "\x00\xff\x10 any bytes\x80";
  for (size_t n = 0; n <= data.size(); ++n) {
    char out[64];
    std::memset(out, '#', sizeof out);
    gdrive::encode_base64(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(n), out);
    EXPECT_EQ(std::string(out), evp_base64(data.substr(0, n))) << n;
  }
  char out[8] = "#";
  gdrive::encode_base64(reinterpret_cast<const uint8_t*>("a"), -3, out);
  EXPECT_STREQ(out, "");
}

TEST(PublishDigests, HexRmapMapsDigitsOfBothCases) {
  for (int c = 0; c < 128; ++c) {
    int expected = -1;
    if (c >= '0' && c <= '9')
      expected = c - '0';
    else if (c >= 'a' && c <= 'f')
      expected = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      expected = c - 'A' + 10;
    EXPECT_EQ(gdrive::hex_rmap[c], expected) << c;
  }
}

}  // namespace
