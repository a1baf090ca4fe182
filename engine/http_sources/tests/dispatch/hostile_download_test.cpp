// Whole downloads from an origin that misbehaves: each row scripts the origin's
// answers and says how the task must end. A task either ends with the source's bytes
// (after a retry) or fails with a code once its time-outs pass on the test clock; it
// never ends with a wrong file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HostileOrigin.h"
#include "TestFiles.h"
#include "download_fixture.h"
#include "engine/http_sources/dispatch/DispatchClock.h"

using download_test::DownloadFixture;
using http_fakes::HostileOrigin;
using http_fakes::TaskStandIn;
using http_fakes::TaskStandInOptions;
using After = HostileOrigin::After;
using Reply = HostileOrigin::Reply;

namespace {

const std::string kFile = http_fakes::MakeFile(100000, 31);
const std::string kOther = http_fakes::MakeFile(100000, 32);

std::string Cl(uint64_t n) { return "Content-Length: " + std::to_string(n); }
std::string Cr(uint64_t first, uint64_t last, uint64_t total) {
  return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}
Reply Serve(std::vector<std::string> extra = {}) { return HostileOrigin::Serve(kFile, std::move(extra)); }
Reply Reset() {
  return [](int, const HostileOrigin::Request&, int) { return After::Reset; };
}

// The task's failures for lack of pipes or of data.
const std::set<int32_t> kStarved = {111136, 111176};

struct Row {
  const char* name;
  std::vector<Reply> script;  // the origin's answers in order, the last one repeated
  bool succeeds;              // ends with kFile; else fails with one of kStarved
};

std::vector<Row> Rows() {
  const size_t n = kFile.size();
  return {
      {"reset_then_serves", {Reset(), Serve()}, true},
      {"short_body_then_serves", {HostileOrigin::Answer("HTTP/1.1 200 OK", {Cl(n)}, kFile.substr(0, n / 3), After::Close), Serve()},
       true},
      {"wrong_content_range_then_serves",
       {HostileOrigin::Answer("HTTP/1.1 206 Partial Content", {Cr(5, n - 1, n), Cl(n - 5)}, kFile.substr(5)), Serve()}, true},
      {"close_delimited_body", {HostileOrigin::Answer("HTTP/1.1 200 OK", {}, kFile, After::Close)}, true},
      {"gzip_labelled_small_file",
       {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", Cl(http_fakes::GzipOf(kFile).size())},
                              http_fakes::GzipOf(kFile))},
       true},
      {"deflate_labelled_small_file",
       {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: deflate", Cl(http_fakes::DeflateOf(kFile, false).size())},
                              http_fakes::DeflateOf(kFile, false))},
       true},
      // A coding the engine cannot undo is never stored as the file.
      {"brotli_labelled_always", {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: br", Cl(n)}, kFile)}, false},
      {"bytes_past_the_body", {HostileOrigin::Answer("HTTP/1.1 200 OK", {Cl(n)}, kFile + "trailing junk")}, true},
      {"server_error_always", {HostileOrigin::Answer("HTTP/1.1 500 Oops", {Cl(0)}, "", After::Close)}, false},
      {"text_page_always", {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Type: text/html", Cl(5)}, "<html")}, false},
      // "text/plain" is a server's label for a type it does not know: the file itself.
      {"file_labelled_text_plain", {Serve({"Content-Type: text/plain"})}, true},
      {"file_labelled_text_plain_charset", {Serve({"Content-Type: text/plain; charset=utf-8"})}, true},
      {"wrong_content_range_always",
       {HostileOrigin::Answer("HTTP/1.1 206 Partial Content", {Cr(5, n - 1, n), Cl(n - 5)}, kFile.substr(5), After::Close)},
       false},
      {"reset_always", {Reset()}, false},
      // The file changes after its first third: the second answer's validator differs,
      // so its bytes never join the first third's.
      {"file_changes_between_requests",
       {HostileOrigin::Answer("HTTP/1.1 200 OK", {Cl(n), "ETag: \"a\""}, kFile.substr(0, n / 3), After::Close),
        HostileOrigin::Serve(kOther, {"ETag: \"b\""})},
       false},
  };
}

class HostileDownload : public ::testing::TestWithParam<Row>, public DownloadFixture {
 protected:
  void SetUp() override {
    origin_.SetConcurrent();
    StartThreads();
  }
  void TearDown() override { StopThreads(); }

  ManualDispatchClock clock_;
  HostileOrigin origin_;
};

TEST_P(HostileDownload, EndsRightOrFailsNeverWithAWrongFile) {
  const Row& row = GetParam();
  origin_.Script(row.script);
  TaskStandInOptions options;
  options.clock = &clock_;
  ASSERT_TRUE(Begin(origin_.Url("/f.bin"), DOWNLOAD_STRATEGY_COMMON, options));
  // Each turn moves the task's clock one second on and dispatches, so back-offs and
  // the time-outs of a task that gets nothing pass in a few hundred turns.
  const int32_t code = Finish(120, [&](TaskStandIn& t) {
    clock_.Advance(1000);
    t.Dispatcher().DoDispatch(true);
  });
  if (row.succeeds) {
    ASSERT_EQ(code, 0) << row.name << ": " << origin_.Requests().size() << " requests on " << origin_.Connections()
                       << " connections";
    ExpectTarget(kFile, row.name);
    return;
  }
  EXPECT_TRUE(kStarved.count(code)) << row.name << ": ended with " << code;
}

INSTANTIATE_TEST_SUITE_P(All, HostileDownload, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
