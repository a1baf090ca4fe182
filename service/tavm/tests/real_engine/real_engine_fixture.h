// A running task layer over the real engine in temporary folders, nginx on loopback
// as the origin, our fake hubs at the engine's hub addresses, and the events the task
// layer reported.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeHub.h"
#include "NginxFixture.h"
#include "engine_settings.h"
#include "fsys_temp_dir.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/tavm.h"

namespace tavm_real_engine {

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

// Runs one task layer per test and lets the test follow it in two ways: events pushed through
// OnEvent into m_events, and records polled through Info and WaitFor. SetUp makes the folders and
// writes the hub settings, which must be in place before Init starts the engine. A test then adds
// its files, calls StartNginx and Init, and creates tasks. TearDown stops the task layer if Init
// succeeded. Str lends a pointer into its argument without copying, so that string must outlive
// the use of the result.
inline tavm_str Str(const std::string& s) { return tavm_str{const_cast<char*>(s.c_str()), s.size()}; }

// The same size and seed give the same bytes on each run, so a failure can be repeated.
inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(gen());
  return bytes;
}

// Comparing digests keeps a mismatch to 64 hex digits in the test output instead of megabytes of
// content.
inline std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// A file that can't be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the event callback saw, in order.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<uint64_t, int32_t>> seen;

  bool Saw(uint64_t id, int32_t event) {
    for (const auto& e : seen)
      if (e.first == id && e.second == event)
        return true;
    return false;
  }
  // Waits (bounded) until the task reported the event.
  bool Wait(uint64_t id, int32_t event, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> g(lock);
    // The condition is tested before the first sleep, so an event that arrived before this call
    // counts at once. False means the limit passed without it.
    return changed.wait_for(g, limit, [&] { return Saw(id, event); });
  }
  size_t Count(uint64_t id, int32_t event) {
    size_t n = 0;
    for (const auto& e : seen)
      n += e.first == id && e.second == event ? 1 : 0;
    return n;
  }
  // Waits (bounded) until the task reported the event times times.
  bool WaitCount(uint64_t id, int32_t event, size_t times, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, limit, [&] { return Count(id, event) >= times; });
  }
};
// The callback carries no pointer of the test's own, so this global leads it to the current
// fixture's events. While it is null, events are dropped.
inline Events* g_events = nullptr;

inline int32_t OnEvent(uint64_t id, int32_t event, tavm_task_info*) {
  if (g_events != nullptr) {
    std::lock_guard<std::mutex> g(g_events->lock);
    g_events->seen.emplace_back(id, event);
    g_events->changed.notify_all();
  }
  return 0;
}

// A state of -1 means that no record could be read for the id; Info then returns the defaults
// untouched.
struct Snapshot {
  int32_t state = -1;
  uint64_t file_size = 0, download_size = 0;
  int32_t errno_code = 0;
  std::string file_name;
};

class TavmRealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
    g_events = &m_events;
    m_dl = m_dir.file("dl");
    m_cfg = m_dir.file("cfg");
    std::filesystem::create_directories(m_dl);
    // SetHubPort writes the settings file into this folder, so it has to exist first.
    std::filesystem::create_directories(m_cfg);
    // The hubs are ours: the index hub knows no record, so only the origin serves.
    m_hub.SetExtendedRequests(true);
    m_hub.SetPacketHandler(2021, [](const fake_hub::Request& r) {
      return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 0);
    });
    ASSERT_TRUE(SetHubPort(m_hub.port()));
  }
  // Points every hub the engine dials at port on loopback (before Init).
  bool SetHubPort(uint16_t port) {
    Json::Value settings;
    for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res",
                            "vote_url_info", "query_hub"}) {
      // Each name yields two settings, for example query_hub_host and query_hub_port under
      // "server".
      settings["server"][std::string(key) + "_host"] = "127.0.0.1";
      settings["server"][std::string(key) + "_port"] = port;
    }
    return WriteEngineSettings(SettingsFile(), settings);
  }
  std::string SettingsFile() const { return m_cfg + "/setting.cfg"; }
  void TearDown() override {
    if (m_running)
      tavm_uninit();
    m_running = false;
    g_events = nullptr;
    EXPECT_EQ(m_lookups.Refused(), "") << "names the engine looked up off the machine";
  }
  // A rate adds a limited location for paths under "/slow/" next to the general "/"; an empty one
  // leaves the default locations alone.
  void StartNginx(const std::string& limitRate = "") {
    NginxOptions options;
    if (!limitRate.empty()) {
      NginxLocation slow;
      slow.path = "/slow/";
      slow.limitRate = limitRate;
      options.locations.push_back(slow);
      options.locations.push_back(NginxLocation{"/", "", "", -1, false, "", "", {}});
    }
    // The import test splits these lines at "|" and expects exactly four fields, so a change here
    // must be made there too. A request without a Range header logs "-" in the second.
    options.accessLogFormat = "$request|$http_range|$status|$body_bytes_sent";
    ASSERT_TRUE(m_nginx.Start(options)) << m_nginx.ErrorLog();
  }
  void Init() {
    tavm_init_param p;
    p.download_path = Str(m_dl);
    p.config_path = Str(m_cfg);
    p.stat_save_path = Str(m_cfg);
    p.stat_config_save_path = Str(m_cfg);
    p.app_key = Str(m_appKey);
    p.app_name = Str(m_appName);
    p.app_version = Str(m_appVersion);
    p.peer_id = Str(m_peer);
    p.guid = Str(m_guid);
    p.network_type = 5;
    ASSERT_EQ(tavm_init(&p), 0);
    // Set only after tavm_init succeeded, because a failed assertion above leaves Init early.
    m_running = true;
    tavm_set_event_callback(&OnEvent);
  }
  uint64_t Create(const std::string& url, const std::string& name) {
    tavm_create_task_param p;
    p.download_path = Str(m_dl);
    p.url = Str(url);
    p.file_name = Str(name);
    uint64_t id = 0;
    // The ASSERT macros need a void function, so a failure here is noted and the test goes on.
    // Callers check that the id is not 0 before using it.
    EXPECT_EQ(tavm_create_task(&p, &id), 0) << url;
    return id;
  }
  static Snapshot Info(uint64_t id) {
    Snapshot s;
    tavm_task_info* info = nullptr;
    if (tavm_get_task_info(&info, id) != 0 || info == nullptr)
      return s;
    s.state = info->state;
    s.file_size = info->file_size;
    s.download_size = info->download_size;
    // The error code and file name come from the first sub task alone; without one they keep their
    // defaults.
    if (info->sub_task_count > 0) {
      s.errno_code = info->sub_tasks[0].errno_code;
      s.file_name = tavm_text(info->sub_tasks[0].file_name);
    }
    // The values and the name's text have been copied by now, so the snapshot stays valid after
    // the record is freed.
    tavm_task_info_free(info);
    return s;
  }
  // Polls the task's record as a client does (bounded) until done says so.
  static bool WaitFor(uint64_t id, const std::function<bool(const Snapshot&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(Info(id)))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a client's poll, not a sync
    }
    return false;
  }

  EngineLookupGuard m_lookups;  // from before the engine starts until it has stopped
  // Declared before the servers, so it is destroyed after them and the folders outlast both.
  FsysTempDir m_dir;
  std::string m_dl, m_cfg;
  std::string m_appKey = "dGVzdGtleQ==", m_appName = "fetchwell-test", m_appVersion = "1.0.0";
  std::string m_peer = "0123456789ABCDEF", m_guid = "00000000000000000000000000000001";
  NginxFixture m_nginx;
  fake_hub::FakeHub m_hub;
  Events m_events;
  bool m_running = false;
};

}  // namespace tavm_real_engine
