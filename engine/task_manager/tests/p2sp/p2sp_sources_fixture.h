// The fixture of the single-file task's tests with fakes: the hub commands are the
// registered fakes, which answer on a later turn of the download thread; the index hub
// never answers, so the content identity comes from the test; the origin is a loopback
// port that accepts and stays silent, so it neither delivers nor fails while the test
// runs; peers are stand-ins the transfer layer would make.
#pragma once

#include <gtest/gtest.h>

#include "FakeHubCommands.h"
#include "StubPeer.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/ptl/P2pResource.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {

using fake_hub::FakeHubCommands;

using http_fakes::MakeStubPeer;

inline const std::string kCid(20, 'c');
inline const std::string kGcid(20, 'g');
inline const std::string kBcid(20, 'b');
inline constexpr uint64_t kSize = 0xa00001;  // above the DPhub threshold

inline P2PResourceInfo Peer(const std::string& id, uint32_t capability = 1) {
  P2PResourceInfo p;
  p.peerId = id;
  p.ip = htonl(0x7f000001);
  p.tcpPort = 4000;
  p.udpPort = 4001;
  p.capability = capability;
  return p;
}

class P2spSources : public P2spFixture {
 protected:
  void SetUp() override {
    P2spFixture::SetUp();
    if (HasFatalFailure())
      return;
    // The index hub never answers: the content identity comes from the test.
    hub_.fault = fake_hub::Fault::kSilent;
    ResourceFactories f;
    f.p2p = MakeStubPeer;
    ResourceBuilder::SetFactories(&f);
  }
  void TearDown() override {
    P2spFixture::TearDown();
    ResourceBuilder::SetFactories(nullptr);
  }

  std::string OriginUrl() const { return "http://127.0.0.1:" + std::to_string(origin_.port()) + "/f.bin"; }

  // Starts a task and gives it the content identity; returns once the task knows it
  // is complete.
  P2spTask* StartWithIdentity(uint64_t size = kSize, const std::function<void(P2spTask&)>& setup = {}) {
    P2spTask* task = Make(OriginUrl(), "f.bin", ZV_CREATE_TASK_MODE_NEW, setup);
    OnCaller([&] {
      EXPECT_EQ(task->StartTask(), ZV_SUCCESS);
      task->SetIndexDirect(kCid, kGcid, kBcid, true, size, 10);
    });
    bool originOnly = false;
    OnCaller([&] { originOnly = task->IsOnlyUseOrigin(); });
    // An origin-only task runs no index query, so the identity never completes.
    if (!originOnly) {
      EXPECT_TRUE(RunUntil([&] { return task->IndexInfo().IsComplete(); }, 20, 1));
    }
    // The index notice is posted: let the thread run it before the test reads.
    for (int i = 0; i < 5; ++i) OnCaller([] {});
    return task;
  }
  size_t Sent(ProtocolType type) { return cmds_.Requests(type).size(); }
  size_t Sources(P2spTask* task, uint32_t classes) {
    size_t n = 0;
    OnCaller([&] {
      std::vector<IResource*> list;
      task->GetDispatcher()->Resources().getResource(static_cast<ResComeFrom>(classes), &list, false);
      n = list.size();
    });
    return n;
  }
  uint64_t Stat(const char* key) { return stat_.Value("P2spTaskStat", key); }

  FakeHubCommands cmds_;
  net_test::LoopbackListener origin_;
};

}  // namespace p2sp_test
