// The content-id store's seven hub commands: their requests as the fake hub's own
// reader sees them, their replies through the real reply-header check, and the
// exchanges with the fake hub (redirects, the report that awaits no reply).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/local_res/ProtocolDeleteRC.h"
#include "engine/res_query/local_res/ProtocolInsertRC.h"
#include "engine/res_query/local_res/ProtocolIsRCOnline.h"
#include "engine/res_query/local_res/ProtocolNeedSyncLocalRes.h"
#include "engine/res_query/local_res/ProtocolQueryLocalRes.h"
#include "engine/res_query/local_res/ProtocolReportLocalRes.h"
#include "engine/res_query/local_res/ProtocolReportRCList.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_local_res_hub.h"
#include "query_cmds/hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::LocalResRequest;
using fake_hub::RcRequest;
using namespace hub_cmd_test;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');
const std::string kPeer = "PEER0123456789AB";

// A classic reply: version, sequence 1, body length, command, result, body.
std::string Classic(uint8_t command, uint8_t result, const std::string& body) {
  std::string rest(1, static_cast<char>(command));
  rest.push_back(static_cast<char>(result));
  rest += body;
  std::string p;
  fake_hub::PutValue(p, uint32_t{68});
  fake_hub::PutValue(p, uint32_t{1});
  fake_hub::PutValue(p, static_cast<uint32_t>(rest.size()));
  return p + rest;
}

// Each command exposes its reply record to the table's checks.
struct ExposedQuery : Stubbed<ProtocolQueryLocalRes> {
  using Stubbed::Stubbed;
  QueryLocalResResponse* reply() { return m_reply; }
};

class LocalResCommands : public HubCmdThreadTest {};

TEST_F(LocalResCommands, RequestsAsTheHubReadsThem) {
  Listener l;
  Stubbed<ProtocolQueryLocalRes> query(&seen_, &l);
  Stubbed<ProtocolIsRCOnline> online(&seen_, &l);
  Stubbed<ProtocolInsertRC> insert(&seen_, &l);
  Stubbed<ProtocolDeleteRC> remove(&seen_, &l);
  Stubbed<ProtocolReportRCList> list(&seen_, &l);
  Stubbed<ProtocolNeedSyncLocalRes> sync(&seen_, &l);
  Stubbed<ProtocolReportLocalRes> report(&seen_, &l);
  thread_.Run([&] {
    ASSERT_EQ(query.QueryLocalRes(), 0);
    ASSERT_EQ(online.IsRCOnline(), 0);
    ASSERT_EQ(insert.InsertRC(kCid, 4096, kGcid), 0);
    ASSERT_EQ(remove.DeleteRC(kCid, 4096, kGcid), 0);
    ASSERT_EQ(list.ReportRCList({}), 0);
    ASSERT_EQ(sync.NeedSyncLocalRes(3), 0);
    ASSERT_EQ(report.ReportLocalRes(2, "blob!", 1001), 0);
  });
  ASSERT_EQ(seen_.packets.size(), 7u);
  const std::vector<size_t> sizes = {37, 33, 93, 89, 41, 41, 12 + 18 + 16 + 5};
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(seen_.packets[i].size(), sizes[i]) << i;

  LocalResRequest q;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(seen_.packets[0], &q));
  EXPECT_EQ(q.head.version, 68u);
  EXPECT_EQ(q.head.sequence, 1u);  // no offset
  EXPECT_EQ(q.head.bodyLength, 25u);
  EXPECT_EQ(q.head.command, 103);
  EXPECT_EQ(q.peerId, kPeer);
  EXPECT_EQ(q.productReleaseId, 2885593u);

  LocalResRequest o;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(seen_.packets[1], &o));
  EXPECT_EQ(o.head.version, 67u);
  EXPECT_EQ(o.head.bodyLength, 21u);
  EXPECT_EQ(o.head.command, 51);

  RcRequest in;
  ASSERT_TRUE(fake_hub::ReadRcRequest(seen_.packets[2], &in));
  EXPECT_EQ(in.head.version, 67u);
  EXPECT_EQ(in.head.bodyLength, 81u);
  EXPECT_EQ(in.head.command, 55);
  ASSERT_EQ(in.list.size(), 1u);
  EXPECT_EQ(in.list[0].tcid, kCid);
  EXPECT_EQ(in.list[0].fileSize, 4096u);
  EXPECT_EQ(in.list[0].gcid, kGcid);

  RcRequest del;
  ASSERT_TRUE(fake_hub::ReadRcRequest(seen_.packets[3], &del));
  EXPECT_EQ(del.head.command, 57);
  EXPECT_EQ(del.head.bodyLength, 77u);

  RcRequest empty;
  ASSERT_TRUE(fake_hub::ReadRcRequest(seen_.packets[4], &empty));
  EXPECT_EQ(empty.head.command, 53);
  EXPECT_EQ(empty.head.bodyLength, 13u + kPeer.size());
  EXPECT_TRUE(empty.list.empty());

  LocalResRequest s;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(seen_.packets[5], &s));
  EXPECT_EQ(s.head.command, 101);
  EXPECT_EQ(s.head.version, 68u);
  EXPECT_EQ(s.rcCount, 3u);

  LocalResRequest r;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(seen_.packets[6], &r));
  EXPECT_EQ(r.head.command, 105);
  EXPECT_EQ(r.fileFormat, 2);
  EXPECT_EQ(r.block, "blob!");
  EXPECT_EQ(r.rcCount, 1001u);
  // The report tells its transport that no reply comes.
  EXPECT_EQ(seen_.params[HUB_PARAM_NO_REPLY], 1u);
  EXPECT_EQ(seen_.params[HUB_PARAM_PROTOCOL_VERSION], 68u);
}

TEST_F(LocalResCommands, AListReportCarriesEachResourceWithItsLength) {
  Listener l;
  Stubbed<ProtocolReportRCList> list(&seen_, &l);
  std::vector<PeerRC> rcs(2);
  rcs[0] = {kCid, 10, kGcid};
  rcs[1] = {std::string(20, 'x'), 1ull << 40, std::string(20, 'y')};
  thread_.Run([&] { ASSERT_EQ(list.ReportRCList(rcs), 0); });
  RcRequest r;
  ASSERT_TRUE(fake_hub::ReadRcRequest(seen_.packets.at(0), &r));
  EXPECT_EQ(r.head.bodyLength, 13u + kPeer.size() + 2 * (20 + 40));
  ASSERT_EQ(r.list.size(), 2u);
  EXPECT_EQ(r.list[0].length, 56u);
  EXPECT_EQ(r.list[1].fileSize, 1ull << 40);
  EXPECT_EQ(r.list[1].gcid, std::string(20, 'y'));
}

// One reply handed to a command, and what the listener must see.
struct ReplyCase {
  const char* name;
  int command;  // 0 query, 1 need-sync, 2 is-online, 3 insert
  std::string reply;
  bool success;
  int32_t code;
  std::function<void(ProtocolResponse*)> check;
};

std::vector<ReplyCase> ReplyCases() {
  std::string list_body = fake_hub::LocalResListBody(kPeer, 2, "packed");
  std::string list_past = list_body.substr(0, list_body.size() - 1);
  return {
      {"query_result_0", 0, Classic(104, 0, list_body), false, 115017, nullptr},
      {"query_header_only", 0, Classic(104, 1, ""), false, 0, nullptr},
      {"query_list", 0, Classic(104, 1, list_body), true, 0,
       [](ProtocolResponse* r) {
         auto* q = static_cast<QueryLocalResResponse*>(r);
         EXPECT_EQ(q->m_result, 1);
         EXPECT_EQ(q->m_peerid, kPeer);
         EXPECT_EQ(q->m_fileFormat, 2);
         EXPECT_EQ(q->m_list, "packed");
       }},
      {"query_list_past_body", 0, Classic(104, 1, list_past), false, 115016, nullptr},
      {"query_no_format", 0, Classic(104, 1, list_body.substr(0, 4 + kPeer.size())), false, 115016, nullptr},
      {"query_wrong_command", 0, Classic(102, 1, list_body), false, 115014, nullptr},
      {"query_short", 0, std::string(11, '\0'), false, 115010, nullptr},
      {"sync_result_7", 1, Classic(102, 7, fake_hub::NeedSyncBody(3, "redirect.test", 8080)), true, 0,
       [](ProtocolResponse* r) {
         auto* s = static_cast<NeedSyncLocalResResponse*>(r);
         EXPECT_EQ(s->m_result, 1);
         EXPECT_EQ(s->m_controlFlag, 3u);
         EXPECT_EQ(s->m_host, "redirect.test");
         EXPECT_EQ(s->m_port, 8080u);
       }},
      {"sync_result_0", 1, Classic(102, 0, fake_hub::NeedSyncBody(1, "", 0)), false, 115017, nullptr},
      {"sync_ends_after_flag", 1, Classic(102, 1, fake_hub::IsOnlineBody(1)), false, 115016, nullptr},
      {"sync_host_past_body", 1, Classic(102, 1, fake_hub::NeedSyncBody(1, "h.test", 80).substr(0, 9)), false,
       115016, nullptr},
      {"sync_no_port", 1, Classic(102, 1, fake_hub::NeedSyncBody(1, "h.test", 80).substr(0, 14)), false, 115016,
       nullptr},
      {"sync_header_only", 1, Classic(102, 1, ""), false, 0, nullptr},
      {"online_2_bytes", 2, Classic(52, 0, "\x01\x00"), false, 115016, nullptr},
      {"online_yes", 2, Classic(52, 0, fake_hub::IsOnlineBody(1)), true, 0,
       [](ProtocolResponse* r) {
         auto* o = static_cast<IsRCOnlineResponse*>(r);
         EXPECT_EQ(o->m_result, 0);
         EXPECT_EQ(o->m_shouldReportRCList, 1);
       }},
      {"online_refused", 2, Classic(52, 3, fake_hub::IsOnlineBody(1)), false, 3, nullptr},
      {"online_header_only", 2, Classic(52, 0, ""), false, 0, nullptr},
      {"insert_accepted_no_body", 3, Classic(56, 0, ""), true, 0,
       [](ProtocolResponse* r) { EXPECT_EQ(static_cast<RCResultResponse*>(r)->m_result, 0); }},
      {"insert_accepted_with_body", 3, Classic(56, 0, "extra"), true, 0, nullptr},
      {"insert_refused", 3, Classic(56, 9, ""), false, 9, nullptr},
      {"insert_wrong_command", 3, Classic(58, 0, ""), false, 115014, nullptr},
  };
}

class LocalResReplies : public HubCmdThreadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LocalResReplies, ReachTheListenerOnce) {
  const ReplyCase& c = GetParam();
  Listener l;
  std::unique_ptr<IHubProtocol> cmd;
  std::function<int32_t()> send;
  switch (c.command) {
    case 0: {
      auto* q = new Stubbed<ProtocolQueryLocalRes>(&seen_, &l);
      send = [q] { return q->QueryLocalRes(); };
      cmd.reset(q);
      break;
    }
    case 1: {
      auto* s = new Stubbed<ProtocolNeedSyncLocalRes>(&seen_, &l);
      send = [s] { return s->NeedSyncLocalRes(0); };
      cmd.reset(s);
      break;
    }
    case 2: {
      auto* o = new Stubbed<ProtocolIsRCOnline>(&seen_, &l);
      send = [o] { return o->IsRCOnline(); };
      cmd.reset(o);
      break;
    }
    default: {
      auto* i = new Stubbed<ProtocolInsertRC>(&seen_, &l);
      send = [i] { return i->InsertRC(kCid, 1, kGcid); };
      cmd.reset(i);
      break;
    }
  }
  Exchange(*cmd, l, send, c.reply);
  thread_.Run([&] {
    ASSERT_EQ(l.results(), 1);
    if (c.success) {
      ASSERT_EQ(l.successes, 1) << l.codes[0];
      if (c.check)
        c.check(l.replies[0]);
    } else {
      ASSERT_EQ(l.codes.size(), 1u);
      EXPECT_EQ(l.codes[0], c.code);
    }
    cmd.reset();
  });
}

INSTANTIATE_TEST_SUITE_P(All, LocalResReplies, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST_F(LocalResCommands, AHeaderWithoutBodyLeavesTheNewRecordUnset) {
  Listener l;
  ExposedQuery q(&seen_, &l);
  Exchange(q, l, [&] { return q.QueryLocalRes(); }, Classic(104, 1, ""));
  thread_.Run([&] {
    ASSERT_EQ(l.codes, std::vector<int32_t>{0});
    ASSERT_NE(q.reply(), nullptr);
    EXPECT_EQ(q.reply()->m_result, 255);
  });
}

TEST(LocalResBodies, StringsPastTheBodyFail) {
  // The body parsers read within the bytes given: a string that announces more ends
  // the parse with 115016 rather than reading as empty.
  std::string body = fake_hub::NeedSyncBody(2, "host.test", 9000);
  body[4] = 100;  // the host's length
  NeedSyncLocalResResponse s;
  EXPECT_EQ(ParseNeedSyncLocalResBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), s), 115016);
  std::string list = fake_hub::LocalResListBody("", 0, "abc");
  list[5 + 3] = 50;  // the list's length
  QueryLocalResResponse q;
  EXPECT_EQ(ParseQueryLocalResBody(reinterpret_cast<const uint8_t*>(list.data()), list.size(), q), 115016);
}

// Through the fake hub: the settings' target, the redirect and its limits, and the
// report that awaits no reply.
class LocalResExchange : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, kPeer.c_str(), 16, "", 0, "", 0, "", 0, 5);
    SetSetting("server", "cidstore_host", "first.test");
    SetSetting("server", "cidstore_port", first_.port());
    for (FakeHub* hub : {&first_, &second_})
      hub->SetPacketHandler(103, [](const fake_hub::Request& r) {
        return FakeHub::ClassicReply(r, 104, 1, fake_hub::LocalResListBody(kPeer, 0, ""));
      });
  }
  void TearDown() override {
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    HubFixture::TearDown();
  }
  bool Results(Listener& l, int n) {
    return net_test::WaitUntil([&] {
      int have = 0;
      OnCaller([&] { have = l.results(); });
      return have >= n;
    });
  }
  FakeHub first_, second_;
};

TEST_F(LocalResExchange, ARedirectHoldsForLaterQueriesAndABadOneChangesNothing) {
  Listener l;
  std::unique_ptr<ProtocolQueryLocalRes> q;
  OnCaller([&] {
    q = std::make_unique<ProtocolQueryLocalRes>(&l);
    ASSERT_EQ(q->QueryLocalRes(), 0);
  });
  ASSERT_TRUE(Results(l, 1));
  EXPECT_EQ(first_.requests.load(), 1);
  OnCaller([&] {
    // 65,616 cut to 16 bits would be 80; an empty host would dial nothing.
    EXPECT_FALSE(q->DoRedirect("second.test", 65616));
    EXPECT_FALSE(q->DoRedirect("", second_.port()));
    EXPECT_EQ(q->Target().Host(), "first.test");
    EXPECT_TRUE(q->DoRedirect("second.test", second_.port()));
    ASSERT_EQ(q->QueryLocalRes(), 0);
  });
  ASSERT_TRUE(Results(l, 2));
  OnCaller([&] { ASSERT_EQ(q->QueryLocalRes(), 0); });
  ASSERT_TRUE(Results(l, 3));
  OnCaller([&] {
    EXPECT_EQ(l.successes, 3);
    q.reset();
  });
  EXPECT_EQ(first_.requests.load(), 1);
  EXPECT_EQ(second_.requests.load(), 2);
}

TEST_F(LocalResExchange, TheFullReportPostsNothingAndASendFailurePosts) {
  Listener l;
  std::unique_ptr<ProtocolReportLocalRes> r;
  OnCaller([&] {
    r = std::make_unique<ProtocolReportLocalRes>(&l);
    ASSERT_TRUE(r->DoRedirect("second.test", second_.port()));
    ASSERT_EQ(r->ReportLocalRes(0, "rows", 2), 0);
  });
  ASSERT_TRUE(second_.WaitForRequests(1));
  LocalResRequest got;
  const std::string plain = second_.LastRequest().plain;
  ASSERT_TRUE(fake_hub::ReadLocalResRequest(plain, &got)) << plain.size() << " " << got.head.bodyLength;
  EXPECT_EQ(got.block, "rows");
  // Give a result every chance to arrive: none may.
  for (int i = 0; i < 5; ++i)
    OnCaller([] {});
  OnCaller([&] { EXPECT_EQ(l.results(), 0); });
  // A hub whose name does not resolve: the send fails, is retried on the transport's
  // clock, and the last failure is posted.
  OnCaller([&] {
    ASSERT_TRUE(r->DoRedirect("nohost.test", 80));
    ASSERT_EQ(r->ReportLocalRes(0, "rows", 2), 0);
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    Advance(1000);
    int n = 0;
    OnCaller([&] { n = l.results(); });
    return n > 0;
  }));
  OnCaller([&] {
    EXPECT_EQ(l.successes, 0);
    EXPECT_NE(l.codes.at(0), 0);
    r.reset();
  });
}

}  // namespace
