/*
 * Pins down how BasicTypeConversion turns numbers, hex digits and delimited text into one another,
 * including the results for malformed or oversized input. The plain tests call the static
 * functions directly on literals, while the hex integer and trim checks run from tables through
 * gtest parameters. Several calls write through an output argument, so tests seed that argument
 * first to show whether the call replaced it or left it alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/types/BasicTypeConversion.h"

namespace {

using BTC = BasicTypeConversion;

TEST(BasicTypeConversion, NumbersToTextKeepTheirSign) {
  EXPECT_EQ(BTC::Long2Str(-1), "-1");
  // Holds where long has 64 bits: -1 converted to unsigned long is then 2^64 - 1.
  EXPECT_EQ(BTC::ULong2Str(static_cast<unsigned long>(-1L)), "18446744073709551615");
  EXPECT_EQ(BTC::Short2Str(-32768), "-32768");
  EXPECT_EQ(BTC::UShort2Str(65535), "65535");
  // A char is printed as a number, not as a character, and the expected sign relies on char being
  // signed.
  EXPECT_EQ(BTC::Char2Str(static_cast<char>(-5)), "-5");
  EXPECT_EQ(BTC::UChar2Str(250), "250");
  EXPECT_EQ(BTC::LongLong2Str(LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(BTC::ULongLong2Str(ULLONG_MAX), "18446744073709551615");
}

TEST(BasicTypeConversion, TextToNumbersAsAtol) {
  EXPECT_EQ(BTC::Str2Long("  -12abc"), -12);
  EXPECT_EQ(BTC::Str2Long("abc"), 0);
  EXPECT_EQ(BTC::Str2Long("99999999999999999999"), LONG_MAX);  // saturates, no overflow
  EXPECT_EQ(BTC::Str2LongLong("-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(BTC::Str2ULongLong("4096"), 4096u);
  // Text out of range is cut to the low bits of the narrow type: 70000 - 65536 = 4464 here, and
  // 300 - 256 = 44 for Str2UChar below.
  EXPECT_EQ(BTC::Str2Short("70000"), static_cast<short>(70000 & 0xFFFF));
  EXPECT_EQ(BTC::Str2UShort("-1"), 65535);
  EXPECT_EQ(BTC::Str2UChar("300"), 44);
  EXPECT_EQ(BTC::Str2Char("-129"), static_cast<char>(127));
}

struct HexIntCase {
  const char* text;
  bool ok;
  int32_t value;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const HexIntCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

// The empty string reads as 0, while a sign, a space or a 0x prefix is refused, so a caller has to
// strip those first.
const HexIntCase kHexInts[] = {
    {"", true, 0},
    {"0", true, 0},
    {"1A", true, 26},
    {"1a", true, 26},
    {"7FFFFFFF", true, INT32_MAX},
    {"00000000007fffffff", true, INT32_MAX},  // leading zeros are no overflow
    {"80000000", false, 0},                   // 2^31: refused, not wrapped negative
    {"FFFFFFFF", false, 0},
    {"100000000", false, 0},
    {"FFFFFFFFFFFFFFFFFFFFFFFF", false, 0},
    {"1g", false, 0},
    {" 1A", false, 0},
    {"-1", false, 0},
    {"0x10", false, 0},
};

class HexStringToInt : public ::testing::TestWithParam<HexIntCase> {};

TEST_P(HexStringToInt, ReadsChunkSizes) {
  const HexIntCase& c = GetParam();
  // No row expects -7, so a stray write on refusal shows up; a start value of 0 could hide it.
  int32_t value = -7;
  EXPECT_EQ(BTC::HexStringToInt(c.text, value), c.ok) << c.text;
  EXPECT_EQ(value, c.ok ? c.value : -7) << c.text;  // a refusal leaves the value alone
}

INSTANTIATE_TEST_SUITE_P(All, HexStringToInt, ::testing::ValuesIn(kHexInts));

TEST(BasicTypeConversion, HexDigitsAndBytes) {
  EXPECT_TRUE(BTC::IsHexStringVaild(""));
  EXPECT_TRUE(BTC::IsHexStringVaild("09afAF"));
  EXPECT_FALSE(BTC::IsHexStringVaild("09ag"));
  EXPECT_TRUE(BTC::IsHexNumValid("aF"));
  EXPECT_FALSE(BTC::IsHexNumValid("a"));
  EXPECT_FALSE(BTC::IsHexNumValid(""));
  char byte = 0;
  EXPECT_TRUE(BTC::HexToChar("7f", byte));
  EXPECT_EQ(byte, 0x7f);
  EXPECT_FALSE(BTC::HexToChar("7x", byte));
  // There is no room for a terminator, so the string below has to be built with an explicit
  // length.
  char two[2];
  BTC::CharToHex(0xAB, two);
  EXPECT_EQ(std::string(two, 2), "AB");
  EXPECT_EQ(BTC::ConvertHexDigit('c'), 12);
}

TEST(BasicTypeConversion, NameValueParse) {
  std::string name = "keep", value = "keep";
  EXPECT_FALSE(BTC::NameValueParse("abc", 3, '=', name, value));
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(value, "keep");
  EXPECT_TRUE(BTC::NameValueParse("k=", 2, '=', name, value));
  EXPECT_EQ(name, "k");
  EXPECT_EQ(value, "");
  EXPECT_TRUE(BTC::NameValueParse("=v", 2, '=', name, value));
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, "v");
  EXPECT_TRUE(BTC::NameValueParse("a=b=c", 3, '=', name, value));  // only within the length
  EXPECT_EQ(name, "a");
  EXPECT_EQ(value, "b");
  // The separator sits at index 2, just outside the given length of 2, so none is found.
  EXPECT_FALSE(BTC::NameValueParse("ab=c", 2, '=', name, value));
}

TEST(BasicTypeConversion, DivideStringDropsEmptyPieces) {
  std::vector<std::string> list{"old"};
  BTC::DivideString(",a,,b,", ',', list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  BTC::DivideString("", ',', list);
  EXPECT_TRUE(list.empty());
  BTC::DivideString(",,,", ',', list);
  EXPECT_TRUE(list.empty());
  BTC::DivideString("one", ',', list);
  EXPECT_EQ(list, (std::vector<std::string>{"one"}));
}

// The three expected columns belong to TrimHelper modes 0, 1 and 2, and Trim must match the last.
struct TrimCase {
  const char* text;
  const char* left;
  const char* right;
  const char* both;
};
void PrintTo(const TrimCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

const TrimCase kTrims[] = {
    {" \t a b \r\n", "a b \r\n", " \t a b", "a b"},
    {"ab", "ab", "ab", "ab"},
    {" \r\n\t ", "", "", ""},  // all LWS gives "" in every mode
    {"", "", "", ""},
    {"x ", "x ", "x", "x"},
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, EachMode) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(BTC::TrimHelper(0, c.text), c.left);
  EXPECT_EQ(BTC::TrimHelper(1, c.text), c.right);
  EXPECT_EQ(BTC::TrimHelper(2, c.text), c.both);
  EXPECT_EQ(BTC::Trim(c.text), c.both);
}

INSTANTIATE_TEST_SUITE_P(All, Trim, ::testing::ValuesIn(kTrims));

TEST(BasicTypeConversion, SuffixAndLower) {
  EXPECT_TRUE(BTC::IsSuffix("file.tar.gz", ".gz"));
  EXPECT_TRUE(BTC::IsSuffix("file", ""));
  EXPECT_FALSE(BTC::IsSuffix("gz", ".gz"));
  EXPECT_FALSE(BTC::IsSuffix("file.GZ", ".gz"));  // case-sensitive
  // C3 89 is the UTF-8 form of one accented capital, which lowering byte by byte must pass
  // through.
  std::string text = "HeLLo-\xC3\x89";
  BTC::ToLower(text);
  EXPECT_EQ(text, "hello-\xC3\x89");  // only ASCII letters change
}

}  // namespace
