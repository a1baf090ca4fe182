// The import of the earlier release's task store and progress records: hand-made
// stores and records, the limits every length is checked against, names and folders
// that would leave the task's folder, the conversion into the engine's old config
// record (read back with the engine's own reader), files never renamed over, and the
// whole import through the task manager's start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "old_store_records.h"
#include "runtime/fs/tavCfgUpgrade.h"
#include "service/tavm/upgrade/tavmUpgrade.h"

namespace tavm_test {
namespace {

std::map<uint32_t, em_task> Parse(const std::string& store, int32_t* rc = nullptr) {
  std::map<uint32_t, em_task> tasks;
  const int32_t r = tavmUpgrade::parse(reinterpret_cast<const uint8_t*>(store.data()), store.size(), tasks);
  if (rc != nullptr)
    *rc = r;
  return tasks;
}

OldRecord Rec(uint32_t id, const std::function<void(OldRecord&)>& change = {}) {
  OldRecord r;
  r.id = id;
  if (change)
    change(r);
  return r;
}

// User data holding a magnet link under key 8.
std::string UserData(const std::string& magnet, int cut = 0) {
  std::string d;
  Put(d, 0, 2);
  Put(d, 0xFFFF, 2);
  Put(d, 0, 2);
  Put(d, 1, 2);
  Put(d, 3, 2);
  Put(d, 1, 2);
  d += "x";
  Put(d, 8, 2);
  Put(d, magnet.size() + static_cast<size_t>(cut), 2);
  d += magnet;
  return d;
}

struct StoreCase {
  const char* name;
  std::vector<OldRecord> records;
  std::vector<uint32_t> imported;  // old ids read, in order
};

std::vector<StoreCase> StoreCases() {
  const std::string hex40(40, 'A');
  return {
      {"one_url_task", {Rec(7)}, {7}},
      {"deleted_record_skipped", {Rec(1, [](OldRecord& r) { r.live = 0; }), Rec(2)}, {2}},
      {"flag_two_ends_the_walk", {Rec(1), Rec(2, [](OldRecord& r) { r.live = 2; }), Rec(3)}, {1}},
      {"body_below_72_ends_the_walk", {Rec(1), Rec(2, [](OldRecord& r) { r.body = 71; }), Rec(3)}, {1}},
      // Its length word reaches past the file: B + 8 must not wrap to a small step.
      {"body_past_the_file", {Rec(1), Rec(2, [](OldRecord& r) { r.body = 0xFFFFFFF8; })}, {1}},
      // The texts would run past the record's own end into the next record.
      {"texts_past_the_record", {Rec(1), Rec(2, [](OldRecord& r) { r.body = 80; }), Rec(3)}, {1}},
      {"name_with_slash_dropped", {Rec(1, [](OldRecord& r) { r.name = "../x"; }), Rec(2)}, {2}},
      {"name_dot_dot_dropped", {Rec(1, [](OldRecord& r) { r.name = ".."; }), Rec(2)}, {2}},
      {"name_dot_dropped", {Rec(1, [](OldRecord& r) { r.name = "."; }), Rec(2)}, {2}},
      {"name_with_nul_dropped", {Rec(1, [](OldRecord& r) { r.name = std::string("a\0b", 3); }), Rec(2)}, {2}},
      {"name_with_control_dropped", {Rec(1, [](OldRecord& r) { r.name = "a\nb"; }), Rec(2)}, {2}},
      {"relative_folder_dropped", {Rec(1, [](OldRecord& r) { r.folder = "dl"; }), Rec(2)}, {2}},
      {"folder_climbing_dropped", {Rec(1, [](OldRecord& r) { r.folder = "/dl/../etc"; }), Rec(2)}, {2}},
      {"cid_task", {Rec(1, [&](OldRecord& r) { r.kind = 2; r.cid = hex40; })}, {1}},
      {"cid_not_hex_dropped", {Rec(1, [](OldRecord& r) { r.kind = 3; r.cid = std::string(39, 'A') + "Z"; }), Rec(2)},
       {2}},
      {"magnet_task", {Rec(1, [](OldRecord& r) { r.kind = 7; r.text5 = UserData("magnet:?xt=urn:btih:00"); })}, {1}},
  };
}

class OldStore : public ::testing::TestWithParam<StoreCase> {};
TEST_P(OldStore, Parses) {
  std::vector<std::string> bytes;
  for (const OldRecord& r : GetParam().records)
    bytes.push_back(r.Bytes());
  int32_t rc = 0;
  const auto tasks = Parse(Store(bytes), &rc);
  EXPECT_EQ(rc, 1);
  std::vector<uint32_t> ids;
  for (const auto& [id, t] : tasks)
    ids.push_back(id);
  EXPECT_EQ(ids, GetParam().imported);
}
INSTANTIATE_TEST_SUITE_P(Table, OldStore, ::testing::ValuesIn(StoreCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OldStoreFields, RecordValuesAndEdges) {
  int32_t rc = 0;
  EXPECT_TRUE(Parse(Store({}), &rc).empty());
  EXPECT_EQ(rc, 1) << "a store of exactly its header holds no record";
  EXPECT_TRUE(Parse(Store({Rec(1).Bytes()}, 2), &rc).empty());
  EXPECT_EQ(rc, -1) << "wrong version";
  const auto tasks = Parse(Store({Rec(9, [](OldRecord& r) {
                                    r.state = 0;
                                    r.trash = true;
                                    r.text4 = "four";
                                  }).Bytes()}));
  ASSERT_EQ(tasks.count(9), 1u);
  const em_task& t = tasks.at(9);
  EXPECT_EQ(t.folder, "/dl");
  EXPECT_EQ(t.file_name, "a.bin");
  EXPECT_EQ(t.url, "http://h/a.bin");
  EXPECT_EQ(t.text4, "four");
  EXPECT_EQ(t.file_size, 5000u);
  EXPECT_EQ(t.downloaded, 1000u);
  EXPECT_EQ(t.create_time, 1600000000u);
  EXPECT_TRUE(t.trash);
  EXPECT_EQ(tavmUpgrade::getNewStateFormOld(t.state, t.trash), 1) << "a queued task in the trash";
  // The magnet link, and an entry that claims more than the user data holds.
  EXPECT_EQ(tavmUpgrade::getValueFromUserData(UserData("magnet:?x"), 8), "magnet:?x");
  EXPECT_EQ(tavmUpgrade::getValueFromUserData(UserData("magnet:?x", 1), 8), "");
  EXPECT_EQ(tavmUpgrade::getValueFromUserData("short", 8), "");
}

TEST(OldStoreFields, StatesMap) {
  const int32_t want[] = {0, 1, 2, 3, 4, 2, 4, 4};
  for (uint32_t s = 0; s < 8; ++s)
    EXPECT_EQ(tavmUpgrade::getNewStateFormOld(s, false), want[s]) << s;
  EXPECT_EQ(tavmUpgrade::getNewStateFormOld(2, true), 2);
}

struct CfgCase {
  const char* name;
  std::string record;
  bool ok;
  std::vector<range> ranges;
};

std::vector<CfgCase> CfgCases() {
  const uint64_t five_gib = 5ull << 30;
  return {
      {"block_pair_beyond_four_gib", OldCfg(3, five_gib, {{70000, 2}}), true, {{4587520000ull, 131072}}},
      {"pair_beyond_the_size", OldCfg(4, 100000, {{0, 1}, {10, 1}}), true, {{0, 65536}, {655360, 0}}},
      {"pair_cut_at_the_size", OldCfg(5, 100000, {{0, 4}}, 32768), true, {{0, 100000}}},
      {"version_six", OldCfg(6, 1 << 20, {{1, 1}}, 65536, std::string(20, 'c')), true, {{65536, 65536}}},
      {"unknown_version", OldCfg(7, 100, {}), false, {}},
      {"count_past_the_record", OldCfg(3, 1 << 20, {{0, 1}}, 0, "", 1000), false, {}},
  };
}

class OldProgress : public ::testing::TestWithParam<CfgCase> {};
TEST_P(OldProgress, Decodes) {
  EM_OLD_TAV_CFG cfg;
  ASSERT_EQ(tavmUpgrade::decodeOldTaskCfg(GetParam().record, cfg), GetParam().ok);
  if (!GetParam().ok)
    return;
  EXPECT_EQ(cfg.url, "http://h/a.bin");
  ASSERT_EQ(cfg.ranges.size(), GetParam().ranges.size());
  for (size_t i = 0; i < cfg.ranges.size(); ++i) {
    EXPECT_EQ(cfg.ranges[i].pos, GetParam().ranges[i].pos) << i;
    EXPECT_EQ(cfg.ranges[i].length, GetParam().ranges[i].length) << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Table, OldProgress, ::testing::ValuesIn(CfgCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class TaskFile : public ::testing::Test {
 protected:
  std::string P() const { return m_dir.file("movie.mkv"); }
  FsysTempDir m_dir;
};

TEST_F(TaskFile, DataAndProgressComeOverAndTheEngineReadsTheRecord) {
  fsys_write_file(P() + ".td", "partial data");
  fsys_write_file(P() + ".td.cfg",
                  OldCfg(3, 300000, {{0, 2}, {3, 1}}, 0, std::string(20, 'c'), -1, "http://bob:oldpw@h/a.bin"));
  ASSERT_EQ(tavmUpgrade::upgradeTaskFile(P()), 0);
  // The record beside the download keeps no password and is its owner's alone.
  const std::string written = tavGetOldConfigName20161031(P());
  EXPECT_EQ(fsys_read_file(written).find("oldpw"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fsys_read_file(P()), "partial data");
  EXPECT_NE(::access((P() + ".td").c_str(), F_OK), 0);
  EXPECT_NE(::access((P() + ".td.cfg").c_str(), F_OK), 0);
  tagConfigEntity e;
  tavOldCfgPlace place;
  ASSERT_EQ(tavCfgRead20161031(P(), e, &place), 0);
  EXPECT_TRUE(place.separate);
  EXPECT_EQ(e.FileSize, 300000);
  EXPECT_EQ(e.Url, "http://h/a.bin");
  EXPECT_EQ(e.Cid, std::string(20, 'c'));
  RangeQueue want;
  want += range(0, 131072);
  want += range(196608, 65536);
  EXPECT_EQ(e.rqWrited.Ranges(), want.Ranges());
}

TEST_F(TaskFile, AnExistingFileIsNeverRenamedOver) {
  fsys_write_file(P(), "the user's own file");
  fsys_write_file(P() + ".td", "old data");
  fsys_write_file(P() + ".td.cfg", OldCfg(3, 300000, {{0, 1}}));
  EXPECT_EQ(tavmUpgrade::upgradeTaskFile(P()), 1);
  EXPECT_EQ(fsys_read_file(P()), "the user's own file");
  EXPECT_EQ(fsys_read_file(P() + ".td"), "old data");
  EXPECT_NE(::access((P() + ".cfg").c_str(), F_OK), 0);
}

// The new record cannot be written (a folder holds its name): the old one stays for
// a later try, beside the data that came over.
TEST_F(TaskFile, TheOldProgressRecordStaysWhenTheNewOneCannotBeWritten) {
  fsys_write_file(P() + ".td", "partial data");
  const std::string old = OldCfg(3, 300000, {{0, 2}});
  fsys_write_file(P() + ".td.cfg", old);
  ASSERT_EQ(::mkdir(tavGetOldConfigName20161031(P()).c_str(), 0700), 0);
  EXPECT_EQ(tavmUpgrade::upgradeTaskFile(P()), 0);
  EXPECT_EQ(fsys_read_file(P()), "partial data");
  EXPECT_EQ(fsys_read_file(P() + ".td.cfg"), old);
}

TEST_F(TaskFile, UnusableProgressRecordsWriteNoRecordAndAreDeleted) {
  // Unknown version; a record too large for the engine's 4 MiB buffer (a 2 MiB old
  // record of 8-byte pairs takes 20 bytes per range in the new one).
  std::vector<std::pair<uint32_t, uint32_t>> many(262144, {0, 1});
  for (const std::string& record : {OldCfg(9, 10, {}), OldCfg(3, 1ull << 40, many)}) {
    fsys_write_file(P() + ".td", "data");
    ::unlink(P().c_str());
    fsys_write_file(P() + ".td.cfg", record);
    EXPECT_EQ(tavmUpgrade::upgradeTaskFile(P()), 0);
    EXPECT_EQ(fsys_read_file(P()), "data");
    EXPECT_NE(::access((P() + ".cfg").c_str(), F_OK), 0);
    EXPECT_NE(::access((P() + ".td.cfg").c_str(), F_OK), 0);
  }
}

// The whole import when the task manager starts without a store of its own.
class UpgradeAtStart : public ManagerTest {
 protected:
  // The manager is started again on a configuration folder without a store, with the
  // old store beside it and the torrent summaries the engine would read.
  void SetUp() override {
    ManagerTest::SetUp();
    Stop();
    ::unlink((m_cfg + "/tavm_map.db").c_str());
    const std::string dl = m_dl;
    fsys_write_file(dl + "/part.bin.td", "half");
    fsys_write_file(dl + "/part.bin.td.cfg", OldCfg(3, 300000, {{0, 1}}));
    fsys_write_file(dl + "/taken.bin", "mine");
    fsys_write_file(dl + "/taken.bin.td", "old");
    E().AddTorrent("/t/a.torrent", "Title", 0xAB, {{"", "one.bin"}, {"sub", "two.bin"}, {"sub/deep", "three.bin"}},
                   4096);
    E().AddTorrent("/t/bad.torrent", "Bad", 0xCD, {{"../..", "evil.bin"}}, 4096);
    const std::vector<std::string> records = {
        Rec(40, [&](OldRecord& r) { r.folder = dl; r.name = "part.bin"; r.state = 2; }).Bytes(),
        Rec(41, [&](OldRecord& r) { r.folder = dl; r.name = "taken.bin"; }).Bytes(),
        Rec(42, [&](OldRecord& r) { r.folder = dl; r.name = "e.bin"; r.kind = 4;
                                     r.url = "ed2k://|file|e.bin|5|0123456789ABCDEF0123456789ABCDEF|/"; }).Bytes(),
        Rec(43, [&](OldRecord& r) { r.folder = dl; r.name = "x.bin"; r.kind = 5; }).Bytes(),
        // A magnet task whose torrent was fetched, with the files of offsets 100 and 102.
        Rec(44, [&](OldRecord& r) { r.folder = dl; r.name = "Title"; r.kind = 7; r.seed = "/t/a.torrent";
                                     r.selected = {100, 102}; }).Bytes(),
        // A torrent whose file would lie outside the task's folder.
        Rec(45, [&](OldRecord& r) { r.folder = dl; r.name = "Bad"; r.kind = 1; r.seed = "/t/bad.torrent";
                                     r.selected = {100}; }).Bytes(),
    };
    fsys_write_file(m_dir.file("tavm_task_store.dat"), Store(records));
    Start();
  }
};

TEST_F(UpgradeAtStart, ImportsTheOldTasksOnceAndMovesTheStore) {
  EXPECT_EQ(State(40), TAVM_STATE_PAUSED);
  EXPECT_EQ(FileName(40), "part.bin");
  EXPECT_EQ(Task(41), nullptr) << "its data file would have replaced an existing file";
  ASSERT_NE(Task(42), nullptr);
  EXPECT_EQ(Task(42)->kind(), TAVM_KIND_ED2K);
  EXPECT_EQ(Task(43), nullptr) << "kind 5 is not imported";
  ASSERT_NE(Task(44), nullptr);
  EXPECT_EQ(Task(44)->kind(), TAVM_KIND_TORRENT);
  ASSERT_EQ(Task(44)->m_files.size(), 3u);
  EXPECT_EQ(Task(44)->m_files[0].is_select, 1);
  EXPECT_EQ(Task(44)->m_files[1].is_select, 0);
  EXPECT_EQ(Task(44)->m_files[2].is_select, 1);
  EXPECT_EQ(Task(44)->m_files[2].state, TAVM_STATE_COMPLETED);
  EXPECT_EQ(Task(44)->m_files[2].download_size, 0x11u);
  EXPECT_EQ(Task(44)->m_files[2].file_name, "sub/deep/three.bin");
  ASSERT_EQ(Task(44)->m_param->select_count, 2);
  EXPECT_EQ(Task(44)->m_param->select_set[1], 2u);
  EXPECT_EQ(Task(45), nullptr) << "a torrent path out of its folder";
  EXPECT_EQ(fsys_read_file(m_dl + "/part.bin"), "half");
  EXPECT_EQ(::access((m_dl + "/part.bin.cfg").c_str(), F_OK), 0);
  EXPECT_EQ(fsys_read_file(m_dl + "/taken.bin"), "mine");
  EXPECT_EQ(fsys_read_file(m_dl + "/taken.bin.td"), "old");
  EXPECT_NE(::access(m_dir.file("tavm_task_store.dat").c_str(), F_OK), 0);
  EXPECT_EQ(::access(m_dir.file("tavm_task_store.dat.tavm").c_str(), F_OK), 0);
  EXPECT_TRUE(CanariesIntact());
  // The imported tasks are stored (the paused ones with the next tick): a restart has
  // them without a second import.
  m_manager->update();
  Restart();
  EXPECT_EQ(State(40), TAVM_STATE_PAUSED);
  EXPECT_NE(Task(42), nullptr);
}

}  // namespace
}  // namespace tavm_test
