// The upload side on the test's thread: the transfer layer of a StackHarness (fake
// clock, free ports) with the upload registry and the upload manager registered,
// tasks and stored files of the test behind the registry's seams, and downloaders of
// the test (fake_peer::DownloadPeer) that connect to the passive direct TCP listener
// and are driven step by step between turns of the loop. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "StackHarness.h"
#include "UploadFakes.h"
#include "engine/ptl/P2pUploadPipe.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/connect/PtlNewDirectly.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "engine/ptl/upload/UploadManagerImpl.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"

namespace upload_test {

namespace fp = fake_peer;
namespace uf = upload_fakes;

constexpr uint64_t kFileSize = 1 << 20;

class UploadRig : public ::testing::Test {
 protected:
  static inline UploadRig* self = nullptr;

  void SetUp() override {
    self = this;
    savedHooks_ = ptl_hooks();
    savedNet_ = get_global_info().GetNetWorkType();
    savedLevel_ = get_permission_ctrl().GetPermissionLevel();
    // Serving tasks is on unless a test says otherwise; pure upload off.
    UploadSettings()["tracker_upload_switch"] = true;
  }
  void TearDown() override {
    ptl::P2pTransferLayerNew_uninit();  // tears the registry down
    ptl::P2pPassive_set_env(nullptr);
    ptl::P2pPassive_set_hooks(nullptr);
    if (started_)
      UploadManager::ReleaseInstance();
    ptl_set_hooks(&savedHooks_);
    get_global_info().SetNetWorkType(savedNet_);
    get_permission_ctrl().SetPermissionLevel(savedLevel_);
    peers_.clear();
    tasks_.clear();
    self = nullptr;
  }

  Json::Value& UploadSettings() { return h_.content()["upload"]; }

  // Starts the stack with the settings given so far.
  void Start() {
    h_.ApplySettings();
    PtlHooks hooks = ptl_hooks();
    hooks.upload_init = &ptl::UploadManager_init;
    hooks.upload_uninit = &ptl::UploadManager_uninit;
    hooks.upload_start_speed_control = &ptl::UploadManager_start_speed_control;
    hooks.upload_stop_speed_control = &ptl::UploadManager_stop_speed_control;
    hooks.upload_get_pure_upload_switch = &ptl::UploadManager_get_pure_upload_switch;
    hooks.upload_get_tracker_upload_switch = &ptl::UploadManager_get_tracker_upload_switch;
    hooks.upload_pipe_close = &ptl::P2pPassive_close_upload_pipe;
    hooks.delete_pure_upload_pipe = &ptl::P2pPassive_delete_pure_upload_pipe;
    ptl_set_hooks(&hooks);
    UploadManager::CreateInstance();
    started_ = true;
    ptl::P2pPassive_set_hooks(&ptl::P2pPassive_registry_hooks());
    ptl::P2pUploadEnv env;
    env.task_by_gcid = [](const std::string& gcid) -> Task* {
      for (auto& t : self->tasks_) {
        std::string g;
        if (t->GetGcid(g) == 0 && g == gcid && !self->taskGone_)
          return t.get();
      }
      return nullptr;
    };
    env.task_by_id = [](uint64_t id) -> Task* {
      for (auto& t : self->tasks_)
        if (t->GetTaskId() == id && !self->taskGone_)
          return t.get();
      return nullptr;
    };
    env.all_download_speed = [] { return self->downloadSpeed_; };
    env.query_by_gcid = [](const std::string& gcid, CRcInfo* out) {
      auto it = self->stored_.find(gcid);
      if (it == self->stored_.end())
        return false;
      *out = it->second.info;
      return true;
    };
    env.make_reader = [](const CRcInfo& info) -> ReadDataFile* {
      const std::string gcid(reinterpret_cast<const char*>(info.gcid), 20);
      auto* reader = new uf::FakeLocalReader(info.file_size, self->stored_[gcid].salt);
      self->readers_[gcid] = reader;
      return reader;
    };
    if (useBudget_) {
      env.upload_budget = [] { return self->budget_; };
      env.charge_upload = [](int64_t delta) {
        if (self->budget_ >= 0)
          self->budget_ = std::max<int64_t>(0, self->budget_ + delta);
      };
    }
    if (noConnection_)
      env.make_connection = [](uint64_t, struct ev_loop*, P2pUploadPipe*, uint32_t) -> ptl::VOD_P2P_DATA_PIPE* {
        return nullptr;
      };
    env.wheel = &h_.wheel();
    env.now_ms = [] { return self->h_.now(); };
    ptl::P2pPassive_set_env(&env);
    ptl::PeerCapability_set_self_support_new_p2p(1);
    get_global_info().SetNetWorkType(GlobalInfo::kNetWorkTypeWifi);
    ASSERT_EQ(0, ptl::P2pTransferLayerNew_init(h_.loop()));
    port_ = ptl::PtlNewPassiveTcpDirectly_get_local_port();
    ASSERT_NE(0, port_);
  }

  // A running task of that GCID holding the file, all of it verified.
  uf::FakeUploadTask* AddTask(const std::string& gcid, uint64_t id = 1000) {
    tasks_.push_back(std::make_unique<uf::FakeUploadTask>(gcid, id));
    tasks_.back()->checked += range(0, kFileSize);
    return tasks_.back().get();
  }
  // A finished local file of the content-id store.
  void StoreFile(const std::string& gcid, uint64_t size, uint8_t salt) {
    Stored s;
    s.info.file_size = size;
    std::copy(gcid.begin(), gcid.end(), s.info.gcid);
    std::fill(std::begin(s.info.cid), std::end(s.info.cid), 0x11);
    s.info.path = "/nowhere/file" + std::to_string(salt);
    s.salt = salt;
    stored_[gcid] = s;
  }

  // A downloader connected to the passive listener, its handshake sent.
  fp::DownloadPeer& Connect(const std::string& gcid, const std::string& peer = "FAKEDOWNLOADER01",
                            uint64_t size = kFileSize) {
    peers_.push_back(std::make_unique<fp::DownloadPeer>());
    fp::DownloadPeer& d = *peers_.back();
    EXPECT_TRUE(d.Connect(port_));
    fp::DownloadScript script;
    std::copy(gcid.begin(), gcid.end(), script.gcid);
    script.file_size = size;
    script.peer_id = peer;
    EXPECT_TRUE(d.SendHandshake(script));
    return d;
  }
  // A connected downloader that has said nothing.
  fp::DownloadPeer& ConnectSilent() {
    peers_.push_back(std::make_unique<fp::DownloadPeer>());
    EXPECT_TRUE(peers_.back()->Connect(port_));
    return *peers_.back();
  }
  // Runs the loop until done() holds, reading what the downloader got; false after a
  // minute (a hang).
  bool Until(fp::DownloadPeer& d, const std::function<bool()>& done) {
    return h_.WaitFor([&] {
      d.Poll();
      return done();
    });
  }
  // The handshake result the downloader got (0xFF: none in a minute).
  uint8_t Answer(fp::DownloadPeer& d) {
    Until(d, [&] { return d.result().handshake_result != 0xFF || d.closed(); });
    return d.result().handshake_result;
  }
  // An accepted downloader: handshake answered 0 and unchoked.
  fp::DownloadPeer& Accepted(const std::string& gcid, const std::string& peer = "FAKEDOWNLOADER01",
                             uint64_t size = kFileSize) {
    fp::DownloadPeer& d = Connect(gcid, peer, size);
    EXPECT_EQ(0, Answer(d));
    EXPECT_TRUE(Until(d, [&] { return d.result().unchoked; }));
    return d;
  }
  // Waits for n request responses.
  bool Responses(fp::DownloadPeer& d, size_t n) {
    return Until(d, [&] { return d.result().responses.size() >= n || d.closed(); }) &&
           d.result().responses.size() >= n;
  }
  // Waits until the uploader closed the downloader's connection.
  bool ClosedByUploader(fp::DownloadPeer& d) { return Until(d, [&] { return d.closed(); }); }
  // The registry's only pipe (null when there is none or more).
  static P2pUploadPipe* OnlyPipe() {
    const std::vector<P2pUploadPipe*> pipes = ptl::P2pPassive_get_pipes();
    return pipes.size() == 1 ? pipes[0] : nullptr;
  }
  bool PipesBecome(size_t n) {
    return h_.WaitFor([&] { return ptl::P2pPassive_get_pipe_count() == n; });
  }

  struct Stored {
    CRcInfo info;
    uint8_t salt = 0;
  };

  stack_harness::Harness h_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<uf::FakeUploadTask>> tasks_;
  bool taskGone_ = false;
  std::map<std::string, Stored> stored_;
  std::map<std::string, uf::FakeLocalReader*> readers_;  // owned by the registry
  std::vector<std::unique_ptr<fp::DownloadPeer>> peers_;
  uint64_t downloadSpeed_ = 0;
  bool useBudget_ = true;
  int64_t budget_ = -1;
  bool noConnection_ = false;
  bool started_ = false;

 private:
  PtlHooks savedHooks_;
  int32_t savedNet_ = 0;
  int32_t savedLevel_ = 3;
};

}  // namespace upload_test
