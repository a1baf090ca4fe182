// A whole download whose hub peers are reached through the peer-to-peer stack: the
// builder makes every peer the peer hub names a P2pResource, whose pipes run the peer
// protocol over TCP to scripted peers on loopback (the stack started on the download
// thread as the task manager starts it). The index hub gives the file's identity
// computed the hubs' way; the file is the scripted peers' pattern, so every block
// they serve checks. A refusing peer leaves the work to the others, a peer that sends
// one wrong byte per block has its blocks blamed by the block check and fetched
// again, and the file ends exact.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeHub.h"
#include "FakePeer.h"
#include "LoopbackPeer.h"
#include "StackHarness.h"
#include "engine/ptl/capability/P2pCapability.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/resource/P2pResourceFactory.h"
#include "p2sp/p2sp_sources_fixture.h"

namespace p2sp_test {
namespace {

namespace fp = fake_peer;
using http_fakes::NginxOptions;

constexpr uint64_t kBlock = 256 * 1024;

std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(fp::PatternByte(i));
  return s;
}

class P2spStackPeers : public WithPeerHubs<NginxTaskFixture> {
 protected:
  using Base = WithPeerHubs<NginxTaskFixture>;
  // The origin slow, so that the peers named once the hubs answered find most of the
  // file still to fetch.
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.locations = {{.path = "/origin/", .limitRate = "32k"}};
    return options;
  }
  void SetUp() override {
    Base::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    SetSetting("P2P", "allow_loopback_peers", true);
    SetSetting("P2P", "udp_port", stack_harness::FreePort(SOCK_DGRAM));
    SetSetting("P2P", "tcp_broker_port", stack_harness::FreePort(SOCK_STREAM));
    SetSetting("P2P", "tcp_direct_port", stack_harness::FreePort(SOCK_STREAM));
    int32_t rc = -1;
    OnCaller([&] {
      ptl::PeerCapability_reset();
      ptl::P2pCapability_reset();
      rc = ptl::P2pTransferLayerNew_init(get_wait_container());
    });
    ASSERT_EQ(0, rc);
    stack_ = true;
    ResourceFactories f = ResourceBuilder::GetFactories();
    f.p2p = &NewP2pResource;
    ResourceBuilder::SetFactories(&f);
  }
  void TearDown() override {
    if (stack_)
      OnCaller([] { ptl::P2pTransferLayerNew_uninit(); });
    ResourceBuilder::SetFactories(nullptr);
    Base::TearDown();
    peers_.clear();
  }

  // A scripted peer serving the pattern, as the peer hub lists it.
  P2PResourceInfo StartPeer(const std::string& id, const fp::Script& script) {
    peers_.push_back(std::make_unique<fp::FakePeer>(script));
    EXPECT_TRUE(peers_.back()->Start());
    P2PResourceInfo p = Peer(id, 0);  // reached over direct TCP
    p.tcpPort = peers_.back()->port();
    p.udpPort = 0;
    return p;
  }
  static fp::Script Serving(uint64_t size) {
    fp::Script s;
    s.ranges = {{0, size}};
    return s;
  }
  size_t Requests(size_t peer) {
    size_t n = 0;
    for (uint8_t c : peers_[peer]->CommandBytes())
      n += c == 106 ? 1 : 0;
    return n;
  }
  // The origin serves content slowly, the index hub names it, the peer hub names
  // peers; a task on the origin (or on url) is started.
  P2spTask* Start(const std::string& content, const std::vector<P2PResourceInfo>& peers, std::string url = "") {
    ids_ = IdsOf(content);
    size_ = content.size();
    EXPECT_TRUE(nginx_.AddFile("/origin/p.bin", content));
    if (url.empty())
      url = nginx_.Url("/origin/p.bin");
    hub_.SetPacketHandler(2021, [this](const fake_hub::Request& r) {
      return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids_, size_));
    });
    AnswerFile(ids_.cid, ids_.gcid, content.size());
    AnswerPeers(peers, 100);
    SetSetting("origin", "origin_max_pipe_count", 1);
    P2spTask* task = Make(url, "p.bin");
    OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
    return task;
  }
  // The task runs to its end, a success with the file exact.
  void Finish(P2spTask* task, const std::string& content) {
    ASSERT_TRUE(WaitFinished(task, 120, 5)) << "the download did not end";
    int32_t error = -1;
    OnCaller([&] { error = task->GetErrorCode(); });
    EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Sha256(ReadWhole(Path("p.bin"))), Sha256(content));
    Drop(task);
  }
  // Runs the task on the slow origin (or on url) with the peers the peer hub names,
  // to its end.
  void Download(const std::string& content, const std::vector<P2PResourceInfo>& peers, std::string url = "") {
    Finish(Start(content, peers, std::move(url)), content);
  }

  std::vector<std::unique_ptr<fp::FakePeer>> peers_;
  bool stack_ = false;
  ContentIds ids_;
  uint64_t size_ = 0;
};

TEST_F(P2spStackPeers, APeerBesideASlowOriginCarriesCheckedBytes) {
  const uint64_t size = 4 * kBlock + 4321;
  const std::string content = Pattern(size);
  Download(content, {StartPeer("stack-peer-00001", Serving(size))});
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_GT(r.values["PhubBytes"], 0u) << "the peer sent nothing";
  EXPECT_EQ(r.values["CheckErrorNum"], 0u);
  EXPECT_GT(Requests(0), 0u);
}

TEST_F(P2spStackPeers, APeerRefusingWith106LeavesTheWorkToTheOthers) {
  const uint64_t size = 4 * kBlock + 4321;
  const std::string content = Pattern(size);
  fp::Script refusing = Serving(size);
  refusing.handshake_result = 106;
  Download(content, {StartPeer("stack-peer-refuse", refusing), StartPeer("stack-peer-00002", Serving(size))});
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_GT(r.values["PhubBytes"], 0u) << "the serving peer sent nothing";
  // The refusing peer was asked for nothing; the other one served.
  EXPECT_EQ(0u, Requests(0));
  EXPECT_GT(Requests(1), 0u);
}

TEST_F(P2spStackPeers, APeerWhoseBlocksFailTheirCheckIsBlamedAndTheBytesAreFetchedAgain) {
  // Small: the slow origin fetches what the peer's lies cost.
  const uint64_t size = 2 * kBlock + 4321;
  const std::string content = Pattern(size);
  fp::Script lying = Serving(size);
  for (uint64_t at = 1000; at < size; at += kBlock)
    lying.wrong_offsets.push_back(at);  // one wrong byte in every block
  Download(content, {StartPeer("stack-peer-liar1", lying)});
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_GT(Requests(0), 0u);
  EXPECT_GT(r.values["CheckErrorNum"], 0u) << "no block of the lying peer failed its check";
}

// The origin refuses every connection: the task goes on waiting for the hub that
// still has to answer (the peer hub or the tracker), not failing with the origin's
// result once the index hub and the other one have answered, and takes every byte
// from the peer that hub names.
class P2spStackPeersOriginGone : public P2spStackPeers, public ::testing::WithParamInterface<Held> {};

TEST_P(P2spStackPeersOriginGone, TheTaskWaitsForTheHubStillAskedAndTakesEveryByteFromItsPeer) {
  const Held held = GetParam();
  const uint64_t size = 2 * kBlock + 4321;
  const std::string content = Pattern(size);
  net_test::RefusingPort gone;
  // An answer is told by the next query's time: the hubs' waits are longer than the
  // ones set when a query goes out.
  SetSetting("P2P", "tracker_query_interval", 100000);
  P2PResourceInfo peer = StartPeer("stack-peer-00003", Serving(size));
  HoldPeerAnswers(held);
  std::vector<P2PResourceInfo> hubPeers;
  if (held == Held::kPeerHub) {
    hubPeers = {peer};
    AnswerTracker({});
  } else {
    fake_hub::TrackerPeer t;
    t.peerId = peer.peerId;
    t.tcpPort = peer.tcpPort;
    t.udpPort = stack_harness::FreePort(SOCK_DGRAM);  // unused: no reliable UDP
    t.capability = 0x8;                               // the new peer protocol, not behind a NAT
    AnswerTracker({t});
  }
  P2spTask* task = Start(content, hubPeers, "http://127.0.0.1:" + std::to_string(gone.port()) + "/origin/p.bin");
  // Small steps of the clock: the held query must not reach its transport's time-out.
  ASSERT_TRUE(RunUntil(
      [&] {
        if (task->IsTaskFinished())
          return true;
        const uint64_t now = clock_.NowMs();
        const bool peerHubAnswered = task->NextPeerQueryTime() > now + 60000;
        const bool trackerAnswered = task->NextTrackerQueryTime() > now + 40000;
        IResource* origin = task->GetDispatcher()->getOriginRes(true);
        return origin != nullptr && origin->m_lastFailCode == 111182 && task->IndexInfo().IsComplete() &&
               PeerQueriesHeld(held) > 0 && (held == Held::kPeerHub ? trackerAnswered : peerHubAnswered);
      },
      120, 1))
      << "the origin never failed or the hubs were never asked";
  // A few ticks of the task, each of which looks for a dead origin.
  for (int i = 0; i < 4; ++i) {
    Advance(P2spTask::kTickMs);
    OnCaller([] {});
  }
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_DOWNLOADING) << "failed with " << Error(task) << " before the hub answered";
  ReleasePeerAnswers();
  Finish(task, content);
  FakeStat::Record r = stat_.Get("P2spTaskStat");
  EXPECT_EQ(r.values[held == Held::kPeerHub ? "PhubBytes" : "TrackerBytes"], size) << "not every byte came from the peer";
}

INSTANTIATE_TEST_SUITE_P(All, P2spStackPeersOriginGone, ::testing::Values(Held::kPeerHub, Held::kTracker),
                         [](const auto& info) {
                           return std::string(info.param == Held::kPeerHub ? "peer_hub" : "tracker");
                         });

// A file above the DPhub's threshold whose origin refuses every connection: the peer
// hub and the tracker have answered with no peer, the DPhub is still asked (its node
// holds the query). The task waits for the DPhub's pass instead of failing with the
// origin's result; once the node fails the query the task hears it and fails at once
// (no tick of its clock needed).
class P2spStackPeersDphub : public P2spStackPeers {
 protected:
  void SetUp() override {
    P2spStackPeers::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    dphub_.SetPacketHandler(71, [this](const fake_hub::Request& r) {
      std::unique_lock<std::mutex> lk(hold_lock_);
      ++asked_;
      ++inside_;
      hold_cv_.wait(lk, [this] { return !holding_; });
      --inside_;
      hold_cv_.notify_all();
      return fake_hub::FakeHub::DphubReply(r, 72, 1);
    });
  }
  void TearDown() override {
    Release();
    {
      // The handler leaves before what it uses goes.
      std::unique_lock<std::mutex> lk(hold_lock_);
      hold_cv_.wait(lk, [this] { return inside_ == 0; });
    }
    P2spStackPeers::TearDown();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lk(hold_lock_);
      holding_ = false;
    }
    hold_cv_.notify_all();
  }
  int Asked() {
    std::lock_guard<std::mutex> lk(hold_lock_);
    return asked_;
  }

  std::mutex hold_lock_;
  std::condition_variable hold_cv_;
  bool holding_ = true;
  int asked_ = 0, inside_ = 0;
};

TEST_F(P2spStackPeersDphub, AGoneOriginWaitsForTheDphubPassAndFailsOnceItFailed) {
  const uint64_t size = P2spTask::kDphubMinSize + 4321;
  const std::string content = Pattern(size);
  net_test::RefusingPort gone;
  SetSetting("P2P", "tracker_query_interval", 100000);
  AnswerTracker({});
  P2spTask* task = Start(content, {}, "http://127.0.0.1:" + std::to_string(gone.port()) + "/origin/p.bin");
  ASSERT_TRUE(RunUntil(
      [&] {
        if (task->IsTaskFinished())
          return true;
        const uint64_t now = clock_.NowMs();
        IResource* origin = task->GetDispatcher()->getOriginRes(true);
        return origin != nullptr && origin->m_lastFailCode == 111182 && task->IndexInfo().IsComplete() &&
               Asked() > 0 && task->NextPeerQueryTime() > now + 60000 &&
               task->NextTrackerQueryTime() > now + 40000;
      },
      120, 1))
      << "the origin never failed or the hubs were never asked";
  for (int i = 0; i < 4; ++i) {
    Advance(P2spTask::kTickMs);
    OnCaller([] {});
  }
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_DOWNLOADING)
      << "failed with " << Error(task) << " before the DPhub answered";
  Release();
  // The clock stands still: only the DPhub's failure told to the task can end it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool finished = false;
  while (!finished && std::chrono::steady_clock::now() < until) {
    OnCaller([&] { finished = task->IsTaskFinished(); });
    if (!finished)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(finished) << "the DPhub's failure never reached the task";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(Error(task), 111182);
  Drop(task);
}

}  // namespace
}  // namespace p2sp_test
