// The single-file task and the tracker hub over the real commands: the hub answers the
// task's query with two peers (test peers fetching from a real nginx) and the
// download ends with the source's SHA-256 with bytes from the tracker's peers; with
// upload to trackers switched on and network type 9 the task reports the file to the
// tracker hub with its CID, GCID and size.
#include <gtest/gtest.h>

#include <mutex>

#include "FakeHub.h"
#include "TestFiles.h"
#include "TestPeer.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/UploadManager.h"
#include "fake_tracker_hub.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace p2sp_test {
namespace {

using fake_hub::FakeHub;
using http_fakes::NginxOptions;

constexpr int32_t kNetworkTypeWifi = 9;

class P2spTrackerPeers : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    // The origin trickles, so that the tracker's peers carry most of the file.
    options.locations = {{.path = "/slow/", .limitRate = "64k", .directives = {"sendfile_max_chunk 16k;"}}};
    return options;
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    SetSetting("origin", "origin_max_pipe_count", 1);
    SetSetting("server", "thub_host", "hub.test");
    SetSetting("server", "thub_port", tracker_hub_.port());
    ResourceFactories f;
    f.p2p = http_fakes::MakeTestPeer;
    ResourceBuilder::SetFactories(&f);
    http_fakes::ResetTestPeers();
    network_type_ = get_global_info().GetNetWorkType();
  }
  void TearDown() override {
    P2spFixture::TearDown();
    ResourceBuilder::SetFactories(nullptr);
    http_fakes::ResetTestPeers();
    ptl_set_hooks(nullptr);
    get_global_info().SetNetWorkType(network_type_);
  }
  fake_hub::TrackerPeer PeerAt(const std::string& id) {
    fake_hub::TrackerPeer p;
    p.peerId = id;
    p.tcpPort = nginx_.port();
    p.udpPort = 1;
    p.capability = 1;
    return p;
  }
  std::vector<fake_hub::Request> Sent(uint16_t command) {
    std::vector<fake_hub::Request> out;
    for (const fake_hub::Request& r : tracker_hub_.Requests())
      if (r.command == command)
        out.push_back(r);
    return out;
  }

  int32_t network_type_ = 0;
  FakeHub tracker_hub_;
};

TEST_F(P2spTrackerPeers, TrackerPeersCarryTheFileAndTheTaskReportsIt) {
  const std::string content = http_fakes::MakeFile(6 * 1024 * 1024 + 123, 77);
  ASSERT_TRUE(nginx_.AddFile("/slow/t.bin", content));
  const ContentIds ids = IdsOf(content);
  ASSERT_TRUE(nginx_.AddFile(http_fakes::TestPeerPath(ids.gcid), content));
  hub_.SetPacketHandler(2021, [=](const fake_hub::Request& r) {
    return FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size()));
  });
  fake_hub::TrackerAnswer answer;
  answer.first = {PeerAt("trackerpeer00001"), PeerAt("trackerpeer00002")};
  tracker_hub_.SetPacketHandler(22, [=](const fake_hub::Request& r) {
    fake_hub::TrackerQueryRequest q;
    if (!fake_hub::ReadTrackerQuery(r.plain, &q) || q.gcid != ids.gcid || q.fileSize != content.size())
      return fake_hub::TrackerQueryReply(r, 9, "");
    return fake_hub::TrackerQueryReply(r, 0, fake_hub::TrackerQueryBody(answer));
  });
  tracker_hub_.SetPacketHandler(53, [](const fake_hub::Request& r) { return FakeHub::ClassicReply(r, 54, 0); });
  // Upload to trackers on, the permission level allows upload, network type 9.
  PtlHooks hooks;
  hooks.upload_get_tracker_upload_switch = [] { return true; };
  ptl_set_hooks(&hooks);
  get_global_info().SetNetWorkType(kNetworkTypeWifi);
  OnCaller([] { UploadManager::CreateInstance(); });

  P2spTask* task = Make(nginx_.Url("/slow/t.bin"), "t.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 60, 1)) << "the download did not end";
  uint64_t tracker_bytes = 0;
  OnCaller([&] {
    EXPECT_EQ(task->GetErrorCode(), 0);
    uint64_t speed = 0;
    task->GetDispatcher()->getTransferInfo(RCF_TRACKER, &speed, &tracker_bytes);
  });
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("t.bin"))), Sha256(content));
  EXPECT_GT(tracker_bytes, 0u);
  ASSERT_GE(Sent(22).size(), 1u);

  const std::vector<fake_hub::Request> reports = Sent(53);
  ASSERT_EQ(reports.size(), 1u);
  fake_hub::TrackerReportRequest rep;
  ASSERT_TRUE(fake_hub::ReadTrackerReport(reports[0].plain, &rep));
  ASSERT_EQ(rep.files.size(), 1u);
  EXPECT_EQ(rep.files[0].cid, ids.cid);
  EXPECT_EQ(rep.files[0].gcid, ids.gcid);
  EXPECT_EQ(rep.files[0].fileSize, content.size());
  Drop(task);
  OnCaller([] { UploadManager::ReleaseInstance(); });
}

// Without the switch the task sends no report.
TEST_F(P2spTrackerPeers, NoReportWithoutTheTrackerUploadSwitch) {
  const std::string content = http_fakes::MakeFile(512 * 1024, 78);
  ASSERT_TRUE(nginx_.AddFile("/slow/u.bin", content));
  const ContentIds ids = IdsOf(content);
  ASSERT_TRUE(nginx_.AddFile(http_fakes::TestPeerPath(ids.gcid), content));
  hub_.SetPacketHandler(2021, [=](const fake_hub::Request& r) {
    return FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size()));
  });
  fake_hub::TrackerAnswer answer;
  answer.first = {PeerAt("trackerpeer00001")};
  tracker_hub_.SetPacketHandler(22, [=](const fake_hub::Request& r) {
    return fake_hub::TrackerQueryReply(r, 0, fake_hub::TrackerQueryBody(answer));
  });
  tracker_hub_.SetPacketHandler(53, [](const fake_hub::Request& r) { return FakeHub::ClassicReply(r, 54, 0); });
  get_global_info().SetNetWorkType(kNetworkTypeWifi);
  OnCaller([] { UploadManager::CreateInstance(); });
  P2spTask* task = Make(nginx_.Url("/slow/u.bin"), "u.bin");
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  ASSERT_TRUE(WaitFinished(task, 60, 1));
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("u.bin"))), Sha256(content));
  EXPECT_TRUE(Sent(53).empty());
  Drop(task);
  OnCaller([] { UploadManager::ReleaseInstance(); });
}

}  // namespace
}  // namespace p2sp_test
