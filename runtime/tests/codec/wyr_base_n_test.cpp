#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "runtime/codec/wyr_base_n.h"

namespace {

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string encode64(const std::string& data) {
  std::string out((data.size() + 2) / 3 * 4 + 1, 'x');
  EXPECT_EQ(wyr_base64_encode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()),
                              &out[0]),
            0);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

}  // namespace

struct Base16Case {
  const char* text;
  uint32_t capacity;
  int rc;
  std::vector<uint8_t> bytes;
};

const Base16Case kBase16Cases[] = {
    {"0aFf", 2, 0, {0x0A, 0xFF}},
    {"00112233", 4, 0, {0x00, 0x11, 0x22, 0x33}},
    {":@", 1, 0, {0x99}},           // the characters between '9' and 'A' give 9
    {"0G", 1, -1, {}},              // a G anywhere fails
    {"G0", 1, -1, {}},
    {"0a/", 2, -1, {}},             // below '0'
    {"0aFf", 1, -1, {}},            // capacity below length / 2
    {"0aF", 1, -1, {}},             // an odd length needs room for its last half byte
    {"0aF", 2, 0, {0x0A, 0xF0}},
};

class Base16 : public ::testing::TestWithParam<Base16Case> {};

TEST_P(Base16, Decodes) {
  const Base16Case& c = GetParam();
  std::vector<uint8_t> out(c.capacity + 4, 0xEE);
  ASSERT_EQ(wyr_decode_base16(c.text, static_cast<uint32_t>(strlen(c.text)), out.data(), c.capacity), c.rc);
  if (c.rc != 0) return;
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.bytes.size())), c.bytes);
  EXPECT_EQ(out[c.capacity], 0xEE);  // nothing written past the capacity
}

INSTANTIATE_TEST_SUITE_P(All, Base16, ::testing::ValuesIn(kBase16Cases));

struct Base32Case {
  const char* text;
  uint32_t capacity;
  int rc;
  const char* bytes;  // expected output as text
};

const Base32Case kBase32Cases[] = {
    {"MZXW6YTB", 5, 0, "fooba"},
    {"mzxw6ytb", 5, 0, "fooba"},    // either case
    {"MZXW6YTBOI", 6, 0, "foobar"},  // a partial last group keeps its whole bytes
    {"MZXW6YT=", 5, -1, ""},         // an "=" anywhere fails
    {"MZXW6YT1", 5, -1, ""},         // 1 is not in the alphabet
    {"MZXW6YTB", 4, -1, ""},         // capacity below length * 5 / 8
};

class Base32 : public ::testing::TestWithParam<Base32Case> {};

TEST_P(Base32, Decodes) {
  const Base32Case& c = GetParam();
  std::vector<uint8_t> out(c.capacity + 1, 0);
  ASSERT_EQ(wyr_decode_base32(c.text, static_cast<uint32_t>(strlen(c.text)), out.data(), c.capacity), c.rc);
  if (c.rc != 0) return;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), strlen(c.bytes)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(All, Base32, ::testing::ValuesIn(kBase32Cases));

TEST(Base32, ThirtyTwoCharactersGiveTwentyBytes) {
  std::string data = random_bytes(20, 7);
  if (!fsys_have_tool("base32")) GTEST_SKIP() << "no base32 tool";
  FsysTempDir dir;
  fsys_write_file(dir.file("in"), data);
  bool ok = false;
  std::string text = fsys_run("base32 -w0 " + dir.file("in"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(text.size(), 32u);
  uint8_t out[20];
  ASSERT_EQ(wyr_decode_base32(text.data(), 32, out, sizeof out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 20), data);
}

TEST(Base64, EncodesLikeTheBase64ToolAtEveryLengthRemainder) {
  if (!fsys_have_tool("base64")) GTEST_SKIP() << "no base64 tool";
  FsysTempDir dir;
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 3001u, 70000u}) {
    std::string data = random_bytes(n, static_cast<uint32_t>(n));
    fsys_write_file(dir.file("in"), data);
    bool ok = false;
    std::string expected = fsys_run("base64 -w0 " + dir.file("in"), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(encode64(data), expected) << n;
  }
}

TEST(Base64, DecodesTheBase64ToolsOutputBeyond2047Characters) {
  if (!fsys_have_tool("base64")) GTEST_SKIP() << "no base64 tool";
  FsysTempDir dir;
  for (size_t n : {1u, 2u, 3u, 1535u, 1536u, 100000u}) {
    std::string data = random_bytes(n, static_cast<uint32_t>(n + 1));
    fsys_write_file(dir.file("in"), data);
    bool ok = false;
    std::string text = fsys_run("base64 -w0 " + dir.file("in"), &ok);
    ASSERT_TRUE(ok);
    std::vector<uint8_t> out(text.size(), 0xEE);
    int32_t count = 0;
    ASSERT_EQ(wyr_base64_decode(text.c_str(), out.data(), &count), 0) << n;
    EXPECT_EQ(count, static_cast<int32_t>(n + 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), data);
    EXPECT_EQ(out[n], 0);
  }
}

struct Base64DecodeCase {
  const char* text;
  int rc;
  const char* bytes;
  int32_t count;
};

const Base64DecodeCase kBase64DecodeCases[] = {
    {"YWJj", 0, "abc", 4},
    {"YWI=", 0, "ab", 3},
    {"YQ==", 0, "a", 2},
    {"YQ", 0, "a", 2},            // padding may be left out
    {"YWI", 0, "ab", 3},
    {"", 0, "", 1},
    {"YWJj\n", 0, "abc", 4},      // a closing line break is not part of the text
    {"Pz8/", 0, "???", 4},        // a text that ends in '/' keeps its last byte
    {"YW=j", -1, "", 0},          // '=' inside a group
    {"YWJjY", -1, "", 0},         // one character too many
    {"YWJ*", -1, "", 0},          // outside the alphabet
    {"YQ===", -1, "", 0},
};

class Base64Decode : public ::testing::TestWithParam<Base64DecodeCase> {};

TEST_P(Base64Decode, Decodes) {
  const Base64DecodeCase& c = GetParam();
  std::vector<uint8_t> out(strlen(c.text) + 1, 0xEE);
  int32_t count = -7;
  ASSERT_EQ(wyr_base64_decode(c.text, out.data(), &count), c.rc);
  if (c.rc != 0) return;
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), strlen(c.bytes)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(All, Base64Decode, ::testing::ValuesIn(kBase64DecodeCases));

TEST(Base64, DecoderRefusesTextsLongerThanTheSettingsFileLimit) {
  std::string text(WYR_BASE64_DECODE_MAX_TEXT + 4, 'A');
  std::vector<uint8_t> out(text.size());
  EXPECT_EQ(wyr_base64_decode(text.c_str(), out.data(), nullptr), -1);
  text.resize(WYR_BASE64_DECODE_MAX_TEXT);
  EXPECT_EQ(wyr_base64_decode(text.c_str(), out.data(), nullptr), 0);
  EXPECT_EQ(wyr_base64_decode(nullptr, out.data(), nullptr), -1);
}

TEST(Base64, RoundTripsEveryLength) {
  for (size_t n = 0; n < 200; ++n) {
    std::string data = random_bytes(n, static_cast<uint32_t>(n * 31));
    std::string text = encode64(data);
    std::vector<uint8_t> out(text.size() + 1, 0);
    int32_t count = 0;
    ASSERT_EQ(wyr_base64_decode(text.c_str(), out.data(), &count), 0);
    ASSERT_EQ(count, static_cast<int32_t>(n + 1));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), data);
  }
}

struct LinkCase {
  const char* text;
  int rc;
  const char* bytes;
  int32_t count;
};

const LinkCase kLinkCases[] = {
    {"QUFodHRwOi8vYS9aWg==", 0, "AAhttp://a/ZZ", 14},
    {"QUFodHRwOi8vYS9aWg==/", 0, "AAhttp://a/ZZ", 14},  // the '/' a browser appends
    {"YWJj", 0, "abc", 4},
    {"YW*j", 0, "a`#", 4},                          // outside the alphabet counts as 0
    {"YWJ", 0, "ab", 3},
};

class LinkDecode : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkDecode, Decodes) {
  const LinkCase& c = GetParam();
  std::vector<uint8_t> out(strlen(c.text) + 1, 0);
  int32_t count = 0;
  ASSERT_EQ(wyr_base64_decode_link(c.text, out.data(), &count), c.rc);
  if (c.rc != 0) return;
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(All, LinkDecode, ::testing::ValuesIn(kLinkCases));

TEST(LinkDecode, RefusesLinksLongerThan2047Characters) {
  std::string text(2048, 'A');
  std::vector<uint8_t> out(text.size(), 0);
  EXPECT_EQ(wyr_base64_decode_link(text.c_str(), out.data(), nullptr), -1);
  text.resize(2047);
  EXPECT_EQ(wyr_base64_decode_link(text.c_str(), out.data(), nullptr), 0);
  EXPECT_EQ(wyr_base64_decode_link(nullptr, out.data(), nullptr), -1);
}
