// One HTTP resource and pipe against the scripted hostile origin: every row says what
// the server does, which ranges the task asks for, and what must come of it: the
// pipe's code, the resource's verdicts and the bytes delivered. The sink checks every
// delivered byte against the served file at its offset.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "HostileOrigin.h"
#include "PipeThread.h"
#include "SinkFake.h"
#include "SourceTest.h"
#include "fake_stat.h"
#include "stat/TaskStatModule.h"
#include "TestFiles.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/platform/wyr_errno.h"

using http_fakes::HostileOrigin;
using After = HostileOrigin::After;
using Reply = HostileOrigin::Reply;

namespace {

using http_fakes::GzipOf;
using http_fakes::MakeFile;

const std::string kFile = MakeFile(1000, 7);
const std::string kBig = MakeFile(4194304 + 100, 9);
const uint64_t kOpen = range::nlength;

std::string Cr(uint64_t first, uint64_t last, uint64_t total) {
  return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}
std::string Cl(uint64_t n) { return "Content-Length: " + std::to_string(n); }
std::string HexLength(size_t n) {
  char text[32];
  snprintf(text, sizeof text, "%zx", n);
  return text;
}

// A correct 206 for the request's range with extra headers.
Reply Serve(std::vector<std::string> extra = {}, After after = After::Keep) {
  return HostileOrigin::Serve(kFile, std::move(extra), after);
}

// A connection that answers with head (and body) and then closes.
Reply HeadThenClose(const std::string& status, std::vector<std::string> headers, std::string body) {
  return HostileOrigin::Answer(status, std::move(headers), std::move(body), After::Close);
}

struct Row {
  const char* name;
  std::vector<Reply> replies;
  std::vector<range> ranges;           // what the task asks for, one after another
  int32_t code;                        // the pipe's failure: 0 none, -1 any non-zero
  std::vector<range> delivered;        // exactly these bytes arrive (merged)
  bool supportRange = true;            // IsSupportRange afterwards
  int64_t size = -1;                   // GetResTargetSize (-1: unknown, -2: not checked)
  bool stable = true;
  ResComeFrom from = RCF_ORIGIN;
  std::string path = "/f.bin";
  uint32_t recvTimeoutMs = 0;          // 0: the resource's default
  int requests = -1;                   // requests the origin must have seen (-1: any)
  bool notExist = false;               // the file is reported as not existing
  std::string served = kFile;          // the bytes the sink compares with
  std::vector<KeyValue> headers = {};  // extra request headers of the resource
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  rows.push_back({"good_range", {Serve()}, {{100, 200}}, 0, {{100, 200}}, true, 1000});
  rows.push_back({"two_ranges_one_connection", {Serve()}, {{0, 100}, {500, 10}}, 0, {{0, 100}, {500, 10}}, true, 1000,
                  true, RCF_ORIGIN, "/f.bin", 0, 2});
  rows.push_back({"open_range_sent_open", {Serve()}, {{100, kOpen}}, 0, {{100, 900}}, true, 1000});
  rows.push_back({"whole_file", {Serve()}, {{0, kOpen}}, 0, {{0, 1000}}, true, 1000});
  // {0, 0} asks for the head only; the whole file then continues the same answer, any
  // other range takes a new request.
  rows.push_back({"prefetch_then_whole_file", {Serve()}, {{0, 0}, {0, kOpen}}, 0, {{0, 1000}}, true, 1000, true, RCF_ORIGIN,
                  "/f.bin", 0, 1});
  rows.push_back({"prefetch_then_range", {Serve()}, {{0, 0}, {100, 200}}, 0, {{100, 200}}, true, 1000, true, RCF_ORIGIN,
                  "/f.bin", 0, 2});
  // A kept-alive connection closed by the server while idle: the request goes again.
  rows.push_back({"stale_keep_alive_retried",
                  {Serve(), [](int, const HostileOrigin::Request&, int) { return After::Close; }, Serve()},
                  {{0, 100}, {500, 10}}, 0, {{0, 100}, {500, 10}}, true, 1000, true, RCF_ORIGIN, "/f.bin", 0, 3});
  // ... but only once: a fresh connection closed without an answer fails the pipe.
  rows.push_back({"stale_keep_alive_once",
                  {Serve(), [](int, const HostileOrigin::Request&, int) { return After::Close; }},
                  {{0, 100}, {500, 10}}, -1, {{0, 100}}, true, 1000, true, RCF_ORIGIN, "/f.bin", 0, 3});
  rows.push_back({"wrong_start",
                  {HostileOrigin::Answer("HTTP/1.1 206 P", {Cr(0, 199, 1000), Cl(200)}, kFile.substr(0, 200))},
                  {{100, 200}}, HTTP_ERR_RANGE_MISMATCH, {}, false, -1, false});
  rows.push_back({"end_past_total",
                  {HostileOrigin::Answer("HTTP/1.1 206 P", {Cr(100, 299, 200), Cl(200)}, kFile.substr(100, 200))},
                  {{100, 200}}, HTTP_ERR_RANGE_MISMATCH, {}, false, -1, false});
  rows.push_back({"length_zero", {HostileOrigin::Answer("HTTP/1.1 206 P", {Cr(100, 299, 1000), Cl(0)}, "")},
                  {{100, 200}}, HTTP_ERR_RANGE_MISMATCH, {}, false, -1, false});
  rows.push_back({"total_changes",
                  {Serve(), HostileOrigin::Answer("HTTP/1.1 206 P", {Cr(500, 509, 2000), Cl(10)}, kFile.substr(500, 10))},
                  {{0, 100}, {500, 10}}, HTTP_ERR_INCONSISTENT, {{0, 100}}, true, 1000});
  rows.push_back({"ok_for_range", {HostileOrigin::Answer("HTTP/1.1 200 OK", {Cl(1000)}, kFile)}, {{100, 200}},
                  HTTP_ERR_RANGE_MISMATCH, {}, false, -1, false});
  rows.push_back({"short_body", {HeadThenClose("HTTP/1.1 206 P", {Cr(100, 299, 1000), Cl(200)}, kFile.substr(100, 50))},
                  {{100, 200}}, WYR_ERR_PEER_CLOSED, {{100, 50}}, true, 1000});
  rows.push_back({"close_delimited", {HeadThenClose("HTTP/1.1 200 OK", {}, kFile)}, {{0, kOpen}}, 0, {{0, 1000}}, true,
                  1000});
  rows.push_back({"reset",
                  {[](int, const HostileOrigin::Request&, int) { return After::Reset; }},
                  {{100, 200}}, -1, {}, true, -1, false});
  rows.push_back({"reset_mid_body",
                  {HostileOrigin::Answer("HTTP/1.1 206 P", {Cr(100, 299, 1000), Cl(200)}, "", After::Reset)},
                  {{100, 200}}, -1, {}, true, -2, false});
  rows.push_back({"bad_chunking",
                  {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "4\r\nabcd\r\nzz\r\n")},
                  {{0, kOpen}}, HTTP_ERR_CHUNK_BAD_SIZE, {}, false, -1});
  rows.push_back({"chunked_whole_file",
                  {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                         "100\r\n" + kFile.substr(0, 256) + "\r\n2e8\r\n" + kFile.substr(256) +
                                             "\r\n0\r\n\r\n")},
                  {{0, kOpen}}, 0, {{0, 1000}}, false, 1000});
  {
    std::string gz = GzipOf(kFile);
    rows.push_back({"gzip_small_origin", {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", Cl(gz.size())}, gz)},
                    {{0, kOpen}}, 0, {{0, 1000}}, true, 1000});
    rows.push_back({"gzip_mirror_chunked",
                    {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Transfer-Encoding: chunked"},
                                           "5\r\nabcde\r\n0\r\n\r\n")},
                    {{0, kOpen}}, HTTP_ERR_GZIP_REFUSED, {}, false, -1, true, RCF_MIRROR});
    // A labelled body of 4 MiB or more from the origin is a stored .gz: taken as sent.
    rows.push_back({"gzip_large_origin_as_sent",
                    {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", Cl(kBig.size())}, kBig)},
                    {{0, kOpen}}, 0, {{0, kBig.size()}}, true, static_cast<int64_t>(kBig.size()), true, RCF_ORIGIN,
                    "/f.bin", 0, 1, false, kBig});
    // A mirror's labelled whole-file body whose length agrees is taken as sent.
    rows.push_back({"gzip_mirror_agrees", {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", Cl(1000)}, kFile)},
                    {{0, kOpen}}, 0, {{0, 1000}}, true, 1000, true, RCF_MIRROR});
    // An undecodable small body labelled gzip from the origin is stored as it came.
    rows.push_back({"gzip_undecodable_origin", {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", Cl(1000)}, kFile)},
                    {{0, kOpen}}, 0, {{0, 1000}}, true, 1000});
    rows.push_back({"gzip_ranged_agrees", {Serve({"Content-Encoding: gzip"})}, {{100, 200}}, 0, {{100, 200}}, true, 1000});
  }
  {
    // Bodies far shorter on the wire than decoded: the wire length bounds only the
    // encoded bytes; the size is the decoded length, learnt at the end.
    const std::string text = http_fakes::TextFile(330);
    const std::string big = http_fakes::TextFile(3 * 1024 * 1024);
    struct Coded {
      const char* name;
      const char* coding;
      std::string body;
      const std::string& plain;
    } coded[] = {
        {"gzip_small_text_origin", "gzip", GzipOf(text), text},
        {"gzip_large_text_origin", "gzip", GzipOf(big), big},
        {"deflate_zlib_origin", "deflate", http_fakes::DeflateOf(text, false), text},
        {"deflate_raw_origin", "deflate", http_fakes::DeflateOf(text, true), text},
        {"deflate_large_origin", "deflate", http_fakes::DeflateOf(big, false), big},
        {"x_gzip_origin", "x-gzip", GzipOf(text), text},
    };
    for (const Coded& c : coded)
      rows.push_back({c.name, {HostileOrigin::Answer("HTTP/1.1 200 OK", {std::string("Content-Encoding: ") + c.coding,
                                                                         Cl(c.body.size())}, c.body)},
                      {{0, kOpen}}, 0, {{0, c.plain.size()}}, true, static_cast<int64_t>(c.plain.size()), true, RCF_ORIGIN,
                      "/f.bin", 0, 1, false, c.plain});
    // The same through chunked coding, no length at all.
    const std::string gz = GzipOf(text);
    rows.push_back({"gzip_chunked_origin",
                    {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Transfer-Encoding: chunked"},
                                           HexLength(gz.size()) + "\r\n" + gz + "\r\n0\r\n\r\n")},
                    {{0, kOpen}}, 0, {{0, text.size()}}, false, static_cast<int64_t>(text.size()), true, RCF_ORIGIN, "/f.bin",
                    0, 1, false, text});
    // A coding the pipe cannot undo fails the pipe and stores nothing, from the origin
    // or a mirror, whole or ranged.
    const char* const kRefused[] = {"br", "zstd", "compress", "made-up", "gzip, br"};
    for (const char* coding : kRefused) {
      std::string name = std::string("refused_") + coding;
      for (char& ch : name)
        if (ch == '-' || ch == ',' || ch == ' ') ch = '_';
      static std::deque<std::string> names;  // the rows keep pointers to their names
      names.push_back(name);
      names.push_back(name + "_mirror_ranged");
      rows.push_back({names[names.size() - 2].c_str(),
                      {HostileOrigin::Answer("HTTP/1.1 200 OK", {std::string("Content-Encoding: ") + coding, Cl(1000)},
                                             kFile)},
                      {{0, kOpen}}, HTTP_ERR_UNSUPPORTED_CODING, {}, true, -1, false});
      rows.push_back({names.back().c_str(), {Serve({std::string("Content-Encoding: ") + coding})}, {{100, 200}},
                      HTTP_ERR_UNSUPPORTED_CODING, {}, true, -1, false, RCF_MIRROR});
    }
    rows.push_back({"gzip_ranged_open_total_unknown",
                    {HostileOrigin::Answer("HTTP/1.1 206 P", {"Content-Encoding: gzip", "Content-Range: bytes 100-299/*"},
                                           kFile.substr(100, 200))},
                    {{100, 200}}, HTTP_ERR_GZIP_REFUSED, {}, true, -1});
  }
  rows.push_back({"same_size_new_etag",
                  {Serve({"ETag: \"a\""}), Serve({"ETag: \"b\""})}, {{0, 100}, {500, 10}}, HTTP_ERR_INCONSISTENT,
                  {{0, 100}}, true, 1000});
  rows.push_back({"weak_etag_differs_is_fine",
                  {Serve({"ETag: W/\"a\""}), Serve({"ETag: W/\"b\""})}, {{0, 100}, {500, 10}}, 0, {{0, 100}, {500, 10}},
                  true, 1000});
  rows.push_back({"last_modified_differs",
                  {Serve({"Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"}), Serve({"Last-Modified: Tue, 02 Jan 2024 00:00:00 GMT"})},
                  {{0, 100}, {500, 10}}, HTTP_ERR_INCONSISTENT, {{0, 100}}, true, 1000});
  rows.push_back({"huge_head",
                  {HostileOrigin::Answer("HTTP/1.1 200 OK", std::vector<std::string>(300, "X-Pad: " + std::string(1000, 'p')),
                                         "")},
                  {{0, kOpen}}, 199200, {}, true, -1, false});
  // Past its redirect budget the resource can never reach the file: reported as missing,
  // so the task ends instead of sending pipe after pipe round the loop.
  rows.push_back({"redirect_loop", {HostileOrigin::Answer("HTTP/1.1 302 Found", {"Location: /f.bin", Cl(0)}, "")},
                  {{0, kOpen}}, 0, {}, true, -1, false, RCF_ORIGIN, "/f.bin", 0, 21, true});
  rows.push_back({"redirect_to_ftp",
                  {HostileOrigin::Answer("HTTP/1.1 302 Found", {"Location: ftp://127.0.0.1/f.bin", Cl(0)}, "")},
                  {{0, kOpen}}, HTTP_ERR_BAD_REDIRECT, {}, true, -1, false, RCF_ORIGIN, "/f.bin", 0, 1});
  rows.push_back({"redirect_to_zero",
                  {HostileOrigin::Answer("HTTP/1.1 301 Moved", {"Location: http://0.0.0.0:1/f.bin", Cl(0)}, "")},
                  {{0, kOpen}}, HTTP_ERR_BAD_REDIRECT, {}, true, -1, false, RCF_ORIGIN, "/f.bin", 0, 1});
  rows.push_back({"escapes_decode_to_crlf", {HostileOrigin::Answer("HTTP/1.1 404 Not Found", {Cl(0)}, "")}, {{0, kOpen}}, 0,
                  {}, true, -1, false, RCF_ORIGIN, "/a%0D%0AEvil:%201.bin", 0, 1, true});
  rows.push_back({"not_found_tries_decoded_path", {HostileOrigin::Answer("HTTP/1.1 404 Not Found", {Cl(0)}, "")},
                  {{0, kOpen}}, 0, {}, true, -1, false, RCF_ORIGIN, "/a%5Bb%5D.bin", 0, 2, true});
  rows.push_back({"not_modified", {HostileOrigin::Answer("HTTP/1.1 304 Not Modified", {}, "")}, {{0, kOpen}},
                  HTTP_ERR_NOT_MODIFIED, {}, true, -1, false});
  rows.push_back({"proxy_auth", {HostileOrigin::Answer("HTTP/1.1 407 Proxy", {Cl(0)}, "")}, {{0, kOpen}}, HTTP_ERR_PROXY_AUTH,
                  {}, true, -1, false});
  rows.push_back({"server_error", {HostileOrigin::Answer("HTTP/1.1 500 Oops", {Cl(0)}, "")}, {{0, kOpen}}, 130500, {}, true,
                  -1, false});
  rows.push_back({"text_page", {HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Type: text/html", Cl(5)}, "<html")},
                  {{0, kOpen}}, 0, {}, true, -1, false, RCF_ORIGIN, "/f.zip", 0, 1, true});
  // A header value that would split the request: nothing is sent, the pipe fails.
  rows.push_back({"header_with_line_end_never_sent", {Serve()}, {{0, kOpen}}, HTTP_ERR_REQUEST_REFUSED, {}, true, -1, false,
                  RCF_ORIGIN, "/f.bin", 0, 0, false, kFile, {{"X-Token", "a\r\nHost: elsewhere"}}});
  rows.push_back({"slow_drip", {HostileOrigin::Drip("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-A: " + std::string(60, 'a') + "\r\n\r\n", 40)},
                  {{0, kOpen}}, HTTP_ERR_RECV_TIMEOUT, {}, true, -1, false, RCF_ORIGIN, "/f.bin", 1000});
  rows.push_back({"excess_bytes_on_keep_alive",
                  {HostileOrigin::Answer("HTTP/1.1 206 P", {Cr(0, 99, 1000), Cl(100)}, kFile.substr(0, 100) + "JUNKJUNK"), Serve()},
                  {{0, 100}, {500, 10}}, 0, {{0, 100}, {500, 10}}, true, 1000, true, RCF_ORIGIN, "/f.bin", 0, 2});
  return rows;
}

class HostileOriginRows : public http_fakes::SourceTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override { ASSERT_EQ(thread_.Start(), 0); }
};

TEST_P(HostileOriginRows, DeliversOnlyWhatIsRight) {
  const Row& row = GetParam();
  HostileOrigin origin;
  origin.Script(row.replies);
  http_fakes::SinkFake& sink = NewSink(row.served);
  sink.Script(row.ranges);
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(origin.Url(row.path), uri));
  int32_t openRc = OpenSource(uri, row.from, [&](HttpResource* r) { r->SetHeaders(row.headers); },
                              [&](IDataPipe* p) {
                                if (row.recvTimeoutMs != 0) static_cast<HttpDataPipe*>(p)->SetRecvTimeout(row.recvTimeoutMs);
                              });
  EXPECT_EQ(openRc, 0);
  ASSERT_TRUE(sink.WaitForEnd()) << "the pipe neither failed nor finished its ranges";
  // A late event (a second failure, a stray block) would show in the log.
  thread_.Run([] {});

  if (row.code == -1)
    EXPECT_NE(sink.FailCode(), 0);
  else
    EXPECT_EQ(sink.FailCode(), row.code);
  RangeQueue want;
  for (const range& r : row.delivered) want += r;
  EXPECT_EQ(sink.Delivered().Ranges(), want.Ranges());
  EXPECT_EQ(sink.DeliveredBytes(), want.AllRangeLength()) << "a byte was delivered twice";
  EXPECT_EQ(sink.WrongBytes(), 0u);
  bool notExist = false;
  for (const std::string& e : sink.Log()) {
    EXPECT_NE(e, "bad-free");
    if (e == "notexist") notExist = true;
  }
  EXPECT_EQ(notExist, row.notExist);
  if (row.requests >= 0) {
    EXPECT_EQ(static_cast<int>(origin.Requests().size()), row.requests);
  }
  thread_.Run([&] {
    EXPECT_EQ(resource_->IsSupportRange(), row.supportRange);
    uint64_t size = 0;
    bool known = resource_->GetResTargetSize(size);
    // A reset races with the head it follows: whether the head got through varies.
    if (row.size == -1) {
      EXPECT_FALSE(known) << size;
      EXPECT_EQ(resource_->IsStatble(), row.stable);
    } else if (row.size >= 0) {
      EXPECT_TRUE(known && size == static_cast<uint64_t>(row.size)) << size;
      EXPECT_EQ(resource_->IsStatble(), row.stable);
    }
    // Every recorded block was counted by the pipe exactly as delivered.
    EXPECT_EQ(pipe_->GetRecvBytes(), want.AllRangeLength());
    // What the dispatcher reads of the pipe: failed, or idle after its last range.
    if (row.code != 0) {
      EXPECT_EQ(pipe_->GetPipeState(), DPS_FAILED);
    } else if (!row.notExist) {
      EXPECT_EQ(pipe_->GetPipeState(), DPS_IDLE);
    }
  });
  // Every request went out with a request-target that cannot split its line.
  for (const auto& req : origin.Requests()) {
    EXPECT_EQ(req.target.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    EXPECT_NE(req.head.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(All, HostileOriginRows, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The validators of the first 200 or 206 are kept for the task to store; a weak tag is
// not one of them.
class HostileOriginValidators : public HostileOriginRows {};
TEST_F(HostileOriginValidators, TheFirstAnswersValidatorsAreKept) {
  for (const char* tag : {"\"v1\"", "W/\"weak\""}) {
    HostileOrigin origin;
    origin.Script({Serve({std::string("ETag: ") + tag, "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"})});
    NewSink(kFile).Script({{0, 10}});
    Uri uri;
    ASSERT_TRUE(Uri::ParseUrl(origin.Url("/f.bin"), uri));
    EXPECT_EQ(OpenSource(uri, RCF_MIRROR), 0);
    ASSERT_TRUE(sink_->WaitForEnd());
    thread_.Run([&] {
      EXPECT_TRUE(resource_->HasValidators());
      EXPECT_EQ(resource_->LastModified(), "Mon, 01 Jan 2024 00:00:00 GMT");
      EXPECT_EQ(resource_->StrongETag(), std::string(tag) == "\"v1\"" ? "\"v1\"" : "");
    });
    CloseSource();
  }
}

}  // namespace

namespace {

// TLS is refused over IPv6 by the connection layer: the pipe fails with its code.
TEST_F(HostileOriginValidators, HttpsOverIpv6FailsThePipe) {
  NewSink(kFile).Script({{0, 10}});
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl("https://[::1]:9/f.bin", uri));
  EXPECT_EQ(OpenSource(uri, RCF_MIRROR), 0);
  ASSERT_TRUE(sink_->WaitForEvent("failed"));
  EXPECT_EQ(sink_->FailCode(), 116003);
  thread_.Run([&] { EXPECT_EQ(static_cast<HttpDataPipe*>(pipe_)->GetConnectTimeout(), HttpDataPipe::kHttpsMinConnectTimeoutMs); });
}

// What the origin reports to the task's statistics, under the task's report id.
TEST_F(HostileOriginValidators, TheOriginReportsItsAddressStatusAndATextPage) {
  FakeStat stat;
  int32_t id = zvdownloadlib::TaskStat().GenerateReportId("task");
  HostileOrigin origin;
  origin.Script({HostileOrigin::Answer("HTTP/1.1 200 OK", {"Content-Type: text/html", Cl(5)}, "<html")});
  NewSink(kFile).Script({{0, kOpen}});
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(origin.Url("/setup.zip"), uri));
  OriginResponseRecord record;
  EXPECT_EQ(OpenSource(uri, RCF_ORIGIN, [&](HttpResource* r) {
              r->SetTaskId(id);
              r->m_originRecord = &record;
            }),
            0);
  ASSERT_TRUE(sink_->WaitForEvent("notexist"));
  thread_.Run([] {});
  FakeStat::Record r = stat.Get("task");
  EXPECT_EQ(r.texts["OriginResourceServerIpAddress"], "127.0.0.1");
  EXPECT_EQ(r.texts["OriginTextPage"], "text/html");
  EXPECT_EQ(r.values["OriginResourceConnectTotalCount"], 1u);
  EXPECT_EQ(r.values["OriginResourceConnectSuccessCount"], 1u);
  EXPECT_EQ(sink_->FailCode(), 0);  // reported once, as a missing file
  thread_.Run([&] { EXPECT_EQ(resource_->m_dataState, 2); });
}

}  // namespace
