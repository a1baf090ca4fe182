// Text converters: mixed ASCII and double-byte texts, room, and invalid sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iconv_reference.h"
#include "runtime/charset/wyr_charset.h"

using charset_test::encode;

namespace {

using ByteConverter = int (*)(const char*, uint32_t, char*, uint32_t*);

// Runs a byte converter with a roomy output; the result and the text written.
struct Converted {
  // Negative on failure. The _str converters otherwise return how many two-byte characters they
  // converted, the wrappers without that ending just 0.
  int rc;
  std::string text;
};

// The converter is told the capacity, not the size of the buffer, which is one byte larger so that
// data() points at real storage even for a capacity of 0. len carries the capacity in and the
// written length out; after a failure it is not used and the text stays empty.
Converted run(ByteConverter f, const std::string& in, uint32_t capacity = 4096) {
  std::vector<char> out(capacity + 1, 'x');
  uint32_t len = capacity;
  int rc = f(in.c_str(), static_cast<uint32_t>(in.size()), out.data(), &len);
  return {rc, rc < 0 ? std::string() : std::string(out.data(), len)};
}

// Names of files as they arrive from servers, in UTF-8; each test encodes them.
const char* const kMixedNames[] = {
    "下载完成.txt",
    "Report 2024 年度报告 (final).pdf",
    "中文/路径/文件名-v2.zip",
    "电影 The.Movie.2019.1080p 中英字幕.mkv",
    "a中b文c",
    "（全角标点）「引号」～",
};

// The same kind of names in Traditional characters, which Big5 can hold.
const char* const kTraditionalNames[] = {
    "下載完成.txt",
    "Report 2024 年度報告 (final).pdf",
    "中文/路徑/檔案名-v2.zip",
    "電影 The.Movie.2019.1080p 中英字幕.mkv",
    "a中b文c",
    "（全形標點）「引號」",
};

}  // namespace

class CharsetMixedText : public ::testing::TestWithParam<const char*> {};

TEST_P(CharsetMixedText, GbkAndUtf8RoundTrip) {
  std::string utf8 = GetParam();
  std::string gbk = encode("GBK", utf8);
  ASSERT_FALSE(gbk.empty());
  Converted to_utf8 = run(wyr_gbk_2_utf8_str, gbk);
  // Strictly above zero because each name in the list holds at least one two-byte character; a
  // pure ASCII name would give 0 and fail here.
  ASSERT_GT(to_utf8.rc, 0);
  EXPECT_EQ(to_utf8.text, utf8);
  // Without an output the call only measures, with the same answer.
  uint32_t need = 0;
  // need goes in as 0, so measuring does not look at it as a capacity; it comes back as the length
  // without a terminator.
  EXPECT_EQ(wyr_gbk_2_utf8_str(gbk.c_str(), static_cast<uint32_t>(gbk.size()), nullptr, &need), to_utf8.rc);
  EXPECT_EQ(need, utf8.size());
  Converted back = run(wyr_utf8_2_gbk_str, utf8);
  // Characters map one to one, so both directions count the same number.
  ASSERT_EQ(back.rc, to_utf8.rc);
  EXPECT_EQ(back.text, gbk);
  EXPECT_EQ(run(wyr_gbk_2_utf8, gbk).text, utf8);
  EXPECT_EQ(run(wyr_utf8_2_gbk, utf8).text, gbk);
}

// A suite of its own, because the simplified characters in the other list have no Big5 code and
// could not be encoded for the test.
class CharsetMixedBig5Text : public ::testing::TestWithParam<const char*> {};

TEST_P(CharsetMixedBig5Text, Big5AndUtf8RoundTrip) {
  std::string utf8 = GetParam();
  std::string big5 = encode("BIG5", utf8);
  ASSERT_FALSE(big5.empty());
  Converted to_utf8 = run(wyr_big5_2_utf8_str, big5);
  ASSERT_GT(to_utf8.rc, 0);
  EXPECT_EQ(to_utf8.text, utf8);
  Converted back = run(wyr_utf8_2_big5_str, utf8);
  ASSERT_GE(back.rc, 0);
  EXPECT_EQ(back.text, big5);
  // And across to GBK through the code points.
  std::string gbk = encode("GBK", utf8);
  // The traditional characters stay as they are and only change code, so the reference is the same
  // text encoded in GBK.
  Converted to_gbk = run(wyr_big5_2_gbk_str, big5);
  ASSERT_GE(to_gbk.rc, 0);
  EXPECT_EQ(to_gbk.text, gbk);
}

TEST_P(CharsetMixedText, Ucs2RoundTrip) {
  std::string utf8 = GetParam();
  std::string gbk = encode("GBK", utf8);
  std::string ucs2le = encode("UTF-16LE", utf8);
  std::vector<uint16_t> want(ucs2le.size() / 2);
  // Copying the bytes into 16-bit units gives the right values on a little-endian machine, as the
  // reference is UTF-16LE. The names hold no character above U+FFFF, so each takes exactly one
  // unit.
  memcpy(want.data(), ucs2le.data(), ucs2le.size());

  // The fill value is not zero, so the zero looked for at units[len] must come from the converter.
  std::vector<uint16_t> units(256, 0xAAAA);
  // Capacity and result are counted in units here, not in bytes.
  uint32_t len = 256;
  ASSERT_GE(wyr_gbk_2_unicode_str(gbk.c_str(), static_cast<uint32_t>(gbk.size()), units.data(), &len), 0);
  EXPECT_EQ(std::vector<uint16_t>(units.begin(), units.begin() + len), want);
  EXPECT_EQ(units[len], 0);

  // The previous call left its result in len. Without setting it again the next one would see a
  // capacity of exactly the text, with no room for the terminator.
  len = 256;
  ASSERT_EQ(wyr_utf8_2_unicode(utf8.c_str(), static_cast<uint32_t>(utf8.size()), units.data(), &len), 0);
  EXPECT_EQ(std::vector<uint16_t>(units.begin(), units.begin() + len), want);
  uint32_t count = 0;
  ASSERT_EQ(wyr_utf8_2_unicode(utf8.c_str(), static_cast<uint32_t>(utf8.size()), nullptr, &count), 0);
  EXPECT_EQ(count, want.size());

  char bytes[512];
  uint32_t blen = sizeof(bytes);
  ASSERT_EQ(wyr_unicode_2_utf8(want.data(), static_cast<uint32_t>(want.size()), bytes, &blen), 0);
  EXPECT_EQ(std::string(bytes, blen), utf8);
  uint32_t need = 0;
  ASSERT_EQ(wyr_unicode_2_utf8(want.data(), static_cast<uint32_t>(want.size()), nullptr, &need), 0);
  EXPECT_EQ(need, utf8.size());

  blen = sizeof(bytes);
  ASSERT_GE(wyr_unicode_2_gbk_str(want.data(), static_cast<uint32_t>(want.size()), bytes, &blen), 0);
  EXPECT_EQ(std::string(bytes, blen), gbk);
}

// One instantiation serves both tests of this suite, the GBK and the UCS-2 round trip.
INSTANTIATE_TEST_SUITE_P(Names, CharsetMixedText, ::testing::ValuesIn(kMixedNames));
INSTANTIATE_TEST_SUITE_P(Names, CharsetMixedBig5Text, ::testing::ValuesIn(kTraditionalNames));

// Inputs the converters must refuse or pass through in a fixed way.
struct InvalidCase {
  const char* name;
  ByteConverter convert;
  std::string in;
  int rc;                // -1, or the count of two-byte characters converted
  std::string out;       // the bytes written when rc >= 0
  // The default is ample; only cases about room set their own.
  uint32_t capacity = 64;
};
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// A two-byte lead that is the very last byte is copied as it is and not counted, so D6 D0 CE gives
// one character and a bare CE. A lead followed by a wrong trail fails the whole text instead.
// Bytes that are no lead, such as 80 in GBK or 81 in Big5, pass through. Room must include the
// terminator: D6 D0 becomes three bytes, so a capacity of 3 fails and 4 works. FE 50 is U+E815,
// encoded as EE A0 95.
const InvalidCase kInvalid[] = {
    {"gbk_lone_lead_at_end_copied", wyr_gbk_2_utf8_str, "ab\xD6", 0, "ab\xD6"},
    {"gbk_char_then_lone_lead", wyr_gbk_2_utf8_str, "\xD6\xD0\xCE", 1, "\xE4\xB8\xAD\xCE"},
    {"gbk_no_character_entry", wyr_gbk_2_utf8_str, "a\xD7\xFA", -1, ""},
    {"gbk_trail_7f", wyr_gbk_2_utf8_str, "\x81\x7F", -1, ""},
    {"gbk_trail_ascii", wyr_gbk_2_utf8_str, "\xD6/x", -1, ""},
    {"gbk_user_area_not_in_table", wyr_gbk_2_utf8_str, "\xAA\xA1", -1, ""},
    {"gbk_byte_80_copied", wyr_gbk_2_utf8_str, "\x80" "a", 0, "\x80" "a"},
    {"gbk_ff_lead", wyr_gbk_2_utf8_str, "\xFF\x40", -1, ""},
    {"gbk_fe50_private_use", wyr_gbk_2_utf8_str, "\xFE\x50", 1, "\xEE\xA0\x95"},
    {"gbk_exact_room_has_no_terminator", wyr_gbk_2_utf8_str, "\xD6\xD0", -1, "", 3},
    {"gbk_room_for_terminator", wyr_gbk_2_utf8_str, "\xD6\xD0", 1, "\xE4\xB8\xAD", 4},
    {"gbk_needs_three_bytes_room", wyr_gbk_2_utf8_str, "a\xA1\xA4", -1, "", 3},
    {"gbk_ascii_only_exact_room", wyr_gbk_2_utf8_str, "abc", -1, "", 3},
    {"gbk_empty", wyr_gbk_2_utf8_str, "", 0, ""},
    {"big5_lead_below_a1_copied", wyr_big5_2_utf8_str, "\x81\x40", 0, "\x81\x40"},
    {"big5_no_character_entry", wyr_big5_2_utf8_str, "\xA1\x5A", -1, ""},
    {"big5_gap_a3c0", wyr_big5_2_utf8_str, "\xA3\xC0", -1, ""},
    {"big5_ok", wyr_big5_2_utf8_str, "\xA4\xA4", 1, "\xE4\xB8\xAD"},
    {"utf8_to_gbk_no_gbk_char", wyr_utf8_2_gbk_str, "\xE0\xB8\x81", -1, ""},  // Thai
    {"utf8_to_gbk_four_byte", wyr_utf8_2_gbk_str, "\xF0\x9F\x98\x80", -1, ""},
    {"utf8_to_gbk_lead_at_end_copied", wyr_utf8_2_gbk_str, "a\xE4", 0, "a\xE4"},
    {"utf8_to_big5_simplified_only", wyr_utf8_2_big5_str, "\xE5\x90\x97", -1, ""},  // 吗
    {"big5_to_gbk_no_gbk_char", wyr_big5_2_gbk_str, "\xC6\xA1", -1, ""},
};

class CharsetInvalidText : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(CharsetInvalidText, HandledAsDocumented) {
  const InvalidCase& c = GetParam();
  Converted r = run(c.convert, c.in, c.capacity);
  EXPECT_EQ(r.rc, c.rc);
  // On failure the content of the output is not part of the contract tested here.
  if (c.rc >= 0) {
    EXPECT_EQ(r.text, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CharsetInvalidText, ::testing::ValuesIn(kInvalid),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetText, RefusesMismatchedLengthAndNulls) {
  char out[16];
  uint32_t len = sizeof(out);
  EXPECT_EQ(wyr_gbk_2_utf8_str(nullptr, 0, out, &len), -1);
  // The length must agree with where the terminator stands: 2 stops before the end of "abc" and 4
  // goes past it.
  EXPECT_EQ(wyr_gbk_2_utf8_str("abc", 2, out, &len), -1);  // a length that is not the text's
  EXPECT_EQ(wyr_gbk_2_utf8_str("abc", 4, out, &len), -1);
  EXPECT_EQ(wyr_gbk_2_utf8_str("abc", 3, out, nullptr), -1);
  // The zero inside the text ends it after two bytes, so a length of 4 does not match, even though
  // the bytes are there.
  EXPECT_EQ(wyr_big5_2_utf8_str("ab\0c", 4, out, &len), -1);
}

TEST(CharsetText, OutputIsZeroFilledOverItsCapacity) {
  char out[8];
  memset(out, 'x', sizeof(out));
  uint32_t len = sizeof(out);
  ASSERT_EQ(wyr_gbk_2_utf8_str("ab", 2, out, &len), 0);
  EXPECT_EQ(len, 2u);
  // The zeros reach to the end of the capacity and not just one byte past the text, so a caller
  // must never state more room than the buffer has.
  for (size_t i = 2; i < sizeof(out); ++i)
    EXPECT_EQ(out[i], 0) << i;
}

TEST(CharsetText, WrappersClearTheLengthOnFailure) {
  char out[16];
  uint16_t units[16];
  // These wrappers return 0 where the _str forms return a count, and they set the length to 0 on
  // failure, so a caller who looks only at the length sees an empty text.
  ByteConverter wrappers[] = {wyr_gbk_2_utf8, wyr_big5_2_utf8, wyr_utf8_2_gbk, wyr_utf8_2_big5, wyr_big5_2_gbk};
  for (ByteConverter f : wrappers) {
    uint32_t len = sizeof(out);
    // FF starts no character in GBK, Big5 or UTF-8, so one input makes all five converters fail.
    EXPECT_EQ(f("\xFF\xFF", 2, out, &len), -1);
    EXPECT_EQ(len, 0u);
  }
  uint32_t len = 16;
  EXPECT_EQ(wyr_gbk_2_unicode("\xD7\xFA", 2, units, &len), -1);
  EXPECT_EQ(len, 0u);
  len = 16;
  EXPECT_EQ(wyr_big5_2_unicode("\xA1\x5A", 2, units, &len), -1);
  EXPECT_EQ(len, 0u);
  const uint16_t thai[] = {0x0E01, 0};
  len = 16;
  EXPECT_EQ(wyr_unicode_2_gbk(thai, 1, out, &len), -1);
  EXPECT_EQ(len, 0u);
  len = 16;
  // One character is converted, and yet the result is 0; wyr_gbk_2_utf8_str gives 1 for the same
  // input.
  EXPECT_EQ(wyr_gbk_2_utf8("\xD6\xD0", 2, out, &len), 0);
  EXPECT_EQ(std::string(out, len), "\xE4\xB8\xAD");
}

struct Utf8UnitsCase {
  const char* name;
  std::string in;
  uint32_t capacity;           // 0 with measure: count only
  bool measure;
  int rc;
  std::vector<uint16_t> units;  // or the count when measuring
};
void PrintTo(const Utf8UnitsCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// A four-byte lead ends the text with success: "a", the emoji and "b" give just 'a'. A lead with
// no continuation is an error, but E4 B8 at the end is read as a two-byte form and gives 0x138. A
// unit must stay free for the terminator, so "abc" fails with room for 3 and works with 4.
// Counting refuses the same broken sequences and needs no capacity.
const Utf8UnitsCase kUtf8Units[] = {
    {"ascii", "ab", 8, false, 0, {'a', 'b'}},
    {"two_and_three_bytes", "\xC2\xA9\xE4\xB8\xAD", 8, false, 0, {0x00A9, 0x4E2D}},
    {"four_byte_lead_ends_text", "a\xF0\x9F\x98\x80" "b", 8, false, 0, {'a'}},
    {"lone_continuation", "a\x80", 8, false, -1, {}},
    {"missing_continuation", "\xC3" "a", 8, false, -1, {}},
    {"three_byte_lead_with_one_continuation", "\xE4\xB8", 8, false, 0, {(0x04 << 6) | 0x38}},
    {"zero_capacity", "a", 0, false, -1, {}},
    {"room_used_up_with_input_left", "abc", 3, false, -1, {}},
    {"room_just_enough", "abc", 4, false, 0, {'a', 'b', 'c'}},
    {"count", "a\xC2\xA9\xE4\xB8\xAD", 0, true, 0, {3}},
    {"count_lone_continuation", "\xBF", 0, true, -1, {}},
    {"count_missing_continuation", "\xE4" "a", 0, true, -1, {}},
};

class CharsetUtf8ToUnits : public ::testing::TestWithParam<Utf8UnitsCase> {};

TEST_P(CharsetUtf8ToUnits, DecodesOrRefuses) {
  const Utf8UnitsCase& c = GetParam();
  // One unit more than the capacity keeps data() from being null when the capacity is 0; a null
  // output would ask for a count instead.
  std::vector<uint16_t> out(c.capacity + 1, 0xAAAA);
  uint32_t len = c.capacity;
  int rc = wyr_utf8_2_unicode(c.in.c_str(), static_cast<uint32_t>(c.in.size()), c.measure ? nullptr : out.data(), &len);
  ASSERT_EQ(rc, c.rc);
  if (rc < 0)
    return;
  // When measuring, units holds a single number, the expected count.
  if (c.measure) {
    EXPECT_EQ(len, c.units[0]);
  } else {
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + len), c.units);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CharsetUtf8ToUnits, ::testing::ValuesIn(kUtf8Units),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetUnitsToUtf8, StopsAboveFfe5AndRefusesTruncation) {
  const uint16_t units[] = {'a', 0x4E2D, 0xFFE6, 'b'};
  char out[16];
  uint32_t len = sizeof(out);
  // FFE6 is not reported as an error: the text simply ends there, and the 'b' behind it is lost
  // too.
  ASSERT_EQ(wyr_unicode_2_utf8(units, 4, out, &len), 0);
  EXPECT_EQ(std::string(out, len), "a\xE4\xB8\xAD");
  // 1 + 3 bytes fill the capacity of 4, and the terminator would be the fifth.
  len = 4;  // 'a' fits, the ideograph would leave no room for the terminator
  EXPECT_EQ(wyr_unicode_2_utf8(units, 2, out, &len), -1);
  len = 0;
  EXPECT_EQ(wyr_unicode_2_utf8(units, 1, out, &len), -1);
  EXPECT_EQ(wyr_unicode_2_utf8(nullptr, 1, out, &len), -1);
  EXPECT_EQ(wyr_unicode_2_utf8(units, 1, out, nullptr), -1);
}

TEST(CharsetUnitsToGbk, StopsAtAZeroUnit) {
  const uint16_t units[] = {0x4E2D, 'x', 0, 0x6587};
  char out[16];
  uint32_t len = sizeof(out);
  // The result 1 counts only the ideograph; 'x' is copied without counting. The zero unit ends the
  // text although the given length is 4, so 6587 is not converted.
  ASSERT_EQ(wyr_unicode_2_gbk_str(units, 4, out, &len), 1);
  EXPECT_EQ(std::string(out, len), "\xD6\xD0x");
}

// The converters that pick their source by a given or guessed code page.
struct FormatCase {
  const char* name;
  int (*convert)(CODE_PAGE, const char*, uint32_t, char*, uint32_t*);
  CODE_PAGE from;
  std::string in;
  uint32_t capacity;
  // 0 on success, -1 on failure, and 1 when there is no converter for this pair of pages.
  int rc;
  std::string out;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// Where the source page is already the target, or is plain, the bytes are copied without being
// checked or converted. A copy needs no room for a terminator, so "abcd" fits a capacity of 4,
// unlike the conversions, which need one byte more. An empty text is refused with -1, not copied
// as an empty result.
const FormatCase kFormats[] = {
    {"utf8_to_gbk", wyr_special_format_to_gbk, CODE_PAGE_UTF8, "\xE4\xB8\xAD" "a", 16, 0, "\xD6\xD0" "a"},
    {"big5_to_gbk", wyr_special_format_to_gbk, CODE_PAGE_BIG5, "\xA4\xA4", 16, 0, "\xD6\xD0"},
    {"gbk_copied_to_gbk", wyr_special_format_to_gbk, CODE_PAGE_GBK, "\xD6\xD0", 16, 0, "\xD6\xD0"},
    {"plain_copied", wyr_special_format_to_utf8, CODE_PAGE_PLAIN, "abc", 16, 0, "abc"},
    {"gbk_to_utf8", wyr_special_format_to_utf8, CODE_PAGE_GBK, "\xD6\xD0", 16, 0, "\xE4\xB8\xAD"},
    {"big5_to_utf8", wyr_special_format_to_utf8, CODE_PAGE_BIG5, "\xA4\xA4", 16, 0, "\xE4\xB8\xAD"},
    {"utf8_to_big5", wyr_special_format_to_big5, CODE_PAGE_UTF8, "\xE4\xB8\xAD", 16, 0, "\xA4\xA4"},
    {"gbk_to_big5_has_no_converter", wyr_special_format_to_big5, CODE_PAGE_GBK, "\xD6\xD0", 16, 1, ""},
    {"copy_that_does_not_fit", wyr_special_format_to_utf8, CODE_PAGE_UTF8, "abcdef", 4, -1, ""},
    {"copy_exactly_fitting", wyr_special_format_to_utf8, CODE_PAGE_UTF8, "abcd", 4, 0, "abcd"},
    {"empty_text", wyr_special_format_to_utf8, CODE_PAGE_UTF8, "", 4, -1, ""},
};

class CharsetSpecialFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CharsetSpecialFormat, ConvertsFromTheGivenPage) {
  const FormatCase& c = GetParam();
  std::vector<char> out(c.capacity + 1, 'x');
  uint32_t len = c.capacity;
  int rc = c.convert(c.from, c.in.c_str(), static_cast<uint32_t>(c.in.size()), out.data(), &len);
  ASSERT_EQ(rc, c.rc);
  // With a result of 1 nothing was converted, so there is no output to compare.
  if (rc == 0) {
    EXPECT_EQ(std::string(out.data(), len), c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CharsetSpecialFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetAnyFormat, ConvertsByTheGuess) {
  std::string utf8 = "下载完成的文件";
  std::string gbk = encode("GBK", utf8);
  char out[128];
  uint32_t len = sizeof(out);
  // No page is given: the converter guesses it from the bytes, so the sample must be long enough
  // to be clearly GBK.
  ASSERT_EQ(wyr_any_format_to_utf8(gbk.c_str(), static_cast<uint32_t>(gbk.size()), out, &len), 0);
  EXPECT_EQ(std::string(out, len), utf8);
  len = sizeof(out);
  ASSERT_EQ(wyr_any_format_to_gbk(utf8.c_str(), static_cast<uint32_t>(utf8.size()), out, &len), 0);
  EXPECT_EQ(std::string(out, len), gbk);
  len = 0;
  ASSERT_EQ(wyr_any_format_to_utf8(utf8.c_str(), static_cast<uint32_t>(utf8.size()), nullptr, &len), 0);
  EXPECT_EQ(len, utf8.size());  // already UTF-8: measured as a copy

  uint16_t units[64];
  uint32_t ulen = 64;
  ASSERT_EQ(wyr_any_format_to_unicode(gbk.c_str(), static_cast<uint32_t>(gbk.size()), units, &ulen), 0);
  // Seven ideographs, which are 14 bytes in GBK and 21 in UTF-8, make seven units from either
  // source.
  ASSERT_EQ(ulen, 7u);
  EXPECT_EQ(units[0], 0x4E0B);
  ulen = 64;
  ASSERT_EQ(wyr_any_format_to_unicode(utf8.c_str(), static_cast<uint32_t>(utf8.size()), units, &ulen), 0);
  EXPECT_EQ(ulen, 7u);

  EXPECT_EQ(wyr_any_format_to_utf8(nullptr, 3, out, &len), -1);
  // A length of 0 is refused even with a text present, so callers must handle empty input
  // themselves.
  EXPECT_EQ(wyr_any_format_to_utf8("abc", 0, out, &len), -1);
  EXPECT_EQ(wyr_any_format_to_gbk("abc", 3, out, nullptr), -1);
  EXPECT_EQ(wyr_any_format_to_unicode("abc", 0, units, &ulen), -1);
}
