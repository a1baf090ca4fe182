/*
 * Checks reading of HTTP answers and writing of HTTP requests entirely in memory, with no socket.
 * Canned answers go through HttpResponseReader in differently cut blocks, and its final result,
 * error code and body are compared with a table row. The two helpers that find the header's end
 * and take a Location apart are also called directly. On the request side, BuildRequest must give
 * exact bytes, and CheckRequest must refuse the heads for which BuildRequest gives none.
 */
#include "unified_access_sdk/src/network/HttpResponse.h"

#include <gtest/gtest.h>

#include <string>

#include "unified_access_sdk/src/network/HttpClient.h"
#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {
namespace {

struct AnswerCase {
  const char* name;
  std::string bytes;
  int result;  // HttpResponseReader::Result after all bytes
  // Zero in the rows that end in E_DONE, E_NEED_MORE or E_REDIRECT; an E_ERROR row holds the code
  // here.
  int error;
  // Compared only for E_DONE, so short_body leaves it empty although two of its five bytes arrive.
  std::string body;
};

// Each header line must bring its own line end, because the one added here is the empty line that
// closes the header. Ok("Content-Length: 3\r\n", "abc") ends in "3\r\n\r\nabc".
std::string Ok(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

// Neighbouring rows mark the borders between codes. A 302 with a Location is a redirect and a 301
// without one is 5308, but a 307 is 5305 even with one. A 200 with no header field at all is 5303,
// while one with fields but no length is 5307. 8388609 is 8 * 1024 * 1024 + 1, the first length
// refused. long_header does end, unlike endless_header, and is still refused for its size.
const AnswerCase kAnswers[] = {
    {"whole", Ok("Content-Length: 3\r\n", "abc"), HttpResponseReader::E_DONE, 0, "abc"},
    {"lf_lf", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", HttpResponseReader::E_DONE, 0, "hi"},
    {"no_reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", HttpResponseReader::E_DONE, 0, "x"},
    {"empty_value", Ok("X-Empty:\r\nContent-Length: 1\r\n", "x"), HttpResponseReader::E_DONE, 0, "x"},
    {"zero_length", Ok("Content-Length: 0\r\n", ""), HttpResponseReader::E_DONE, 0, ""},
    {"extra_dropped", Ok("Content-Length: 2\r\n", "abcdef"), HttpResponseReader::E_DONE, 0, "ab"},
    {"capitals", Ok("CONTENT-LENGTH: 2\r\n", "ab"), HttpResponseReader::E_DONE, 0, "ab"},
    {"equal_repeat", Ok("Content-Length: 2\r\nContent-Length: 2\r\n", "ab"), HttpResponseReader::E_DONE, 0, "ab"},
    {"short_body", Ok("Content-Length: 5\r\n", "ab"), HttpResponseReader::E_NEED_MORE, 0, ""},
    {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.2/x\r\n\r\n", HttpResponseReader::E_REDIRECT, 0, ""},
    {"status_204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", HttpResponseReader::E_ERROR, 5305, ""},
    {"status_307", "HTTP/1.1 307 Temporary\r\nLocation: http://1.2.3.4/\r\n\r\n", HttpResponseReader::E_ERROR, 5305,
     ""},
    {"one_word", "HTTP/1.1\r\nA: b\r\n\r\n", HttpResponseReader::E_ERROR, 5301, ""},
    {"no_colon", Ok("Broken\r\n", ""), HttpResponseReader::E_ERROR, 5302, ""},
    {"one_line", "HTTP/1.1 200 OK\r\n\r\n", HttpResponseReader::E_ERROR, 5303, ""},
    {"no_length", Ok("Content-Type: a\r\n", "x"), HttpResponseReader::E_ERROR, 5307, ""},
    {"no_location", "HTTP/1.1 301 Moved\r\nA: b\r\n\r\n", HttpResponseReader::E_ERROR, 5308, ""},
    // Content-Length: digits only, at most 8 MiB, repeats only with the same value.
    {"negative_length", Ok("Content-Length: -5\r\n", ""), HttpResponseReader::E_ERROR, 5302, ""},
    {"signed_length", Ok("Content-Length: +5\r\n", "abcde"), HttpResponseReader::E_ERROR, 5302, ""},
    {"trailing_text", Ok("Content-Length: 5x\r\n", "abcde"), HttpResponseReader::E_ERROR, 5302, ""},
    {"huge_length", Ok("Content-Length: 2147483647\r\n", ""), HttpResponseReader::E_ERROR, 5302, ""},
    {"over_8_mib", Ok("Content-Length: 8388609\r\n", ""), HttpResponseReader::E_ERROR, 5302, ""},
    {"empty_length", Ok("Content-Length:\r\n", ""), HttpResponseReader::E_ERROR, 5302, ""},
    {"different_repeat", Ok("Content-Length: 2\r\nContent-Length: 3\r\n", "abc"), HttpResponseReader::E_ERROR, 5302,
     ""},
    // The header may not grow without end.
    {"endless_header", "HTTP/1.1 200 OK\r\nX: " + std::string(70 * 1024, 'a'), HttpResponseReader::E_ERROR, 5303, ""},
    {"long_header", Ok("X: " + std::string(65 * 1024, 'a') + "\r\nContent-Length: 0\r\n", ""),
     HttpResponseReader::E_ERROR, 5303, ""},
};

class Answer : public ::testing::TestWithParam<AnswerCase> {};

// Whole, then byte by byte: the header end is found wherever the blocks split it.
TEST_P(Answer, ReadWholeAndInEverySplit) {
  const AnswerCase& c = GetParam();
  // Split 0 makes the first block empty and a split at the full size makes the second one empty.
  // The cap of 200 keeps the two rows with headers of over 64 KiB to 201 readers each; the other
  // rows are shorter and are cut at every position.
  for (size_t split = 0; split <= std::min<size_t>(c.bytes.size(), 200); ++split) {
    HttpResponseReader r;
    int got = r.Feed(c.bytes.data(), split);
    // Only this second result counts, so a reader that has finished or failed must keep its
    // outcome when fed again. In extra_dropped, a cut after "ab" hands "cdef" to a reader that is
    // already done, and the body must stay "ab".
    got = r.Feed(c.bytes.data() + split, c.bytes.size() - split);
    ASSERT_EQ(got, c.result) << "split " << split;
    EXPECT_EQ(r.error(), c.error) << "split " << split;
    if (c.result == HttpResponseReader::E_DONE) {
      EXPECT_EQ(std::string(r.body().begin(), r.body().end()), c.body) << "split " << split;
    }
  }
  // One reader takes the whole answer here, so an error found midway must survive all the bytes
  // that follow it.
  HttpResponseReader bytewise;
  int got = HttpResponseReader::E_NEED_MORE;
  for (char ch : c.bytes)
    got = bytewise.Feed(&ch, 1);
  EXPECT_EQ(got, c.result);
  EXPECT_EQ(bytewise.error(), c.error);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(All, Answer, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// The result is the index of the last byte of the empty line, so the body starts one further: 5 in
// the first text, with 'c' at 6.
TEST(HttpResponse, SearchHeaderEnd) {
  EXPECT_EQ(HttpResponse::SearchHeaderEnd("ab\r\n\r\ncd", 0), 5);
  EXPECT_EQ(HttpResponse::SearchHeaderEnd("ab\n\ncd", 0), 3);
  // From index 3 only "\n\r\n" is left, which does not count as an end; a search resumed too far
  // inside the marker misses it.
  EXPECT_EQ(HttpResponse::SearchHeaderEnd("ab\r\n\r\n", 3), -1);
  EXPECT_EQ(HttpResponse::SearchHeaderEnd("ab", 3), -1);
  EXPECT_EQ(HttpResponse::SearchHeaderEnd("abcd", 1), -1);
}

// The fields after rc are compared only when rc is 0.
struct RedirectCase {
  const char* location;
  int rc;
  const char* scheme;
  const char* host;
  int port;
  const char* path;
};

// The path loses its leading "/", which BuildRequest puts back. Without a port the result is 80,
// for https too, and blanks around the text are dropped. An empty scheme passes, but a text
// without "://" is 5304.
const RedirectCase kRedirects[] = {
    {"http://10.0.0.2:8080/a/b", 0, "http", "10.0.0.2", 8080, "a/b"},
    {"  http://10.0.0.2/a  ", 0, "http", "10.0.0.2", 80, "a"},
    {"https://10.0.0.2/x", 0, "https", "10.0.0.2", 80, "x"},
    {"://h/p", 0, "", "h", 80, "p"},
    {"http://10.0.0.2", 0, "http", "", 0, ""},  // no "/": the redirect then cannot start
    {"http://h:99999999999/p", 0, "http", "h", 2147483647, "p"},  // clamped, refused at connect
    {"10.0.0.2/a", 5304, "", "", 0, ""},
};

TEST(HttpResponse, GetRedirectInfo) {
  for (const RedirectCase& c : kRedirects) {
    HttpResponse::RespRedirectInfo info;
    ASSERT_EQ(HttpResponse::GetRedirectInfo(c.location, &info), c.rc) << c.location;
    if (c.rc != 0)
      continue;
    EXPECT_EQ(info.scheme, c.scheme) << c.location;
    EXPECT_EQ(info.host, c.host) << c.location;
    EXPECT_EQ(info.port, c.port) << c.location;
    EXPECT_EQ(info.path, c.path) << c.location;
  }
}

std::string Text(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

TEST(HttpRequestBytes, ThreeTemplatesExactly) {
  HttpRequest::ReqHeader h;
  h.method = HttpRequest::E_HTTP_REQUEST_METHOD_GET;
  // The uri has no leading "/"; the builder writes it.
  h.uri = "q";
  EXPECT_EQ(Text(HttpClient::BuildRequest(h, {})),
            "GET /q HTTP/1.1\r\nHost: ******\r\nConnection: close\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\n"
            "\r\n\r\n");
  h.keep_alive = true;
  h.host = "gslb.example";
  h.content_type = "application/json";
  // The line end after the body is not counted: "{}" gives Content-Length 2 although four bytes
  // follow the header.
  EXPECT_EQ(Text(HttpClient::BuildRequest(h, {'{', '}'})),
            "GET /q HTTP/1.1\r\nHost: gslb.example\r\nContent-Length: 2\r\nContent-Type: application/json\r\n"
            "Connection: keep-alive\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n{}\r\n");
  h.method = HttpRequest::E_HTTP_REQUEST_METHOD_POST;
  h.keep_alive = false;
  // Added as b, a but expected as a, b: extra headers are written in key order, after the fixed
  // ones.
  h.extra_headers = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(Text(HttpClient::BuildRequest(h, {'x', 'y', 'z'})),
            "POST /q HTTP/1.1\r\nHost: gslb.example\r\nContent-Length: 3\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nUser-Agent: Mozilla/4.0\r\nAccept: */*\r\na: 1\r\nb: 2\r\n\r\nxyz\r\n");
  h.extra_headers.clear();
  // An empty POST still states its length, whereas the GET without a body above has no
  // Content-Length line.
  EXPECT_EQ(Text(HttpClient::BuildRequest(h, {})).find("Content-Length: 0\r\n") != std::string::npos, true);
}

// Caller texts cannot add header lines, and a head is never cut.
TEST(HttpRequestBytes, UnsafeHeadsAreRefused) {
  // Each change spoils one field of an otherwise acceptable head. The NUL row passes its length,
  // since the text would otherwise end at "a". A key "a: b" would be written as "a: b: v" and read
  // as a field named a.
  struct Case {
    const char* name;
    std::function<void(HttpRequest::ReqHeader&)> change;
  } cases[] = {
      {"host_crlf", [](HttpRequest::ReqHeader& h) { h.host = "a\r\nX-Injected: 1"; }},
      {"uri_lf", [](HttpRequest::ReqHeader& h) { h.uri = "a\nb"; }},
      {"uri_nul", [](HttpRequest::ReqHeader& h) { h.uri = std::string("a\0b", 3); }},
      {"type_cr", [](HttpRequest::ReqHeader& h) { h.content_type = "a\rb"; }},
      {"extra_value", [](HttpRequest::ReqHeader& h) { h.extra_headers["k"] = "v\r\nX: 1"; }},
      {"extra_key", [](HttpRequest::ReqHeader& h) { h.extra_headers["k\n"] = "v"; }},
      {"extra_key_colon", [](HttpRequest::ReqHeader& h) { h.extra_headers["a: b"] = "v"; }},
      {"long_head", [](HttpRequest::ReqHeader& h) { h.uri = std::string(1000, 'a'); }},
  };
  for (const Case& c : cases) {
    HttpRequest::ReqHeader h;
    h.method = HttpRequest::E_HTTP_REQUEST_METHOD_POST;
    c.change(h);
    EXPECT_EQ(HttpClient::CheckRequest(h, {'x'}), ZVUAGC_ERR_PARAM_FORMAT_ERROR) << c.name;
    EXPECT_TRUE(HttpClient::BuildRequest(h, {'x'}).empty()) << c.name;
  }
  HttpRequest::ReqHeader fine;
  fine.uri = std::string(800, 'a');  // long but within the head's bound
  EXPECT_EQ(HttpClient::CheckRequest(fine, {}), 0);
}

}  // namespace
}  // namespace zvuagc
