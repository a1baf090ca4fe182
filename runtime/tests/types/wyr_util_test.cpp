#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstring>
#include <string>

#include "runtime/types/ResComeFrom.h"
#include "runtime/types/wyr_random.h"
#include "runtime/types/wyr_util.h"

namespace {

TEST(Random, TheEngineIsTheRevisedMinimalStandardLehmer) {
  EXPECT_EQ(std::minstd_rand::multiplier, 48271u);
  EXPECT_EQ(std::minstd_rand::modulus, 2147483647u);
  std::minstd_rand copy(1);
  EXPECT_EQ(copy(), 48271u);
  EXPECT_EQ(copy(), 182605794u);  // 48271^2 mod (2^31 - 1)
  // Seeded from the device: never the fixed point 0.
  std::minstd_rand probe = g_randEngine;
  EXPECT_NE(probe(), 0u);
}

struct SeedCase {
  uint32_t device, seed;
};
void PrintTo(const SeedCase& c, std::ostream* os) { *os << "device " << c.device; }

const SeedCase kSeeds[] = {
    {5, 5}, {0, 1}, {2147483647u, 1}, {2147483648u, 1}, {0xFFFFFFFFu, 1}, {2147483646u, 2147483646u},
};

class RandSeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(RandSeed, ReducedAndNeverZero) { EXPECT_EQ(wyr_rand_seed_from(GetParam().device), GetParam().seed); }

INSTANTIATE_TEST_SUITE_P(All, RandSeed, ::testing::ValuesIn(kSeeds));

TEST(Random, DistributionBounds) {
  EXPECT_EQ(g_uniformDist16.max(), 65535);
  EXPECT_EQ(g_uniformDist32.max(), UINT32_MAX);
  EXPECT_EQ(g_uniformDist64.max(), UINT64_MAX);
  EXPECT_EQ(g_uniformDist64.min(), 0u);
  std::minstd_rand engine(42);
  for (int i = 0; i < 1000; ++i) {
    const float f = g_uniformDist_0_1(engine);
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
}

TEST(Util, AbsHashAndBits) {
  EXPECT_EQ(wyr_abs(-5), 5);
  EXPECT_EQ(wyr_abs(INT32_MIN), INT32_MIN);  // no overflow trap
  EXPECT_EQ(wyr_elf_hashvalue("abc", 0), 0x6783u);
  EXPECT_EQ(wyr_elf_hashvalue("hello world", 0), 0x114ac14u);
  EXPECT_EQ(wyr_elf_hashvalue("\xff", 0), 0x0FFFFF0Fu);  // the byte is added signed
  EXPECT_EQ(wyr_elf_hashvalue("abc", 0x12345678), 0x567c4c3u);
  EXPECT_EQ(wyr_elf_hashvalue(nullptr, 99), 0u);
  uint32_t word = 0xFFFFFFFF;
  wyr_reset_bit(&word, 31);
  wyr_reset_bit(&word, 0);
  wyr_reset_bit(&word, 32);  // nothing
  EXPECT_EQ(word, 0x7FFFFFFEu);
  char id[4] = "abc";
  EXPECT_EQ(wyr_get_linux_peerid(id, 4), 0);
  EXPECT_STREQ(id, "abc");
}

struct GmCase {
  uint32_t seconds;
  int rc;
  tagTIME_t want;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const GmCase& c, std::ostream* os) { *os << c.seconds << " s"; }

const GmCase kGm[] = {
    {0, 0, {0, 0, 0, 1, 0, 1970, 4, 0}},
    {951782400, 0, {0, 0, 0, 29, 1, 2000, 2, 59}},      // a leap day
    {0xFFFFFFFEu, 0, {14, 28, 6, 7, 1, 2106, 0, 37}},
    {0xFFFFFFFFu, 1, {0, 0, 0, 0, 0, 0, 0, 0}},         // refused, output zeroed
};

class GmTime : public ::testing::TestWithParam<GmCase> {};

TEST_P(GmTime, Fields) {
  tagTIME_t out;
  std::memset(&out, 0x5A, sizeof(out));
  EXPECT_EQ(wyr_gm_time(GetParam().seconds, &out), GetParam().rc);
  EXPECT_EQ(std::memcmp(&out, &GetParam().want, sizeof(out)), 0)
      << out.year << "-" << out.mon << "-" << out.mday << " " << out.hour << ":" << out.min << ":" << out.sec
      << " w" << out.wday << " y" << out.yday;
}

INSTANTIATE_TEST_SUITE_P(All, GmTime, ::testing::ValuesIn(kGm));

TEST(Util, GmTimeWithoutOutput) { EXPECT_EQ(wyr_gm_time(0, nullptr), 1); }

struct SuffixCase {
  const char* name;
  const char* suffix;
};
void PrintTo(const SuffixCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const SuffixCase kSuffixes[] = {
    {"backup.tar.GZ", "gz"}, {"movie.Mp4", "mp4"}, {"a.b-c", ""},  {"trailing.", ""},
    {"noext", ""},           {".hidden", "hidden"}, {"x.7z", "7z"}, {"v1.2/readme", ""},
};

class Suffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(Suffix, Lowered) { EXPECT_EQ(wyr_get_suffix(GetParam().name), GetParam().suffix) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(All, Suffix, ::testing::ValuesIn(kSuffixes));

TEST(Util, HttpHeads) {
  std::string head = "old";
  make_http_respone(head, 1234567890123ull);
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Length: 1234567890123\r\nConnection: close\r\n\r\n");
  make_error_http_header(head, "HTTP/1.1 404 Not Found", "Content-Length: 0\r\n");
  EXPECT_EQ(head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  make_error_http_header(head, "HTTP/1.1 404 Not Found", "");
  EXPECT_EQ(head, "");
  EXPECT_EQ(double_to_string(3.14159265), "3.14159");
  EXPECT_EQ(double_to_string(1e20), "1e+20");
  EXPECT_EQ(double_to_string(0.5), "0.5");
}

struct WapCase {
  const char* name;
  std::string page;
  bool wap;
};
void PrintTo(const WapCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const WapCase kWap[] = {
    {"gateway_page", "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\n\r\n", true},
    {"real_content", "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n", false},
    {"not_200", "HTTP/1.1 302 Found\r\nContent-Type: text/vnd.wap.wml\r\n\r\n", false},
    {"type_before_status", "Content-Type: text/vnd.wap.wml\r\nHTTP/1.1 200 OK\r\n", false},
    {"no_line_end", "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml", false},
    {"wap_past_63", "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(70, 'x') + "vnd.wap.\r\n", false},
};

class CmwapPage : public ::testing::TestWithParam<WapCase> {};

TEST_P(CmwapPage, Detects) {
  const std::string& page = GetParam().page;
  // The bytes are not terminated: copy them into an exact-size buffer for ASan.
  std::unique_ptr<char[]> exact(new char[page.size()]);
  std::memcpy(exact.get(), page.data(), page.size());
  EXPECT_EQ(is_cmwap_prompt_page(exact.get(), static_cast<uint32_t>(page.size())), GetParam().wap);
}

INSTANTIATE_TEST_SUITE_P(All, CmwapPage, ::testing::ValuesIn(kWap),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Util, CmwapLengthBoundsTheSearch) {
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\n";
  EXPECT_FALSE(is_cmwap_prompt_page(page.data(), static_cast<uint32_t>(page.size() - 2)));
  EXPECT_FALSE(is_cmwap_prompt_page(nullptr, 10));
}

TEST(Util, SourceClassNames) {
  EXPECT_EQ(tav_resComeFromString(3), "3 RCF_ORIGIN RCF_MIRROR");
  EXPECT_EQ(tav_resComeFromString(0), " RCF_UNKNOW");
  EXPECT_EQ(tav_resComeFromString(RCF_ABANDON | RCF_DCDN), "80000080 RCF_DCDN");  // high bits not listed
  EXPECT_EQ(tav_resComeFromString(RCF_BT_PEX | RCF_BT_DHT), "C000 RCF_BT_PEX RCF_BT_DHT");
  EXPECT_STREQ(tav_rcfString(RCF_ANTIHTTPS), "ANTIHTTPS");
  EXPECT_STREQ(tav_rcfString(RCF_ABANDON), "ABANDON");
  EXPECT_STREQ(tav_rcfString(0), "UNKNOW");
  EXPECT_STREQ(tav_rcfString(3), "NONE");  // combinations have no name
  EXPECT_STREQ(tav_rcfString(0x10000), "NONE");
  EXPECT_EQ(tav_errCodeString(111041), "");
  EXPECT_EQ(tav_httpStatusString(404), "");
}

}  // namespace
