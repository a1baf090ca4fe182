// The control connection's reply reader: replies in any cut of the byte stream, one
// per command, multi-line replies whole, and refusal of what is no FTP reply.
#include "engine/http_sources/ftp/FtpReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http_sources/model/http_errno.h"

namespace {

struct ReaderCase {
  const char* name;
  std::string bytes;
  size_t cut;                     // fed in pieces of this many bytes (0: at once)
  std::vector<int32_t> codes;     // the replies taken, in order
  int32_t rc = 0;                 // the first non-zero Feed result
  std::string lastText = {};      // the text of the last reply, when given
};

const ReaderCase kCases[] = {
    {"one_line", "220 Ready.\r\n", 0, {220}},
    {"byte_by_byte", "220 Ready.\r\n331 Password?\r\n", 1, {220, 331}},
    {"several_in_one_receive", "200 PBSZ=0\r\n200 PROT now Private.\r\n200 Binary.\r\n", 0, {200, 200, 200}},
    {"multi_line_ends_at_its_code", "230-Welcome\r\n200 inside\r\n230-more\r\n230 Login successful.\r\n", 3, {230},
     0, "230-Welcome\r\n200 inside\r\n230-more\r\n230 Login successful."},
    {"code_alone_on_a_line", "226\r\n", 0, {226}},
    {"bare_line_feeds", "150 Opening\n226 Done\n", 2, {150, 226}},
    {"incomplete_reply_waits", "213 1000", 0, {}},
    {"no_code_is_refused", "hello\r\n", 0, {}, HTTP_ERR_RECV_FAILED},
    {"code_glued_to_text_is_refused", "220Ready\r\n", 0, {}, HTTP_ERR_RECV_FAILED},
    {"endless_line_is_refused", std::string(FtpReplyReader::kMaxReplyBytes + 10, 'a'), 4096, {},
     HTTP_ERR_RECV_FAILED},
    {"flood_of_replies_is_refused", [] {
       std::string s;
       for (size_t i = 0; i <= FtpReplyReader::kMaxQueuedReplies; ++i)
         s += "200 again\r\n";
       return s;
     }(),
     0, {}, HTTP_ERR_RECV_FAILED},
    {"endless_multi_line_is_refused", "220-x\r\n" + std::string(FtpReplyReader::kMaxReplyBytes, 'a') + "\r\n", 0, {},
     HTTP_ERR_RECV_FAILED},
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, TakesRepliesWhole) {
  const ReaderCase& c = GetParam();
  FtpReplyReader reader;
  int32_t rc = 0;
  size_t step = c.cut == 0 ? c.bytes.size() : c.cut;
  for (size_t at = 0; at < c.bytes.size() && rc == 0; at += step)
    rc = reader.Feed(c.bytes.data() + at, std::min(step, c.bytes.size() - at));
  EXPECT_EQ(rc, c.rc);
  std::vector<int32_t> codes;
  FtpReplyReader::Reply reply;
  std::string last;
  while (reader.Next(reply)) {
    codes.push_back(reply.code);
    last = reply.text;
  }
  EXPECT_EQ(codes, c.codes);
  if (!c.lastText.empty()) {
    EXPECT_EQ(last, c.lastText);
  }
}

INSTANTIATE_TEST_SUITE_P(All, Reader, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderRefusal, StaysUntilCleared) {
  FtpReplyReader reader;
  EXPECT_NE(reader.Feed("xyz\r\n", 5), 0);
  EXPECT_NE(reader.Feed("220 ok\r\n", 8), 0);
  reader.Clear();
  EXPECT_EQ(reader.Feed("220 ok\r\n", 8), 0);
  EXPECT_TRUE(reader.HasReply());
}

}  // namespace
