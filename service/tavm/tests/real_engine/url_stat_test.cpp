// The task layer over the real engine with the engine's reports at a fake collector:
// a task's user name, password and cookie never reach a report, sent or stored, and
// at a task's stop the task report, the peer-to-peer report and the DNS report are
// made in that order.
#include <openssl/evp.h>
#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeCollector.h"
#include "real_engine/real_engine_fixture.h"
#include "runtime/types/url.h"

namespace {

using namespace tavm_real_engine;
using stat_fakes::CollectedNode;
using stat_fakes::FakeCollector;

std::string Base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The texts a secret may take in a report: as is, URL-encoded (twice too) and in
// Base64 at each of its three alignments.
std::vector<std::string> Forms(const std::string& secret) {
  std::vector<std::string> forms{secret, url::UrlEncodeArgs(secret), url::UrlEncodeArgs(url::UrlEncodeArgs(secret))};
  for (const std::string& pad : {std::string(), std::string("a"), std::string("ab")}) {
    const std::string b = Base64(pad + secret);
    forms.push_back(b.substr(pad.empty() ? 0 : 4, b.size() - (pad.empty() ? 0 : 4) - 4));
  }
  return forms;
}

// One node of the storage file: its kind, sequence id (heartbeats) and text.
struct Stored {
  std::string type;
  uint32_t seq_id = 0;
  std::string ext;
};
std::vector<Stored> ReadStorage(const std::string& path) {
  std::vector<Stored> out;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str()))
    return out;
  for (const TiXmlElement* e = doc.RootElement() ? doc.RootElement()->FirstChildElement() : nullptr; e;
       e = e->NextSiblingElement()) {
    Stored s;
    s.type = e->Attribute("type") ? e->Attribute("type") : "";
    if (const TiXmlElement* seq = e->FirstChildElement("seqid"); seq && seq->GetText())
      s.seq_id = static_cast<uint32_t>(std::stoul(seq->GetText()));
    if (const TiXmlElement* ext = e->FirstChildElement("ext_data"); ext && ext->GetText())
      s.ext = Unbase64(ext->GetText());
    out.push_back(s);
  }
  return out;
}

class TavmEngineStat : public TavmRealEngine {
 protected:
  void SetUp() override {
    TavmRealEngine::SetUp();
    if (IsSkipped())
      return;
    ASSERT_TRUE(m_collector.Start(false));
  }
  // The hubs at the fake hub as host, the collector named or not.
  void WriteSettings(const std::string& hub_host, bool collector) {
    Json::Value settings;
    for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res",
                            "vote_url_info", "query_hub"}) {
      settings["server"][std::string(key) + "_host"] = hub_host;
      settings["server"][std::string(key) + "_port"] = m_hub.port();
    }
    settings["stat"]["collector_host"] = collector ? "127.0.0.1" : "";
    settings["stat"]["collector_port"] = m_collector.port();
    settings["stat"]["report_interval_s"] = 2;
    ASSERT_TRUE(WriteEngineSettings(SettingsFile(), settings));
  }
  uint64_t CreateWithSecrets(const std::string& url, const std::string& name) {
    tavm_create_task_param p;
    p.download_path = Str(m_dl);
    p.url = Str(url);
    p.file_name = Str(name);
    p.ref_url = Str(m_ref);
    p.cookie = Str(m_cookie);
    p.user_name = Str(m_user);
    p.password = Str(m_password);
    uint64_t id = 0;
    EXPECT_EQ(tavm_create_task(&p, &id), 0) << url;
    return id;
  }
  std::string SecretUrl(const std::string& path) const {
    return "http://user:pw-secret-1@127.0.0.1:" + std::to_string(m_nginx.port()) + path;
  }
  void StopEngine() {
    tavm_uninit();
    m_running = false;
  }

  FakeCollector m_collector;
  std::string m_ref = "http://u:pw-secret-2@localhost/page";
  std::string m_cookie = "session=cookie-secret-3";
  std::string m_user = "alice";
  std::string m_password = "pw-secret-4";
  const std::vector<std::string> m_secrets{"pw-secret-1", "pw-secret-2", "cookie-secret-3", "pw-secret-4"};
};

TEST_F(TavmEngineStat, NoSecretReachesAReportSentOrStored) {
  const std::string bytes = RandomBytes(256 * 1024 + 9, 3);
  ASSERT_TRUE(m_nginx.AddFile("/files/s.bin", bytes));
  StartNginx();
  WriteSettings("127.0.0.1", true);
  Init();
  const uint64_t id = CreateWithSecrets(SecretUrl("/files/s.bin"), "s.bin");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_COMPLETED)) << "state " << Info(id).state;
  EXPECT_EQ(Sha256(ReadFile(m_dl + "/s.bin")), Sha256(bytes));
  // The task's start heartbeat has gone out; the rest goes now or waits in storage.
  ASSERT_TRUE(m_collector.WaitForNodes(1, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  StopEngine();

  bool start_seen = false;
  for (const auto& packet : m_collector.Packets())
    for (const CollectedNode& n : packet.nodes) {
      if (n.index == 10001u && n.status == 0) {
        start_seen = true;
        EXPECT_EQ("http://127.0.0.1:" + std::to_string(m_nginx.port()) + "/files/s.bin", n.Value("Url"));
        EXPECT_EQ("http://localhost/page", n.Value("RefUrl"));
      }
      for (const std::string& secret : m_secrets)
        for (const std::string& form : Forms(secret)) {
          EXPECT_EQ(std::string::npos, n.ext.find(form)) << secret << " in " << n.ext;
          for (const auto& [key, value] : n.pairs)
            EXPECT_EQ(std::string::npos, value.find(form)) << secret << " under " << key;
        }
    }
  EXPECT_TRUE(start_seen);
  for (const char* file : {"statstorage_v5.xml", "seq_id"}) {
    const std::string path = m_cfg + "/" + file;
    if (!std::filesystem::exists(path))
      continue;
    const std::string raw = ReadFile(path);
    std::string decoded;
    for (const Stored& s : ReadStorage(path))
      decoded += s.ext + "\n";
    for (const std::string& secret : m_secrets)
      for (const std::string& form : Forms(secret)) {
        EXPECT_EQ(std::string::npos, raw.find(form)) << secret << " in " << file;
        EXPECT_EQ(std::string::npos, decoded.find(form)) << secret << " in " << file;
      }
  }
}

// With no collector every report waits in the storage file, newest first: there the
// task's end heartbeat is followed by its peer-to-peer event and then its DNS events.
TEST_F(TavmEngineStat, AtAStopTheTaskReportThenThePeerReportThenTheDnsReport) {
  const std::string bytes = RandomBytes(128 * 1024 + 1, 4);
  ASSERT_TRUE(m_nginx.AddFile("/files/o.bin", bytes));
  StartNginx();
  WriteSettings("localhost", false);
  Init();
  const uint64_t id = Create(m_nginx.Url("/files/o.bin"), "o.bin");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_COMPLETED)) << "state " << Info(id).state;
  StopEngine();
  EXPECT_EQ(0u, m_collector.Connections());
  std::vector<Stored> nodes = ReadStorage(m_cfg + "/statstorage_v5.xml");
  std::reverse(nodes.begin(), nodes.end());  // the order they were made
  size_t end = nodes.size();
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].type == "ReportHeartbeatNode" && nodes[i].ext.find("SdkVersion=") != std::string::npos)
      end = i;
  ASSERT_LT(end + 2, nodes.size()) << "no end heartbeat followed by two reports";
  const uint32_t report_id = nodes[end].seq_id;
  EXPECT_NE(0u, report_id);
  EXPECT_EQ("ReportEventNode", nodes[end + 1].type);
  EXPECT_NE(std::string::npos, nodes[end + 1].ext.find("P2pHandshakeSuccessNum=")) << nodes[end + 1].ext;
  EXPECT_EQ("ReportEventNode", nodes[end + 2].type);
  EXPECT_NE(std::string::npos, nodes[end + 2].ext.find("DnsStatHost=localhost")) << nodes[end + 2].ext;
}

}  // namespace
