// The BitTorrent sub-task end to end, the test standing in for the BitTorrent task: a
// libtorrent seed of a three-file torrent (16 KiB pieces, both inner borders crossing
// pieces, the middle file below 61,440 bytes), each file downloaded alone through the
// sub-task's own dispatcher, data manager and piece checking; the start kinds, the
// statistics, the hub's strategy flags and the end without peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "xt_sub_task_fixture.h"

namespace xt_sub_test {
namespace {

class XtSubTaskRows : public XtSubTaskFixture {};

class XtSubTaskEachFile : public XtSubTaskFixture, public ::testing::WithParamInterface<int> {};

TEST_P(XtSubTaskEachFile, DownloadsItsFileExactlyVerifyingEveryPieceItTouches) {
  const int index = GetParam();
  LtPeer seed;
  const uint16_t port = StartSeed(seed);
  ASSERT_NE(port, 0);
  XtSubTask* sub = MakeSub(index);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  ASSERT_TRUE(Insert(sub, port));
  ASSERT_EQ(WaitNotice(sub), 0) << "finished with " << Error(sub);
  EXPECT_EQ(Status(sub), ZV_TASK_STATUS_SUCCESS);
  ASSERT_EQ(events_.finishedBeforeNotice.size(), 1u);
  EXPECT_TRUE(events_.finishedBeforeNotice[0]) << "the notice is posted, not called inside the finish";
  EXPECT_EQ(FileSha256(FilePath(index)), SeedSha256(index));
  EXPECT_EQ(std::filesystem::file_size(FilePath(index)), kSizes[index]);
  // Every piece the file touches was verified by its hash, the crossing ones with the
  // neighbours' bytes held in memory: those files were never created.
  const uint64_t pieces = LastPiece(index) - FirstPiece(index) + 1;
  EXPECT_EQ(Figure(sub, "CommonPieceCheckSuccessCount") + Figure(sub, "CrossFilePieceCheckSuccessCount"), pieces);
  EXPECT_GT(Figure(sub, "CrossFilePieceCheckSuccessCount"), 0u);
  for (int other = 0; other < 3; ++other) {
    if (other != index) {
      EXPECT_FALSE(std::filesystem::exists(FilePath(other))) << kNames[other];
    }
  }
  // The seed's bytes came through the tracker class.
  EXPECT_EQ(Figure(sub, "BtTrackerResInsertCount"), 1u);
  EXPECT_EQ(Figure(sub, "BtTrackerResUseCount"), 1u);
  OnCaller([&] {
    TAG_ZV_TASK_INFO_EX info;
    ASSERT_EQ(sub->GetTaskInfo(&info), ZV_SUCCESS);
    EXPECT_GE(info.originBytes, kSizes[index]) << "the origin pair is the BitTorrent peers'";
    EXPECT_EQ(sub->GetDownloadBytesByResource(XtSubTask::kBtClasses), info.originBytes);
    std::set<std::string> banned;
    sub->GetBannedBtResList(banned);
    EXPECT_TRUE(banned.empty());
  });
}
INSTANTIATE_TEST_SUITE_P(Files, XtSubTaskEachFile, ::testing::Values(0, 1, 2),
                         [](const auto& i) { return std::string(kNames[i.param]).substr(0, 1); });

TEST_F(XtSubTaskRows, AContinueWithoutARecordStartsNewAndNamesTheFileByInfoHashAndIndex) {
  XtSubTask* sub = MakeSub(2);
  OnCaller([&] { EXPECT_EQ(sub->GetCreateMode(), static_cast<uint32_t>(ZV_CREATE_TASK_MODE_CONTINUE)); });
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  uint32_t id = 0;
  OnCaller([&] {
    EXPECT_EQ(sub->GetCreateMode(), static_cast<uint32_t>(ZV_CREATE_TASK_MODE_NEW));
    id = sub->GetReportId();
    // The dispatcher works in the file's torrent positions from the start on.
    EXPECT_EQ(sub->GetDispatcher()->Info().fileOffset, OffsetOf(2));
    EXPECT_EQ(sub->GetDispatcher()->StrategyType(), DOWNLOAD_STRATEGY_BT_SUB_TASK);
    // The "bt://" URL builds no origin.
    EXPECT_EQ(sub->GetDispatcher()->getOriginRes(true), nullptr);
  });
  const FakeStat::Record r = stat_.ById(static_cast<int32_t>(id));
  EXPECT_EQ(r.texts.at("Mode"), "new");
  std::string hex = files_.InfoHashHex();
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(r.texts.at("Url"), hex + ".2");
  ASSERT_EQ(hex.size(), 40u);
  // The keys of the sub-task are registered with the single-file task's.
  for (const char* key : {"BtTrackerResInsertCount", "CrossFilePieceCheckSuccessCount", "DHTResInsertCnt",
                          "PEXPipeRecvCnt", "BTSwitch"})
    EXPECT_EQ(r.values.count(key), 1u) << key;
}

TEST_F(XtSubTaskRows, AContinueWithARecordResumes) {
  LtPeer seed;
  const uint16_t port = StartSeed(seed);
  XtSubTask* first = MakeSub(1);
  ASSERT_EQ(Start(first), ZV_SUCCESS);
  ASSERT_TRUE(Insert(first, port));
  // Stopped once something is written, its record saved.
  ASSERT_TRUE(RunUntil([&] { return WrittenOf(first) > 0 || first->IsTaskFinished(); }));
  OnCaller([&] {
    running_.clear();
    first->StopTask(0);
  });
  ASSERT_TRUE(RunUntil([&] { return !first->GetDataManager()->GetDownloadFile().IsSaving(); }));
  Drop(first);
  ASSERT_TRUE(p2sp_test::Exists(DownloadFile::GetConfigName(FilePath(1))));
  XtSubTask* again = MakeSub(1);
  ASSERT_EQ(Start(again), ZV_SUCCESS);
  OnCaller([&] { EXPECT_EQ(again->GetCreateMode(), static_cast<uint32_t>(ZV_CREATE_TASK_MODE_CONTINUE)); });
  ASSERT_TRUE(Insert(again, port));
  ASSERT_EQ(WaitNotice(again), 0) << Error(again);
  EXPECT_EQ(FileSha256(FilePath(1)), SeedSha256(1));
}

TEST_F(XtSubTaskRows, WithoutPeersItEndsByTheDispatchersTimeOutAndNotSooner) {
  // The floors of the dispatcher's time-outs hold whatever the settings say.
  SetSetting("download_dispacher", "no_pipe_timeout_sec_for_bt", 1);
  SetSetting("download_dispacher", "no_recv_data_timeout_sec_for_bt", 1);
  XtSubTask* sub = MakeSub(0);
  uint64_t started = 0;
  OnCaller([&] { started = clock_.NowMs(); });
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  uint64_t ended = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        if (sub->IsTaskFinished() && ended == 0)
          ended = clock_.NowMs();
        return ended != 0;
      },
      240, 1000));
  const int32_t code = WaitNotice(sub);
  EXPECT_TRUE(code == P2SP_ERR_NO_PIPE || code == P2SP_ERR_NO_DATA) << code;
  // The shortest of the two time-outs: 288 s without a pipe.
  EXPECT_GE(ended - started, 288000u);
}

TEST_F(XtSubTaskRows, PeersGoInAsTheClassTheyCameFromAndTheListsNameThem) {
  XtSubTask* sub = MakeSub(2);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  // Ports nobody listens on: the peers stay in use until their pipes fail.
  ASSERT_TRUE(Insert(sub, 9, RCF_BT_DHT));
  ASSERT_TRUE(Insert(sub, 11, RCF_BT_PEX));
  ASSERT_TRUE(Insert(sub, 13, RCF_BT_TRACKER));
  EXPECT_FALSE(Insert(sub, 13, RCF_BT_TRACKER)) << "the same peer twice";
  EXPECT_EQ(Figure(sub, "DHTResInsertCnt"), 1u);
  EXPECT_EQ(Figure(sub, "PEXResInsertCnt"), 1u);
  EXPECT_EQ(Figure(sub, "BtTrackerResInsertCount"), 1u);
  OnCaller([&] {
    std::set<std::string> using_;
    sub->GetUsingBtResList(using_);
    EXPECT_EQ(using_, (std::set<std::string>{PeerId(9), PeerId(11), PeerId(13)}));
    std::vector<IResource*> peers;
    sub->GetDispatcher()->Resources().getResource(static_cast<ResComeFrom>(XtSubTask::kBtClasses), &peers, false);
    for (IResource* r : peers) {
      EXPECT_EQ(r->m_discardKey, XtSubTask::kBtSpecialType);
      EXPECT_EQ(r->m_taskId, sub->GetReportId());
    }
    EXPECT_TRUE(sub->AbandonBtResource(PeerId(11)));
    using_.clear();
    sub->GetUsingBtResList(using_);
    EXPECT_EQ(using_, (std::set<std::string>{PeerId(9), PeerId(13)}));
    std::set<std::string> abandoned;
    sub->GetAbandonBtResList(abandoned);
    EXPECT_EQ(abandoned, (std::set<std::string>{PeerId(11)}));
  });
}

TEST_F(XtSubTaskRows, StrategyFlagOneDropsAndRefusesThePeersAndKeepsOtherSources) {
  XtSubTask* sub = MakeSub(2);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  ASSERT_TRUE(Insert(sub, 9, RCF_BT_DHT));
  ASSERT_TRUE(Insert(sub, 13, RCF_BT_TRACKER));
  OnCaller([&] {
    EXPECT_EQ(sub->AddServerResource("http://127.0.0.1:9/c.bin", "", "", 0, RES_USE_STRATEGY{}, 0), ZV_SUCCESS);
    EXPECT_TRUE(sub->SetDownloadStrategy(1, 0));
    EXPECT_TRUE(sub->IsForbidByDownloadStrategy());
    std::set<std::string> using_;
    sub->GetUsingBtResList(using_);
    EXPECT_TRUE(using_.empty());
    std::set<std::string> abandoned;
    sub->GetAbandonBtResList(abandoned);
    EXPECT_EQ(abandoned, (std::set<std::string>{PeerId(9), PeerId(13)}));
    EXPECT_FALSE(sub->InsertBtResource(TagBtResourceInfo{"127.0.0.1", 15, RCF_BT_PEX}, &pex_));
    // The server source stays.
    EXPECT_EQ(sub->GetDispatcher()->Resources().ActiveCount(), 1u);
    EXPECT_EQ(sub->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING);
  });
}

struct RestrictCase {
  const char* name;
  uint32_t kind;
  int32_t code;
};
const RestrictCase kRestrictCases[] = {
    {"kind_2", 2, 111152}, {"kind_4", 4, 111154}, {"kind_6", 6, 111156},
    {"kind_9_any_other", 9, 111151}, {"kind_0", 0, 111151},
};
class XtSubTaskRestricted : public XtSubTaskFixture, public ::testing::WithParamInterface<RestrictCase> {};

TEST_P(XtSubTaskRestricted, AllThreeFlagsEndTheFileWithTheRestrictionCode) {
  XtSubTask* sub = MakeSub(1);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  bool kept = true;
  OnCaller([&] { kept = sub->SetDownloadStrategy(7, GetParam().kind); });
  EXPECT_FALSE(kept);
  EXPECT_EQ(Status(sub), ZV_TASK_STATUS_FAILURE);
  EXPECT_EQ(WaitNotice(sub), GetParam().code);
}
INSTANTIATE_TEST_SUITE_P(Table, XtSubTaskRestricted, ::testing::ValuesIn(kRestrictCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(XtSubTaskRows, TwoFlagsKeepTheFileRunning) {
  XtSubTask* sub = MakeSub(1);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  OnCaller([&] {
    EXPECT_TRUE(sub->SetDownloadStrategy(6, 4));
    EXPECT_EQ(sub->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING);
    EXPECT_TRUE(sub->InsertBtResource(TagBtResourceInfo{"127.0.0.1", 15, RCF_BT_PEX}, &pex_));
  });
}

}  // namespace
}  // namespace xt_sub_test
