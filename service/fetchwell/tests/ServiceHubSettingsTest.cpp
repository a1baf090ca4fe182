// The engine of the service reads the settings the home wrote before the service
// started: with its hubs pointed at our fake hub, a download from nginx asks that hub
// for the file's index and ends with the origin's bytes. The hubs are reached by
// address, through the access client's HTTP-DNS (the hubs' built-in names, which only
// the fake GSLB server knows) and through its gateway (the fake GSLB server's
// version-2 answer names the fake hub's port, which takes the gateway's posts). (The
// service runs the engine with network type 5, under which the access client keeps its
// reports in storage; their way to a collector is the access client's own tests'.)
// The remote settings the engine fetches from the flow-control server name the hub of
// a later size query.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "FakeGslbServer.h"
#include "FakeHub.h"
#include "fake_flow_ctrl_hub.h"
#include "fake_query_hub.h"
#include "NginxFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"
#include "fakes/file_bytes.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;

namespace {

using fakes::RandomBytes;
using fakes::ReadFile;
using fakes::Sha256;

constexpr int kExitOk = 0;
constexpr uint16_t kIndexQuery = 2021, kIndexReply = 2022;

// Every hub the engine dials, at host:port.
Json::Value HubSettings(const std::string& host, uint16_t port) {
  Json::Value settings;
  for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info",
                          "query_hub"}) {
    settings["server"][std::string(key) + "_host"] = host;
    settings["server"][std::string(key) + "_port"] = port;
  }
  return settings;
}

constexpr const char kIndexHubName[] = "index.hub.fetchwell.invalid";  // the index hub's built-in name

enum class Route { kAddress, kHttpDns, kGateway };

struct RouteRow {
  const char* name;
  Route route;
};

class ServiceHubRoutes : public ::testing::TestWithParam<RouteRow> {};

TEST_P(ServiceHubRoutes, TheEngineReachesTheHubsTheSettingsName) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  const Route route = GetParam().route;
  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.AcceptGatewayPath("/mshub/");
  hub.SetPacketHandler(kIndexQuery, [](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 0);  // no record: the origin serves
  });
  gslb_fakes::FakeGslbServer gslb;
  gslb.SetHost(kIndexHubName, {{"127.0.0.1", "\"http\"", std::to_string(hub.port())}});
  NginxFixture nginx;
  const std::string bytes = RandomBytes(300 * 1024 + 5, 7);
  ASSERT_TRUE(nginx.AddFile("/files/a.bin", bytes));
  ASSERT_TRUE(nginx.Start({}));
  ServiceHome home(FW_FETCHWELLD);
  Json::Value settings = HubSettings("127.0.0.1", hub.port());
  if (route != Route::kAddress) {
    // The built-in names: only the fake GSLB server knows them.
    for (const std::string key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res",
                                  "vote_url_info", "query_hub"})
      settings["server"].removeMember(key + "_host");
    settings["zvuagc"]["gslb_host"] = "gslb.test";
    settings["zvuagc"]["gslb_ips"] = "127.0.0.1";
    settings["zvuagc"]["gslb_port"] = gslb.port();
    settings[route == Route::kHttpDns ? "http_dns" : "zvuagc_hub"]["switch"] = true;
  }
  ASSERT_TRUE(home.WriteEngineSettings(settings));
  const std::string dir = home.path() + "/out";
  CliRun r = RunCli({"get", "--dir", dir, nginx.Url("/files/a.bin")});
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/a.bin")), Sha256(bytes));
  ASSERT_TRUE(hub.WaitForRequests(1));
  bool asked = false;
  for (const fake_hub::Request& q : hub.Requests()) {
    if (q.command != kIndexQuery) continue;
    asked = true;
    if (route == Route::kGateway) {
      EXPECT_EQ(q.path, "/mshub/v1.0/query");
      EXPECT_EQ(q.headers.count("host") ? q.headers.at("host") : "", kIndexHubName);
    }
  }
  EXPECT_TRUE(asked) << "the hub was never asked for the file's index";
  if (route == Route::kAddress) return;
  bool resolved = false;
  for (const gslb_fakes::GslbAsk& a : gslb.Asks())
    resolved = resolved || (!a.hosts.empty() && a.hosts.front() == kIndexHubName);
  EXPECT_TRUE(resolved) << "the GSLB server was never asked for the hub's name";
}

INSTANTIATE_TEST_SUITE_P(Routes, ServiceHubRoutes,
                         ::testing::Values(RouteRow{"by_address", Route::kAddress},
                                           RouteRow{"through_http_dns", Route::kHttpDns},
                                           RouteRow{"through_the_gateway", Route::kGateway}),
                         [](const ::testing::TestParamInfo<RouteRow>& i) { return std::string(i.param.name); });

// The engine's settings as stored: base64 of the JSON text (decoded here with
// OpenSSL, not by the engine).
Json::Value ReadEngineSettings(const std::string& path) {
  std::string text = ReadFile(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string json(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&json[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  Json::Value out;
  if (n <= 0) return out;
  json.resize(static_cast<size_t>(n));
  while (!json.empty() && json.back() == '\0') json.pop_back();
  Json::Reader().parse(json, out);
  return out;
}

// The remote settings: soon after it starts, the service's engine asks the
// flow-control server its settings name (AES body under the default key); the
// content it answers becomes the engine's settings, on disk too, and the next size
// query goes to the query hub that content names.
TEST(ServiceHubSettings, TheRemoteSettingsArriveAndNameTheQueryHub) {
  constexpr uint64_t kHubSize = 123456789;
  fake_hub::FakeQueryHub query_hub;
  query_hub.SetHandler([](const fake_hub::QueryRequest&) { return fake_hub::MakeQueryReply(1, std::nullopt, kHubSize); });
  fake_hub::FakeHub ctrl;
  ctrl.SetAesKey(fake_hub::FlowCtrlKey());
  Json::Value remote;
  remote["server"]["query_hub_host"] = "127.0.0.1";
  remote["server"]["query_hub_port"] = query_hub.port();
  const std::string reply_text = fake_hub::FlowCtrlReplyBody(0, "ok", remote);
  ctrl.SetPathHandler(fake_hub::kFlowCtrlPath, [&](const fake_hub::Request&) { return fake_hub::Reply{0, reply_text}; });

  ServiceHome home(FW_FETCHWELLD);
  Json::Value local;
  local["server"]["ctrl_host"] = "127.0.0.1";
  local["server"]["ctrl_port"] = ctrl.port();
  ASSERT_TRUE(home.WriteEngineSettings(local));
  CliRun started = RunCli({"list"});  // starts the service
  ASSERT_EQ(started.exit, kExitOk) << started.out << started.err;
  ASSERT_TRUE(ctrl.WaitForRequests(1, 60)) << "the settings query never came";
  const fake_hub::Request q = ctrl.LastRequest();
  EXPECT_EQ(q.path, fake_hub::kFlowCtrlPath);
  EXPECT_FALSE(q.decipher_failed);
  Json::Value asked;
  EXPECT_TRUE(fake_hub::ReadFlowCtrlQuery(q.plain, &asked)) << q.plain;

  // The answer is saved once the engine took it.
  const std::string file = home.config_dir() + "/setting.cfg";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Json::Value saved;
  while (std::chrono::steady_clock::now() < deadline) {
    saved = ReadEngineSettings(file);
    if (saved["content"]["server"]["query_hub_port"] == remote["server"]["query_hub_port"]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(saved["content"], remote) << saved.toStyledString();

  CliRun size = RunCli({"size", "http://127.0.0.1:9/nowhere/f.bin"});
  EXPECT_EQ(size.exit, kExitOk) << size.out << size.err;
  EXPECT_NE(size.out.find(std::to_string(kHubSize)), std::string::npos) << size.out << size.err;
  EXPECT_GE(query_hub.Requests().size(), 1u);
}

// A finished download is reported to the collector the settings name, over HTTPS
// with the CA the settings give, and the URL it names carries no login.
TEST(ServiceHubSettings, AFinishedDownloadIsReportedToTheCollector) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  fake_hub::FakeHub collector(true);
  collector.SetPathHandler("/collector/collect", [](const fake_hub::Request&) { return fake_hub::Reply{298, "{}"}; });
  NginxFixture nginx;
  const std::string bytes = RandomBytes(200 * 1024 + 3, 11);
  ASSERT_TRUE(nginx.AddFile("/files/c.bin", bytes));
  ASSERT_TRUE(nginx.Start({}));
  ServiceHome home(FW_FETCHWELLD);
  Json::Value settings;
  settings["server"]["report_collector_host"] = "localhost";
  settings["server"]["report_collector_port"] = collector.port();
  settings["network"]["tls_extra_ca_file"] = collector.ca_file();
  ASSERT_TRUE(home.WriteEngineSettings(settings));
  const std::string dir = home.path() + "/out";
  std::string url = nginx.Url("/files/c.bin");
  url.insert(url.find("//") + 2, "user:pw-secret@");
  CliRun r = RunCli({"get", "--dir", dir, url});
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/c.bin")), Sha256(bytes));
  ASSERT_TRUE(collector.WaitForRequests(1, 60)) << "the collector heard nothing";
  const fake_hub::Request q = collector.LastRequest();
  EXPECT_EQ(q.path, "/collector/collect");
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(q.plain, body)) << q.plain;
  EXPECT_EQ(body["url"].asString(), nginx.Url("/files/c.bin"));
  EXPECT_EQ(body["size"].asString(), std::to_string(bytes.size()));
  EXPECT_EQ(body["cid"].asString().size(), 40u);
  EXPECT_EQ(body["gcid"].asString().size(), 40u);
  EXPECT_EQ(q.plain.find("pw-secret"), std::string::npos);
}

}  // namespace
#endif
