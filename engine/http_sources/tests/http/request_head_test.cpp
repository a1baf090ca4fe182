// The GET heads a pipe's stream builds from what its resource knows, and the
// resource's path encodings, range verdicts and cookies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http_sources/http/HttpRequestMessage.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/http/HttpStream.h"
#include "engine/http_sources/model/http_errno.h"

namespace {

struct HeadCase {
  const char* name;
  std::string url;
  range r;
  std::vector<KeyValue> extra;
  std::string ref;
  std::string cookie;
  std::vector<std::string> lines;  // the head's lines after the request line, in order
  int32_t rc = 0;
};

const uint64_t kOpen = range::nlength;
const std::string kUa = std::string("User-Agent: ") + HttpStream::kDefaultUserAgent;

std::vector<HeadCase> Cases() {
  return {
      {"closed_range", "http://h.example/a/f.bin", {0, 100}, {}, "", "",
       {"GET /a/f.bin HTTP/1.1", kUa, "Accept-Encoding: identity", "Host: h.example", "Connection: Keep-Alive",
        "Range: bytes=0-99"}},
      {"whole_file_no_range", "http://h.example/f", {0, kOpen}, {}, "", "",
       {"GET /f HTTP/1.1", kUa, "Accept-Encoding: identity", "Host: h.example", "Connection: Keep-Alive"}},
      {"open_range_is_open", "http://h.example:8080/f?x=1", {100, kOpen}, {}, "", "",
       {"GET /f?x=1 HTTP/1.1", kUa, "Accept-Encoding: identity", "Host: h.example:8080", "Connection: Keep-Alive",
        "Range: bytes=100-"}},
      {"https_default_port", "https://h.example:443/f", {5, 1}, {}, "", "",
       {"GET /f HTTP/1.1", kUa, "Accept-Encoding: identity", "Host: h.example", "Connection: Keep-Alive",
        "Range: bytes=5-5"}},
      {"extra_headers_replace_remove_append", "http://h.example/f", {0, kOpen},
       {{"User-Agent", "Agent/1"}, {"Accept-Encoding", ""}, {"X-Extra", "1"}}, "", "",
       {"GET /f HTTP/1.1", "User-Agent: Agent/1", "Host: h.example", "Connection: Keep-Alive", "X-Extra: 1"}},
      {"referer_cookie_auth", "http://u:p@h.example/f", {0, kOpen}, {}, "http://ru:rp@r.example/page", "a=1; b=2",
       {"GET /f HTTP/1.1", kUa, "Accept-Encoding: identity", "Host: h.example", "Connection: Keep-Alive",
        "Referer: http://r.example/page", "Cookie: a=1; b=2", "Authorization: Basic dTpw"}},
      {"blank_and_high_bytes_escaped", "http://h.example/a b/\xC3\xA9.bin", {0, kOpen}, {}, "", "",
       {"GET /a%20b/%C3%A9.bin HTTP/1.1", kUa, "Accept-Encoding: identity", "Host: h.example",
        "Connection: Keep-Alive"}},
      {"extra_header_with_line_end_refused", "http://h.example/f", {0, kOpen}, {{"X-Evil", "1\r\nHost: other"}}, "", "",
       {}, HTTP_ERR_REQUEST_REFUSED},
  };
}

class RequestHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RequestHead, IsBuiltInOrder) {
  const HeadCase& c = GetParam();
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(c.url, uri));
  HttpResource res(nullptr, nullptr, uri, nullptr);
  res.SetHeaders(c.extra);
  if (!c.ref.empty()) {
    Uri ref;
    ASSERT_TRUE(Uri::ParseUrl(c.ref, ref));
    res.SetRefUrl(ref);
  }
  res.SetCookie(c.cookie);
  HttpStream stream(&res);
  std::string out;
  ASSERT_EQ(stream.CreateRequestHeader(c.r, out), c.rc);
  if (c.rc != 0) {
    EXPECT_TRUE(out.empty());
    return;
  }
  std::string want;
  for (const std::string& l : c.lines) want += l + "\r\n";
  EXPECT_EQ(out, want + "\r\n");
  EXPECT_EQ(stream.RequestRange(), c.r);
}
INSTANTIATE_TEST_SUITE_P(All, RequestHead, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoded path is a second encoding only when it changes what goes on the wire
// and can go on the wire at all.
struct EncodeCase {
  const char* path;
  std::vector<std::string> encodings;
};
class PathEncodings : public ::testing::TestWithParam<EncodeCase> {};
TEST_P(PathEncodings, AreTheDistinctSendableTargets) {
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(std::string("http://h") + GetParam().path, uri));
  HttpResource res(nullptr, nullptr, uri, nullptr);
  EXPECT_EQ(res.EncodePaths(), GetParam().encodings);
}
INSTANTIATE_TEST_SUITE_P(All, PathEncodings,
                         ::testing::Values(EncodeCase{"/plain.bin", {"/plain.bin"}},
                                           EncodeCase{"/a%5Bb%5D", {"/a%5Bb%5D", "/a[b]"}},
                                           EncodeCase{"/a%20b", {"/a%20b"}},  // decodes to the same target
                                           EncodeCase{"/a%0D%0Ab", {"/a%0D%0Ab"}},  // decoded: a line end
                                           EncodeCase{"/a%00b", {"/a%00b"}}));

TEST(HttpResourceEncodings, FailureMovesOnAndWrapsForTheNextPipe) {
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl("http://h/a%5Bb%5D", uri));
  HttpResource res(nullptr, nullptr, uri, nullptr);
  std::string path;
  int16_t index = -1;
  res.GetCurrentEncodePath(path, index);
  EXPECT_EQ(index, 0);
  res.NotifyEncodeFail(0, 130404);
  EXPECT_TRUE(res.HasEncodePathToTry());
  res.GetCurrentEncodePath(path, index);
  EXPECT_EQ(path, "/a[b]");
  res.NotifyEncodeFail(1, 130404);
  EXPECT_FALSE(res.HasEncodePathToTry());
  res.NotifyEncodeFail(0, 130404);  // a late failure of an older index changes nothing
  res.GetCurrentEncodePath(path, index);
  EXPECT_EQ(index, 0);
}

struct RangeVerdictCase {
  const char* name;
  RangeSupportStatus before, seen;
  int32_t rc;
  RangeSupportStatus after;
};
class RangeVerdicts : public ::testing::TestWithParam<RangeVerdictCase> {};
TEST_P(RangeVerdicts, Accumulate) {
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl("http://h/f", uri));
  HttpResource res(nullptr, nullptr, uri, nullptr);
  res.m_rangeSupport = GetParam().before;
  EXPECT_EQ(res.OnGetResourceSupportRangeStatus(GetParam().seen), GetParam().rc);
  EXPECT_EQ(res.m_rangeSupport, GetParam().after);
  EXPECT_EQ(res.IsSupportRange(), GetParam().after != RSS_NOT_SUPPORTED && GetParam().after != RSS_RANGE_MISMATCHED);
}
INSTANTIATE_TEST_SUITE_P(
    All, RangeVerdicts,
    ::testing::Values(
        RangeVerdictCase{"announced_first", RSS_UNKNOWN, RSS_ANNOUNCED, 0, RSS_ANNOUNCED},
        RangeVerdictCase{"announced_after_none", RSS_NOT_SUPPORTED, RSS_ANNOUNCED, HTTP_ERR_INCONSISTENT,
                         RSS_NOT_SUPPORTED},
        RangeVerdictCase{"none_after_announced", RSS_ANNOUNCED, RSS_NOT_SUPPORTED, HTTP_ERR_INCONSISTENT, RSS_ANNOUNCED},
        RangeVerdictCase{"matched_after_announced", RSS_ANNOUNCED, RSS_RANGE_MATCHED, 0, RSS_RANGE_MATCHED},
        RangeVerdictCase{"matched_after_none", RSS_NOT_SUPPORTED, RSS_RANGE_MATCHED, 0, RSS_RANGE_MATCHED},
        RangeVerdictCase{"mismatched_after_matched", RSS_RANGE_MATCHED, RSS_RANGE_MISMATCHED, HTTP_ERR_INCONSISTENT,
                         RSS_RANGE_MATCHED},
        RangeVerdictCase{"matched_after_mismatched", RSS_RANGE_MISMATCHED, RSS_RANGE_MATCHED, HTTP_ERR_INCONSISTENT,
                         RSS_RANGE_MISMATCHED},
        RangeVerdictCase{"nothing_learnt_keeps_matched", RSS_RANGE_MATCHED, RSS_UNKNOWN, 0, RSS_RANGE_MATCHED},
        RangeVerdictCase{"nothing_learnt_keeps_mismatched", RSS_RANGE_MISMATCHED, RSS_UNKNOWN, 0,
                         RSS_RANGE_MISMATCHED},
        RangeVerdictCase{"nothing_learnt_keeps_none", RSS_NOT_SUPPORTED, RSS_UNKNOWN, 0, RSS_NOT_SUPPORTED}),
    [](const ::testing::TestParamInfo<RangeVerdictCase>& info) { return std::string(info.param.name); });

TEST(HttpResourceCookies, AResponseCookieReplacesTheOneOfTheSameName) {
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl("http://h.example/f", uri));
  HttpResource res(nullptr, nullptr, uri, nullptr);
  res.SetCookie("a=1");
  HttpCookie c("", "a", "2");
  ASSERT_TRUE(HttpCookie::ConvertStringToCookie("a=2; Path=/", c));
  res.OnGetCookies({c});
  std::string header;
  res.GetCookie(uri, header);
  EXPECT_EQ(header, "a=2");
}

TEST(HttpResourceId, CarriesNoUserinfo) {
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl("http://user:secret@h.example:8080/a/f.bin?x=1", uri));
  HttpResource res(nullptr, nullptr, uri, nullptr);
  EXPECT_EQ(res.GetResourceId(), "http://h.example:8080/a/f.bin?x=1");
}

}  // namespace
