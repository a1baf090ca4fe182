/*
 * Pins down the exact results of the text, number and memory helpers, including places where they
 * differ from the C library. Much of it is table-driven: a struct describes one case, an array
 * lists the cases, and a parameterised test runs the same checks on each. Output buffers are often
 * filled with 'Z' beforehand, so that a missing terminator or a write past the capacity shows up.
 * Status codes, written lengths and match positions are compared exactly, so a changed edge case
 * fails here even if ordinary input still works.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_string.h"

// Everything here is local to this file, so that case types of other test files
// with the same names never meet at link time.
namespace {

namespace {

// Formats through the va_list entry point, so that formats our formatter treats
// differently from printf ("%5d", a lone '%') reach it without compiler format checks.
std::string Fmt(int32_t capacity, const char* format, ...) {
  // The capacity passed in must lie between 1 and 256, because the byte at capacity - 1 is read
  // back below.
  char buf[256];
  // With 'Z' everywhere, a zero at the end of the capacity can only come from the formatter, even
  // when the text is far shorter than the capacity.
  std::memset(buf, 'Z', sizeof(buf));
  va_list args;
  va_start(args, format);
  int32_t n = wyr_vsnprintf(buf, capacity, format, args);
  va_end(args);
  EXPECT_EQ(buf[capacity - 1], '\0') << "the last byte is always a terminator";
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buf))) << "the result is the length written";
  EXPECT_LT(n, capacity);
  return std::string(buf);
}

}  // namespace

// ---- The formatter, one conversion per case ----

TEST(WyrFormatter, Conversions) {
  EXPECT_EQ(Fmt(64, "a%db", -7), "a-7b");
  EXPECT_EQ(Fmt(64, "%d", INT32_MIN), "-2147483648");
  EXPECT_EQ(Fmt(64, "%u", 4294967295u), "4294967295");
  // Both the small and the capital form print capital digits.
  EXPECT_EQ(Fmt(64, "%x/%X", 255u, 0xabcdu), "FF/ABCD");
  EXPECT_EQ(Fmt(64, "[%s]", "text"), "[text]");
  // A null string prints as nothing, where a C library might print a placeholder or crash.
  EXPECT_EQ(Fmt(64, "[%s]", static_cast<const char*>(nullptr)), "[]");
  EXPECT_EQ(Fmt(64, "%lu", (1UL << 32) + 5), "5");  // "%lu" prints the low 32 bits only
  // The low 32 bits of -(2^32) - 3 are 0xFFFFFFFD, which reads as -3 when taken as a signed 32-bit
  // value.
  EXPECT_EQ(Fmt(64, "%ld", -(1L << 32) - 3), "-3");
  EXPECT_EQ(Fmt(64, "%llu", (1ULL << 32) + 5), "4294967301");
  EXPECT_EQ(Fmt(64, "%lld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Fmt(64, "%llu", UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(Fmt(64, ""), "");
}

// An unknown conversion puts out its '%' alone and scanning goes on at the next character, with no
// argument consumed. So in "%5d|%d" the 42 is still there for the second conversion, and "%%d"
// becomes a '%' followed by the number.
TEST(WyrFormatter, WhatIsNotAConversionPrintsItsPercent) {
  EXPECT_EQ(Fmt(64, "%5d|%d", 42), "%5d|42") << "a width consumes no argument";
  EXPECT_EQ(Fmt(64, "100%"), "100%");
  EXPECT_EQ(Fmt(64, "%%"), "%%");
  EXPECT_EQ(Fmt(64, "%c%p%f"), "%c%p%f");
  EXPECT_EQ(Fmt(64, "%lx %d", 3), "%lx 3");
  EXPECT_EQ(Fmt(64, "%%d", 9), "%9") << "the character after the '%' may start a conversion";
}

TEST(WyrFormatter, NeverPassesTheCapacity) {
  // Strings lose their end but numbers lose their leading digits: after "abc|" four of the eight
  // bytes remain, one for the terminator and three for 456. What follows finds no room.
  EXPECT_EQ(Fmt(8, "%s|%llu|%s", "abc", 123456ULL, "xyz"), "abc|456");
  EXPECT_EQ(Fmt(8, "%s", "0123456789"), "0123456");
  EXPECT_EQ(Fmt(2, "%s", "ab"), "a");
  EXPECT_EQ(Fmt(1, "abc"), "");
  // "-7" needs three places with its terminator: with two left the number is dropped.
  char buf[8];
  std::memset(buf, 'Z', sizeof(buf));
  EXPECT_EQ(wyr_snprintf(buf, 5, "abc%d", -7), 3);
  EXPECT_STREQ(buf, "abc");
  // The text ends at index 3, yet the last byte of the capacity is zeroed as well.
  EXPECT_EQ(buf[4], '\0');
  EXPECT_EQ(buf[5], 'Z') << "nothing beyond the capacity is touched";
}

// ---- Numbers to text ----

struct ToTextCase {
  uint64_t value;
  // Must stay below 80, the size of the test's buffer, since the byte just past the capacity is
  // inspected.
  int32_t capacity;
  uint32_t radix;
  int rc;
  // Null means that the buffer's content is not checked, as in the refused cases.
  const char* text;
};

class WyrU64ToText : public ::testing::TestWithParam<ToTextCase> {};

TEST_P(WyrU64ToText, Converts) {
  const ToTextCase& c = GetParam();
  char buf[80];
  std::memset(buf, 'Z', sizeof(buf));
  EXPECT_EQ(wyr_u64toa(c.value, buf, c.capacity, c.radix), c.rc);
  if (c.text != nullptr) {
    EXPECT_STREQ(buf, c.text);
  }
  // The byte right after the capacity keeps its fill, whether the call succeeded or was refused.
  EXPECT_EQ(buf[c.capacity], 'Z');
}

// The capacity includes the terminator: 1 leaves no room for a digit, so even 0 gives an empty
// text, and 4 leaves room for three digits. Running short of space still counts as SUCCESS.
const ToTextCase kToText[] = {
    {0, 8, 10, SUCCESS, "0"},
    {0, 1, 10, SUCCESS, ""},
    {12345, 16, 10, SUCCESS, "12345"},
    {12345, 4, 10, SUCCESS, "345"},  // the lowest-order digits are kept
    {255, 8, 16, SUCCESS, "FF"},
    {5, 8, 2, SUCCESS, "101"},
    {UINT64_MAX, 40, 16, SUCCESS, "FFFFFFFFFFFFFFFF"},
    {7, 8, 17, WYR_ERR_INVALID_ARG, nullptr},  // radix out of range
    {7, 8, 0, WYR_ERR_INVALID_ARG, nullptr},
};
INSTANTIATE_TEST_SUITE_P(All, WyrU64ToText, ::testing::ValuesIn(kToText));

// Signed values print as a minus sign and a magnitude in radix 16 too, so -1 is "-1" and not
// "FFFFFFFF". INT64_MIN matters because its magnitude, 2^63, does not fit in an int64_t.
TEST(WyrNumberText, SignedForms) {
  char buf[32];
  EXPECT_EQ(wyr_i64toa(-42, buf, sizeof(buf), 10), SUCCESS);
  EXPECT_STREQ(buf, "-42");
  EXPECT_EQ(wyr_i64toa(INT64_MIN, buf, sizeof(buf), 10), SUCCESS);
  EXPECT_STREQ(buf, "-9223372036854775808");
  EXPECT_EQ(wyr_i32toa(-1, buf, sizeof(buf), 16), SUCCESS);
  EXPECT_STREQ(buf, "-1");
  EXPECT_EQ(wyr_u32toa(0xFFFFFFFFu, buf, sizeof(buf), 16), SUCCESS);
  EXPECT_STREQ(buf, "FFFFFFFF");
  std::memset(buf, 'Z', sizeof(buf));
  // "-5" needs three bytes with its terminator. With two the number is dropped whole instead of
  // losing its sign or digit, and the call still reports SUCCESS.
  EXPECT_EQ(wyr_i64toa(-5, buf, 2, 10), SUCCESS);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(buf[2], 'Z');
  EXPECT_EQ(wyr_i64toa(-5, buf, 8, 99), WYR_ERR_INVALID_ARG);
  // These two return the number of characters written, not a status code.
  EXPECT_EQ(wyr_u64_to_str(18446744073709551615ULL, buf, sizeof(buf)), 20);
  EXPECT_STREQ(buf, "18446744073709551615");
  EXPECT_EQ(wyr_u32_to_str(4000000000u, buf, sizeof(buf)), 10);
  EXPECT_STREQ(buf, "4000000000");
}

// Zero counts as one digit, so the result can size a buffer without a special case.
TEST(WyrNumberText, DigitCount) {
  EXPECT_EQ(wyr_digit_bit_count(0), 1u);
  EXPECT_EQ(wyr_digit_bit_count(9), 1u);
  EXPECT_EQ(wyr_digit_bit_count(10), 2u);
  EXPECT_EQ(wyr_digit_bit_count(UINT64_MAX), 20u);
  // Parsing stops at the first character that is no digit and keeps the value read so far, unlike
  // the strict parsers below.
  EXPECT_EQ(wyr_atoi("-12x"), -12);
}

// ---- Text to numbers ----

struct ToNumberCase {
  const char* text;
  uint32_t len;
  // Each text goes through both parsers, which may disagree: "-12" is refused by the unsigned one
  // and accepted by the signed one. The expected value counts only where its code is SUCCESS.
  int rc_u64;
  uint64_t u64;
  int rc_i64;
  int64_t i64;
};

class WyrTextToNumber : public ::testing::TestWithParam<ToNumberCase> {};

TEST_P(WyrTextToNumber, Parses) {
  const ToNumberCase& c = GetParam();
  // 777 is a marker that no case expects, so an output left alone can be told from one that was
  // written.
  uint64_t u = 777;
  EXPECT_EQ(wyr_str_to_u64(c.text, c.len, &u), c.rc_u64);
  EXPECT_EQ(u, c.rc_u64 == SUCCESS ? c.u64 : 777u) << "a failure leaves the output unwritten";
  int64_t i = 777;
  EXPECT_EQ(wyr_str_to_i64_v2(c.text, c.len, &i), c.rc_i64);
  EXPECT_EQ(i, c.rc_i64 == SUCCESS ? c.i64 : 0) << "the signed form writes 0 first";
}

// Neither parser reports overflow. The digits of 2^64 - 1 read as signed give -1, and one more
// wraps to 0. A character other than a digit fails the whole text, even at its end.
const ToNumberCase kToNumber[] = {
    {"12345", 5, SUCCESS, 12345, SUCCESS, 12345},
    {"12345", 3, SUCCESS, 123, SUCCESS, 123},  // only len characters count
    {"12a", 3, WYR_ERR_INVALID_ARG, 0, WYR_ERR_INVALID_ARG, 0},
    {"-12", 3, WYR_ERR_INVALID_ARG, 0, SUCCESS, -12},
    {"+7", 2, WYR_ERR_INVALID_ARG, 0, SUCCESS, 7},
    {"-", 1, WYR_ERR_INVALID_ARG, 0, SUCCESS, 0},  // a lone sign is 0
    {"1 ", 2, WYR_ERR_INVALID_ARG, 0, WYR_ERR_INVALID_ARG, 0},
    {"", 0, WYR_ERR_INVALID_ARG, 0, WYR_ERR_INVALID_ARG, 0},
    {nullptr, 3, WYR_ERR_INVALID_ARG, 0, WYR_ERR_INVALID_ARG, 0},
    {"18446744073709551615", 20, SUCCESS, UINT64_MAX, SUCCESS, -1},
    {"18446744073709551616", 20, SUCCESS, 0, SUCCESS, 0},  // modulo 2^64
};
INSTANTIATE_TEST_SUITE_P(All, WyrTextToNumber, ::testing::ValuesIn(kToNumber));

// ---- Strings and memory ----

TEST(WyrStrings, CopiesAndDuplicates) {
  char buf[8];
  std::memset(buf, 'Z', sizeof(buf));
  EXPECT_EQ(wyr_strncpy(buf, "ab", 5), SUCCESS);
  EXPECT_EQ(std::memcmp(buf, "ab\0\0\0ZZZ", 8), 0) << "the rest of the count is zero-filled";
  // The zero at index 4 was left by the previous call. This one writes four letters only, so a
  // caller has to terminate such a copy itself.
  wyr_strncpy(buf, "abcdefgh", 4);
  EXPECT_EQ(std::memcmp(buf, "abcd\0ZZZ", 8), 0) << "a long source gets no terminator";

  char* d = wyr_strndup("hello", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "hel");
  wyr_free(d);
  // The source is shorter than the count, yet index 4 must be readable and zero: the block is
  // sized by the count plus one, not by the source.
  d = wyr_strndup("hi", 4);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "hi");
  EXPECT_EQ(d[4], '\0');
  wyr_free(d);

  EXPECT_EQ(wyr_strlen(nullptr), 0);
  EXPECT_EQ(wyr_strlen("abc"), 3);
  char cat[16] = "ab";
  // The count limits how much is appended, not the total size: two characters of "cdef" join the
  // "ab".
  wyr_strcat(cat, "cdef", 2);
  EXPECT_STREQ(cat, "abcd");
  EXPECT_EQ(wyr_stricmp("HeLLo", "hello"), 0);
  // The texts differ at index 5, just outside the five characters compared.
  EXPECT_EQ(wyr_strnicmp("HeLLo!", "hello?", 5), 0);
  EXPECT_NE(wyr_strncmp("abc", "abd", 3), 0);
}

struct SearchCase {
  const char* name;
  // The helpers take different arguments, so small wrappers fix them and give every search this
  // one signature.
  char* (*search)(const char*);
  long expected;  // offset of the match in kHaystack, or -1 for none
};

// The offsets in the table count from here: the capital T of "Text" is at 14, the T in "HTML" at
// 20, the byte 0xC9 at 23 and the terminator at 24. Any edit of the text shifts them.
const char kHaystack[] = "Content-Type: Text/HTML\xC9";

char* FindCharFrom3(const char* t) { return wyr_strchr(t, 'T', 3); }
char* FindFoldedChar(const char* t) { return wyr_strichr(t, 't', 0); }
// 0xC9 and 0xE9 differ by 0x20, as ASCII capitals and small letters do, and folding has to treat
// them as one letter beyond ASCII as well.
char* FindFoldedHighByte(const char* t) { return wyr_strichr(t, 0xE9, 0); }
char* FindPattern(const char* t) { return wyr_strstr(t, "Text", 0); }
char* FindFoldedPattern(const char* t) { return wyr_stristr(t, "text/html", 0); }
char* FindEmptyPatternAt(const char* t) { return wyr_stristr(t, "", 5); }
char* FindMissingPattern(const char* t) { return wyr_stristr(t, "xml", 0); }
char* FindPastTheEnd(const char* t) { return wyr_strchr(t, 'C', 400); }
char* FindLastFolded(const char* t) { return wyr_strirchr(t, 'T'); }
char* FindLastZero(const char* t) { return wyr_strirchr(t, 0); }
char* FindLast(const char* t) { return wyr_strrchr(t, 'e'); }

class WyrSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(WyrSearch, Finds) {
  const SearchCase& c = GetParam();
  char* p = c.search(kHaystack);
  if (c.expected < 0) {
    EXPECT_EQ(p, nullptr);
  } else {
    // ASSERT stops here on a miss, as the subtraction below needs a pointer into the text.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p - kHaystack, c.expected);
  }
}

const SearchCase kSearches[] = {
    {"CharFromOffset", FindCharFrom3, 8},
    {"FoldedChar", FindFoldedChar, 3},
    {"FoldedHighByte", FindFoldedHighByte, 23},
    {"Pattern", FindPattern, 14},
    {"FoldedPattern", FindFoldedPattern, 14},
    {"EmptyPatternMatchesAtOffset", FindEmptyPatternAt, 5},
    {"MissingPattern", FindMissingPattern, -1},
    {"OffsetPastTheEnd", FindPastTheEnd, -1},
    {"LastFolded", FindLastFolded, 20},
    {"LastZeroIsTheTerminator", FindLastZero, 24},
    {"Last", FindLast, 15},
};
INSTANTIATE_TEST_SUITE_P(All, WyrSearch, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty pattern matches at an offset inside the text, as the table shows, but not at the
// terminator, which is offset 3 here.
TEST(WyrStrings, SearchOfAnEmptyRest) {
  EXPECT_EQ(wyr_stristr("abc", "", 3), nullptr) << "the text from the offset is empty";
}

TEST(WyrMemory, CompareMoveAndFill) {
  const unsigned char a[] = {1, 2, 0x80};
  const unsigned char b[] = {1, 2, 0x01};
  EXPECT_EQ(wyr_memcmp(a, a, 3), 0);
  // The result is the exact difference of the first unequal bytes: 0x80 is -128 as a signed value,
  // so -128 - 1 is -129. The C memcmp compares unsigned bytes and would order these two the other
  // way round.
  EXPECT_EQ(wyr_memcmp(a, b, 3), -128 - 1) << "bytes compare as signed 8-bit values";
  EXPECT_EQ(wyr_memcmp(b, a, 3), 129);
  EXPECT_EQ(wyr_memcmp(a, b, 2), 0);

  char m[] = "abcdef";
  // Source and target overlap in both directions here. A plain forward copy would read bytes it
  // had already overwritten and give "ababaf" for this first move.
  wyr_memmove(m + 2, m, 3);
  EXPECT_STREQ(m, "ababcf");
  wyr_memmove(m, m + 1, 4);
  EXPECT_STREQ(m, "babccf");
  wyr_memset(m, 'x', 2);
  EXPECT_STREQ(m, "xxbccf");
  wyr_memcpy(m, "QQ", 2);
  EXPECT_STREQ(m, "QQbccf");
}

// Each trimmer starts from text itself, so a column shows the effect of one side alone.
struct LwsTrimCase {
  const char* text;
  const char* prefix_trimmed;
  const char* postfix_trimmed;
};

class WyrTrim : public ::testing::TestWithParam<LwsTrimCase> {};

TEST_P(WyrTrim, RemovesLinearWhiteSpace) {
  const LwsTrimCase& c = GetParam();
  char buf[64];
  std::strcpy(buf, c.text);
  EXPECT_EQ(wyr_trim_prefix_lws(buf), SUCCESS);
  EXPECT_STREQ(buf, c.prefix_trimmed);
  // The first trim changed the buffer, so the text is copied in afresh.
  std::strcpy(buf, c.text);
  EXPECT_EQ(wyr_trim_postfix_lws(buf), SUCCESS);
  EXPECT_STREQ(buf, c.postfix_trimmed);
}

const LwsTrimCase kTrims[] = {
    {" \t\r\n", "", ""},
    {"\r\n a b \t", "a b \t", "\r\n a b"},
    {"x", "x", "x"},
    {"", "", ""},
    {"\va\v", "\va\v", "\va\v"},  // a vertical tab is not LWS
};
INSTANTIATE_TEST_SUITE_P(All, WyrTrim, ::testing::ValuesIn(kTrims));

TEST(WyrStrings, CaseConversions) {
  char t[] = "MiXeD 1";
  EXPECT_EQ(wyr_strtolower(t), SUCCESS);
  EXPECT_STREQ(t, "mixed 1");
  // A null text is accepted as nothing to do, not reported as an error.
  EXPECT_EQ(wyr_strtolower(nullptr), SUCCESS);
  EXPECT_EQ(wyr_toupper('a'), 'A');
  EXPECT_EQ(wyr_tolower('Q'), 'q');
}

struct Utf8Case {
  const char* text;
  // Both this limit and the result count bytes, not characters.
  uint32_t max;
  uint32_t expected;
};

class WyrUtf8Prefix : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(WyrUtf8Prefix, KeepsWholeCharacters) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(wyr_get_sub_utf8_str_len(c.text, c.max), c.expected);
}

// The result is the longest prefix within the maximum that splits no character. Two three-byte
// characters take six bytes, so a maximum of 5 keeps just the first, 3 bytes.
const Utf8Case kUtf8[] = {
    {"abc", 10, 3},
    {"abc", 2, 2},
    {"a\xC3\xA9z", 2, 1},                   // the two-byte character would straddle the maximum
    {"a\xC3\xA9z", 3, 3},
    {"\xE4\xB8\xAD\xE6\x96\x87", 5, 3},     // three-byte characters
    {"\xF0\x9F\x98\x80", 4, 4},
    {"\x80\x80", 5, 2},                     // lone continuation bytes count one each
    {"a\xE4\xB8", 10, 1},                   // a sequence cut by the text's end
    {"", 5, 0},
    {nullptr, 5, 0},
    {"abc", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(All, WyrUtf8Prefix, ::testing::ValuesIn(kUtf8));

}  // namespace
