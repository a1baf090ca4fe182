// The hub family end to end: the command sender's hub methods on a running channel,
// the task manager and its clients, over the channel's HTTP transport to fake member
// hubs of our own, with the statistics events at a fake collector.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "FakeCollector.h"
#include "channel/transport/transport_fixture.h"
#include "hub_test_util.h"
#include "net_test_util.h"
#include "vipchannel/hub/OfflineTaskManager.h"
#include "vipchannel/hub/commands/HubCommands.h"
#include "vipchannel/hub/base/hub_system_info.h"
#include "vipchannel/hub/publish/publish_url.h"
#include "vipchannel/zv_common/zv_vip_platform.h"

namespace {

namespace fm = fake_member_hub;
using fm::FakeMemberHub;
using fm::HubRequest;

constexpr auto kWait = std::chrono::seconds(120);

// Holds a hub's answer until the test opens it (bounded, so a failing test ends).
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, kWait, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class HubExchange : public vip_test::ChannelTransportFixture {
 protected:
  void SetUp() override {
    ChannelTransportFixture::SetUp();
    ASSERT_TRUE(collector_.Start(false));
    reset_hub_system_info_vip();
    VipChannelSettings s = vip_channel_settings();
    s.billing_hub_url = Url("http", "127.0.0.1", billing_.port());
    s.high_speed_hub_url = Url("http", "127.0.0.1", high_speed_.port());
    s.trial_hub_url = Url("http", "localhost", trial_.port());
    s.offline_hub_url = Url("http", "127.0.0.1", offline_.port());
    s.publish_base = "https://publish.test/download";
    s.check_token_key = "0x0102030405060708";
    s.collector_host = "127.0.0.1";
    s.collector_port = collector_.port();
    s.report_interval_s = 1;
    ASSERT_TRUE(vip_channel_set_settings(s));
    for (FakeMemberHub* hub : {&billing_, &high_speed_, &offline_})
      hub->ExpectHost("127.0.0.1:" + std::to_string(hub->port()));
    trial_.ExpectHost("localhost:" + std::to_string(trial_.port()));
    StartChannel();
    sender_ = VipChannelCommandSender::Current();
    ASSERT_TRUE(sender_);
  }
  void TearDown() override {
    // A hub still holding an answer lets go before the hubs stop.
    gate_.Open();
    sender_.reset();
    ChannelTransportFixture::TearDown();
    reset_hub_system_info_vip();
    wyr_reset_process_values_vip();
  }

  // Polls get until it answers something other than 7002 (bounded).
  static int Poll(const std::function<int()>& get) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    int rc = get();
    while (rc == kHubAnswerPending && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      rc = get();
    }
    return rc;
  }
  // Every request the hub saw had the head the clients write and deciphered.
  static void ExpectWellFormed(FakeMemberHub& hub) {
    for (const HubRequest& r : hub.Requests()) {
      EXPECT_EQ(r.head_error, "");
      EXPECT_TRUE(r.deciphered);
      EXPECT_EQ(r.length + 12, r.http.body.size());
    }
  }
  // The reported events (after SetNetType(2): type 1 reports nothing).
  std::vector<stat_fakes::CollectedNode> Events(size_t n) {
    EXPECT_TRUE(collector_.WaitForNodes(n, std::chrono::steady_clock::now() + kWait));
    return collector_.AcceptedNodes();
  }

  // Declared before the hubs: a hub's thread may still be leaving Wait when a test
  // ends, so the gate lives until every hub has stopped.
  Gate gate_;
  FakeMemberHub billing_, high_speed_, trial_, offline_;
  stat_fakes::FakeCollector collector_;
  std::shared_ptr<VipChannelCommandSender> sender_;
};

TEST(HubCommandsBeforeStart, Answer7004AndLeaveTheOutArgumentsUntouched) {
  auto sender = VipChannelCommandSender::GetInstance();
  uint64_t id = 123;
  offline_commit_req_param commit;
  TAGVipFluxQueryParam flux;
  TAGVipTryTaskParam trial;
  EXPECT_EQ(sender->OfflineCommitReq(&commit, &id), 7004);
  EXPECT_EQ(sender->CreateFluxQueryTask(&flux, &id), 7004);
  EXPECT_EQ(sender->CreateHighSpeedTryTask(&trial, &id), 7004);
  EXPECT_EQ(id, 123u);
  offline_task_req_response result;
  EXPECT_EQ(sender->GetOfflineTaskResp(50000, &result, true), 7004);
  EXPECT_EQ(sender->DestoryHighSpeedTask(50000), 7004);
  EXPECT_EQ(sender->SetNetType(2), 7004);
  EXPECT_EQ(sender->SetTaskRetryFlag(50000, 1), 7004);
  EXPECT_FALSE(OfflineTaskManager::HasInstance());
  VipChannelCommandSender::DestroyInstance();
}

TEST(HubCommandCopies, ADeepCopyOwnsEveryTextWithATerminatorAndKeepsNullTexts) {
  const char gcid[] = {'g', 'c', 'i', 'd'};  // no terminator of its own
  TAGVipBillingTaskParam p;
  p.gcid = gcid;
  p.gcid_len = 4;
  p.cid = "";
  p.cid_len = 0;
  p.billing_text1 = "t1";
  p.billing_text1_len = 2;
  TAGVipBillingTaskParam* copy = DeepCopyHubRecord(p);
  EXPECT_NE(copy->gcid, p.gcid);
  EXPECT_STREQ(copy->gcid, "gcid");
  ASSERT_NE(copy->cid, nullptr);
  EXPECT_EQ(copy->cid[0], '\0');  // a one-byte buffer holding the terminator
  EXPECT_EQ(copy->session, nullptr);
  EXPECT_EQ(copy->billing_text2, nullptr);
  EXPECT_STREQ(copy->billing_text1, "t1");
  FreeHubRecord(copy);
  TAGSpurlaneParam s;
  s.session = "abc";
  s.session_len = 3;
  TAGSpurlaneParam* scopy = DeepCopyHubRecord(s);
  EXPECT_STREQ(scopy->session, "abc");
  EXPECT_EQ(scopy->gcid, nullptr);
  FreeHubRecord(scopy);
}

TEST_F(HubExchange, IdsCountFrom50000AcrossKindsAndAnAnswerIs7002UntilItArrives) {
  offline_.SetHandler("/", [&](const HubRequest&) {
    gate_.Wait();
    return fm::UserinfoReply(0, 999, 4, 2);
  });
  billing_.SetHandler("/", [](const HubRequest&) { return fm::FluxReply(0, "f", 1, 77, 3); });
  uint64_t first = 0, second = 0;
  offline_userinfo_req_param user;
  user.user_id = 5;
  ASSERT_EQ(sender_->OfflineUserinfoReq(&user, &first), 0);
  TAGVipFluxQueryParam flux;
  flux.user_id = 5;
  ASSERT_EQ(sender_->CreateFluxQueryTask(&flux, &second), 0);
  EXPECT_EQ(first, 50000u);
  EXPECT_EQ(second, 50001u);
  offline_Userinfo_req_response u;
  EXPECT_EQ(sender_->GetOfflineUserinfoResp(first, &u), 7002);  // the hub holds its answer
  gate_.Open();
  EXPECT_EQ(Poll([&] { return sender_->GetOfflineUserinfoResp(first, &u); }), 0);
  EXPECT_EQ(u.error, 0u);
  EXPECT_EQ(u.fields.available_space, 999u);
  EXPECT_EQ(u.fields.user_type, 2);
  _tag_ZVQVR_FLUX_QUERY_RESULT f;
  EXPECT_EQ(Poll([&] { return sender_->GetFluxQueryTaskResp(second, &f); }), 0);
  EXPECT_EQ(f.remain_flux, 77u);
  EXPECT_STREQ(f.message, "f");
  ReleaseFluxQueryResult(&f);
  ExpectWellFormed(offline_);
  ExpectWellFormed(billing_);
  const HubRequest r = offline_.Requests().at(0);
  EXPECT_EQ(r.version, 10u);
  EXPECT_EQ(r.sequence, 0u);
  EXPECT_EQ(r.command, 16);
  EXPECT_EQ(billing_.Requests().at(0).sequence, 1u);  // the flux family's first
}

TEST_F(HubExchange, ADestroyedIdAnswers7005AndASecondDestroyToo) {
  offline_.SetHandler("/", [](const HubRequest&) { return fm::DeleteReply(0, {{}}); });
  uint64_t id = 0;
  offline_delete_req_param del;
  del.task_id_count = 1;
  del.task_ids[0] = 42;
  ASSERT_EQ(sender_->OfflineDeleteReq(&del, &id), 0);
  offline_delete_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineDeleteResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 0u);
  ASSERT_EQ(out.task_count, 1u);
  EXPECT_STREQ(out.tasks[0].name, "gone");
  ReleaseOfflineResult(&out);
  // Any destroy method releases any id.
  EXPECT_EQ(sender_->DestoryFluxQueryTask(id), 0);
  EXPECT_EQ(sender_->GetOfflineDeleteResp(id, &out), 7005);
  EXPECT_EQ(sender_->DestoryOfflineDeleteReq(id), 7005);
  EXPECT_EQ(sender_->SetTaskRetryFlag(id, 1), 0);  // no such id: nothing changes
}

TEST_F(HubExchange, DestroyingARunningIdEndsItsExchange) {
  offline_.SetHandler("/", [&](const HubRequest&) {
    gate_.Wait();
    return fm::TasklistReply(0);
  });
  uint64_t id = 0;
  offline_tasklist_req_param list;
  ASSERT_EQ(sender_->OfflineTasklistReq(&list, &id), 0);
  ASSERT_TRUE(offline_.WaitForRequests(1));
  bool running = false;
  vip_test::RunOnChannel([&] {
    running = OfflineTaskManager::GetInstance()->IsRunning(id);
    return 0;
  });
  EXPECT_TRUE(running);
  EXPECT_EQ(sender_->DestoryOfflineTasklistReq(id), 0);
  offline_tasklist_req_response out;
  EXPECT_EQ(sender_->GetOfflineTasklistResp(id, &out), 7005);
  gate_.Open();
}

TEST_F(HubExchange, AHubFailureCopiesOnlyTheMappedErrorEveryTime) {
  offline_.SetRawHandler("/", [](const HubRequest&) { return fake_hub::RawReply::Http(503, "busy"); });
  uint64_t id = 0;
  offline_btlist_req_param list;
  ASSERT_EQ(sender_->OfflineBtlistReq(&list, &id), 0);
  offline_btlist_req_response out;
  std::strcpy(out.account, "unchanged");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Poll([&] { return sender_->GetOfflineBtlistResp(id, &out); }), 0);
    EXPECT_EQ(out.error, 4u);  // a status other than 200 is the offline family's 4
    EXPECT_STREQ(out.account, "unchanged");
    EXPECT_EQ(out.tasks, nullptr);
  }
}

TEST_F(HubExchange, AnEmptyAnswerEndsTheRequestWith11110) {
  high_speed_.SetRawHandler("/", [](const HubRequest&) { return fake_hub::RawReply::Http(200, ""); });
  uint64_t id = 0;
  TAGSpurlaneParam p;
  ASSERT_EQ(sender_->CreateHightSpeedTask(&p, &id), 0);
  _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetHightSpeedTaskResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 11110);
  EXPECT_EQ(out.peers, nullptr);
}

TEST_F(HubExchange, ARequestTooLargeForItsWorkAreaEndsWith11111AndSendsNothing) {
  const std::string big(60000, 'b');  // sent twice: past 102400 bytes
  TAGVipBillingTaskParam p;
  p.billing_text1 = big.c_str();
  p.billing_text1_len = static_cast<uint32_t>(big.size());
  uint64_t id = 0;
  ASSERT_EQ(sender_->CreateHighSpeedBillingTask(&p, &id), 0);
  _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetHighSpeedBillingTaskResp(static_cast<int64_t>(id), &out); }), 0);
  EXPECT_EQ(out.error, 11111);
  EXPECT_TRUE(billing_.Requests().empty());
}

TEST_F(HubExchange, ABusyHighSpeedHubIsAskedFourTimesAndTheLast500Stays) {
  high_speed_.SetHandler("/", [](const HubRequest&) { return fm::HighSpeedReply(500); });
  uint64_t id = 0;
  TAGSpurlaneParam p;
  ASSERT_EQ(sender_->CreateHightSpeedTask(&p, &id), 0);
  _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetHightSpeedTaskResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 500);
  const auto requests = high_speed_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].sequence, i + 1);  // a new packet for each query
  ExpectWellFormed(high_speed_);
}

TEST_F(HubExchange, AHighSpeedAnswerGivesTheCallerItsOwnPeerCopies) {
  const std::string gcid = "00112233445566778899AABBCCDDEEFF00112233";
  high_speed_.SetHandler("/", [](const HubRequest&) { return fm::HighSpeedReply(0, {{}, {}}, {{"k", "v"}}, 7); });
  TAGSpurlaneParam p;
  p.user_id = 9;
  p.gcid = gcid.c_str();
  p.gcid_len = 40;
  p.file_size = 10;
  uint64_t id = 0;
  ASSERT_EQ(sender_->CreateHightSpeedTask(&p, &id), 0);
  _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT a, b;
  ASSERT_EQ(Poll([&] { return sender_->GetHightSpeedTaskResp(id, &a); }), 0);
  ASSERT_EQ(sender_->GetHightSpeedTaskResp(id, &b), 0);
  ASSERT_EQ(a.peer_count, 2u);
  EXPECT_NE(a.peers, b.peers);
  EXPECT_NE(a.peers[0].id, b.peers[0].id);
  EXPECT_STREQ(a.peers[0].id, "0123456789ABCDEF");
  EXPECT_STREQ(b.pairs[0].second, "v");
  EXPECT_EQ(a.last_value, 7u);
  ReleaseQueryVipResourceResult(&a);
  ReleaseQueryVipResourceResult(&b);
  fake_hub::FieldReader r(high_speed_.Requests().at(0).body);
  EXPECT_EQ(r.Get<uint64_t>(), 9u);
  r.Text();
  r.Text();
  r.Get<uint32_t>();
  EXPECT_EQ(r.Get<uint32_t>(), 20u + 0 + 16);  // the gcid went as 20 bytes
}

TEST_F(HubExchange, TheTrialPairAnswers7002WhileMinusTwoThenTheirAnswers) {
  trial_.SetHandler("/high_speed_channel/query_trial", [&](const HubRequest&) {
    gate_.Wait();
    return fm::TrialReply(0, 1, 300, "go ahead");
  });
  trial_.SetHandler("/high_speed_channel/commit_trial",
                    [](const HubRequest&) { return fm::TrialCommitReply(0, 600, "committed"); });
  wyr_set_peerid_vip("PEER16BYTES00000", 16);
  TAGVipTryTaskParam q;
  std::strcpy(q.url, "http://origin.test/f");
  TAGVipTryCommitTaskParam c;
  std::strcpy(c.commit_text, "yes");
  uint64_t qid = 0, cid = 0;
  ASSERT_EQ(sender_->CreateHighSpeedTryTask(&q, &qid), 0);
  _tag_ZVQVR_HIGH_SPEED_TRY_RESULT qr;
  EXPECT_EQ(sender_->GetHighSpeedTryTaskResp(qid, &qr), 7002);
  EXPECT_EQ(qr.error, -2);
  gate_.Open();
  ASSERT_EQ(Poll([&] { return sender_->GetHighSpeedTryTaskResp(qid, &qr); }), 0);
  EXPECT_EQ(qr.has_trial, 1);
  EXPECT_EQ(qr.trial_remain, 300);
  EXPECT_STREQ(qr.trial_text, "go ahead");
  ASSERT_EQ(sender_->CreateHighSpeedTryCommitTask(&c, &cid), 0);
  _tag_ZVQVR_HIGH_SPEED_TRY_COMMIT_RESULT cr;
  ASSERT_EQ(Poll([&] { return sender_->GetHighSpeedTryCommitTaskResp(cid, &cr); }), 0);
  EXPECT_EQ(cr.trial_duration, 600);
  EXPECT_STREQ(cr.commit_text, "committed");
  ExpectWellFormed(trial_);
  const auto requests = trial_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 1);
  EXPECT_EQ(requests[1].command, 2);
  EXPECT_EQ(requests[0].sequence, 1u);
  EXPECT_EQ(requests[1].sequence, 2u);
  fake_hub::FieldReader r(requests[1].body);
  r.Get<uint64_t>();
  r.Text();
  EXPECT_EQ(r.Text(), "PEER16BYTES00000");  // read when the packet was made
}

TEST_F(HubExchange, ATrialTransportFailureIsMinusOne) {
  trial_.SetRawHandler("/", [](const HubRequest&) { return fake_hub::RawReply::Http(404, ""); });
  TAGVipTryTaskParam q;
  uint64_t id = 0;
  ASSERT_EQ(sender_->CreateHighSpeedTryTask(&q, &id), 0);
  _tag_ZVQVR_HIGH_SPEED_TRY_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetHighSpeedTryTaskResp(id, &out); }), 0);
  EXPECT_EQ(out.error, -1);
}

TEST_F(HubExchange, ACidCommitSendsThePublishUrlAndCountsValidUrls) {
  offline_.SetHandler("/", [](const HubRequest&) {
    fm::CommitTask a, b, c;
    b.valid_url = "";
    return fm::CommitReply(0, {a, b, c}, "ok", 4096);
  });
  offline_commit_req_param p;
  p.user_id = 11;
  std::strcpy(p.cid, "0123456789abcdef0123456789abcdef01234567");
  std::strcpy(p.gcid, "FEDCBA9876543210FEDCBA9876543210FEDCBA98");
  p.file_size = 12345;
  uint64_t id = 0;
  ASSERT_EQ(sender_->OfflineCommitReq(&p, &id), 0);
  EXPECT_STREQ(p.url, "");  // the caller's record is never changed
  offline_commit_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineCommitResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 0u);
  EXPECT_EQ(out.available_space, 4096u);
  EXPECT_EQ(out.task_count, 3u);
  ReleaseOfflineResult(&out);
  fake_hub::FieldReader r(offline_.Requests().at(0).body);
  r.Text();
  r.Skip(8 + 1 + 1 + 4 + 4);
  EXPECT_EQ(r.Text(), make_publish_url("https://publish.test/download", p.gcid, p.cid, 12345, 666, 150, 4, 1, 1));
}

TEST_F(HubExchange, TheFirstCommitEntrysOwnErrorBecomesTheResultsError) {
  offline_.SetHandler("/", [](const HubRequest&) {
    fm::CommitTask a;
    a.value = 31;
    return fm::CommitReply(0, {a});
  });
  offline_commit_req_param p;
  std::strcpy(p.url, "http://origin/x");
  uint64_t id = 0;
  ASSERT_EQ(sender_->OfflineCommitReq(&p, &id), 0);
  offline_commit_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineCommitResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 31u);
  ReleaseOfflineResult(&out);
}

TEST_F(HubExchange, ARepeatedTaskQueryAsksAgainAfterEachAnswerUnderTheSameId) {
  int served = 0;
  std::mutex served_lock;
  offline_.SetHandler("/", [&](const HubRequest&) {
    int n;
    {
      std::lock_guard<std::mutex> lk(served_lock);
      n = ++served;
    }
    if (n == 2)
      gate_.Wait();
    return fm::TaskQueryReply(0, std::vector<fm::QueryTask>(static_cast<size_t>(n)), 100 + n);
  });
  offline_task_req_param p;
  p.task_id_count = 1;
  p.task_ids[0] = 8;
  uint64_t id = 0;
  ASSERT_EQ(sender_->OfflineTaskReq(&p, &id), 0);
  offline_task_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineTaskResp(id, &out, true); }), 0);
  EXPECT_EQ(out.task_count, 1u);
  EXPECT_EQ(out.closing_value, 101u);
  ReleaseOfflineResult(&out);
  // The second query is held by the hub: the same id answers 7002 meanwhile.
  ASSERT_TRUE(offline_.WaitForRequests(2));
  EXPECT_EQ(sender_->GetOfflineTaskResp(id, &out, true), 7002);
  gate_.Open();
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineTaskResp(id, &out, false); }), 0);
  EXPECT_EQ(out.task_count, 2u);
  EXPECT_EQ(out.closing_value, 102u);
  ReleaseOfflineResult(&out);
  EXPECT_EQ(sender_->DestoryOfflineTaskReq(id), 0);
  EXPECT_EQ(offline_.Requests().size(), 2u);
}

TEST_F(HubExchange, EventsCarryTheKeysOfTheirKindAndAreReportedAtDestroy) {
  ASSERT_EQ(sender_->SetNetType(2), 0);  // type 1 reports nothing
  EXPECT_EQ(get_net_type(), 2u);
  offline_.SetHandler("/", [](const HubRequest&) {
    fm::CommitTask a, b;
    b.valid_url = "";
    return fm::CommitReply(0, {a, b});
  });
  trial_.SetHandler("/", [](const HubRequest&) { return fm::TrialReply(0, 1, 5, "t"); });
  offline_commit_req_param p;
  p.user_id = 77;
  std::strcpy(p.url, "http://name:secret@origin.test/file");
  std::strcpy(p.session, "SESSIONTEXT");
  p.session_len = 11;
  uint64_t commit = 0, trial = 0;
  ASSERT_EQ(sender_->OfflineCommitReq(&p, &commit), 0);
  offline_commit_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineCommitResp(commit, &out); }), 0);
  ReleaseOfflineResult(&out);
  ASSERT_EQ(sender_->SetTaskRetryFlag(commit, 5), 0);
  TAGVipTryTaskParam q;
  std::strcpy(q.url, "http://u:pw@trial.test/");
  ASSERT_EQ(sender_->CreateHighSpeedTryTask(&q, &trial), 0);
  _tag_ZVQVR_HIGH_SPEED_TRY_RESULT tr;
  ASSERT_EQ(Poll([&] { return sender_->GetHighSpeedTryTaskResp(trial, &tr); }), 0);
  // A high-speed task flagged as a trial reports under the trial event too.
  high_speed_.SetHandler("/", [](const HubRequest&) { return fm::HighSpeedReply(0, {{}}, {}, 1); });
  TAGSpurlaneParam hs;
  hs.trial_flag = 1;
  uint64_t channel = 0;
  ASSERT_EQ(sender_->CreateHightSpeedTask(&hs, &channel), 0);
  _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT hr;
  ASSERT_EQ(Poll([&] { return sender_->GetHightSpeedTaskResp(channel, &hr); }), 0);
  ReleaseQueryVipResourceResult(&hr);
  ASSERT_EQ(sender_->DestoryOfflineCommitReq(commit), 0);
  ASSERT_EQ(sender_->DestoryHighSpeedTryTask(trial), 0);
  ASSERT_EQ(sender_->DestoryHighSpeedTask(channel), 0);
  const auto nodes = Events(3);
  ASSERT_EQ(nodes.size(), 3u);
  std::map<std::string, stat_fakes::CollectedNode> by_name;
  for (const auto& n : nodes)
    by_name[n.Value("InterfaceName")] = n;
  const stat_fakes::CollectedNode& c = by_name["OfflineCommitReq"];
  const stat_fakes::CollectedNode& t = by_name["CreateHighSpeedTryTask"];
  const stat_fakes::CollectedNode& h = by_name["CreateHightSpeedChannelTask"];
  EXPECT_EQ(c.index, 3933u);  // "VipSdkStat"
  EXPECT_EQ(t.index, 4682u);  // "HighTryStat"
  EXPECT_EQ(h.index, 4682u);
  EXPECT_EQ(h.Value("HighSpeedPeerResNum"), "1");
  EXPECT_EQ(c.Value("InterfaceName"), "OfflineCommitReq");
  EXPECT_EQ(c.Value("ErrorCode"), "0");
  EXPECT_EQ(c.Value("UserID"), "77");
  EXPECT_EQ(c.Value("NetworkType"), "2");
  EXPECT_EQ(c.Value("IsRetry"), "1");
  EXPECT_EQ(c.Value("EffectiveTmUrlNum"), "1");
  EXPECT_EQ(c.Value("TmRespTaskNum"), "2");
  EXPECT_EQ(c.Value("ResourceErrCode"), "50003");
  EXPECT_EQ(c.Value("TmUrl"), "http://origin.test/file");
  EXPECT_EQ(c.Value("AvailableSpace"), "1000");
  EXPECT_NE(c.Value("StatusCode"), "");  // the transport's, under the same id
  EXPECT_EQ(c.ext.find("SESSIONTEXT"), std::string::npos);
  EXPECT_EQ(c.ext.find("secret"), std::string::npos);
  EXPECT_EQ(t.Value("InterfaceName"), "CreateHighSpeedTryTask");
  EXPECT_EQ(t.Value("HasTrial"), "1");
  EXPECT_EQ(t.Value("TrialRemain"), "5");
  EXPECT_EQ(t.Value("Url"), "http://trial.test/");
}

TEST_F(HubExchange, ShutdownWithRunningAndFinishedIdsFreesThemAll) {
  offline_.SetHandler("/", [&](const HubRequest&) {
    gate_.Wait();
    return fm::UserinfoReply(0);
  });
  billing_.SetHandler("/", [](const HubRequest&) { return fm::BillingReply(0, "m", 1, 2, 3, {fm::BillingGrant{}}); });
  uint64_t running = 0, finished = 0;
  offline_userinfo_req_param u;
  TAGVipBillingTaskParam b;
  ASSERT_EQ(sender_->OfflineUserinfoReq(&u, &running), 0);
  ASSERT_EQ(sender_->CreateHighSpeedBillingTask(&b, &finished), 0);
  _tag_ZVQVR_BILLING_VIP_RESOURCE_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetHighSpeedBillingTaskResp(static_cast<int64_t>(finished), &out); }), 0);
  EXPECT_EQ(out.error, 0);
  EXPECT_NE(out.access_text, nullptr);
  ReleaseBillingResult(&out);
  ASSERT_TRUE(offline_.WaitForRequests(1));
  VipChannelUninit();
  EXPECT_FALSE(OfflineTaskManager::HasInstance());
  EXPECT_EQ(sender_->GetOfflineUserinfoResp(running, nullptr), 7004);
  gate_.Open();
}

}  // namespace

namespace {

// A hub that closes every connection without answering: the transport tries each
// packet four times, the client builds a new packet three times more, then the last
// connection error is the stored code.
TEST_F(HubExchange, ConnectionErrorsRequeryThreeTimesThenStoreTheTransportsCode) {
  high_speed_.SetRawHandler("/", [](const HubRequest&) {
    fake_hub::RawReply r;
    r.close_after = 0;
    return r;
  });
  TAGSpurlaneParam p;
  uint64_t id = 0;
  ASSERT_EQ(sender_->CreateHightSpeedTask(&p, &id), 0);
  _tag_ZVQVR_QUERY_VIP_RESOURCE_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetHightSpeedTaskResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 11102);  // the peer closed: the transport's code, kept
  const auto requests = high_speed_.Requests();
  ASSERT_EQ(requests.size(), 16u);
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].sequence, i / 4 + 1) << i;
}

// A hub that never answers ends as a connection error once the transport's I/O limit
// passes on every attempt, instead of running until the id is destroyed.
TEST_F(HubExchange, ASilentHubEndsThroughTheIoLimit) {
  VipChannelSettings s = vip_channel_settings();
  s.io_timeout_s = 1;
  ASSERT_TRUE(vip_channel_set_settings(s));
  offline_.SetRawHandler("/", [](const HubRequest&) {
    fake_hub::RawReply r;
    r.silent = true;
    return r;
  });
  offline_userinfo_req_param u;
  uint64_t id = 0;
  ASSERT_EQ(sender_->OfflineUserinfoReq(&u, &id), 0);
  offline_Userinfo_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineUserinfoResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 11102u);
  EXPECT_EQ(offline_.Requests().size(), 16u);
}

}  // namespace

namespace {

TEST_F(HubExchange, ABusyOfflineHubIsAskedFourTimesAndTheLast37Stays) {
  offline_.SetHandler("/", [](const HubRequest&) { return fm::CommitReply(37); });
  offline_commit_req_param p;
  std::strcpy(p.url, "http://origin/f");
  uint64_t id = 0;
  ASSERT_EQ(sender_->OfflineCommitReq(&p, &id), 0);
  offline_commit_req_response out;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineCommitResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 37u);
  EXPECT_EQ(out.tasks, nullptr);
  EXPECT_EQ(offline_.Requests().size(), 4u);
  ExpectWellFormed(offline_);
}

}  // namespace

namespace {

// A hub without an address cannot start: the request ends with the access client's
// refusal instead of staying unanswered until its id is destroyed.
TEST_F(HubExchange, ARequestThatCannotStartEndsWithTheRefusal) {
  VipChannelSettings s = vip_channel_settings();
  s.billing_hub_url.clear();
  ASSERT_TRUE(vip_channel_set_settings(s));
  TAGVipFluxQueryParam p;
  uint64_t id = 0;
  ASSERT_EQ(sender_->CreateFluxQueryTask(&p, &id), 0);
  _tag_ZVQVR_FLUX_QUERY_RESULT out;
  ASSERT_EQ(Poll([&] { return sender_->GetFluxQueryTaskResp(id, &out); }), 0);
  EXPECT_EQ(out.error, 2000);  // an empty host
  EXPECT_EQ(out.message, nullptr);
}

}  // namespace

namespace {

// The torrent commit, task list and torrent list through the sender: each packet
// reaches the offline-task hub under its command type and its answer comes back.
TEST_F(HubExchange, TorrentCommitAndListsTravelUnderTheirCommandTypes) {
  ASSERT_EQ(sender_->SetNetType(2), 0);  // the report library sends on type 2
  offline_.SetHandler("/", [](const HubRequest& r) {
    switch (r.command) {
      case 13:
        return fm::BtCommitReply(0, {5, 6}, {{}}, 4242, 99);
      case 35:
        return fm::TasklistReply(0, {{}}, 8);
      case 24:
        return fm::BtlistReply(0, 3, 31);
      default:
        return std::string();
    }
  });
  offline_bt_commit_req_param bt;
  bt.user_id = 1;
  bt.info_hash_len = 3;
  std::strcpy(bt.info_hash, "abc");
  bt.file_index_count = 2;
  bt.file_indexes[1] = 9;
  offline_tasklist_req_param list;
  offline_btlist_req_param btlist;
  btlist.main_task_id = 4242;
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(sender_->OfflineBtCommitReq(&bt, &a), 0);
  ASSERT_EQ(sender_->OfflineTasklistReq(&list, &b), 0);
  ASSERT_EQ(sender_->OfflineBtlistReq(&btlist, &c), 0);
  offline_bt_commit_req_response br;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineBtCommitResp(a, &br); }), 0);
  EXPECT_EQ(br.error, 0u);
  EXPECT_EQ(br.main_task_id, 4242u);
  EXPECT_EQ(br.subtask_id_count, 2u);
  EXPECT_EQ(br.commit_time, 99u);
  EXPECT_EQ(br.task_count, 1u);
  ReleaseOfflineResult(&br);
  offline_tasklist_req_response lr;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineTasklistResp(b, &lr); }), 0);
  EXPECT_EQ(lr.space_task_num, 8u);
  ASSERT_EQ(lr.task_count, 1u);
  EXPECT_STREQ(lr.tasks[0].file_suffix, "rmvb");
  ReleaseOfflineResult(&lr);
  offline_btlist_req_response tr;
  ASSERT_EQ(Poll([&] { return sender_->GetOfflineBtlistResp(c, &tr); }), 0);
  EXPECT_EQ(tr.total_task_num, 31u);
  EXPECT_EQ(tr.task_count, 3u);
  ReleaseOfflineResult(&tr);
  ExpectWellFormed(offline_);
  ASSERT_EQ(sender_->DestoryOfflineBtCommitReq(a), 0);
  const auto nodes = Events(1);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].Value("InterfaceName"), "OfflineBtCommitReq");
  EXPECT_EQ(nodes[0].Value("InfoHash"), "abc");
  EXPECT_EQ(nodes[0].Value("BtTmReqFileNum"), "2");
  EXPECT_EQ(nodes[0].Value("BtMainTaskid"), "4242");
  EXPECT_EQ(nodes[0].Value("BtTaskCommitTime"), "99");
  EXPECT_EQ(nodes[0].Value("FileSize"), "555");
  EXPECT_EQ(nodes[0].Value("NetworkType"), "2");
}

}  // namespace
