// The DCDN managers against the fake DCDN hub: a task's DcdnManger (the host each
// query chooses, what reaches the task and what ends in its statistics) and the
// byte accounts' DcdnAccountsManager on the download thread's wheel with the test's
// clock (the report period, the network type, failures, start errors, batches and
// what an Uninit leaves in the configuration folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "engine/res_query/dcdn/DcdnManger.h"
#include "engine/res_query/transport/HubHttpConnection.h"
#include "fake_dcdn_hub.h"
#include "fsys_temp_dir.h"
#include "hub_test_fixture.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

using fake_hub::FakeHub;

const std::string kCid(20, 'c');
const std::string kGcid(20, 'g');
constexpr uint32_t kReportId = 11;

class DcdnManagersTest : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    const std::string cfg = dir_.path();
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, cfg.c_str(),
                                    static_cast<uint32_t>(cfg.size()), 9);
    get_global_info().SetNetWorkType(9);
    SetSetting("server", "dcdn_host", "dcdn.test");
    SetSetting("server", "dcdn_port", hub_.port());
    SetSetting("server", "dcdn_range_host", "dcdn-range.test");
    SetSetting("server", "dcdn_range_port", rangeHub_.port());
    for (FakeHub* h : {&hub_, &rangeHub_})
      h->SetPacketHandler(91, [this](const fake_hub::Request& r) {
        fake_hub::DcdnQueryRequest q;
        std::lock_guard<std::mutex> lk(lock_);
        if (!fake_hub::ReadDcdnQuery(r.plain, &q))
          return fake_hub::DcdnQueryReply(r, 9, "");
        fake_hub::DcdnQueryAnswer a = answer_;
        a.withRange = q.rangeFlag != 0;
        return fake_hub::DcdnQueryReply(r, queryResult_, fake_hub::DcdnQueryBody(a));
      });
    for (FakeHub* h : {&hub_, &rangeHub_})
      h->SetPacketHandler(93, [this](const fake_hub::Request& r) {
        fake_hub::DcdnUploadRequest u;
        std::lock_guard<std::mutex> lk(lock_);
        const bool ok = fake_hub::ReadDcdnUpload(r.plain, &u);
        if (ok)
          reports_.push_back(u);
        return fake_hub::DcdnUploadReply(r, ok ? reportResult_ : 7);
      });
    answer_.cid = kCid;
    answer_.gcid = kGcid;
    answer_.fileSize = 99;
    answer_.dcdnId = 4242;
    fake_hub::DcdnPeerItem item;
    item.peerId = "dcdn-peer-a";
    item.tcpPort = 8080;
    item.rangeStart = 4096;
    item.rangeLength = 8192;
    answer_.peers = {item};
    OnCaller([] { HubClientsManager::CreateInstance(); });
  }
  void TearDown() override {
    OnCaller([this] {
      accounts_.reset();
      HubClientsManager::ReleaseInstance();
    });
    EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
    get_global_info().SetNetWorkType(GlobalInfo::kNetWorkTypeDefault);
    HubFixture::TearDown();
  }

  std::string File() const { return dir_.path() + "/dcdncost.info"; }
  std::vector<fake_hub::DcdnUploadRequest> Reports() {
    std::lock_guard<std::mutex> lk(lock_);
    return reports_;
  }
  // Waits for the n-th report to be answered and handled.
  bool ReportDone(size_t n) {
    return net_test::WaitUntil([&] {
      bool done = false;
      OnCaller([&] { done = Reports().size() >= n && !accounts_->ReportInFlight(); });
      return done;
    });
  }
  size_t Stored() {
    size_t n = 0;
    OnCaller([&] { n = accounts_->Storage().Size(); });
    return n;
  }
  void MakeAccounts() {
    OnCaller([&] {
      accounts_ = std::make_unique<DcdnAccountsManager>();
      accounts_->Init();
    });
  }
  void Add(const std::string& peer, uint64_t bytes) {
    OnCaller([&] { accounts_->AddPeerBytes(peer, bytes, 7, kGcid); });
  }

  FsysTempDir dir_;
  std::mutex lock_;
  fake_hub::DcdnQueryAnswer answer_;
  uint8_t queryResult_ = 0;
  uint8_t reportResult_ = 0;
  std::vector<fake_hub::DcdnUploadRequest> reports_;
  std::unique_ptr<DcdnAccountsManager> accounts_;
  FakeHub hub_;
  FakeHub rangeHub_;
};

// ---- DcdnManger ----

struct Task : DcdnEvent {
  void QueryDcdnCallBack(int32_t result, const std::vector<P2PResourceInfo>& p, const std::string& g, uint64_t s,
                         uint64_t id) override {
    ++calls;
    code = result;
    peers = p;
    gcid = g;
    size = s;
    dcdnId = id;
  }
  int calls = 0, code = -1;
  std::vector<P2PResourceInfo> peers;
  std::string gcid;
  uint64_t size = 0, dcdnId = 0;
};

DcdnPeerQueryParam TaskParam() {
  DcdnPeerQueryParam p;
  p.cid = kCid;
  p.gcid = kGcid;
  p.fileSize = 1 << 24;
  p.typeCode = "";
  p.account1 = "a1";
  p.url = "http://origin.test/f";
  p.fileName = "f.bin";
  return p;
}

struct QueryCase {
  const char* name;
  bool range;
  uint8_t result;
  int calls;               // QueryDcdnCallBack calls
  const char* statResult;  // "DcdnQueryResult"
};
class DcdnMangerQuery : public DcdnManagersTest, public ::testing::WithParamInterface<QueryCase> {};
TEST_P(DcdnMangerQuery, TheHostTheTaskAndTheStatistics) {
  const QueryCase& c = GetParam();
  queryResult_ = c.result;
  Task task;
  std::unique_ptr<DcdnManger> manager;
  OnCaller([&] {
    manager = std::make_unique<DcdnManger>(&task, kReportId);
    EXPECT_FALSE(manager->SetQueryRange(1, 0));  // length 0 sets nothing
    if (c.range) {
      EXPECT_TRUE(manager->SetQueryRange(4096, 8192));
    }
    manager->StarQueryDcdn(TaskParam());
    EXPECT_TRUE(manager->IsQuerying());
  });
  ASSERT_TRUE(net_test::WaitUntil([&] {
    bool done = false;
    OnCaller([&] { done = !manager->IsQuerying(); });
    return done;
  }));
  FakeHub& asked = c.range ? rangeHub_ : hub_;
  FakeHub& other = c.range ? hub_ : rangeHub_;
  ASSERT_EQ(asked.Requests().size(), 1u);
  EXPECT_EQ(other.Requests().size(), 0u);
  fake_hub::DcdnQueryRequest q;
  ASSERT_TRUE(fake_hub::ReadDcdnQuery(asked.Requests()[0].plain, &q));
  EXPECT_EQ(q.typeCode, "17");  // an empty type code becomes "17"
  EXPECT_EQ(q.texts[0], "a1");
  EXPECT_EQ(q.texts[3], "http://origin.test/f");
  EXPECT_EQ(q.texts[4], "f.bin");
  EXPECT_EQ(q.rangeFlag, c.range ? 1 : 0);
  EXPECT_EQ(q.rangeStart, c.range ? 4096u : 0u);
  OnCaller([&] {
    EXPECT_EQ(task.calls, c.calls);
    if (c.calls > 0) {
      EXPECT_EQ(task.code, 0);
      ASSERT_EQ(task.peers.size(), 1u);
      EXPECT_EQ(task.peers[0].peerId, "dcdn-peer-a");
      EXPECT_EQ(task.peers[0].value1, c.range ? 4096u : 0u);
      EXPECT_EQ(task.peers[0].value2, c.range ? 8192u : 0u);
      // GCID and size are the task's own, not the hub's.
      EXPECT_EQ(task.gcid, kGcid);
      EXPECT_EQ(task.size, 1u << 24);
      EXPECT_EQ(task.dcdnId, 4242u);
    }
    manager.reset();
  });
  FakeStat::Record r = stat_.ById(kReportId);
  EXPECT_EQ(r.texts["QueryDcdnHost"], c.range ? "dcdn-range.test" : "dcdn.test");
  EXPECT_EQ(r.texts["DcdnHasQuery"], "1");
  EXPECT_EQ(r.texts["DcdnQueryResult"], c.statResult);
  const std::string cost = r.texts["DcdnQueryCost"];
  EXPECT_FALSE(cost.empty());
  EXPECT_EQ(cost.find_first_not_of("0123456789"), std::string::npos) << cost;
}
INSTANTIATE_TEST_SUITE_P(Table, DcdnMangerQuery,
                         ::testing::Values(QueryCase{"WholeFile", false, 0, 1, "1"},
                                           QueryCase{"ARange", true, 0, 1, "1"},
                                           QueryCase{"Result1ReachesNoTask", false, 1, 0, "2"},
                                           QueryCase{"RangeResult5", true, 5, 0, "6"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DcdnManagersTest, AManagerDestroyedWhileAskingHearsNothing) {
  hub_.fault = fake_hub::Fault::kSilent;
  Task task;
  std::unique_ptr<DcdnManger> manager;
  OnCaller([&] {
    manager = std::make_unique<DcdnManger>(&task, kReportId);
    manager->StarQueryDcdn(TaskParam());
  });
  ASSERT_TRUE(hub_.WaitForRequests(1));
  OnCaller([&] { manager.reset(); });
  // The query's connection goes with it; the task is never called.
  EXPECT_TRUE(net_test::WaitUntil([] { return HubHttpConnection::LiveCount() == 0; }));
  OnCaller([&] { EXPECT_EQ(task.calls, 0); });
}

// ---- DcdnAccountsManager ----

TEST_F(DcdnManagersTest, ReportsEverySixtySeconds) {
  MakeAccounts();
  Add("peer-a", 100);
  Add("peer-a", 0);                                                       // ignored
  OnCaller([&] { accounts_->AddPeerBytes("peer-x", 5, 1, std::string(19, 'g')); });  // not a GCID
  Advance(59000);
  EXPECT_EQ(hub_.Requests().size(), 0u);
  Advance(1100);
  ASSERT_TRUE(ReportDone(1));
  std::vector<fake_hub::DcdnUploadRequest> r = Reports();
  EXPECT_EQ(fake_hub::DcdnUploadBytes(r[0]), (std::map<std::string, uint64_t>{{"peer-a", 100}}));
  EXPECT_EQ(r[0].records[0].p2pId, 7u);
  EXPECT_EQ(r[0].records[0].gcid, kGcid);
  EXPECT_EQ(Stored(), 0u);
  Add("peer-b", 50);
  Advance(60100);
  ASSERT_TRUE(ReportDone(2));
  r = Reports();
  EXPECT_EQ(fake_hub::DcdnUploadBytes(r[1]), (std::map<std::string, uint64_t>{{"peer-b", 50}}));
  // Nothing waits: a period without records sends nothing.
  Advance(60100);
  OnCaller([] {});
  EXPECT_EQ(hub_.Requests().size(), 2u);
}

TEST_F(DcdnManagersTest, AnotherNetworkTypeSendsNothingHoweverMuchWaits) {
  get_global_info().SetNetWorkType(5);
  MakeAccounts();
  for (int i = 0; i < 600; ++i)
    Add("peer-" + std::to_string(i), 1000);
  Advance(180000);
  OnCaller([&] { accounts_->Report(); });
  EXPECT_EQ(hub_.Requests().size(), 0u);
  EXPECT_EQ(Stored(), 600u);
  // Once the type is 9 the next period reports.
  get_global_info().SetNetWorkType(9);
  Advance(60100);
  ASSERT_TRUE(ReportDone(1));
}

TEST_F(DcdnManagersTest, AFailedReportKeepsTheRecordsForTheNextPeriod) {
  reportResult_ = 3;
  MakeAccounts();
  Add("peer-a", 100);
  OnCaller([&] { accounts_->Report(); });
  ASSERT_TRUE(ReportDone(1));
  EXPECT_EQ(Stored(), 1u);
  reportResult_ = 0;
  Add("peer-a", 20);
  Advance(60100);
  ASSERT_TRUE(ReportDone(2));
  EXPECT_EQ(fake_hub::DcdnUploadBytes(Reports()[1]), (std::map<std::string, uint64_t>{{"peer-a", 120}}));
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(DcdnManagersTest, AReportThatDoesNotStartPutsTheRecordsBackAtOnce) {
  SetSetting("server", "dcdn_port", 0);  // no transport for port 0
  MakeAccounts();
  Add("peer-a", 100);
  OnCaller([&] {
    accounts_->Report();
    EXPECT_FALSE(accounts_->ReportInFlight());
    EXPECT_TRUE(accounts_->Sending().empty());
    EXPECT_EQ(accounts_->Storage().Size(), 1u);
  });
}

TEST_F(DcdnManagersTest, ABatchOfZeroBytesIsNotReportedAndGoesBack) {
  DownBytesRecordMap zero;
  zero["peer-a"] = DownBytesRecord{0, 1, kGcid};
  zero["peer-b"] = DownBytesRecord{0, 2, kGcid};
  {
    std::ofstream f(File(), std::ios::binary);
    f << DcdnAccountsStorage::PackContents(zero);
  }
  MakeAccounts();
  EXPECT_EQ(Stored(), 2u);
  OnCaller([&] {
    DcdnAccountsReport report;
    EXPECT_EQ(report.Report(zero, nullptr), -1);
    accounts_->Report();
    EXPECT_FALSE(accounts_->ReportInFlight());
  });
  EXPECT_EQ(Stored(), 2u);
  EXPECT_EQ(hub_.Requests().size(), 0u);
}

TEST_F(DcdnManagersTest, MoreThanABatchGoesOverTwoPeriods) {
  MakeAccounts();
  for (int i = 0; i < 513; ++i) {
    char id[16];
    std::snprintf(id, sizeof(id), "peer-%04d", i);
    Add(id, 1);
  }
  Advance(60100);
  ASSERT_TRUE(ReportDone(1));
  EXPECT_EQ(Reports()[0].records.size(), 512u);
  EXPECT_EQ(Reports()[0].records[0].peerId.substr(0, 9), "peer-0000");
  EXPECT_EQ(Stored(), 1u);
  Advance(60100);
  ASSERT_TRUE(ReportDone(2));
  ASSERT_EQ(Reports()[1].records.size(), 1u);
  EXPECT_EQ(Reports()[1].records[0].peerId.substr(0, 9), "peer-0512");
}

// An engine stop while a report is in flight: its records go back into the storage
// and into the file; the next start loads and reports them.
TEST_F(DcdnManagersTest, UninitWithAReportInFlightSavesItsRecordsForTheNextStart) {
  hub_.fault = fake_hub::Fault::kSilent;
  MakeAccounts();
  Add("peer-a", 100);
  Add("peer-b", 5);
  OnCaller([&] {
    accounts_->Report();
    EXPECT_TRUE(accounts_->ReportInFlight());
    EXPECT_EQ(accounts_->ReportingBytes(), 105u);
    accounts_->Uninit();
    EXPECT_TRUE(accounts_->Sending().empty());
    EXPECT_FALSE(accounts_->ReportTimerArmed());
    EXPECT_EQ(accounts_->Storage().Size(), 0u);  // written out
  });
  ASSERT_TRUE(std::filesystem::exists(File()));
  // The next start, a manager of a new process, reports to a hub that answers (the
  // silent one still holds the first report, which the old manager hands over).
  SetSetting("server", "dcdn_port", rangeHub_.port());
  std::unique_ptr<DcdnAccountsManager> next;
  OnCaller([&] {
    accounts_.reset();
    next = std::make_unique<DcdnAccountsManager>();
    next->Init();
    EXPECT_EQ(next->Storage().Size(), 2u);
    next->Report();
    accounts_ = std::move(next);
  });
  ASSERT_TRUE(ReportDone(1));
  EXPECT_EQ(fake_hub::DcdnUploadBytes(Reports().back()),
            (std::map<std::string, uint64_t>{{"peer-a", 100}, {"peer-b", 5}}));
  OnCaller([&] { accounts_->Uninit(); });
  // Nothing left to keep: no file.
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(DcdnManagersTest, InitAndUninitEachRunOnce) {
  MakeAccounts();
  Add("peer-a", 100);
  OnCaller([&] {
    accounts_->Init();  // a second Init does not reload over the records
    EXPECT_EQ(accounts_->Storage().Size(), 1u);
    accounts_->Uninit();
    EXPECT_FALSE(accounts_->IsInitialised());
  });
  ASSERT_TRUE(std::filesystem::exists(File()));
  OnCaller([&] {
    accounts_->Uninit();  // a second Uninit saves nothing over the file
  });
  EXPECT_TRUE(std::filesystem::exists(File()));
}

}  // namespace
