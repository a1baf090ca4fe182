#include "engine/bt/task/XtTaskConfig.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine_thread_harness.h"
#include "fsys_temp_dir.h"
#include "kill9_harness.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/types/wyr_hex.h"

namespace {

const uint8_t kHash[20] = {0xab, 0xcd, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0xef};

struct Sink : ISinkForTaskConfig {
  explicit Sink(uint32_t count, uint64_t size = 1000) : infos(count) {
    for (XtSubTaskInfo& i : infos) i.fileSize = size;
  }
  XtSubTaskInfo* GetSubTaskInfo(uint32_t index) override { return index < infos.size() ? &infos[index] : nullptr; }
  void OnSubTaskIndexInfo(uint32_t index, bool found, uint32_t mask) override {
    events.push_back(std::to_string(index) + (found ? " found " : " none ") + std::to_string(mask));
  }
  std::vector<XtSubTaskInfo> infos;
  std::vector<std::string> events;
};

std::string Id(char c, size_t n = 20) { return std::string(n, c); }

// ---- The older binary layout, written by the test's own little-endian writer ----

struct Le {
  std::string bytes;
  Le& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    return *this;
  }
  Le& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(v >> (8 * i));
    return *this;
  }
  Le& raw(const std::string& s) {
    bytes += s;
    return *this;
  }
  Le& raw(const uint8_t* p, size_t n) {
    bytes.append(reinterpret_cast<const char*>(p), n);
    return *this;
  }
  Le& pad(size_t n) {
    bytes.append(n, '\0');
    return *this;
  }
};

// A kind-1 header: header length, unit length, hash.
Le Kind1(uint32_t version, uint32_t count, uint32_t headerLength = 40, uint32_t unitLength = 32) {
  Le le;
  le.u32(1).u32(version).u32(count).u32(headerLength).u32(unitLength).raw(kHash, 20);
  le.pad(headerLength > 40 && headerLength < 4096 ? headerLength - 40 : 0);
  return le;
}
// A version 1+ unit of unitLength bytes.
void Unit(Le& le, uint32_t index, int64_t downloaded, int32_t recordLength, int32_t recordOffset, uint32_t strategy,
          uint32_t errcode, uint32_t unitLength = 32) {
  const size_t start = le.bytes.size();
  le.u32(index).u32(0).u64(static_cast<uint64_t>(downloaded)).u32(static_cast<uint32_t>(recordLength))
      .u32(static_cast<uint32_t>(recordOffset));
  if (unitLength >= 32)
    le.u32(strategy).u32(errcode);
  le.pad(unitLength - (le.bytes.size() - start));
}
std::string Record(uint32_t index, const std::string& cid, const std::string& gcid, const std::string& bcid = "") {
  Le le;
  le.u32(index).raw(cid).raw(gcid).raw(bcid);
  return le.bytes;
}

class EngineThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(true), 0);
  }
  void TearDown() override {
    thread_.Stop();
    zv_thread_manager_uinit();
  }
  void On(std::function<void()> fn) { thread_.Run(std::move(fn)); }
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Save() const { return dir_.path() + "/"; }
  std::string Hex() const { return cid_to_hex_string(kHash, 20); }
  std::string OldPath() const { return Save() + "." + Hex(); }
  std::string JsonPath() const { return OldPath() + ".js"; }

  testing_threads::EngineThread thread_;
  FsysTempDir dir_;
};

class XtTaskConfigTest : public EngineThreadTest {};

TEST_F(XtTaskConfigTest, SavesAndLoadsEveryField) {
  On([&] {
    Sink sink(3);
    sink.infos[0].status = 2;
    sink.infos[0].downloadedSize = 1000;
    sink.infos[0].cid = Id('c');
    sink.infos[0].gcid = Id('g');
    sink.infos[0].bcid = Id('b', 40);
    sink.infos[0].strategy = 0xffffffffu;
    sink.infos[0].errcode = 7;
    sink.infos[2].downloadedSize = 5;
    XtTaskConfig cfg;
    ASSERT_EQ(cfg.init(&sink, true, 3, Save(), kHash), 0);
    EXPECT_EQ(cfg.ConfigPath(), JsonPath());
    ASSERT_EQ(cfg.SaveCfg(), 0);
    Json::Value plain;
    ASSERT_EQ(JsonHelper::Load(JsonPath(), plain, true), 0);
    EXPECT_EQ(plain["infohash"].asString(), Hex());
    EXPECT_EQ(plain["subinfo0"]["cid"].asString(), cid_to_hex_string(Id('c')));
    EXPECT_TRUE(plain["subinfo0"]["complete"].asBool());

    Sink back(3);
    XtTaskConfig again;
    ASSERT_EQ(again.init(&back, false, 3, Save(), kHash), 0);
    const XtSubTaskInfo& f = back.infos[0];
    EXPECT_EQ(f.downloadedSize, 1000u);
    EXPECT_TRUE(f.completedLastRun);
    EXPECT_EQ(f.cid, Id('c'));
    EXPECT_EQ(f.gcid, Id('g'));
    EXPECT_EQ(f.bcid, Id('b', 40));
    EXPECT_EQ(f.strategy, 0xffffffffu);
    EXPECT_EQ(f.errcode, 7u);
    EXPECT_EQ(f.indexInfoMask, 15u);
    EXPECT_EQ(f.indexState, 2);
    EXPECT_EQ(back.infos[2].downloadedSize, 5u);
    EXPECT_EQ(back.infos[2].indexInfoMask, 8u);
    EXPECT_EQ(back.infos[2].indexState, 0);
    again.CloseConfig(true);
    EXPECT_FALSE(wyr_file_exist(JsonPath().c_str()));
  });
}

// Hand-written JSON files and what file 0 (size 1000) takes from them.
struct JsonCase {
  const char* name;
  std::string text;  // written as is (plain) unless base64
  bool base64;
  int rc;
  uint64_t downloaded;  // file 0 afterwards (starts at 1)
  uint32_t mask;        // file 0 afterwards (starts at 0)
};

std::string Sub(const std::string& members) {
  return std::string("{\"infohash\":\"ABCD0102030405060708090A0B0C0D0E0F1011EF\",\"subinfo0\":{") + members + "}}";
}
const std::string kCid = std::string(40, 'A');

const JsonCase kJsonCases[] = {
    {"plain_json_is_read", Sub("\"dlsize\":10"), false, 0, 10, 8},
    {"base64_is_read", Sub("\"dlsize\":11"), true, 0, 11, 8},
    {"lower_case_hash_is_another_task",
     "{\"infohash\":\"abcd0102030405060708090a0b0c0d0e0f1011ef\",\"subinfo0\":{\"dlsize\":10}}", false, 111131, 1, 0},
    {"dlsize_above_size_changes_nothing", Sub("\"dlsize\":1001,\"cid\":\"" + kCid + "\""), false, 0, 1, 0},
    {"ids_taken", Sub("\"cid\":\"" + kCid + "\",\"gcid\":\"" + kCid + "\",\"bcid\":\"" + kCid + kCid + "\""), false, 0, 0,
     15},
    {"non_hex_cid_is_absent", Sub("\"cid\":\"" + std::string(39, 'A') + "G\",\"gcid\":\"" + kCid + "\""), false, 0, 0, 10},
    {"short_cid_is_absent", Sub("\"cid\":\"" + std::string(38, 'A') + "\""), false, 0, 0, 8},
    {"odd_cid_is_absent", Sub("\"cid\":\"" + std::string(41, 'A') + "\""), false, 0, 0, 8},
    {"bcid_not_whole_blocks_is_absent", Sub("\"bcid\":\"" + kCid + "AA\""), false, 0, 0, 8},
    {"non_hex_bcid_is_absent", Sub("\"bcid\":\"" + kCid + std::string(39, 'A') + "x\""), false, 0, 0, 8},
    {"non_hex_gcid_is_absent", Sub("\"gcid\":\"" + std::string(40, 'z') + "\""), false, 0, 0, 8},
    {"subinfo_not_object", "{\"infohash\":\"ABCD0102030405060708090A0B0C0D0E0F1011EF\",\"subinfo0\":3}", false, 0, 1, 0},
    {"not_json", "not json at all", false, 111135, 1, 0},
};

class JsonLoad : public EngineThreadTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonLoad, TakesWhatIsSound) {
  const JsonCase& c = GetParam();
  if (c.base64) {
    Json::Value value;
    ASSERT_EQ(JsonHelper::Parse(c.text, value), 0);
    ASSERT_EQ(JsonHelper::Save(JsonPath(), value, true), 0);
  } else {
    Write(JsonPath(), c.text);
  }
  On([&] {
    Sink sink(2);
    sink.infos[0].downloadedSize = 1;
    XtTaskConfig cfg;
    EXPECT_EQ(cfg.init(&sink, false, 2, Save(), kHash), c.rc);
    EXPECT_EQ(sink.infos[0].downloadedSize, c.downloaded);
    EXPECT_EQ(sink.infos[0].indexInfoMask, c.mask);
  });
}

INSTANTIATE_TEST_SUITE_P(All, JsonLoad, ::testing::ValuesIn(kJsonCases),
                         [](const ::testing::TestParamInfo<JsonCase>& i) { return std::string(i.param.name); });

TEST_F(XtTaskConfigTest, FreshStartDeletesTheJsonFileUnread) {
  Write(JsonPath(), Sub("\"dlsize\":10"));
  On([&] {
    Sink sink(1);
    XtTaskConfig cfg;
    EXPECT_EQ(cfg.init(&sink, true, 1, Save(), kHash), 0);
    EXPECT_EQ(sink.infos[0].downloadedSize, 0u);
  });
  EXPECT_FALSE(wyr_file_exist(JsonPath().c_str()));
}

TEST_F(XtTaskConfigTest, ResumeReadsTheOlderFileFirstAndTheJsonWins) {
  Le old = Kind1(2, 2);
  const std::string record = Record(1, Id('c'), Id('g'), Id('b', 20));
  Unit(old, 0, 100, 0, 0, 3, 4);
  Unit(old, 1, 200, static_cast<int32_t>(record.size()), 40 + 64, 5, 6);
  old.raw(record);
  Write(OldPath(), old.bytes);
  Write(JsonPath(), Sub("\"dlsize\":150"));
  On([&] {
    Sink sink(2);
    XtTaskConfig cfg;
    EXPECT_EQ(cfg.init(&sink, false, 2, Save(), kHash), 0);
    EXPECT_EQ(sink.infos[0].downloadedSize, 150u);  // the JSON value
    EXPECT_EQ(sink.infos[1].downloadedSize, 200u);  // the older file's
    EXPECT_EQ(sink.infos[1].strategy, 5u);
    EXPECT_EQ(sink.infos[1].errcode, 6u);
    EXPECT_EQ(sink.infos[1].cid, Id('c'));
    EXPECT_EQ(sink.infos[1].bcid, Id('b', 20));
    EXPECT_EQ(cfg.PendingEvents(), 1u);
    EXPECT_TRUE(sink.events.empty());  // never inside the load
  });
  EXPECT_FALSE(wyr_file_exist(OldPath().c_str()));
}

// Older files and what they give: the result, file 0's and file 1's downloaded sizes,
// and the index events that follow.
struct OldCase {
  const char* name;
  std::string bytes;
  int rc;
  uint64_t downloaded0, downloaded1;
  std::vector<std::string> events;
};

Le Kind0(uint32_t version, uint32_t count) {
  Le le;
  le.u32(0).u32(version).u32(count).raw(kHash, 20);
  return le;
}
std::string V0(uint64_t size0) {
  Le le = Kind0(0, 2);
  le.u32(0).pad(20).u64(300).u64(size0);
  le.u32(1).pad(20).u64(400).u64(1000);
  return le.bytes;
}
std::string V1Kind0() {
  Le le = Kind0(1, 2);
  Unit(le, 0, 10, 0, 0, 0, 0, 24);
  Unit(le, 1, 20, 0, 0, 0, 0, 24);
  return le.bytes;
}
// Two records: file 0's at a, file 1's at b, each 44 bytes.
std::string TwoRecords(int32_t a, int32_t b) {
  Le le = Kind1(2, 2);
  Unit(le, 0, 10, 44, a, 0, 0);
  Unit(le, 1, 20, 44, b, 0, 0);
  le.pad(static_cast<size_t>(std::max(a, b)) + 44 - le.bytes.size());
  const std::string r0 = Record(0, Id('1'), Id('2'));
  const std::string r1 = Record(1, Id('3'), Id('4'));
  le.bytes.replace(static_cast<size_t>(a), 44, r0);
  if (b != a)
    le.bytes.replace(static_cast<size_t>(b), 44, r1);
  return le.bytes;
}
std::string WithUnits(Le le, int32_t recordLength, int32_t recordOffset) {
  Unit(le, 0, 10, recordLength, recordOffset, 1, 2);
  Unit(le, 1, 20, 0, 0, 1, 2);
  le.bytes += Record(0, Id('1'), Id('2'));
  return le.bytes;
}

const OldCase kOldCases[] = {
    {"kind0_version0", V0(1000), 0, 300, 400, {}},
    {"kind0_version0_other_size_skipped", V0(999), 0, 0, 400, {}},
    {"kind0_version1", V1Kind0(), 0, 10, 20, {}},
    {"kind0_version2_refused", Kind0(2, 2).pad(64).bytes, 111123, 0, 0, {}},
    {"kind2_refused", Le().u32(2).u32(1).u32(2).pad(60).bytes, 111123, 0, 0, {}},
    {"other_count", Kind1(2, 3).pad(96).bytes, 111131, 0, 0, {}},
    {"other_hash", Le().u32(1).u32(2).u32(2).u32(40).u32(32).pad(20).pad(64).bytes, 111131, 0, 0, {}},
    {"shorter_than_20", std::string(19, '\0'), 111129, 0, 0, {}},
    {"short_kind1_header", Kind1(2, 2).bytes.substr(0, 30), 111132, 0, 0, {}},
    {"records_apart", TwoRecords(104, 148), 0, 10, 20, {"0 found 11", "1 found 11"}},
    {"records_overlap", TwoRecords(104, 120), 0, 10, 0, {}},
    {"record_over_units", WithUnits(Kind1(2, 2), 44, 60), 0, 0, 20, {}},
    {"record_past_end", WithUnits(Kind1(2, 2), 44, 100000), 0, 10, 20, {}},
    {"record_too_short_for_ids", WithUnits(Kind1(2, 2), 10, 104), 0, 10, 20, {}},
    {"record_after_units", WithUnits(Kind1(2, 2), 44, 104), 0, 10, 20, {"0 found 11"}},
    // Lengths from the file that were taken unchecked.
    {"header_length_below_40", WithUnits(Kind1(2, 2, 16, 32), 0, 0), 111123, 0, 0, {}},
    {"unit_length_below_24", WithUnits(Kind1(1, 2, 40, 8), 0, 0), 111123, 0, 0, {}},
    {"unit_length_24_version2", WithUnits(Kind1(2, 2, 40, 24), 0, 0), 111123, 0, 0, {}},
    {"unit_length_24_version1", [] {
       Le le = Kind1(1, 2, 40, 24);
       Unit(le, 0, 10, 0, 0, 0, 0, 24);
       Unit(le, 1, 20, 0, 0, 0, 0, 24);
       return le.bytes;
     }(), 0, 10, 20, {}},
    {"units_past_the_file", Kind1(2, 2).pad(40).bytes, 111142, 0, 0, {}},
    {"huge_unit_length", Kind1(2, 2, 40, 0x7fffffff).pad(64).bytes, 111142, 0, 0, {}},
    {"huge_header_length", Kind1(2, 2, 0xfffffff0u, 32).bytes.substr(0, 200), 111142, 0, 0, {}},
    {"negative_downloaded_skipped", [] {
       Le le = Kind1(2, 2);
       Unit(le, 0, -1, 0, 0, 0, 0);
       Unit(le, 1, 20, 0, 0, 0, 0);
       return le.bytes;
     }(), 0, 0, 20, {}},
    {"downloaded_above_size_skipped", [] {
       Le le = Kind1(2, 2);
       Unit(le, 0, 1001, 0, 0, 0, 0);
       Unit(le, 1, 1000, 0, 0, 0, 0);
       return le.bytes;
     }(), 0, 0, 1000, {}},
};

class OldLoad : public EngineThreadTest, public ::testing::WithParamInterface<OldCase> {};

TEST_P(OldLoad, TakesWhatIsSound) {
  const OldCase& c = GetParam();
  Write(OldPath(), c.bytes);
  Sink sink(2);
  XtTaskConfig* cfg = nullptr;
  On([&] {
    cfg = new XtTaskConfig;
    EXPECT_EQ(cfg->init(&sink, false, 2, Save(), kHash), c.rc);
    EXPECT_EQ(sink.infos[0].downloadedSize, c.downloaded0);
    EXPECT_EQ(sink.infos[1].downloadedSize, c.downloaded1);
    EXPECT_TRUE(sink.events.empty());
  });
  On([] {});  // a later turn: the posted events have run
  On([&] {
    EXPECT_EQ(sink.events, c.events);
    delete cfg;
  });
  EXPECT_FALSE(wyr_file_exist(OldPath().c_str())) << "deleted whatever the load gave";
}

INSTANTIATE_TEST_SUITE_P(All, OldLoad, ::testing::ValuesIn(kOldCases),
                         [](const ::testing::TestParamInfo<OldCase>& i) { return std::string(i.param.name); });

TEST_F(XtTaskConfigTest, IndexEventsDieWithTheConfig) {
  Write(OldPath(), TwoRecords(104, 148));
  Sink sink(2);
  On([&] {
    XtTaskConfig cfg;
    EXPECT_EQ(cfg.init(&sink, false, 2, Save(), kHash), 0);
    EXPECT_EQ(cfg.PendingEvents(), 2u);
  });
  On([] {});
  On([&] { EXPECT_TRUE(sink.events.empty()); });
}

// A helper saves a config whose downloaded sizes grow, and is killed at random moments:
// the file left is always a whole one that loads.
TEST(XtTaskConfigKill9, TheReopenedFileIsOldOrNewAndLoads) {
  FsysTempDir dir;
  const std::string save = dir.path() + "/";
  uint64_t last = 0;
  int loaded = 0;
  const int rounds = kill9::Rounds(
      FW_HELPER_CONFIG_WRITER, kill9::BudgetMs(3), 7, 5, 60, [&](int) { return std::vector<std::string>{save}; },
      [&](int, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        const std::string path = save + "." + cid_to_hex_string(kHash, 20) + ".js";
        if (!wyr_file_exist(path.c_str()))
          return true;  // killed before its first save
        // The JSON file alone posts nothing: no engine thread is needed to load it.
        Sink sink(4, UINT64_MAX);
        XtTaskConfig cfg;
        EXPECT_EQ(cfg.init(&sink, false, 4, save, kHash), 0);
        // Every file holds the same round's value, never less than the last seen.
        for (const XtSubTaskInfo& i : sink.infos) EXPECT_EQ(i.downloadedSize, sink.infos[0].downloadedSize);
        EXPECT_GE(sink.infos[0].downloadedSize, last);
        last = sink.infos[0].downloadedSize;
        ++loaded;
        return !::testing::Test::HasFailure();
      },
      // At work once it saved its first file.
      [&] { return wyr_file_exist((save + "." + cid_to_hex_string(kHash, 20) + ".js").c_str()); });
  EXPECT_GT(rounds, 0);
  EXPECT_GT(loaded, 0);
}

}  // namespace
