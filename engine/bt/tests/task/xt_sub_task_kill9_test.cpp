// A BitTorrent sub-task killed with -9 half-way through its file: a helper (this test
// program again, filtered to the writer below) downloads file 2 of the torrent from a
// libtorrent seed and is killed; the record it left keeps the ranges verified by piece
// hash, and the resumed sub-task asks the seed only for what the record lacked (plus
// at most one piece: the neighbour's bytes of the crossing piece), the file exact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/data_manager/file/ConfigRecord.h"
#include "kill9_harness.h"
#include "runtime/fs/tagConfigEntity.h"
#include "xt_sub_task_fixture.h"

namespace xt_sub_test {
namespace {

constexpr const char* kDirEnv = "FW_XT_KILL9_DIR";
constexpr const char* kPortEnv = "FW_XT_KILL9_PORT";
constexpr const char* kTorrentEnv = "FW_XT_KILL9_TORRENT";
constexpr int kFile = 2;

std::string ProgressFile(const std::string& dir) { return dir + "/progress"; }

uint64_t ReportedProgress(const std::string& dir) {
  std::ifstream f(ProgressFile(dir));
  uint64_t n = 0;
  f >> n;
  return n;
}

// The written and the piece-hash-verified ranges the file's record holds (empty sets
// without a readable record).
struct Claims {
  RangeQueue written;
  RangeQueue checkedBt;
};
Claims RecordClaims(const std::string& target) {
  Claims c;
  Json::Value record;
  if (LoadConfigRecord(ConfigRecordName(target), record) != 0)
    return c;
  tagConfigEntity entity;
  TailRecord tail;
  if (ParseConfigRecord(record, entity, tail) != 0)
    return c;
  c.written = entity.rqWrited;
  c.checkedBt = entity.rqCheckedBT;
  return c;
}

class XtSubTaskKill9 : public XtSubTaskFixture {};

// The writer the kill -9 row starts and kills: resumes from the record when there is
// one, downloads file 2 from the seed and reports the written bytes after every turn.
TEST_F(XtSubTaskKill9, WriterDownloadsReportingProgress) {
  const char* dirText = std::getenv(kDirEnv);
  if (dirText == nullptr)
    GTEST_SKIP() << "run by the kill -9 row";
  const std::string dir = dirText;
  // The row's torrent: its pieces, sizes and info hash are this fixture's as well.
  torrent_ = std::make_unique<Velmoraz>(std::getenv(kTorrentEnv));
  ASSERT_TRUE(torrent_->IsLoaded());
  infoHash_.assign(reinterpret_cast<const char*>(torrent_->getInfoHash()), 20);
  SetSetting("task_config", "update_interval", 200);
  XtSubTask* sub = MakeSub(kFile, dir);
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  ASSERT_TRUE(Insert(sub, static_cast<uint16_t>(std::atoi(std::getenv(kPortEnv)))));
  // The clock follows real time here: the record's save interval is real time too.
  bool done = false;
  auto last = std::chrono::steady_clock::now();
  const auto until = last + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < until) {
    uint64_t written = 0;
    OnCaller([&] {
      written = WrittenOf(sub);
      done = sub->IsTaskFinished();
    });
    {
      std::ofstream f(ProgressFile(dir) + ".new");
      f << written << "\n";
    }
    std::rename((ProgressFile(dir) + ".new").c_str(), ProgressFile(dir).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = std::chrono::steady_clock::now();
    Advance(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
    last = now;
  }
  ASSERT_TRUE(done) << "the download did not end";
}

TEST_F(XtSubTaskKill9, AResumeAsksTheSeedOnlyForWhatTheRecordLacked) {
  if (std::getenv(kDirEnv) != nullptr)
    GTEST_SKIP() << "inside the writer";
  LtPeer seed;
  // Slow enough to be killed half-way.
  const uint16_t port = StartSeed(seed, 64 * 1024);
  ASSERT_NE(port, 0);
  FsysTempDir dir;
  const std::string target = dir.path() + "/" + kNames[kFile];
  setenv(kDirEnv, dir.path().c_str(), 1);
  setenv(kPortEnv, std::to_string(port).c_str(), 1);
  setenv(kTorrentEnv, files_.TorrentPath().c_str(), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const kill9::RunEnd end =
      kill9::SpawnAndKillWhen(self, {"--gtest_filter=XtSubTaskKill9.WriterDownloadsReportingProgress", "--gtest_brief=1"},
                              120000, [&] {
                                return ReportedProgress(dir.path()) >= kSizes[kFile] / 2 &&
                                       RecordClaims(target).checkedBt.RangeQueueSize() != 0;
                              });
  unsetenv(kDirEnv);
  unsetenv(kPortEnv);
  unsetenv(kTorrentEnv);
  ASSERT_TRUE(end.started);
  ASSERT_TRUE(end.killed) << "the writer ended by itself with " << end.exit_code;
  // Reopened, the record keeps what was verified by piece hash.
  const Claims claims = RecordClaims(target);
  ASSERT_NE(claims.checkedBt.RangeQueueSize(), 0u);
  EXPECT_TRUE(claims.written.IsContain(claims.checkedBt));
  const uint64_t missing = kSizes[kFile] - std::min<uint64_t>(claims.written.AllRangeLength(), kSizes[kFile]);
  // The seed's counter once the killed writer's connection is gone.
  ASSERT_TRUE(net_test::WaitUntil([&] { return seed.Stats(port)["peers"].size() == 0; }));
  const uint64_t before = seed.Stats(port)["uploaded"].asUInt64();
  // The resume, here: the same file in the same folder, create mode "continue".
  XtSubTask* sub = MakeSub(kFile, dir.path());
  ASSERT_EQ(Start(sub), ZV_SUCCESS);
  OnCaller([&] { EXPECT_EQ(sub->GetCreateMode(), static_cast<uint32_t>(ZV_CREATE_TASK_MODE_CONTINUE)); });
  ASSERT_TRUE(RunUntil([&] { return sub->GetPieceManager()->GetCheckedBtHashRangeList().IsContain(claims.checkedBt); }))
      << "the record's verified ranges were not taken over";
  ASSERT_TRUE(Insert(sub, port));
  ASSERT_EQ(WaitNotice(sub), 0) << Error(sub);
  EXPECT_EQ(FileSha256(target), SeedSha256(kFile));
  // The seed's counter follows its sends a moment late: read once it shows at least
  // what had to come.
  uint64_t uploaded = 0;
  EXPECT_TRUE(net_test::WaitUntil([&] {
    uploaded = seed.Stats(port)["uploaded"].asUInt64() - before;
    return uploaded >= missing;
  })) << "uploaded " << uploaded << ", missing " << missing;
  EXPECT_LE(uploaded, missing + kPiece) << "missing " << missing;
}

}  // namespace
}  // namespace xt_sub_test
