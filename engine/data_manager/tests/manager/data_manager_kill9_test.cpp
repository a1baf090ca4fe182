// Kill -9 under a task with verification on, a corrupting mirror and abandoned
// sources: the test program runs itself as the writer (posix_spawn of its own file
// with the writer test selected), kills it at a random moment, and checks what the
// record claims against the bytes on disk; the last round runs the writer to the end
// and the file must be byte-exact.
#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "dm_manager_fixture.h"
#include "kill9_harness.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/StringHelper.h"

namespace dm_manager_test {
namespace {

constexpr uint64_t kBs = 262144;
constexpr uint64_t kSize = 40 * kBs + 4321;
constexpr const char* kDirEnv = "FW_DM_KILL9_DIR";
constexpr const char* kSeedEnv = "FW_DM_KILL9_SEED";
constexpr const char* kFinalEnv = "FW_DM_KILL9_FINAL";  // the last run: no abandons, no corruption

const std::string& Content() {
  static std::string c = MakeContent(kSize, 60);
  return c;
}

// The writer: resumes from the record, then fetches what is missing from an origin,
// a mirror and a mirror that corrupts some blocks, in random order, abandoning a
// source now and then; it ends when the file is complete.
TEST_F(DataManagerTest, Kill9Writer) {
  const char* dir = std::getenv(kDirEnv);
  if (dir == nullptr)
    GTEST_SKIP() << "run by the kill -9 test";
  const char* seedText = std::getenv(kSeedEnv);
  std::mt19937 gen(seedText != nullptr ? static_cast<uint32_t>(std::atoi(seedText)) : 1);
  const bool final = std::getenv(kFinalEnv) != nullptr;
  int abandons = 0;
  Setting* setting = Setting::CreateInstance();
  Json::Value c;
  c["task_config"]["update_interval"] = 50;
  setting->SetContent(c);
  path_ = std::string(dir) + "/target.bin";
  index_.bcid = MakeReference(Content(), kBs).bcid;
  FakeResource &origin = Source(RCF_ORIGIN), &mirror = Source(RCF_MIRROR), &bad = Source(RCF_MIRROR);
  IResource* sources[] = {&origin, &mirror, &bad};
  On([&] {
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, true, &index_);
    dm_->Init();
    dm_->SetFileName(path_);
    dm_->LoadCfg(false);
    dm_->SetTaskSize(kSize);
  });
  Eventually(
      [&] {
        if (!task_.finishes.empty())
          return true;
        uint32_t op = gen() % 100;
        if (op < 3 && !final && abandons < 3) {
          ++abandons;
          dm_->AbandonRecvedData(sources[gen() % 3]);
          return false;
        }
        RangeQueue missing;
        dm_->GetUncompleteRangeQueue(missing);
        for (int piece = 0; piece < 4 && missing.RangeQueueSize() != 0; ++piece) {
        const range r = missing.Ranges()[gen() % missing.RangeQueueSize()];
        uint64_t pos = r.pos + (gen() % ((r.length + 65535) / 65536)) * 65536;
        pos = std::min(pos, r.end() - 1);
        uint64_t len = std::min<uint64_t>(65536, r.end() - pos);
        IResource* src = final ? &origin : sources[gen() % 3];
        std::string bytes = Content().substr(pos, len);
        if (src == &bad && gen() % 2 == 0)
          bytes[gen() % len] ^= 0x11;
        char* b = data_memory_alloc_buffer(kTaskId, static_cast<uint32_t>(len));
        memcpy(b, bytes.data(), len);
        dm_->ComiteWriteOperator(src, &b, pos, len);
        missing -= range(pos, len);
        }
        return false;
      },
      "the writer's finish", 60000);
  On([&] {
    ASSERT_FALSE(task_.finishes.empty());
    ASSERT_EQ(task_.finishes[0], 0) << task_.lastText;
  });
  On([&] { dm_.reset(); });
  Setting::ReleaseInstance();
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// What the record left by a killed writer claims: the checked blocks and their stored
// digests are the bytes on disk, and those are the reference's.
void ExpectClaimsTrue(const std::string& dir, const Reference& ref, int round) {
  SCOPED_TRACE(round);
  Json::Value v;
  if (JsonHelper::Load(dir + "/.target.bin.js", v, true) != 0)
    return;  // not saved yet, or finished (the record is gone)
  std::ifstream f(dir + "/target.bin", std::ios::binary);
  std::string disk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  RangeQueue written, checked;
  JsonHelper::GetRangeQueue(v, "rqWrited", &written);
  JsonHelper::GetRangeQueue(v, "rqCheckedBcid", &checked);
  std::string calc = StringHelper::FromHex(v.get("CalcBcid", "").asString());
  if (written.RangeQueueSize() != 0) {
    EXPECT_LE(written.Bound().end(), disk.size()) << "written past the file's end";
  }
  EXPECT_TRUE(written.IsContain(checked));
  for (const range& r : checked.Ranges()) {
    for (uint64_t p = r.pos; p < r.end(); p += kBs) {
      uint64_t i = p / kBs;
      uint64_t n = std::min(kBs, kSize - p);
      ASSERT_LE(p + n, disk.size());
      ASSERT_GE(calc.size(), i * 20 + 20) << "checked without a stored digest";
      EXPECT_EQ(calc.substr(i * 20, 20), Sha1(disk.substr(p, n))) << "block " << i;
      EXPECT_EQ(calc.substr(i * 20, 20), ref.bcid.substr(i * 20, 20)) << "block " << i;
    }
  }
}

TEST(DataManagerKill9, ClaimsMatchTheDiskAndTheResumeCompletes) {
  if (std::getenv(kDirEnv) != nullptr)
    GTEST_SKIP() << "inside the writer";
  FsysTempDir dir;
  const Reference ref = MakeReference(Content(), kBs);
  std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  setenv(kDirEnv, dir.path().c_str(), 1);
  const std::vector<std::string> writer = {"--gtest_filter=DataManagerTest.Kill9Writer", "--gtest_brief=1"};
  int killed = 0;
  int rounds = kill9::Rounds(
      self, kill9::BudgetMs(4), 7, 20, 250,
      [&](int round) {
        setenv(kSeedEnv, std::to_string(round + 1).c_str(), 1);
        return writer;
      },
      [&](int round, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        if (end.killed)
          ++killed;
        ExpectClaimsTrue(dir.path(), ref, round);
        return end.killed && !::testing::Test::HasFailure();
      });
  // The last run goes to the end.
  setenv(kFinalEnv, "1", 1);
  kill9::RunEnd last = kill9::SpawnAndWait(self, writer, 120000);
  unsetenv(kFinalEnv);
  unsetenv(kDirEnv);
  unsetenv(kSeedEnv);
  EXPECT_GT(rounds, 0);
  EXPECT_FALSE(last.killed) << "the resumed writer did not finish in time";
  EXPECT_EQ(last.exit_code, 0);
  std::ifstream f(dir.file("target.bin"), std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, Content());
  RecordProperty("killed_rounds", killed);
}

}  // namespace
}  // namespace dm_manager_test
