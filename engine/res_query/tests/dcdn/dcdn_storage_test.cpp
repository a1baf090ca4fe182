// The DCDN byte accounts' storage: "dcdncost.info" read from a file written by hand
// (the Base64 text of the styled JSON array), the batches, saving and what a crash
// while saving leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/res_query/dcdn/DcdnAccountsStorage.h"
#include "fsys_temp_dir.h"
#include "kill9_harness.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/identity/GlobalInfo.h"

namespace {

const std::string kGcidA = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14", 20);
const std::string kGcidB(20, '\xab');

// Base64 of:
// [
//    [ "peer-a", "1000", "77", "0102030405060708090A0B0C0D0E0F1011121314" ],
//    [ "peer-b", "0x10", "010", "abab...ab" ],                  hexadecimal, octal, lower case
//    [ "bad-gcid", "5", "1", "0102" ],                          a GCID of 2 bytes
//    [ "bad-bytes", "12x", "1", "0102...14" ],                  not a whole number
//    [ "negative", "-5", "1", "0102...14" ],
//    [ "three-texts", "5", "1" ],
//    [ "number", 5, "1", "0102...14" ],                         a number, not a text
//    "not-an-array",
//    [ "peer-a", "2000", "78", "0102...14" ]                    a later element wins
// ]
const char kFixture[] =
    "WwogICBbICJwZWVyLWEiLCAiMTAwMCIsICI3NyIsICIwMTAyMDMwNDA1MDYwNzA4MDkwQTBCMEMwRDBFMEYxMDExMTIxMzE0IiBdLAogICBbICJw"
    "ZWVyLWIiLCAiMHgxMCIsICIwMTAiLCAiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYiIgXSwKICAgWyAiYmFkLWdjaWQi"
    "LCAiNSIsICIxIiwgIjAxMDIiIF0sCiAgIFsgImJhZC1ieXRlcyIsICIxMngiLCAiMSIsICIwMTAyMDMwNDA1MDYwNzA4MDkwQTBCMEMwRDBFMEYx"
    "MDExMTIxMzE0IiBdLAogICBbICJuZWdhdGl2ZSIsICItNSIsICIxIiwgIjAxMDIwMzA0MDUwNjA3MDgwOTBBMEIwQzBEMEUwRjEwMTExMjEzMTQi"
    "IF0sCiAgIFsgInRocmVlLXRleHRzIiwgIjUiLCAiMSIgXSwKICAgWyAibnVtYmVyIiwgNSwgIjEiLCAiMDEwMjAzMDQwNTA2MDcwODA5MEEwQjBD"
    "MEQwRTBGMTAxMTEyMTMxNCIgXSwKICAgIm5vdC1hbi1hcnJheSIsCiAgIFsgInBlZXItYSIsICIyMDAwIiwgIjc4IiwgIjAxMDIwMzA0MDUwNjA3"
    "MDgwOTBBMEIwQzBEMEUwRjEwMTExMjEzMTQiIF0KXQo=";
// Base64 of { "peer-a" : [ "peer-a", "1", "1", "0102...14" ] }: an object, not an array.
const char kObjectFixture[] =
    "ewogICAicGVlci1hIiA6IFsgInBlZXItYSIsICIxIiwgIjEiLCAiMDEwMjAzMDQwNTA2MDcwODA5MEEwQjBDMEQwRTBGMTAxMTEyMTMxNCIgXQp9Cg==";

class DcdnStorageTest : public ::testing::Test {
 protected:
  std::string File() const { return dir_.path() + "/dcdncost.info"; }
  void Write(const std::string& text) {
    std::ofstream f(File(), std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string Read() {
    std::ifstream f(File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static DownBytesRecord Rec(uint64_t bytes, uint64_t p2pId, const std::string& gcid = kGcidA) {
    return DownBytesRecord{bytes, p2pId, gcid};
  }
  FsysTempDir dir_;
};

TEST_F(DcdnStorageTest, AHandWrittenFileLoadsItsGoodElementsAndSkipsTheRest) {
  Write(kFixture);
  DcdnAccountsStorage s(File());
  ASSERT_TRUE(s.Load());
  ASSERT_EQ(s.Size(), 2u);
  const DownBytesRecord& a = s.Records().at("peer-a");
  EXPECT_EQ(a.bytes, 2000u);
  EXPECT_EQ(a.p2pId, 78u);
  EXPECT_EQ(a.gcid, kGcidA);
  const DownBytesRecord& b = s.Records().at("peer-b");
  EXPECT_EQ(b.bytes, 16u);
  EXPECT_EQ(b.p2pId, 8u);
  EXPECT_EQ(b.gcid, kGcidB);
}

struct NothingCase {
  const char* name;
  bool exists;
  std::string contents;
};
class DcdnStorageLoadsNothing : public DcdnStorageTest, public ::testing::WithParamInterface<NothingCase> {};
TEST_P(DcdnStorageLoadsNothing, AndSaysSo) {
  if (GetParam().exists)
    Write(GetParam().contents);
  DcdnAccountsStorage s(File());
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(s.Size(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, DcdnStorageLoadsNothing,
                         ::testing::Values(NothingCase{"NoFile", false, ""}, NothingCase{"EmptyFile", true, ""},
                                           NothingCase{"AnObject", true, kObjectFixture},
                                           NothingCase{"NotBase64", true, "%%%% not base64 %%%%"},
                                           NothingCase{"Base64OfNoJson", true, "bm90IGpzb24="},
                                           NothingCase{"CutShort", true, std::string(kFixture).substr(0, 200)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DcdnStorageTest, WithoutAConfigurationFolderThereIsNoFile) {
  // The folder, once set, cannot be cleared: this row needs a process of its own (as
  // ctest runs each test).
  if (!get_global_info().GetStatCfgSavePath().empty())
    GTEST_SKIP() << "an earlier test of this process set the configuration folder";
  DcdnAccountsStorage s;
  EXPECT_EQ(s.GetStorageFilePath(), "");
  s.AddBytesRecord("peer-a", Rec(1, 1));
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(s.Size(), 1u);  // kept: there was nowhere to write it
  EXPECT_FALSE(s.Load());
  const std::string cfg = dir_.path();
  get_global_info().SetSystemInfo(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                  cfg.c_str(), static_cast<uint32_t>(cfg.size()), 5);
  EXPECT_EQ(s.GetStorageFilePath(), File());
  EXPECT_TRUE(s.Save());
  EXPECT_TRUE(std::filesystem::exists(File()));
}

TEST_F(DcdnStorageTest, AddingToAnAccountAddsBytesAndKeepsTheFirstIds) {
  DcdnAccountsStorage s(File());
  s.AddBytesRecord("peer-a", Rec(100, 7, kGcidA));
  s.AddBytesRecord("peer-a", Rec(50, 8, kGcidB));
  ASSERT_EQ(s.Size(), 1u);
  const DownBytesRecord& a = s.Records().at("peer-a");
  EXPECT_EQ(a.bytes, 150u);
  EXPECT_EQ(a.p2pId, 7u);
  EXPECT_EQ(a.gcid, kGcidA);
}

TEST_F(DcdnStorageTest, BatchesTakeAtMost512InAccountOrder) {
  DcdnAccountsStorage s(File());
  // Added backwards: the order is the accounts'.
  for (int i = 512; i >= 0; --i) {
    char id[16];
    std::snprintf(id, sizeof(id), "peer-%04d", i);
    s.AddBytesRecord(id, Rec(static_cast<uint64_t>(i) + 1, 1));
  }
  DownBytesRecordMap batch;
  batch["stale"] = Rec(1, 1);  // emptied first
  s.LoadBytesRecord(batch);
  ASSERT_EQ(batch.size(), 512u);
  EXPECT_EQ(batch.begin()->first, "peer-0000");
  EXPECT_EQ(batch.rbegin()->first, "peer-0511");
  EXPECT_EQ(s.Size(), 1u);
  s.LoadBytesRecord(batch);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch.begin()->first, "peer-0512");
  EXPECT_EQ(s.Size(), 0u);
  s.LoadBytesRecord(batch);
  EXPECT_TRUE(batch.empty());
}

TEST_F(DcdnStorageTest, MoreThanABatchRoundTripsThroughTheFile) {
  DcdnAccountsStorage s(File());
  DownBytesRecordMap want;
  for (int i = 0; i < 700; ++i) {
    // Accounts with any bytes, numbers up to 64 bits.
    const std::string id = "acct" + std::to_string(i) + std::string(1, static_cast<char>(0x80 + i % 100));
    const DownBytesRecord r{UINT64_MAX - static_cast<uint64_t>(i), static_cast<uint64_t>(i) << 40,
                            std::string(20, static_cast<char>(i))};
    s.AddBytesRecord(id, r);
    want[id] = r;
  }
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(s.Size(), 0u);  // emptied once written
  // The file is Base64 of the styled array, GCIDs in upper-case hex.
  DownBytesRecordMap raw;
  ASSERT_TRUE(DcdnAccountsStorage::ParseContents(Read(), raw));
  EXPECT_EQ(Read().find('\n'), std::string::npos);
  DcdnAccountsStorage again(File());
  ASSERT_TRUE(again.Load());
  ASSERT_EQ(again.Size(), want.size());
  for (const auto& [id, r] : want) {
    const DownBytesRecord& got = again.Records().at(id);
    EXPECT_EQ(got.bytes, r.bytes);
    EXPECT_EQ(got.p2pId, r.p2pId);
    EXPECT_EQ(got.gcid, r.gcid);
  }
}

TEST_F(DcdnStorageTest, TheFileIsTheStyledArrayInAccountOrder) {
  DownBytesRecordMap records;
  records["b"] = Rec(2, 3, kGcidB);
  records["a"] = Rec(1000, 77, kGcidA);
  std::string json;
  DcdnAccountsStorage::PackJson(records, json);
  EXPECT_EQ(json,
            "[\n"
            "   [\n"
            "      \"a\",\n"
            "      \"1000\",\n"
            "      \"77\",\n"
            "      \"0102030405060708090A0B0C0D0E0F1011121314\"\n"
            "   ],\n"
            "   [\n"
            "      \"b\",\n"
            "      \"2\",\n"
            "      \"3\",\n"
            "      \"ABABABABABABABABABABABABABABABABABABABAB\"\n"
            "   ]\n"
            "]\n");
}

TEST_F(DcdnStorageTest, AnEmptyStorageRemovesTheFile) {
  Write(kFixture);
  DcdnAccountsStorage s(File());
  EXPECT_TRUE(s.Save());
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_TRUE(s.Save());  // nothing to remove is no failure
}

// A full disk or any failed write: the old file stays and so do the records, which
// are saved at the next chance.
TEST_F(DcdnStorageTest, AFailedSaveKeepsTheOldFileAndTheRecords) {
  Write(kFixture);
  DcdnAccountsStorage s(File());
  s.AddBytesRecord("peer-z", Rec(5, 5));
  wyr_set_replace_file_hook([](const char*, const char*) { return 111133; });
  EXPECT_FALSE(s.Save());
  wyr_set_replace_file_hook(nullptr);
  EXPECT_EQ(s.Size(), 1u);
  EXPECT_EQ(Read(), kFixture);
  EXPECT_TRUE(s.Save());
  DcdnAccountsStorage again(File());
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Records().count("peer-z"), 1u);
}

// A load after a save that failed (a full disk) keeps the newer bytes in memory
// instead of the file's older ones; bytes booked before the first load add to the
// file's.
TEST_F(DcdnStorageTest, ALoadNeverPutsOlderBytesOverNewerOnes) {
  Write(kFixture);
  DcdnAccountsStorage s(File());
  s.AddBytesRecord("peer-a", Rec(5, 9));  // booked before the file was read
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(s.Records().at("peer-a").bytes, 2005u);
  s.AddBytesRecord("peer-a", Rec(10, 9));
  wyr_set_replace_file_hook([](const char*, const char*) { return 111133; });
  EXPECT_FALSE(s.Save());
  wyr_set_replace_file_hook(nullptr);
  ASSERT_TRUE(s.Load());  // the next start of the accounts
  EXPECT_EQ(s.Records().at("peer-a").bytes, 2015u);
  EXPECT_EQ(s.Records().at("peer-b").bytes, 16u);
  ASSERT_TRUE(s.Save());
  DcdnAccountsStorage again(File());
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Records().at("peer-a").bytes, 2015u);
}

// A writer saving ever larger record sets is killed at a random moment: the file
// then holds one whole set, never an empty or a partial one.
TEST(DcdnStorageKill9, TheFileHoldsAWholeSetWhateverTheMoment) {
  FsysTempDir dir;
  const std::string file = dir.path() + "/dcdncost.info";
  int whole = 0;
  const int rounds = kill9::Rounds(
      FW_HELPER_DCDN_WRITER, kill9::BudgetMs(3), 38, 5, 120, [&](int) { return std::vector<std::string>{file}; },
      [&](int, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        DcdnAccountsStorage s(file);
        if (!s.Load()) {
          // Only before the first save has there been no file.
          EXPECT_FALSE(std::filesystem::exists(file)) << "a file that does not load";
          return !HasFailure();
        }
        // Set n: accounts 0 .. n-1, each with n bytes.
        const uint64_t n = s.Size();
        EXPECT_GT(n, 0u);
        for (const auto& [id, r] : s.Records())
          EXPECT_EQ(r.bytes, n) << id;
        ++whole;
        return !HasFailure();
      });
  EXPECT_GT(rounds, 0);
  RecordProperty("whole_sets", whole);
}

}  // namespace
