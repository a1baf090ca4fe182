// The request message, the chunked decoder and the response side of the stream:
// what a pipe or a hub transport sees of the wire without a connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http_sources/http/HttpChunkedDecoder.h"
#include "engine/http_sources/http/HttpRequestMessage.h"
#include "engine/http_sources/http/HttpStream.h"
#include "engine/http_sources/model/http_errno.h"

namespace {

TEST(HttpRequestMessage, WritesLineHeadersAndBodyInOrder) {
  HttpRequestMessage m;
  // The method is given in lower case and expected in upper case on the wire.
  m.SetRequestLine("post", "/q?x=1", "HTTP/1.1");
  m.InsertOneHeader(KeyValue("Host", "h"));
  m.InsertOneHeader(KeyValue("A", "1"));
  // Host keeps its first place, ahead of A, although its new value arrives after A was added.
  m.InsertOneHeader(KeyValue("Host", "h2"));  // replaced in place
  m.InsertOneHeader(KeyValue("", "x"));       // ignored
  // The length is passed apart from the pointer because the body has a NUL in the middle;
  // Content-Length has to say 3, not 1.
  m.SetRequestBody(3, "a\0b");
  std::string out;
  ASSERT_TRUE(m.ToString(out));
  const char kWire[] = "POST /q?x=1 HTTP/1.1\r\nHost: h2\r\nA: 1\r\nContent-Length: 3\r\n\r\na\0b";
  // sizeof counts the NUL inside the body as well as the closing one, so subtracting 1 drops just
  // the terminator. Building the string from the bare pointer would stop after "a".
  EXPECT_EQ(out, std::string(kWire, sizeof(kWire) - 1));
  std::string v;
  m.GetMessageHeader("A", v);
  EXPECT_EQ(v, "1");
  m.InsertOneHeader(KeyValue("A", ""));  // an empty value removes
  m.GetMessageHeader("A", v);
  EXPECT_EQ(v, "");
}

TEST(HttpRequestMessage, RewritesALowerCaseLengthAndAddsNoneWithoutBody) {
  HttpRequestMessage m;
  m.SetRequestLine("GET", "/", "HTTP/1.1");
  // The wrong length under a lower case name has to be found and overwritten: 99 becomes 3, the
  // caller's spelling stays, and no second length header is added.
  m.InsertOneHeader(KeyValue("content-length", "99"));
  m.SetRequestBody(3, "abc");
  std::string out;
  ASSERT_TRUE(m.ToString(out));
  EXPECT_EQ(out, "GET / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc");
  HttpRequestMessage empty;
  empty.SetRequestLine("GET", "/", "HTTP/1.1");
  // The same string is reused, so this also shows that ToString() replaces the old content instead
  // of appending to it.
  ASSERT_TRUE(empty.ToString(out));
  EXPECT_EQ(out, "GET / HTTP/1.1\r\n\r\n");
}

// A value, key or request-target that could end or split a line is never written.
struct UnsafeCase {
  const char* name;
  std::string key, value, uri;
};
class UnsafeRequest : public ::testing::TestWithParam<UnsafeCase> {};
TEST_P(UnsafeRequest, IsRefused) {
  const UnsafeCase& c = GetParam();
  HttpRequestMessage m;
  m.SetRequestLine("GET", c.uri, "HTTP/1.1");
  m.InsertOneHeader(KeyValue(c.key, c.value));
  // Starts non-empty so that the last check proves a refused message clears the output, leaving no
  // old text that could be sent by mistake.
  std::string out = "stale";
  EXPECT_FALSE(m.ToString(out));
  EXPECT_TRUE(out.empty());
}
// nul_value gives its length explicitly; from the bare literal the string would end before the NUL
// and the header would be an ordinary "a".
INSTANTIATE_TEST_SUITE_P(All, UnsafeRequest,
                         ::testing::Values(UnsafeCase{"cr_lf_value", "X", "a\r\nEvil: 1", "/"},
                                           UnsafeCase{"lf_value", "X", "a\nb", "/"},
                                           UnsafeCase{"nul_value", "X", std::string("a\0b", 3), "/"},
                                           UnsafeCase{"colon_key", "X: y", "1", "/"},
                                           UnsafeCase{"lf_target", "X", "1", "/a\nb"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Chunked coding.

struct ChunkCase {
  const char* name;
  std::string body;
  int32_t rc;        // result of one FilterBuf over the whole body (data count or error)
  std::string data;  // the data bytes when rc >= 0
  bool done;
};
// Sizes are hexadecimal: "A" announces ten bytes. In two_chunks the result is 4 + 5 = 9 data
// bytes, with the framing taken out. 80000000 is 2^31, one more than an int32_t can hold.
// line_too_long consists of valid digits without a line end, and has to be reported as too long
// rather than as a bad size. JUNK after the final chunk is neither data nor an error.
const ChunkCase kChunkCases[] = {
    {"two_chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 9, "Wikipedia", true},
    {"extension_and_trailer", "3;name=v\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 3, "abc", true},
    {"bare_lf", "2\nab\n0\n\n", 2, "ab", true},
    {"upper_hex_trailing_blank", "A \r\n0123456789\r\n0\r\n\r\n", 10, "0123456789", true},
    {"not_hex", "zz\r\nab\r\n", -HTTP_ERR_CHUNK_BAD_SIZE, "", false},
    {"leading_blank", " 2\r\nab\r\n", -HTTP_ERR_CHUNK_BAD_SIZE, "", false},
    {"too_big", "80000000\r\n", -HTTP_ERR_CHUNK_BAD_SIZE, "", false},
    {"empty_size_line", "\r\nab", -HTTP_ERR_CHUNK_EMPTY_SIZE, "", false},
    {"no_line_end_after_data", "2\r\nabX\r\n", -HTTP_ERR_CHUNK_NO_EMPTY_LINE, "", false},
    {"line_too_long", std::string(16385, '1'), -HTTP_ERR_CHUNK_LINE_TOO_LONG, "", false},
    {"bytes_after_end", "1\r\na\r\n0\r\n\r\nJUNK", 1, "a", true},
};
class ChunkedDecoding : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedDecoding, WholeBuffer) {
  const ChunkCase& c = GetParam();
  HttpChunkedDecoder d;
  std::string buf = c.body;
  // Decoding happens in place: the data bytes are moved together at the front of buf and the
  // return value says how many there are. What lies behind them is left over and must not be read
  // as data.
  int32_t rc = d.FilterBuf(buf.data(), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(rc, c.rc);
  if (c.rc >= 0) {
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(rc)), c.data);
    EXPECT_EQ(d.IsDone(), c.done);
  }
}

// Split at every offset, and byte by byte: the same data, or the same error.
TEST_P(ChunkedDecoding, SplitAnywhere) {
  const ChunkCase& c = GetParam();
  // Leaves out line_too_long, which would otherwise be decoded at 16386 different cuts.
  if (c.body.size() > 200) return;
  // Both ends are included, so the decoder is also called with zero bytes, once before and once
  // after the whole body.
  for (size_t cut = 0; cut <= c.body.size(); ++cut) {
    HttpChunkedDecoder d;
    std::string a = c.body.substr(0, cut), b = c.body.substr(cut), got;
    int32_t ra = d.FilterBuf(a.data(), static_cast<int32_t>(a.size()));
    // The error may already show in the first part. It has to be the one the whole buffer gives,
    // and the second part is then not fed. For a valid body the comparison fails, since its rc is
    // not negative.
    if (ra < 0) {
      EXPECT_EQ(ra, c.rc) << "cut " << cut;
      continue;
    }
    got.append(a.data(), static_cast<size_t>(ra));
    int32_t rb = d.FilterBuf(b.data(), static_cast<int32_t>(b.size()));
    if (rb < 0) {
      EXPECT_EQ(rb, c.rc) << "cut " << cut;
      continue;
    }
    got.append(b.data(), static_cast<size_t>(rb));
    // Reaching this point means neither part reported an error, which is right just for the valid
    // bodies.
    ASSERT_GE(c.rc, 0) << "cut " << cut;
    EXPECT_EQ(got, c.data) << "cut " << cut;
  }
  HttpChunkedDecoder d;
  std::string got;
  int32_t last = 0;
  // ch is a copy, so the decoder can write into it without touching the table. A framing byte
  // yields 0 and appends nothing; a data byte yields 1 and is appended.
  for (char ch : c.body) {
    last = d.FilterBuf(&ch, 1);
    // Stops at the first error so that last still holds it for the comparison after the loop.
    if (last < 0) break;
    got.append(&ch, static_cast<size_t>(last));
  }
  if (c.rc >= 0) {
    EXPECT_EQ(got, c.data);
    EXPECT_EQ(d.IsDone(), c.done);
  } else {
    EXPECT_EQ(last, c.rc);
  }
}
INSTANTIATE_TEST_SUITE_P(All, ChunkedDecoding, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Response heads and body accounting of a stream without a resource.

TEST(HttpStreamHead, ArrivesInThreeReadsWithTheBlankLineSplit) {
  HttpStream s(nullptr);
  // The first cut falls inside a header name, the second between the CR and LF of the blank line,
  // so the stream has to carry partial text over from one read to the next.
  std::string p1 = "HTTP/1.1 200 OK\r\nContent-", p2 = "Length: 5\r\n\r", p3 = "\nhello";
  char* body = nullptr;
  EXPECT_EQ(s.RecvHeaderData(p1.data(), static_cast<uint32_t>(p1.size()), &body), HTTP_ERR_HEAD_INCOMPLETE);
  EXPECT_EQ(s.RecvHeaderData(p2.data(), static_cast<uint32_t>(p2.size()), &body), HTTP_ERR_HEAD_INCOMPLETE);
  EXPECT_EQ(body, nullptr);
  ASSERT_EQ(s.RecvHeaderData(p3.data(), static_cast<uint32_t>(p3.size()), &body), 0);
  // The body pointer leads into the caller's own last buffer, just past the LF that ended the
  // head, so it is valid only as long as that buffer is.
  EXPECT_EQ(body, p3.data() + 1);
  ASSERT_TRUE(s.GetResponseHeader());
  EXPECT_EQ(s.GetResponseHeader()->StatusCode(), 200);
  EXPECT_EQ(s.ContentLength(), 5);
}

TEST(HttpStreamHead, AcceptsBareLineFeedsAndLeavesBodyStartWithoutBody) {
  HttpStream s(nullptr);
  std::string h = "HTTP/1.1 204 No Content\nServer: x\n\n";
  char* body = nullptr;
  ASSERT_EQ(s.RecvHeaderData(h.data(), static_cast<uint32_t>(h.size()), &body), 0);
  // No byte follows the blank line, so success alone does not mean there is a body start; callers
  // have to check the pointer for null.
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(s.GetResponseHeader()->GetValuebyName("Server"), "x");
}

TEST(HttpStreamHead, RefusesAHeadThatNeverEnds) {
  HttpStream s(nullptr);
  // Each line is 10 + 1000 + 2 = 1012 bytes and the blank line that would end the head is not
  // sent.
  std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  int32_t rc = HTTP_ERR_HEAD_INCOMPLETE;
  size_t fed = 0;
  // The byte bound ends the loop even if the stream were to accept everything, turning a hang into
  // a failed check.
  while (rc == HTTP_ERR_HEAD_INCOMPLETE && fed < 400000) {
    rc = s.RecvHeaderData(line.data(), static_cast<uint32_t>(line.size()), nullptr);
    fed += line.size();
  }
  EXPECT_EQ(rc, 199200);
  EXPECT_GT(fed, HttpStream::kMaxHeadBytes);
  // The refusal has to come soon after the limit: the total fed may exceed it by less than two
  // lines.
  EXPECT_LT(fed, HttpStream::kMaxHeadBytes + 2 * line.size());
}

// What a response covers, from the request and its head; every later byte is cut.
struct BodyCase {
  const char* name;
  // Position and length; a length of range::nlength asks for everything from the position to the
  // end.
  range request;
  std::string head;
  uint64_t expected;   // ExpectedBodyLength
  // 0 when the response is a 206 that fits the request, otherwise an error code.
  int32_t partial;     // CheckPartialContent
  RangeSupportStatus rss;
};
const uint64_t kOpen = range::nlength;
// The end in Content-Range is inclusive: 100-149 is 149 - 100 + 1 = 50 bytes. For a bounded
// request the expected length stays the requested one even if the response names less, as in
// bounded_short_end. An open request takes it from the response, 401 bytes for 100-500, but
// matches only if the range reaches a known total. A plain 200 fails the partial check and can
// still give a usable length. With chunked coding Content-Length is ignored and the length stays
// open.
const BodyCase kBodyCases[] = {
    {"bounded_exact", {100, 50}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-149/1000\r\nContent-Length: 50\r\n\r\n", 50, 0,
     RSS_RANGE_MATCHED},
    {"bounded_wrong_start", {100, 50}, "HTTP/1.1 206 P\r\nContent-Range: bytes 0-49/1000\r\n\r\n", 50,
     HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"bounded_short_end", {100, 50}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-120/1000\r\n\r\n", 50,
     HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"end_past_total", {100, 50}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-149/120\r\n\r\n", 50,
     HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"length_disagrees", {100, 50}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-149/1000\r\nContent-Length: 49\r\n\r\n",
     50, HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"no_content_range", {100, 50}, "HTTP/1.1 206 P\r\n\r\n", 50, HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"open_to_total", {100, kOpen}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-999/1000\r\n\r\n", 900, 0,
     RSS_RANGE_MATCHED},
    {"open_short_of_total", {100, kOpen}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-500/1000\r\n\r\n", 401,
     HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"open_unknown_total", {100, kOpen}, "HTTP/1.1 206 P\r\nContent-Range: bytes 100-999/*\r\n\r\n", 900,
     HTTP_ERR_RANGE_MISMATCH, RSS_RANGE_MISMATCHED},
    {"whole_200_length", {0, kOpen}, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nAccept-Ranges: bytes\r\n\r\n", 7,
     HTTP_ERR_RANGE_MISMATCH, RSS_ANNOUNCED},
    {"whole_200_close_delimited", {0, kOpen}, "HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\n\r\n", kOpen,
     HTTP_ERR_RANGE_MISMATCH, RSS_NOT_SUPPORTED},
    {"whole_chunked", {0, kOpen}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n", kOpen,
     HTTP_ERR_RANGE_MISMATCH, RSS_NOT_SUPPORTED},
    {"whole_206", {0, kOpen}, "HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/10\r\n\r\n", 10, 0, RSS_UNKNOWN},
};
class StreamBody : public ::testing::TestWithParam<BodyCase> {};
TEST_P(StreamBody, CoversWhatTheResponseSays) {
  const BodyCase& c = GetParam();
  HttpStream s(nullptr);
  s.SetRequestRange(c.request);
  ASSERT_EQ(s.RecvHeaderData(c.head.data(), static_cast<uint32_t>(c.head.size()), nullptr), 0);
  EXPECT_EQ(s.ExpectedBodyLength(), c.expected);
  EXPECT_EQ(s.CheckPartialContent(), c.partial);
  EXPECT_EQ(s.GetRangeSupportStatus(), c.rss);
  // Without a known end the byte count cannot tell that the body is complete, so the stream has to
  // go on reporting it as unfinished.
  if (c.expected == kOpen) {
    range r;
    EXPECT_EQ(s.RecvData(1000, r), 0);
    EXPECT_FALSE(s.IsDataAllRecved());
    return;
  }
  range r;
  // Stops one byte short of the end. For bounded_exact that is 49 bytes, reported as position 100,
  // length 49, with position 149, length 1 still to come.
  EXPECT_EQ(s.RecvData(static_cast<uint32_t>(c.expected - 1), r), 0);
  EXPECT_EQ(r, range(c.request.pos, c.expected - 1));
  EXPECT_FALSE(s.IsDataAllRecved());
  EXPECT_EQ(s.GetUncompleteRange(), range(c.request.pos + c.expected - 1, 1));
  // Ten bytes arrive where one is missing. The return value reports the surplus, but the missing
  // byte is still counted: r and LastBlockLength() cover that one byte, and the response is
  // complete. A caller must therefore handle r before it treats the code as a failure.
  EXPECT_EQ(s.RecvData(10, r), HTTP_ERR_BODY_PAST_RANGE);
  EXPECT_EQ(r, range(c.request.pos + c.expected - 1, 1));
  EXPECT_EQ(s.LastBlockLength(), 1u);
  EXPECT_TRUE(s.IsDataAllRecved());
  EXPECT_EQ(s.GetReponseRange(), range(c.request.pos, c.expected));
}
INSTANTIATE_TEST_SUITE_P(All, StreamBody, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpStreamHead, ResetKeepsNothingOfTheLastResponse) {
  HttpStream s(nullptr);
  s.SetRequestRange(range(0, 10));
  std::string h = "HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/10\r\n\r\n";
  ASSERT_EQ(s.RecvHeaderData(h.data(), static_cast<uint32_t>(h.size()), nullptr), 0);
  range r;
  // Leaves the body unfinished at 4 of 10 bytes, so that the counters have something to lose.
  s.RecvData(4, r);
  s.Reset();
  EXPECT_FALSE(s.HasResponseHeader());
  EXPECT_EQ(s.RecvBytes(), 0u);
  EXPECT_EQ(s.BufferedHeadBytes(), 0u);
  // The requested range is forgotten too; otherwise the missing six bytes from position 4 would
  // still be reported. SetRequestRange() is needed again before the next request.
  EXPECT_EQ(s.GetUncompleteRange(), range(0, 0));
}

}  // namespace
