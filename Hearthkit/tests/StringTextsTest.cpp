// The size, speed, percentage, time, date, hex and pattern texts, each as a table.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>

#include "Hearthkit/utils/NSString_Velmora.h"
#include "Hearthkit/utils/StringUtils.h"
#include "fakes/HkCommaLocale.h"
#include "fakes/HkHomeFixture.h"

namespace {

struct SizeRow {
  uint64_t n;
  const char* text;
};

TEST(StringTexts, Sizes) {
  const SizeRow rows[] = {{0, "0B"},
                          {1, "1B"},
                          {999, "999B"},
                          {1000, "1KB"},
                          {999999, "999KB"},
                          {1000000, "1MB"},
                          {1500000, "1.5MB"},
                          {1230000000, "1.23GB"},
                          {999999999999ull, "1000GB"},
                          {1000000000000ull, "1TB"},  // not "0B"
                          {2500000000000ull, "2.5TB"},
                          {UINT64_MAX, "18446744.07TB"}};
  for (const SizeRow& r : rows) EXPECT_EQ(NSString_Velmora::fileSizeDesWithUnsignedLongLong(r.n), r.text) << r.n;
}

TEST(StringTexts, Speeds) {
  const SizeRow rows[] = {{0, "0B"},           {1023, "1023B"},          {1024, "1KB"},
                          {1048575, "1023KB"}, {1048576, "1MB"},         {1572864, "1.5MB"},
                          {1ull << 30, "1GB"}, {1ull << 40, "1TB"},      // not "0B"
                          {3ull << 40, "3TB"}};
  for (const SizeRow& r : rows) EXPECT_EQ(NSString_Velmora::speedDesWithUnsignedLongLong(r.n), r.text) << r.n;
  EXPECT_EQ(NSString_Velmora::speedDesWithInteger(1536), "1KB/s");
  EXPECT_EQ(NSString_Velmora::speedDesWithInteger(-1), "未知");
  EXPECT_EQ(NSString_Velmora::speedDesWithInteger(0), "0B/s");
}

TEST(StringTexts, FractionsPercentagesAndTimes) {
  const std::pair<const char*, const char*> filter[] = {
      {"2.00", "2"}, {"1.50", "1.5"}, {"10.10", "10.1"}, {"20", "20"}, {"1.23", "1.23"}, {"", ""}};
  for (const auto& [in, out] : filter) EXPECT_EQ(NSString_Velmora::fliterString(in), out) << in;
  const std::pair<uint64_t, const char*> percent[] = {{1234, "12.3%"}, {5, "0.0%"}, {10000, "100%"},
                                                      {20000, "100%"}, {9999, "99.9%"}, {0, "0.0%"}};
  for (const auto& [in, out] : percent) EXPECT_EQ(NSString_Velmora::percentWithUInteger(in), out) << in;
  const std::pair<int64_t, const char*> times[] = {{3661, "01:01:01"}, {86399, "23:59:59"}, {86400, "超过一天"},
                                                   {0, "--:--:--"},    {-5, "--:--:--"},    {59, "00:00:59"}};
  for (const auto& [in, out] : times) EXPECT_EQ(NSString_Velmora::timeDesWithSeconds(in), out) << in;
}

TEST(StringTexts, Hex) {
  EXPECT_EQ(NSString_Velmora::hexStringForData(std::vector<uint8_t>{0x0a, 0xff, 0x00}), "0aff00");
  EXPECT_EQ(NSString_Velmora::hexStringForData(std::nullopt), std::nullopt);
  struct Row {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {{"0a1", {0x0a, 0x01}},
                      {"", {}},
                      {"ff00", {0xff, 0x00}},
                      {"AbZz", {0xab, 0x00}},
                      {"1z", {0x01}},
                      {"\xf0\x9f\x98\x80", {0x00}}};  // one character above U+FFFF: two units, one pair
  for (const Row& r : rows) EXPECT_EQ(NSString_Velmora::dataFromHexString(r.text), r.bytes) << r.text;
}

TEST(StringTexts, DatesInTheLocalZone) {
  HkHomeFixture home;
  struct Row {
    const char* zone;
    uint32_t seconds;
    const char* text;
  };
  const Row rows[] = {
      {"UTC0", 0, ""},
      {"UTC0", 1, "01月01日  00:00"},
      {"CST-8", 1700000000, "11月15日  06:13"},  // 2023-11-14 22:13:20 UTC
      {"UTC0", 1700000000, "11月14日  22:13"},
      {"EST5EDT,M3.2.0,M11.1.0", 1689000000, "07月10日  10:40"},  // summer time: UTC-4
      {"UTC0", 2147483648u, "01月19日  03:14"},                   // past 2038: not wrapped
      {"UTC0", UINT32_MAX, "02月07日  06:28"},                    // 2106
  };
  for (const Row& r : rows) {
    home.Set("TZ", std::string(r.zone));
    tzset();
    EXPECT_EQ(NSString_Velmora::datetimeWithSeconds(r.seconds), r.text) << r.zone << " " << r.seconds;
  }
}

TEST(StringTexts, PatternGroupOne) {
  struct Row {
    std::string text, pattern;
    std::optional<std::string> group;
  };
  const Row rows[] = {
      {"filename=Report.PDF; size=12", "filename=([^;]+)", "Report.PDF"},
      {"SIZE=12", "size=(\\d+)", "12"},  // caseless
      {"a1 b2", "([a-z])\\d", "a"},        // the first match
      {"\xe4\xb8\xad\xe6\x96\x87 x", "^(.)", "\xe4\xb8\xad"},  // characters, not bytes
      {"key=", "key=(.*)", ""},
      {"nothing here", "x=(\\d+)", std::nullopt},
      {"abc", "(unclosed", std::nullopt},  // does not compile
      {"abc", "abc", std::nullopt},        // no group 1
      {"abc", "a(x)?bc", std::nullopt},    // group 1 not in the match
      {"\xff(1)", "\\((\\d)\\)", std::nullopt},  // the text is not UTF-8
  };
  for (const Row& r : rows)
    EXPECT_EQ(NSString_Velmora::getStringWithPattern(r.text, r.pattern), r.group) << r.text << " ~ " << r.pattern;
}

// A GTK program runs in its user's locale: the texts keep their '.' where printf would
// write the locale's ','.
TEST(StringTexts, NumbersKeepTheirPointInACommaLocale) {
  HkCommaLocale locale;
  if (!locale.available()) GTEST_SKIP() << "no de_DE locale can be built here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale does not use a comma";
  EXPECT_EQ(NSString_Velmora::fileSizeDesWithUnsignedLongLong(1500000), "1.5MB");
  EXPECT_EQ(NSString_Velmora::fileSizeDesWithUnsignedLongLong(2000000000), "2GB");
  EXPECT_EQ(NSString_Velmora::speedDesWithUnsignedLongLong(1572864), "1.5MB");
  EXPECT_EQ(NSString_Velmora::percentWithUInteger(1234), "12.3%");
  EXPECT_EQ(StringUtils::float2NSString(1.5f), "1.500000");
  EXPECT_EQ(StringUtils::int2NSString(Json::Value(0.25)), "0.25");
}

}  // namespace
