/*
 * Tests the parser that cuts an HTTP response out of a byte stream, with no socket involved. A
 * helper feeds it a response in chunks of a chosen size, following the order a connection uses:
 * head, status check, start of the body, then body bytes or the close. Each response in the table
 * must give the same result whatever the chunk size, and separate tests cover the size caps and
 * body bytes that arrive with the head.
 */
#include "engine/res_query/transport/HubHttpReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/res_query/hub_errno.h"

namespace {

// Feeds a whole response in chunks of `split` bytes, as the connection would, with
// the status check of a head not offered to the owner.
struct Outcome {
  int32_t rc = HubHttpReader::kNeedMore;  // kComplete, or the error
  std::string body;
};
Outcome Frame(const std::string& response, size_t split, bool closed_at_end, uint64_t cap = HubHttpReader::kDefaultBodyCap) {
  HubHttpReader r(cap);
  Outcome o;
  bool in_body = false;
  // Runs for as long as the reader asks for more; the first completion or error stops it, and the
  // remaining chunks are never fed.
  for (size_t at = 0; at < response.size() && o.rc == HubHttpReader::kNeedMore; at += split) {
    std::string chunk = response.substr(at, split);
    if (!in_body) {
      o.rc = r.FeedHead(chunk.data(), chunk.size());
      if (o.rc == HubHttpReader::kComplete) {
        o.rc = HubHttpReader::CheckStatus(r.head());
        if (o.rc == 0) {
          in_body = true;
          // Body bytes that came in the same chunk as the head are already in the reader, so
          // starting the body may complete it at once, as an empty body does too.
          o.rc = r.BeginBody();
        }
      }
    } else {
      o.rc = r.FeedBody(chunk.data(), chunk.size());
    }
  }
  // A close only counts when the body is still open. It completes a body without a length, but one
  // that is short of its declared length stays at kNeedMore, as in the truncated case.
  if (o.rc == HubHttpReader::kNeedMore && in_body && closed_at_end)
    o.rc = r.EndByClose();
  if (o.rc == HubHttpReader::kComplete)
    o.body = r.body();
  return o;
}

struct FrameCase {
  const char* name;
  std::string response;
  bool closed_at_end;
  int32_t rc;
  std::string body;
};
// The 299 line holds the text of a good status in the wrong place, so a search for that text alone
// would accept it. In the last row the length stands inside the status line and must be ignored,
// which leaves ab to be ended by the close.
const std::vector<FrameCase> kCases = {
    {"simple", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, HubHttpReader::kComplete, "hello"},
    {"name in any case", "HTTP/1.1 200 OK\r\ncontent-LENGTH: 3\r\n\r\nabc", false, HubHttpReader::kComplete, "abc"},
    {"longer body is cut", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", false, HubHttpReader::kComplete, "ab"},
    {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, HubHttpReader::kComplete, ""},
    {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", true, HubHttpReader::kComplete,
     "until close"},
    {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nshort", true, HubHttpReader::kNeedMore, ""},
    {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, HUB_HTTP_ERR_BAD_STATUS, ""},
    {"200 OK too late", "HTTP/1.1 299 Something 200 OK\r\n\r\n", false, HUB_HTTP_ERR_BAD_STATUS, ""},
    {"nine digits", "HTTP/1.1 200 OK\r\nContent-Length: 123456789\r\n\r\n", false, HUB_HTTP_ERR_BAD_LENGTH, ""},
    {"eight digits above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", false,
     HUB_HTTP_ERR_BAD_LENGTH, ""},
    {"sign", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, HUB_HTTP_ERR_BAD_LENGTH, ""},
    {"junk after digits", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", false, HUB_HTTP_ERR_BAD_LENGTH, ""},
    {"no digits", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", false, HUB_HTTP_ERR_BAD_LENGTH, ""},
    {"status line is no header", "HTTP/1.1 200 OK Content-Length: 9\r\n\r\nab", true, HubHttpReader::kComplete, "ab"},
};

TEST(HubHttpReader, FramesEveryResponseTheSameInEverySplit) {
  for (const FrameCase& c : kCases)
    for (size_t split : {1u, 2u, 3u, 4u, 7u, 4096u}) {
      // Chunks of 1 to 4 bytes break the blank line that ends the head at different places, while
      // 4096 delivers each of these responses in one piece.
      Outcome o = Frame(c.response, split, c.closed_at_end);
      EXPECT_EQ(o.rc, c.rc) << c.name << " split " << split;
      EXPECT_EQ(o.body, c.body) << c.name << " split " << split;
    }
}

TEST(HubHttpReader, CapsHeadAndCloseDelimitedBody) {
  // The filler alone is as long as the largest head, so the whole head is over the limit whatever
  // surrounds it.
  std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(HubHttpReader::kMaxHeadBytes, 'a') + "\r\n\r\n";
  EXPECT_EQ(Frame(head, 65536, false).rc, HUB_HTTP_ERR_BAD_STATUS);
  std::string body(1000, 'b');
  // The cap is inclusive: 1000 bytes fail at 999 and pass at 1000. A declared length of 1000 is
  // held to the same limit.
  EXPECT_EQ(Frame("HTTP/1.1 200 OK\r\n\r\n" + body, 100, true, 999).rc, HUB_HTTP_ERR_BAD_LENGTH);
  EXPECT_EQ(Frame("HTTP/1.1 200 OK\r\n\r\n" + body, 100, true, 1000).rc, HubHttpReader::kComplete);
  EXPECT_EQ(Frame("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body, 100, false, 999).rc,
            HUB_HTTP_ERR_BAD_LENGTH);
}

TEST(HubHttpReader, BytesAfterTheHeadStartTheBody) {
  HubHttpReader r;
  // The split falls between the two characters of a line break, so the end of the head must be
  // recognised across two calls.
  std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 4\r";
  std::string b = "\n\r\nab";
  EXPECT_EQ(r.FeedHead(a.data(), a.size()), HubHttpReader::kNeedMore);
  EXPECT_EQ(r.FeedHead(b.data(), b.size()), HubHttpReader::kComplete);
  EXPECT_EQ(r.head(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
  // The ab that came with the head already counts, 2 of 4 bytes, so two more complete the body.
  EXPECT_EQ(r.BeginBody(), HubHttpReader::kNeedMore);
  EXPECT_EQ(r.FeedBody("cd", 2), HubHttpReader::kComplete);
  EXPECT_EQ(r.body(), "abcd");
}

}  // namespace
