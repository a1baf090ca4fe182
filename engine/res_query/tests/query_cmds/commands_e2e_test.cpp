// Every command of the index, server-resource and report hubs end to end: through
// the hub packet transport and the fake hub, which deciphers with its own cipher and
// reads the request with its own reader.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeAccessClient.h"
#include "FakeHub.h"
#include "fake_hub_cipher.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/ProtocolQueryBcid.h"
#include "engine/res_query/ProtocolQueryResInfo.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/query_cmds/ProtocolQueryServerRes.h"
#include "engine/res_query/query_cmds/ProtocolReports.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_hub_reader.h"
#include "hub_cmd_test_util.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

using fake_hub::FakeHub;
using fake_hub::FieldReader;
using fake_hub::PutText;
using fake_hub::PutValue;
using hub_cmd_test::Listener;
using net_test::WaitUntil;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');

class CommandsEndToEnd : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    hub_.SetExtendedRequests(true);
    for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info"}) {
      SetSetting("server", std::string(key) + "_host", "hub.test");
      SetSetting("server", std::string(key) + "_port", hub_.port());
    }
  }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; })) << "a connection was left behind";
    HubFixture::TearDown();
  }
  bool Results(Listener& l) {
    return WaitUntil([&] {
      int n = 0;
      OnCaller([&] { n = l.results(); });
      return n > 0;
    });
  }
  // The request of command id as the hub read it, past its extended header.
  FieldReader Body(uint16_t command) {
    for (const fake_hub::Request& r : hub_.Requests())
      if (r.command == command) {
        FieldReader f(r.plain);
        f.Skip(12 + 6);
        f.Skip(f.Get<uint32_t>());
        EXPECT_EQ(f.Get<uint16_t>(), command);
        return f;
      }
    ADD_FAILURE() << "no request " << command;
    return FieldReader("");
  }

  FakeHub hub_;
};

TEST_F(CommandsEndToEnd, ResourceInformation) {
  std::string body;
  PutText(body, kCid);
  PutValue(body, uint64_t{4096});
  PutText(body, kGcid);
  body += std::string(8, '\0');
  PutText(body, "");
  body += std::string(14, '\0');
  PutText(body, "iso");
  body += std::string(5, '\0');
  hub_.SetPacketHandler(2021, [&](const fake_hub::Request& r) { return FakeHub::ExtendedReply(63, r, 2022, 1, body); });
  Listener l;
  std::unique_ptr<ProtocolQueryResInfo> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryResInfo>(&l, 0, 1);
    ASSERT_EQ(cmd->QueryByUrl("http://me:pw@files.example/a.iso", ""), 0);
  });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 1) << (l.codes.empty() ? 0 : l.codes[0]);
    auto* r = static_cast<QueryResInfoResponse*>(l.replies[0]);
    EXPECT_EQ(r->fileSize, 4096u);
    EXPECT_EQ(r->fileSuffix, "iso");
    cmd.reset();
  });
  FieldReader f = Body(2021);
  EXPECT_EQ(f.Get<uint8_t>(), 0);
  f.Get<uint32_t>();
  EXPECT_EQ(f.Text(), "http://files.example/a.iso");
}

TEST_F(CommandsEndToEnd, BcidAndItsControlCode) {
  hub_.SetPacketHandler(2003, [](const fake_hub::Request& r) {
    return FakeHub::ExtendedReply(63, r, 2004, 0, FakeHub::U32(2));
  });
  Listener l;
  std::unique_ptr<ProtocolQueryBcid> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryBcid>(&l);
    ASSERT_EQ(cmd->QueryBcid(kGcid, 10), 0);
  });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    EXPECT_EQ(l.codes, std::vector<int32_t>{HUB_ERR_CONTROL_CODE});
    cmd.reset();
  });
  FieldReader f = Body(2003);
  EXPECT_EQ(f.Text(), "PEER0123456789AB");
  EXPECT_EQ(f.Text(), kGcid);
}

TEST_F(CommandsEndToEnd, ServerResources) {
  std::string rec;
  PutText(rec, "http://mirror.example/f");
  PutValue(rec, uint32_t{0});
  PutText(rec, "http://ref/");
  PutValue(rec, uint32_t{0});
  rec += std::string(21, '\0') + "\x01\x07";
  std::string body;
  PutText(body, kCid);
  PutValue(body, uint64_t{9});
  PutText(body, kGcid);
  PutValue(body, uint32_t{1});
  PutValue(body, static_cast<uint32_t>(rec.size()));
  body += rec + "\x01";
  hub_.SetPacketHandler(2023, [&](const fake_hub::Request& r) { return FakeHub::ExtendedReply(63, r, 2024, 1, body); });
  Listener l;
  std::unique_ptr<ProtocolQueryServerRes> cmd;
  OnCaller([&] {
    cmd = std::make_unique<ProtocolQueryServerRes>(&l);
    ASSERT_EQ(cmd->QueryServerRes("http://u:p@o.example/f", "", kCid, kGcid, 9, 90, 1), 0);
  });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    ASSERT_EQ(l.successes, 1);
    auto* r = static_cast<QueryServerResResponse*>(l.replies[0]);
    ASSERT_EQ(r->servers.size(), 1u);
    EXPECT_EQ(r->servers[0].mirrorUrl, "http://mirror.example/f");
    EXPECT_EQ(r->servers[0].rank, 7);
    cmd.reset();
  });
  FieldReader f = Body(2023);
  f.Text();
  f.Get<uint64_t>();
  f.Text();
  f.Get<uint32_t>();
  EXPECT_EQ(f.Text(), "http://o.example/f");
}

TEST_F(CommandsEndToEnd, ReportsAreDelegatedAndDestroyedAfterTheirResult) {
  for (uint16_t c : {2005, 2007, 2009})
    hub_.SetPacketHandler(c, [c](const fake_hub::Request& r) {
      return FakeHub::ExtendedReply(63, r, static_cast<uint16_t>(c + 1), c == 2007 ? 0 : 1,
                                    c == 2007 ? FakeHub::U32(3) : "");
    });
  HubClientsManager* manager = nullptr;
  OnCaller([&] {
    manager = HubClientsManager::CreateInstance();
    auto* insert = new ProtocolReportInsertRes(nullptr, 0);
    manager->delegate(insert);
    EXPECT_EQ(insert->ReportInsertRes("http://a:b@o.example/f", "", "", "bin", kGcid, kCid, 5, 262144, "", 2, 90, 0),
              0);
    auto* vote = new ProtocolVoteUrlInfo(nullptr);
    manager->delegate(vote);
    EXPECT_EQ(vote->VoteUrlInfo("http://o.example/f", kGcid, kCid, 5, 90), 0);
    auto* chg = new ProtocolReportChg2(nullptr);
    manager->delegate(chg);
    EXPECT_EQ(chg->ReportChg2({UrlChangeInfo{}}, kCid, 5, kGcid), 0);
  });
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 1;
    OnCaller([&] { n = manager->DelegatedCount(); });
    return n == 0;
  })) << "a delegated report was kept";
  EXPECT_TRUE(hub_.WaitForRequests(3));
  FieldReader f = Body(2005);
  f.Text();
  EXPECT_EQ(f.Text(), "http://o.example/f");
  OnCaller([] { HubClientsManager::ReleaseInstance(); });
}

// The exact built-in host with the switch on: the packet goes through the access
// client as "mshub" with the command's operation.
TEST_F(CommandsEndToEnd, BuiltInHostWithTheSwitchGoesThroughTheAccessClient) {
  ZvuagcParserContainer::CreateInstance();
  fake_hub::FakeAccessClient client;
  SetSetting("zvuagc_hub", "switch", true);
  SetSetting("server", "query_res_info_host", kIndexHubHost);
  SetSetting("server", "report_insert_res_host", kReportHubHost);
  Listener l;
  std::unique_ptr<ProtocolQueryResInfo> query;
  std::unique_ptr<ProtocolReportInsertRes> report;
  OnCaller([&] {
    query = std::make_unique<ProtocolQueryResInfo>(&l, 0, 1);
    ASSERT_EQ(query->QueryByUrl("http://a.example/f", ""), 0);
    report = std::make_unique<ProtocolReportInsertRes>(nullptr, 0);
    ASSERT_EQ(report->ReportInsertRes("http://a.example/f", "", "", "", kGcid, kCid, 5, 262144, "", 2, 90, 0), 0);
  });
  const auto calls = client.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].host, kIndexHubHost);
  EXPECT_EQ(calls[0].service, "mshub");
  EXPECT_EQ(calls[0].interface_name, "query");
  EXPECT_EQ(calls[1].host, kReportHubHost);
  EXPECT_EQ(calls[1].interface_name, "report");
  EXPECT_EQ(hub_.Requests().size(), 0u);
  std::string plain;
  ASSERT_TRUE(fake_hub::AesModeDecrypt(calls[0].body, &plain));
  fake_hub::Request r;
  r.plain = plain;
  const std::string answer = fake_hub::AesModeEncrypt(FakeHub::ExtendedReply(63, r, 2022, 0, FakeHub::U32(3)), true);
  OnCaller([&] { client.AnswerCommunication(calls[0].task_id, answer, 0); });
  ASSERT_TRUE(Results(l));
  OnCaller([&] {
    EXPECT_EQ(l.codes, std::vector<int32_t>{-3});
    query.reset();
    report.reset();
  });
  ZvuagcParserContainer::DestroyInstance();
}

}  // namespace
