// DCDN end to end: a single-file task with DCDN started downloads from a slow origin
// and from DCDN peers the fake DCDN hub names (test peers served by nginx, each
// offering a part of the slice the task asked for); the DCDN pipe control lets their
// pipes open, the file ends right, and the bytes each peer served are booked for its
// account. The hub refuses the reports at first, so the accounts outlive an engine
// stop in "dcdncost.info" in the configuration folder, and the next start reports
// exactly what each peer served.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestPeer.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "fake_dcdn_hub.h"
#include "p2sp/p2sp_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace p2sp_test {
namespace {

using http_fakes::NginxOptions;

class P2spDcdn : public NginxTaskFixture {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    // The origin is slow, well below the peers together, so that on a loaded machine
    // its pipes have not taken every range before the DCDN answer names the peers; the
    // peers' files (at the root, under the GCID's hex name) are not slow.
    options.locations = {{.path = "/origin/", .limitRate = "32k"}, {.path = "/"}};
    return options;
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    const std::string cfg = cfgDir_.path();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, cfg.c_str(),
                                    static_cast<uint32_t>(cfg.size()), 9);
    get_global_info().SetNetWorkType(9);
    SetSetting("dcdn", "switch", true);
    SetSetting("dcdn", "need_design_range", true);
    for (const char* key : {"dcdn_host", "dcdn_range_host"})
      SetSetting("server", key, "hub.test");
    for (const char* key : {"dcdn_port", "dcdn_range_port"})
      SetSetting("server", key, dcdnHub_.port());
    dcdnHub_.SetPacketHandler(91, [this](const fake_hub::Request& r) { return AnswerQuery(r); });
    dcdnHub_.SetPacketHandler(93, [this](const fake_hub::Request& r) {
      fake_hub::DcdnUploadRequest u;
      std::lock_guard<std::mutex> lk(lock_);
      if (!fake_hub::ReadDcdnUpload(r.plain, &u))
        return fake_hub::DcdnUploadReply(r, 7);
      if (reportResult_ == 0)
        accepted_.push_back(u);
      ++reportsSeen_;
      return fake_hub::DcdnUploadReply(r, reportResult_);
    });
    ResourceFactories f;
    f.p2p = http_fakes::MakeTestPeer;
    ResourceBuilder::SetFactories(&f);
    OnCaller([] {
      DcdnAccountsManager::CreateInstance();
      DcdnAccountsManager::GetInstance()->Init();
    });
  }
  void TearDown() override {
    OnCaller([] { DcdnAccountsManager::ReleaseInstance(); });
    NginxTaskFixture::TearDown();
    ResourceBuilder::SetFactories(nullptr);
    http_fakes::ResetTestPeers();
    get_global_info().SetNetWorkType(GlobalInfo::kNetWorkTypeDefault);
  }

  // Two peers for each slice asked for, each offering one half of it; a query for
  // the whole file gets two peers offering all of it.
  std::string AnswerQuery(const fake_hub::Request& r) {
    fake_hub::DcdnQueryRequest q;
    if (!fake_hub::ReadDcdnQuery(r.plain, &q))
      return fake_hub::DcdnQueryReply(r, 9, "");
    fake_hub::DcdnQueryAnswer a;
    a.cid = q.cid;
    a.gcid = q.gcid;
    a.fileSize = q.fileSize;
    a.withRange = q.rangeFlag != 0;
    a.dcdnId = 555;
    const uint64_t half = q.rangeLength / 2;
    for (int i = 0; i < 2; ++i) {
      fake_hub::DcdnPeerItem p;
      char id[17];
      std::snprintf(id, sizeof(id), "d%08llx-%c", static_cast<unsigned long long>(q.rangeStart), 'a' + i);
      p.peerId = id;
      p.tcpPort = nginx_.port();
      p.rangeStart = q.rangeStart + (i == 0 ? 0 : half);
      p.rangeLength = i == 0 ? half : q.rangeLength - half;
      a.peers.push_back(p);
      std::lock_guard<std::mutex> lk(lock_);
      peers_.insert(id);
    }
    return fake_hub::DcdnQueryReply(r, 0, fake_hub::DcdnQueryBody(a));
  }
  std::set<std::string> Peers() {
    std::lock_guard<std::mutex> lk(lock_);
    return peers_;
  }
  // The bytes each peer served (its pipes handed on), of peers that served any.
  std::map<std::string, uint64_t> Served() {
    std::map<std::string, uint64_t> out;
    for (const std::string& id : Peers())
      if (const uint64_t n = http_fakes::TestPeerDelivered(id))
        out[id] = n;
    return out;
  }
  // Waits until no report is in flight and at least n reached the hub.
  bool ReportsSettled(int n) {
    return RunUntil(
        [&] {
          std::lock_guard<std::mutex> lk(lock_);
          return reportsSeen_ >= n && !DcdnAccountsManager::GetInstance()->ReportInFlight();
        },
        60, 20);
  }
  std::string File() const { return cfgDir_.path() + "/dcdncost.info"; }

  FsysTempDir cfgDir_;
  std::mutex lock_;
  std::set<std::string> peers_;
  uint8_t reportResult_ = 3;
  int reportsSeen_ = 0;
  std::vector<fake_hub::DcdnUploadRequest> accepted_;
  fake_hub::FakeHub dcdnHub_;
};

TEST_F(P2spDcdn, PeersCarryBytesAndTheirAccountsSurviveARestart) {
  const std::string content = http_fakes::MakeFile(10 * 1024 * 1024 + 321, 38);
  const ContentIds ids = IdsOf(content);
  ASSERT_TRUE(nginx_.AddFile("/origin/d.bin", content));
  ASSERT_TRUE(nginx_.AddFile(http_fakes::TestPeerPath(ids.gcid), content));
  hub_.SetPacketHandler(2021, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(ids, content.size()));
  });
  P2spTask* task = Make(nginx_.Url("/origin/d.bin"), "d.bin", ZV_CREATE_TASK_MODE_NEW);
  const std::string account = "account-one";
  OnCaller([&] {
    ASSERT_EQ(task->StartTask(), ZV_SUCCESS);
    TAG_DCDN_PARAM param;
    param.account1 = account.data();
    param.account1Length = static_cast<uint32_t>(account.size());
    EXPECT_EQ(task->StartDcdn(&param, 0), ZV_SUCCESS);
  });
  ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
  EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
  EXPECT_EQ(Sha256(ReadWhole(Path("d.bin"))), Sha256(content));
  ASSERT_TRUE(dcdnHub_.WaitForRequests(1));
  fake_hub::DcdnQueryRequest first;
  ASSERT_TRUE(fake_hub::ReadDcdnQuery(dcdnHub_.Requests()[0].plain, &first));
  EXPECT_EQ(first.gcid, ids.gcid);
  EXPECT_EQ(first.texts[0], account);
  EXPECT_EQ(first.rangeFlag, 1);
  const std::map<std::string, uint64_t> served = Served();
  uint64_t total = 0;
  for (const auto& [id, n] : served)
    total += n;
  EXPECT_GT(total, 0u) << "no DCDN peer carried a byte; peers " << Peers().size() << ", dropped "
                        << stat_.Value("P2spTaskStat", "AbandonDcdnResCount");

  // The period's report is refused: every record stays.
  const int before = [&] {
    std::lock_guard<std::mutex> lk(lock_);
    return reportsSeen_;
  }();
  Advance(DcdnAccountsManager::kReportIntervalMs + 1000);
  ASSERT_TRUE(ReportsSettled(before + 1));
  std::map<std::string, uint64_t> booked;
  OnCaller([&] {
    for (const auto& [id, r] : DcdnAccountsManager::GetInstance()->Storage().Records())
      booked[id] = r.bytes;
  });
  EXPECT_EQ(booked, served);

  // An engine stop writes them to the configuration folder.
  OnCaller([&] {
    ReleaseTasks();
    DcdnAccountsManager::GetInstance()->Uninit();
  });
  ASSERT_TRUE(std::filesystem::exists(File()));
  DcdnAccountsStorage onDisk(File());
  ASSERT_TRUE(onDisk.Load());
  EXPECT_EQ(onDisk.Size(), served.size());

  // The next start loads and reports them; the hub now takes them.
  {
    std::lock_guard<std::mutex> lk(lock_);
    reportResult_ = 0;
  }
  OnCaller([] {
    DcdnAccountsManager::ReleaseInstance();
    DcdnAccountsManager::CreateInstance();
    DcdnAccountsManager::GetInstance()->Init();
  });
  const int seen = [&] {
    std::lock_guard<std::mutex> lk(lock_);
    return reportsSeen_;
  }();
  Advance(DcdnAccountsManager::kReportIntervalMs + 1000);
  ASSERT_TRUE(ReportsSettled(seen + 1));
  std::map<std::string, uint64_t> reported;
  {
    std::lock_guard<std::mutex> lk(lock_);
    for (const fake_hub::DcdnUploadRequest& u : accepted_)
      for (const auto& [id, n] : fake_hub::DcdnUploadBytes(u))
        reported[id] += n;
  }
  EXPECT_EQ(reported, served);
  OnCaller([] { EXPECT_EQ(DcdnAccountsManager::GetInstance()->Storage().Size(), 0u); });
}

}  // namespace
}  // namespace p2sp_test
