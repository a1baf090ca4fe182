/*
 * Feeds raw response heads to HttpResponseHeader and checks what it reads from them: status,
 * ranges, lengths, codings, file names and cookies. Head() builds each object from text, and
 * tables supply the many spellings of a single header. Malformed values have to end in a defined
 * result such as 0, an empty string or kUnknownSize. The cookie test goes one step further and
 * passes the parsed cookies to a CookieJar, to show that both agree on which hosts a cookie
 * belongs to.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/http_sources/http/CookieJar.h"
#include "engine/http_sources/http/HttpResponseHeader.h"

namespace {

// Stands in for the request that a response belongs to and counts how often its domain is asked
// for.
class FakeRequest : public IHttpRequestInfo {
 public:
  std::string Domain() override {
    ++calls;
    return "example.com";
  }
  int calls = 0;
};

// Callers go on using the result after the text they passed is gone, so the header object has to
// hold its own copy. Without info there is no request to take a default cookie domain from.
RCPtr<HttpResponseHeader> Head(const std::string& text, IHttpRequestInfo* info = nullptr) {
  return RCPtr<HttpResponseHeader>(new HttpResponseHeader(info, text.data(), text.size()));
}

TEST(HttpResponseHeader, PartialContent) {
  auto h = Head("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n\r\n");
  EXPECT_EQ(h->StatusCode(), 206);
  // Starts at a value no expected result has, so that an output left unwritten shows up.
  range r(7, 7);
  EXPECT_EQ(h->ContentRange(r), 1000);
  // The second number is a length, not an end: 100-199 covers 100 bytes.
  EXPECT_EQ(r, range(100, 100));
  EXPECT_EQ(h->EntityLength(), 1000);
  EXPECT_EQ(h->entity_pos(), 100);
  EXPECT_TRUE(h->HasEntityLength());
}

struct RangeCase {
  // When null, Parses adds no header line at all, which differs from a line with a malformed
  // value.
  const char* value;  // of Content-Range; nullptr: none
  int64_t total;
  range r;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.value); }

// A missing header leaves r alone, while a value that cannot be used sets it to (0, 0). An
// unreadable total, as in "5-9/x", costs just the total: the range still comes out as position 5,
// length 9 - 5 + 1 = 5. The row with the largest numbers ends at INT64_MAX - 1, so its length is
// exactly INT64_MAX and still fits.
const RangeCase kRangeCases[] = {
    {nullptr, 0, range(7, 7)},                       // untouched
    {"bytes 0-99/*", HttpResponseHeader::kUnknownSize, range(0, 100)},  // unknown total, not 0 bytes
    {"bytes */1000", 0, range(0, 0)},
    {"bytes 200-100/1000", 0, range(0, 0)},
    {"bytes 0-0/1", 1, range(0, 1)},
    {"bytes 5-9/x", HttpResponseHeader::kUnknownSize, range(5, 5)},
    {"bytes -5-9/10", 0, range(0, 0)},               // a sign is no number
    {"bytes +5-9/10", 0, range(0, 0)},
    {"items 0-1/2", 0, range(0, 0)},
    {"bytes 0-1", 0, range(0, 0)},
    {"bytes 0-9223372036854775806/9223372036854775807", INT64_MAX, range(0, 9223372036854775807ull)},
    {"bytes 0-99999999999999999999/5", 0, range(0, 0)},
};

class ContentRangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTable, Parses) {
  std::string text = "HTTP/1.1 206 X\r\n";
  // The lower case name shows that headers are found regardless of case.
  if (GetParam().value) text += std::string("content-range: ") + GetParam().value + "\r\n";
  auto h = Head(text + "\r\n");
  range r(7, 7);
  EXPECT_EQ(h->ContentRange(r), GetParam().total);
  EXPECT_EQ(r, GetParam().r);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentRangeTable, ::testing::ValuesIn(kRangeCases));

TEST(HttpResponseHeader, EntityLengthOfUnknownTotal) {
  EXPECT_EQ(Head("HTTP/1.1 206 X\r\nContent-Ranges: bytes 0-9/*\r\n\r\n")->EntityLength(),
            HttpResponseHeader::kUnknownSize);
  // Without a slash and a total the value is malformed, which gives 0 and not the unknown size.
  EXPECT_EQ(Head("HTTP/1.1 206 X\r\nContent-Range: bytes 0-9\r\n\r\n")->EntityLength(), 0);
  // Read as unsigned, the unknown size is the largest 64-bit value, so a plain "less than" against
  // it holds for every real size.
  EXPECT_EQ(static_cast<uint64_t>(HttpResponseHeader::kUnknownSize), ~uint64_t{0});
}

struct LengthCase {
  const char* lines;
  // Tells a real length of 0 from a missing or unusable header, since both give 0 as the length.
  bool has;
  int64_t length;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.lines); }

// Blanks around the number are trimmed, but inside it they spoil it, as does a sign, a letter or a
// number too big for 64 bits.
const LengthCase kLengthCases[] = {
    {"content-length:  42 \r\nContent-Length: 7\r\n", true, 42},  // the first counts
    {"Content-Length: 0\r\n", true, 0},
    {"Content-Length: +5\r\n", false, 0},  // digits only
    {"Content-Length: -5\r\n", false, 0},
    {"Content-Length: 5x\r\n", false, 0},
    {"Content-Length: 1 2\r\n", false, 0},
    {"Content-Length: 99999999999999999999\r\n", false, 0},
    {"Content-Length : 5\r\n", false, 0},  // names are not trimmed
    {"", false, 0},
};

class ContentLengthTable : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ContentLengthTable, DigitsOnly) {
  auto h = Head(std::string("HTTP/1.1 200 OK\r\n") + GetParam().lines + "\r\n");
  EXPECT_EQ(h->HasContentLength(), GetParam().has);
  EXPECT_EQ(h->ContentLength(), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentLengthTable, ::testing::ValuesIn(kLengthCases));

struct StatusCase {
  const char* line;
  int32_t code;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.line); }

class StatusTable : public ::testing::TestWithParam<StatusCase> {};
TEST_P(StatusTable, Reads) { EXPECT_EQ(Head(std::string(GetParam().line) + "\r\n\r\n")->StatusCode(), GetParam().code); }
// The number after the first blank is read, whatever word stands before it, so "ICY" works like
// "HTTP/1.1". At most three digits are taken: "2000" gives 200. A shorter number ended by a blank
// counts as it is, giving 20, while a letter among the digits gives 0.
INSTANTIATE_TEST_SUITE_P(Table, StatusTable,
                         ::testing::Values(StatusCase{"HTTP/1.1 200 OK", 200}, StatusCase{"ICY 200 OK", 200},
                                           StatusCase{"HTTP/1.1 2000", 200}, StatusCase{"HTTP/1.1 20 x", 20},
                                           StatusCase{"HTTP/1.1 2a0", 0}, StatusCase{"HTTP/1.1", 0},
                                           StatusCase{"HTTP/1.1 ", 0}, StatusCase{"", 0}));

// The version sets the default, closed for 1.0 and kept open for 1.1, and a Connection header
// overrides it in either direction.
TEST(HttpResponseHeader, KeepAlive) {
  EXPECT_FALSE(Head("HTTP/1.0 200 OK\r\n\r\n")->SupportKeepAlive());
  EXPECT_TRUE(Head("HTTP/1.1 200 OK\r\n\r\n")->SupportKeepAlive());
  EXPECT_FALSE(Head("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")->SupportKeepAlive());
  EXPECT_TRUE(Head("HTTP/1.0 200 OK\r\nCONNECTION: keep-alive\r\n\r\n")->SupportKeepAlive());
}

TEST(HttpResponseHeader, EncodingsAndSimpleValues) {
  auto h = Head(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\nContent-Encoding: x-gzip\r\n"
      "Content-Type: Text/HTML; charset=utf-8\r\nAccept-Ranges: Bytes\r\nX-Empty:\r\nno colon here\r\n"
      ": nameless\r\nLocation:  /next?a=1 \r\n\r\n");
  EXPECT_TRUE(h->IsChunked());
  // This check accepts just the value "gzip", in any case. ContentCoding() is wider: it takes
  // "x-gzip" as gzip too and reads the value as a list.
  EXPECT_FALSE(h->SupportGzipEncoding());
  // Parameters are cut off but the case is kept, unlike the Accept-Ranges value below, which comes
  // back in lower case.
  EXPECT_EQ(h->content_type(), "Text/HTML");
  EXPECT_EQ(h->AcceptRanges(), "bytes");
  EXPECT_EQ(h->Location(), "/next?a=1");
  EXPECT_TRUE(h->has_file_type());
  EXPECT_FALSE(h->has_file_name());
  // A header with an empty value is not stored, so it reads the same as one that was not sent.
  EXPECT_EQ(h->GetValuebyName("x-empty"), "");
  EXPECT_EQ(h->headers().size(), 5u);  // the empty, colon-less and nameless lines are dropped
  EXPECT_TRUE(Head("HTTP/1.1 200 OK\r\ncontent-encoding: GZIP\r\n\r\n")->SupportGzipEncoding());
  EXPECT_FALSE(Head("HTTP/1.1 200 OK\r\nContent-Encoding: gzip, x\r\n\r\n")->SupportGzipEncoding());
  // The value has to be "chunked" alone; a list that ends in it does not count.
  EXPECT_FALSE(Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")->IsChunked());
}

struct CodingCase {
  const char* head;  // the header lines
  HttpContentCoding coding;
};
// Empty entries and "identity" add nothing to the list. If one coding remains it is named, so
// "identity, gzip" is gzip; two or more, or one that has no value of its own, give kOther. A
// caller can thus decode on kGzip or kDeflate without looking for a second layer.
const CodingCase kCodings[] = {
    {"", HttpContentCoding::kIdentity},
    {"Content-Encoding: identity\r\n", HttpContentCoding::kIdentity},
    {"Content-Encoding:\r\n", HttpContentCoding::kIdentity},
    {"Content-Encoding:  GZip \r\n", HttpContentCoding::kGzip},
    {"Content-Encoding: x-gzip\r\n", HttpContentCoding::kGzip},
    {"content-encoding: identity, gzip\r\n", HttpContentCoding::kGzip},
    {"Content-Encoding: deflate\r\n", HttpContentCoding::kDeflate},
    {"Content-Encoding: br\r\n", HttpContentCoding::kOther},
    {"Content-Encoding: zstd\r\n", HttpContentCoding::kOther},
    {"Content-Encoding: compress\r\n", HttpContentCoding::kOther},
    {"Content-Encoding: made-up\r\n", HttpContentCoding::kOther},
    {"Content-Encoding: gzip, deflate\r\n", HttpContentCoding::kOther},
    // A second header adds to the list.
    {"Content-Encoding: gzip\r\nContent-Encoding: br\r\n", HttpContentCoding::kOther},
};
TEST(HttpResponseHeader, ContentCodingNamesTheOneCodingOrOther) {
  for (const CodingCase& c : kCodings)
    EXPECT_EQ(Head(std::string("HTTP/1.1 200 OK\r\n") + c.head + "\r\n")->ContentCoding(), c.coding) << c.head;
}

TEST(HttpResponseHeader, LineEndsAndOddHeads) {
  // Bare line feeds, a folded continuation (parsed as a line of its own) and bytes
  // after the last line feed.
  auto h = Head("HTTP/1.0 302 Found\nLocation: http://a/b\nX-Long: one\n two: three\nServer: x\ntrailing");
  EXPECT_EQ(h->StatusCode(), 302);
  EXPECT_EQ(h->Location(), "http://a/b");
  EXPECT_EQ(h->GetValuebyName("X-Long"), "one");
  // The blank that marks a folded line stays part of its name, so the lookup has to include it.
  EXPECT_EQ(h->GetValuebyName(" two"), "three");
  // Location, X-Long, " two" and Server. The last text has no line feed and is dropped.
  EXPECT_EQ(h->headers().size(), 4u);
  // Writing the head out again turns bare line feeds into CR LF and adds the closing blank line,
  // so the result need not equal the input.
  EXPECT_EQ(h->to_string(), "HTTP/1.0 302 Found\r\nLocation: http://a/b\r\nX-Long: one\r\n two: three\r\nServer: x\r\n\r\n");

  // An empty first line ends the head at once: the length that follows is not read as a header.
  auto empty = Head("\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(empty->StatusCode(), 0);
  EXPECT_TRUE(empty->headers().empty());
  // With no line feed at all, the entire text is taken as the status line.
  auto nolf = Head("HTTP/1.1 200 OK");
  EXPECT_EQ(nolf->status_line(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(nolf->headers().empty());
  // The result is the index of the line feed itself, or npos if there is none within the given
  // length.
  EXPECT_EQ(HttpResponseHeader::search_line_end("ab\ncd", 5), 2u);
  EXPECT_EQ(HttpResponseHeader::search_line_end("abcd", 4), std::string::npos);
}

struct DispositionCase {
  const char* value;
  const char* name;
};
// Printed in test names and failures instead of the raw bytes.
void PrintTo(const DispositionCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.value); }

// Slashes, backslashes, colons, control characters and bars each become "_", and leading dots are
// removed: "../x.exe" turns into ".._x.exe" and then "_x.exe". A name made of dots alone ends up
// empty, so callers need a name of their own to fall back on. Quotes protect a semicolon, and a
// missing closing quote is tolerated.
const DispositionCase kDispositions[] = {
    {"attachment; FileName=dir/a b.zip; size=3", "dir_a b.zip"},
    {"inline", ""},
    {"attachment; filename=\"a;b.zip\"", "a;b.zip"},
    {"attachment; filename=\" spaced.txt \"", "spaced.txt"},
    {"attachment; filename=\"unclosed.zip", "unclosed.zip"},
    {"attachment; filename=", ""},
    {"attachment; filename=\"\"", ""},
    // A server-given name never leaves the task's folder, hides itself or ends up empty.
    {"attachment; filename=\"../x.exe\"", "_x.exe"},
    {"attachment; filename=..", ""},
    {"attachment; filename=\".\"", ""},
    {"attachment; filename=.profile", "profile"},
    {"attachment; filename=C:\\Windows\\x.dll", "C__Windows_x.dll"},
    {"attachment; filename=\"a\tb|c.txt\"", "a_b_c.txt"},
    {"attachment; filename*=UTF-8''a.zip", ""},  // the extended form is not read
    {"attachment; filename=\xD6\xD0.txt", "\xE4\xB8\xAD.txt"},  // GBK text becomes UTF-8
};

class DispositionTable : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(DispositionTable, FileName) {
  auto h = Head(std::string("HTTP/1.1 200 OK\r\nContent-Disposition: ") + GetParam().value + "\r\n\r\n");
  // True for each row, even where the name comes out empty: it tells that the header is there, not
  // that it holds a usable name.
  EXPECT_TRUE(h->has_file_name());
  EXPECT_EQ(h->file_name(), GetParam().name) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Table, DispositionTable, ::testing::ValuesIn(kDispositions));

TEST(HttpResponseHeader, LongDispositionNameIsCut) {
  std::string name(400, 'n');
  auto h = Head("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=" + name + ".iso\r\n\r\n");
  std::string got = h->file_name();
  // 404 characters are cut to 255 by shortening the stem, 251 letters and ".iso", so the file
  // keeps its type.
  EXPECT_EQ(got.size(), 255u);
  EXPECT_EQ(got.substr(got.size() - 4), ".iso");
}

TEST(HttpResponseHeader, DuplicateHeadersKeptInOrder) {
  // Declared ahead of the header, so it is destroyed after it and the pointer passed in stays
  // valid.
  FakeRequest req;
  auto h = Head(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie: b=2; Domain=example.com\r\nSET-COOKIE: =\r\n"
      "Set-Cookie:  \r\n\r\n",
      &req);
  std::vector<HttpCookie> cookies = h->CookieSet();
  ASSERT_EQ(cookies.size(), 4u);  // the parser keeps even empty ones; the jar does not
  EXPECT_EQ(cookies[0].name, "a");
  EXPECT_EQ(cookies[0].domain, "example.com");  // the default: the request's domain
  EXPECT_TRUE(cookies[0].host_only);
  // A Domain attribute gets a leading dot and clears host_only, which opens the cookie to the
  // hosts below that domain.
  EXPECT_EQ(cookies[1].domain, ".example.com");
  EXPECT_FALSE(cookies[1].host_only);
  // One call serves all four cookies; the domain is not asked for again for each of them.
  EXPECT_EQ(req.calls, 1);

  // The jar then keeps the host-only cookie for the host that set it.
  CookieJar jar;
  Uri u;
  ASSERT_TRUE(Uri::ParseUrl("http://www.example.com/", u));
  for (const HttpCookie& c : cookies) jar.Insert(u, c, 0);
  EXPECT_EQ(jar.GetCookieHeader(u, 0), "a=1; b=2");
  // Of the four cookies the two without a name and value were turned away on insertion.
  EXPECT_EQ(jar.size(), 2u);
  Uri other;
  ASSERT_TRUE(Uri::ParseUrl("http://cdn.example.com/", other));
  EXPECT_EQ(jar.GetCookieHeader(other, 0), "b=2");
}

TEST(HttpResponseHeader, NoRequestInfo) {
  auto h = Head("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\n\r\n");
  ASSERT_EQ(h->CookieSet().size(), 1u);
  // With no request to ask, a cookie without a Domain attribute keeps an empty domain; the caller
  // has to know the host.
  EXPECT_EQ(h->CookieSet()[0].domain, "");
}

TEST(HttpResponseHeader, NameMatch) {
  EXPECT_TRUE(HttpResponseHeader::is_equalex("Content-LENGTH", "content-length"));
  // Case is ignored but length is not: a trailing blank makes another name, which is why
  // "Content-Length : 5" above counts as no length.
  EXPECT_FALSE(HttpResponseHeader::is_equalex("Content-Length ", "Content-Length"));
}

}  // namespace
