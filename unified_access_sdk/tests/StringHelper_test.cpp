#include "unified_access_sdk/src/common/StringHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvuagc {
namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
  bool first_of;
  std::string text, sep;
  Pieces pieces;
};

const SplitCase kSplitCases[] = {
    {false, "2.5.10", ".", {"2", "5", "10"}},
    {false, "HTTP/1.1  200 OK", " ", {"HTTP/1.1", "200", "OK"}},  // two spaces: no empty piece
    {false, ".a..b.", ".", {"a", "b"}},
    {false, "abc", ".", {"abc"}},
    {false, "", ".", {}},
    {true, "a\r\nb", "\r\n", {"a", "b"}},
    {true, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", "\r\n", {"HTTP/1.1 200 OK", "A: 1"}},
    {true, "x\ny", "\r\n", {"x", "y"}},  // last piece without separator, once
    {true, "\r\n\r\n", "\r\n", {}},
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, Pieces) {
  const SplitCase& c = GetParam();
  Pieces got = c.first_of ? StringHelper::SplitFistOf(c.text, c.sep) : StringHelper::Split(c.text, c.sep);
  EXPECT_EQ(got, c.pieces);
}

INSTANTIATE_TEST_SUITE_P(All, Split, ::testing::ValuesIn(kSplitCases));

TEST(StringHelper, Trim) {
  EXPECT_EQ(StringHelper::Trim("  a b  ", true, true), "a b");
  EXPECT_EQ(StringHelper::Trim("  a b  ", true, false), "a b  ");
  EXPECT_EQ(StringHelper::Trim("  a b  ", false, true), "  a b");
  EXPECT_EQ(StringHelper::Trim("   ", true, false), "");
  EXPECT_EQ(StringHelper::Trim("\ta\t", true, true), "\ta\t");  // only 0x20
}

TEST(StringHelper, UrlEncodeAndHex) {
  EXPECT_EQ(StringHelper::UrlEncode("a b&c"), "a+b%26c");
  EXPECT_EQ(StringHelper::UrlEncode("\xE4"), "%E4");
  EXPECT_EQ(StringHelper::UrlEncode("-_.!~*'()Az09"), "-_.!~*'()Az09");
  EXPECT_EQ(StringHelper::UrlEncode("/=,\n"), "%2F%3D%2C%0A");
  EXPECT_EQ(StringHelper::ToHex(std::string("\x00\xff\x1a", 3)), "00FF1A");
  EXPECT_EQ(StringHelper::ToHex(nullptr, 3), "");
  EXPECT_EQ(StringHelper::ToHex("ab", 0), "");
  EXPECT_EQ(StringHelper::ToPrint("ab c\n", 5), "ab c\n");
  EXPECT_EQ(StringHelper::ToPrint("a\x01", 2), "6101");
  EXPECT_EQ(StringHelper::ToPrint("\xE4", 1), "E4");
  EXPECT_EQ(StringHelper::ToPrint("a", -1), "");
}

TEST(StringHelper, IsNumber) {
  struct Case {
    const char* text;
    bool number;
  } cases[] = {{"-007", true}, {"+1", true}, {"12", true}, {"-", false}, {"+", false},
               {"12a", false}, {"", false},  {" 1", false}, {nullptr, false}};
  for (const Case& c : cases)
    EXPECT_EQ(StringHelper::IsNumber(c.text), c.number) << (c.text ? c.text : "null");
}

TEST(StringHelper, ExtractMethodName) {
  struct Case {
    const char* signature;
    const char* name;
  } cases[] = {
      {"int zvuagc::GSLBParser::Init()", "GSLBParser::Init"},
      {"void* ns::foo(int)", "ns::foo"},
      {"void ::bar(int)", "bar"},
      {"static int* &zvuagc::A::f(std::function<void(int)>)", "A::f"},
      {"void plain(int)", "plain"},
      {"noparens", "noparens"},
      {")", ")"},
      {"f(int)", "f(int)"},          // nothing before the name
      {"void f(int))", "void f(int))"},  // unbalanced
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringHelper::ExtractMethodName(c.signature), c.name) << c.signature;
}

TEST(StringHelper, SubFileNameAndTime) {
  EXPECT_EQ(StringHelper::SubFileName("a/b/c.cpp"), "c.cpp");
  EXPECT_EQ(StringHelper::SubFileName("a\\b\\c.cpp"), "c.cpp");
  EXPECT_EQ(StringHelper::SubFileName("c.cpp"), "c.cpp");
  using Us = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
  std::string t = StringHelper::FormatTimeMs(Us(std::chrono::microseconds(1234567)));
  // "YYYY-MM-DD hh:mm:ss:mmm", milliseconds after a colon.
  ASSERT_EQ(t.size(), 23u) << t;
  EXPECT_EQ(t.substr(19), ":234");
}

}  // namespace
}  // namespace zvuagc
