// wyr_iconv::to_utf8: names in any supported encoding come out as valid UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "charset_samples.h"
#include "iconv_reference.h"
#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_iconv.h"

using charset_test::encode;
using charset_test::repeat;

namespace {

const char kTraditional[] =
    "我們的軟體可以下載各種檔案，包括影片、音樂和文件。下載速度非常快，支援斷點續傳。";
const char kReplacement[] = "\xEF\xBF\xBD";

bool valid(const std::string& s) {
  return wyr_iconv::is_valid_utf8(s.data(), s.size());
}

}  // namespace

TEST(WyrIconv, PlainAndUtf8TextsComeBackUnchanged) {
  for (const std::string& text : {std::string(), std::string("readme.txt"), std::string("下载完成.txt"),
                                  std::string(kTraditional)}) {
    EXPECT_EQ(wyr_iconv::to_utf8(text), text);
  }
}

// Long GBK names used to come back unconverted once they held 32 or more ideographs,
// because the output was sized as the input plus 32 bytes.
class WyrIconvLongGbk : public ::testing::TestWithParam<int> {};

TEST_P(WyrIconvLongGbk, IsConvertedWhateverItsLength) {
  std::string utf8 = repeat("文", GetParam()) + ".txt";
  std::string gbk = encode("GBK", utf8);
  ASSERT_EQ(wyr_conjecture_code_page(gbk.c_str()), CODE_PAGE_GBK);
  EXPECT_EQ(wyr_iconv::to_utf8(gbk), utf8);
}

INSTANTIATE_TEST_SUITE_P(Lengths, WyrIconvLongGbk, ::testing::Values(1, 31, 32, 33, 100, 5000));

TEST(WyrIconv, Big5IsConverted) {
  std::string utf8 = repeat(kTraditional, 4);
  std::string big5 = encode("BIG5", utf8);
  ASSERT_EQ(wyr_conjecture_code_page(big5.c_str()), CODE_PAGE_BIG5);
  EXPECT_EQ(wyr_iconv::to_utf8(big5), utf8);
}

// A guessed GBK or Big5 text with one code that has no character used to come back
// unconverted, which is not UTF-8. Each such code now becomes U+FFFD on its own.
struct UnmappableCase {
  const char* name;
  const char* charset;
  std::string before;  // UTF-8
  std::string bad;     // raw bytes in the middle
  std::string after;   // UTF-8
  std::string bad_as;  // what the raw bytes become
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const UnmappableCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const UnmappableCase kUnmappable[] = {
    {"gbk_no_character_code", "GBK", "下载", "\xD7\xFA", "完成.txt", kReplacement},
    {"gbk_byte_80", "GBK", "下载", "\x80", "完成.txt", kReplacement},
    {"gbk_fe80_is_a_question_mark", "GBK", "下载", "\xFE\x80", "完成.txt", "?"},
    {"big5_no_character_code", "BIG5", kTraditional, "\xA1\x5A", kTraditional, kReplacement},
    {"big5_stray_byte_80", "BIG5", kTraditional, "\x80", kTraditional, kReplacement},
    {"big5_two_codes_in_a_row", "BIG5", kTraditional, "\xA1\xC3\xC7\xFE", kTraditional,
     std::string(kReplacement) + kReplacement},
};

class WyrIconvUnmappable : public ::testing::TestWithParam<UnmappableCase> {};

TEST_P(WyrIconvUnmappable, BecomesReplacementAndTheRestIsConverted) {
  const UnmappableCase& c = GetParam();
  std::string text = encode(c.charset, c.before) + c.bad + encode(c.charset, c.after);
  ASSERT_EQ(wyr_conjecture_code_page(text.c_str()),
            std::string(c.charset) == "GBK" ? CODE_PAGE_GBK : CODE_PAGE_BIG5);
  std::string out = wyr_iconv::to_utf8(text);
  EXPECT_EQ(out, c.before + c.bad_as + c.after);
  EXPECT_TRUE(valid(out));
}

INSTANTIATE_TEST_SUITE_P(All, WyrIconvUnmappable, ::testing::ValuesIn(kUnmappable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WyrIconv, InvalidTextGuessedPlainIsRepaired) {
  // A GBK name cut inside its last character guesses plain; its bytes cannot stay.
  std::string text = encode("GBK", "中文") + "\xD6";
  ASSERT_EQ(wyr_conjecture_code_page(text.c_str()), CODE_PAGE_PLAIN);
  std::string out = wyr_iconv::to_utf8(text);
  EXPECT_TRUE(valid(out));
  EXPECT_EQ(out, repeat(kReplacement, 5));
  // Valid UTF-8 around a broken sequence keeps its characters.
  EXPECT_EQ(wyr_iconv::to_utf8("\xE4\xB8\xAD\x80x"), "\xE4\xB8\xAD" + std::string(kReplacement) + "x");
}

TEST(WyrIconv, EmbeddedZeroBytesAreKept) {
  std::string text = encode("GBK", "下载完成");
  text.insert(4, 1, '\0');
  std::string out = wyr_iconv::to_utf8(text);
  EXPECT_EQ(out, std::string("下载\0完成", 13));
}

TEST(WyrIconv, AnyBytesGiveValidUtf8) {
  std::mt19937 rng(20240613);
  std::uniform_int_distribution<int> length(1, 40);
  std::uniform_int_distribution<int> byte(1, 255);  // texts are zero-terminated names
  for (int round = 0; round < 5000; ++round) {
    std::string text(static_cast<size_t>(length(rng)), '\0');
    for (char& ch : text)
      ch = static_cast<char>(byte(rng));
    std::string out = wyr_iconv::to_utf8(text);
    ASSERT_TRUE(valid(out)) << "round " << round;
  }
}

struct Utf8ValidityCase {
  const char* name;
  std::string bytes;
  bool valid;
};
void PrintTo(const Utf8ValidityCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const Utf8ValidityCase kValidity[] = {
    {"ascii", "abc", true},
    {"two_three_four_bytes", "\xC2\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
    {"highest_point", "\xF4\x8F\xBF\xBF", true},
    {"overlong_two", "\xC0\x80", false},
    {"overlong_three", "\xE0\x80\x80", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above_10ffff", "\xF4\x90\x80\x80", false},
    {"cut_short", "\xE4\xB8", false},
    {"lone_continuation", "\x80", false},
    {"byte_ff", "\xFF", false},
};

class WyrIconvValidity : public ::testing::TestWithParam<Utf8ValidityCase> {};

TEST_P(WyrIconvValidity, Checks) {
  EXPECT_EQ(valid(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(All, WyrIconvValidity, ::testing::ValuesIn(kValidity),
                         [](const auto& info) { return std::string(info.param.name); });

// The guess scores some valid UTF-8 names as GBK pairs; to_utf8 must not convert a
// name that already is UTF-8 a second time.
struct Utf8NameCase {
  const char* name;
  const char* text;
};
void PrintTo(const Utf8NameCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

const Utf8NameCase kUtf8Names[] = {
    {"latin_accent", "café.txt"},
    {"lone_accent", "é"},
    {"emoji", "😀.txt"},
    {"kana", "ファイル名.mkv"},
    {"cyrillic", "Привет.doc"},
};

class WyrIconvUtf8Name : public ::testing::TestWithParam<Utf8NameCase> {};

TEST_P(WyrIconvUtf8Name, StaysAsItIs) {
  EXPECT_EQ(wyr_iconv::to_utf8(GetParam().text), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(All, WyrIconvUtf8Name, ::testing::ValuesIn(kUtf8Names),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WyrIconv, GbkNameGuessedAsGbkIsStillConverted) {
  // Not valid UTF-8, so the guess decides as before.
  EXPECT_EQ(wyr_iconv::to_utf8("\xD6\xD0\xCE\xC4.txt"), "中文.txt");
}
