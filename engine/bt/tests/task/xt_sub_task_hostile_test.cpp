// The BitTorrent sub-task against a peer that serves wrong bytes for its pieces (the
// hostile peer, over the same torrent as the libtorrent seed): beside the seed the bad
// pieces are found, fetched again and the peer is banned, the file exact; alone it
// never makes the file succeed, and the sub-task ends by the dispatcher's time-out.
// Also one commit of a real pipe across the file's start, split by the data manager.
#include <gtest/gtest.h>

#include <set>

#include "engine/bt/resource/BtResource.h"
#include "engine/http_sources/model/IDataPipeEvents.h"
#include "xt_sub_task_fixture.h"

namespace xt_sub_test {
namespace {

// Every piece of the torrent served wrong.
Json::Value AllPiecesCorrupt() {
  Json::Value switches(Json::objectValue);
  for (uint64_t i = 0; i <= (TotalSize() - 1) / kPiece; ++i) switches["corrupt_pieces"].append(Json::UInt64(i));
  return switches;
}

class XtSubTaskHostile : public XtSubTaskFixture {
 protected:
  uint16_t StartHostile(HostilePeer& peer) {
    const uint16_t port = peer.Start(files_.InfoHashHex(), TotalSize(), kPiece, AllPiecesCorrupt());
    EXPECT_NE(port, 0) << peer.error;
    return port;
  }
  uint64_t Received(XtSubTask* sub) {
    RangeQueue q;
    sub->GetDataManager()->GetRecvedRangeQueue(q);
    return q.AllRangeLength();
  }
  std::set<std::string> Banned(XtSubTask* sub) {
    std::set<std::string> out;
    OnCaller([&] { sub->GetBannedBtResList(out); });
    return out;
  }
};

TEST_F(XtSubTaskHostile, BesideASeedTheBadPiecesAreFetchedAgainAndThePeerIsBanned) {
  HostilePeer hostile;
  const uint16_t hostilePort = StartHostile(hostile);
  ASSERT_NE(hostilePort, 0);
  XtSubTask* sub = MakeSub(2);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  ASSERT_TRUE(Insert(sub, hostilePort));
  // The hostile peer serves first; the seed joins once its bytes arrive.
  ASSERT_TRUE(RunUntil([&] { return Received(sub) > 0; }));
  LtPeer seed;
  const uint16_t seedPort = StartSeed(seed, 256 * 1024);
  ASSERT_NE(seedPort, 0);
  ASSERT_TRUE(Insert(sub, seedPort, RCF_BT_DHT));
  ASSERT_EQ(WaitNotice(sub), 0) << Error(sub);
  EXPECT_EQ(FileSha256(FilePath(2)), SeedSha256(2));
  EXPECT_GE(Figure(sub, "CheckErrorNum"), 1u);
  EXPECT_EQ(Banned(sub), (std::set<std::string>{PeerId(hostilePort)}));
  OnCaller([&] {
    std::set<std::string> abandoned;
    sub->GetAbandonBtResList(abandoned);
    EXPECT_EQ(abandoned.count(PeerId(hostilePort)), 1u);
    EXPECT_EQ(abandoned.count(PeerId(seedPort)), 0u);
  });
  const uint64_t pieces = LastPiece(2) - FirstPiece(2) + 1;
  EXPECT_EQ(Figure(sub, "CommonPieceCheckSuccessCount") + Figure(sub, "CrossFilePieceCheckSuccessCount"), pieces);
}

TEST_F(XtSubTaskHostile, AloneItNeverMakesTheFileSucceedAndTheSubTaskEndsByItsTimeOut) {
  SetSetting("download_dispacher", "no_pipe_timeout_sec_for_bt", 1);
  SetSetting("download_dispacher", "no_recv_data_timeout_sec_for_bt", 1);
  HostilePeer hostile;
  const uint16_t port = StartHostile(hostile);
  ASSERT_NE(port, 0);
  XtSubTask* sub = MakeSub(1);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  ASSERT_TRUE(Insert(sub, port));
  // Found out at its first bad piece: it was its only source.
  ASSERT_TRUE(RunUntil([&] {
    std::set<std::string> banned;
    sub->GetBannedBtResList(banned);
    return !banned.empty() || sub->IsTaskFinished();
  }));
  EXPECT_EQ(Banned(sub), (std::set<std::string>{PeerId(port)}));
  OnCaller([&] {
    EXPECT_EQ(sub->GetTaskStatus(), ZV_TASK_STATUS_DOWNLOADING);
    EXPECT_EQ(sub->GetPieceManager()->GetCheckedBtHashRangeList().RangeQueueSize(), 0u);
    // Refused when offered again.
    EXPECT_FALSE(sub->InsertBtResource(TagBtResourceInfo{"127.0.0.1", port, RCF_BT_PEX}, &pex_));
  });
  // Then the dispatcher's time-outs end it, on the test's clock.
  const int32_t code = WaitNotice(sub, 240, 1000);
  EXPECT_TRUE(code == P2SP_ERR_NO_PIPE || code == P2SP_ERR_NO_DATA) << code;
  EXPECT_EQ(Status(sub), ZV_TASK_STATUS_FAILURE);
  OnCaller([&] { EXPECT_EQ(sub->GetPieceManager()->GetCheckedBtHashRangeList().RangeQueueSize(), 0u); });
}

// The dispatcher side of a pipe the test drives itself: it assigns one range (torrent
// positions) when the pipe opens and notes when it is complete.
class OneRangeEvents : public IDataPipeEvents {
 public:
  explicit OneRangeEvents(range r) : m_range(r) {}
  void OnCreatePipe(IDataPipe*) override {}
  void OnOpen(IDataPipe* pipe) override {
    RangeQueue q(m_range);
    pipe->ChangeRanges(&q);
  }
  void OnFailed(IDataPipe*, int32_t code) override { failed = code; }
  void OnFileNotExist(IDataPipe*) override {}
  void OnRecvData(IDataPipe*, const range& block) override { blocks.push_back(block); }
  void OnAllDataRecved(IDataPipe*, const range&) override { done = true; }
  void OnDispatch(IDataPipe*) override {}
  std::vector<range> blocks;
  bool done = false;
  int32_t failed = 0;

 private:
  range m_range;
};

TEST_F(XtSubTaskHostile, ACommitAcrossTheFilesStartIsSplitIntoTheCacheAndTheFile) {
  LtPeer seed;
  const uint16_t port = StartSeed(seed);
  ASSERT_NE(port, 0);
  // File 1 starts 1,696 bytes into piece 6: its head extra range is no multiple of the
  // pipe's 8 KiB buffers, so the buffer holding it runs on into the file's first bytes.
  const uint64_t offset = OffsetOf(1);
  const uint64_t head = offset - FirstPiece(1) * kPiece;
  ASSERT_NE(head % 8192, 0u);
  XtSubTask* sub = MakeSub(1);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  const range assigned(FirstPiece(1) * kPiece, 2 * kPiece);  // pieces 6 and 7, torrent positions
  OneRangeEvents events(assigned);
  std::unique_ptr<BtResource> resource;
  IDataPipe* pipe = nullptr;
  OnCaller([&] {
    resource = std::make_unique<BtResource>(sub, sub, "127.0.0.1", port, static_cast<int64_t>(offset), torrent_.get(),
                                            &pex_);
    ASSERT_EQ(resource->CreateDataPipe(&pipe, &events), 0);
    pipe->Open();
  });
  ASSERT_TRUE(RunUntil([&] { return events.done || events.failed != 0; }));
  ASSERT_EQ(events.failed, 0);
  ASSERT_FALSE(events.blocks.empty());
  // The first commit crosses the file's start.
  EXPECT_EQ(events.blocks.front().pos, assigned.pos);
  EXPECT_GT(events.blocks.front().end(), offset);
  // The part inside is written at file positions; the crossing piece is verified from
  // the cached head and the written part, and the piece after it too.
  const uint64_t inside = assigned.end() - offset;
  ASSERT_TRUE(RunUntil([&] {
    return sub->GetPieceManager()->GetCheckedBtHashRangeList().IsInnerRange(range(0, inside));
  }));
  EXPECT_GE(Figure(sub, "CrossFilePieceCheckSuccessCount"), 1u);
  EXPECT_EQ(Figure(sub, "CheckErrorNum"), 0u);
  OnCaller([&] {
    RangeQueue written;
    sub->GetDataManager()->GetWritedRangeQueue(written);
    EXPECT_TRUE(written.IsInnerRange(range(0, inside))) << written.ToStringLine();
    EXPECT_EQ(written.Bound().end(), inside) << "nothing outside the file was written";
  });
  OnCaller([&] {
    running_.clear();
    sub->StopTask(0);
  });
  ASSERT_TRUE(RunUntil([&] { return !sub->GetDataManager()->GetDownloadFile().IsSaving(); }));
  const std::string bytes = p2sp_test::ReadWhole(FilePath(1));
  ASSERT_GE(bytes.size(), inside);
  const std::vector<uint8_t> expected = HostilePeer::Content(offset, inside);
  EXPECT_EQ(bytes.substr(0, inside), std::string(expected.begin(), expected.end()));
  OnCaller([&] {
    resource->DeleteDataPipe(pipe);
    ReleaseTasks();
    resource.reset();
  });
}

}  // namespace
}  // namespace xt_sub_test
