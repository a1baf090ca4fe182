// The defaults store: typed reads over every stored kind, writes that reach the disk
// and other processes, a damaged file moved aside, and a writer killed at any moment
// leaving the old or the new store.
#include "Hearthkit/utils/PreferenceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/HkHomeFixture.h"
#include "kill9_harness.h"

namespace {

// Wraps the text in an object because HkParseDefaults takes only an object at the top level; a
// bare 42 or [1,2] would be refused.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(HkParseDefaults("{\"v\":" + text + "}", &v)) << text;
  return v["v"];
}

class PreferenceTest : public ::testing::Test {
 protected:
  // The "app" folder is not made here, so a test that starts with a write also covers the manager
  // creating it.
  std::string store() const { return home_.config() + "/app/defaults.json"; }
  HkHomeFixture home_;
};

// One stored value read by every typed read, with defaults no row stores.
struct ReadRow {
  const char* label;
  const char* stored;  // JSON text; nullptr: key absent
  int64_t integer;     // getIntegerValue(key, -5)
  int boolean;         // getBoolValue: 1 true, 0 false, -1 the default
  const char* text;    // getStringValue(key, "dflt")
  bool array, dictionary;
};

class PreferenceReads : public PreferenceTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(PreferenceReads, EachKindReadsAsItsValueOrTheDefault) {
  const ReadRow& row = GetParam();
  PreferenceManager prefs(store());
  if (row.stored != nullptr) prefs.setValue(Parse(row.stored), "k");
  EXPECT_EQ(prefs.getIntegerValue("k", -5), row.integer);
  // -1 means the stored value has no truth value, so the caller's default must come back,
  // whichever it is. In the other branch the stored value must win over both defaults.
  if (row.boolean < 0) {
    EXPECT_TRUE(prefs.getBoolValue("k", true));
    EXPECT_FALSE(prefs.getBoolValue("k", false));
  } else {
    EXPECT_EQ(prefs.getBoolValue("k", false), row.boolean == 1);
    EXPECT_EQ(prefs.getBoolValue("k", true), row.boolean == 1);
  }
  EXPECT_EQ(prefs.getStringValue("k", "dflt"), row.text);
  // A string is neither an array nor an object, so isArray and isObject can be true only when the
  // stored value came back and not the fallback.
  Json::Value fallback("fallback");
  EXPECT_EQ(prefs.getArrayValue("k", fallback).isArray(), row.array);
  EXPECT_EQ(prefs.getDictionaryValue("k", fallback).isObject(), row.dictionary);
}

// Text is read by its leading integer: " -7 apples" gives -7, and "YES" gives 0 although it is
// true as a boolean. 3.75 is cut to 3. 1e300 and 2^64 - 1 do not fit a signed 64-bit integer, so
// the integer read gives the default -5, yet both still count as true. A stored null reads like an
// absent key.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreferenceReads,
    ::testing::Values(
        ReadRow{"Absent", nullptr, -5, -1, "dflt", false, false},
        ReadRow{"Text42", "\"42\"", 42, 1, "42", false, false},
        ReadRow{"TextLeadingInteger", "\" -7 apples\"", -7, 1, " -7 apples", false, false},
        ReadRow{"TextNoDigits", "\"abc\"", 0, 0, "abc", false, false},
        ReadRow{"TextYes", "\"YES\"", 0, 1, "YES", false, false},
        ReadRow{"TextZero", "\"000\"", 0, 0, "000", false, false},
        // 2^40 + 1 is read whole: a 32-bit cut gives 1.
        ReadRow{"IntegerAbove32Bits", "1099511627777", 1099511627777, 1, "1099511627777", false, false},
        ReadRow{"TextAbove32Bits", "\"1099511627777\"", 1099511627777, 1, "1099511627777", false, false},
        ReadRow{"NegativeInteger", "-3000000000", -3000000000, 1, "-3000000000", false, false},
        ReadRow{"Zero", "0", 0, 0, "0", false, false},
        ReadRow{"Double", "3.75", 3, 1, "3.75", false, false},
        ReadRow{"DoubleOutOfRange", "1e300", -5, 1, "1.0000000000000001e+300", false, false},
        ReadRow{"UnsignedAboveSignedRange", "18446744073709551615", -5, 1, "18446744073709551615", false, false},
        ReadRow{"True", "true", 1, 1, "1", false, false},
        ReadRow{"False", "false", 0, 0, "0", false, false},
        ReadRow{"Array", "[1,2]", -5, -1, "dflt", true, false},
        ReadRow{"Object", "{\"a\":1}", -5, -1, "dflt", false, true},
        ReadRow{"Null", "null", -5, -1, "dflt", false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PreferenceTest, WritesReachTheDiskPrivatelyAndRemoveDropsTheKey) {
  // With no umask, files and folders get exactly the mode asked for, so the 0600 and 0700 below
  // must come from the manager itself and not from the environment.
  umask(0);
  PreferenceManager prefs(store());
  prefs.setIntegerValue(int64_t{1} << 40, "n");
  prefs.setBoolValue(true, "b");
  prefs.setValue(Json::Value("text"), "s");
  prefs.removeForKey("s");
  umask(022);
  struct stat st {};
  ASSERT_EQ(stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home_.config() + "/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Json::Value onDisk;
  ASSERT_TRUE(HkParseDefaults(fsys_read_file(store()), &onDisk));
  EXPECT_EQ(onDisk["n"].asInt64(), int64_t{1} << 40);
  EXPECT_TRUE(onDisk["b"].asBool());
  EXPECT_FALSE(onDisk.isMember("s"));
  // No temporary file is left beside the store.
  int files = 0;
  // The lock file stays beside the store between writes, so it is left out of the count; the one
  // file remaining is the store.
  for (auto& e : std::filesystem::directory_iterator(home_.config() + "/app"))
    if (e.path().filename() != "defaults.json.lock") ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(PreferenceTest, AnotherProcessReadsTheWritesAndNoWriterLosesTheOthersKeys) {
  auto wrote = kill9::SpawnAndWait(FW_HELPER_PREFS_WRITER, {store(), "set", "big", "1099511627777"}, 60000);
  ASSERT_TRUE(wrote.started && !wrote.killed && wrote.exit_code == 0);
  {
    // A manager built after the other process has ended, so the value can only have come from the
    // disk.
    PreferenceManager prefs(store());
    EXPECT_EQ(prefs.getIntegerValue("big", 0), 1099511627777);
  }
  // Two processes and this one write distinct keys at the same time: each write
  // merges with what the others wrote before it.
  PreferenceManager mine(store());
  std::thread a([&] { kill9::SpawnAndWait(FW_HELPER_PREFS_WRITER, {store(), "keys", "a", "40"}, 120000); });
  std::thread b([&] { kill9::SpawnAndWait(FW_HELPER_PREFS_WRITER, {store(), "keys", "b", "40"}, 120000); });
  for (int i = 0; i < 40; ++i) mine.setIntegerValue(i, "c" + std::to_string(i));
  a.join();
  b.join();
  PreferenceManager after(store());
  // All 120 keys, 40 from each writer, must be there with their own numbers, and the earlier "big"
  // must have survived every merge.
  for (const char* prefix : {"a", "b", "c"})
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(after.getIntegerValue(prefix + std::to_string(i), -1), i) << prefix << i;
  EXPECT_EQ(after.getIntegerValue("big", 0), 1099511627777);
}

struct DamageRow {
  const char* label;
  std::string content;
};

class PreferenceDamage : public PreferenceTest, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(PreferenceDamage, FileThatIsNotAnObjectIsMovedAsideAndTheStoreStartsEmpty) {
  std::filesystem::create_directories(home_.config() + "/app");
  // The temporary stream closes at the end of this statement, so the content is on file before the
  // manager opens it. Binary mode keeps it byte for byte for the comparison with the .bad copy.
  std::ofstream(store(), std::ios::binary) << GetParam().content;
  PreferenceManager prefs(store());
  EXPECT_EQ(prefs.getIntegerValue("a", -1), -1);
  EXPECT_EQ(fsys_read_file(store() + ".bad"), GetParam().content);
  // The file is moved, not copied, and no empty store takes its place until the first write.
  EXPECT_FALSE(std::filesystem::exists(store()));
  prefs.setIntegerValue(7, "a");
  PreferenceManager again(store());
  EXPECT_EQ(again.getIntegerValue("a", -1), 7);
}

// A valid object followed by other text counts as damage too, as does valid JSON that is not an
// object. The 4000 unclosed brackets must be refused without exhausting the stack or letting a
// parser exception escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreferenceDamage,
    ::testing::Values(DamageRow{"Empty", ""}, DamageRow{"Garbage", "not json"},
                      DamageRow{"Array", "[1,2]"}, DamageRow{"Text", "\"x\""},
                      DamageRow{"Cut", "{\"a\":1"}, DamageRow{"Trailing", "{\"a\":1} x"},
                      DamageRow{"DeepNesting", "{\"a\":" + std::string(4000, '[')}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PreferenceTest, DefaultStoreIsUnderTheConfigHomeByBundleIdentifier) {
  const std::string bundle = home_.scratch("bundle");
  std::filesystem::create_directories(bundle);
  // There is no [Bundle] section line here; the identifier must be found without it.
  std::ofstream(bundle + "/Info.ini") << "Identifier=com.example.tool\nShortVersion=1.0\nVersion=1\n";
  home_.Set("HEARTHKIT_MAIN_BUNDLE", bundle);
  EXPECT_EQ(PreferenceManager::defaultStorePath(), home_.config() + "/com.example.tool/defaults.json");
  // The path is worked out anew on each call, so the change takes effect at once and the .config
  // folder under the home is used.
  home_.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(PreferenceManager::defaultStorePath(), home_.home() + "/.config/com.example.tool/defaults.json");
}

TEST_F(PreferenceTest, DefaultSavePathIsTheDownloadFolder) {
  std::filesystem::create_directories(home_.config());
  // The user-dirs file keeps $HOME unexpanded, so the manager has to put the home folder in its
  // place.
  std::ofstream(home_.config() + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  auto path = PreferenceManager::getDefaultSavePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, home_.home() + "/Fetched");
}

// A writer of 1 MiB values killed at random moments: the store always opens as the old
// or the new file, each value whole.
TEST_F(PreferenceTest, WriterKilledAtAnyMomentLeavesAWholeStore) {
  int checked = 0;
  kill9::Rounds(
      FW_HELPER_PREFS_WRITER, kill9::BudgetMs(3), 59, 5, 120, [&](int) {
        return std::vector<std::string>{store(), "loop"};
      },
      [&](int, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        EXPECT_FALSE(std::filesystem::exists(store() + ".bad"));
        // A writer killed before its first save leaves no store, which is a valid outcome with
        // nothing to check.
        if (!std::filesystem::exists(store())) return !HasFailure();
        PreferenceManager prefs(store());
        std::string big = prefs.getStringValue("big", "");
        if (!big.empty()) {
          // Each value is 2^20 copies of one character. A cut value fails the size check, and one
          // pieced together from two writes fails the search for a differing character.
          EXPECT_EQ(big.size(), size_t{1} << 20);
          EXPECT_EQ(big.find_first_not_of(big[0]), std::string::npos);
          ++checked;
        }
        return !HasFailure();
      });
  // Each round looks for the .bad file before it opens the store, so one moved aside by the last
  // round's open would show only here.
  EXPECT_FALSE(std::filesystem::exists(store() + ".bad"));
  RecordProperty("stores_checked", checked);
}

}  // namespace
