// The member-channel transactions stepped as the per-task driver steps them: requests
// through the real channel to the fake member services, answers interpreted into
// states, results, engine sources and statistics, with the clock moved by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trans_fixture.h"

namespace vip_test {
namespace {

using vip_fake::MemberFault;
using vip_fake::MemberRequest;

const char* const kHashText = "00112233445566778899AABBCCDDEEFF00112233";

// One task info of an accelerate answer.
std::string TaskInfo(int result, const std::string& urls, const std::string& peers, const std::string& dcdn,
                     int report_time = 0) {
  return R"({"result":)" + std::to_string(result) +
         R"(,"gcid":"G1","tomrai":{"result":0,"cookie":"grp=7","url_list":[)" + urls +
         R"(]},"pelso":{"result":0,"download_info":{"public_key":"pk","access_key":"ak","valid_time":99,)"
         R"("max_speed":1000,"checkout":"co","cookie":"pc"},"peer_list":[)" + peers +
         R"(]},"dcdn_peer":{"result":0,"report_time":)" + std::to_string(report_time) +
         R"(,"new_task_id":"12","peer_list":[)" + dcdn + "]}}";
}
std::string Answer(int result, const std::vector<std::string>& infos) {
  std::string s = R"({"result":)" + std::to_string(result) + R"(,"task_infos":[)";
  for (size_t i = 0; i < infos.size(); ++i)
    s += (i ? "," : "") + infos[i];
  return s + "]}";
}
// 10.1.2.3 in network order as the engine takes it.
constexpr uint32_t kTenOneTwoThree = 0x0302010A;
std::string Peer(const std::string& id, uint32_t ip, int tcp = 80) {
  return R"({"peer_id":")" + id + R"(","ip_num":)" + std::to_string(ip) + R"(,"tcp_port":)" + std::to_string(tcp) +
         R"(,"udp_port":81,"res_level":1,"res_priority":2,"peer_ability":3})";
}
std::string Dcdn(const std::string& id, const std::string& ip, int tcp = 90) {
  return R"({"peer_id":")" + id + R"(","internal_ip":")" + ip + R"(","tcp_port":)" + std::to_string(tcp) +
         R"(,"udp_port":91,"file_pos":5,"length":6})";
}

class Trans : public TransFixture {
 protected:
  VipTransStat stat_{&url_task_, &engine_, 0};
};

// ---- trial query and commit ----

struct TrialCase {
  const char* name;
  const char* answer;
  int result;
  int state;
  const char* key;
  const char* stat;  // the statistics code
};

class TrialQueryAnswers : public Trans, public ::testing::WithParamInterface<TrialCase> {};

TEST_P(TrialQueryAnswers, EndInTheirStateAndKeepTheKey) {
  const TrialCase& c = GetParam();
  services_.SetHandler("/speed_trial/query/", [&](const MemberRequest&) { return std::string(c.answer); });
  VipTransTrialQuery q(&url_task_, nullptr, &stat_, &clock_);
  EXPECT_EQ(q.scheduleTrans(0, "GCID1", "CID1"), kVipTransPending);
  EXPECT_EQ(q.state(), 1);
  EXPECT_EQ(StepToAnswer(q), c.result);
  EXPECT_EQ(q.state(), c.state);
  EXPECT_EQ(q.trialKey(), c.key);
  EXPECT_EQ(q.handle(), 0u);  // closed with the answer
  EXPECT_EQ(q.scheduleTrans(0, "GCID1", "CID1"), c.result);  // terminal
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "TrialHasQuery"), "1");
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "TrialQueryResult"), c.stat);
  EXPECT_NE(engine_.Stat(kEngineTask, 0, "TrialQueryCost"), "-");
  const MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.json["url"].asString(), url_task_.url);
  EXPECT_EQ(services_.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(All, TrialQueryAnswers,
                         ::testing::Values(TrialCase{"ok", R"({"result":0,"trial_key":"QK-1"})", kVipTransOk, 2, "QK-1", "1"},
                                           TrialCase{"empty_key", R"({"result":0,"trial_key":""})",
                                                     kVipTransServiceRefused, 3, "", "1"},
                                           TrialCase{"refused", R"({"result":5,"trial_key":"QK-1"})",
                                                     kVipTransServiceRefused, 3, "", "6"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trans, ATorrentTrialAsksForTheFileOfItsSubTaskAndTheCommitSpendsTheQuerysKey) {
  VipTransStat stat(&bt_task_, &engine_, 2);
  services_.SetHandler("/speed_trial/query/", [](const MemberRequest&) {
    return std::string(R"({"result":0,"trial_key":"QK-9"})");
  });
  services_.SetHandler("/speed_trial/commit/", [](const MemberRequest& r) {
    EXPECT_EQ(r.json["trial_key"].asString(), "QK-9");
    return std::string(R"({"result":0,"trial_verify_info":"VERIFY-1"})");
  });
  VipTransTrialQuery q(&bt_task_, &torrent_, &stat, &clock_);
  ASSERT_EQ(StepToAnswer(q, 2), kVipTransOk);
  MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.json["url"].asString(), std::string("bt://") + kHashText + "/2");
  EXPECT_EQ(r.json["bt_title"].asString(), "Title");
  EXPECT_EQ(engine_.Stat(kEngineTask + 2, 2, "TrialHasQuery"), "1");

  VipTransTrialCommit c(&bt_task_, &torrent_, &stat, &clock_);
  c.setTrialKey(q.trialKey());
  ASSERT_EQ(StepToAnswer(c, 2), kVipTransOk);
  EXPECT_EQ(c.verifyInfo(), "VERIFY-1");
  EXPECT_EQ(services_.LastRequest().problem, "");
  EXPECT_EQ(engine_.Stat(kEngineTask + 2, 2, "TrialHasSubmit"), "1");
  EXPECT_EQ(engine_.Stat(kEngineTask + 2, 2, "TrialSubmitResult"), "1");
}

TEST_F(Trans, ACommitAnsweredWithoutAVerifyTextIsRefused) {
  services_.SetHandler("/speed_trial/commit/", [](const MemberRequest&) {
    return std::string(R"({"result":0,"trial_verify_info":""})");
  });
  VipTransTrialCommit c(&url_task_, nullptr, &stat_, &clock_);
  c.setTrialKey("QK-1");
  EXPECT_EQ(StepToAnswer(c), kVipTransServiceRefused);
  EXPECT_EQ(c.state(), 3);
  EXPECT_EQ(c.verifyInfo(), "");
}

// A sub-task outside the task, or a torrent file outside the torrent: nothing is sent.
TEST_F(Trans, ASubTaskOutsideTheTaskOrItsTorrentSendsNothing) {
  VipTransStat stat(&bt_task_, &engine_, 0);
  bt_task_.sub_tasks.push_back(VipTransSubTask{7, true, 99, "ghost", 0});  // file 7 of a 3-file torrent
  struct Row {
    const char* name;
    int sub;
  };
  for (const Row& row : {Row{"negative", -1}, Row{"past_the_sub_tasks", 9}, Row{"past_the_files", 3}}) {
    SCOPED_TRACE(row.name);
    VipTransTrialQuery q(&bt_task_, &torrent_, &stat, &clock_);
    EXPECT_EQ(q.scheduleTrans(row.sub, "G", "C"), kVipTransNotStarted);
    EXPECT_EQ(q.state(), 3);
    VipTransTrialCommit c(&bt_task_, &torrent_, &stat, &clock_);
    EXPECT_EQ(c.scheduleTrans(row.sub, "G", "C"), kVipTransNotStarted);
    VipTransAccRes a(&bt_task_, &torrent_, &stat, &clock_, &engine_);
    EXPECT_EQ(a.scheduleTrans(row.sub, "G", "C"), kVipTransNotStarted);
    EXPECT_EQ(a.scheduleTrans(row.sub, "G", "C"), kVipTransNotStarted);  // final
  }
  EXPECT_TRUE(services_.Requests().empty());
}

// ---- offline submission ----

TEST_F(Trans, ATorrentOfflineSubmissionListsItsSelectedFilesOnTheWholeTask) {
  VipTransStat stat(&bt_task_, &engine_, -1);
  services_.SetHandler("/tasks/", [](const MemberRequest&) { return std::string(R"({"result":0})"); });
  VipTransOffline o(&bt_task_, &torrent_, &stat, &clock_);
  ASSERT_EQ(StepToAnswer(o), kVipTransOk);
  EXPECT_EQ(o.state(), 2);
  EXPECT_EQ(VipTransOffline::fileIndexList(bt_task_), "[0,2]");
  const MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  ASSERT_EQ(r.json["task_info"]["file_indexs"].size(), 2u);
  EXPECT_EQ(r.json["task_info"]["file_indexs"][1].asInt(), 2);
  EXPECT_EQ(engine_.Stat(kEngineTask, -1, "OfflineHasSubmit"), "1");
  EXPECT_EQ(engine_.Stat(kEngineTask, -1, "OfflineSubmitResult"), "1");
  for (auto& s : bt_task_.sub_tasks)
    s.selected = false;
  EXPECT_EQ(VipTransOffline::fileIndexList(bt_task_), "[]");
}

TEST_F(Trans, AnOfflineSubmissionTheServiceRefusesEndsIn1005) {
  services_.SetHandler("/tasks/", [](const MemberRequest&) { return std::string(R"({"result":3})"); });
  VipTransOffline o(&url_task_, nullptr, &stat_, &clock_);
  EXPECT_EQ(StepToAnswer(o), kVipTransServiceRefused);
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "OfflineSubmitResult"), "4");
}

// ---- accelerate resources ----

TEST_F(Trans, AMemberAnswerAddsItsCheckedSourcesToTheSubTasksFile) {
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) {
    return Answer(0, {TaskInfo(0,
                               R"({"url":"https://copy.example/a"},{"url":"ftp://copy.example/b"},)"
                               R"J({"url":"javascript:alert(1)"},{"url":"HTTP://copy.example/c"},{"url":"http://"})J",
                               Peer("P1", kTenOneTwoThree) + "," + Peer("P0", 0) + "," + Peer("PM", 0x010000E0) +
                                   "," + Peer("PL", 0x0100007F) + "," + Peer("PZ", kTenOneTwoThree, 0),
                               Dcdn("D1", "10.1.2.3") + "," + Dcdn("D0", "0.0.0.0"))});
  });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  ASSERT_EQ(StepToAnswer(a), kVipTransOk);
  EXPECT_EQ(a.state(), 2);
  EXPECT_EQ(services_.LastRequest().problem, "");
  EXPECT_FALSE(services_.LastRequest().trial_authorization);
  // Copies with their group's cookie, http(s) only.
  EXPECT_EQ(engine_.Calls("server"),
            (std::vector<std::string>{"server 77/0 https://copy.example/a ref= cookie=grp=7 class=4 strategy=0",
                                      "server 77/0 HTTP://copy.example/c ref= cookie=grp=7 class=4 strategy=0"}));
  // Peers: 0.0.0.0, multicast and loopback refused; a peer with only a UDP port is checked on it.
  EXPECT_EQ(engine_.Calls("peer"),
            (std::vector<std::string>{
                "peer 77/0 P1 user=4242 session=981 ip=" + std::to_string(kTenOneTwoThree) +
                    " tcp=80 udp=81 level=1 priority=2 ability=3 class=3",
                "peer 77/0 PZ user=4242 session=981 ip=" + std::to_string(kTenOneTwoThree) +
                    " tcp=0 udp=81 level=1 priority=2 ability=3 class=3"}));
  ASSERT_EQ(engine_.accesses.size(), 2u);
  EXPECT_EQ(engine_.accesses[0],
            "gcid=G1&public_key=pk&access_key=ak&valid_time=99&max_speed=1000&cookie=pc&access_checkout=co&tm=linux&ver=1.2");
  EXPECT_EQ(engine_.Calls("dcdn"),
            (std::vector<std::string>{"dcdn 77/0 id=12 D1@" + std::to_string(kTenOneTwoThree) + ":90/91+5,6"}));
  EXPECT_EQ(a.addedCount(), 5);
  EXPECT_EQ(engine_.Calls("pq"), (std::vector<std::string>{"pq 77/0 1"}));
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnHasQuery"), "1");
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryTimes"), "1");
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryResult"), "1");
  // Stopping a successful transaction changes nothing.
  a.stopTrans();
  EXPECT_EQ(a.state(), 2);
  EXPECT_EQ(a.scheduleTrans(0, "GCID1", "CID1"), kVipTransOk);
  // Removal takes every class it added.
  a.discardResource(0);
  EXPECT_EQ(engine_.Calls("remove"), (std::vector<std::string>{"remove 77/0 class=3", "remove 77/0 class=4"}));
  EXPECT_EQ(engine_.Calls("stopdcdn").size(), 1u);
  a.discardResource(0);  // nothing left to remove
  EXPECT_EQ(engine_.Calls("remove").size(), 2u);
}

TEST_F(Trans, ATrialAnswerAddsNoCopiesAndKeepsItsDcdnBatch) {
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) {
    return Answer(0, {TaskInfo(0, R"({"url":"https://copy.example/a"})", Peer("P1", kTenOneTwoThree),
                               Dcdn("D1", "10.1.2.3") + "," + Dcdn("D2", "10.1.2.4"))});
  });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  a.setTrialKey("VERIFY-1");
  ASSERT_EQ(StepToAnswer(a), kVipTransOk);
  EXPECT_TRUE(services_.LastRequest().trial_authorization);
  EXPECT_EQ(services_.LastRequest().trial_key, "VERIFY-1");
  EXPECT_TRUE(engine_.Calls("server").empty());
  EXPECT_EQ(engine_.Calls("peer").size(), 1u);
  EXPECT_EQ(engine_.Calls("pq"), (std::vector<std::string>{"pq 77/0 2"}));
  EXPECT_EQ(a.dcdnTaskId(), 12u);
  ASSERT_EQ(a.dcdnPeers().size(), 2u);
  EXPECT_STREQ(a.dcdnPeers()[1].record.peerId, "D2");
}

TEST_F(Trans, AGroupTakesAtMost256SourcesAndRefusedOnesAreNotCounted) {
  std::string urls, peers;
  for (int i = 0; i < 300; ++i) {
    urls += std::string(i ? "," : "") + R"({"url":"https://copy.example/)" + std::to_string(i) + R"("})";
    peers += (i ? "," : "") + Peer("P" + std::to_string(i), kTenOneTwoThree, 1000 + i);
  }
  services_.SetHandler("/speed/speedup", [&](const MemberRequest&) { return Answer(0, {TaskInfo(0, urls, peers, "")}); });
  engine_.results["peer"] = 9112;
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  ASSERT_EQ(StepToAnswer(a), kVipTransOk);
  EXPECT_EQ(engine_.Calls("server").size(), 256u);
  EXPECT_EQ(engine_.Calls("peer").size(), 256u);
  EXPECT_EQ(a.addedCount(), 256);
}

TEST_F(Trans, ASecondTaskInfoThatFailsStopsTheWalkAfterTheFirstsSources) {
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) {
    return Answer(0, {TaskInfo(0, R"({"url":"https://copy.example/a"})", "", ""), TaskInfo(5, R"({"url":"https://copy.example/b"})", "", "")});
  });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  EXPECT_EQ(StepToAnswer(a), kVipTransServiceRefused);
  EXPECT_EQ(a.state(), 3);
  EXPECT_EQ(engine_.Calls("server").size(), 1u);
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryResult"), "1");  // the top level's 0, plus 1
}

// A retryable answer (61..100) asks again after the first task's report_time, clamped.
struct RetryCase {
  const char* name;
  int top;
  int first;
  int report_time;
  uint64_t wait;
};

class AccResRetries : public Trans, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(AccResRetries, AskAgainAfterTheirWaitAndAFourthEndsIn1005) {
  const RetryCase& c = GetParam();
  services_.SetHandler("/speed/speedup", [&](const MemberRequest&) {
    return Answer(c.top, {TaskInfo(c.first, "", "", "", c.report_time)});
  });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(StepToAnswer(a), kVipTransPending);
    EXPECT_EQ(a.state(), 0);
    EXPECT_EQ(a.retryCount(), round + 1);
    EXPECT_EQ(a.nextReqTime(), clock_.now + c.wait);
    clock_.now += c.wait - 1;
    EXPECT_EQ(a.scheduleTrans(0, "GCID1", "CID1"), kVipTransPending);
    EXPECT_EQ(services_.Requests().size(), static_cast<size_t>(round + 1));  // not yet
    clock_.now += 1;
    EXPECT_EQ(a.scheduleTrans(0, "GCID1", "CID1"), kVipTransPending);
    EXPECT_EQ(a.state(), 1);
    EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryTimes"), std::to_string(round + 2));
  }
  EXPECT_EQ(StepToAnswer(a), kVipTransServiceRefused);
  EXPECT_EQ(a.state(), 3);
  EXPECT_EQ(services_.Requests().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(All, AccResRetries,
                         ::testing::Values(RetryCase{"report_15", 61, 0, 15, 15}, RetryCase{"report_0", 61, 0, 0, 120},
                                           RetryCase{"first_task_code", 0, 100, 30, 30},
                                           RetryCase{"report_1_at_least_10_s", 70, 0, 1, 10},
                                           RetryCase{"report_1e9_at_most_an_hour", 61, 0, 1000000000, 3600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trans, AnAnswerOutsideTheRetryCodesIsFinal) {
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) { return Answer(101, {}); });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  EXPECT_EQ(StepToAnswer(a), kVipTransServiceRefused);
  EXPECT_EQ(a.retryCount(), 0);
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryResult"), "102");
}

TEST_F(Trans, AnEmptyAnswerSucceedsWithNothingAdded) {
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) { return Answer(0, {}); });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  EXPECT_EQ(StepToAnswer(a), kVipTransOk);
  EXPECT_EQ(a.addedCount(), 0);
  a.discardResource(0);
  EXPECT_TRUE(engine_.Calls("remove").empty());
}

// ---- silence, failures, stop ----

TEST_F(Trans, ASilentServiceIsAskedFourTimesAt60SecondWindowsThen1006) {
  services_.hub().fault = fake_hub::Fault::kSilent;
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  for (int request = 0; request < 4; ++request) {
    SCOPED_TRACE(request);
    ASSERT_EQ(a.scheduleTrans(0, "G", "C"), kVipTransPending);
    ASSERT_EQ(a.state(), 1);
    clock_.now += 59;
    EXPECT_EQ(a.scheduleTrans(0, "G", "C"), kVipTransPending);
    EXPECT_EQ(a.state(), 1);
    clock_.now += 1;  // the window has passed
    if (request == 3)
      break;
    EXPECT_EQ(a.scheduleTrans(0, "G", "C"), kVipTransPending);
    EXPECT_EQ(a.state(), 0);
    EXPECT_EQ(a.retryCount(), request + 1);
    clock_.now += 59;
    EXPECT_EQ(a.scheduleTrans(0, "G", "C"), kVipTransPending);
    EXPECT_EQ(a.state(), 0);  // idle for 60 s
    clock_.now += 1;
  }
  EXPECT_EQ(a.scheduleTrans(0, "G", "C"), kVipTransNoAnswer);
  EXPECT_EQ(a.state(), 3);
  EXPECT_EQ(a.handle(), 0u);
  EXPECT_EQ(a.scheduleTrans(0, "G", "C"), kVipTransNoAnswer);
  services_.hub().fault = fake_hub::Fault::kNone;
}

TEST_F(Trans, AFailedExchangeEndsIn1004AndAStoppedOneIn1007) {
  services_.fault = MemberFault::kBadPad;
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) { return Answer(0, {}); });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  EXPECT_EQ(StepToAnswer(a), kVipTransExchangeFailed);
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryResult"), "7010");
  services_.fault = MemberFault::kNone;

  services_.hub().fault = fake_hub::Fault::kSilent;
  VipTransTrialQuery q(&url_task_, nullptr, &stat_, &clock_);
  ASSERT_EQ(q.scheduleTrans(0, "G", "C"), kVipTransPending);
  ASSERT_NE(q.handle(), 0u);
  const uint64_t handle = q.handle();
  q.stopTrans();
  EXPECT_EQ(q.handle(), 0u);
  VipChannelStatInfo stat{};
  VipTrialQueryResult* result = nullptr;
  EXPECT_EQ(VipTrial_GetQueryResult(handle, &stat, &result), 7007);  // closed in the channel
  EXPECT_EQ(q.scheduleTrans(0, "G", "C"), kVipTransStopped);
  services_.hub().fault = fake_hub::Fault::kNone;
}

TEST_F(Trans, ARequestTheChannelRefusesEndsIn1002) {
  VipChannelUninit();
  VipTransOffline o(&url_task_, nullptr, &stat_, &clock_);
  EXPECT_EQ(o.scheduleTrans(0, "G", "C"), kVipTransNotStarted);
  EXPECT_EQ(o.state(), 3);
}

// ---- slow download ----

TEST(LowSpeedStrategy, WaitsItsLevelsWaitThen30SecondsOfZeroSpeed) {
  VipLowSpeedStrategy s;
  EXPECT_FALSE(s.needRetryOnSpeed(0, 500));  // not started
  s.start = 1000;
  EXPECT_FALSE(s.needRetryOnSpeed(0, 1089));
  EXPECT_FALSE(s.needRetryOnSpeed(0, 1090));  // zero from here
  EXPECT_FALSE(s.needRetryOnSpeed(5, 1100));  // moving again: the zero time restarts
  EXPECT_FALSE(s.needRetryOnSpeed(0, 1101));
  EXPECT_FALSE(s.needRetryOnSpeed(0, 1130));
  EXPECT_TRUE(s.needRetryOnSpeed(0, 1131));
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.start, 0u);
  EXPECT_EQ(s.zeroSince, 0u);
  s.level = 3;
  s.start = 1;
  EXPECT_FALSE(s.needRetryOnSpeed(0, 100000));
}

TEST_F(Trans, AMemberDownloadAtSpeedZeroAsksAgainThreeTimesAndEachAnswerReplacesTheLast) {
  int answers = 0;
  services_.SetHandler("/speed/speedup", [&](const MemberRequest&) {
    ++answers;
    return Answer(0, {TaskInfo(0, R"({"url":"https://copy.example/)" + std::to_string(answers) + R"("})",
                               Peer("P" + std::to_string(answers), kTenOneTwoThree), Dcdn("D1", "10.1.2.3"))});
  });
  VipTransAccRes a(&url_task_, nullptr, &stat_, &clock_, &engine_);
  ASSERT_EQ(StepToAnswer(a), kVipTransOk);
  const uint64_t waits[3] = {90, 210, 330};
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    const uint64_t start = clock_.now;
    EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);  // the watch starts
    clock_.now = start + waits[level] - 1;
    EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);
    clock_.now = start + waits[level];
    EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);  // zero from here
    clock_.now += 29;
    EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);
    clock_.now += 1;
    ASSERT_EQ(a.checkLowSpeedRetry(0), kVipTransPending);
    EXPECT_EQ(a.state(), 0);
    EXPECT_TRUE(a.lowSpeed());
    engine_.calls.clear();
    ASSERT_EQ(StepToAnswer(a), kVipTransOk);  // sent and answered
    EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnLowSpeedQueryTimes"), std::to_string(level + 1));
    // The last answer's sources go before the new ones come in.
    ASSERT_GE(engine_.calls.size(), 6u);
    EXPECT_EQ(engine_.calls[0], "remove 77/0 class=3");
    EXPECT_EQ(engine_.calls[1], "remove 77/0 class=4");
    EXPECT_EQ(engine_.calls[2], "stopdcdn 77/0");
    EXPECT_EQ(engine_.calls[3], "server 77/0 https://copy.example/" + std::to_string(level + 2) +
                                    " ref= cookie=grp=7 class=4 strategy=0");
    EXPECT_TRUE(engine_.Calls("pq").empty());  // a slow-download request leaves the channel state
  }
  EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);
  clock_.now += 100000;
  EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);
  clock_.now += 100;
  EXPECT_EQ(a.checkLowSpeedRetry(0), kVipTransOk);  // no fourth
  EXPECT_EQ(services_.Requests().size(), 4u);
  EXPECT_EQ(engine_.Stat(kEngineTask, 0, "DcdnQueryTimes"), "1");  // re-requests are not retries
}

}  // namespace
}  // namespace vip_test
