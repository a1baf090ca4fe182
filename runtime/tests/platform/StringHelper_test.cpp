#include <gtest/gtest.h>

#include <string>

#include "runtime/platform/StringHelper.h"

// Everything here is local to this file, so that case types of other test files
// with the same names never meet at link time.
namespace {

struct HelperTrimCase {
  std::string text;
  bool left, right;
  std::string expected;
};

class StringHelperTrim : public ::testing::TestWithParam<HelperTrimCase> {};

TEST_P(StringHelperTrim, TrimsSpacesOnly) {
  const HelperTrimCase& c = GetParam();
  EXPECT_EQ(StringHelper::Trim(c.text, c.left, c.right), c.expected);
}

const HelperTrimCase kTrims[] = {
    {"  ab c  ", true, true, "ab c"},
    {"  ab  ", true, false, "ab  "},  // left only keeps the trailing spaces
    {"  ab  ", false, true, "  ab"},
    {"    ", true, true, ""},
    {"\tab\n", true, true, "\tab\n"},  // tabs and line ends are never trimmed
    {"", true, true, ""},
};
INSTANTIATE_TEST_SUITE_P(All, StringHelperTrim, ::testing::ValuesIn(kTrims));

TEST(StringHelper, CaseOfAsciiOnly) {
  EXPECT_EQ(StringHelper::Upper("abc-XyZ\xE9"), "ABC-XYZ\xE9");
  EXPECT_EQ(StringHelper::Lower("ABC-xYz\xC9"), "abc-xyz\xC9");
}

TEST(StringHelper, FormatsWithTheFullSyntax) {
  EXPECT_EQ(StringHelper::Format("%5d|%-3s|%.2f|%%", 42, "a", 1.5), "   42|a  |1.50|%");
  EXPECT_EQ(StringHelper::NFormat(4, "%s", "abcdef"), "abc");
  EXPECT_EQ(StringHelper::NFormat(0, "%s", "abcdef"), "");
  std::string big(5000, 'x');
  EXPECT_EQ(StringHelper::Format("%s", big.c_str()).size(), 4095u);
}

TEST(StringHelper, ErrInfoNamesTheFileWithoutItsFolders) {
  EXPECT_EQ(StringHelper::ErrInfo("/src/runtime/file_system.cpp", 12, 5), "file_system.cpp-12-5");
  EXPECT_EQ(StringHelper::ErrInfo("a\\b\\c.cpp", 1, -1, "open %s", "x"), "c.cpp-1--1:open x");
  std::string big(5000, 'y');
  EXPECT_EQ(StringHelper::ErrInfo("f", 1, 2, "%s", big.c_str()).size(), 4095u);
}

TEST(StringHelper, FormatTimeHasItsShape) {
  std::string t = StringHelper::FormatTimeMS(1700000000123ULL);
  ASSERT_EQ(t.size(), 23u) << t;
  EXPECT_EQ(t.substr(0, 4), "2023");
  EXPECT_EQ(t.substr(19), ":123");
  EXPECT_EQ(StringHelper::FormatTimeMS(0).size(), 23u);
}

struct HelperHexCase {
  std::string hex;
  std::string bytes;  // "" when the text is refused
};

class StringHelperFromHex : public ::testing::TestWithParam<HelperHexCase> {};

TEST_P(StringHelperFromHex, Decodes) {
  EXPECT_EQ(StringHelper::FromHex(GetParam().hex), GetParam().bytes);
}

const HelperHexCase kHex[] = {
    {"0AFF", std::string("\x0A\xFF", 2)},
    {"0aff", std::string("\x0A\xFF", 2)},
    {"00", std::string(1, '\0')},
    {"ABC", ""},  // odd length
    {"", ""},
    {"0G", ""},  // not a hexadecimal digit
};
INSTANTIATE_TEST_SUITE_P(All, StringHelperFromHex, ::testing::ValuesIn(kHex));

TEST(StringHelper, ToHexIsUpperCase) {
  const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(StringHelper::ToHex(bytes, 2), "0AFF");
  EXPECT_EQ(StringHelper::ToHex(bytes, 0), "");
  EXPECT_EQ(StringHelper::ToHex(bytes, -3), "");
  EXPECT_EQ(StringHelper::ToHex(std::string("\x01\xab", 2)), "01AB");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(StringHelper::FromHex(StringHelper::ToHex(all)), all);
}

struct HelperSizeCase {
  uint64_t bytes;
  const char* text;
};

class DataSizeText : public ::testing::TestWithParam<HelperSizeCase> {};

TEST_P(DataSizeText, PicksTheUnit) {
  StringHelper::DataSizeStringer s;
  EXPECT_STREQ(s.String(GetParam().bytes), GetParam().text);
}

const HelperSizeCase kSizes[] = {
    {0, "0 B"},
    {1024, "1024 B"},
    {1025, "1.001 KB"},
    {1048576, "1024.000 KB"},
    {1048577, "1.000 MB"},
    {3ULL << 30, "3.000 GB"},
    {1ULL << 40, "1024.000 GB"},
    {5ULL << 40, "5.000 TB"},
    {3ULL << 50, "3.000 PB"},
    {UINT64_MAX, "16384.000 PB"},
};
INSTANTIATE_TEST_SUITE_P(All, DataSizeText, ::testing::ValuesIn(kSizes));

}  // namespace
