// The ed2k link parser over a table of links: the published form and its "%7C" form,
// the size and hash limits, the optional fields, names that must become one safe
// file name, and the source list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/task_manager/kinds/velmorae_link.h"

namespace {

// The first 16 digits are upper case and the last 16 lower case, and both halves spell the same
// eight bytes. One comparison of the decoded hash therefore covers both letter cases.
const std::string kHash = "0123456789ABCDEF0123456789abcdef";
const std::string kPart = "FEDCBA9876543210FEDCBA9876543210";
// This is the whole Base32 alphabet, so each letter is decoded at least once. '1' is not in it,
// which is what the bad-letter row relies on.
const std::string kAich = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";  // 32 Base32 characters, 20 bytes

std::string Link(const std::string& name, const std::string& size, const std::string& hash = kHash,
                 const std::string& tail = "/") {
  return "ed2k://|file|" + name + "|" + size + "|" + hash + "|" + tail;
}

// One row of the table. When rc is not 0 the test returns before it reads the remaining columns,
// so their values in refused rows mean nothing.
struct LinkCase {
  // Becomes the suffix of the gtest name, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  std::string link;
  int rc;
  std::string fileName;  // expected when rc is 0
  uint64_t size;
  size_t peers;
  // Sixteen bytes for each part hash, so two parts give 32. Zero also demands that the part
  // pointer is null.
  uint32_t partBytes;
  size_t sourceBytes;
};

const std::string kLongUtf8(150, 'x');  // prefix; the name below is 150 + 3 x 60 bytes

// Must stay below the strings above, because the rows are built from them and globals in one file
// are constructed in order of definition. The size limit is 256 x 2^30 = 274877906944, which has
// twelve digits; "0000000000001" is refused for its length although its value is 1. In the row of
// bad sources only the last of seven entries counts, so peers is 1. "../../etc/passwd" shows both
// name rules: slashes become '_' and the leading dots go, which leaves "_.._etc_passwd".
const LinkCase kLinks[] = {
    {"published_form", Link("ubuntu.iso", "1474873344"), 0, "ubuntu.iso", 1474873344, 0, 0, 0},
    {"percent_7C_form", "ed2k://%7Cfile%7Cubuntu.iso%7C1474873344%7C" + kHash + "%7C/", 0, "ubuntu.iso",
     1474873344, 0, 0, 0},
    {"upper_case_words", "ED2K://|FILE|a.avi|5|" + kHash + "|/", 0, "a.avi", 5, 0, 0, 0},
    {"without_closing_field", "ed2k://|file|a.avi|5|" + kHash, 0, "a.avi", 5, 0, 0, 0},
    {"largest_size", Link("a", "274877906944"), 0, "a", 274877906944ULL, 0, 0, 0},
    {"size_zero", Link("a", "0"), -1, "", 0, 0, 0, 0},
    {"size_past_256_GiB", Link("a", "274877906945"), -1, "", 0, 0, 0, 0},
    // Read modulo 2^64 this would be 1.
    {"size_that_wraps", Link("a", "18446744073709551617"), -1, "", 0, 0, 0, 0},
    {"size_with_thirteen_digits", Link("a", "0000000000001"), -1, "", 0, 0, 0, 0},
    {"size_not_decimal", Link("a", "12a"), -1, "", 0, 0, 0, 0},
    {"size_empty", Link("a", ""), -1, "", 0, 0, 0, 0},
    {"hash_31", Link("a", "5", kHash.substr(1)), -1, "", 0, 0, 0, 0},
    {"hash_33", Link("a", "5", kHash + "0"), -1, "", 0, 0, 0, 0},
    // The hexadecimal decoder alone would take ':' to '@' as digits.
    {"hash_with_colon", Link("a", "5", kHash.substr(1) + ":"), -1, "", 0, 0, 0, 0},
    {"hash_with_at", Link("a", "5", "@" + kHash.substr(1)), -1, "", 0, 0, 0, 0},
    {"four_fields", "ed2k://|file|a|5", -1, "", 0, 0, 0, 0},
    {"other_scheme", "ed2x://|file|a|5|" + kHash + "|/", -1, "", 0, 0, 0, 0},
    {"not_a_file_link", "ed2k://|server|a|5|" + kHash + "|/", -1, "", 0, 0, 0, 0},
    {"plain_url", "http://example.com/a.iso", -1, "", 0, 0, 0, 0},
    // Optional fields.
    {"aich_hash", Link("a", "5", kHash, "h=" + kAich + "|/"), 0, "a", 5, 0, 0, 0},
    {"aich_hash_lower_case", Link("a", "5", kHash, "h=abcdefghijklmnopqrstuvwxyz234567|/"), 0, "a", 5, 0, 0, 0},
    {"aich_hash_31", Link("a", "5", kHash, "h=" + kAich.substr(1) + "|/"), -1, "", 0, 0, 0, 0},
    {"aich_hash_33", Link("a", "5", kHash, "h=" + kAich + "A|/"), -1, "", 0, 0, 0, 0},
    {"aich_hash_bad_letter", Link("a", "5", kHash, "h=" + kAich.substr(1) + "1|/"), -1, "", 0, 0, 0, 0},
    {"two_parts", Link("a", "20000000", kHash, "p=" + kPart + ":" + kHash + "|/"), 0, "a", 20000000, 0, 32, 0},
    {"part_33", Link("a", "5", kHash, "p=" + kPart + "0|/"), -1, "", 0, 0, 0, 0},
    {"part_31", Link("a", "5", kHash, "p=" + kPart + ":" + kPart.substr(1) + "|/"), -1, "", 0, 0, 0, 0},
    {"part_with_at", Link("a", "5", kHash, "p=@" + kPart.substr(1) + "|/"), -1, "", 0, 0, 0, 0},
    {"part_empty", Link("a", "5", kHash, "p=|/"), -1, "", 0, 0, 0, 0},
    {"source_text", Link("a", "5", kHash, "s=http://mirror.example/a|/"), 0, "a", 5, 0, 0, 23},
    {"source_text_cut", Link("a", "5", kHash, "s=" + std::string(3000, 'x') + "|/"), 0, "a", 5, 0, 0, 2051},
    {"sources_two_good_one_without_colon",
     Link("a", "5", kHash, "sources,1.2.3.4:4662,nocolon,5.6.7.8:80|/"), 0, "a", 5, 2, 0, 0},
    {"sources_bad_entries_skipped",
     Link("a", "5", kHash, "sources,999.1.1.1:80,1.2.3.4:0,1.2.3.4:65536,1.2.3.4:80x,1.2.3.4:,x:1,9.9.9.9:65535|/"), 0,
     "a", 5, 1, 0, 0},
    // The fixed fields are never taken for optional ones.
    {"name_like_a_part_field", Link("p=1.avi", "5"), 0, "p=1.avi", 5, 0, 0, 0},
    {"name_like_a_sources_field", Link("sources,1.2.3.4:80", "5"), 0, "sources,1.2.3.4_80", 5, 0, 0, 0},
    {"name_like_a_hash_field", Link("h=x", "5"), 0, "h=x", 5, 0, 0, 0},
    // Names become one safe file name.
    {"name_decoded", Link("a%20b.txt", "5"), 0, "a b.txt", 5, 0, 0, 0},
    {"name_plus_is_blank", Link("a+b.txt", "5"), 0, "a b.txt", 5, 0, 0, 0},
    {"name_utf8", Link("%E4%B8%AD%E6%96%87.mkv", "5"), 0, "\xE4\xB8\xAD\xE6\x96\x87.mkv", 5, 0, 0, 0},
    {"name_climbing_folders", Link("..%2F..%2Fetc%2Fpasswd", "5"), 0, "_.._etc_passwd", 5, 0, 0, 0},
    {"name_dot_dot", Link("..", "5"), 0, "", 5, 0, 0, 0},
    {"name_with_nul_and_controls", Link("a%00b%0Ac", "5"), 0, "a_b_c", 5, 0, 0, 0},
    {"name_with_blanks", Link("  two  words  ", "5"), 0, "  two  words  ", 5, 0, 0, 0},
};

class VelmoraeLink : public ::testing::TestWithParam<LinkCase> {};
TEST_P(VelmoraeLink, Parses) {
  const LinkCase& c = GetParam();
  // The parser is handed a writable pointer and the table is const, so each row is parsed from its
  // own copy, with the terminator added by hand.
  std::vector<char> buf(c.link.begin(), c.link.end());
  buf.push_back('\0');
  tagVELMORAE_LINK_INFO info;
  // Filled with a non-zero pattern so that a field the parser forgets to set shows up as garbage.
  // With zeros, the null and empty checks below would pass even if nothing had been written.
  std::memset(&info, 0x5A, sizeof(info));
  const int rc = velmorae_extract_link(buf.data(), &info);
  ASSERT_EQ(rc, c.rc);
  if (rc != 0) {
    // A refused link leaves nothing allocated behind.
    EXPECT_EQ(info._part_hashes, nullptr);
    // Reading the size is meaningful only because the parser has to set up the list even for a
    // link it refuses; otherwise this would read the fill pattern.
    EXPECT_EQ(list_size(&info._peer_addrs), 0u);
    return;
  }
  EXPECT_EQ(std::string(info._file_name), c.fileName);
  EXPECT_EQ(info._file_size, c.size);
  // One constant serves all accepted rows, since each of them carries kHash.
  const uint8_t hash[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(info._ed2k_hash, hash, 16), 0);
  EXPECT_EQ(list_size(&info._peer_addrs), c.peers);
  EXPECT_EQ(info._part_hash_len, c.partBytes);
  // The pointer and the length must agree: no part hashes means null, not an empty allocation.
  EXPECT_EQ(info._part_hashes != nullptr, c.partBytes != 0);
  EXPECT_EQ(std::strlen(info._source_text), c.sourceBytes);
  velmorae_release_link_info(&info);
}
INSTANTIATE_TEST_SUITE_P(Table, VelmoraeLink, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts all four optional fields into one link, which the table never does, and checks the decoded
// values where the table checks only sizes and counts.
TEST(VelmoraeLinkFields, ValuesOfTheOptionalFields) {
  std::string link = Link("a", "5", kHash,
                          "h=" + kAich + "|p=" + kPart + ":" + kHash + "|s=src|sources,1.2.3.4:4662,10.0.0.1:80|/");
  tagVELMORAE_LINK_INFO info;
  ASSERT_EQ(velmorae_extract_link(link.data(), &info), 0);
  // Base32 "ABCDEFGH" is 00 44 32 14 C7.
  const uint8_t aich[5] = {0x00, 0x44, 0x32, 0x14, 0xC7};
  // Eight letters of five bits make 40 bits, so only the first five of the 20 bytes are compared.
  EXPECT_EQ(std::memcmp(info._hash, aich, 5), 0);
  ASSERT_EQ(info._part_hash_len, 32u);
  EXPECT_EQ(info._part_hashes[0], 0xFE);
  // Part hashes lie back to back, 16 bytes each, in link order: index 0 is the first byte of kPart
  // and index 16 the first byte of kHash.
  EXPECT_EQ(info._part_hashes[16], 0x01);
  EXPECT_STREQ(info._source_text, "src");
  std::vector<std::pair<uint32_t, uint32_t>> peers;
  for (LIST_NODE* n = LIST_BEGIN(&info._peer_addrs); n != LIST_END(&info._peer_addrs); n = LIST_NEXT(n)) {
    auto* a = static_cast<tagVELMORAE_PEER_ADDR*>(LIST_VALUE(n));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a->_ip);
    peers.emplace_back((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3], a->_port);
  }
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x01020304u, 4662u}, {0x0A000001u, 80u}};
  // The vector comparison also fixes the order: peers stay in the order of the link.
  EXPECT_EQ(peers, want);
  velmorae_release_link_info(&info);
  // Release must clear the pointer as well as free the memory, so that no stale pointer is left in
  // the struct.
  EXPECT_EQ(info._part_hashes, nullptr);
}

// With ".mkv" the decoded name is 334 bytes, too long to be kept whole, so the parser has to cut
// it.
TEST(VelmoraeLinkFields, LongNameIsCutWhereACharacterStarts) {
  // 150 ASCII bytes and 60 three-byte characters: 330 bytes.
  std::string name = kLongUtf8;
  for (int i = 0; i < 60; ++i)
    name += "%E4%B8%AD";
  std::string link = Link(name + ".mkv", "5");
  tagVELMORAE_LINK_INFO info;
  ASSERT_EQ(velmorae_extract_link(link.data(), &info), 0);
  const std::string got(info._file_name);
  EXPECT_LE(got.size(), 255u);
  // The lower bound catches a parser that meets the limit by dropping far more of the name than it
  // needs to.
  EXPECT_GT(got.size(), 200u);
  // Every multi-byte character is whole.
  for (size_t i = 0; i < got.size();) {
    const auto c = static_cast<unsigned char>(got[i]);
    // The lead byte gives the length: 0xE4 >> 4 is 14, so three bytes. If the name ended after E4
    // B8, i + 3 would pass the end and the assertion below would fail.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ASSERT_LE(i + len, got.size()) << "a character cut at " << i;
    i += len;
  }
  velmorae_release_link_info(&info);
}

// Only the scheme decides here, in either letter case and only at the very start of the text. A
// server link therefore counts as a link, although the parser refuses links that are not for
// files.
TEST(VelmoraeLinkFields, RealLinksCarryTheEd2kScheme) {
  struct Case {
    std::string url;
    bool link;
  };
  const Case cases[] = {
      {Link("ubuntu.iso", "1474873344"), true},
      {"ED2K://|file|a|5|" + kHash + "|/", true},
      {"ed2k://|server|1.2.3.4|4661|/", true},
      {"http://example.com/ed2k://", false},
      {"ed2kx://|file|a|5|" + kHash + "|/", false},
      {"magnet:?xt=urn:btih:0123", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmorae_is_link_uri(c.url), c.link) << c.url;
}

}  // namespace
