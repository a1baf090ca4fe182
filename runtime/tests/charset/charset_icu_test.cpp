// The optional ICU path: off by default, and when switched on it converts and detects
// through the system's ICU. The tests of the switched-on path skip when the machine has
// no ICU runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "charset_samples.h"
#include "iconv_reference.h"
#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/charset/wyr_icu.h"

using charset_test::encode;
using charset_test::kSimplified;
using charset_test::kTraditional;
using charset_test::repeat;

TEST(CharsetIcuOff, IsTheDefaultAndAnswersAsWithoutIcu) {
  ASSERT_FALSE(wyr_is_icu_enabled());
  EXPECT_FALSE(wyr_load_icu_function());
  // Preset so that the comparison below shows that a refused detection leaves the caller's buffer
  // as it was.
  char name[32] = "untouched";
  std::string utf8 = repeat(kSimplified, 3);
  EXPECT_FALSE(wyr_detect_page_code_name(utf8.c_str(), static_cast<uint32_t>(utf8.size()), name, sizeof(name)));
  EXPECT_STREQ(name, "untouched");
  // CODE_PAGE_PLAIN stands here for "nothing detected": the text is plainly UTF-8 Chinese.
  EXPECT_EQ(wyr_icu_code_page_detect(utf8.c_str(), static_cast<uint32_t>(utf8.size())), CODE_PAGE_PLAIN);
  char out[64];
  uint32_t len = sizeof(out);
  EXPECT_FALSE(wyr_icu_ucnv_convert_ex("gbk", "utf8", "\xD6\xD0", 2, out, &len));
  EXPECT_FALSE(wyr_icu_ucnv_convert("utf8", "\xD6\xD0", 2, out, &len));
}

TEST(CharsetIcuOff, MissingLibrariesGiveNoBinding) {
  WYR_ICU_FUNCTIONS f;
  // Three ways to have no libraries: a folder that does not exist, one that exists without ICU in
  // it, and no folder at all.
  EXPECT_FALSE(wyr_icu_open_binding("/nonexistent-folder", &f));
  EXPECT_FALSE(wyr_icu_open_binding("/", &f));
  EXPECT_FALSE(wyr_icu_open_binding(nullptr, &f));
  EXPECT_EQ(f.ucnv_convert, nullptr);
  EXPECT_EQ(f.ucsdet_open, nullptr);
}

struct SupportCase {
  const char* name;
  bool supported;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const SupportCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// UTF-16LE shares "UTF-" with UTF-8 and is still refused, so the prefix compared must reach past
// the hyphen; BIG5-HKSCS passes because only its beginning counts.
const SupportCase kSupport[] = {
    {"UTF-8", true},  {"utf-8", true},      {"GB18030", true}, {"gb2312", true}, {"Big5", true},
    {"BIG5-HKSCS", true}, {"UTF-16LE", false}, {"ISO-8859-1", false}, {"Shift_JIS", false}, {"", false},
};

class CharsetIcuSupport : public ::testing::TestWithParam<SupportCase> {};

TEST_P(CharsetIcuSupport, ByPrefixIgnoringCase) {
  EXPECT_EQ(wyr_is_support_charset(GetParam().name), GetParam().supported) << GetParam().name;
}

// No name generator here: gtest wants non-empty names of letters, digits and underscores, which
// "UTF-8" and "" are not, so the cases go by their index.
INSTANTIATE_TEST_SUITE_P(All, CharsetIcuSupport, ::testing::ValuesIn(kSupport));

// Switches ICU on for one test and off again afterwards; skips when it cannot load.
class CharsetIcuOn : public ::testing::Test {
 protected:
  // The switch must come before the load, which answers false while ICU is off. A skip in SetUp
  // keeps the test body from running, but TearDown still follows and resets the switch.
  void SetUp() override {
    wyr_set_icu_enabled(true);
    if (!wyr_load_icu_function())
      GTEST_SKIP() << "no ICU runtime in " << wyr_icu_system_folder();
  }
  // The switch outlives the fixture; left on, it would break later tests that assert ICU is off.
  void TearDown() override { wyr_set_icu_enabled(false); }

  // Gives the converter three output bytes for each input byte plus 16, enough for a two-byte
  // ideograph growing to three bytes and for the terminator. len goes in as the capacity and comes
  // back as the length written. "<failed>" equals none of the expected texts, so a refusal shows
  // up as a mismatch.
  static std::string convert(int (*f)(const char*, uint32_t, char*, uint32_t*), const std::string& in) {
    std::vector<char> out(in.size() * 3 + 16);
    auto len = static_cast<uint32_t>(out.size());
    if (f(in.c_str(), static_cast<uint32_t>(in.size()), out.data(), &len) != 0)
      return "<failed>";
    return std::string(out.data(), len);
  }
};

TEST_F(CharsetIcuOn, FindsAllSixEntryPointsInTheSystemFolder) {
  WYR_ICU_FUNCTIONS f;
  // Opens a binding into a local struct, so that each entry point can be looked at by itself.
  ASSERT_TRUE(wyr_icu_open_binding(wyr_icu_system_folder(), &f));
  EXPECT_NE(f.ucnv_convert, nullptr);
  EXPECT_NE(f.ucsdet_open, nullptr);
  EXPECT_NE(f.ucsdet_close, nullptr);
  EXPECT_NE(f.ucsdet_setText, nullptr);
  EXPECT_NE(f.ucsdet_getName, nullptr);
  EXPECT_NE(f.ucsdet_detectAll, nullptr);
}

TEST_F(CharsetIcuOn, ConvertsThroughIcu) {
  std::string utf8 = "下载完成 report.txt";
  std::string gbk = encode("GBK", utf8);
  std::string trad = "下載完成 report.txt";
  std::string big5 = encode("BIG5", trad);
  EXPECT_EQ(convert(wyr_gbk_2_utf8, gbk), utf8);
  EXPECT_EQ(convert(wyr_utf8_2_gbk, utf8), gbk);
  EXPECT_EQ(convert(wyr_big5_2_utf8, big5), trad);
  EXPECT_EQ(convert(wyr_utf8_2_big5, trad), big5);
  // Only the encoding changes, not the script: the result is the traditional text in GBK, not its
  // simplified counterpart.
  EXPECT_EQ(convert(wyr_big5_2_gbk, big5), encode("GBK", trad));
}

TEST_F(CharsetIcuOn, ConversionNeedsRoomForTheTerminator) {
  char out[3];
  uint32_t len = sizeof(out);  // exactly the three bytes of the ideograph
  EXPECT_FALSE(wyr_icu_ucnv_convert_ex("gbk", "utf8", "\xD6\xD0", 2, out, &len));
  char roomy[4];
  len = sizeof(roomy);
  // One byte more is enough. len comes back as 3, the text without its terminator.
  ASSERT_TRUE(wyr_icu_ucnv_convert_ex("gbk", "utf8", "\xD6\xD0", 2, roomy, &len));
  EXPECT_EQ(std::string(roomy, len), "中");
  // The call before replaced the capacity by a length, so it is set again; the refusal then comes
  // from the unknown name and not from a lack of room.
  len = sizeof(roomy);
  EXPECT_FALSE(wyr_icu_ucnv_convert_ex("no-such-charset", "utf8", "a", 1, roomy, &len));
}

TEST_F(CharsetIcuOn, DetectsLongSamples) {
  std::string utf8 = repeat(kSimplified, 10);
  std::string gbk = encode("GBK", utf8);
  std::string big5 = encode("BIG5", repeat(kTraditional, 10));
  char name[64];
  ASSERT_TRUE(wyr_detect_page_code_name(utf8.c_str(), static_cast<uint32_t>(utf8.size()), name, sizeof(name)));
  EXPECT_STREQ(name, "UTF-8");
  EXPECT_EQ(wyr_icu_code_page_detect(utf8.c_str(), static_cast<uint32_t>(utf8.size())), CODE_PAGE_UTF8);
  EXPECT_EQ(wyr_icu_code_page_detect(gbk.c_str(), static_cast<uint32_t>(gbk.size())), CODE_PAGE_GBK);
  EXPECT_EQ(wyr_icu_code_page_detect(big5.c_str(), static_cast<uint32_t>(big5.size())), CODE_PAGE_BIG5);
  EXPECT_EQ(wyr_conjecture_code_page(gbk.c_str()), CODE_PAGE_GBK);
  EXPECT_EQ(wyr_conjecture_code_page("plain.txt"), CODE_PAGE_PLAIN);
  // A capacity smaller than the name truncates it and keeps it terminated.
  char small[4];
  // Four bytes hold "UTF" and the terminator, and the call still reports success.
  ASSERT_TRUE(wyr_detect_page_code_name(utf8.c_str(), static_cast<uint32_t>(utf8.size()), small, sizeof(small)));
  EXPECT_STREQ(small, "UTF");
}

TEST_F(CharsetIcuOn, AnyFormatAndToUtf8UseIt) {
  std::string utf8 = repeat(kSimplified, 5);
  std::string gbk = encode("GBK", utf8);
  std::vector<char> out(utf8.size() + 16);
  auto len = static_cast<uint32_t>(out.size());
  ASSERT_EQ(wyr_any_format_to_utf8(gbk.c_str(), static_cast<uint32_t>(gbk.size()), out.data(), &len), 0);
  EXPECT_EQ(std::string(out.data(), len), utf8);
  EXPECT_EQ(wyr_iconv::to_utf8(gbk), utf8);
  // Codes the tables map to nothing still come out as valid UTF-8.
  std::string odd = gbk + "\xD7\xFA";
  std::string converted = wyr_iconv::to_utf8(odd);
  // Only validity is checked, since what stands in for the unmapped code is left to the converter.
  EXPECT_TRUE(wyr_iconv::is_valid_utf8(converted.data(), converted.size()));
}

TEST_F(CharsetIcuOn, SwitchingOffReturnsToTheTables) {
  // SetUp has just switched ICU on, so this covers going back within a running process.
  wyr_set_icu_enabled(false);
  EXPECT_FALSE(wyr_load_icu_function());
  // The tables' guess of a short Big5 text differs from any detector's: it ties to GBK.
  std::string big5 = encode("BIG5", "中文");
  EXPECT_EQ(wyr_conjecture_code_page(big5.c_str()), CODE_PAGE_GBK);
}

TEST_F(CharsetIcuOn, ConcurrentDetectionsShareTheBinding) {
  std::string utf8 = repeat(kSimplified, 4);
  std::string gbk = encode("GBK", utf8);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the thread runs; the texts and the counter are
    // shared by reference and must outlive the threads. Neighbouring threads expect different
    // pages, so an answer that leaks from one detection into another is counted.
    threads.emplace_back([&, t] {
      const std::string& text = (t % 2) ? gbk : utf8;
      int want = (t % 2) ? CODE_PAGE_GBK : CODE_PAGE_UTF8;
      for (int i = 0; i < 50; ++i) {
        if (wyr_conjecture_code_page(text.c_str()) != want)
          ++wrong;
      }
    });
  }
  // Joining comes before the counter is read, before the shared strings go out of scope and before
  // TearDown switches ICU off.
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
}
