// A running engine for tests: ZVInit with statistics folders in a temporary folder,
// ZVUnInit at the end. The network thread reads the TLS CA setting at start, so a
// test that writes "setting.cfg" does so before Start (with WriteEngineSettings, which
// keeps the baseline of engine_settings.h); the init parameters write the baseline.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine_settings.h"
#include "fakes/FakeIgd.h"
#include "fsys_temp_dir.h"
#include "service/downloadlib/command/Command.h"
#include "service/downloadlib/lib/DownloadLib.h"
#include "service/downloadlib/zv_download_api.h"

// Runs fn on the download thread as a sent command: everything posted before it has
// run when it returns. False when the engine is stopped.
inline bool RunOnDownloadThread(std::function<void()> fn) {
  class Run : public zvdownloadlib::Command {
   public:
    explicit Run(std::function<void()> f) : m_fn(std::move(f)) {}
    void Execute() override { m_fn(); }

   private:
    std::function<void()> m_fn;
  };
  RCPtr<zvdownloadlib::Command> command(new Run(std::move(fn)));
  return get_downloadlib().Send(command) == 9000;
}

class EngineInitParam {
 public:
  explicit EngineInitParam(const std::string& folder) : m_folder(folder) {
    Set(m_param.appKey, m_appKey);
    Set(m_param.appName, m_appName);
    Set(m_param.appVersion, m_appVersion);
    Set(m_param.peerId, m_peerId);
    Set(m_param.guid, m_guid);
    Set(m_param.statSavePath, m_folder);
    Set(m_param.statCfgSavePath, m_folder);
    m_param.netWorkType = 9;
    m_param.permissionLevel = 3;
    // Every engine starts the peer-to-peer stack: the settings baseline (its UPnP at
    // the gateway of this test program), unless the test writes its own first.
    static FakeIgd gateway;
    static const bool gatewayUp = gateway.Start() && !(EngineTestIgdUrl() = gateway.DescriptionUrl()).empty();
    (void)gatewayUp;
    EnsureEngineSettings(m_folder + "/setting.cfg");
  }
  TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* get() { return &m_param; }

 private:
  static void Set(TAG_ZV_STRING& s, const std::string& text) {
    s.str = text.c_str();
    s.length = static_cast<uint32_t>(text.size());
  }
  std::string m_folder;
  std::string m_appKey = "dGVzdGtleQ==";
  std::string m_appName = "fetchwell-test";
  std::string m_appVersion = "1.0.0";
  std::string m_peerId = "0123456789ABCDEF";
  std::string m_guid = "00000000000000000000000000000001";
  TAG_ZV_DOWNLOAD_LIB_INIT_PARAM m_param;
};

class EngineTest : public ::testing::Test {
 protected:
  void Start() {
    ASSERT_EQ(ZVInit(m_init.get()), 9000);
    m_running = true;
  }
  void Stop() {
    if (m_running) {
      EXPECT_EQ(ZVUnInit(), 9000);
    }
    m_running = false;
  }
  void TearDown() override {
    Stop();
    EXPECT_EQ(m_lookups.Refused(), "") << "names the engine looked up off the machine";
  }

  EngineLookupGuard m_lookups;  // from before the engine starts until it has stopped
  FsysTempDir m_dir;
  EngineInitParam m_init{m_dir.path()};
  bool m_running = false;
};
