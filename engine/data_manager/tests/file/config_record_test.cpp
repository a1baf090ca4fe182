// The config record: what a save writes, what a load restores and checks, the old
// record's migration, and the order of saves, deletes and data writes.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include "dm_download_fixture.h"
#include "engine/data_manager/file/ConfigRecord.h"
#include "engine/data_manager/file/data_errno.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/platform/wyr_errno.h"

namespace {

using namespace dm_test;

Json::Value ReadRecord(const std::string& path) {
  Json::Value v;
  EXPECT_EQ(LoadConfigRecord(path, v), 0) << path;
  return v;
}

// A record as a task of this size would have written it.
Json::Value MakeRecord(uint64_t size, const RangeQueue& written, const std::string& url) {
  tagConfigEntity e;
  e.FileSize = static_cast<int64_t>(size);
  e.Url = url;
  e.rqWrited = written;
  return BuildConfigRecord(e, TailRecord(), false);
}

class ConfigRecordTest : public DownloadFileTest {
 protected:
  std::string record() { return dir_.file(".movie.bin.js"); }
  std::string data() { return dir_.file("movie.bin"); }
  // Writes [0, n) of the pattern as the data file.
  void WriteData(uint64_t n) {
    std::string s(n, '\0');
    for (uint64_t i = 0; i < n; ++i) s[i] = PatternByte(i);
    fsys_write_file(data(), s);
  }
  void Load(bool checkUrl = true) {
    Make();
    On([&] { file_->loadCfg(checkUrl); });
  }
};

TEST_F(ConfigRecordTest, SavedStateLoadsBack) {
  index_.cid = std::string(20, '\x01');
  index_.gcid = std::string(20, '\x02');
  index_.control = 4;
  const std::string validator = "Tue, 01 Dec 2026 10:00:00 GMT\n\"v1\"";
  Make();
  On([&] {
    file_->SetFileSize(300000);
    file_->SetOriginValidator(validator);
  });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] {
    EXPECT_EQ(Write(0, 262144), SUCCESS);
    EXPECT_EQ(Write(280000, 1000), SUCCESS);
  });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "written"));
  On([&] {
    std::string h(20, 'h');
    file_->AddCalcedBcid(range(0, 262144), h.data(), 20);
    file_->AddCheckedRange(range(0, 262144));
    EXPECT_TRUE(file_->saveCfg());
  });
  ASSERT_TRUE(Eventually([&] { return !file_->IsSaving(); }, "the save"));
  Json::Value v = ReadRecord(record());
  EXPECT_EQ(v["Magic"].asString(), "0102030405060708");
  EXPECT_EQ(v["Version"].asInt(), 2);
  EXPECT_EQ(v["FileSize"].asUInt64(), 300000u);
  EXPECT_EQ(v["Cid"].asString(), "0101010101010101010101010101010101010101");
  EXPECT_EQ(v["ControlFlag"].asUInt(), 4u);
  EXPECT_EQ(v["OriginValidator"].asString(), validator);
  EXPECT_FALSE(v.isMember("rqCheckedBT"));
  EXPECT_FALSE(v.isMember("TailFile"));

  index_.Reset();
  Load();
  On([&] {
    ASSERT_EQ(listener_.loads.size(), 1u);
    EXPECT_EQ(listener_.loads[0], 0);
    EXPECT_FALSE(listener_.last_reset);
    EXPECT_EQ(index_.last_priority, INDEX_FROM_CONFIG);
    EXPECT_EQ(index_.cid, std::string(20, '\x01'));
    EXPECT_EQ(index_.control, 4u);
    EXPECT_EQ(file_->GetOriginValidator(), validator);
    EXPECT_TRUE(file_->GetWritedRanges().IsEqual(RangeQueue(std::vector<range>{range(0, 262144), range(280000, 1000)})));
    EXPECT_TRUE(file_->GetCheckedRanges().IsEqual(RangeQueue(range(0, 262144))));
    EXPECT_TRUE(file_->GetCalcedRanges().IsEqual(file_->GetCheckedRanges()));
    EXPECT_EQ(file_->GetCalcedBcid().substr(0, 20), std::string(20, 'h'));
    ExpectInvariants();
  });
}

TEST_F(ConfigRecordTest, EmptySetsAreNotWritten) {
  Make();
  On([&] { file_->SetFileSize(1000); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "the save"));
  Json::Value v = ReadRecord(record());
  EXPECT_FALSE(v.isMember("rqWrited"));
  EXPECT_FALSE(v.isMember("rqCheckedBcid"));
  EXPECT_FALSE(v.isMember("rqCheckedBT"));
  EXPECT_FALSE(v.isMember("OriginValidator"));
  EXPECT_EQ(v["Suffix"].asInt(), 2);
}

TEST_F(ConfigRecordTest, PlainJsonRecordLoads) {
  WriteData(5000);
  Json::StreamWriterBuilder w;
  fsys_write_file(record(), Json::writeString(w, MakeRecord(5000, RangeQueue(range(0, 4000)), url_)));
  Load();
  On([&] {
    EXPECT_EQ(listener_.loads.at(0), 0);
    EXPECT_TRUE(file_->GetWritedRanges().IsEqual(RangeQueue(range(0, 4000))));
  });
}

struct LoadCase {
  const char* name;
  const char* text;   // record text ("" for none); {SIZE} replaced
  int32_t code;       // OnLoadCfg's code
  bool reset;
  uint64_t written;   // bytes of the written set afterwards
};

const LoadCase kLoads[] = {
    {"version_1_starts_afresh", R"({"Magic":"0102030405060708","Version":1,"rqWrited":[[0,4000]]})",
     DM_ERR_BAD_VERSION, true, 0},
    {"bad_magic_starts_afresh", R"({"Magic":"x","Version":2,"rqWrited":[[0,4000]]})", DM_ERR_BAD_MAGIC, true, 0},
    {"not_json_starts_afresh", "this is not a record at all", DM_ERR_BAD_VERSION, true, 0},
    {"other_url", R"({"Magic":"0102030405060708","Version":2,"Url":"http%3A%2F%2Fother","rqWrited":[[0,4000]]})",
     DM_ERR_URL_MISMATCH, false, 0},
    {"written_past_the_data_file_is_clipped",
     R"({"Magic":"0102030405060708","Version":2,"Url":"http%3A%2F%2F127.0.0.1%2Fmovie.bin","FileSize":9000,"rqWrited":[[0,9000]],"rqCheckedBcid":[[0,9000]]})",
     0, false, 5000},
    // Records were written with the URL's user name and password: they still belong.
    {"url_with_user_and_password",
     R"({"Magic":"0102030405060708","Version":2,"Url":"http%3A%2F%2Fbob%3Apw%40127.0.0.1%2Fmovie.bin","FileSize":5000,"rqWrited":[[0,4000]]})",
     0, false, 4000},
    {"nothing_to_import", "", DM_ERR_NO_DATA_FILE, false, 0},
    // A data file without a record (nor an old one at its end) vouches for nothing.
    {"data_file_without_record", "-", DM_ERR_BAD_MAGIC, true, 0},
};

class RecordLoad : public ConfigRecordTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RecordLoad, AppliesOrRefuses) {
  const LoadCase& c = GetParam();
  if (*c.text != '\0') WriteData(5000);
  if (*c.text != '\0' && *c.text != '-') fsys_write_file(record(), c.text);
  Load();
  On([&] {
    ASSERT_EQ(listener_.loads.size(), 1u);
    EXPECT_EQ(listener_.loads[0], c.code);
    EXPECT_EQ(listener_.last_reset, c.reset);
    EXPECT_EQ(file_->GetWritedRanges().AllRangeLength(), c.written);
    ExpectInvariants();
  });
}

INSTANTIATE_TEST_SUITE_P(All, RecordLoad, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// The record lies beside the download where other users may read the folder: it holds
// no user name or password of the URL, only its owner can read it (also when an older
// record of another mode was there), and the task with its full URL still resumes.
TEST_F(ConfigRecordTest, RecordHoldsNoPasswordAndOnlyItsOwnerReadsIt) {
  url_ = "http://bob:pw-in-url@127.0.0.1/movie.bin";
  WriteData(5000);
  fsys_write_file(record(), "an older record");
  ASSERT_EQ(chmod(record().c_str(), 0644), 0);
  Make();
  On([&] { file_->SetFileSize(5000); });
  ASSERT_TRUE(Eventually([&] { return Idle() && !file_->IsSaving(); }, "the save"));
  struct stat st {};
  ASSERT_EQ(stat(record().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json::Value v = ReadRecord(record());
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), v) + fsys_read_file(record());
  EXPECT_EQ(text.find("pw-in-url"), std::string::npos) << text;
  EXPECT_EQ(text.find("bob"), std::string::npos) << text;
  EXPECT_EQ(JsonHelper::GetUrlDecodeString(v, "Url", ""), "http://127.0.0.1/movie.bin");

  Load();
  On([&] {
    ASSERT_EQ(listener_.loads.size(), 1u);
    EXPECT_EQ(listener_.loads[0], 0);
  });
}

TEST_F(ConfigRecordTest, CalculatedHashesOfTheWrongLengthAreDropped) {
  WriteData(5000);
  tagConfigEntity e;
  e.FileSize = 5000;
  e.Url = url_;
  e.rqWrited = RangeQueue(range(0, 5000));
  e.CalcBcid = std::string(39, 'x');  // one block needs 20 bytes
  ASSERT_EQ(JsonHelper::Save(record(), BuildConfigRecord(e, TailRecord(), false), true), 0);
  Load();
  On([&] { EXPECT_EQ(file_->GetCalcedBcid(), std::string(20, '\0')); });
}

struct CutCase {
  const char* name;
  uint64_t dataLength;  // what is left of the data file
  RangeQueue hashed;    // checked and calculated after the load
};

// 600,000 bytes: blocks of 262,144, 262,144 and 75,712.
const CutCase kCuts[] = {
    {"whole_file_keeps_the_short_last_block", 600000, RangeQueue(range(0, 600000))},
    {"cut_on_a_block_boundary", 524288, RangeQueue(range(0, 524288))},
    {"cut_inside_the_second_block", 400000, RangeQueue(range(0, 262144))},
    {"cut_inside_the_first_block", 1000, RangeQueue()},
};

class RecordOverCutFile : public ConfigRecordTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(RecordOverCutFile, OnlyWholeBlocksStayHashed) {
  const CutCase& c = GetParam();
  WriteData(c.dataLength);
  tagConfigEntity e;
  e.FileSize = 600000;
  e.Url = url_;
  e.rqWrited = RangeQueue(range(0, 600000));
  e.rqCheckedBcid = RangeQueue(range(0, 600000));
  e.CalcBcid = std::string(3 * 20, 'h');
  ASSERT_EQ(JsonHelper::Save(record(), BuildConfigRecord(e, TailRecord(), false), true), 0);
  Load();
  On([&] {
    EXPECT_TRUE(file_->GetWritedRanges().IsEqual(RangeQueue(range(0, c.dataLength))));
    EXPECT_TRUE(file_->GetCheckedRanges().IsEqual(c.hashed)) << "checked " << file_->GetCheckedRanges().ToStringLine();
    EXPECT_TRUE(file_->GetCalcedRanges().IsEqual(c.hashed)) << "calculated " << file_->GetCalcedRanges().ToStringLine();
    ExpectInvariants();
  });
}

INSTANTIATE_TEST_SUITE_P(All, RecordOverCutFile, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigRecordTest, RefusedIndexInfoAppliesNothing) {
  WriteData(5000);
  ASSERT_EQ(JsonHelper::Save(record(), MakeRecord(5000, RangeQueue(range(0, 5000)), url_), true), 0);
  index_.refuse = true;
  Load();
  On([&] {
    EXPECT_EQ(listener_.loads.at(0), DM_ERR_INDEX_REFUSED);
    EXPECT_TRUE(file_->GetWritedRanges().Ranges().empty());
  });
}

// The old binary record: L, magic (the frame), then fields; appended to the data
// file it is the block then a 12-byte trailer (L, magic).
std::string OldBlock(uint64_t size, uint64_t written) {
  auto u32 = [](std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i))); };
  auto u64 = [&](std::string& s, uint64_t v) { u32(s, static_cast<uint32_t>(v)); u32(s, static_cast<uint32_t>(v >> 32)); };
  auto str = [&](std::string& s, const std::string& t) { u32(s, static_cast<uint32_t>(t.size())); s += t; };
  std::string b;
  u32(b, 1);     // first field
  u32(b, 1);     // size known
  u64(b, size);
  str(b, "");    // Gcid
  str(b, "");    // Bcid
  str(b, "");    // CalcBcid
  u32(b, 0);     // OnlyUseOrigion
  str(b, "http://127.0.0.1/movie.bin");
  u32(b, 1);     // written: one entry of 16 bytes
  u32(b, 16);
  u64(b, 0);
  u64(b, written);
  u32(b, 0);     // checked
  u32(b, 0);     // dropped
  return b;
}

std::string Trailer(uint32_t len) {
  std::string t;
  for (int i = 0; i < 4; ++i) t.push_back(static_cast<char>(len >> (8 * i)));
  uint64_t magic = 0x0102030405060708ull;
  for (int i = 0; i < 8; ++i) t.push_back(static_cast<char>(magic >> (8 * i)));
  return t;
}

int FailReplace(const char*, const char*) { return -1; }

TEST_F(ConfigRecordTest, AppendedOldRecordIsImportedSavedThenCut) {
  WriteData(4000);
  std::string block = OldBlock(6000, 4000);
  fsys_write_file(data(), fsys_read_file(data()) + block + Trailer(static_cast<uint32_t>(block.size())));
  // Stopped between the save and the removal: the save does not land, the block stays.
  wyr_set_replace_file_hook(FailReplace);
  Load();
  wyr_set_replace_file_hook(nullptr);
  On([&] { EXPECT_EQ(listener_.loads.at(0), 0); });
  EXPECT_FALSE(fsys_exists(record()));
  EXPECT_EQ(fsys_read_file(data()).size(), 4000 + block.size() + 12);
  // The next start imports again, saves the record, and only then cuts the block.
  Load();
  On([&] {
    EXPECT_EQ(listener_.loads.at(0), 0);
    EXPECT_TRUE(file_->GetWritedRanges().IsEqual(RangeQueue(range(0, 4000))));
    EXPECT_EQ(file_->GetFileSize(), 6000u);
  });
  EXPECT_TRUE(fsys_exists(record()));
  EXPECT_EQ(fsys_read_file(data()).size(), 4000u);
  EXPECT_EQ(ReadRecord(record())["rqWrited"][0][1].asUInt64(), 4000u);
}

TEST_F(ConfigRecordTest, SeparateOldRecordIsImportedThenDeleted) {
  WriteData(4000);
  // The separate file: magic, L, then the block, which skips 8 bytes after the size.
  std::string sep = OldBlock(6000, 3000);
  sep.insert(16, 8, '\0');
  std::string trailer = Trailer(static_cast<uint32_t>(sep.size()));  // L, magic
  fsys_write_file(data() + ".cfg", trailer.substr(4) + trailer.substr(0, 4) + sep);
  Load();
  On([&] {
    EXPECT_EQ(listener_.loads.at(0), 0);
    EXPECT_TRUE(file_->GetWritedRanges().IsEqual(RangeQueue(range(0, 3000))));
  });
  EXPECT_TRUE(fsys_exists(record()));
  EXPECT_FALSE(fsys_exists(data() + ".cfg"));
  EXPECT_EQ(fsys_read_file(data()).size(), 4000u);
}

TEST_F(ConfigRecordTest, LeftOverAppendedBlockGoesAtTheNextLoad) {
  WriteData(4000);
  std::string block = OldBlock(6000, 4000);
  fsys_write_file(data(), fsys_read_file(data()) + block + Trailer(static_cast<uint32_t>(block.size())));
  ASSERT_EQ(JsonHelper::Save(record(), MakeRecord(6000, RangeQueue(range(0, 4000)), url_), true), 0);
  Load();
  On([&] { EXPECT_EQ(listener_.loads.at(0), 0); });
  EXPECT_EQ(fsys_read_file(data()).size(), 4000u);
}

TEST_F(ConfigRecordTest, DroppedBytesTheRecordClaimsWaitForANewRecord) {
  Make();
  On([&] { file_->SetFileSize(100000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { EXPECT_EQ(Write(0, 50000), SUCCESS); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "written"));
  On([&] { EXPECT_TRUE(file_->saveCfg()); });
  ASSERT_TRUE(Eventually([&] { return !file_->IsSaving(); }, "the record claims [0, 50000)"));
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    file_->HandleRangeError(range(10000, 5000));
    EXPECT_TRUE(file_->IsSaving());  // asked at once
    EXPECT_EQ(Write(10000, 5000), SUCCESS);
    EXPECT_EQ(file_->GetWriteFileBlockNum(), 0u);  // waits for the record
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return Idle() && file_->GetWritedRanges().AllRangeLength() == 50000; },
                         "written after the new record"));
  Json::Value v = ReadRecord(record());
  EXPECT_EQ(v["rqWrited"].size(), 2u);  // the record saved in between left the bytes out
}

}  // namespace

namespace {

using namespace dm_test;

TEST_F(ConfigRecordTest, LastSaveLandsWhileTheFileSystemThreadStops) {
  Make();
  On([&] { file_->SetFileSize(100000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { EXPECT_EQ(Write(0, 30000), SUCCESS); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "written"));
  On([&] { EXPECT_TRUE(file_->saveCfg()); });
  StopFileSystem();  // right behind the save: the thread runs it before it ends
  Json::Value v = ReadRecord(record());
  ASSERT_EQ(v["rqWrited"].size(), 1u);
  EXPECT_EQ(v["rqWrited"][0][1].asUInt64(), 30000u);
}

}  // namespace
