// The engine's statistics as a user's download makes them: the service's engine
// reports to the collector its settings name, and no address it reports carries the
// user name or password it was given.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FakeCollector.h"
#include "FakeHub.h"
#include "NginxFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "fakes/file_bytes.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;
using stat_fakes::CollectedNode;
using stat_fakes::FakeCollector;

namespace {

using fakes::RandomBytes;
using fakes::ReadFile;
using fakes::Sha256;

constexpr int kExitOk = 0;

const CollectedNode* Find(const std::vector<CollectedNode>& nodes, uint32_t index, int status = -1) {
  for (const CollectedNode& n : nodes)
    if (n.index == index && (status < 0 || (n.class_type == 4 && n.status == status)))
      return &n;
  return nullptr;
}

TEST(ServiceStat, ADownloadReportsItsTaskAtTheCollectorTheSettingsName) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  FakeCollector collector;
  ASSERT_TRUE(collector.Start(false));
  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(2021, [](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 0);  // no record: the origin serves
  });
  NginxFixture nginx;
  const std::string bytes = RandomBytes(200 * 1024 + 3, 11);
  ASSERT_TRUE(nginx.AddFile("/files/s.bin", bytes));
  ASSERT_TRUE(nginx.Start({}));
  ServiceHome home(FW_FETCHWELLD);
  Json::Value settings;
  for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info",
                          "query_hub"}) {
    settings["server"][std::string(key) + "_host"] = "localhost";
    settings["server"][std::string(key) + "_port"] = hub.port();
  }
  settings["stat"]["collector_host"] = "127.0.0.1";
  settings["stat"]["collector_port"] = collector.port();
  settings["stat"]["report_interval_s"] = 2;
  settings["strategy"]["name"] = "e2e";
  ASSERT_TRUE(home.WriteEngineSettings(settings));
  const std::string dir = home.path() + "/out";
  const std::string url = "http://user:pw-secret-1@127.0.0.1:" + std::to_string(nginx.port()) + "/files/s.bin";
  CliRun r = RunCli({"get", "--dir", dir, "--referer", "http://u:pw-secret-2@localhost/", url});
  ASSERT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/s.bin")), Sha256(bytes));

  // The task's end heartbeat, its peer-to-peer event and the hubs' resolutions.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<CollectedNode> nodes;
  while (std::chrono::steady_clock::now() < deadline) {
    nodes = collector.AcceptedNodes();
    if (Find(nodes, 10001, 2) && Find(nodes, 10003) && Find(nodes, 5066)) break;
    collector.WaitForNodes(nodes.size() + 1, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  }
  const CollectedNode* start = Find(nodes, 10001, 0);
  const CollectedNode* end = Find(nodes, 10001, 2);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);
  const std::string clean = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/files/s.bin";
  EXPECT_EQ(clean, start->Value("Url"));
  EXPECT_EQ("http://localhost/", start->Value("RefUrl"));
  EXPECT_EQ("new", start->Value("Mode"));
  EXPECT_EQ(start->seq_id, end->seq_id);
  EXPECT_EQ(clean, end->Value("Url"));
  EXPECT_EQ(std::to_string(bytes.size()), end->Value("FileSize"));
  EXPECT_EQ(std::to_string(bytes.size()), end->Value("DownloadSize"));
  EXPECT_FALSE(end->Value("OSVersion").empty());
  EXPECT_FALSE(end->Value("PhoneModel").empty());
  EXPECT_EQ("4.0907.460.9", end->Value("SdkVersion"));
  EXPECT_EQ("e2e", end->Value("StrategyName"));
  EXPECT_NE(Find(nodes, 10003), nullptr) << "no SdkP2pStat event";
  bool hub_host = false;
  for (const CollectedNode& n : nodes)
    hub_host = hub_host || (n.index == 5066 && n.Value("DnsStatHost") == "localhost");
  EXPECT_TRUE(hub_host) << "no dns_resolve event of the hub host";
  for (const auto& p : collector.Packets())
    for (const CollectedNode& n : p.nodes)
      for (const char* secret : {"pw-secret-1", "pw-secret-2"}) {
        EXPECT_EQ(std::string::npos, n.ext.find(secret)) << n.ext;
        for (const auto& [k, v] : n.pairs) EXPECT_EQ(std::string::npos, v.find(secret)) << k;
      }
}

}  // namespace
#endif
