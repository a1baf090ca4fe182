#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeCollector.h"
#include "fsys_temp_dir.h"
#include "kill9_harness.h"
#include "stat/report/interface/Statistic.h"
#include "stat/report/interface/zv_stat.h"
#include "stat/zv_product_key.h"
#include "tmpfs_mount.h"

namespace {

// The event numbers (cost1) of a storage file in file order; ok false when the file
// exists but does not parse whole or holds a node that is not whole.
std::vector<uint32_t> StoredNumbers(const std::string& path, bool* ok) {
  *ok = true;
  std::vector<uint32_t> out;
  if (!fsys_exists(path)) return out;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str()) || doc.RootElement() == nullptr) {
    *ok = false;
    return out;
  }
  for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const TiXmlElement* cost = e->FirstChildElement("cost1");
    const TiXmlElement* cost4 = e->FirstChildElement("cost4");
    const TiXmlElement* ext = e->FirstChildElement("ext_data");
    if (cost == nullptr || cost->GetText() == nullptr || cost4 == nullptr || ext == nullptr) {
      *ok = false;
      return out;
    }
    out.push_back(static_cast<uint32_t>(std::stoul(cost->GetText())));
  }
  return out;
}

bool Contiguous(const std::vector<uint32_t>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] + 1 != v[i - 1]) return false;
  return true;
}

}  // namespace

// Killed at any moment, the writer leaves no storage file or one that parses and
// holds a contiguous run of numbers, newest first; each restart continues behind
// what the last one saved and loads it back.
TEST(ReportStorageKill9, TheFileIsAbsentOrWholeAfterEachKill) {
  FsysTempDir dir;
  const std::string path = dir.file("stat_storage.xml");
  uint32_t next = 1;
  size_t most = 0;
  const int rounds = kill9::Rounds(
      FW_HELPER_REPORT_WRITER, kill9::BudgetMs(3), 7, 30, 300,
      [&](int) { return std::vector<std::string>{dir.path(), std::to_string(next)}; },
      [&](int round, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        EXPECT_TRUE(end.killed) << "exit " << end.exit_code;
        bool ok = false;
        const std::vector<uint32_t> numbers = StoredNumbers(path, &ok);
        EXPECT_TRUE(ok) << "round " << round << ": the file does not parse whole";
        EXPECT_TRUE(Contiguous(numbers)) << "round " << round;
        if (!numbers.empty()) {
          EXPECT_GE(numbers.size(), most > 2000 ? 2000 : most) << "round " << round << ": saved nodes were lost";
          most = numbers.size();
          next = numbers.front() + 1;
        }
        return ok && !::testing::Test::HasFailure();
      },
      // At work once the file holds a number of this run.
      [&] {
        bool whole = false;
        const std::vector<uint32_t> numbers = StoredNumbers(path, &whole);
        return whole && !numbers.empty() && numbers.front() >= next;
      });
  EXPECT_GE(rounds, 1);
  EXPECT_GT(next, 1u) << "no save in any round";
}

// On a full disk the saves fail and the old file stays whole; once space is back one
// save writes every queued node.
TEST(ReportStorageFullDisk, SavesFailWithoutHarmAndCatchUpOnceThereIsRoom) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "64k");
  zvstat::Statistic::set_save_period_for_test(0.02);
  stat_fakes::FakeCollector collector;
  ASSERT_TRUE(collector.Start(false));
  const std::string config = collector.ConfigXml();
  tagZVStatParam p;
  zv_stat_prepare_param(&p);
  p.product_key = kZvProductKey;
  p.product_name = kZvProductName;
  p.stat_dir = mnt.path().c_str();
  p.config_xml = config.c_str();
  p.net_type = 1;
  uint64_t h = 0;
  ASSERT_EQ(1, zv_stat_init(&p, &h));
  const std::string path = mnt.file("stat_storage.xml");
  for (uint32_t n = 1; n <= 20; ++n) ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", n, 0, 0, 0, "pad=x"));
  bool ok = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (StoredNumbers(path, &ok).size() < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(20u, StoredNumbers(path, &ok).size());
  const std::string old = fsys_read_file(path);

  // Fill the disk.
  const std::string filler = mnt.file("filler");
  {
    FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const std::string block(512, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  const std::string big(200, 'z');
  for (uint32_t n = 21; n <= 60; ++n) ASSERT_EQ(1, zv_stat_track_event(h, "ev0", "", "", n, 0, 0, 0, big.c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // many save periods
  EXPECT_EQ(old, fsys_read_file(path));

  unlink(filler.c_str());
  std::vector<uint32_t> numbers;
  const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((numbers = StoredNumbers(path, &ok)).size() < 60 && std::chrono::steady_clock::now() < deadline2)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zv_stat_uninit(h);
  zvstat::Statistic::set_save_period_for_test(10);
  ASSERT_TRUE(ok);
  ASSERT_EQ(60u, numbers.size());
  EXPECT_EQ(60u, numbers.front());
  EXPECT_TRUE(Contiguous(numbers));
}
