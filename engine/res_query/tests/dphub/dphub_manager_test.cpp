// DPhubManager against fake hubs in the DPhub form, on the hub fixture's clock: the
// owner query and its back-off, the walk over the nodes with its limits, the owner
// change, and queriers that cancel or ask again inside their callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/dphub/ProtocolDPhubRcQuery.h"
#include "engine/res_query/hub_errno.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_peer_hub.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using fake_hub::DphubFileAnswer;
using fake_hub::DphubFileRequest;
using fake_hub::DphubNode;
using fake_hub::DphubOwnerRequest;
using fake_hub::DphubPeer;
using fake_hub::FakeHub;
using fake_hub::Request;
using net_test::WaitUntil;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');
constexpr uint32_t kOwnerId = 9;

struct Querier : IQueryHubEvent {
  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override {
    ++answers;
    if (command != nullptr && command->GetProtocolType() == PROTOCOL_DPHUB_RC_QUERY)
      ++resourceAnswers;
    if (auto* r = dynamic_cast<DPhubRcQueryResponse*>(response))
      peers += r->peers.size();
    if (onSuccess)
      onSuccess();
  }
  void OnQueryFailed(IHubProtocol*, int32_t) override { ++failures; }
  int answers = 0, resourceAnswers = 0, failures = 0;
  size_t peers = 0;
  std::function<void()> onSuccess;
};

std::vector<DphubPeer> Peers(size_t n) {
  std::vector<DphubPeer> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i].peerId = "peer-" + std::to_string(i);
    v[i].tcpPort = static_cast<uint16_t>(4000 + i);
  }
  return v;
}

class DphubManagerTest : public fake_hub::HubFixture {
 protected:
  using Answer = std::function<std::string(const Request&)>;

  void SetUp() override {
    HubFixture::SetUp();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, "", 0, 5);
    for (FakeHub* h : {&owner_, &node_}) {
      h->SetRequestForm(FakeHub::RequestForm::kDphub);
      for (uint16_t cmd : {21, 71, 73})
        h->SetPacketHandler(cmd, [this, h](const Request& r) { return Handle(h, r); });
    }
    SetSetting("query", "switch_dphub", true);
    SetSetting("server", "dphub_owner_query_host", "hub.test");
    SetSetting("server", "dphub_owner_query_port", owner_.port());
    // The owner node is the owner-query hub itself unless a test says otherwise.
    ownerAnswer_ = [this](const Request& r) {
      fake_hub::DphubOwnerAnswer a;
      a.ownerId = kOwnerId;
      a.ownerHost = "hub.test";
      a.ownerPort = owner_.port();
      a.timeStamp = 42;
      a.queryInterval = 10000;
      return FakeHub::DphubReply(r, 22, 0, fake_hub::DphubOwnerBody(a));
    };
    rcAnswer_ = [](const Request& r) { return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File({}, {}))); };
    OnCaller([] { HubClientsManager::CreateInstance(); });
  }
  void TearDown() override {
    hold_ = false;
    OnCaller([this] {
      if (made_)
        DPhubManager::ReleaseInstance();
      HubClientsManager::ReleaseInstance();
    });
    EXPECT_TRUE(WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    HubFixture::TearDown();
  }

  static DphubFileAnswer File(std::vector<DphubPeer> peers, DphubNode up) {
    DphubFileAnswer a;
    a.cid = kCid;
    a.gcid = kGcid;
    a.fileSize = 777;
    a.peers = std::move(peers);
    a.up = up;
    return a;
  }

  std::string Handle(FakeHub* hub, const Request& r) {
    {
      std::lock_guard<std::mutex> lk(lock_);
      ++arrived_[{hub, r.command}];
    }
    // A held hub answers once the test lets it (or the fixture ends).
    const bool held = (r.command == 21 && holdOwner_) || (r.command != 21 && hold_ && hub == holdHub_);
    for (int i = 0; held && i < 2000 && (r.command == 21 ? holdOwner_.load() : hold_.load()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Answer a;
    {
      std::lock_guard<std::mutex> lk(lock_);
      a = r.command == 21 ? ownerAnswer_ : r.command == 73 ? nodeAnswer_ : (hub == &node_ ? nodeRcAnswer_ : rcAnswer_);
    }
    return a ? a(r) : FakeHub::DphubReply(r, static_cast<uint16_t>(r.command + 1), 1);
  }
  void SetAnswer(Answer& slot, Answer a) {
    std::lock_guard<std::mutex> lk(lock_);
    slot = std::move(a);
  }

  void Make() {
    OnCaller([this] {
      DPhubManager::CreateInstance();
      made_ = true;
    });
  }
  template <class F>
  auto M(F f) {
    decltype(f(*DPhubManager::GetInstance())) r{};
    OnCaller([&] { r = f(*DPhubManager::GetInstance()); });
    return r;
  }
  // Requests of command that reached hub, answered or still held.
  size_t Count(FakeHub& hub, uint16_t command) {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = arrived_.find({&hub, command});
    return it == arrived_.end() ? 0 : it->second;
  }
  std::vector<DphubFileRequest> Files(FakeHub& hub, uint16_t command) {
    std::vector<DphubFileRequest> out;
    for (const Request& r : hub.Requests())
      if (r.command == command) {
        DphubFileRequest q;
        EXPECT_TRUE(fake_hub::ReadDphubFile(r.plain, &q));
        out.push_back(q);
      }
    return out;
  }
  // Waits until no node is in flight and no owner query runs, then lets posted
  // results run.
  bool Settle() {
    const bool ok = WaitUntil([&] {
      return M([](DPhubManager& m) { return m.NodesInFlight() == 0 && !m.OwnerQueryRunning(); });
    });
    for (int i = 0; i < 5; ++i) OnCaller([] {});
    return ok;
  }
  int Answers(Querier& q) {
    int n = 0;
    OnCaller([&] { n = q.answers; });
    return n;
  }
  void Ask(Querier& q, const std::string& cid = kCid) {
    OnCaller([&] { EXPECT_EQ(DPhubManager::GetInstance()->QueryDphubRes(&q, cid, kGcid, 777, 0), 0); });
  }

  std::mutex lock_;
  Answer ownerAnswer_, rcAnswer_, nodeRcAnswer_, nodeAnswer_;
  std::atomic<bool> hold_{false}, holdOwner_{false};
  FakeHub* holdHub_ = nullptr;
  std::map<std::pair<FakeHub*, uint16_t>, size_t> arrived_;
  bool made_ = false;
  // The queriers and the node counter outlive the manager, which TearDown ends.
  Querier qs_[4];
  std::atomic<uint32_t> next_{5};
  // Last, so that they stop (and their handlers end) before what the handlers use goes.
  FakeHub owner_;  // the owner-query host and the owner node
  FakeHub node_;   // the further nodes
};

TEST_F(DphubManagerTest, SwitchedOffItSendsNothing) {
  SetSetting("query", "switch_dphub", false);
  Make();
  Querier& q = qs_[0];
  Ask(q);
  OnCaller([&] {
    DPhubManager& m = *DPhubManager::GetInstance();
    m.NoticeTaskCountChange(3);
    EXPECT_EQ(m.CancelDphubQuery(&q), 0);
    EXPECT_FALSE(m.OwnerQueryRunning());
    EXPECT_EQ(m.SessionCount(), 0u);
  });
  Advance(1000);
  EXPECT_EQ(owner_.Requests().size(), 0u);
}

TEST_F(DphubManagerTest, OwnerThenResourceAnswerReachTheQuerier) {
  SetAnswer(rcAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File(Peers(2), {}))); });
  Make();
  Querier& q = qs_[0];
  OnCaller([&] { EXPECT_EQ(DPhubManager::GetInstance()->QueryDphubRes(&q, kCid, kGcid, 777, 1), 0); });
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 1; }));
  OnCaller([&] {
    EXPECT_EQ(q.resourceAnswers, 1);
    EXPECT_EQ(q.peers, 2u);
  });
  DphubOwnerRequest owner;
  ASSERT_TRUE(fake_hub::ReadDphubOwner(owner_.Requests()[0].plain, &owner));
  EXPECT_EQ(owner.lastQueryStamp, 0u);
  const auto rc = Files(owner_, 71);
  ASSERT_EQ(rc.size(), 1u);
  EXPECT_EQ(rc[0].cid, kCid);
  EXPECT_EQ(rc[0].fileSize, 777u);
  EXPECT_EQ(rc[0].requestFrom, 1);
  // The request header carries what the owner reply said.
  EXPECT_EQ(rc[0].head.header.regionId, 7u);
  EXPECT_EQ(rc[0].head.header.ownerId, kOwnerId);
  EXPECT_TRUE(Settle());
  EXPECT_EQ(M([](DPhubManager& m) { return m.OwnerId(); }), kOwnerId);
  OnCaller([&] {
    EXPECT_EQ(DPhubManager::GetInstance()->CancelDphubQuery(&q), 0);
    EXPECT_EQ(DPhubManager::GetInstance()->CancelDphubQuery(&q), DPhubManager::kNoSession);
  });
}

TEST_F(DphubManagerTest, CancelWithoutASessionGives115022) {
  Make();
  Querier& q = qs_[0];
  OnCaller([&] { EXPECT_EQ(DPhubManager::GetInstance()->CancelDphubQuery(&q), DPhubManager::kNoSession); });
}

TEST_F(DphubManagerTest, ASecondAskDoesNotRestartARunningPass) {
  Make();
  Querier& q = qs_[0];
  holdHub_ = &owner_;
  hold_ = true;
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Count(owner_, 71) == 1; }));
  Ask(q);
  EXPECT_EQ(M([](DPhubManager& m) { return m.NodesInFlight(); }), 1u);
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 1; }));
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Count(owner_, 71), 1u);
  // After the pass, an ask starts the next one from the owner.
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 2; }));
  EXPECT_EQ(Count(owner_, 71), 2u);
}

// A pass that ended on 40 peers with a node still to ask starts again from the owner
// at the next ask.
TEST_F(DphubManagerTest, AnAskAfterAPassEndedOnFortyPeersRestartsFromTheOwner) {
  SetAnswer(rcAnswer_, [this](const Request& r) {
    return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File(Peers(40), DphubNode{5, 0, "hub.test", node_.port()})));
  });
  Make();
  Querier& q = qs_[0];
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 1; }));
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Count(node_, 71), 0u) << "40 peers end the pass";
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 2; }));
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Count(owner_, 71), 2u);
  EXPECT_EQ(Count(node_, 71), 0u);
}

TEST_F(DphubManagerTest, NoFourthNodeInOnePass) {
  // Each node names the next as its up node.
  SetAnswer(rcAnswer_, [this](const Request& r) {
    return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File(Peers(1), DphubNode{5, 0, "hub.test", node_.port()})));
  });
  next_ = 6;
  SetAnswer(nodeRcAnswer_, [this](const Request& r) {
    return FakeHub::DphubReply(r, 72, 0,
                               DphubRcBody(File(Peers(1), DphubNode{next_++, 0, "hub.test", node_.port()})));
  });
  Make();
  Querier& q = qs_[0];
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 3; }));
  EXPECT_TRUE(Settle());
  Advance(500);
  EXPECT_EQ(Count(owner_, 71), 1u);
  EXPECT_EQ(Count(node_, 71), 2u);
  EXPECT_EQ(Answers(q), 3);
}

TEST_F(DphubManagerTest, TwoSessionsAtOneNodeTheSecondWaits) {
  Make();
  Querier& a = qs_[0];
  Querier& b = qs_[1];
  holdHub_ = &owner_;
  hold_ = true;
  Ask(a);
  ASSERT_TRUE(WaitUntil([&] { return Count(owner_, 71) == 1; }));
  Ask(b);
  EXPECT_EQ(M([](DPhubManager& m) { return m.WaitingCount(); }), 1u);
  EXPECT_EQ(M([](DPhubManager& m) { return m.NodesInFlight(); }), 1u);
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return Answers(a) == 1; }));
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Count(owner_, 71), 1u);
  EXPECT_EQ(Answers(b), 0);
}

// The held nodes then fail: the slots they free still serve the waiting querier.
TEST_F(DphubManagerTest, ThreeNodesInFlightMakeANewQuerierWaitUntilASlotIsFree) {
  // The owner names another up node for each session; those nodes are held.
  next_ = 5;
  SetAnswer(rcAnswer_, [this](const Request& r) {
    return FakeHub::DphubReply(r, 72, 0,
                               DphubRcBody(File(Peers(1), DphubNode{next_++, 0, "hub.test", node_.port()})));
  });
  Make();
  holdHub_ = &node_;
  hold_ = true;
  Querier* q = qs_;
  for (int i = 0; i < 3; ++i) {
    Ask(q[i]);
    ASSERT_TRUE(WaitUntil([&] { return Answers(q[i]) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return M([](DPhubManager& m) { return m.NodesInFlight(); }) == size_t(i + 1); }));
  }
  Ask(q[3]);
  Advance(500);
  EXPECT_EQ(Count(owner_, 71), 3u) << "a fourth node went out";
  EXPECT_EQ(M([](DPhubManager& m) { return m.NodesInFlight(); }), 3u);
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return Answers(q[3]) == 1; }));
  EXPECT_EQ(Count(owner_, 71), 4u);
}

TEST_F(DphubManagerTest, IndexNodeIsAskedForNodesAndUnfitNodesAreNeverQueued) {
  // The owner names an index node; it answers three nodes, of which only one can be
  // dialled; the up node of the owner's second kind has port 0.
  SetAnswer(rcAnswer_, [this](const Request& r) {
    return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File(Peers(1), DphubNode{5, 1, "hub.test", node_.port()})));
  });
  SetAnswer(nodeAnswer_, [this](const Request& r) {
    DphubFileAnswer a = File({}, DphubNode{11, 0, "hub.test", 0});
    a.nodes = {DphubNode{6, 0, "", node_.port()}, DphubNode{7, 0, "hub.test", 0},
               DphubNode{8, 0, "hub.test", node_.port()}};
    return FakeHub::DphubReply(r, 74, 0, DphubNodeBody(a));
  });
  SetAnswer(nodeRcAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File({}, {}))); });
  Make();
  Querier& q = qs_[0];
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 2; }));
  EXPECT_TRUE(Settle());
  const auto nodes = Files(node_, 73);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].maxRes, 10000);
  const auto rc = Files(node_, 71);
  ASSERT_EQ(rc.size(), 1u) << "only node 8 can be dialled";
  EXPECT_EQ(rc[0].introducerNode, 5u);
}

TEST_F(DphubManagerTest, OwnerBackOffGrowsTo360000AgainstAReplyAsking10000) {
  Make();
  OnCaller([] { DPhubManager::GetInstance()->NoticeTaskCountChange(1); });
  ASSERT_TRUE(owner_.WaitForRequests(1));
  ASSERT_TRUE(Settle());
  size_t seen = 1;
  for (uint32_t wait : {60000u, 90000u, 120000u, 150000u, 180000u, 210000u, 240000u, 270000u, 300000u, 330000u,
                        360000u, 360000u}) {
    SCOPED_TRACE(wait);
    // The clock stood still since the last reply armed the timer.
    Advance(wait - 200);
    EXPECT_FALSE(M([](DPhubManager& m) { return m.OwnerQueryRunning(); })) << "asked before the back-off passed";
    EXPECT_EQ(Count(owner_, 21), seen);
    // Step to the query, then hold the clock while its reply arms the next timer.
    // A query whose reply came already is no longer running, but the hub has it.
    auto asked = [&] { return M([](DPhubManager& m) { return m.OwnerQueryRunning(); }) || Count(owner_, 21) > seen; };
    for (int step = 0; step < 4 && !asked(); ++step)
      Advance(100);
    ASSERT_TRUE(owner_.WaitForRequests(static_cast<int>(++seen)));
    ASSERT_TRUE(Settle());
  }
  // The stamp of the last reply goes with each later query.
  DphubOwnerRequest r;
  ASSERT_TRUE(fake_hub::ReadDphubOwner(owner_.Requests().back().plain, &r));
  EXPECT_EQ(r.lastQueryStamp, 42u);
}

TEST_F(DphubManagerTest, AFailedOwnerQueryIsRetriedAfter30000) {
  SetAnswer(ownerAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 22, 1); });
  Make();
  OnCaller([] { DPhubManager::GetInstance()->NoticeTaskCountChange(1); });
  ASSERT_TRUE(owner_.WaitForRequests(1));
  ASSERT_TRUE(Settle());
  Advance(29800);
  EXPECT_EQ(Count(owner_, 21), 1u);
  Advance(400);
  ASSERT_TRUE(owner_.WaitForRequests(2));
}

// A node's 115015 (the owner changed) clears the owner and blocks every session until
// the next owner reply.
TEST_F(DphubManagerTest, OwnerChangedClearsTheOwnerAndBlocksUntilTheNextOwnerReply) {
  SetAnswer(rcAnswer_, [this](const Request& r) {
    holdOwner_ = true;  // the owner's next reply waits
    return FakeHub::DphubReply(r, 72, 2);
  });
  Make();
  Querier& a = qs_[0];
  Querier& b = qs_[1];
  Ask(a);
  ASSERT_TRUE(WaitUntil([&] { return Count(owner_, 21) == 2; }));  // owner, resource, owner again
  EXPECT_EQ(M([](DPhubManager& m) { return m.OwnerId(); }), 0u);
  SetAnswer(rcAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File(Peers(1), {}))); });
  Ask(b, std::string(20, 'd'));
  Advance(500);
  EXPECT_EQ(Count(owner_, 71), 1u) << "sent before the new owner was known";
  holdOwner_ = false;
  ASSERT_TRUE(WaitUntil([&] { return Answers(b) == 1; }));
  EXPECT_EQ(Answers(a), 0) << "a failure reaches no querier";
  DphubOwnerRequest again;
  ASSERT_GE(owner_.Requests().size(), 3u);
  ASSERT_TRUE(fake_hub::ReadDphubOwner(owner_.Requests()[2].plain, &again));
  EXPECT_EQ(again.head.command, 21);
  EXPECT_EQ(again.lastQueryStamp, 0u);
  EXPECT_EQ(again.head.header.ownerId, 0u);
}

TEST_F(DphubManagerTest, AQuerierThatCancelsInsideItsCallback) {
  SetAnswer(rcAnswer_, [this](const Request& r) {
    return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File(Peers(1), DphubNode{5, 0, "hub.test", node_.port()})));
  });
  Make();
  Querier& q = qs_[0];
  q.onSuccess = [&] { EXPECT_EQ(DPhubManager::GetInstance()->CancelDphubQuery(&q), 0); };
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 1; }));
  EXPECT_TRUE(Settle());
  OnCaller([] {
    EXPECT_EQ(DPhubManager::GetInstance()->SessionCount(), 0u);
    EXPECT_EQ(DPhubManager::GetInstance()->NodesInFlight(), 0u);
  });
  EXPECT_EQ(Count(node_, 71), 0u) << "the ended session asked on";
  OnCaller([&] { q.onSuccess = nullptr; });
}

TEST_F(DphubManagerTest, AQuerierThatAsksForAnotherFileInsideItsCallback) {
  Make();
  Querier& q = qs_[0];
  const std::string other(20, 'o');
  bool asked = false;
  q.onSuccess = [&] {
    if (asked)
      return;
    asked = true;
    EXPECT_EQ(DPhubManager::GetInstance()->QueryDphubRes(&q, other, kGcid, 777, 0), 0);
  };
  holdHub_ = &owner_;
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) >= 1; }));
  // The new session asks the owner at once; its query is the one in flight.
  ASSERT_TRUE(WaitUntil([&] { return Count(owner_, 71) == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 2; }));
  EXPECT_TRUE(Settle());
  const auto rc = Files(owner_, 71);
  ASSERT_EQ(rc.size(), 2u);
  EXPECT_EQ(rc[1].cid, other);
  EXPECT_EQ(M([](DPhubManager& m) { return m.SessionCount(); }), 1u);
  OnCaller([&] { q.onSuccess = nullptr; });
}

TEST_F(DphubManagerTest, TheNewSessionKeepsItsNodeInFlightAfterACallbackReplacedTheOld) {
  Make();
  Querier& q = qs_[0];
  const std::string other(20, 'o');
  bool asked = false;
  q.onSuccess = [&] {
    if (asked)
      return;
    asked = true;
    hold_ = true;  // the new session's query stays in flight
    EXPECT_EQ(DPhubManager::GetInstance()->QueryDphubRes(&q, other, kGcid, 777, 0), 0);
  };
  holdHub_ = &owner_;
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Answers(q) == 1; }));
  for (int i = 0; i < 5; ++i) OnCaller([] {});
  EXPECT_EQ(M([](DPhubManager& m) { return m.NodesInFlight(); }), 1u);
  OnCaller([&] { q.onSuccess = nullptr; });
  hold_ = false;
}

TEST_F(DphubManagerTest, ADestroyedManagerEndsOpenSessionsWithoutCallingTheirQueriers) {
  Make();
  Querier& a = qs_[0];
  Querier& b = qs_[1];
  holdHub_ = &owner_;
  hold_ = true;
  Ask(a);
  ASSERT_TRUE(WaitUntil([&] { return Count(owner_, 71) == 1; }));
  Ask(b);
  OnCaller([this] {
    DPhubManager::ReleaseInstance();
    made_ = false;
  });
  hold_ = false;
  Advance(1000);
  for (int i = 0; i < 5; ++i) OnCaller([] {});
  EXPECT_EQ(Answers(a) + Answers(b), 0);
  OnCaller([&] { EXPECT_EQ(a.failures + b.failures, 0); });
}

// How a querier's pass ends: a pass still asking (the owner unknown, a node asked, a
// node left to ask) counts as asking; one that ended on a failure is told to its
// querier once, one that ended on answers is not.
struct PassEnd {
  const char* name;
  bool ownerFails;     // the owner query fails while the session waits for it
  bool ownerNodeFails; // the owner node fails the resource query
  bool upNode;         // the owner node names an up node first, which then fails
  int failures;        // what the querier is told
};

class DphubPassEnd : public DphubManagerTest, public ::testing::WithParamInterface<PassEnd> {};

TEST_P(DphubPassEnd, AFailedPassIsToldToItsQuerierOnceAndEndsItsAsking) {
  const PassEnd& row = GetParam();
  if (row.ownerFails)
    SetAnswer(ownerAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 22, 1); });
  if (row.ownerNodeFails)
    SetAnswer(rcAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 72, 1); });
  if (row.upNode) {
    SetAnswer(rcAnswer_, [this](const Request& r) {
      return FakeHub::DphubReply(r, 72, 0, DphubRcBody(File({}, DphubNode{5, 0, "hub.test", node_.port()})));
    });
    SetAnswer(nodeRcAnswer_, [](const Request& r) { return FakeHub::DphubReply(r, 72, 1); });
  }
  Make();
  Querier& q = qs_[0];
  bool askingWhenAnswered = false;
  OnCaller([&] { q.onSuccess = [&] { askingWhenAnswered = DPhubManager::GetInstance()->Asking(&q); }; });
  holdOwner_ = true;
  Ask(q);
  ASSERT_TRUE(WaitUntil([&] { return Count(owner_, 21) == 1; }));
  EXPECT_TRUE(M([&](DPhubManager& m) { return m.Asking(&q); })) << "waiting for the owner is asking";
  holdOwner_ = false;
  ASSERT_TRUE(WaitUntil([&] { return M([&](DPhubManager& m) { return !m.Asking(&q); }); }));
  EXPECT_TRUE(Settle());
  int failures = -1;
  OnCaller([&] {
    failures = q.failures;
    q.onSuccess = nullptr;
  });
  EXPECT_EQ(failures, row.failures);
  // Inside the up node's answer the pass still had a node to ask.
  if (row.upNode) {
    EXPECT_TRUE(askingWhenAnswered);
  }
  if (!row.ownerFails && !row.ownerNodeFails && !row.upNode) {
    EXPECT_FALSE(askingWhenAnswered) << "an answer handed over with nothing left still counted as to come";
  }
  // The session stays: a later ask starts a new pass, asking again (its node held).
  holdHub_ = &owner_;
  hold_ = true;
  Ask(q);
  EXPECT_TRUE(M([&](DPhubManager& m) { return m.Asking(&q); }));
}

const PassEnd kPassEnds[] = {
    {"answered_with_nothing_left", false, false, false, 0},
    {"owner_query_failed", true, false, false, 1},
    {"owner_node_failed", false, true, false, 1},
    {"up_node_failed", false, false, true, 1},
};
INSTANTIATE_TEST_SUITE_P(All, DphubPassEnd, ::testing::ValuesIn(kPassEnds),
                         [](const ::testing::TestParamInfo<PassEnd>& i) { return std::string(i.param.name); });

}  // namespace
