// A whole download with hub peers: the index hub gives the file's identity (computed
// from the file the way the hubs compute it), the origin is slow, the peer hub names
// two peers and the DPhub's resource node one more with an up node, and every peer
// serves the file over nginx through the test peer. Peer bytes are counted under the
// peer hub's and the DPhub's classes, every block is checked against the hub's
// digests, and a peer that lies has what it sent fetched again: the file ends exact.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FakeHub.h"
#include "TestFiles.h"
#include "TestPeer.h"
#include "p2sp/p2sp_sources_fixture.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxOptions;

class P2spPeersDownload : public WithPeerHubs<NginxTaskFixture> {
 protected:
  using Base = WithPeerHubs<NginxTaskFixture>;
  // The origin slow (64 KiB/s a request once its first second's worth is out, well
  // below the peers together) so that the peers, named once the hubs have answered,
  // find most of the file still to fetch and get ranges of their own, which the origin
  // is not also fetching (a lie the origin's bytes overtake is never stored, and so
  // never fails a check); the peers' files below the root at 192 KiB/s a request, so
  // that the DPhub's peer, named after the owner and the resource node have answered,
  // still finds bytes to fetch when the peer hub's two are at work.
  NginxOptions NginxSetup() override {
    NginxOptions options;
    options.accessLogFormat = kAccessLogFormat;
    options.locations = {{.path = "/origin/", .limitRate = "64k"}, {.path = "/", .limitRate = "192k"}};
    return options;
  }
  void SetUp() override {
    Base::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    http_fakes::ResetTestPeers();
    ResourceFactories f;
    f.p2p = http_fakes::MakeTestPeer;
    ResourceBuilder::SetFactories(&f);
  }
  void TearDown() override {
    Base::TearDown();
    ResourceBuilder::SetFactories(nullptr);
    http_fakes::ResetTestPeers();
  }

  // A hub peer at this nginx.
  P2PResourceInfo NginxPeer(const std::string& id) {
    P2PResourceInfo p = Peer(id);
    p.tcpPort = nginx_.port();
    return p;
  }
};

struct PeersCase {
  const char* name;
  std::set<std::string> liars;
};

class P2spPeersRows : public P2spPeersDownload, public ::testing::WithParamInterface<PeersCase> {};

TEST_P(P2spPeersRows, PeerHubAndDphubPeersCarryCheckedBytes) {
  const PeersCase& row = GetParam();
  const std::string content = http_fakes::MakeFile(10 * 1024 * 1024 + 4321, 47);
  ASSERT_GT(content.size(), P2spTask::kDphubMinSize);
  const ContentIds ids = IdsOf(content);
  ASSERT_TRUE(nginx_.AddFile("/origin/p.bin", content));
  ASSERT_TRUE(nginx_.AddFile(http_fakes::TestPeerPath(ids.gcid), content));
  hub_.SetPacketHandler(2021, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size()));
  });
  http_fakes::SetLyingTestPeers(row.liars);
  AnswerFile(ids.cid, ids.gcid, content.size());
  AnswerPeers({NginxPeer("phub-peer-00001"), NginxPeer("phub-peer-00002")}, 100);
  fake_hub::DphubPeer d;
  d.peerId = "dphub-peer-0001";
  d.tcpPort = nginx_.port();
  fake_hub::DphubNode up;
  up.id = 5;
  up.type = 1;
  up.host = "hub.test";
  up.port = dphub_.port();
  AnswerDphubPeers({d}, up);

  // Two origin pipes: the first one's open range and one more, which fetches the
  // blocks only the origin is trusted with after a check failure. More would take all
  // of the file in large ranges before the peers are named, leaving them only ranges
  // the origin is already fetching (a lie there is never stored).
  SetSetting("origin", "origin_max_pipe_count", 2);
  P2spTask* task = Make(nginx_.Url("/origin/p.bin"), "p.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 120, 5)) << "the download did not end";
  int32_t error = -1;
  OnCaller([&] { error = task->GetErrorCode(); });
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Sha256(ReadWhole(Path("p.bin"))), Sha256(content));
  Drop(task);

  FakeStat::Record r = stat_.Get("P2spTaskStat");
  // A slow run asks the hubs again: each answer adds its count.
  EXPECT_GE(r.values["PhubResCount"], 2u);
  EXPECT_GE(r.values["DPhubResCount"], 1u);
  EXPECT_GT(r.values["PhubBytes"], 0u) << "the peer hub's peers sent nothing";
  EXPECT_GT(r.values["DPhubBytes"], 0u) << "the DPhub's peer sent nothing";
  // Both hubs were asked for the file the index hub named; the resource node's up
  // node was asked in turn.
  const std::vector<fake_hub::PeerQueryRequest> peerAsks = PeerQueries();
  ASSERT_FALSE(peerAsks.empty());
  EXPECT_EQ(peerAsks[0].cid, ids.cid);
  EXPECT_EQ(peerAsks[0].gcid, ids.gcid);
  EXPECT_EQ(peerAsks[0].fileSize, content.size());
  const std::vector<fake_hub::DphubFileRequest> dphubAsks = DphubAsks(71);
  ASSERT_FALSE(dphubAsks.empty());
  EXPECT_EQ(dphubAsks[0].gcid, ids.gcid);
  EXPECT_EQ(dphubAsks[0].fileSize, content.size());
  EXPECT_FALSE(DphubAsks(73).empty());
  for (const std::string& liar : row.liars) {
    EXPECT_GT(http_fakes::TestPeerDelivered(liar), 0u) << liar << " sent nothing";
  }
  if (row.liars.empty()) {
    EXPECT_EQ(r.values["CheckErrorNum"], 0u);
  } else {
    EXPECT_GT(r.values["CheckErrorNum"], 0u) << "no block of the lying peer failed its check";
  }
  // The peers asked nginx for the file under the GCID's hex name.
  SettleAccessLog();
  EXPECT_GT(SentFor(http_fakes::TestPeerPath(ids.gcid), "fetchwell-test-peer"), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, P2spPeersRows,
                         ::testing::Values(PeersCase{"honest_peers", {}},
                                           PeersCase{"a_lying_peer_among_them", {"phub-peer-00002"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2sp_test
