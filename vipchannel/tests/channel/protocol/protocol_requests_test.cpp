// The requests of the three services against byte-exact fixtures made without the
// channel's code, and the body writers' rules.
#include <gtest/gtest.h>

#include <string>

#include "protocol_fixture.h"
#include "vipchannel/channel/protocol/AccResTransactionClient.h"
#include "vipchannel/channel/protocol/OfflineTransactionClient.h"
#include "vipchannel/channel/protocol/TrialTransactionClient.h"

namespace {

using vip_test::Fixture;
using vip_test::kInfoHash;
using vip_test::UrlFile;

class ServiceRequests : public vip_test::FixedRequestInputs {};

TEST_F(ServiceRequests, AccelerateUrlMemberFormIsByteExact) {
  VipComUrlFileInfo f = UrlFile("https://example.com/file.iso", "file.iso", "GCID0001", "CID0001", 1048576);
  f.refer_url = "https://example.com/";
  f.cookies = "a=b";
  f.download_id = "d1";
  f.requery.not_sec_query_times = 2;
  AccResTransactionClient client(&f, 1, nullptr, nullptr);
  EXPECT_EQ(client.request(), Fixture("accres_url_mem.request"));
}

TEST_F(ServiceRequests, AccelerateTorrentTrialFormIsByteExact) {
  VipAccResBtInfo bt{};
  bt.infohash = kInfoHash;
  bt.bt_title = "Some Title";
  VipAccResBtFileInfo files[2] = {};
  files[0] = VipAccResBtFileInfo{"G0", "C0", 100, 0, "a.txt", "", {}};
  files[1] = VipAccResBtFileInfo{"G5", "C5", 500, 5, "b.txt", "x5", {}};
  files[1].requery.not_sec_query_times = 1;
  AccResTransactionClient client(bt, files, 2, false, "TRIALKEY-123");
  EXPECT_EQ(client.request(), Fixture("accres_bt_trial.request"));
}

TEST_F(ServiceRequests, AccelerateUrlRequeryFormIsByteExact) {
  VipComUrlFileInfo f = UrlFile("https://example.com/v.mp4", "v.mp4", "GV", "CV", 4096);
  f.download_id = "dv";
  VipMissBlock blocks[2] = {{0, 1024}, {2048, 512}};
  f.requery.not_sec_query_times = 9;  // not sent in the requery form
  f.requery.download_speed = 10;
  f.requery.vip_speed = 20;
  f.requery.miss_blocks = blocks;
  f.requery.miss_block_count = 2;
  VipComUrlRequeryInfo totals{1000, 2000, 3};
  AccResTransactionClient client(&f, 1, &totals, "");
  EXPECT_EQ(client.request(), Fixture("accres_url_requery.request"));
}

TEST_F(ServiceRequests, TrialQueryAndCommitAreByteExact) {
  const std::string bt_url = std::string("bt://") + kInfoHash;
  VipComUrlFileInfo sub = UrlFile(bt_url.c_str(), "b.txt", "G5", "C5", 500);
  sub.trial_switch = 1;
  TrialTransactionClient query(nullptr, nullptr);
  query.ConstructMsgQuery(sub, 3, "Some Title");
  EXPECT_EQ(query.request(), Fixture("trial_query.request"));
  VipComUrlFileInfo single = UrlFile("https://example.com/file.iso", "file.iso", "GCID0001", "CID0001", 1048576);
  TrialTransactionClient commit(nullptr, nullptr);
  commit.ConstructMsgCommit(single, 0, "QKEY-9");
  EXPECT_EQ(commit.request(), Fixture("trial_commit.request"));
}

TEST_F(ServiceRequests, OfflineSubmitIsByteExactInClearWithItsSignature) {
  const std::string bt_url = std::string("bt://") + kInfoHash;
  VipComUrlFileInfo f = UrlFile(bt_url.c_str(), "Some Title", "", "", 600);
  OfflineTransactionClient client(nullptr, nullptr);
  ASSERT_TRUE(client.ConstructMsgSubmit(f, "[1,3]"));
  EXPECT_EQ(client.request(), Fixture("offline_submit.request"));
}

TEST_F(ServiceRequests, TheOfflineSignatureDependsOnEachOfItsInputs) {
  const std::string base = OfflineTransactionClient::GenerateHttpLineKey(1, "POST", 100);
  EXPECT_EQ(base.size(), 32u);
  EXPECT_EQ(base, OfflineTransactionClient::GenerateHttpLineKey(1, "POST", 100));
  EXPECT_NE(base, OfflineTransactionClient::GenerateHttpLineKey(2, "POST", 100));
  EXPECT_NE(base, OfflineTransactionClient::GenerateHttpLineKey(1, "GET", 100));
  EXPECT_NE(base, OfflineTransactionClient::GenerateHttpLineKey(1, "POST", 101));
  VipChannelSettings s = vip_channel_settings();
  s.sign_key = "AnotherKey0001";
  ASSERT_TRUE(vip_channel_set_settings(s));
  EXPECT_NE(base, OfflineTransactionClient::GenerateHttpLineKey(1, "POST", 100));
}

TEST_F(ServiceRequests, AUserIdOfZeroPostsToTasksZero) {
  VipChannelUserInfo nobody{0, "-", "-", "0"};
  UpdateUserInfo(&nobody);
  VipComUrlFileInfo f = UrlFile("https://example.com/a", "a", "", "", 1);
  OfflineTransactionClient client(nullptr, nullptr);
  ASSERT_TRUE(client.ConstructMsgSubmit(f, ""));
  EXPECT_EQ(client.request().compare(0, 16, "POST /tasks/0?cl"), 0);
}

struct OfflineListCase {
  const char* name;
  const char* list;
  bool built;
  const char* indexes;  // the "file_indexs" member as written
};

class OfflineIndexLists : public ServiceRequests, public ::testing::WithParamInterface<OfflineListCase> {};

TEST_P(OfflineIndexLists, AreCarriedAsTheirArrayOrRefused) {
  VipComUrlFileInfo f = UrlFile("https://example.com/a", "a", "", "", 1);
  const std::string body = OfflineTransactionClient::GenerateMsgSubmitReqJson(f, GetParam().list);
  if (!GetParam().built) {
    EXPECT_TRUE(body.empty());
    OfflineTransactionClient client(nullptr, nullptr);
    EXPECT_FALSE(client.ConstructMsgSubmit(f, GetParam().list));
    EXPECT_TRUE(client.request().empty());
    return;
  }
  EXPECT_NE(body.find(std::string("\"file_indexs\":") + GetParam().indexes + ","), std::string::npos) << body;
  // Content-Length is the JSON text's length with its final line feed.
  OfflineTransactionClient client(nullptr, nullptr);
  ASSERT_TRUE(client.ConstructMsgSubmit(f, GetParam().list));
  EXPECT_NE(client.request().find("Content-Length:" + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(client.request().substr(client.request().size() - body.size()), body);
}

INSTANTIATE_TEST_SUITE_P(All, OfflineIndexLists,
                         ::testing::Values(OfflineListCase{"one_and_three", "[1,3]", true, "[1,3]"},
                                           OfflineListCase{"empty_text", "", true, "[]"},
                                           OfflineListCase{"null_text", nullptr, true, "[]"},
                                           OfflineListCase{"empty_array", "[]", true, "[]"},
                                           OfflineListCase{"not_json", "x", false, ""},
                                           OfflineListCase{"not_an_array", "{\"a\":1}", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AccelerateBodies, TorrentSubFilesCarryTheirIndexAndRequeryPartsFollowTheForm) {
  VipAccResBtInfo bt{kInfoHash, "t", 7, 8, 9};
  VipAccResBtFileInfo files[2] = {};
  files[0] = VipAccResBtFileInfo{"", "", 1, 0, "", "", {}};
  files[1] = VipAccResBtFileInfo{"", "", 1, 5, "", "", {}};
  const std::string normal = AccResTransactionClient::GenBtQueryJson(bt, files, 2, false);
  EXPECT_NE(normal.find(std::string("\"url\":\"bt://") + kInfoHash + "/0\""), std::string::npos);
  EXPECT_NE(normal.find(std::string("\"url\":\"bt://") + kInfoHash + "/5\""), std::string::npos);
  EXPECT_NE(normal.find("\"not_sec_query_times\":0"), std::string::npos);
  EXPECT_EQ(normal.find("miss_block_num"), std::string::npos);
  EXPECT_EQ(normal.find("download_tasksum"), std::string::npos);
  // A requery file without missing blocks writes them as null, and no query count.
  const std::string requery = AccResTransactionClient::GenBtQueryJson(bt, files, 2, true);
  EXPECT_NE(requery.find("\"miss_block_num\":null"), std::string::npos);
  EXPECT_EQ(requery.find("not_sec_query_times"), std::string::npos);
  EXPECT_NE(requery.find("\"download_tasksum\":9"), std::string::npos);
  // No files: task_infos is null.
  EXPECT_NE(AccResTransactionClient::GenUrlQueryJson(nullptr, 0, nullptr).find("\"task_infos\":null"),
            std::string::npos);
  EXPECT_EQ(normal.back(), '\n');
  EXPECT_EQ(normal.find(' '), std::string::npos);
}

TEST(TrialBodies, ATorrentUrlGetsItsIndexCutAt255AndASingleFileUrlStaysAsItIs) {
  const std::string long_bt = "bt://" + std::string(300, 'A');
  VipComUrlFileInfo f = UrlFile(long_bt.c_str(), "", "", "", 0);
  const std::string body = TrialTransactionClient::QueryBody(f, 7, "");
  const std::string expect_url = long_bt.substr(0, 255);
  EXPECT_NE(body.find("\"url\":\"" + expect_url + "\""), std::string::npos);
  VipComUrlFileInfo single = UrlFile("https://x.test/bt://", "", "", "", 0);
  EXPECT_NE(TrialTransactionClient::QueryBody(single, 3, "").find("\"url\":\"https://x.test/bt://\""),
            std::string::npos);
  const std::string bt = std::string("bt://") + kInfoHash;
  VipComUrlFileInfo sub = UrlFile(bt.c_str(), "", "", "", 0);
  EXPECT_NE(TrialTransactionClient::CommitBody(sub, 3, "k").find("\"url\":\"" + bt + "/3\""), std::string::npos);
  EXPECT_EQ(TrialTransactionClient::CommitBody(sub, 3, "k").find("bt_title"), std::string::npos);
  EXPECT_EQ(TrialTransactionClient::QueryBody(sub, 3, "t").find("trial_key"), std::string::npos);
}

}  // namespace
