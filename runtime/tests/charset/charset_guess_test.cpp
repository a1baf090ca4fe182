// The built-in code-page guess on short and long samples.
#include <gtest/gtest.h>

#include "charset_samples.h"
#include "iconv_reference.h"
#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_icu.h"

using charset_test::encode;
using charset_test::kSimplified;
using charset_test::kTraditional;
using charset_test::repeat;

namespace {

struct GuessCase {
  const char* name;
  const char* charset;  // nullptr: the bytes are given as they are
  std::string text;     // UTF-8 source, or the raw bytes
  int page;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const GuessCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const GuessCase kGuesses[] = {
    // Short samples.
    {"empty", nullptr, "", CODE_PAGE_PLAIN},
    {"ascii", nullptr, "readme-2024.txt", CODE_PAGE_PLAIN},
    {"bytes_80_and_ff_are_skipped", nullptr, "a\x80\xFF" "b", CODE_PAGE_PLAIN},
    {"gbk_two_ideographs", nullptr, "\xD6\xD0\xCE\xC4", CODE_PAGE_GBK},
    {"utf8_one_ideograph", nullptr, "\xE4\xB8\xAD", CODE_PAGE_UTF8},
    {"gbk_name", "GBK", "下载完成.txt", CODE_PAGE_GBK},
    {"utf8_name", "UTF-8", "下载完成.txt", CODE_PAGE_UTF8},
    {"gbk_no_character_code_counts", nullptr, "\xD6\xD0\xD7\xFA", CODE_PAGE_GBK},
    {"gbk_ending_in_a_lone_lead", nullptr, "\xD6\xD0\xCE\xC4\xD6", CODE_PAGE_PLAIN},
    {"big5_code_outside_gbk", "BIG5", "的", CODE_PAGE_BIG5},
    // Both pair scans accept these Big5 bytes and a tie goes to GBK.
    {"big5_short_tie_goes_to_gbk", "BIG5", "中文", CODE_PAGE_GBK},
    // C3 A9 is a common GBK ideograph and the UTF-8 letter only a symbol class.
    {"utf8_latin_accent_counts_as_gbk", "UTF-8", "é", CODE_PAGE_GBK},
    // A four-byte form stops the UTF-8 scan; the pairs read as GBK.
    {"utf8_four_byte_form_is_never_utf8", "UTF-8", "😀.txt", CODE_PAGE_GBK},
    {"gbk_traditional_read_as_utf8_pairs", "GBK", "電影", CODE_PAGE_UTF8},
    {"utf8_kana", "UTF-8", "ファイル名", CODE_PAGE_UTF8},
    {"gbk_kana", "GBK", "ファイル名", CODE_PAGE_GBK},
    {"utf8_cyrillic", "UTF-8", "Привет", CODE_PAGE_UTF8},
    {"gbk_cyrillic", "GBK", "Привет", CODE_PAGE_GBK},
    {"gbk_pair_with_ascii_trail", nullptr, "\xD6" "a", CODE_PAGE_GBK},
    // Long samples.
    {"gbk_long", "GBK", repeat(kSimplified, 20), CODE_PAGE_GBK},
    {"utf8_long", "UTF-8", repeat(kSimplified, 20), CODE_PAGE_UTF8},
    {"big5_long", "BIG5", repeat(kTraditional, 20), CODE_PAGE_BIG5},
    {"utf8_traditional_long", "UTF-8", repeat(kTraditional, 20), CODE_PAGE_UTF8},
    {"gbk_traditional_long", "GBK", repeat(kTraditional, 20), CODE_PAGE_GBK},
    {"gbk_long_path", "GBK", repeat("/下载/电影/The.Movie.2019.中英字幕.mkv", 30), CODE_PAGE_GBK},
    {"utf8_long_path", "UTF-8", repeat("/下载/电影/The.Movie.2019.中英字幕.mkv", 30), CODE_PAGE_UTF8},
    {"ascii_long", nullptr, repeat("plain/ascii/path.bin ", 100), CODE_PAGE_PLAIN},
    {"gbk_long_with_lone_lead_at_end", "GBK", repeat(kSimplified, 5) + "\xD6", CODE_PAGE_PLAIN},
};

class CharsetGuess : public ::testing::TestWithParam<GuessCase> {
 protected:
  std::string bytes() const {
    const GuessCase& c = GetParam();
    if (c.charset == nullptr)
      return c.text;
    if (std::string(c.text).back() == '\xD6')  // a truncated text: encode all but the byte
      return encode(c.charset, c.text.substr(0, c.text.size() - 1)) + "\xD6";
    return encode(c.charset, c.text);
  }
};

TEST_P(CharsetGuess, BuiltInGuess) {
  std::string text = bytes();
  ASSERT_TRUE(GetParam().charset == nullptr || !text.empty());
  EXPECT_EQ(wyr_conjecture_code_page_impl(text.c_str()), GetParam().page);
  // With ICU switched off (the default) the public guess is the built-in one.
  ASSERT_FALSE(wyr_is_icu_enabled());
  EXPECT_EQ(wyr_conjecture_code_page(text.c_str()), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(All, CharsetGuess, ::testing::ValuesIn(kGuesses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetGuess, NullTextIsPlain) {
  EXPECT_EQ(wyr_conjecture_code_page(nullptr), CODE_PAGE_PLAIN);
  EXPECT_EQ(wyr_conjecture_code_page_impl(nullptr), CODE_PAGE_PLAIN);
}

TEST(CharsetGuess, PlainTextTest) {
  EXPECT_TRUE(wyr_is_acp_page_code("abc", 3));
  EXPECT_TRUE(wyr_is_acp_page_code("a\x80", 2));
  EXPECT_FALSE(wyr_is_acp_page_code("a\x81", 2));
  EXPECT_TRUE(wyr_is_acp_page_code("ab\xD6", 2));     // beyond the length
  EXPECT_TRUE(wyr_is_acp_page_code("a\0\xD6", 3));    // beyond the terminator
}

}  // namespace
