// What a single-file task tells the report hub after a download from a real nginx:
// the insert report (with the flag word that says why), the URL vote the index hub
// asks for, or nothing, by how the index answered, the file's kind and size, the
// masks and the switch, and how the task ended. The fake hub is index hub and report
// hub; no report carries the URL's userinfo.
#include <gtest/gtest.h>

#include "FakeHub.h"
#include "TestFiles.h"
#include "engine/res_query/query_cmds/ProtocolReports.h"
#include "p2sp/p2sp_fixture.h"

namespace p2sp_test {
namespace {

using fake_hub::FakeHub;
using http_fakes::NginxOptions;

// The fields of an insert report's body the tests read.
struct InsertReport {
  std::string url, suffix, cid, gcid, bcid;
  uint64_t size = 0;
  uint32_t level = 0, blockSize = 0, noOriginData = 0, cause = 0;
};

// The body of a recorded request, past the packet head and the command.
fake_hub::FieldReader BodyOf(const fake_hub::Request& r) {
  fake_hub::FieldReader f(r.plain);
  f.Skip(12 + 6);
  f.Skip(f.Get<uint32_t>());
  f.Get<uint16_t>();
  return f;
}

InsertReport ReadInsert(const fake_hub::Request& r) {
  fake_hub::FieldReader f = BodyOf(r);
  InsertReport out;
  f.Text();  // peer id
  out.url = f.Text();
  f.Get<uint32_t>();
  f.Text();  // referrer
  f.Get<uint32_t>();
  f.Text();  // redirect
  f.Get<uint32_t>();
  out.size = f.Get<uint64_t>();
  out.cid = f.Text();
  out.gcid = f.Text();
  out.level = f.Get<uint32_t>();
  out.blockSize = f.Get<uint32_t>();
  out.bcid = f.Text();
  out.suffix = f.Text();
  out.noOriginData = f.Get<uint32_t>();
  f.Get<uint8_t>();
  f.Get<uint32_t>();
  f.Get<uint32_t>();
  out.cause = f.Get<uint32_t>();
  EXPECT_TRUE(f.ok());
  return out;
}

// How the index hub answers the query by URL.
enum class Hub { kNoRecord, kIdentity, kVote, kNoBcid, kNoSuffix, kWrongDigests };
// How the task ends.
enum class End { kComplete, kUserStop, kFailedAfterData };

struct ReportCase {
  const char* name;
  uint64_t size;
  const char* file;  // the served and the target name
  Hub hub;
  End end;
  uint32_t allowed;   // SetAllowUseResource
  bool reportSwitch;  // "report_insert_res"/"switch"
  // What the report hub hears:
  bool insert, vote;
  uint32_t cause;  // the insert report's flag word
  uint32_t level;
  bool bcid;  // the insert report carries the block digests
};

class P2spReports : public NginxTaskFixture, public ::testing::WithParamInterface<ReportCase> {
 protected:
  NginxOptions NginxSetup() override {
    NginxOptions options;
    // Slow enough (with one pipe, below) that the index hub has answered long before
    // the file is complete.
    options.locations = {{.path = "/slow/", .limitRate = "4m", .directives = {"sendfile_max_chunk 64k;"}}};
    return options;
  }
  void SetUp() override {
    NginxTaskFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    SetSetting("origin", "origin_max_pipe_count", 1);
    hub_.SetPacketHandler(ProtocolReportInsertRes::kCommand, [](const fake_hub::Request& r) {
      return FakeHub::ExtendedReply(63, r, ProtocolReportInsertRes::kReplyCommand, 1, "");
    });
    hub_.SetPacketHandler(ProtocolVoteUrlInfo::kCommand, [](const fake_hub::Request& r) {
      return FakeHub::ExtendedReply(63, r, ProtocolVoteUrlInfo::kReplyCommand, 0, FakeHub::U32(3));
    });
  }
  std::vector<fake_hub::Request> Sent(uint16_t command) {
    std::vector<fake_hub::Request> out;
    for (const fake_hub::Request& r : hub_.Requests())
      if (r.command == command)
        out.push_back(r);
    return out;
  }
  // Every report handed to the hub clients' manager has had its answer.
  bool ReportsDone() {
    return RunUntil([] { return HubClientsManager::GetInstance()->DelegatedCount() == 0; }, 20, 5);
  }
};

TEST_P(P2spReports, GoOutOnlyAfterASuccessAndSayWhy) {
  const ReportCase& c = GetParam();
  const std::string content = http_fakes::MakeFile(c.size, 41);
  const std::string path = std::string("/slow/") + c.file;
  ASSERT_TRUE(nginx_.AddFile(path, content));
  const ContentIds ids = IdsOf(content);
  if (c.hub != Hub::kNoRecord) {
    // Digests of another file of the same size: every block of the origin fails.
    const ContentIds hubIds = c.hub == Hub::kWrongDigests ? IdsOf(http_fakes::MakeFile(c.size, 42)) : ids;
    IndexBodyOptions o;
    o.controlFlag = c.hub == Hub::kVote ? 2 : 0;
    o.bcid = c.hub != Hub::kNoBcid;
    o.suffix = c.hub == Hub::kNoSuffix ? "" : "bin";
    hub_.SetPacketHandler(2021, [=](const fake_hub::Request& r) {
      return FakeHub::ExtendedReply(63, r, 2022, 1, IndexBody(hubIds, content.size(), o));
    });
  }
  if (!c.reportSwitch)
    SetSetting("report_insert_res", "switch", false);
  // The URL's userinfo must reach no report.
  std::string url = nginx_.Url(path);
  url.insert(url.find("//") + 2, "user:secret@");
  P2spTask* task = Make(url, c.file, ZV_CREATE_TASK_MODE_NEW, [&](P2spTask& t) { t.SetAllowUseResource(c.allowed); });
  OnCaller([&] { EXPECT_EQ(task->StartTask(), ZV_SUCCESS); });
  switch (c.end) {
    case End::kComplete:
      ASSERT_TRUE(WaitFinished(task)) << "the download did not end";
      EXPECT_EQ(Status(task), ZV_TASK_STATUS_SUCCESS);
      EXPECT_EQ(Sha256(ReadWhole(Path(c.file))), Sha256(content));
      break;
    case End::kUserStop:
      ASSERT_TRUE(RunUntil([&] { return WrittenOf(task) >= content.size() / 2; }));
      OnCaller([&] { EXPECT_EQ(task->StopTask(0), ZV_SUCCESS); });
      break;
    case End::kFailedAfterData:
      ASSERT_TRUE(RunUntil([&] { return WrittenOf(task) > 0; }));
      OnCaller([&] { EXPECT_FALSE(task->SetDownloadStrategy(7, 0)); });
      EXPECT_EQ(Status(task), ZV_TASK_STATUS_FAILURE);
      break;
  }
  ASSERT_TRUE(ReportsDone()) << "a report got no answer";
  const auto inserts = Sent(ProtocolReportInsertRes::kCommand);
  const auto votes = Sent(ProtocolVoteUrlInfo::kCommand);
  ASSERT_EQ(inserts.size(), c.insert ? 1u : 0u);
  ASSERT_EQ(votes.size(), c.vote ? 1u : 0u);
  for (const auto* list : {&inserts, &votes})
    for (const fake_hub::Request& r : *list) EXPECT_EQ(r.plain.find("secret"), std::string::npos);
  if (c.insert) {
    const InsertReport report = ReadInsert(inserts[0]);
    EXPECT_EQ(report.url, nginx_.Url(path));
    EXPECT_EQ(report.size, content.size());
    // The identity computed from the data, whatever the hub said.
    EXPECT_EQ(report.cid, ids.cid);
    EXPECT_EQ(report.gcid, ids.gcid);
    EXPECT_EQ(report.bcid, c.bcid ? ids.bcid : std::string());
    EXPECT_EQ(report.blockSize, DownloadFile::GetBlockSizeFromFileSize(content.size()));
    EXPECT_EQ(report.cause, c.cause);
    EXPECT_EQ(report.level, c.level);
    EXPECT_EQ(report.noOriginData, 0u) << "the origin delivered";
  }
  if (c.vote) {
    fake_hub::FieldReader f = BodyOf(votes[0]);
    f.Text();  // peer id
    EXPECT_EQ(f.Text(), nginx_.Url(path));
    f.Get<uint32_t>();
    EXPECT_EQ(f.Get<uint64_t>(), content.size());
    EXPECT_EQ(f.Text(), ids.cid);
    EXPECT_EQ(f.Text(), ids.gcid);
    EXPECT_EQ(f.Get<uint32_t>(), c.level);
  }
}

constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kAll = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    All, P2spReports,
    ::testing::Values(
        // The index knows no digests: the report gives the hub the identity (flag 2).
        ReportCase{"NoRecord", kMiB, "a.bin", Hub::kNoRecord, End::kComplete, kAll, true, true, false, 2, 90, false},
        // The hub knew everything: nothing to tell it.
        ReportCase{"HubKnewTheFile", kMiB, "a.bin", Hub::kIdentity, End::kComplete, kAll, true, false, false, 0, 0,
                   false},
        ReportCase{"HubAsksForAVote", kMiB, "a.bin", Hub::kVote, End::kComplete, kAll, true, false, true, 0, 10,
                   false},
        // The hub's answer lacked the digests (flag 8): the report carries them.
        ReportCase{"HubLackedTheDigests", kMiB, "a.bin", Hub::kNoBcid, End::kComplete, kAll, true, true, false, 8 | 2,
                   90, true},
        // The hub's answer lacked the suffix (flag 16); a file without one has none to tell.
        ReportCase{"HubLackedTheSuffix", kMiB, "a.bin", Hub::kNoSuffix, End::kComplete, kAll, true, true, false, 16,
                   10, false},
        ReportCase{"HubLackedTheSuffixOfAFileWithout", kMiB, "afile", Hub::kNoSuffix, End::kComplete, kAll, true,
                   false, false, 0, 0, false},
        // The origin's data failed the hub's digests (flag 4): the task drops them, ends
        // with the origin's file, and reports its identity with the digests it computed.
        ReportCase{"HubsDigestsWrong", kMiB, "a.bin", Hub::kWrongDigests, End::kComplete, kAll, true, true, false,
                   4 | 2, 90, true},
        ReportCase{"SwitchOff", kMiB, "a.bin", Hub::kNoRecord, End::kComplete, kAll, false, false, false, 0, 0, false},
        // An origin-only task asks the index nothing, yet its finished file is reported.
        ReportCase{"OriginOnly", kMiB, "a.bin", Hub::kNoRecord, End::kComplete, 1, true, true, false, 2, 90, false},
        // A text file of up to 1 MiB is not worth reporting; one byte more is.
        ReportCase{"TextFileAtTheLimit", kMiB, "a.txt", Hub::kNoRecord, End::kComplete, kAll, true, false, false, 0,
                   0, false},
        ReportCase{"TextFileAboveTheLimit", kMiB + 1, "a.txt", Hub::kNoRecord, End::kComplete, kAll, true, true,
                   false, 2, 90, false},
        // Only a success reports.
        ReportCase{"UserStop", 4 * kMiB, "a.bin", Hub::kNoRecord, End::kUserStop, kAll, true, false, false, 0, 0,
                   false},
        ReportCase{"FailedAfterData", 4 * kMiB, "a.bin", Hub::kNoRecord, End::kFailedAfterData, kAll, true, false,
                   false, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2sp_test
