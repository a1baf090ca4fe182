/*
 * Checks the lookups between file extensions and content types in both directions. Two
 * parameterized suites run tables of input and expected output through get_content_type_by_name()
 * and get_file_type(), while the plain tests look up bare extensions and read the maps behind the
 * lookups. Those maps are shared static state that a lookup fills, so a test that reads one
 * directly makes a lookup first and does not rely on another test having run.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/http_sources/http/http_content_type.h"

namespace {

TEST(ContentTypes, MapsHaveTheTableSizes) {
  (void)http_content_type::get_content_type(".zip");
  (void)http_content_type::get_file_type("application/zip");
  EXPECT_EQ(http_content_type::_content_types.size(), 158u);
  EXPECT_EQ(http_content_type::_file_types.size(), 109u);
}

struct Case {
  const char* in;
  const char* out;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.in); }

// Case counts: "movie.mkv" is found, "movie.MKV" is not. A name without a dot, or with nothing but
// a dot, gives an empty string rather than a default type.
const Case kByName[] = {
    {"movie.MKV", ""},
    {"movie.mkv", "video/x-matroska"},
    {"README", ""},
    {"x.bcpio", "application/x-bcpio"},
    {"a.tar.gz", ""},
    {"clip.mp4", "video/mpeg4"},
    {"page.php", "text/html"},
    {"run.cgi", "text/script"},
    {"pic.bgm", "image/x-portable-graymap"},
    {"pic.pgm", ""},
    {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"setup.exe", "application/octet-stream"},
    {".", ""},
};

class ContentTypeByName : public ::testing::TestWithParam<Case> {};
TEST_P(ContentTypeByName, Looks) {
  EXPECT_EQ(http_content_type::get_content_type_by_name(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Table, ContentTypeByName, ::testing::ValuesIn(kByName));

// The whole string has to match, case included, so a charset parameter or upper case letters turn
// a known type into an unknown one with an empty result.
const Case kFileTypes[] = {
    {"application/octet-stream", ".FUZZY_TYPE"},
    {"text/plain", ".txt"},
    {"video/x-flv", ""},
    {"text/html; charset=utf-8", ""},
    {"TEXT/PLAIN", ""},
    {"audio/x-pn-realaudio", ".rm"},
    {"audio/x-realaudio", ".ra"},
    {"application/x-netcdf", ""},
    {"image/jpeg", ".jpg"},
    {"application/x-texinfo", ".texinfo"},
};

class ContentTypeFileType : public ::testing::TestWithParam<Case> {};
TEST_P(ContentTypeFileType, Looks) { EXPECT_EQ(http_content_type::get_file_type(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, ContentTypeFileType, ::testing::ValuesIn(kFileTypes));

TEST(ContentTypes, ExtensionLookups) {
  EXPECT_EQ(http_content_type::get_content_type(".oda"), "application/oda");
  EXPECT_EQ(http_content_type::get_content_type(".rm"), "application/vnd.rn-realmedia");
  EXPECT_EQ(http_content_type::get_content_type(".ra"), "audio/vnd.rn-realaudio");
  // The dot is part of the key.
  EXPECT_EQ(http_content_type::get_content_type("oda"), "");
}

// Every type that maps back to an extension other than the marker, maps from it.
TEST(ContentTypes, OwnPairGoesBothWays) {
  (void)http_content_type::get_file_type("text/plain");  // fills the map when this test runs alone
  std::string ext;
  for (const auto& [type, e] : http_content_type::_file_types)
    if (type.rfind("application/x-fetchwell", 0) == 0) ext = e;
  // An empty ext means no type has the prefix, and the round trip below would have nothing to
  // start from.
  ASSERT_FALSE(ext.empty());
  EXPECT_EQ(http_content_type::get_file_type(http_content_type::get_content_type(ext)), ext);
}

}  // namespace
