#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "hub_cmd_test_util.h"

namespace {

using fake_hub::FieldReader;
using fake_hub::PutText;
using fake_hub::PutValue;
using namespace hub_cmd_test;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');

class QueryCommandTest : public HubCmdThreadTest {};

// ---- Resource information query ----

struct ByCidCase {
  uint8_t taskType;
  uint8_t flags;
  bool gcidInSlot;
};
class ResInfoByCid : public QueryCommandTest, public ::testing::WithParamInterface<ByCidCase> {};
TEST_P(ResInfoByCid, FieldsAsTheHubReadsThem) {
  Listener l;
  Stubbed<ProtocolQueryResInfo> cmd(&seen_, &l, 7u, 99u);
  thread_.Run([&] {
    EXPECT_EQ(cmd.QueryByCid(kCid, kGcid, 1234567, GetParam().taskType, "http://u:p@a.example/f", "http://b/2",
                             "http://ref.example/"),
              0);
  });
  ASSERT_EQ(seen_.packets.size(), 1u);
  const std::string& pk = seen_.packets[0];
  FieldReader r(pk);
  ReadHeader(r, pk, 63, 1, 2021);
  EXPECT_EQ(r.Get<uint8_t>(), GetParam().flags);
  const std::string slot1 = GetParam().gcidInSlot ? kGcid : "http://a.example/f";
  EXPECT_EQ(r.Get<uint32_t>(), 37 + kCid.size() + slot1.size() + 10 + 19);
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Get<uint64_t>(), 1234567u);
  EXPECT_EQ(r.Text(), slot1);
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "http://b/2");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "http://ref.example/");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Get<uint8_t>(), GetParam().taskType);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  r.Get<uint32_t>();  // local address
  EXPECT_EQ(r.Get<uint32_t>(), 2u);
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Get<uint32_t>(), 0u);
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(pk.find("u:p@"), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(Table, ResInfoByCid,
                         ::testing::Values(ByCidCase{1, 1, false}, ByCidCase{3, 5, true}, ByCidCase{2, 5, true}));

TEST_F(QueryCommandTest, ResInfoByUrlAndItsSequences) {
  Listener l;
  Stubbed<ProtocolQueryResInfo> cmd(&seen_, &l, 7u, 99u);
  cmd.SetQuerySimilarStatus(true);
  cmd.SetQueryAntiStaus(true);
  cmd.SetQueryAntiStaus(false);
  const std::string url = "ftp://user:pw@ftp.example/pub/x";
  RunAndWait([&] {
    EXPECT_EQ(cmd.QueryByUrl(url, ""), 0);
    cmd.OnQueryFailed(HUB_ERR_TIMEOUT);
  }, l);
  thread_.Run([&] { EXPECT_EQ(cmd.QueryByUrl(url, "http://r/"), 0); });
  ASSERT_EQ(seen_.packets.size(), 2u);
  FieldReader r(seen_.packets[0]);
  ReadHeader(r, seen_.packets[0], 63, 1, 2021);
  EXPECT_EQ(r.Get<uint8_t>(), 0);
  const std::string sent = "ftp://ftp.example/pub/x";
  EXPECT_EQ(r.Get<uint32_t>(), sent.size() + 24);  // empty second and reference URL
  EXPECT_EQ(r.Text(), sent);
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "");
  r.Get<uint32_t>();
  EXPECT_EQ(r.Text(), "");
  r.Get<uint32_t>();
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  r.Get<uint32_t>();
  EXPECT_EQ(r.Get<uint32_t>(), 2u);
  r.Skip(8);
  EXPECT_EQ(r.Get<uint32_t>(), 1u);  // status bits
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(l.codes, std::vector<int32_t>{HUB_ERR_TIMEOUT});
  // The next packet of the same command starts at the following number.
  FieldReader r2(seen_.packets[1]);
  ReadHeader(r2, seen_.packets[1], 63, 3, 2021);
  EXPECT_EQ(seen_.params[HUB_PARAM_AES], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_RSA], 0u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 63u);
  EXPECT_EQ(seen_.params.count(HUB_PARAM_ZVUAGC_SERVICE), 0u);
}

// The body of a full reply, cut after field `fields` (all 16 when -1).
std::string ResInfoBody(int fields, const std::string& cid = kCid) {
  std::string b;
  std::vector<std::function<void()>> put = {
      [&] { PutText(b, cid); },          [&] { PutValue(b, uint64_t{5000}); }, [&] { PutText(b, kGcid); },
      [&] { PutValue(b, uint32_t{262144}); }, [&] { PutValue(b, uint32_t{80}); }, [&] { PutText(b, "BCIDBCID"); },
      [&] { PutValue(b, uint32_t{3}); }, [&] { PutValue(b, uint32_t{4}); },  [&] { PutValue(b, uint32_t{5}); },
      [&] { PutValue(b, uint8_t{6}); },  [&] { PutValue(b, uint8_t{7}); },   [&] { PutText(b, "mkv"); },
      [&] { PutValue(b, uint32_t{8}); }, [&] { PutValue(b, uint8_t{1}); },   [&] { PutValue(b, uint32_t{2}); },
      [&] { PutValue(b, uint32_t{9}); }};
  const int n = fields < 0 ? static_cast<int>(put.size()) : fields;
  for (int i = 0; i < n; ++i)
    put[static_cast<size_t>(i)]();
  return b;
}

struct ResInfoReplyCase {
  const char* name;
  std::string reply;
  int32_t code;  // 0: success
  uint32_t resStatus, errorCode, retryDelay;
};
class ResInfoReply : public QueryCommandTest, public ::testing::WithParamInterface<ResInfoReplyCase> {};
TEST_P(ResInfoReply, PostsOneResult) {
  Listener l;
  Stubbed<ProtocolQueryResInfo> cmd(&seen_, &l, 7u, 99u);
  const std::string reply = GetParam().reply;
  RunAndWait([&] {
    ASSERT_EQ(cmd.QueryByCid(kCid, kGcid, 5000, 1, "http://a/", "", ""), 0);
    cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  }, l);
  if (GetParam().code != 0) {
    EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code});
  } else {
    ASSERT_EQ(l.successes, 1);
    auto* r = static_cast<QueryResInfoResponse*>(l.replies[0]);
    EXPECT_EQ(r->cid, kCid);
    EXPECT_EQ(r->fileSize, 5000u);
    EXPECT_EQ(r->gcid, kGcid);
    EXPECT_EQ(r->bcid, "BCIDBCID");
    EXPECT_EQ(r->fileSuffix, "mkv");
    EXPECT_EQ(r->isBcidExist, 1);
    EXPECT_EQ(r->resStatus, GetParam().resStatus);
    EXPECT_EQ(r->errorCode, GetParam().errorCode);
    EXPECT_EQ(r->byWhat, ProtocolQueryResInfo::kByCid);
  }
  EXPECT_EQ(cmd.GetServerRetryDelay(), GetParam().retryDelay);
}
const ResInfoReplyCase kResInfoReplies[] = {
    {"whole", ReplyPacket(2022, 1, {}, {}, ResInfoBody(-1)), 0, 2, 9, 0},
    {"ends_after_isBcidExist", ReplyPacket(2022, 1, {}, {}, ResInfoBody(14)), 0, 0, 0, 0},
    {"ends_after_resStatus", ReplyPacket(2022, 1, {}, {}, ResInfoBody(15)), 0, 2, 0, 0},
    {"control1_arg30", ReplyPacket(2022, 0, 1u, 30u, ""), -1, 0, 0, 30},
    {"control3", ReplyPacket(2022, 0, 3u, {}, ""), -3, 0, 0, 0},
    {"cut_in_suffix", ReplyPacket(2022, 1, {}, {}, ResInfoBody(11) + std::string("\x10\0\0\0mk", 6)),
     HUB_ERR_PACKET_OVERFLOW, 0, 0, 0},
    {"string_past_end", ReplyPacket(2022, 1, {}, {}, std::string("\xFF\0\0\0", 4) + ResInfoBody(-1).substr(4)),
     HUB_ERR_PACKET_OVERFLOW, 0, 0, 0},
    {"wrong_command", ReplyPacket(2024, 1, {}, {}, ResInfoBody(-1)), HUB_ERR_COMMAND_MISMATCH, 0, 0, 0},
    {"short_header", std::string(11, '\0'), HUB_ERR_REPLY_TOO_SHORT, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, ResInfoReply, ::testing::ValuesIn(kResInfoReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// "no_body" is a success header without body bytes: failure with code 0.
TEST_F(QueryCommandTest, ResInfoHeaderWithoutBodyFailsWithZero) {
  Listener l;
  Stubbed<ProtocolQueryResInfo> cmd(&seen_, &l, 7u, 99u);
  const std::string reply = ReplyPacket(2022, 1, {}, {}, "");
  RunAndWait([&] {
    ASSERT_EQ(cmd.QueryByUrl("http://a/", ""), 0);
    cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  }, l);
  EXPECT_EQ(l.codes, std::vector<int32_t>{0});
}

// ---- BCID query ----

TEST_F(QueryCommandTest, BcidRequestAndReplies) {
  Listener l;
  Stubbed<ProtocolQueryBcid> cmd(&seen_, &l);
  const std::string ok = ReplyPacket(2004, 1, {}, {}, [] {
    std::string b;
    PutText(b, kGcid);
    PutText(b, std::string(40, 'B'));
    return b;
  }());
  RunAndWait([&] {
    ASSERT_EQ(cmd.QueryBcid(kGcid, 777), 0);
    cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(ok.data()), ok.size());
  }, l);
  ASSERT_EQ(l.successes, 1);
  EXPECT_EQ(static_cast<QueryBcidResponse*>(l.replies[0])->bcid, std::string(40, 'B'));
  const std::string& pk = seen_.packets[0];
  uint32_t reserve = 0;
  IHubProtocol::BuildReserve6x(&reserve, false);
  EXPECT_EQ(pk.size(), 12 + 32 + reserve + 16 + 20 + 3);
  FieldReader r(pk);
  ReadHeader(r, pk, 60, 1, 2003);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  EXPECT_EQ(r.Text(), kGcid);
  EXPECT_EQ(r.Get<uint64_t>(), 777u);
  EXPECT_EQ(r.Text(), "app");
  EXPECT_EQ(r.Get<uint32_t>(), GlobalInfo::GetProductFlag());
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 60u);

  struct Case {
    std::string reply;
    int32_t code;
  };
  const Case cases[] = {
      {ReplyPacket(2004, 0, 2u, {}, ""), HUB_ERR_CONTROL_CODE},  // passed on, not minus the code
      {ReplyPacket(2004, 1, {}, {}, std::string("\x14\0\0\0", 4) + kGcid + std::string("\x09\0\0\0BCID", 8)),
       HUB_ERR_PACKET_OVERFLOW},
      {ReplyPacket(2004, 1, {}, {}, ""), 0},
      {ReplyPacket(2022, 1, {}, {}, ""), HUB_ERR_COMMAND_MISMATCH},
  };
  for (const Case& c : cases) {
    Listener each;
    thread_.Run([&] { cmd.SetCallback(&each); });
    Exchange(cmd, each, [&] { return cmd.QueryBcid(kGcid, 777); }, c.reply);
    EXPECT_EQ(each.codes, std::vector<int32_t>{c.code});
  }
  thread_.Run([&] { cmd.SetCallback(&l); });
}

// ---- Server resource query ----

std::string ServerRecord(const std::string& mirror, const std::string& ref, uint8_t tag, uint8_t rank,
                         int32_t extra = 0) {
  std::string rec;
  PutText(rec, mirror);
  PutValue(rec, uint32_t{0});
  PutText(rec, ref);
  PutValue(rec, uint32_t{0});
  rec += std::string(21, '\0');
  PutValue(rec, tag);
  PutValue(rec, rank);
  std::string out;
  PutValue(out, static_cast<uint32_t>(static_cast<int32_t>(rec.size()) + extra));
  if (extra > 0)
    rec += std::string(static_cast<size_t>(extra), 'x');
  return out + rec;
}

std::string ServerBody(uint32_t count, const std::string& records, uint8_t tail = 0x5A) {
  std::string b;
  PutText(b, kCid);
  PutValue(b, uint64_t{9000});
  PutText(b, kGcid);
  PutValue(b, count);
  b += records;
  PutValue(b, tail);
  return b;
}

TEST_F(QueryCommandTest, ServerResRequest) {
  Listener l;
  Stubbed<ProtocolQueryServerRes> cmd(&seen_, &l);
  thread_.Run([&] {
    ASSERT_EQ(cmd.QueryServerRes("http://me:pw@o.example/f", "http://r.example/", kCid, kGcid, 9000, 90, 1), 0);
  });
  const std::string& pk = seen_.packets.at(0);
  uint32_t reserve = 0;
  IHubProtocol::BuildReserve6x(&reserve, false);
  const std::string url = "http://o.example/f";
  EXPECT_EQ(pk.size() - 12, 74 + reserve + 20 + 20 + url.size() + 17 + 16);
  FieldReader r(pk);
  ReadHeader(r, pk, 61, 1, 2023);
  EXPECT_EQ(r.Text(), kCid);
  EXPECT_EQ(r.Get<uint64_t>(), 9000u);
  EXPECT_EQ(r.Text(), kGcid);
  EXPECT_EQ(r.Get<uint32_t>(), 90u);
  EXPECT_EQ(r.Text(), url);
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Text(), "http://r.example/");
  EXPECT_EQ(r.Get<uint32_t>(), kAllOnes);
  EXPECT_EQ(r.Get<uint8_t>(), 1);
  EXPECT_EQ(r.Get<uint32_t>(), 20u);
  EXPECT_EQ(r.Get<uint8_t>(), 20);
  EXPECT_EQ(r.Text(), "PEER0123456789AB");
  r.Get<uint32_t>();
  EXPECT_EQ(r.Get<uint32_t>(), 2u);
  EXPECT_EQ(r.Text(), "");
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(cmd.GetRecordLimit(), 40u);
}

struct ServerReplyCase {
  const char* name;
  std::string body;
  int32_t code;
  size_t records;
};
std::string Records(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += ServerRecord("http://m" + std::to_string(i) + "/f", "http://ref/", 1, static_cast<uint8_t>(i));
  return s;
}
class ServerResReply : public QueryCommandTest, public ::testing::WithParamInterface<ServerReplyCase> {};
TEST_P(ServerResReply, Reads) {
  Listener l;
  Stubbed<ProtocolQueryServerRes> cmd(&seen_, &l);
  const std::string reply = ReplyPacket(2024, 1, {}, {}, GetParam().body);
  RunAndWait([&] {
    ASSERT_EQ(cmd.QueryServerRes("http://o/f", "", kCid, kGcid, 9000, 90, 1), 0);
    cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  }, l);
  if (GetParam().code != 0) {
    EXPECT_EQ(l.codes, std::vector<int32_t>{GetParam().code});
    return;
  }
  ASSERT_EQ(l.successes, 1);
  auto* r = static_cast<QueryServerResResponse*>(l.replies[0]);
  ASSERT_EQ(r->servers.size(), GetParam().records);
  EXPECT_EQ(r->tailFlag, 0x5A);
  for (size_t i = 0; i < r->servers.size(); ++i)
    EXPECT_EQ(r->servers[i].mirrorUrl, "http://m" + std::to_string(i) + "/f");
}
const ServerReplyCase kServerReplies[] = {
    {"seventy_nine", ServerBody(79, Records(79)), 0, 79},
    {"eighty", ServerBody(80, Records(80)), HUB_ERR_NO_PACKET, 0},
    {"none_reads_tail", ServerBody(0, ""), 0, 0},
    // A record longer than its fields is skipped to its end.
    {"record_longer", ServerBody(2, ServerRecord("http://m0/f", "r", 1, 1, 7) + ServerRecord("http://m1/f", "r", 1, 1)),
     0, 2},
    // Fields longer than the record: the list ends after that record.
    // (Its last four field bytes, all zero, read as the next record's length 0 in the
    // first pass.)
    {"record_shorter", ServerBody(2, ServerRecord("http://m0/f", "r", 0, 0, -4)), 0, 1},
    {"record_past_end", ServerBody(1, std::string("\xFF\0\0\0", 4)), HUB_ERR_NO_PACKET, 0},
    {"string_past_record", [] {
       std::string rec;
       PutValue(rec, uint32_t{6});
       PutValue(rec, uint32_t{1000});  // the URL's length runs past the reply
       rec += "ab";
       return ServerBody(1, rec);
     }(), HUB_ERR_PACKET_OVERFLOW, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, ServerResReply, ::testing::ValuesIn(kServerReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryCommandTest, ServerResControlCodeSetsTheRetryDelay) {
  Listener l;
  Stubbed<ProtocolQueryServerRes> cmd(&seen_, &l);
  const std::string reply = ReplyPacket(2024, 0, 1u, 60u, "");
  RunAndWait([&] {
    ASSERT_EQ(cmd.QueryServerRes("http://o/f", "", kCid, kGcid, 9000, 90, 1), 0);
    cmd.OnPlainPackage(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  }, l);
  EXPECT_EQ(l.codes, std::vector<int32_t>{-1});
  EXPECT_EQ(cmd.GetServerRetryDelay(), 60u);
}

}  // namespace
