// The channel's interface end to end: requests through the channel thread, the HTTP
// transport over verified TLS and the fake member services, polled to their records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeMemberServices.h"
#include "transport/transport_fixture.h"
#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/ProtTransManager.h"

namespace {

using vip_fake::FakeMemberServices;
using vip_fake::MemberFault;
using vip_fake::MemberRequest;

constexpr uint64_t kUser = 4242;
const char* const kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

// Polls a result call until it stops answering 7006 (a hang bound only).
int PollUntilDone(const std::function<int()>& poll) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const int rc = poll();
    if (rc != 7006 || std::chrono::steady_clock::now() > deadline)
      return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class MemberChannel : public vip_test::ChannelTransportFixture {
 protected:
  void SetUp() override {
    ChannelTransportFixture::SetUp();
    zv_net_set_tls_extra_ca_file(services_.ca_file());
    VipChannelSettings s = vip_channel_settings();
    s.accelerate_url = s.trial_url = s.offline_api_url = services_.url();
    s.sign_key = "FwSignKey0001!";
    ASSERT_TRUE(vip_channel_set_settings(s));
    services_.SetClient("fetchwell", 0x85010203);
    services_.SetSignKey("FwSignKey0001!");
    services_.AddUser(kUser, session_, "client", "5");
    StartChannel();
    VipChannelUserInfo user{kUser, session_.c_str(), "client", "5"};
    ASSERT_EQ(VipChannelUpdateUserInfo(&user), 0);
  }
  void TearDown() override {
    ChannelTransportFixture::TearDown();
  }
  static VipComUrlFileInfo File(const char* url = "https://example.com/file.iso") {
    VipComUrlFileInfo f{};
    f.url = url;
    f.filename = "file.iso";
    f.gcid = "GCID0001";
    f.cid = "CID0001";
    f.filesize = 1048576;
    f.refer_url = "";
    f.cookies = "a=b";
    f.download_id = "d1";
    return f;
  }
  std::string session_ = "S3ss10n-abc";
  FakeMemberServices services_;
};

TEST_F(MemberChannel, TrialQueryAndCommitArePolledToTheirAnswers) {
  services_.SetHandler("/speed_trial/query/", [](const MemberRequest& r) {
    EXPECT_EQ(r.json["url"].asString(), std::string("bt://") + kHash + "/3");
    EXPECT_EQ(r.json["bt_title"].asString(), "Title");
    return std::string(R"({"result":0,"message":"ok","gcid":"G5","trial_key":"QK-1","trial_used_times":1,)"
                       R"("trial_left_times":2,"trial_refresh_time":86400,"speed_type":3})");
  });
  services_.SetHandler("/speed_trial/commit/", [](const MemberRequest& r) {
    EXPECT_EQ(r.json["trial_key"].asString(), "QK-1");
    return std::string(R"({"result":0,"message":"go","gcid":"G5","trial_verify_info":"VERIFY-77"})");
  });
  const std::string url = std::string("bt://") + kHash;
  VipComUrlFileInfo file = File(url.c_str());
  uint64_t handle = 0;
  ASSERT_EQ(VipTrial_ReqQuery(&file, 3, "Title", &handle), 0);
  VipChannelStatInfo stat{};
  VipTrialQueryResult* query = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipTrial_GetQueryResult(handle, &stat, &query); }), 0);
  EXPECT_EQ(stat.error_code, 0u);
  EXPECT_EQ(stat.http_status, 200u);
  EXPECT_EQ(stat.retry_count, 0u);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->result, 0u);
  EXPECT_STREQ(query->message, "ok");
  EXPECT_STREQ(query->gcid, "G5");
  EXPECT_STREQ(query->trial_key, "QK-1");
  EXPECT_EQ(query->trial_used_times, 1u);
  EXPECT_EQ(query->trial_left_times, 2u);
  EXPECT_EQ(query->trial_refresh_time, 86400u);
  EXPECT_EQ(query->speed_type, 3u);
  // Read again: the same record.
  VipTrialQueryResult* again = nullptr;
  EXPECT_EQ(VipTrial_GetQueryResult(handle, &stat, &again), 0);
  EXPECT_EQ(again, query);
  const std::string key = query->trial_key;
  EXPECT_EQ(VipTrial_CloseTrans(handle), 0);
  EXPECT_EQ(VipTrial_GetQueryResult(handle, &stat, &again), 7007);

  ASSERT_EQ(VipTrial_ReqCommit(&file, 3, key.c_str(), &handle), 0);
  VipTrialCommitResult* commit = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipTrial_GetCommitResult(handle, &stat, &commit); }), 0);
  EXPECT_EQ(stat.error_code, 0u);
  EXPECT_EQ(commit->result, 0u);
  EXPECT_STREQ(commit->trial_verify_info, "VERIFY-77");
  EXPECT_EQ(VipTrial_CloseTrans(handle), 0);
  for (const MemberRequest& r : services_.Requests())
    EXPECT_EQ(r.problem, "") << r.path;
}

class MemberAccelerate : public MemberChannel, public ::testing::WithParamInterface<const char*> {};

TEST_P(MemberAccelerate, EachFormGetsItsSourcesParsed) {
  services_.SetHandler("/speed/speedup", [](const MemberRequest&) {
    return std::string(R"({"result":0,"message":"m","simple_msg":"s","flux_capacity":100,"flux_remain":60,)"
                       R"("flux_need":5,"speed_duration":30,"is_super_privilege":1,"client_sequence":0,)"
                       R"("task_infos":[{"result":0,"gcid":"G","download_id":"d1","requery_threshold":7,)"
                       R"("tomrai":{"result":0,"priority":2,"cookie":"ck","url_list":[{"url":"https://o/1","res_priority":4}]},)"
                       R"("pelso":{"result":0,"download_info":{"public_key":"pk","access_key":"ak","valid_time":99,)"
                       R"("max_speed":1000,"checkout":"co","cookie":"pc"},"peer_list":[{"peer_id":"P1","ip_num":16909060,)"
                       R"("tcp_port":70000,"udp_port":8000,"res_level":1,"res_priority":2,"peer_ability":3,"cdn_type":4}]},)"
                       R"("dcdn_peer":{"result":0,"report_time":60,"new_task_id":"12ab","peer_list":[)"
                       R"({"peer_id":"D1","internal_ip":"10.1.2.3","tcp_port":1,"udp_port":2,"file_pos":5,"length":6},)"
                       R"({"peer_id":"D2","internal_ip":"10.1.2.300"}]},)"
                       R"("dcdn_http":{"result":0,"new_task_id":"123456789012345678901234567890","url_list":[{"url":"https://d/1"}]}}]})");
  });
  services_.SetHandler("/speed/requery", [](const MemberRequest&) {
    return std::string(R"({"result":0,"task_infos":{"not":"an array"}})");
  });
  const std::string form = GetParam();
  VipComUrlFileInfo file = File();
  VipAccResBtInfo bt{kHash, "Title", 1, 2, 3};
  VipAccResBtFileInfo sub{"G5", "C5", 500, 5, "b.txt", nullptr, {}};
  VipComUrlRequeryInfo totals{1, 2, 3};
  uint64_t handle = 0;
  int rc = -1;
  if (form == "url_member")
    rc = VipAccRes_ReqByUrl_Mem(&file, 1, &handle);
  else if (form == "torrent_member")
    rc = VipAccRes_ReqByBt_Mem(&bt, &sub, 1, &handle);
  else if (form == "url_trial")
    rc = VipAccRes_ReqByUrl_Trial("TK-1", &file, 1, &handle);
  else if (form == "torrent_trial")
    rc = VipAccRes_ReqByBt_Trial("TK-1", &bt, &sub, 1, &handle);
  else if (form == "url_requery")
    rc = VipAccRes_ReqByUrl_Requery(&totals, &file, 1, false, nullptr, &handle);
  else
    rc = VipAccRes_ReqByBt_Requery(&bt, &sub, 1, true, "TK-1", &handle);
  ASSERT_EQ(rc, 0);
  VipChannelStatInfo stat{};
  VipAccResResult* result = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipAccRes_GetResult(handle, &stat, &result); }), 0);
  ASSERT_EQ(stat.error_code, 0u);
  const MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.trial_authorization, form.find("trial") != std::string::npos || form == "torrent_requery");
  if (r.trial_authorization) {
    EXPECT_EQ(r.trial_key, "TK-1");
  }
  if (form.find("torrent") != std::string::npos) {
    EXPECT_EQ(r.json["task_infos"][0]["url"].asString(), std::string("bt://") + kHash + "/5");
    EXPECT_EQ(r.json["task_infos"][0]["download_id"].asString(), "");  // null sent as empty
  }
  if (form.find("requery") != std::string::npos) {
    EXPECT_EQ(r.path, "/speed/requery");
    EXPECT_EQ(result->result, 0u);
    EXPECT_EQ(result->task_count, 0u);  // "task_infos" was an object
    EXPECT_EQ(result->tasks, nullptr);
    EXPECT_EQ(VipAccRes_CloseTrans(handle), 0);
    return;
  }
  EXPECT_EQ(r.path, "/speed/speedup");
  EXPECT_STREQ(result->message, "m");
  EXPECT_EQ(result->flux_capacity, 100u);
  EXPECT_EQ(result->flux_remain, 60u);
  EXPECT_EQ(result->flux_need, 5u);
  EXPECT_EQ(result->speed_duration, 30u);
  EXPECT_EQ(result->is_super_privilege, 1u);
  ASSERT_EQ(result->task_count, 1u);
  const VipAccResTaskInfo& t = result->tasks[0];
  EXPECT_EQ(t.requery_threshold, 7u);
  ASSERT_EQ(t.tomrai.url_count, 1u);
  EXPECT_STREQ(t.tomrai.urls[0].url, "https://o/1");
  EXPECT_EQ(t.tomrai.urls[0].res_priority, 4u);
  EXPECT_STREQ(t.tomrai.cookie, "ck");
  EXPECT_STREQ(t.pelso.access_key, "ak");
  EXPECT_EQ(t.pelso.valid_time, 99u);
  ASSERT_EQ(t.pelso.peer_count, 1u);
  EXPECT_EQ(t.pelso.peers[0].tcp_port, 4464);  // the low 16 bits of 70000
  EXPECT_EQ(t.pelso.peers[0].ip_num, 16909060u);
  EXPECT_EQ(t.pelso.peers[0].cdn_type, 4u);
  EXPECT_EQ(t.dcdn_peer.new_task_id, 12u);
  EXPECT_STREQ(t.dcdn_peer.new_task_id_text, "12ab");
  ASSERT_EQ(t.dcdn_peer.peer_count, 2u);
  const uint8_t ten_one_two_three[4] = {10, 1, 2, 3};
  EXPECT_EQ(std::memcmp(&t.dcdn_peer.peers[0].internal_ip, ten_one_two_three, 4), 0);
  EXPECT_EQ(t.dcdn_peer.peers[1].internal_ip, 0u);
  EXPECT_EQ(t.dcdn_peer.peers[0].length, 6u);
  EXPECT_EQ(t.dcdn_http.new_task_id, 0u);  // thirty digits do not fit
  ASSERT_EQ(t.dcdn_http.url_count, 1u);
  EXPECT_STREQ(t.dcdn_http.urls[0], "https://d/1");
  EXPECT_EQ(VipAccRes_CloseTrans(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(All, MemberAccelerate,
                         ::testing::Values("url_member", "torrent_member", "url_trial", "torrent_trial", "url_requery",
                                           "torrent_requery"));

TEST_F(MemberChannel, AnOfflineSubmitCarriesItsIndexesAndIsAnswered) {
  services_.SetHandler("/tasks/", [](const MemberRequest&) {
    return std::string(R"({"result":0,"message":"queued","task_info":{"id":1}})");
  });
  const std::string url = std::string("bt://") + kHash;
  VipComUrlFileInfo file = File(url.c_str());
  uint64_t handle = 0;
  ASSERT_EQ(VipOffline_ReqSubmit(&file, "[1,3]", &handle), 0);
  VipChannelStatInfo stat{};
  VipOfflineSubmitResult* result = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipOffline_GetSubmitResult(handle, &stat, &result); }), 0);
  EXPECT_EQ(stat.error_code, 0u);
  EXPECT_EQ(result->result, 0u);
  EXPECT_STREQ(result->message, "queued");
  const MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.path, "/tasks/4242");
  ASSERT_TRUE(r.json["task_info"]["file_indexs"].isArray());
  EXPECT_EQ(r.json["task_info"]["file_indexs"].size(), 2u);
  EXPECT_EQ(r.json["task_info"]["file_indexs"][1].asInt(), 3);
  EXPECT_EQ(VipOffline_CloseTrans(handle), 0);
}

TEST_F(MemberChannel, AnExpiredTokenIsAnHttpFailureWith401) {
  services_.ExpireUser(kUser);
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipTrial_ReqQuery(&file, 0, "", &handle), 0);
  VipChannelStatInfo stat{};
  VipTrialQueryResult* query = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipTrial_GetQueryResult(handle, &stat, &query); }), 0);
  EXPECT_EQ(stat.error_code, 7009u);
  EXPECT_EQ(stat.http_status, 401u);
  EXPECT_EQ(query->result, 7011u);
  EXPECT_STREQ(query->trial_key, "");
  VipTrial_CloseTrans(handle);
}

struct FaultCase {
  const char* name;
  MemberFault fault;
  uint32_t error_code;
  uint32_t http_status;
};

class MemberFaults : public MemberChannel, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MemberFaults, EndInTheirTransportCode) {
  services_.fault = GetParam().fault;
  services_.SetHandler("/speed/speedup",
                       [](const MemberRequest&) { return std::string(R"({"result":0,"message":"fine"})"); });
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipAccRes_ReqByUrl_Mem(&file, 1, &handle), 0);
  VipChannelStatInfo stat{};
  VipAccResResult* result = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipAccRes_GetResult(handle, &stat, &result); }), 0);
  EXPECT_EQ(stat.error_code, GetParam().error_code);
  EXPECT_EQ(stat.http_status, GetParam().http_status);
  EXPECT_EQ(stat.retry_count, 0u);
  EXPECT_EQ(result->result, GetParam().error_code == 0 ? 0u : 7011u);
  VipAccRes_CloseTrans(handle);
}

INSTANTIATE_TEST_SUITE_P(
    All, MemberFaults,
    ::testing::Values(FaultCase{"bad_pad", MemberFault::kBadPad, 7010, 200},
                      FaultCase{"not_whole_blocks", MemberFault::kNotWholeBlocks, 7010, 200},
                      FaultCase{"empty_body", MemberFault::kEmptyBody, 7010, 200},
                      FaultCase{"not_json", MemberFault::kNotJson, 7011, 200},
                      FaultCase{"no_content", MemberFault::kNoContent, 7009, 204},
                      FaultCase{"ok_mixed_case", MemberFault::kOkMixedCase, 0, 200},
                      FaultCase{"too_large", MemberFault::kTooLarge, 7009, 200},
                      FaultCase{"huge_head", MemberFault::kHugeHead, 7009, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct HubFaultCase {
  const char* name;
  fake_hub::Fault fault;
  uint32_t error_code;
  uint32_t retry_count;
  uint32_t http_status;
};

class MemberHubFaults : public MemberChannel, public ::testing::WithParamInterface<HubFaultCase> {};

TEST_P(MemberHubFaults, EndInTheirTransportCode) {
  services_.hub().fault = GetParam().fault;
  services_.hub().slow_ms = 300;
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipOffline_ReqSubmit(&file, "[]", &handle), 0);
  VipChannelStatInfo stat{};
  VipOfflineSubmitResult* result = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipOffline_GetSubmitResult(handle, &stat, &result); }), 0);
  EXPECT_EQ(stat.error_code, GetParam().error_code);
  EXPECT_EQ(stat.retry_count, GetParam().retry_count);
  EXPECT_EQ(stat.http_status, GetParam().http_status);
  VipOffline_CloseTrans(handle);
}

INSTANTIATE_TEST_SUITE_P(
    All, MemberHubFaults,
    ::testing::Values(HubFaultCase{"http_error", fake_hub::Fault::kHttpError, 7009, 0, 500},
                      HubFaultCase{"truncated", fake_hub::Fault::kTruncated, 7008, 3, 200},
                      HubFaultCase{"reset", fake_hub::Fault::kReset, 7008, 3, 0},
                      HubFaultCase{"no_content_length", fake_hub::Fault::kNoContentLength, 7009, 0, 200},
                      HubFaultCase{"oversized_body", fake_hub::Fault::kOversizedBody, 7009, 0, 200},
                      HubFaultCase{"slow", fake_hub::Fault::kSlow, 0, 0, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemberChannel, AServiceThatClosesEndsIn7008AfterThreeRetries) {
  services_.hub().fault = fake_hub::Fault::kNone;
  fake_hub::RawReply cut;
  cut.close_after = 0;
  services_.hub().SetRawHandler("POST", "/speed_trial/", [cut](const fake_hub::Request&) { return cut; });
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipTrial_ReqQuery(&file, 0, "", &handle), 0);
  VipChannelStatInfo stat{};
  VipTrialQueryResult* query = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipTrial_GetQueryResult(handle, &stat, &query); }), 0);
  EXPECT_EQ(stat.error_code, 7008u);
  EXPECT_EQ(stat.retry_count, 3u);
  EXPECT_EQ(stat.conn_error, 11102);
  EXPECT_EQ(query->result, 7011u);
  VipTrial_CloseTrans(handle);
}

TEST_F(MemberChannel, AnUnreachableServiceEnds7008AndALookupThatCannotStartOpensNothing) {
  net_test::RefusingPort refusing;
  VipChannelSettings s = vip_channel_settings();
  s.offline_api_url = "https://localhost:" + std::to_string(refusing.port());
  ASSERT_TRUE(vip_channel_set_settings(s));
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipOffline_ReqSubmit(&file, "", &handle), 0);
  VipChannelStatInfo stat{};
  VipOfflineSubmitResult* result = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipOffline_GetSubmitResult(handle, &stat, &result); }), 0);
  EXPECT_EQ(stat.error_code, 7008u);
  EXPECT_EQ(stat.conn_error, 11100);
  EXPECT_EQ(result->result, 7011u);
  EXPECT_EQ(VipOffline_CloseTrans(handle), 0);

  access_.start_result = 1000;
  uint64_t untouched = 77;
  EXPECT_EQ(VipOffline_ReqSubmit(&file, "", &untouched), 1000);
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(vip_test::RunOnChannel([] { return static_cast<int32_t>(ProtTransManager::GetInstance()->OpenCount()); }),
            0);
}

TEST_F(MemberChannel, HandlesCountUpAcrossFamiliesAndBelongToTheirFamily) {
  VipComUrlFileInfo file = File();
  uint64_t trial = 0, accres = 0, offline = 0;
  ASSERT_EQ(VipTrial_ReqQuery(&file, 0, "", &trial), 0);
  ASSERT_EQ(VipAccRes_ReqByUrl_Mem(&file, 1, &accres), 0);
  ASSERT_EQ(VipOffline_ReqSubmit(&file, "", &offline), 0);
  EXPECT_GE(trial, 1u);  // 1, 2 and 3 in a fresh process
  EXPECT_EQ(accres, trial + 1);
  EXPECT_EQ(offline, accres + 1);
  VipChannelStatInfo stat{};
  VipTrialQueryResult* q = nullptr;
  VipAccResResult* a = nullptr;
  VipOfflineSubmitResult* o = nullptr;
  // Another family's handle is unknown.
  EXPECT_EQ(VipTrial_GetQueryResult(accres, &stat, &q), 7007);
  EXPECT_EQ(VipAccRes_GetResult(offline, &stat, &a), 7007);
  EXPECT_EQ(VipOffline_GetSubmitResult(trial, &stat, &o), 7007);
  EXPECT_EQ(VipTrial_CloseTrans(offline), 7007);
  EXPECT_EQ(VipAccRes_CloseTrans(trial), 7007);
  EXPECT_EQ(VipOffline_CloseTrans(accres), 7007);
  ASSERT_EQ(PollUntilDone([&] { return VipTrial_GetQueryResult(trial, &stat, &q); }), 0);
  ASSERT_EQ(PollUntilDone([&] { return VipAccRes_GetResult(accres, &stat, &a); }), 0);
  ASSERT_EQ(PollUntilDone([&] { return VipOffline_GetSubmitResult(offline, &stat, &o); }), 0);
  EXPECT_EQ(VipTrial_CloseTrans(trial), 0);
  EXPECT_EQ(VipAccRes_CloseTrans(accres), 0);
  EXPECT_EQ(VipOffline_CloseTrans(offline), 0);
  EXPECT_EQ(VipTrial_CloseTrans(trial), 7007);
  // Output pointers are required.
  EXPECT_EQ(VipTrial_GetQueryResult(trial, nullptr, &q), 7001);
  EXPECT_EQ(VipTrial_GetCommitResult(trial, &stat, nullptr), 7001);
  EXPECT_EQ(VipAccRes_GetResult(accres, &stat, nullptr), 7001);
  EXPECT_EQ(VipOffline_GetSubmitResult(offline, nullptr, &o), 7001);
}

TEST_F(MemberChannel, AnUnfinishedPollLeavesTheOutputsAndAClosedPendingExchangeIsDropped) {
  fake_hub::RawReply silent;
  silent.silent = true;
  services_.hub().SetRawHandler("POST", "/speed_trial/", [silent](const fake_hub::Request&) { return silent; });
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipTrial_ReqQuery(&file, 0, "", &handle), 0);
  ASSERT_TRUE(services_.hub().WaitForRequests(1, 120));
  VipChannelStatInfo stat{1, 2, 3, 4};
  auto* marker = reinterpret_cast<VipTrialQueryResult*>(0x10);
  VipTrialQueryResult* q = marker;
  EXPECT_EQ(VipTrial_GetQueryResult(handle, &stat, &q), 7006);
  EXPECT_EQ(q, marker);
  EXPECT_EQ(stat.error_code, 1u);
  EXPECT_EQ(stat.http_status, 4u);
  EXPECT_EQ(VipTrial_CloseTrans(handle), 0);
  EXPECT_EQ(VipTrial_GetQueryResult(handle, &stat, &q), 7007);
}

TEST_F(MemberChannel, ArgumentFaultsAreAnsweredBeforeAnythingIsSent) {
  std::vector<VipComUrlFileInfo> files(51, File());
  std::vector<VipAccResBtFileInfo> subs(51, VipAccResBtFileInfo{"", "", 1, 0, "", "", {}});
  VipAccResBtInfo bt{kHash, "", 0, 0, 0};
  VipComUrlRequeryInfo totals{};
  uint64_t handle = 0;
  EXPECT_EQ(VipAccRes_ReqByUrl_Mem(files.data(), 51, &handle), 7013);
  EXPECT_EQ(VipAccRes_ReqByBt_Mem(&bt, subs.data(), 51, &handle), 7013);
  EXPECT_EQ(VipAccRes_ReqByUrl_Trial("k", files.data(), 51, &handle), 7013);
  EXPECT_EQ(VipAccRes_ReqByUrl_Mem(files.data(), 0, &handle), 7001);
  EXPECT_EQ(VipAccRes_ReqByBt_Trial("k", &bt, subs.data(), 0, &handle), 7001);
  EXPECT_EQ(VipAccRes_ReqByUrl_Mem(nullptr, 1, &handle), 7001);
  EXPECT_EQ(VipAccRes_ReqByUrl_Mem(files.data(), 1, nullptr), 7001);
  EXPECT_EQ(VipAccRes_ReqByBt_Mem(nullptr, subs.data(), 1, &handle), 7001);
  EXPECT_EQ(VipAccRes_ReqByUrl_Trial(nullptr, files.data(), 1, &handle), 7001);
  // The requery forms need the key only with the flag.
  EXPECT_EQ(VipAccRes_ReqByUrl_Requery(&totals, files.data(), 1, true, nullptr, &handle), 7001);
  EXPECT_EQ(VipAccRes_ReqByBt_Requery(&bt, subs.data(), 1, true, nullptr, &handle), 7001);
  EXPECT_EQ(VipTrial_ReqQuery(nullptr, 0, "", &handle), 7001);
  EXPECT_EQ(VipTrial_ReqQuery(files.data(), 0, nullptr, &handle), 7001);
  EXPECT_EQ(VipTrial_ReqCommit(files.data(), 0, nullptr, &handle), 7001);
  EXPECT_EQ(VipOffline_ReqSubmit(files.data(), nullptr, &handle), 7001);
  EXPECT_EQ(VipChannelUpdateUserInfo(nullptr), 7001);
  EXPECT_TRUE(services_.Requests().empty());
  // Fifty pass.
  ASSERT_EQ(VipAccRes_ReqByUrl_Mem(files.data(), 50, &handle), 0);
  VipChannelStatInfo stat{};
  VipAccResResult* a = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipAccRes_GetResult(handle, &stat, &a); }), 0);
  EXPECT_EQ(stat.error_code, 0u);
  EXPECT_EQ(services_.LastRequest().json["task_infos"].size(), 50u);
  VipAccRes_CloseTrans(handle);
  // A list that is not a JSON array opens nothing.
  EXPECT_EQ(VipOffline_ReqSubmit(files.data(), "x", &handle), 7012);
}

TEST_F(MemberChannel, NullTextsAreSentEmptyAndPointedAtTheSharedEmptyText) {
  VipComUrlFileInfo file = File();
  file.filename = nullptr;
  file.cookies = nullptr;
  uint64_t handle = 0;
  ASSERT_EQ(VipAccRes_ReqByUrl_Mem(&file, 1, &handle), 0);
  EXPECT_EQ(file.filename, VipEmptyText());
  EXPECT_EQ(file.cookies, VipEmptyText());
  VipChannelStatInfo stat{};
  VipAccResResult* a = nullptr;
  ASSERT_EQ(PollUntilDone([&] { return VipAccRes_GetResult(handle, &stat, &a); }), 0);
  const MemberRequest r = services_.LastRequest();
  EXPECT_EQ(r.problem, "");
  EXPECT_TRUE(r.json["task_infos"][0]["filename"].isString());
  EXPECT_EQ(r.json["task_infos"][0]["filename"].asString(), "");
  EXPECT_EQ(r.json["task_infos"][0]["cookies"].asString(), "");
  VipAccRes_CloseTrans(handle);
}

TEST_F(MemberChannel, AfterUninitEveryCallAnswers7004) {
  VipComUrlFileInfo file = File();
  uint64_t handle = 0;
  ASSERT_EQ(VipTrial_ReqQuery(&file, 0, "", &handle), 0);
  ASSERT_EQ(VipChannelUninit(), 0);
  VipChannelStatInfo stat{};
  VipTrialQueryResult* q = nullptr;
  EXPECT_EQ(VipTrial_GetQueryResult(handle, &stat, &q), 7004);
  EXPECT_EQ(VipTrial_ReqQuery(&file, 0, "", &handle), 7004);
  EXPECT_EQ(VipOffline_CloseTrans(handle), 7004);
  VipChannelUserInfo user{1, "s", "u", "c"};
  EXPECT_EQ(VipChannelUpdateUserInfo(&user), 7004);
}

// The secrets of a user's exchanges: none reaches the process's output, in clear or as
// the authorization's Base64, whatever the exchanges' outcome.
TEST_F(MemberChannel, NoSecretReachesTheOutput) {
  const std::string session = "SESSION-SECRET-9f3";
  const std::string trial_key = "TRIAL-SECRET-77";
  const std::string cookie = "COOKIE-SECRET=1";
  services_.AddUser(kUser, session, "client", "5");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  VipChannelUserInfo user{kUser, session.c_str(), "client", "5"};
  ASSERT_EQ(VipChannelUpdateUserInfo(&user), 0);
  VipComUrlFileInfo file = File();
  file.cookies = cookie.c_str();
  for (MemberFault fault : {MemberFault::kNone, MemberFault::kBadPad, MemberFault::kNoContent}) {
    services_.fault = fault;
    uint64_t a = 0, c = 0;
    ASSERT_EQ(VipAccRes_ReqByUrl_Trial(trial_key.c_str(), &file, 1, &a), 0);
    ASSERT_EQ(VipTrial_ReqCommit(&file, 0, trial_key.c_str(), &c), 0);
    VipChannelStatInfo stat{};
    VipAccResResult* ar = nullptr;
    VipTrialCommitResult* cr = nullptr;
    ASSERT_EQ(PollUntilDone([&] { return VipAccRes_GetResult(a, &stat, &ar); }), 0);
    ASSERT_EQ(PollUntilDone([&] { return VipTrial_GetCommitResult(c, &stat, &cr); }), 0);
    VipAccRes_CloseTrans(a);
    VipTrial_CloseTrans(c);
  }
  VipChannelUninit();
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  const std::string member_b64 = GetComAuthoritation().substr(6);
  const std::string trial_b64 = GetTrialAuthoritation(trial_key).substr(6);
  for (const std::string& secret : {session, trial_key, cookie, member_b64, trial_b64})
    EXPECT_EQ(out.find(secret), std::string::npos) << "found a secret in the output";
  // The requests did carry them (so the search above had something to miss).
  bool carried = false;
  for (const MemberRequest& r : services_.Requests())
    carried = carried || r.trial_key == trial_key;
  EXPECT_TRUE(carried);
}

TEST(MemberChannelInit, AClientNameOutsideTheSafeBytesIsRefused) {
  for (const char* name : {"fetch well", "fw\r\nX: y", "a&b", "a?b", "a/b"}) {
    VipChannelInitArgs args;
    args.client_name = name;
    EXPECT_EQ(VipChannelInit(&args), 7001) << name;
  }
  EXPECT_EQ(VipChannelInit(nullptr), 7001);
  VipComUrlFileInfo file{};
  uint64_t handle = 0;
  EXPECT_EQ(VipTrial_ReqQuery(&file, 0, "", &handle), 7004);
  EXPECT_EQ(VipAccRes_ReqByUrl_Mem(&file, 1, &handle), 7004);
  EXPECT_EQ(VipOffline_CloseTrans(1), 7004);
  // Nothing started: the uninit has no thread to stop.
  EXPECT_EQ(VipChannelUninit(), 7004);
}

}  // namespace
