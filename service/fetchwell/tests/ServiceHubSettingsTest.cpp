// The engine of the service reads the settings the home wrote before the service
// started: with its hubs pointed at our fake hub, a download from nginx asks that hub
// for the file's index and ends with the origin's bytes.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "FakeHub.h"
#include "NginxFixture.h"
#include "cli_runner.h"
#include "fakes/ServiceHome.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;

namespace {

constexpr int kExitOk = 0;
constexpr uint16_t kIndexQuery = 2021, kIndexReply = 2022;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

TEST(ServiceHubSettings, TheEngineDialsTheHubsTheHomesSettingsName) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(kIndexQuery, [](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 0);  // no record: the origin serves
  });
  NginxFixture nginx;
  const std::string bytes = RandomBytes(300 * 1024 + 5, 7);
  ASSERT_TRUE(nginx.AddFile("/files/a.bin", bytes));
  ASSERT_TRUE(nginx.Start({}));
  ServiceHome home(FW_FETCHWELLD);
  ASSERT_TRUE(home.WriteEngineSettings(HubSettings("127.0.0.1", hub.port())));
  const std::string dir = home.path() + "/out";
  CliRun r = RunCli({"get", "--dir", dir, nginx.Url("/files/a.bin")});
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/a.bin")), Sha256(bytes));
  ASSERT_TRUE(hub.WaitForRequests(1));
  bool asked = false;
  for (const fake_hub::Request& q : hub.Requests()) asked = asked || q.command == kIndexQuery;
  EXPECT_TRUE(asked) << "the hub was never asked for the file's index";
}

}  // namespace
#endif
