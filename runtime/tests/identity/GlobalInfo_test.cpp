#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/wyr_engine_hooks.h"

namespace {

// ---- PermissionCtrl ----

struct PermissionCase {
  const char* name;
  int32_t level;
  const char* permission;
  bool granted;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }


const PermissionCase kPermissionCases[] = {
    {"PureUploadAt3", 3, "PermissionCtrlPureUpload", true},
    {"PureUploadAt2", 2, "PermissionCtrlPureUpload", false},
    {"UploadAt2", 2, "PermissionCtrlUpload", true},
    {"UploadAt1", 1, "PermissionCtrlUpload", false},
    {"AgipAt2", 2, "PermissionCtrlAgip", true},
    {"AgipAt1", 1, "PermissionCtrlAgip", false},
    {"AntihijackAt1", 1, "PermissionCtrlAntihijack", true},
    {"UpnpAt1", 1, "PermissionCtrlUpnp", true},
    {"PureUploadAt1", 1, "PermissionCtrlPureUpload", false},
    // A name outside the table is refused at every level, even the highest.
    {"UnknownAt3", 3, "PermissionCtrlSomethingElse", false},
    {"EmptyAt3", 3, "", false},
    {"CaseDiffersAt3", 3, "permissionctrlupnp", false},
};

class PermissionTable : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionTable, GrantsByLevel) {
  const PermissionCase& c = GetParam();
  PermissionCtrl ctrl;
  ctrl.SetPermissionLevel(c.level);
  EXPECT_EQ(ctrl.GetPermission(c.permission), c.granted);
  // Asking again gives the same answer: a check never changes the table.
  EXPECT_EQ(ctrl.GetPermission(c.permission), c.granted);
}

INSTANTIATE_TEST_SUITE_P(All, PermissionTable, ::testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
  const char* name;
  int32_t set;
  int32_t level_after;
  bool on_init, on_task_change, pure_upload, phone;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }


const LevelCase kLevelCases[] = {
    {"One", 1, 1, false, true, false, false},
    {"Two", 2, 2, true, false, false, true},
    {"Three", 3, 3, true, false, true, false},
    {"ZeroKeepsDefault", 0, 3, true, false, true, false},
    {"FourKeepsDefault", 4, 3, true, false, true, false},
    {"NegativeKeepsDefault", -1, 3, true, false, true, false},
};

class PermissionLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PermissionLevels, DerivedSwitches) {
  const LevelCase& c = GetParam();
  PermissionCtrl ctrl;
  EXPECT_EQ(ctrl.GetPermissionLevel(), 3);
  ctrl.SetPermissionLevel(c.set);
  EXPECT_EQ(ctrl.GetPermissionLevel(), c.level_after);
  EXPECT_EQ(ctrl.ActiveNetworkOnInit(), c.on_init);
  EXPECT_EQ(ctrl.ActiveNetworkOnTaskChange(), c.on_task_change);
  EXPECT_EQ(ctrl.ActiveMacOSPureUpload(), c.pure_upload);
  EXPECT_EQ(ctrl.ActivePhoneZV(), c.phone);
}

INSTANTIATE_TEST_SUITE_P(All, PermissionLevels, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionCtrl, InvalidLevelAfterValidKeepsIt) {
  PermissionCtrl ctrl;
  ctrl.SetPermissionLevel(1);
  ctrl.SetPermissionLevel(4);
  EXPECT_EQ(ctrl.GetPermissionLevel(), 1);
}

// ---- GlobalInfo ----

TEST(GlobalInfo, StartValues) {
  GlobalInfo info;
  EXPECT_EQ(info.GetUserId(), "0");
  EXPECT_EQ(info.GetNetWorkType(), 5);
  EXPECT_EQ(info.GetNetWorkCarrier(), 0);
  EXPECT_TRUE(info.GetStatReportSwitch());
  uint32_t count = 99;
  EXPECT_EQ(info.GetWifiBssid(&count), "");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(info.GetPeerid(), "");
  EXPECT_EQ(GlobalInfo::GetProductFlag(), 0x80000001u);
  EXPECT_EQ(GlobalInfo::GetProductVersion(), 1u);
}

TEST(GlobalInfo, SystemInfoTakesOnlyGivenTexts) {
  GlobalInfo info;
  info.SetSystemInfo("key", 3, "name", 4, "1.2", 3, "PEER", 4, "guid", 4, "/s", 2, "/c", 2, 9);
  // A second call with missing or empty texts keeps the stored ones but takes the type.
  info.SetSystemInfo(nullptr, 5, "other", 0, "2.0", 3, nullptr, 0, "", 0, nullptr, 0, nullptr, 0, 1);
  EXPECT_EQ(info.GetAppKey(), "key");
  EXPECT_EQ(info.GetAppName(), "name");
  EXPECT_EQ(info.GetAppVersion(), "2.0");
  EXPECT_EQ(info.GetPeerid(), "PEER");
  EXPECT_STREQ(info.GetPeeridPtr(), "PEER");
  EXPECT_EQ(info.GetGuid(), "guid");
  EXPECT_EQ(info.GetStatSavePath(), "/s");
  EXPECT_EQ(info.GetStatCfgSavePath(), "/c");
  EXPECT_EQ(info.GetNetWorkType(), 1);
}

TEST(GlobalInfo, SettersWithoutTextClear) {
  GlobalInfo info;
  info.SetMac("aa:bb", 5);
  info.SetImei("123", 3);
  info.SetUlmoVersion("9.1", 3);
  info.SetUserId("42", 2);
  EXPECT_EQ(info.GetMac(), "aa:bb");
  EXPECT_EQ(info.GetImei(), "123");
  EXPECT_EQ(info.GetUlmoVersion(), "9.1");
  EXPECT_EQ(info.GetUserId(), "42");
  info.SetMac(nullptr, 5);
  info.SetImei("x", 0);
  info.SetUserId(nullptr, 0);
  EXPECT_EQ(info.GetMac(), "");
  EXPECT_EQ(info.GetImei(), "");
  EXPECT_EQ(info.GetUserId(), "");
}

struct BssidCase {
  const char* name;
  std::vector<std::string> sets;
  std::string last;
  uint32_t changes;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const BssidCase& c, std::ostream* os) { *os << c.name; }


const BssidCase kBssidCases[] = {
    {"SameTwiceCountsOne", {"aa", "aa"}, "aa", 1},
    {"DifferentCountsTwo", {"aa", "bb"}, "bb", 2},
    {"BackAndForth", {"aa", "bb", "aa"}, "aa", 3},
    {"EmptyIsNoChange", {""}, "", 0},
    {"PrefixIsAChange", {"aa", "aab"}, "aab", 2},
};

class WifiBssid : public ::testing::TestWithParam<BssidCase> {};

TEST_P(WifiBssid, CountsChanges) {
  const BssidCase& c = GetParam();
  GlobalInfo info;
  for (const std::string& s : c.sets)
    info.SetWifiBssid(s);
  uint32_t count = 0;
  EXPECT_EQ(info.GetWifiBssid(&count), c.last);
  EXPECT_EQ(count, c.changes);
}

INSTANTIATE_TEST_SUITE_P(All, WifiBssid, ::testing::ValuesIn(kBssidCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalInfo, LocalProperties) {
  GlobalInfo info;
  info.SetLocalProperty("", "ignored");
  info.SetLocalProperty("a", "1");
  info.SetLocalProperty("b", "2");
  info.SetLocalProperty("a", "3");
  EXPECT_EQ(info.GetLocalProperty("a"), "3");
  EXPECT_EQ(info.GetLocalProperty("b"), "2");
  EXPECT_EQ(info.GetLocalProperty("c"), "");
  EXPECT_EQ(info.GetLocalProperty(""), "");
}

uint32_t g_fake_task_count = 0;
uint32_t FakeTaskCount() { return g_fake_task_count; }

struct PipeCase {
  const char* name;
  bool registered;
  uint32_t tasks;
  uint32_t pipes;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }


const PipeCase kPipeCases[] = {
    {"ThreeTasks", true, 3, 133},
    {"OneTask", true, 1, 400},
    {"NoTask", true, 0, 0},
    {"ManyTasks", true, 401, 0},
    {"NoTaskManager", false, 3, 0},
};

class DcdnPipes : public ::testing::TestWithParam<PipeCase> {};

TEST_P(DcdnPipes, DividesByTaskCount) {
  const PipeCase& c = GetParam();
  WyrTaskHooks hooks;
  hooks.total_task_count = &FakeTaskCount;
  wyr_set_task_hooks(c.registered ? &hooks : nullptr);
  g_fake_task_count = c.tasks;
  GlobalInfo info;
  EXPECT_EQ(info.GetDcdnMaxPipeCount(), c.pipes);
  wyr_set_task_hooks(nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, DcdnPipes, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct GeneratorCase {
  const char* name;
  uint64_t time_ms;
  int32_t number;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const GeneratorCase& c, std::ostream* os) { *os << c.name; }


// Values of the minimal standard generator: x * 48271 mod (2^31 - 1).
const GeneratorCase kGeneratorCases[] = {
    {"One", 1, 48271},
    {"ZeroBecomesOne", 0, 48271},
    {"ModulusBecomesOne", 2147483647ull, 48271},
    {"Two", 2, 96542},
    {"High32BitsIgnored", (7ull << 32) | 2, 96542},
    {"Large", 123456789, static_cast<int32_t>((123456789ull * 48271ull) % 2147483647ull)},
    {"LowWordAboveModulus", 0xFFFFFFFFull,
     static_cast<int32_t>(((0xFFFFFFFFull % 2147483647ull) * 48271ull) % 2147483647ull)},
};

class BtPeerIdGenerator : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(BtPeerIdGenerator, MinimalStandardStep) {
  EXPECT_EQ(GlobalInfo::BtPeerIdNumber(GetParam().time_ms), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(All, BtPeerIdGenerator, ::testing::ValuesIn(kGeneratorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GlobalInfo, BtPeerIdDerivation) {
  std::string id = GlobalInfo::MakeBtPeerId("MAC", "IMEI", 1);
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(id.substr(0, 8), "-ZV0018-");
  char seed[256] = {};
  strcpy(seed, "-ZV0018-MACIMEI48271");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(seed, sizeof seed, digest, &len, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(id.substr(8), std::string(reinterpret_cast<char*>(digest), 12));
  EXPECT_NE(GlobalInfo::MakeBtPeerId("MAC", "IMEI", 2), id);
}

TEST(GlobalInfo, BtPeerIdIsStable) {
  GlobalInfo info;
  info.SetMac("m", 1);
  std::string first = info.GetBtPeerId();
  ASSERT_EQ(first.size(), GlobalInfo::kBtPeerIdLength);
  EXPECT_EQ(first.substr(0, 8), "-ZV0018-");
  info.SetMac("other", 5);
  EXPECT_EQ(info.GetBtPeerId(), first);
}

struct TrackerCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> nodes;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const TrackerCase& c, std::ostream* os) { *os << c.name; }


const TrackerCase kTrackerCases[] = {
    {"TwoTrackers", {"magnet:?xt=urn:btih:X&tr=udp://a:1&dn=x&tr=http://b/ann"}, {"udp://a:1", "http://b/ann"}},
    {"SameTextTwiceAddsNothing",
     {"magnet:?xt=1&tr=A&dn=x&tr=B", "magnet:?xt=1&tr=A&dn=x&tr=B"},
     {"A", "B"}},
    {"FirstSeenOrderKept", {"&tr=B", "&tr=A&tr=B"}, {"B", "A"}},
    {"EmptyValueSkipped", {"x&tr=&tr=C"}, {"C"}},
    {"NotDecoded", {"x&tr=udp%3A%2F%2Fa"}, {"udp%3A%2F%2Fa"}},
    {"ShortTextNothing", {"&tr"}, {}},
    {"LeadingParameterWithoutAmpersandNotTaken", {"?tr=A"}, {}},
};

class BtTrackers : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(BtTrackers, CollectsDistinct) {
  GlobalInfo info;
  for (const std::string& t : GetParam().texts)
    info.SetBtTrackerNodes(t);
  EXPECT_EQ(info.GetBtTrackerNodes(), GetParam().nodes);
}

INSTANTIATE_TEST_SUITE_P(All, BtTrackers, ::testing::ValuesIn(kTrackerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Readers on other threads get whole copies while the API thread rewrites them.
TEST(GlobalInfo, ConcurrentReadersGetCopies) {
  GlobalInfo info;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      std::string v = (i % 2) ? std::string(100, 'a') : std::string(3, 'b');
      info.SetUlmoVersion(v.data(), static_cast<uint32_t>(v.size()));
      info.SetWifiBssid(v);
      info.SetBtTrackerNodes("x&tr=" + std::to_string(i % 50));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::string v = info.GetUlmoVersion();
    ASSERT_TRUE(v.empty() || v == std::string(100, 'a') || v == std::string(3, 'b'));
    uint32_t n = 0;
    (void)info.GetWifiBssid(&n);
    EXPECT_LE(info.GetBtTrackerNodes().size(), 50u);
  }
  writer.join();
}

TEST(GlobalInfo, AccessorIsOneInstance) { EXPECT_EQ(&get_global_info(), &get_global_info()); }

}  // namespace
