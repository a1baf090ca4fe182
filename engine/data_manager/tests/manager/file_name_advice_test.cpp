/*
 * Drives FileNameAdvice through URLs, response heads and a task size, and checks the name, score
 * and state it leaves in a TaskUrlQuickInfo. The fixture owns that record and lends the advice its
 * address, so expectations read the record rather than return values. An offer takes hold only
 * when its score beats the one held, and the state turns ready once the size is known as well. Two
 * tables cover content types against held names and percent-encoded names from a server.
 */
#include <gtest/gtest.h>

#include "engine/data_manager/manager/FileNameAdvice.h"
#include "engine/http_sources/http/http_content_type.h"
#include "engine/task_manager/TaskUrlQuickInfo.h"

namespace {

// The advice looks types up through these function pointers. The tests plug in the real
// http_content_type functions, so the expected names and types below also depend on their tables.
FileNameAdvice::ContentTypes Types() {
  FileNameAdvice::ContentTypes t;
  t.file_type = &http_content_type::get_file_type;
  t.content_type = &http_content_type::get_content_type;
  t.content_type_by_name = &http_content_type::get_content_type_by_name;
  return t;
}

// The record is declared before the advice, so it is built first and destroyed last, and the
// pointer handed over in the constructor stays valid for the advice's whole life.
class Advice : public ::testing::Test {
 protected:
  Advice() {
    record.m_state = TaskUrlQuickInfo::kCollecting;
    advice.SetUrlQuickInfo(&record);
  }
  FileNameAdvice::Head Response(bool origin, const std::string& type, const std::string& name = "") {
    FileNameAdvice::Head h;
    h.fromOrigin = origin;
    h.status = 200;
    h.contentType = type;
    h.fileName = name;
    // The last part of this URL, name.bin, differs from the names the tests expect, so a name
    // wrongly taken from the source URL would show up.
    h.sourceUrl = "http://mirror.example/other/name.bin";
    return h;
  }
  TaskUrlQuickInfo record;
  FileNameAdvice advice{Types()};
};

TEST_F(Advice, UrlNameThenAnOriginResponseThatFitsIt) {
  advice.SetOrginalUrl("http://example.com/dl/file.zip");
  EXPECT_EQ(record.m_name, "file.zip");
  EXPECT_EQ(record.m_contentType, "application/zip");
  EXPECT_EQ(record.m_score, 60);
  EXPECT_EQ(record.m_state, TaskUrlQuickInfo::kCollecting);  // no size yet
  advice.OnHttpGetHeader(Response(true, "application/zip"));
  EXPECT_EQ(record.m_name, "file.zip");
  // The type matches the name already held, which lifts the score from 60 to 80 and leaves the
  // name alone.
  EXPECT_EQ(record.m_score, 80);
  advice.SetTaskSize(1000);
  EXPECT_EQ(record.m_state, TaskUrlQuickInfo::kReady);
  EXPECT_EQ(record.m_sizeKnown, 1);
}

struct TypeCase {
  const char* name;     // held before
  int32_t score;        // held before
  bool origin;
  const char* type;
  const char* wantName;
  int32_t wantScore;
};
// For application/zip, a row held at 10 ends at 70 from the origin and 40 from a mirror; a
// mirror's type that already fits the extension gives 50. The last row holds 90, which the origin
// cannot beat, so nothing changes.
const TypeCase kTypeCases[] = {
    {"file.zip", 20, false, "text/plain", "file.zip", 20},                        // t = 20 is not above 20
    {"download", 10, true, "application/zip", "download.zip", 70},                // suffix appended
    {"download", 10, true, "application/octet-stream", "download", 70},           // a fuzzy type adds none
    {"download", 10, false, "application/zip", "download.zip", 40},
    {"file.txt", 10, true, "application/zip", "file.zip", 70},                    // extension replaced
    {"file.bin", 10, true, "text/plain", "file.bin", 70},                         // a server's default type
    {"notes", 10, true, "text/plain", "notes.txt", 70},                           // but names a bare name
    {"file.zip", 10, false, "application/zip", "file.zip", 50},                   // fits, from a mirror
    {"file.zip", 90, true, "application/zip", "file.zip", 90},                    // already better
};
// Advice already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AdviceType : public Advice, public ::testing::WithParamInterface<TypeCase> {};
TEST_P(AdviceType, ScoresAndRenames) {
  const TypeCase& c = GetParam();
  // Writing the record directly starts each row from its own name and score, with no URL or
  // response involved.
  record.m_name = c.name;
  record.m_score = c.score;
  advice.HandleAdviceNameWithType("", c.type, c.origin);
  EXPECT_EQ(record.m_name, c.wantName);
  EXPECT_EQ(record.m_score, c.wantScore);
}
INSTANTIATE_TEST_SUITE_P(All, AdviceType, ::testing::ValuesIn(kTypeCases));

TEST_F(Advice, HtmlPageScoresTenWhateverTheGuess) {
  ASSERT_TRUE(advice.TryGetFileNameBy("http://example.com/index.html", 10));
  EXPECT_EQ(record.m_score, 20);
  EXPECT_FALSE(advice.TryGetFileNameBy("http:/", 10));  // too short to offer
}

TEST_F(Advice, ReadyOnlyOnceTheSizeIsKnown) {
  advice.OnHttpGetHeader(Response(true, "application/zip", "attachment.zip"));
  EXPECT_EQ(record.m_name, "attachment.zip");
  EXPECT_EQ(record.m_score, 70);  // judged by the name held before, which had no extension
  EXPECT_EQ(record.m_state, TaskUrlQuickInfo::kCollecting);
  advice.SetTaskSize(5);
  EXPECT_EQ(record.m_state, TaskUrlQuickInfo::kReady);
  // A mirror is not heard once the answer is ready; the origin still is.
  advice.OnHttpGetHeader(Response(false, "application/pdf", "other.pdf"));
  EXPECT_EQ(record.m_name, "attachment.zip");
}

TEST_F(Advice, ResponseOfAnotherSizeIsIgnoredAndRedirectsAreOffered) {
  advice.SetTaskSize(100);
  FileNameAdvice::Head h = Response(true, "application/zip", "wrong.zip");
  h.hasTargetSize = true;
  h.targetSize = 99;
  advice.OnHttpGetHeader(h);
  // The head announces 99 bytes against a task size of 100, so even an origin's name and type
  // leave the score at zero.
  EXPECT_EQ(record.m_score, 0);
  FileNameAdvice::Head redirect;
  redirect.fromOrigin = true;
  redirect.status = 302;
  redirect.code = 119230;
  redirect.location = "http://cdn.example.com/real/archive.tar";
  advice.OnHttpGetHeader(redirect);
  // The name comes from the last path segment of the redirect's location, and scores 60 like the
  // one from the task URL.
  EXPECT_EQ(record.m_name, "archive.tar");
  EXPECT_EQ(record.m_score, 60);
}

// Names a server proposes in Content-Disposition, as the head hands them (still
// encoded): decoding must not bring back a path, a hidden or parent name, or a NUL.
struct HostileName {
  // Percent-encoded: %2F is a slash, %5C a backslash, %2e a dot, %00 a NUL and %0D%0A a line
  // break.
  const char* encoded;
};
const HostileName kHostileNames[] = {
    {"..%2F..%2Fetc%2Fpasswd"}, {"%2e%2e"}, {"%2e%2e%2fescape.zip"}, {"a%00b.zip"},
    {"%2Fabs.zip"},             {"dir%5Cfile.zip"}, {"line%0D%0Abreak.zip"}, {"..."},
};
class AdviceHostile : public Advice, public ::testing::WithParamInterface<HostileName> {};
TEST_P(AdviceHostile, DecodedNameIsMadeSafe) {
  advice.OnHttpGetHeader(Response(true, "application/zip", GetParam().encoded));
  const std::string& name = record.m_name;
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  EXPECT_EQ(name.find('\0'), std::string::npos) << name;
  // Iterating as unsigned char keeps bytes from 0x80 up from comparing as negative where char is
  // signed.
  for (unsigned char ch : name) EXPECT_GE(ch, 0x20) << name;
  EXPECT_NE(name, "..");
  EXPECT_NE(name, ".");
  // An empty name is an accepted outcome, so the first character is looked at only when there is
  // one.
  if (!name.empty()) {
    EXPECT_NE(name[0], '.') << name;
  }
}
INSTANTIATE_TEST_SUITE_P(All, AdviceHostile, ::testing::ValuesIn(kHostileNames));

// Uses plain TEST because the Advice fixture would attach a record; without one, both calls must
// return false.
TEST(FileNameAdviceTest, WithoutARecordNothingHappens) {
  FileNameAdvice advice(Types());
  EXPECT_FALSE(advice.TryGetFileNameBy("http://example.com/file.zip", 10));
  EXPECT_FALSE(advice.HandleAdviceNameWithType("a.zip", "application/zip", true));
}

}  // namespace
