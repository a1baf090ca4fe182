#include <gtest/gtest.h>

#include <string>

#include "engine/http_sources/play/HttpDecode.h"

namespace {

int write(HttpDecode& d, const std::string& s) { return d.Write(s.data(), s.size()); }

TEST(HttpDecode, HeadInTwoWrites) {
  HttpDecode d(true);
  EXPECT_EQ(write(d, "GET /a/movie.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n"), 0);
  EXPECT_EQ(write(d, "\r\n"), 1);
  EXPECT_EQ(d.GetMethod(), 0);
  ASSERT_NE(d.GetUri(), nullptr);
  EXPECT_EQ(*d.GetUri(), "/a/movie.mp4");
  EXPECT_EQ(*d.GetKeyValue("http-version"), "HTTP/1.1");
  EXPECT_EQ(*d.GetKeyValue("host"), "127.0.0.1");
  EXPECT_EQ(d.GetContentLength(), -1);
}

TEST(HttpDecode, KeepsBytesAfterTheHeadAsBody) {
  HttpDecode d;
  EXPECT_EQ(write(d, "POST /x.mp4 HTTP/1.1\r\nContent-Length: 12abc\r\n\r\nhello"), 1);
  EXPECT_EQ(d.GetMethod(), 2);
  EXPECT_EQ(d.body(), "hello");
  EXPECT_EQ(d.GetContentLength(), 12);
}

struct WriteCase {
  const char* name;
  std::string input;
  int rc;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class HttpDecodeWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HttpDecodeWrite, Result) {
  HttpDecode d;
  EXPECT_EQ(write(d, GetParam().input), GetParam().rc);
  if (GetParam().rc < 0) {
    EXPECT_EQ(d.GetUri(), nullptr);  // a refusal resets
    EXPECT_EQ(write(d, "GET / HTTP/1.1\r\n\r\n"), 1);
  }
}

const WriteCase kWriteCases[] = {
    {"Complete", "GET / HTTP/1.0\r\n\r\n", 1},
    {"Pending", "GET / HTTP/1.1\r\n", 0},
    {"Empty", "", -1},
    {"NoEndWithin8190", std::string(8191, 'a'), -2},
    {"JustUnderLimitPending", std::string(8190, 'a'), 0},
    {"NoHttpWord", "GET / FTP/1.0\r\n\r\n", -3},
    {"HttpWordAnyCase", "GET / http/1.0\r\n\r\n", 1},
    {"OneBlankOnly", "GET HTTP/1.1\r\n\r\n", -3},
    {"NothingAfterSecondBlank", "GET /HTTP \r\n\r\n", -3},
    {"EmptyRequestLine", "\r\nGET / HTTP/1.1\r\n\r\n", -3},
    {"HeadTooLong", "GET / HTTP/1.1\r\nX: " + std::string(8200, 'b') + "\r\n\r\n", -4},
    {"HeadOf8190Bytes", "GET / HTTP/1.1\r\nX: " + std::string(8190 - 23, 'b') + "\r\n\r\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, HttpDecodeWrite, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST(HttpDecode, MethodIsCaseSensitive) {
  HttpDecode d;
  ASSERT_EQ(write(d, "get /a.mp4 HTTP/1.1\r\n\r\n"), 1);
  EXPECT_EQ(d.GetMethod(), 2);
  d.Reset();
  ASSERT_EQ(write(d, "HEAD /a.mp4 HTTP/1.1\r\n\r\n"), 1);
  EXPECT_EQ(d.GetMethod(), 1);
}

TEST(HttpDecode, LaterFieldReplacesEarlierAndNamesIgnoreCase) {
  HttpDecode d;
  ASSERT_EQ(write(d, "GET / HTTP/1.1\r\nrange: bytes=1-2\r\n  RANGE :  bytes=5-9  \r\nnocolon\r\n\r\n"), 1);
  int64_t s = -7, e = -7;
  EXPECT_EQ(d.GetRange(s, e), 1);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 9);
}

struct RangeCase {
  const char* value;  // nullptr: no Range field
  int rc;
  int64_t start, end;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.value); }

const RangeCase kRangeCases[] = {
    {nullptr, 0, -7, -7},
    {"bytes=100-", 2, 100, 0},
    {"bytes=0-499,1000-1499", 1, 0, 499},
    {"bytes= 10 - 20 ", 1, 10, 20},
    {"bytes=0-0", 1, 0, 0},
    {"bytes=-500", 3, 0, 500},  // the last 500 bytes
    {"bytes= - 0", 3, 0, 0},
    {"bytes=-", -4, 0, -1},
    {"bytes=-x", -4, 0, -1},
    {"items=1-2", -1, 0, -1},
    {"bytes", -1, 0, -1},
    {"bytes=", -2, 0, -1},
    {"bytes=100", -3, 0, -1},
    {"Bytes=1-2", -1, 0, -1},
    {"bytes=99999999999999999999999-", 2, INT64_MAX, 0},  // saturates instead of overflowing
};

class HttpDecodeRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HttpDecodeRange, Parses) {
  HttpDecode d;
  std::string req = "GET /v.mkv HTTP/1.1\r\n";
  if (GetParam().value) req += std::string("Range: ") + GetParam().value + "\r\n";
  ASSERT_EQ(write(d, req + "\r\n"), 1);
  int64_t s = -7, e = -7;
  EXPECT_EQ(d.GetRange(s, e), GetParam().rc);
  EXPECT_EQ(s, GetParam().start);
  EXPECT_EQ(e, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpDecodeRange, ::testing::ValuesIn(kRangeCases));

struct MimeCase {
  const char* uri;
  const char* mime;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const MimeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.uri); }

const MimeCase kMimeCases[] = {
    {"/t/A.MP4", "video/mp4"}, {"/t/a.rmvb", "video/rmvb"}, {"/a.iso", ""},   {"/.mp4", ""},
    {"/a.", ""},               {"noslash.mp4", ""},         {"/dir.mkv/a", ""}, {"/x.mp4?t=1", ""},
};

class HttpDecodeMime : public ::testing::TestWithParam<MimeCase> {};

TEST_P(HttpDecodeMime, FromExtension) {
  HttpDecode d;
  ASSERT_EQ(write(d, std::string("GET ") + GetParam().uri + " HTTP/1.1\r\n\r\n"), 1);
  EXPECT_EQ(d.GetMIME(), GetParam().mime);
  if (*GetParam().mime == 0) {
    EXPECT_EQ(d.BuildHead(100), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HttpDecodeMime, ::testing::ValuesIn(kMimeCases));

TEST(HttpDecode, ConnectionKeepAlive) {
  HttpDecode d;
  ASSERT_EQ(write(d, "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n"), 1);
  EXPECT_TRUE(d.isKeepAlive());
  d.Reset();
  ASSERT_EQ(write(d, "GET / HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n"), 1);
  EXPECT_FALSE(d.isKeepAlive());
  EXPECT_EQ(d.GetConection(), "close");
}

TEST(HttpDecode, ResponseHeads) {
  HttpDecode d;
  ASSERT_EQ(write(d, "GET /m/a.mp4 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"), 1);
  EXPECT_EQ(d.BuildOk(1000),
            "HTTP/1.1 200 OK\r\nServer: zvairplay/2.7.26\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n"
            "Connection: keep-alive\r\nAccept-Ranges: bytes\r\n\r\n");
  EXPECT_EQ(d.BuildPartialContent(100, 50, 1000),
            "HTTP/1.1 206 Partial Content\r\nServer: zvairplay/2.7.26\r\nContent-Type: video/mp4\r\n"
            "Content-Length: 50\r\nConnection: keep-alive\r\nContent-Range: bytes 100-149/1000\r\n"
            "Accept-Ranges: bytes\r\n\r\n");
  // The HEAD answer tells the size exactly as the GET answer would.
  EXPECT_EQ(d.BuildHead(1000), d.BuildOk(1000));
  EXPECT_NE(d.BuildHead(1000).find("Content-Length: 1000\r\n"), std::string::npos);
  std::string nf = HttpDecode::BuildNotFound();
  EXPECT_EQ(nf.size(), 138u);
  EXPECT_EQ(nf.substr(nf.size() - 22), "<h1>404 Not Found</h1>");
}

TEST(HttpDecode, NoContentTypeLineForUnknownType) {
  HttpDecode d;
  ASSERT_EQ(write(d, "GET /a.iso HTTP/1.1\r\n\r\n"), 1);
  EXPECT_EQ(d.BuildOk(5), "HTTP/1.1 200 OK\r\nServer: zvairplay/2.7.26\r\nContent-Length: 5\r\nConnection: close\r\n"
                          "Accept-Ranges: bytes\r\n\r\n");
}

}  // namespace
