// The member hubs' text helpers: length-prefixed texts through the bounded cursor,
// percent-decoding, the UTF-8 test, the GB18030 conversion, file suffixes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_hub_reader.h"
#include "vipchannel/hub/base/offline_string_utils.h"

namespace {

std::string text_packet(const std::string& text) {
  std::string p;
  fake_hub::PutText(p, text);
  return p;
}

TEST(HubPutStr, WritesTheLengthThenTheBytesUpToTheFirstZeroAndZeroFillsTheRest) {
  HubPacketWriter w(64);
  ASSERT_TRUE(putStr(w, 6, "ab\0cd"));
  ASSERT_TRUE(putStr(w, 2, nullptr));
  fake_hub::FieldReader r(w.bytes());
  EXPECT_EQ(r.Text(), std::string("ab\0\0\0\0", 6));
  EXPECT_EQ(r.Text(), std::string(2, '\0'));
  EXPECT_TRUE(r.Done());
}

TEST(HubPutStr, AWriteThatDoesNotFitFailsTheWriterAndWritesNothingMore) {
  HubPacketWriter w(10);
  EXPECT_TRUE(putStr(w, std::string("abcd")));  // 8 bytes
  EXPECT_FALSE(putStr(w, std::string("x")));
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.size(), 8u);
  w.PutU8(1);
  EXPECT_EQ(w.size(), 8u);
}

struct GetStrCase {
  const char* name;
  std::string packet;
  uint32_t capacity;
  bool ok;
  std::string stored;  // "" with untouched: the destination keeps its marks
  bool untouched;
  size_t pos_after;
};

class HubGetStr : public ::testing::TestWithParam<GetStrCase> {};

TEST_P(HubGetStr, StoresBelowCapacitySkipsAtOrAboveAndFailsPastTheEnd) {
  const GetStrCase& c = GetParam();
  char dst[16];
  std::memset(dst, '#', sizeof dst);
  HubReadCursor cursor(c.packet);
  EXPECT_EQ(getStr(cursor, dst, c.capacity), c.ok);
  if (c.untouched) {
    EXPECT_EQ(std::string(dst, sizeof dst), std::string(16, '#'));
  } else {
    EXPECT_STREQ(dst, c.stored.c_str());
  }
  EXPECT_EQ(cursor.ok(), c.ok);
  if (c.ok) {
    EXPECT_EQ(cursor.pos(), c.pos_after);
  }
}

const GetStrCase kGetStrCases[] = {
    {"below_capacity", text_packet("abc"), 4, true, "abc", false, 7},
    {"at_capacity_skipped", text_packet("abcd"), 4, true, "", true, 8},
    {"above_capacity_skipped", text_packet("abcdefgh"), 4, true, "", true, 12},
    {"empty_text", text_packet(""), 4, true, "", false, 4},
    {"length_past_end", std::string("\x05\0\0\0abc", 7), 16, false, "", true, 0},
    {"length_field_cut", std::string("\x01\0", 2), 16, false, "", true, 0},
    {"huge_length", std::string("\xff\xff\xff\xff" "a", 5), 16, false, "", true, 0},
};

INSTANTIATE_TEST_SUITE_P(All, HubGetStr, ::testing::ValuesIn(kGetStrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HubGetStr, ANullDestinationStepsOverTheText) {
  const std::string p = text_packet("hello") + text_packet("x");
  HubReadCursor c(p);
  EXPECT_TRUE(getStr(c, nullptr, 100));
  char dst[4] = {};
  EXPECT_TRUE(getStr(c, dst, sizeof dst));
  EXPECT_STREQ(dst, "x");
}

TEST(HubGetStr, AFailedCursorReadsNothingMore) {
  const std::string p = std::string("\x09\0\0\0", 4) + text_packet("ok");
  HubReadCursor c(p);
  char dst[8] = {};
  EXPECT_FALSE(getStr(c, dst, sizeof dst));
  EXPECT_FALSE(getStr(c, dst, sizeof dst));
  uint32_t v = 7;
  EXPECT_FALSE(c.Get(&v));
  EXPECT_EQ(v, 0u);
}

struct Utf8Case {
  const char* name;
  std::string wire;
  uint32_t capacity;
  std::string stored;
};

class HubGetUTF8Str : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(HubGetUTF8Str, DecodesConvertsAndAlwaysTerminatesWithinTheField) {
  const Utf8Case& c = GetParam();
  std::string dst(c.capacity + 4, '#');
  const std::string p = text_packet(c.wire);
  HubReadCursor cursor(p);
  ASSERT_TRUE(getUTF8Str(cursor, dst.data(), c.capacity));
  EXPECT_EQ(std::string(dst.c_str()), c.stored);
  EXPECT_LT(std::strlen(dst.c_str()), c.capacity);
  // Nothing past the field is written.
  EXPECT_EQ(dst.substr(c.capacity), "####");
}

const Utf8Case kUtf8Cases[] = {
    {"ascii", "plain", 16, "plain"},
    {"percent_and_plus", "a%2Bb+c", 16, "a+b c"},
    {"utf8_kept", "caf\xC3\xA9", 16, "caf\xC3\xA9"},
    // "中文" in GB18030 is D6 D0 CE C4; in UTF-8 E4 B8 AD E6 96 87.
    {"gb18030_converted", "\xD6\xD0\xCE\xC4", 16, "\xE4\xB8\xAD\xE6\x96\x87"},
    // Two characters need 6 bytes; a field of 6 keeps 5 at most: only the first whole.
    {"converted_cut_on_a_character", "\xD6\xD0\xCE\xC4", 6, "\xE4\xB8\xAD"},
    {"percent_encoded_gb18030", "%D6%D0", 8, "\xE4\xB8\xAD"},
    // A lone lead byte at the end is not GB18030 either: the field stays empty.
    {"not_convertible_left_empty", "ab\x81", 16, ""},
};

INSTANTIATE_TEST_SUITE_P(All, HubGetUTF8Str, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HubGetUTF8Str, ALengthOfZeroOrAtCapacityLeavesTheFieldUntouched) {
  for (const std::string& wire : {std::string(), std::string("abcd")}) {
    char dst[4];
    std::memset(dst, '#', sizeof dst);
    const std::string p = text_packet(wire);
    HubReadCursor c(p);
    EXPECT_TRUE(getUTF8Str(c, dst, sizeof dst));
    EXPECT_EQ(std::string(dst, 4), "####");
    EXPECT_EQ(c.pos(), p.size());
  }
}

struct IsUtf8Case {
  const char* name;
  std::string text;
  bool utf8;
};

class HubIsUTF8 : public ::testing::TestWithParam<IsUtf8Case> {};

TEST_P(HubIsUTF8, JudgesLeadAndContinuationBytes) {
  EXPECT_EQ(IsUTF8(GetParam().text.c_str()), GetParam().utf8);
}

const IsUtf8Case kIsUtf8Cases[] = {
    {"empty", "", true},
    {"two_bytes", "\xC3\xA9", true},
    {"four_bytes", "\xF0\x9F\x98\x80", true},
    {"lone_lead", "\xC3", false},
    {"lone_continuation", "\x80", false},
    {"five_leading_ones", "\xF8\x80\x80\x80\x80", false},
    {"cut_by_another_lead", "\xE4\xB8\xC3\xA9", false},
};

INSTANTIATE_TEST_SUITE_P(All, HubIsUTF8, ::testing::ValuesIn(kIsUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UrlDecodeCase {
  const char* name;
  std::string in;
  std::string out;
};

class HubUrlDecode : public ::testing::TestWithParam<UrlDecodeCase> {};

TEST_P(HubUrlDecode, DecodesInPlaceAndTerminates) {
  std::string buf = GetParam().in + "#";
  const int n = offline_urldecode(buf.data(), static_cast<int>(GetParam().in.size()));
  EXPECT_EQ(n, static_cast<int>(GetParam().out.size()));
  EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), GetParam().out);
  EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
}

const UrlDecodeCase kUrlDecodeCases[] = {
    {"plus_and_percent", "a%2Bb+c", "a+b c"},
    {"lower_case_hex", "%2f%2F", "//"},
    {"percent_at_the_end", "ab%", "ab%"},
    {"percent_one_digit_left", "ab%4", "ab%4"},
    {"percent_not_hex", "%zz%4g", "%zz%4g"},
    {"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(All, HubUrlDecode, ::testing::ValuesIn(kUrlDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SuffixCase {
  const char* name;
  std::string file;
  int rc;
  std::string lowered;  // the name afterwards
  std::string suffix;   // "#" when the destination stays as it was
};

class HubFileSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(HubFileSuffix, LowerCasesTheLastSuffixAndCopiesAKnownOne) {
  const SuffixCase& c = GetParam();
  std::string name = c.file;
  char dst[16] = "#";
  EXPECT_EQ(offline_get_file_suffix(dst, name.data()), c.rc);
  EXPECT_EQ(name, c.lowered);
  EXPECT_STREQ(dst, c.suffix.c_str());
}

const SuffixCase kSuffixCases[] = {
    {"upper_case_mkv", "Movie.MKV", 0, "Movie.mkv", "mkv"},
    {"tar_gz_last_one", "a.TAR.Gz", 0, "a.TAR.gz", "gz"},
    {"rmvb", "Film.RMVB", 0, "Film.rmvb", "rmvb"},
    {"longest_known", "x.Torrent", 0, "x.torrent", "torrent"},
    {"unknown_kept", "notes.Xyz", 0, "notes.xyz", "#"},
    {"no_dot", "README", -2, "README", "#"},
};

INSTANTIATE_TEST_SUITE_P(All, HubFileSuffix, ::testing::ValuesIn(kSuffixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HubFileSuffix, NullArgumentsAnswerMinusOne) {
  char dst[16];
  char name[] = "a.mp4";
  EXPECT_EQ(offline_get_file_suffix(nullptr, name), -1);
  EXPECT_EQ(offline_get_file_suffix(dst, nullptr), -1);
}

TEST(HubFileSuffix, TheTableHoldsSeventyFourSuffixesWithRaTwice) {
  int ra = 0;
  for (const char* s : kOfflineFileSuffixes) {
    ASSERT_EQ(s[0], '.');
    ra += std::strcmp(s, ".ra") == 0;
  }
  EXPECT_EQ(ra, 2);
  EXPECT_STREQ(kOfflineFileSuffixes[0], ".chm");
  EXPECT_STREQ(kOfflineFileSuffixes[73], ".torrent");
}

TEST(HubUrlUserinfo, IsDroppedFromTheAuthorityOnly) {
  EXPECT_EQ(offline_url_without_userinfo("http://u:p@host:8/a@b?c=d@e"), "http://host:8/a@b?c=d@e");
  EXPECT_EQ(offline_url_without_userinfo("ftp://user@h/"), "ftp://h/");
  EXPECT_EQ(offline_url_without_userinfo("http://host/x@y"), "http://host/x@y");
  EXPECT_EQ(offline_url_without_userinfo("magnet:?xt=urn:btih:ab@c"), "magnet:?xt=urn:btih:ab@c");
  EXPECT_EQ(offline_url_without_userinfo(""), "");
}

}  // namespace
