#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "engine/res_query/query/query_packet.h"
#include "fake_query_hub.h"

namespace {

using fake_hub::QueryAnswer;
using fake_hub::QueryReplyPacket;

TEST(QueryPacket, SizedFromItsFields) {
  query_packet::Request req{7, std::string(300, 'u'), "peer-id-16bytes!", 0x0100007F};
  const std::string packet = query_packet::Build(req);
  const std::string reserve = query_packet::ReserveBlob();
  EXPECT_EQ(reserve.size(), 54u);
  // The body length word describes the real bytes: the URL block, the reserve and the
  // second text, plus the fixed fields.
  const uint32_t body = (300 + 24) + static_cast<uint32_t>(reserve.size()) + 16 + 37;
  ASSERT_EQ(packet.size(), 12u + body);
  uint32_t word = 0;
  std::memcpy(&word, packet.data() + 8, 4);
  EXPECT_EQ(word, body);
  // A URL larger than any fixed buffer is carried whole.
  query_packet::Request big{1, std::string(20000, 'x'), "", 0};
  EXPECT_EQ(query_packet::Build(big).size(), 12u + 20000 + 24 + 54 + 37);
}

struct ReplyCase {
  const char* name;
  QueryAnswer answer;
  bool ok;
  int32_t status;
  uint64_t size;
};

QueryAnswer Answer(uint8_t result, std::optional<uint32_t> code, std::optional<uint32_t> arg, uint64_t size,
                   uint16_t command = 2022, size_t cut = SIZE_MAX, std::string cid = std::string(20, 'C')) {
  QueryAnswer a = fake_hub::MakeQueryReply(result, code, size, command, cut, arg);
  a.cid = cid;
  return a;
}

class QueryReply : public ::testing::TestWithParam<ReplyCase> {};
TEST_P(QueryReply, Reads) {
  const std::string plain = [&] {
    std::string p = QueryReplyPacket(GetParam().answer);
    if (GetParam().answer.cutTo < p.size())
      p.resize(GetParam().answer.cutTo);
    return p;
  }();
  query_packet::Reply reply;
  reply.status = -99;
  ASSERT_EQ(query_packet::Parse(plain.data(), static_cast<uint32_t>(plain.size()), &reply), GetParam().ok);
  if (!GetParam().ok) {
    EXPECT_EQ(reply.status, -99);  // nothing written
    return;
  }
  EXPECT_EQ(reply.status, GetParam().status);
  EXPECT_EQ(reply.fileSize, GetParam().size);
  EXPECT_EQ(reply.result, GetParam().answer.result);
}
const ReplyCase kReplies[] = {
    {"found", Answer(1, {}, {}, 123456789), true, 0, 123456789},
    {"control5", Answer(0, 5, {}, 77), true, 5, 77},
    {"control1_arg", Answer(0, 1, 30, 99), true, 1, 99},
    {"wrong_command", Answer(1, {}, {}, 5, 2021), false, 0, 0},
    {"cut_in_size", Answer(1, {}, {}, 5, 2022, 12 + 6 + 16 + 2 + 1 + 24 + 4), false, 0, 0},
    {"cut_in_cid", Answer(1, {}, {}, 5, 2022, 12 + 6 + 16 + 2 + 1 + 10), false, 0, 0},
    {"cut_before_code", Answer(0, 5, {}, 5, 2022, 12 + 6 + 16 + 2 + 1 + 2), false, 0, 0},
    {"cut_in_header", Answer(1, {}, {}, 5, 2022, 9), false, 0, 0},
    // The content id's length runs past the reply: its bytes are never read as the size.
    {"cid_past_end", Answer(1, {}, {}, 5, 2022, SIZE_MAX, std::string(3, 'C')), true, 0, 5},
};
INSTANTIATE_TEST_SUITE_P(Table, QueryReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueryPacket, StringLengthPastTheEndIsNoSize) {
  std::string plain = QueryReplyPacket(Answer(1, {}, {}, 42));
  // The content id's length word claims more bytes than the reply holds.
  const size_t cid_at = 12 + 6 + 16 + 2 + 1;
  const uint32_t huge = 1000;
  std::memcpy(plain.data() + cid_at, &huge, 4);
  query_packet::Reply reply;
  EXPECT_FALSE(query_packet::Parse(plain.data(), static_cast<uint32_t>(plain.size()), &reply));
  EXPECT_FALSE(query_packet::Parse(nullptr, 0, &reply));
}

}  // namespace
