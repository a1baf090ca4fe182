// The built-in GBK and Big5 tables against glibc's iconv, entry by entry, and the
// places where they deliberately differ from it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "iconv_reference.h"
#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_charset_tables.h"

using charset_test::code_bytes;
using charset_test::iconv_convert;

namespace {

// Codes whose table entry is set by us, not taken from glibc.
bool gbk_overridden(unsigned code) {
  // The second range spans 81 values but 80 table entries, because FE7F, like other codes with
  // trail 7F, has no position.
  return (code >= 0xD7FA && code <= 0xD7FE) || (code >= 0xFE50 && code <= 0xFEA0);
}

// These codes keep a position in the table, so index lookups and is_big5_char accept them, but the
// entry there is kWyrNoChar and converting them fails.
const std::set<unsigned> kBig5NoChar = {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE, 0xC7FD, 0xC7FE};

// Converts one code with the given single-character converter, which returns the number of bytes
// written or a negative value. A failure becomes an empty string, which cannot equal the reference
// text of a real character.
std::string our_utf8(int (*to_utf8)(const char*, char*), unsigned code) {
  char buf[4] = {};
  std::string bytes = code_bytes(code);
  int n = to_utf8(bytes.c_str(), buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

TEST(CharsetGbkTable, EveryEntryMatchesIconvBothWays) {
  int checked = 0;
  for (int pos = 0; pos < kWyrGbkTableSize; ++pos) {
    unsigned code = wyr_get_gbk_char_value(pos);
    // Position to code and back must be the identity. This is checked before the skip below, so
    // overridden codes are covered for their position even though their character is not compared.
    ASSERT_EQ(wyr_get_gbk_char_index(static_cast<uint16_t>(code)), pos) << std::hex << code;
    ASSERT_TRUE(is_gbk_char(static_cast<uint16_t>(code)));
    if (gbk_overridden(code))
      continue;
    std::string want;
    ASSERT_TRUE(iconv_convert("GBK", "UTF-8", code_bytes(code), &want)) << std::hex << code;
    ASSERT_EQ(our_utf8(wyr_gbk_2_utf8_char, code), want) << std::hex << code;
    // Back from UTF-8: ours and glibc's agree on the code.
    char back[2] = {};
    // This direction reports success as 0, not as a byte count, because a GBK code is two bytes
    // long in every case.
    ASSERT_EQ(wyr_utf8_2_gbk_char(want.c_str(), back), 0) << std::hex << code;
    ASSERT_EQ(std::string(back, 2), code_bytes(code));
    std::string glibc_back;
    ASSERT_TRUE(iconv_convert("UTF-8", "GBK", want, &glibc_back));
    ASSERT_EQ(glibc_back, code_bytes(code));
    ++checked;
  }
  // Guards against a loop that skips too much: exactly the 5 codes D7FA to D7FE and the 80 from
  // FE50 to FEA0 may go unchecked.
  EXPECT_EQ(checked, kWyrGbkTableSize - 5 - 80);
}

// Walks each lead from 81 to FE with all 256 trails and splits the codes into those with a
// position, which are counted, and those without, which glibc must refuse too.
TEST(CharsetGbkTable, CodesOutsideTheTableHaveNoCharacterInIconvEither) {
  int in_table = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x00; trail <= 0xFF; ++trail) {
      unsigned code = (lead << 8) | trail;
      int index = wyr_get_gbk_char_index(static_cast<uint16_t>(code));
      if (index >= 0) {
        ++in_table;
        continue;
      }
      EXPECT_FALSE(is_gbk_char(static_cast<uint16_t>(code)));
      std::string out;
      // glibc reads a byte below 0x80 after a lead as a separate character, so only
      // real trail bytes say anything here.
      if (trail >= 0x40) {
        EXPECT_FALSE(iconv_convert("GBK", "UTF-16LE", code_bytes(code), &out)) << std::hex << code;
      }
    }
  }
  // The counts agree only if the index function neither misses a table entry nor gives a position
  // to a code that should have none.
  EXPECT_EQ(in_table, kWyrGbkTableSize);
}

TEST(CharsetBig5Table, EveryEntryMatchesIconvBothWays) {
  // Some characters sit at two positions in Big5. The walk goes upwards and emplace does not
  // overwrite, so the lowest position is the one kept.
  std::map<uint16_t, int> first_position;  // code point -> first table position holding it
  for (int pos = 0; pos < kWyrBig5TableSize; ++pos) {
    uint16_t cp = wyr_get_big5_unicode_char_value(pos);
    if (cp != kWyrNoChar)
      first_position.emplace(cp, pos);
  }
  for (int pos = 0; pos < kWyrBig5TableSize; ++pos) {
    unsigned code = wyr_get_big5_char_value(pos);
    ASSERT_EQ(wyr_get_big5_char_index(static_cast<uint16_t>(code)), pos) << std::hex << code;
    ASSERT_TRUE(is_big5_char(static_cast<uint16_t>(code)));
    // glibc is not asked about these, since the table has no character to compare; their position
    // was checked just above.
    if (kBig5NoChar.count(code) != 0)
      continue;
    std::string want;
    ASSERT_TRUE(iconv_convert("BIG5", "UTF-8", code_bytes(code), &want)) << std::hex << code;
    ASSERT_EQ(our_utf8(wyr_big5_2_utf8_char, code), want) << std::hex << code;
    // Back from UTF-8 to the first code in table order holding the point, which glibc
    // reads back as the same point.
    char back[2] = {};
    ASSERT_EQ(wyr_utf8_2_big5_char(want.c_str(), back), 0);
    uint16_t cp = wyr_get_big5_unicode_char_value(pos);
    // The casts matter where char is signed: a byte such as A4 would otherwise extend to a
    // negative number and spoil the code. With them, A4 and 40 combine to A440.
    unsigned back_code = (static_cast<unsigned char>(back[0]) << 8) | static_cast<unsigned char>(back[1]);
    // For a character held twice the code that comes back may differ from the one that went in, so
    // positions are compared and not codes. at() finds each point here, because the first loop
    // entered all but kWyrNoChar.
    ASSERT_EQ(wyr_get_big5_char_index(static_cast<uint16_t>(back_code)), first_position.at(cp));
    std::string again;
    ASSERT_TRUE(iconv_convert("BIG5", "UTF-8", std::string(back, 2), &again));
    ASSERT_EQ(again, want);
  }
}

// Entries that differ from glibc on purpose; the conversions of a code with no
// character must fail.
struct ExceptionCase {
  bool big5;
  unsigned code;
  uint16_t code_point;  // kWyrNoChar: no character
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << (c.big5 ? "Big5 " : "GBK ") << "0x" << std::hex << std::uppercase << static_cast<unsigned>(c.code) << std::dec; }

// The FE samples fit one run of private-use points: FE50 is E815, and FE7E, 2E further on, is
// E843. FE7F is no code and FE80 is a question mark, so the run resumes at FE81 with E844 and
// reaches E863 at FEA0, 1F later.
const ExceptionCase kExceptions[] = {
    {false, 0xD7FA, kWyrNoChar}, {false, 0xD7FE, kWyrNoChar},
    {false, 0xFE50, 0xE815},     {false, 0xFE7E, 0xE843},
    {false, 0xFE80, 0x003F},     {false, 0xFE81, 0xE844},
    {false, 0xFEA0, 0xE863},     {true, 0xA15A, kWyrNoChar},
    {true, 0xA1C3, kWyrNoChar},  {true, 0xA1C5, kWyrNoChar},
    {true, 0xA1FE, kWyrNoChar},  {true, 0xA240, kWyrNoChar},
    {true, 0xA2CC, kWyrNoChar},  {true, 0xA2CE, kWyrNoChar},
    {true, 0xC7FD, kWyrNoChar},  {true, 0xC7FE, kWyrNoChar},
};

class CharsetTableException : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(CharsetTableException, FollowsOurTableNotGlibc) {
  const ExceptionCase& c = GetParam();
  std::string bytes = code_bytes(c.code);
  uint16_t cp = 0;
  char utf8[4] = {};
  // The code-point converters answer 0 or -1 and deliver the point through cp, while the UTF-8
  // ones below answer with the byte count, so the two results are checked differently.
  int rc = c.big5 ? wyr_big5_2_unicode_char(bytes.c_str(), &cp) : wyr_gbk_2_unicode_char(bytes.c_str(), &cp);
  int n = c.big5 ? wyr_big5_2_utf8_char(bytes.c_str(), utf8) : wyr_gbk_2_utf8_char(bytes.c_str(), utf8);
  // A code with no character still is a character for the guess.
  EXPECT_TRUE(c.big5 ? is_big5_char(static_cast<uint16_t>(c.code)) : is_gbk_char(static_cast<uint16_t>(c.code)));
  // All Big5 cases in the list end here. What follows converts back through GBK only, so a Big5
  // case that has a character would need a way back of its own.
  if (c.code_point == kWyrNoChar) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(n, -1);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(cp, c.code_point);
  // U+003F is ASCII and takes one byte; the private-use points, all above U+07FF, take three.
  EXPECT_EQ(n, c.code_point < 0x80 ? 1 : 3);
  // The private-use points lead back to their codes; U+003F has no GBK code at all.
  char back[2] = {};
  if (c.code_point >= 0x80) {
    ASSERT_EQ(wyr_unidoe_2_gbk_char(c.code_point, back), 0);
    EXPECT_EQ(std::string(back, 2), bytes);
  } else {
    EXPECT_EQ(wyr_unidoe_2_gbk_char(c.code_point, back), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CharsetTableException, ::testing::ValuesIn(kExceptions));

struct IndexCase {
  bool big5;
  unsigned code;
  int index;  // -1: not in the table
};
// Ends by going back to decimal, since the stream would otherwise stay in hexadecimal for whatever
// is printed next.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << (c.big5 ? "Big5 " : "GBK ") << "0x" << std::hex << std::uppercase << static_cast<unsigned>(c.code) << std::dec; }

// A full GBK row has 190 codes: trails 40 to 7E give 63 and 80 to FE give 127, so 8180 is 63 and
// 8240 is 190. The 32 rows 81 to A0 make 6080, the position of A1A1. Rows A1 to A7 are shorter,
// and their sizes are the summands for A840. Rows AA to AF and F8 to FE stop at trail A0 with 96
// codes each: AA40 at 6948 plus 6 * 96 gives 7524 for B040, and F840 at 21204 plus 7 * 96 - 1
// gives 21875, the last entry.
const IndexCase kIndexCases[] = {
    {false, 0x8140, 0},       {false, 0x817E, 62},      {false, 0x817F, -1},   {false, 0x8180, 63},
    {false, 0x81FE, 189},     {false, 0x81FF, -1},      {false, 0x8240, 190},  {false, 0xA1A1, 6080},
    {false, 0xA140, -1},      {false, 0xA2AB, -1},      {false, 0xA840, 6080 + 94 + 82 + 94 + 83 + 86 + 67 + 66},
    {false, 0xAA40, 6948},    {false, 0xAAA1, -1},      {false, 0xB0A1, 7524 + 96},
    {false, 0xF840, 21204},   {false, 0xFEA0, 21875},   {false, 0xFEA1, -1},   {false, 0x8040, -1},
    {false, 0xFF40, -1},      {false, 0x8130, -1},      {true, 0xA140, 0},     {true, 0xA17E, 62},
    {true, 0xA180, -1},       {true, 0xA1A1, 63},       {true, 0xA3BF, 407},   {true, 0xA3C0, -1},
    {true, 0xA3FE, -1},       {true, 0xA440, 408},      {true, 0xC7FE, 408 + 35 * 157 + 156},
    {true, 0xC840, -1},       {true, 0xC940, 408 + 36 * 157}, {true, 0xF9D5, 13711},
    {true, 0xF9D6, -1},       {true, 0xFA40, -1},       {true, 0xA040, -1},
};

class CharsetTableIndex : public ::testing::TestWithParam<IndexCase> {};

// Big5 rows have 157 codes, 63 with trails 40 to 7E and 94 with A1 to FE. A3BF is 2 * 157 + 63 +
// 30 = 407, the last of its row, so A440 follows at 408. Row C8 is empty, which puts C940 just 36
// rows after A440, at 6060. F9D5 is then 6060 + 48 * 157 + 63 + 52 = 13711, where the table ends.
TEST_P(CharsetTableIndex, PositionFollowsFromLeadAndTrail) {
  const IndexCase& c = GetParam();
  auto code = static_cast<uint16_t>(c.code);
  int index = c.big5 ? wyr_get_big5_char_index(code) : wyr_get_gbk_char_index(code);
  EXPECT_EQ(index, c.index) << std::hex << c.code;
  // Codes without a position have nothing to look up in reverse; for the others the code must come
  // back unchanged.
  if (c.index >= 0) {
    EXPECT_EQ(c.big5 ? wyr_get_big5_char_value(index) : wyr_get_gbk_char_value(index), c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CharsetTableIndex, ::testing::ValuesIn(kIndexCases));

TEST(CharsetTable, LookupsBeyondTheTableAnswerNone) {
  // -1 and the table size are the nearest positions off either end, where a wrong bound check
  // would read outside the array.
  EXPECT_EQ(wyr_get_gbk_char_value(-1), kWyrNoChar);
  EXPECT_EQ(wyr_get_gbk_char_value(kWyrGbkTableSize), kWyrNoChar);
  EXPECT_EQ(wyr_get_gbk_unicode_char_value(kWyrGbkTableSize), kWyrNoChar);
  EXPECT_EQ(wyr_get_big5_char_value(kWyrBig5TableSize), kWyrNoChar);
  EXPECT_EQ(wyr_get_big5_unicode_char_value(-1), kWyrNoChar);
  // Code points below U+0080 and the "none" value have no double-byte code.
  EXPECT_EQ(wyr_get_gbk_unicode_char_index(0x41), -1);
  EXPECT_EQ(wyr_get_gbk_unicode_char_index(kWyrNoChar), -1);
  EXPECT_EQ(wyr_get_big5_unicode_char_index(0x7F), -1);
  char out[2];
  EXPECT_EQ(wyr_unidoe_2_gbk_char(kWyrNoChar, out), -1);
  EXPECT_EQ(wyr_unidoe_2_gbk_char(0x0E01, out), -1);  // Thai: not in GBK
}

TEST(CharsetTable, NoEntryIsASurrogate) {
  // Entries are encoded one at a time, so a surrogate would come out as a three-byte form that
  // UTF-8 forbids.
  for (int i = 0; i < kWyrGbkTableSize; ++i)
    ASSERT_FALSE(kWyrGbkTable[i] >= 0xD800 && kWyrGbkTable[i] <= 0xDFFF) << i;
  for (int i = 0; i < kWyrBig5TableSize; ++i)
    ASSERT_FALSE(kWyrBig5Table[i] >= 0xD800 && kWyrBig5Table[i] <= 0xDFFF) << i;
}

struct TypeCase {
  unsigned code;
  int type;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << "0x" << std::hex << std::uppercase << static_cast<unsigned>(c.code) << std::dec; }

// The list sits on the edges of the classes. A995 and A996, like FEA0 and FEA1, are neighbours of
// which only the first is valid. D8A0 is first level although its trail is below A1, while B040,
// also with a low trail, is an extension code.
const TypeCase kTypeCases[] = {
    {0x8140, GBK_CHAR_EXT_LOW},  {0xA0FE, GBK_CHAR_EXT_LOW},   {0x8130, GBK_CHAR_INVALID},
    {0x81FF, GBK_CHAR_INVALID},  {0xB0A1, GBK_CHAR_LEVEL1},    {0xD8A0, GBK_CHAR_LEVEL1},
    {0xD9A1, GBK_CHAR_LEVEL2},   {0xF7FE, GBK_CHAR_LEVEL2},    {0xB040, GBK_CHAR_EXT_HIGH},
    {0xFEA0, GBK_CHAR_EXT_HIGH}, {0xA1A1, GBK_CHAR_SYMBOL},    {0xA9EF, GBK_CHAR_SYMBOL},
    {0xA840, GBK_CHAR_SYMBOL_EXT}, {0xA995, GBK_CHAR_SYMBOL_EXT}, {0xA996, GBK_CHAR_INVALID},
    {0xA1F0, GBK_CHAR_INVALID},  {0xFEA1, GBK_CHAR_INVALID},   {0x4141, GBK_CHAR_INVALID},
};

class CharsetGbkType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CharsetGbkType, ClassFromLeadAndTrail) {
  EXPECT_EQ(wyr_get_gbk_type(static_cast<uint16_t>(GetParam().code)), GetParam().type) << std::hex << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(All, CharsetGbkType, ::testing::ValuesIn(kTypeCases));

// The mask separates codes that are merely valid from common ones: both groups of extension
// ideographs are valid GBK and still fall outside it.
TEST(CharsetGbkType, CommonAndFirstLevelMasks) {
  EXPECT_TRUE(wyr_is_gbk_type(GBK_CHAR_LEVEL1, kGbkCommonMask));
  EXPECT_TRUE(wyr_is_gbk_type(GBK_CHAR_LEVEL2, kGbkCommonMask));
  EXPECT_TRUE(wyr_is_gbk_type(GBK_CHAR_SYMBOL, kGbkCommonMask));
  EXPECT_FALSE(wyr_is_gbk_type(GBK_CHAR_EXT_LOW, kGbkCommonMask));
  EXPECT_FALSE(wyr_is_gbk_type(GBK_CHAR_EXT_HIGH, kGbkCommonMask));
  EXPECT_FALSE(wyr_is_gbk_type(GBK_CHAR_INVALID, kGbkCommonMask));
}

TEST(CharsetSearch, BinaryLinearAndPartial) {
  // The search takes the array, the key and the number of entries, and answers with a position or
  // -1. The keys hit both ends, then a gap: 10 would lie between 9 and 12. With no entries even a
  // key that is stored is not found.
  const uint16_t sorted[] = {3, 5, 9, 12, 40};
  EXPECT_EQ(wyr_binary_search(sorted, 3, 5), 0);
  EXPECT_EQ(wyr_binary_search(sorted, 40, 5), 4);
  EXPECT_EQ(wyr_binary_search(sorted, 10, 5), -1);
  EXPECT_EQ(wyr_binary_search(sorted, 3, 0), -1);
  // The entries other than FFFF ascend, but the holes do not, so a plain binary search could turn
  // the wrong way when its middle lands on one. The keys lie next to holes and between them.
  const uint16_t holes[] = {0xFFFF, 2, 0xFFFF, 0xFFFF, 7, 8, 0xFFFF, 20, 0xFFFF};
  for (uint16_t key : {2, 7, 8, 20}) {
    int pos = wyr_binary_search_partial(holes, key, 0, 8);
    ASSERT_GE(pos, 0) << key;
    EXPECT_EQ(holes[pos], key);
  }
  EXPECT_EQ(wyr_binary_search_partial(holes, 9, 0, 8), -1);
  EXPECT_EQ(wyr_binary_search_partial(holes, 20, 0, 6), -1);  // outside the window
  const uint16_t unsorted[] = {9, 1, 9, 4};
  EXPECT_EQ(wyr_one_by_one_search(unsorted, 9, 0, 4), 0);
  // Starting at 1 passes over the 9 at position 0. The answer, 2, counts from the start of the
  // array, not of the searched part.
  EXPECT_EQ(wyr_one_by_one_search(unsorted, 9, 1, 3), 2);
  // The 4 is at position 3, just past what this search covers.
  EXPECT_EQ(wyr_one_by_one_search(unsorted, 4, 0, 3), -1);
}

struct Utf8CharCase {
  uint16_t code_point;
  int length;  // -1: not encoded
  const char* bytes;
};
void PrintTo(const Utf8CharCase& c, std::ostream* os) { *os << "U+" << std::hex << std::uppercase << c.code_point << std::dec; }

// The cases pair up around each change of length: 7F and 80, 7FF and 800. U+07FF shows the split:
// its upper five bits, 1F, go on C0 to make DF and its lower six, 3F, on 80 to make BF. FFE5 is
// the last point encoded; FFE6 is already refused.
const Utf8CharCase kUtf8Chars[] = {
    {0x0041, 1, "A"},           {0x007F, 1, "\x7F"},        {0x0080, 2, "\xC2\x80"},
    {0x07FF, 2, "\xDF\xBF"},    {0x0800, 3, "\xE0\xA0\x80"}, {0x4E2D, 3, "\xE4\xB8\xAD"},
    {0xFFE5, 3, "\xEF\xBF\xA5"}, {0xFFE6, -1, ""},           {0xFFFF, -1, ""},
};

class CharsetUtf8Char : public ::testing::TestWithParam<Utf8CharCase> {};

TEST_P(CharsetUtf8Char, EncodesAndReadsBack) {
  const Utf8CharCase& c = GetParam();
  // Filled with 'x' so that a zero found after a short form must have been written by the call.
  char out[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(wyr_unicode_to_uft8(c.code_point, out), c.length);
  if (c.length < 0)
    return;
  EXPECT_EQ(std::string(out, static_cast<size_t>(c.length)), c.bytes);
  if (c.length < 3) {
    EXPECT_EQ(out[c.length], 0);  // the short forms are terminated
  }
  EXPECT_EQ(wyr_uft8_to_unicode(c.bytes), c.code_point);
}

INSTANTIATE_TEST_SUITE_P(All, CharsetUtf8Char, ::testing::ValuesIn(kUtf8Chars));

TEST(CharsetUtf8Char, ReadsLooselyAsDocumented) {
  EXPECT_EQ(wyr_uft8_to_unicode(""), kWyrNoChar);
  EXPECT_EQ(wyr_uft8_to_unicode("\xF0\x9F\x98\x80"), kWyrNoChar);  // four-byte forms
  // The string ends where the third byte should be, so E4 is taken as a two-byte lead: its low
  // five bits are 4, and with 38 from B8 the result is 0x138.
  EXPECT_EQ(wyr_uft8_to_unicode("\xE4\xB8"), (0x04u << 6) | 0x38u);  // cut short: read as two
  EXPECT_EQ(wyr_uft8_to_unicode("\xC3"), 0xC3);                       // no second byte: its own value
  EXPECT_EQ(wyr_uft8_to_unicode("\xA9"), 0xA9);                       // a lone continuation byte
}
