// A full disk under a task with verification on: the task hears 111085, the checker
// stops, the record claims nothing that is not on disk; once space is freed the
// resumed task completes exactly.
#include <json/json.h>

#include <filesystem>

#include "dm_manager_fixture.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/platform/StringHelper.h"
#include "tmpfs_mount.h"

namespace dm_manager_test {
namespace {

constexpr uint64_t kBs = 262144;

// What a config record claims, checked against the bytes on disk: every written
// byte is the content's, and every checked block's stored digest is its bytes' digest.
void ExpectRecordTrue(const std::string& record, const std::string& data, const std::string& content) {
  Json::Value v;
  if (JsonHelper::Load(record, v, true) != 0)
    return;  // no record: nothing claimed
  std::ifstream f(data, std::ios::binary);
  std::string disk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  RangeQueue written, checked;
  JsonHelper::GetRangeQueue(v, "rqWrited", &written);
  JsonHelper::GetRangeQueue(v, "rqCheckedBcid", &checked);
  std::string calc = StringHelper::FromHex(v.get("CalcBcid", "").asString());
  for (const range& r : written.Ranges()) {
    ASSERT_LE(r.end(), disk.size()) << "claimed past the file's end";
    EXPECT_EQ(disk.compare(r.pos, r.length, content, r.pos, r.length), 0) << "written bytes at " << r.pos;
  }
  EXPECT_TRUE(written.IsContain(checked));
  for (const range& r : checked.Ranges())
    for (uint64_t p = r.pos; p < r.end(); p += kBs) {
      uint64_t n = std::min(kBs, r.end() - p);
      ASSERT_GE(calc.size(), p / kBs * 20 + 20);
      EXPECT_EQ(calc.substr(p / kBs * 20, 20), Sha1(disk.substr(p, n))) << "block " << p / kBs;
    }
}

TEST_F(DataManagerTest, DiskFullStopsCheckingClaimsNothingAndResumes) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "3m");
  TAG_FS_SETTINGS s;
  s.write_retry_pause_ms = 20;
  zv_fs_set_settings(s);
  const uint64_t size = 8 * kBs;
  const std::string content = MakeContent(size, 50);
  const Reference ref = MakeReference(content, kBs);
  index_.bcid = ref.bcid;
  const std::string filler = mnt.file("filler");
  fsys_write_file(filler, std::string(1536 * 1024, 'f'));
  path_ = mnt.file("target.bin");
  FakeResource &origin = Source(RCF_ORIGIN);
  Make(size, true);
  On([&] { Deliver(&origin, content, 0, size); });
  ASSERT_TRUE(Eventually([&] { return !task_.finishes.empty(); }, "the write failure"));
  On([&] {
    EXPECT_EQ(task_.finishes[0], 111085) << task_.lastText;
    EXPECT_FALSE(task_.lastText.empty());
    EXPECT_TRUE(dm_->GetTaskChecker()->IsStopped());
    dm_->Stop();
  });
  ASSERT_TRUE(Eventually([&] { return !dm_->GetDownloadFile().IsSaving(); }, "the last save"));
  On([&] { dm_.reset(); });
  const std::string record = mnt.file(".target.bin.js");
  ExpectRecordTrue(record, path_, content);

  // Space is freed; the task resumes from its record and completes.
  std::filesystem::remove(filler);
  zv_fs_set_settings(TAG_FS_SETTINGS());
  task_.finishes.clear();
  On([&] {
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, true, &index_);
    dm_->Init();
    dm_->SetFileName(path_);
    dm_->LoadCfg(false);
    dm_->SetTaskSize(size);
  });
  ASSERT_TRUE(CompleteFrom([&](uint64_t p, uint64_t n) { Deliver(&origin, content, p, n); }, "the resumed finish"));
  On([&] { EXPECT_EQ(task_.finishes[0], 0) << task_.lastText; });
  EXPECT_EQ(ReadFile(path_), content);
}

}  // namespace
}  // namespace dm_manager_test
