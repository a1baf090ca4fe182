// The fixtures of the single-file task's tests with the peer hub and the DPhub: the
// hubs over any task fixture (WithPeerHubs), and the task with fakes (P2spSources).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "StubPeer.h"
#include "fake_dcdn_hub.h"
#include "fake_peer_hub.h"
#include "fake_tracker_hub.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/ptl/P2pResource.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {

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

// The hubs whose answers a test can hold (WithPeerHubs::HoldPeerAnswers).
enum class Held { kPeerHub, kTracker };

// The peer hub, the tracker hub and the DPhub over a task fixture: the peer hub and
// the tracker hub are fake hubs of their own (the classic request form) that stay
// silent unless the test gives them an answer (and hold the queries they read while
// the test holds their answers); the DPhub is the real manager (switched on) asking a fake hub in the DPhub form,
// whose owner points at itself and whose resource node answers the peers the test
// gives (none by default) with the up node the test gives (none by default), and
// whose node query answers no further node. The hubs' answers name the file by
// answer_ (the fixture's constants unless the test sets another).
template <class Base>
class WithPeerHubs : public Base {
 protected:
  struct FileAnswer {
    std::string cid = kCid, gcid = kGcid;
    uint64_t size = kSize;
  };

  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure() || this->IsSkipped())
      return;
    peer_hub_.fault = fake_hub::Fault::kSilent;
    this->SetSetting("server", "phub_host", "hub.test");
    this->SetSetting("server", "phub_port", peer_hub_.port());
    peer_hub_.SetPacketHandler(59, [this](const fake_hub::Request& r) {
      std::unique_lock<std::mutex> lk(peer_lock_);
      ++peer_queries_held_;
      peer_released_.wait(lk, [this] { return !peer_hold_; });
      return fake_hub::PeerQueryReply(r, 0, fake_hub::PeerQueryBody(peer_answer_));
    });
    tracker_hub_.fault = fake_hub::Fault::kSilent;
    this->SetSetting("server", "thub_host", "hub.test");
    this->SetSetting("server", "thub_port", tracker_hub_.port());
    tracker_hub_.SetPacketHandler(22, [this](const fake_hub::Request& r) {
      std::unique_lock<std::mutex> lk(peer_lock_);
      ++tracker_queries_held_;
      peer_released_.wait(lk, [this] { return !tracker_hold_; });
      return fake_hub::TrackerQueryReply(r, 0, fake_hub::TrackerQueryBody(tracker_answer_));
    });
    dphub_.SetRequestForm(fake_hub::FakeHub::RequestForm::kDphub);
    this->SetSetting("query", "switch_dphub", true);
    this->SetSetting("server", "dphub_owner_query_host", "hub.test");
    this->SetSetting("server", "dphub_owner_query_port", dphub_.port());
    dphub_.SetPacketHandler(21, [this](const fake_hub::Request& r) {
      fake_hub::DphubOwnerAnswer a;
      a.ownerHost = "hub.test";
      a.ownerPort = dphub_.port();
      a.queryInterval = 10000;
      return fake_hub::FakeHub::DphubReply(r, 22, 0, fake_hub::DphubOwnerBody(a));
    });
    dphub_.SetPacketHandler(71, [this](const fake_hub::Request& r) {
      std::lock_guard<std::mutex> lk(peer_lock_);
      fake_hub::DphubFileAnswer a;
      a.cid = answer_.cid;
      a.gcid = answer_.gcid;
      a.fileSize = answer_.size;
      a.peers = dphub_peers_;
      a.up = dphub_up_;
      return fake_hub::FakeHub::DphubReply(r, 72, 0, fake_hub::DphubRcBody(a));
    });
    dphub_.SetPacketHandler(73, [this](const fake_hub::Request& r) {
      std::lock_guard<std::mutex> lk(peer_lock_);
      fake_hub::DphubFileAnswer a;
      a.cid = answer_.cid;
      a.gcid = answer_.gcid;
      a.fileSize = answer_.size;
      return fake_hub::FakeHub::DphubReply(r, 74, 0, fake_hub::DphubNodeBody(a));
    });
    this->OnCaller([] { DPhubManager::CreateInstance(); });
    dphub_made_ = true;
  }
  void TearDown() override {
    ReleasePeerAnswers();  // a held answer would keep the hub from stopping
    if (dphub_made_)
      this->OnCaller([] { DPhubManager::ReleaseInstance(); });
    Base::TearDown();
  }

  // The peer hub answers every later query with these peers and re-query time.
  void AnswerPeers(const std::vector<P2PResourceInfo>& peers, uint16_t report_time) {
    std::lock_guard<std::mutex> lk(peer_lock_);
    fake_hub::PeerQueryAnswer a;
    a.cid = answer_.cid;
    a.gcid = answer_.gcid;
    a.fileSize = answer_.size;
    for (const P2PResourceInfo& p : peers) {
      fake_hub::PeerRecord rec;
      rec.peerId = p.peerId;
      rec.ip = p.ip;
      rec.tcpPort = p.tcpPort;
      rec.udpPort = p.udpPort;
      rec.capability = p.capability;
      a.peers.push_back(rec);
    }
    a.totalPeers = static_cast<uint32_t>(peers.size());
    a.reportTime = report_time;
    peer_answer_ = a;
    peer_hub_.fault = fake_hub::Fault::kNone;
  }
  // From now on the peer hub (or the tracker hub) holds every query it reads (its
  // answer not even begun) until ReleasePeerAnswers; PeerQueriesHeld counts the
  // queries it read meanwhile.
  void HoldPeerAnswers(Held hub = Held::kPeerHub) {
    std::lock_guard<std::mutex> lk(peer_lock_);
    (hub == Held::kPeerHub ? peer_hold_ : tracker_hold_) = true;
    (hub == Held::kPeerHub ? peer_queries_held_ : tracker_queries_held_) = 0;
  }
  void ReleasePeerAnswers() {
    {
      std::lock_guard<std::mutex> lk(peer_lock_);
      peer_hold_ = false;
      tracker_hold_ = false;
    }
    peer_released_.notify_all();
  }
  int PeerQueriesHeld(Held hub = Held::kPeerHub) {
    std::lock_guard<std::mutex> lk(peer_lock_);
    if (hub == Held::kPeerHub)
      return peer_hold_ ? peer_queries_held_ : 0;
    return tracker_hold_ ? tracker_queries_held_ : 0;
  }
  // The tracker hub answers every later query with these peers in its first list.
  void AnswerTracker(const std::vector<fake_hub::TrackerPeer>& peers) {
    {
      std::lock_guard<std::mutex> lk(peer_lock_);
      tracker_answer_.first = peers;
    }
    tracker_hub_.fault = fake_hub::Fault::kNone;
  }
  // The tracker queries the tracker hub has read so far, as its reader sees them.
  std::vector<fake_hub::TrackerQueryRequest> TrackerQueries() {
    std::vector<fake_hub::TrackerQueryRequest> out;
    for (const fake_hub::Request& r : tracker_hub_.Requests()) {
      fake_hub::TrackerQueryRequest q;
      EXPECT_TRUE(fake_hub::ReadTrackerQuery(r.plain, &q));
      out.push_back(q);
    }
    return out;
  }
  // The DPhub resource node answers every later query with these peers and up node.
  void AnswerDphubPeers(const std::vector<fake_hub::DphubPeer>& peers, const fake_hub::DphubNode& up = {}) {
    std::lock_guard<std::mutex> lk(peer_lock_);
    dphub_peers_ = peers;
    dphub_up_ = up;
  }
  // The file the hubs' later answers name.
  void AnswerFile(const std::string& cid, const std::string& gcid, uint64_t size) {
    std::lock_guard<std::mutex> lk(peer_lock_);
    answer_.cid = cid;
    answer_.gcid = gcid;
    answer_.size = size;
  }
  // The DPhub requests of a command (71 resource, 73 node) read so far.
  std::vector<fake_hub::DphubFileRequest> DphubAsks(uint16_t command = 71) {
    std::vector<fake_hub::DphubFileRequest> out;
    for (const fake_hub::Request& r : dphub_.Requests())
      if (r.command == command) {
        fake_hub::DphubFileRequest q;
        EXPECT_TRUE(fake_hub::ReadDphubFile(r.plain, &q));
        out.push_back(q);
      }
    return out;
  }
  // The peer queries (command 59) the peer hub has read so far, as its reader sees
  // them; the store's own commands to the same hub (online check, reports) are not.
  std::vector<fake_hub::PeerQueryRequest> PeerQueries() {
    std::vector<fake_hub::PeerQueryRequest> out;
    for (const fake_hub::Request& r : peer_hub_.Requests()) {
      if (r.command != 59)
        continue;
      fake_hub::PeerQueryRequest q;
      EXPECT_TRUE(fake_hub::ReadPeerQuery(r.plain, &q));
      out.push_back(q);
    }
    return out;
  }
  size_t Sources(P2spTask* task, uint32_t classes) {
    size_t n = 0;
    this->OnCaller([&] {
      std::vector<IResource*> list;
      task->GetDispatcher()->Resources().getResource(static_cast<ResComeFrom>(classes), &list, false);
      n = list.size();
    });
    return n;
  }

  std::mutex peer_lock_;
  std::condition_variable peer_released_;
  bool peer_hold_ = false, tracker_hold_ = false;
  int peer_queries_held_ = 0, tracker_queries_held_ = 0;
  fake_hub::TrackerAnswer tracker_answer_;
  FileAnswer answer_;
  fake_hub::PeerQueryAnswer peer_answer_;
  std::vector<fake_hub::DphubPeer> dphub_peers_;
  fake_hub::DphubNode dphub_up_;
  bool dphub_made_ = false;
  // Last, so that they stop (and their handlers end) before what the handlers use goes.
  fake_hub::FakeHub peer_hub_;
  fake_hub::FakeHub dphub_;
  fake_hub::FakeHub tracker_hub_;
};

// The hubs not built yet are the registered fakes, which answer on a later turn of the
// download thread; the index hub never answers, so the content identity comes from
// the test; the DCDN hub is a fake hub (classic
// form, for the queries with and without a range) that stays silent unless the test
// gives it an answer; the origin is a loopback port that accepts and stays silent, so
// it neither delivers nor fails while the test runs; peers are stand-ins the transfer
// layer would make.
class P2spSources : public WithPeerHubs<P2spFixture> {
 protected:
  void SetUp() override {
    WithPeerHubs<P2spFixture>::SetUp();
    if (HasFatalFailure())
      return;
    // The index hub never answers: the content identity comes from the test.
    hub_.fault = fake_hub::Fault::kSilent;
    dcdn_hub_.fault = fake_hub::Fault::kSilent;
    for (const char* key : {"dcdn_host", "dcdn_range_host"})
      SetSetting("server", key, "hub.test");
    for (const char* key : {"dcdn_port", "dcdn_range_port"})
      SetSetting("server", key, dcdn_hub_.port());
    dcdn_hub_.SetPacketHandler(91, [this](const fake_hub::Request& r) {
      std::lock_guard<std::mutex> lk(peer_lock_);
      return fake_hub::DcdnQueryReply(r, 0, fake_hub::DcdnQueryBody(dcdn_answer_));
    });
    ResourceFactories f;
    f.p2p = MakeStubPeer;
    ResourceBuilder::SetFactories(&f);
  }
  void TearDown() override {
    WithPeerHubs<P2spFixture>::TearDown();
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
  uint64_t Stat(const char* key) { return stat_.Value("P2spTaskStat", key); }
  // The DCDN hub answers every later query with this answer.
  void AnswerDcdn(const fake_hub::DcdnQueryAnswer& a) {
    {
      std::lock_guard<std::mutex> lk(peer_lock_);
      dcdn_answer_ = a;
    }
    dcdn_hub_.fault = fake_hub::Fault::kNone;
  }
  // The DCDN peer queries the DCDN hub has read so far, as its reader sees them.
  std::vector<fake_hub::DcdnQueryRequest> DcdnQueries() {
    std::vector<fake_hub::DcdnQueryRequest> out;
    for (const fake_hub::Request& r : dcdn_hub_.Requests()) {
      fake_hub::DcdnQueryRequest q;
      EXPECT_TRUE(fake_hub::ReadDcdnQuery(r.plain, &q));
      out.push_back(q);
    }
    return out;
  }

  fake_hub::DcdnQueryAnswer dcdn_answer_;
  net_test::LoopbackListener origin_;
  // Last, so that it stops (and its handlers end) before what the handlers use goes.
  fake_hub::FakeHub dcdn_hub_;
};

}  // namespace p2sp_test
