// The data manager's file-name advice as the task wires it: the task's URL, then the
// response heads a real HTTP source hands on, read through the HTTP toolkit the task
// passes in, ending in the task's quick-info record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dm_manager_fixture.h"
#include "engine/http_sources/http/HttpFileNameAdvice.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/http/HttpResponseHeader.h"
#include "engine/task_manager/TaskUrlQuickInfo.h"
#include "runtime/types/Uri.h"

namespace dm_manager_test {
namespace {

// One case of the table: the task's URL, the source and the response head it hands on, and what
// the record must hold after that head but before the size is known.
struct NameRow {
  const char* what;
  const char* taskUrl;
  ResComeFrom from;
  const char* sourceUrl;
  int status;        // as the source hands it on
  int code;          // the source's code; 119230 a redirect
  const char* head;  // the response head's header lines
  const char* wantName;
  const char* wantType;
  // Compared exactly, so it tells apart rows that agree on name and type: the first and last both
  // end as file.zip and application/zip, but with 80 and 60.
  int32_t wantScore;
};

// The wanted type need not come from a Content-Type line. The redirect row has none and still
// expects application/x-tar for archive.tar, and the mirror row sends text/plain yet keeps
// application/zip.
const NameRow kNameRows[] = {
    {"url guess, then an origin type that fits it", "http://h.example/dl/file.zip", RCF_ORIGIN,
     "http://h.example/dl/file.zip", 200, 0, "Content-Type: application/zip\r\n", "file.zip", "application/zip", 80},
    {"origin names the file", "http://h.example/get?id=7", RCF_ORIGIN, "http://h.example/get?id=7", 200, 0,
     "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n", "report.pdf",
     "application/pdf", 70},
    {"an encoded slash in the name", "http://h.example/get?id=7", RCF_ORIGIN, "http://h.example/get?id=7", 206, 0,
     "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a%2Fb.txt\"\r\n", "a_b.txt",
     "text/plain", 70},
    {"origin redirect offers its Location", "http://h.example/r", RCF_ORIGIN, "http://h.example/r", 302, 119230,
     "Location: http://cdn.example/real/archive.tar\r\n", "archive.tar", "application/x-tar", 60},
    {"a mirror whose advice is not taken offers its URL", "http://h.example/dl/file.zip", RCF_MIRROR,
     "http://m.example/pub/file.zip", 200, 0, "Content-Type: text/plain\r\n", "file.zip", "application/zip", 60},
};

class DataManagerFileName : public DataManagerTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(DataManagerFileName, HeadsReachTheQuickRecord) {
  const NameRow& row = GetParam();
  TaskUrlQuickInfo record;
  // Set by hand to mark the record as asked for; a record left at kNotCollecting is not filled, as
  // the next test shows.
  record.m_state = TaskUrlQuickInfo::kCollecting;
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(row.sourceUrl, uri));
  On([&] {
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, false, &index_);
    dm_->Init();
    dm_->SetFileName(path_);
    // The tools go in before the URL is set, because the type guessed from a URL needs them:
    // without them file.zip gets a name but an empty type.
    dm_->SetFileNameAdviceTools(HttpFileNameAdviceTools());
    dm_->SetUrlQuickInfo(&record);
    dm_->SetOrginalUrl(row.taskUrl);
    HttpResource source(nullptr, nullptr, uri, nullptr);
    source.m_comeFrom = row.from;
    // Each row's head already ends its last header line with CRLF, so the CRLF added here forms
    // the blank line that closes the head.
    const std::string text = "HTTP/1.1 " + std::to_string(row.status) + " X\r\n" + row.head + "\r\n";
    RCPtr<HttpResponseHeader> head(new HttpResponseHeader(nullptr, text.data(), text.size()));
    dm_->OnHttpGetHeader(&source, row.status, row.code, head);
    EXPECT_EQ(record.m_name, row.wantName) << row.what;
    EXPECT_EQ(record.m_contentType, row.wantType) << row.what;
    EXPECT_EQ(record.m_score, row.wantScore) << row.what;
    EXPECT_EQ(record.m_state, TaskUrlQuickInfo::kCollecting) << row.what << ": no size yet";
    // The size is the last thing the record waits for: name, type and score are already in place,
    // and this call alone moves it from kCollecting to kReady.
    dm_->SetTaskSize(1000);
    EXPECT_EQ(record.m_sizeKnown, 1) << row.what;
    EXPECT_EQ(record.m_state, TaskUrlQuickInfo::kReady) << row.what;
  });
}
// Each row runs as its own test with a fresh fixture. The generated test names carry only the
// row's index, which is why the expectations print row.what.
INSTANTIATE_TEST_SUITE_P(All, DataManagerFileName, ::testing::ValuesIn(kNameRows));

// Without the toolkit a head cannot be read and gives no advice; the task's URL still
// does, and a record the task never asked about is left alone.
TEST_F(DataManagerTest, FileNameAdviceWithoutToolkitOrRecord) {
  // Only the first is switched to kCollecting; the second keeps its initial state, which must
  // still be kNotCollecting at the end.
  TaskUrlQuickInfo asked, unasked;
  asked.m_state = TaskUrlQuickInfo::kCollecting;
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl("http://h.example/get", uri));
  On([&] {
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, false, &index_);
    dm_->Init();
    dm_->SetFileName(path_);
    dm_->SetUrlQuickInfo(&asked);
    dm_->SetOrginalUrl("http://h.example/dl/file.zip");
    EXPECT_EQ(asked.m_name, "file.zip");
    EXPECT_EQ(asked.m_contentType, "") << "no tables";
    HttpResource source(nullptr, nullptr, uri, nullptr);
    source.m_comeFrom = RCF_ORIGIN;
    // The head offers a name different from the URL's, so a record still saying file.zip proves
    // that the head was not used.
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"x.pdf\"\r\n\r\n";
    dm_->OnHttpGetHeader(&source, 200, 0, RCPtr<HttpResponseHeader>(new HttpResponseHeader(nullptr, text.data(), text.size())));
    EXPECT_EQ(asked.m_name, "file.zip");

    // With the toolkit now present, an empty second record can only be due to its state, not to
    // missing tools. The URL and the size that follow are the same steps that fill a collecting
    // record and make it ready.
    dm_->SetFileNameAdviceTools(HttpFileNameAdviceTools());
    dm_->SetUrlQuickInfo(&unasked);
    dm_->SetOrginalUrl("http://h.example/dl/other.zip");
    dm_->SetTaskSize(1000);
    EXPECT_EQ(unasked.m_state, TaskUrlQuickInfo::kNotCollecting);
    EXPECT_EQ(unasked.m_name, "");
  });
}

}  // namespace
}  // namespace dm_manager_test
