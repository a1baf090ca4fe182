// The BitTorrent sub-task's report to the BitTorrent hub at its end, through the fake
// hub: which insert-report cause the hub's ids against the computed ones give, the
// vote forms the control flag asks for, and a finished download's report.
#include <gtest/gtest.h>

#include "fake_hub_reader.h"
#include "xt_sub_task_fixture.h"

namespace xt_sub_test {
namespace {

const std::string kCid(20, 'c'), kGcid(20, 'g'), kBcid(20, 'b');
const std::string kOtherCid(20, 'C'), kOtherGcid(20, 'G');

// The fields of a report packet the rows read.
struct Seen {
  uint16_t command = 0;
  std::string infoHash;
  uint32_t fileIndex = 0;
  uint32_t cause = 0;  // insert report
  uint64_t fileSize = 0;
  std::string cid, gcid, bcid;
  uint32_t level = 0;
  uint64_t btBytes = 0;  // vote
};

Seen Parse(const fake_hub::Request& request) {
  Seen s;
  fake_hub::FieldReader r(request.plain);
  r.Get<uint32_t>();  // version
  r.Get<uint32_t>();  // sequence
  r.Get<uint32_t>();  // body length
  r.Get<uint32_t>();
  r.Get<uint16_t>();
  r.Skip(r.Get<uint32_t>());
  s.command = r.Get<uint16_t>();
  r.Text();  // peer id
  s.infoHash = r.Text();
  s.fileIndex = r.Get<uint32_t>();
  if (s.command == 4003) {
    s.cause = r.Get<uint32_t>();
    s.fileSize = r.Get<uint64_t>();
    s.cid = r.Text();
    s.gcid = r.Text();
    s.level = r.Get<uint32_t>();
    r.Get<uint32_t>();  // block size
    s.bcid = r.Text();
  } else {
    s.fileSize = r.Get<uint64_t>();
    s.cid = r.Text();
    s.gcid = r.Text();
    s.level = r.Get<uint32_t>();
    s.btBytes = r.Get<uint64_t>();
    r.Get<uint64_t>();
    r.Get<uint64_t>();
    s.bcid = r.Text();
  }
  return s;
}

class XtSubTaskReport : public XtSubTaskFixture {
 protected:
  void SetUp() override {
    XtSubTaskFixture::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    for (const char* key : {"report_insert_bt_res", "vote_bt_info"}) {
      SetSetting("server", std::string(key) + "_host", "hub.test");
      SetSetting("server", std::string(key) + "_port", hub_.port());
    }
    hub_.SetPacketHandler(4003, [](const fake_hub::Request& r) { return fake_hub::FakeHub::ExtendedReply(63, r, 4004, 1); });
    hub_.SetPacketHandler(4005, [](const fake_hub::Request& r) { return fake_hub::FakeHub::ExtendedReply(61, r, 4006, 1); });
  }
  // The reports the hub received so far.
  std::vector<Seen> Reports() {
    std::vector<Seen> out;
    for (const fake_hub::Request& r : hub_.Requests())
      if (r.command == 4003 || r.command == 4005)
        out.push_back(Parse(r));
    return out;
  }
  // Waits for the n-th report.
  bool WaitReports(size_t n) {
    return net_test::WaitUntil([&] { return Reports().size() >= n; });
  }
  // File 1 with the hub's ids and control flag; the report of the computed ids. The
  // number of commands handed to the hub clients' manager by the report.
  size_t Report(const std::string& hubCid, uint64_t hubSize, const std::string& hubGcid, const std::string& hubBcid,
                uint32_t flag) {
    XtSubTask* sub = MakeSub(1);
    size_t handed = 0;
    OnCaller([&] {
      sub->SetIndexDirect(hubCid, hubGcid, hubBcid, true, hubSize, 0);
      sub->IndexInfo().setControlFlag(flag);
      const size_t before = HubClientsManager::GetInstance()->DelegatedCount();
      sub->ReportShub(kCid, kGcid, kBcid);
      // At most once per end.
      sub->ReportShub(kCid, kGcid, kBcid);
      handed = HubClientsManager::GetInstance()->DelegatedCount() - before;
    });
    return handed;
  }
};

struct CauseCase {
  const char* name;
  std::string cid;
  int64_t sizeDelta;
  std::string gcid, bcid;
  uint32_t cause;
};
const CauseCase kCauseCases[] = {
    {"no_cid", "", 0, kGcid, kBcid, 1},
    {"size_differs_before_the_cid", kCid, 1, kGcid, kBcid, 32},
    {"size_and_cid_differ", kOtherCid, -1, kGcid, kBcid, 32},
    {"cid_differs", kOtherCid, 0, kGcid, kBcid, 8},
    {"no_gcid", kCid, 0, "", kBcid, 2},
    {"gcid_differs", kCid, 0, kOtherGcid, kBcid, 16},
    {"no_bcid", kCid, 0, kGcid, "", 4},
    {"all_match_with_a_bcid", kCid, 0, kGcid, kBcid, 0},
};
class XtSubTaskCause : public XtSubTaskReport, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(XtSubTaskCause, TheFirstMismatchIsReportedAndAFullMatchNothing) {
  const CauseCase& c = GetParam();
  const size_t handed = Report(c.cid, kSizes[1] + c.sizeDelta, c.gcid, c.bcid, 0);
  if (c.cause == 0) {
    EXPECT_EQ(handed, 0u);
    return;
  }
  EXPECT_EQ(handed, 1u);
  ASSERT_TRUE(WaitReports(1));
  const Seen s = Reports()[0];
  EXPECT_EQ(s.command, 4003);
  EXPECT_EQ(s.cause, c.cause);
  EXPECT_EQ(s.infoHash, infoHash_);
  EXPECT_EQ(s.fileIndex, 1u);
  EXPECT_EQ(s.fileSize, kSizes[1]) << "the torrent's size of the file";
  EXPECT_EQ(s.cid, kCid);
  EXPECT_EQ(s.gcid, kGcid);
  EXPECT_EQ(s.bcid, kBcid);
  EXPECT_EQ(s.level, c.bcid.empty() ? 90u : 10u);
}
INSTANTIATE_TEST_SUITE_P(Table, XtSubTaskCause, ::testing::ValuesIn(kCauseCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct VoteCase {
  const char* name;
  uint32_t flag;
  uint16_t command;
  std::string bcid;
};
const VoteCase kVoteCases[] = {
    {"bits_2_and_1_vote_with_the_bcid", 3, 4005, kBcid},
    {"bit_2_votes_without_it", 2, 4005, ""},
    {"bit_1_alone_reports_the_cause", 1, 4003, kBcid},
};
class XtSubTaskVote : public XtSubTaskReport, public ::testing::WithParamInterface<VoteCase> {};

TEST_P(XtSubTaskVote, TheControlFlagChoosesTheForm) {
  const VoteCase& c = GetParam();
  // The hub has no CID: an insert report would say cause 1.
  EXPECT_EQ(Report("", kSizes[1], "", "", c.flag), 1u);
  ASSERT_TRUE(WaitReports(1));
  const Seen s = Reports()[0];
  EXPECT_EQ(s.command, c.command);
  EXPECT_EQ(s.bcid, c.bcid);
  EXPECT_EQ(s.cid, kCid);
  EXPECT_EQ(s.level, 90u);
  if (c.command == 4003) {
    EXPECT_EQ(s.cause, 1u);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, XtSubTaskVote, ::testing::ValuesIn(kVoteCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(XtSubTaskReport, AFileNotFullyComputedReportsNothing) {
  XtSubTask* sub = MakeSub(1);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  size_t handed = 1;
  OnCaller([&] {
    const size_t before = HubClientsManager::GetInstance()->DelegatedCount();
    sub->TryReportShub();
    handed = HubClientsManager::GetInstance()->DelegatedCount() - before;
  });
  EXPECT_EQ(handed, 0u);
}

TEST_F(XtSubTaskReport, AFinishedDownloadReportsItsComputedIds) {
  LtPeer seed;
  const uint16_t port = StartSeed(seed);
  XtSubTask* sub = MakeSub(1);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  ASSERT_TRUE(Insert(sub, port));
  ASSERT_EQ(WaitNotice(sub), 0) << Error(sub);
  ASSERT_TRUE(WaitReports(1));
  const Seen s = Reports()[0];
  EXPECT_EQ(s.command, 4003);
  EXPECT_EQ(s.cause, 1u) << "the hub had no CID";
  EXPECT_EQ(s.cid.size(), 20u);
  EXPECT_EQ(s.gcid.size(), 20u);
  EXPECT_FALSE(s.bcid.empty());
  // The file is below 61,440 bytes: its CID is the SHA-1 of the whole file.
  EXPECT_EQ(s.cid, p2sp_test::Sha1(p2sp_test::ReadWhole(FilePath(1))));
}

}  // namespace
}  // namespace xt_sub_test
