// The fixture of the BitTorrent sub-task rows: the single-file task's fixture (engine
// threads on the test's clock, settings, statistics fake, the fake hub, the data
// threads) with the BitTorrent module started and registered, a torrent of three files
// whose inner borders both cross pieces (the middle file below 61,440 bytes) made by
// libtorrent over the hostile peer's content, and the test standing in for the
// BitTorrent task: it makes the sub-tasks as that task does, records their finish
// notices, hands them peers and runs their 200 ms tick.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostilePeer.h"
#include "LtPeer.h"
#include "TorrentFiles.h"
#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/data/BtPieceManager.h"
#include "engine/bt/data/BtSubTaskDataManager.h"
#include "engine/bt/resource/BtInputDataPipe.h"
#include "engine/bt/resource/BtPexNode.h"
#include "engine/bt/task/XtSubTask.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTModule.h"
#include "p2sp_fixture.h"
#include "runtime/threads/zvTimer.h"

namespace xt_sub_test {

using p2sp_test::P2spFixture;

constexpr uint64_t kPiece = 16384;
// File 0 ends inside piece 6, file 1 (below 61,440 bytes) inside piece 8; file 2 ends
// the torrent with a short last piece.
constexpr std::array<uint64_t, 3> kSizes = {100000, 40000, 300001};
const char* const kNames[3] = {"a.bin", "b.bin", "c.bin"};

inline uint64_t OffsetOf(int index) {
  uint64_t at = 0;
  for (int i = 0; i < index; ++i) at += kSizes[i];
  return at;
}
inline uint64_t TotalSize() { return OffsetOf(3); }
// The pieces file index touches: [first, last].
inline uint64_t FirstPiece(int index) { return OffsetOf(index) / kPiece; }
inline uint64_t LastPiece(int index) { return (OffsetOf(index) + kSizes.at(index) - 1) / kPiece; }

// What the BitTorrent task hears from its sub-tasks.
class RecordingEvents : public XtSubTaskEvents {
 public:
  void NotifyFinish(XtSubTask* subTask, int32_t code) override {
    // Runs on a later turn than the finish: the sub-task is already finished here.
    finishedBeforeNotice.push_back(subTask->IsTaskFinished());
    notices.emplace_back(subTask, code);
  }
  std::vector<std::pair<XtSubTask*, int32_t>> notices;
  std::vector<bool> finishedBeforeNotice;
};

class PexSink : public IBtPexEvent {
 public:
  void OnBtPexNotify(IDataPipe*, const std::list<BtPexNode>&) override {}
};

class XtSubTaskFixture : public P2spFixture {
 protected:
  static constexpr uint8_t kPeerId[20] = {'-', 'F', 'W', '0', '0', '0', '1', '-', 's', 'u', 'b',
                                          't', 'a', 's', 'k', 'r', 'o', 'w', 's', '1'};

  void SetUp() override {
    // The registration is read by the download thread: filled before it starts.
    BtRegisterHooks();
    BtInputDataPipe::s_connectTimeoutMs = 600000;  // the wheel runs ahead of real time
    BT::BTModule::s_utpLocalIp = htonl(INADDR_LOOPBACK);
    P2spFixture::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    SetSetting("BT", "max_bt_pipe_count", 10);
    OnCaller([&] {
      BT::BTModule::Init(kPeerId);
      utp_ = BT::BTModule::GetInstance()->UtpContext();
      if (utp_ != nullptr)
        utp_->AddRef();  // held until its socket closed after the module's end
    });
    ASSERT_TRUE(lt_.Running());
    files_.Fill(&HostilePeer::Byte);
    for (int i = 0; i < 3; ++i) files_.Add(kNames[i], kSizes[i]);
    ASSERT_TRUE(files_.Make(lt_, "libtorrent", "v1", kPiece, 1)) << files_.error;
    torrent_ = std::make_unique<Velmoraz>(files_.TorrentPath().c_str());
    ASSERT_TRUE(torrent_->IsLoaded());
    ASSERT_EQ(torrent_->getTotalSize(), TotalSize());
    ASSERT_FALSE(torrent_->hasPadding());
    // The hostile peer's content is laid out in this order.
    ASSERT_EQ(files_.Files().size(), 3u);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(torrent_->getFileSize(i), static_cast<int64_t>(kSizes[i])) << i;
      ASSERT_EQ(torrent_->getFilePosByRealIndex(i), static_cast<int64_t>(OffsetOf(i))) << i;
    }
    infoHash_.assign(reinterpret_cast<const char*>(torrent_->getInfoHash()), 20);
    OnCaller([&] {
      ticker_ = zv_get_thread_timer()->StartTimer(200, 1, &XtSubTaskFixture::OnTick, this, nullptr);
    });
  }
  void TearDown() override {
    OnCaller([&] {
      if (ticker_ != 0)
        zv_get_thread_timer()->CancelTimer(ticker_);
      ticker_ = 0;
      running_.clear();
      ReleaseTasks();
      BT::BTModule::Uninit();
    });
    if (utp_ != nullptr) {
      uint32_t refs = 0;
      net_test::WaitUntil([&] {
        OnCaller([&] { refs = utp_->RefCount(); });
        return refs <= 1;
      });
      OnCaller([&] { utp_->Release(); });
      utp_ = nullptr;
    }
    P2spFixture::TearDown();
    BtClearHooks();
    BtInputDataPipe::s_connectTimeoutMs = BtInputDataPipe::kConnectTimeoutMs;
    BT::BTModule::s_utpLocalIp = 0;
  }

  // The BitTorrent task's 200 ms tick: the periodic step of every running sub-task.
  static void OnTick(uint64_t, void* self, void*) {
    for (XtSubTask* t : static_cast<XtSubTaskFixture*>(self)->running_) t->PeriodGetDownloadingInfo();
  }

  // A sub-task of file index as the BitTorrent task makes it (in folder dir, "" for
  // the fixture's), set up and InitManager run; owned by the fixture.
  XtSubTask* MakeSub(int index, const std::string& dir = "") {
    XtSubTask* sub = nullptr;
    OnCaller([&] {
      auto t = std::make_unique<XtSubTask>(&events_, torrent_.get());
      t->SetTaskId(1000 * 10 + static_cast<uint64_t>(index));
      t->SetFileIndex(index);
      t->SetInfoHash(infoHash_);
      t->SetFileOffset(static_cast<uint64_t>(torrent_->getFilePosByRealIndex(t->GetRealIndex())));
      const Velmoraz::Field pieces = torrent_->getPieceInfo();
      t->SetPieceHashes(pieces.second, static_cast<uint32_t>(pieces.first));
      t->SetPieceLength(torrent_->getPieceLength());
      t->SetUrl("bt://" + files_.InfoHashHex() + "/" + std::to_string(t->GetRealIndex()));
      EXPECT_EQ(t->SetPath((dir.empty() ? dir_.path() : dir) + "/"), ZV_SUCCESS);
      EXPECT_EQ(t->SetFileName(kNames[index]), ZV_SUCCESS);
      t->SetClock(clock_);
      EXPECT_EQ(t->InitManager(), 0);
      t->SetIndexDirect("", "", "", true, kSizes[index], 0);
      sub = t.get();
      tasks_.push_back(std::move(t));
    });
    return sub;
  }
  // Starts the sub-task (the BitTorrent task's step 8) and puts it on the tick.
  int32_t Start(XtSubTask* sub) {
    int32_t rc = -1;
    OnCaller([&] {
      rc = sub->StartTask();
      running_.push_back(sub);
    });
    return rc;
  }
  bool Insert(XtSubTask* sub, uint16_t port, ResComeFrom from = RCF_BT_TRACKER) {
    bool ok = false;
    OnCaller([&] { ok = sub->InsertBtResource(TagBtResourceInfo{"127.0.0.1", port, from}, &pex_); });
    return ok;
  }
  // Runs until the finish notice of sub arrived; its code, or -1 when none came.
  int32_t WaitNotice(XtSubTask* sub, int seconds = 240, uint64_t step_ms = 20) {
    int32_t code = -1;
    RunUntil(
        [&] {
          for (auto& [t, c] : events_.notices)
            if (t == sub) {
              code = c;
              return true;
            }
          return false;
        },
        seconds, step_ms);
    if (code == -1)
      OnCaller([&] { ADD_FAILURE() << "no finish notice; " << Describe(sub); });
    return code;
  }
  // What the sub-task's data side and dispatcher hold, for a failure's message.
  static std::string Describe(XtSubTask* sub) {
    std::string out;
    RangeQueue q;
    if (P2spDataManager* data = sub->GetDataManager()) {
      data->GetRecvedRangeQueue(q);
      out += "received " + q.ToStringLine();
      q.Clear();
      data->GetWritedRangeQueue(q);
      out += " written " + q.ToStringLine();
      q.Clear();
      data->GetCheckedRangeQueue(q);
      out += " checked " + q.ToStringLine();
      q.Clear();
      data->GetUncompleteRangeQueue(q);
      out += " uncomplete " + q.ToStringLine();
      q.Clear();
      data->GetSpecialUncompleteRangeQueue(q);
      out += " special " + q.ToStringLine();
      q.Clear();
      data->GetPriorityUncompleteRangeQueue(q);
      out += " priority " + q.ToStringLine();
      DownloadFile& file = data->GetDownloadFile();
      out += " hashed " + file.GetCalcedRanges().ToStringLine() + " gcid " +
             std::to_string(file.GetCalcedGcid().size()) + " cid " + std::to_string(file.GetCalcedCid().size()) +
             " io " + std::to_string(file.IsIOBusy());
      if (BtSubTaskChecker* checker = sub->GetBtDataManager()->GetBtSubTaskChecker())
        out += " checking " + std::to_string(checker->IsChecking()) + " bt " +
               std::to_string(checker->GetBtChecker()->IsCalculating());
    }
    if (BtPieceManager* pieces = sub->GetPieceManager()) {
      out += " calced " + pieces->GetCalcedBtHashRangeList().ToStringLine();
      out += " btchecked " + pieces->GetCheckedBtHashRangeList().ToStringLine();
      out += " extra " + pieces->GetExtraRangeList().ToStringLine();
      out += " cached " + pieces->GetCachedExtraRangeList().ToStringLine();
    }
    if (P2spDownloadDispatcher* d = sub->GetDispatcher()) {
      out += " pipes " + std::to_string(d->Info().pipeInfos.size());
      for (auto& [pipe, info] : d->Info().pipeInfos)
        out += " [state " + std::to_string(pipe->GetPipeState()) + " range " + std::to_string(info.assignedRange.pos) +
               "+" + std::to_string(info.assignedRange.length) + " level " + std::to_string(info.level) + "]";
    }
    return out;
  }
  uint64_t Figure(XtSubTask* sub, const char* key) {
    uint32_t id = 0;
    OnCaller([&] { id = sub->GetReportId(); });
    auto values = stat_.ById(static_cast<int32_t>(id)).values;
    auto it = values.find(key);
    return it == values.end() ? 0 : it->second;
  }
  std::string FilePath(int index) const { return dir_.path() + "/" + kNames[index]; }
  // SHA-256 of file index as libtorrent computed it over the made tree (hex).
  std::string SeedSha256(int index) const { return files_.Sha256(kNames[index]); }
  std::string FileSha256(const std::string& path) const {
    const std::string bytes = p2sp_test::ReadWhole(path);
    return ToHex(p2sp_test::Sha256(bytes));
  }
  static std::string ToHex(const std::string& raw) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
    return out;
  }
  // A libtorrent seed of the torrent (TCP) on a free loopback port.
  uint16_t StartSeed(LtPeer& peer, uint32_t uploadRate = 0) {
    const uint16_t port = peer.Seed(files_.TorrentPath(), std::filesystem::path(files_.Root()).parent_path().string(),
                                    true, false, uploadRate);
    EXPECT_NE(port, 0) << peer.error;
    return port;
  }
  static std::string PeerId(uint16_t port) { return "bt_res_id:127.0.0.1-" + std::to_string(port); }

  LtPeer lt_;
  TorrentFiles files_{"content"};
  std::unique_ptr<Velmoraz> torrent_;
  std::string infoHash_;
  RecordingEvents events_;
  PexSink pex_;
  std::vector<XtSubTask*> running_;
  uint64_t ticker_ = 0;
  BT::uTPContext* utp_ = nullptr;
};

}  // namespace xt_sub_test
