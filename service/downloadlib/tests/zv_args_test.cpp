// The ZV functions' own checks as one table: a failed check answers 9112 whether or
// not the engine runs, and every call that needs the engine answers 9102 before
// ZVInit (never a task code such as 9104).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

struct ArgCase {
  const char* name;
  std::function<int32_t()> call;
  int32_t stopped;  // answer before ZVInit
};

char g_out[64];
TAG_ZV_TASK_INFO_EX g_info;
TAG_ZV_TASK_INFO_EEX g_infoEx;
TAG_ZV_TASK_CHECK_INFO g_check;
TAG_URL_QUICK_INFO g_quick;
TAG_DOWNLOAD_HEADER g_header;
TAG_XT_SUBTASK_DETAIL g_detail;
TAG_DCDN_PARAM g_dcdn;
TAG_SET_RELEASE_LOG_PARAM g_log;
TAG_TASK_PARAM g_p2sp;
TAG_TASK_PARAM_CID g_cid;
TAG_TASK_PARAM_VELMORAE g_ed2k;
TAG_TASK_PARAM_VELMORAM g_magnet;
TAG_TASK_PARAM_XT g_xt;
TAG_VIDEO_TASK_PARAM g_video;
uint64_t g_id;
int32_t g_flag;
int64_t g_speed;
uint64_t g_v1, g_v2;
uint32_t g_indexes[2] = {0, 1};
TAG_XT_TASK_STATUS g_status[2];
const std::string kUlmo256(256, 'v');
const std::string kUlmo257(257, 'v');

constexpr int32_t kBad = 9112;
constexpr int32_t kOff = 9102;

const std::vector<ArgCase>& Cases() {
  static const std::vector<ArgCase> cases = {
      // Sent task calls: no checks of their own beyond present records.
      {"CreateP2sp", [] { return ZVCreateP2spTask(&g_p2sp, &g_id); }, kOff},
      {"CreateP2spNoOut", [] { return ZVCreateP2spTask(&g_p2sp, nullptr); }, kBad},
      {"CreateP2spNoRecord", [] { return ZVCreateP2spTask(nullptr, &g_id); }, kBad},
      {"CreateCID", [] { return ZVCreateCIDTask(&g_cid, &g_id); }, kOff},
      {"CreateVelmorae", [] { return ZVCreateVelmoraeTask(&g_ed2k, &g_id); }, kOff},
      {"CreateXt", [] { return ZVCreateXtTask(&g_xt, &g_id); }, kOff},
      {"CreateXtVelmoram", [] { return ZVCreateXtVelmoramTask(&g_magnet, &g_id); }, kOff},
      {"CreateShortVideo", [] { return ZVCreateShortVideoTask(&g_video, &g_id); }, kOff},
      {"Release", [] { return ZVReleaseTask(1000); }, kOff},
      {"RemoveTaskCfg", [] { return ZVRemoveTaskCfg(1000); }, kOff},
      {"RequeryIndex", [] { return ZVRequeryIndex(1000); }, kOff},
      {"SwitchOrigin", [] { return ZVSwitchOriginToAllResDownload(1000); }, kOff},
      {"EnterPrefetch", [] { return ZVEnterPrefetchMode(1000); }, kOff},
      {"Start", [] { return ZVStartTask(1000); }, kOff},
      {"Start2", [] { return ZVStartTask2(1000, 1); }, kOff},
      {"Stop", [] { return ZVStopTask(1000); }, kOff},
      {"StopWithReason", [] { return ZVStopTaskWithReason(1000, 7); }, kOff},
      {"AddBatchDcdn", [] { return ZVAddBatchDcdnPeerRes(1000, 0, 1, nullptr, 0); }, kOff},
      {"AddBatchDcdnNullArray", [] { return ZVAddBatchDcdnPeerRes(1000, 0, 1, nullptr, 3); }, kBad},
      {"RemoveAdded", [] { return ZVRemoveAddedResource(1000, 5); }, kOff},
      {"XtRemoveAdded", [] { return ZVXtRemoveAddedResource(1000, 1, 5); }, kOff},
      {"GetTaskInfo", [] { return ZVGetTaskInfo(1000, &g_info); }, kOff},
      {"GetTaskInfoNull", [] { return ZVGetTaskInfo(1000, nullptr); }, kBad},
      {"GetTaskCheckInfo", [] { return ZVGetTaskCheckInfo(1000, &g_check); }, kOff},
      {"GetUrlQuickInfo", [] { return ZVGetUrlQuickInfo(1000, &g_quick); }, kOff},
      {"GetLocalUrl", [] { return ZVGetLocalUrl("/a/b.mp4", 8, g_out, sizeof g_out); }, kOff},
      {"GetLocalUrlSize0", [] { return ZVGetLocalUrl("/a/b.mp4", 8, g_out, 0); }, kBad},
      {"GetLocalUrlSizeNegative", [] { return ZVGetLocalUrl("/a/b.mp4", 8, g_out, -5); }, kBad},
      {"GetLocalUrlNoBuffer", [] { return ZVGetLocalUrl("/a/b.mp4", 8, nullptr, 8); }, kBad},
      {"AllowUseResource", [] { return ZVSetTaskAllowUseResource(1000, _DOWNLOADLIB_RESOURCE_TYPE{}); }, kOff},
      {"SetTaskUid", [] { return ZVSetTaskUid(1000, 5); }, kOff},
      {"TmState", [] { return ZVSetTaskTmState(1000, 0, 1); }, kOff},
      {"PqState", [] { return ZVSetTaskPqState(1000, 0, _HIGH_SPEED_CHANNEL_STATE{}); }, kOff},
      {"StopDcdn", [] { return ZVStopDcdn(1000, 0); }, kOff},
      {"XtSubTaskStatus", [] { return ZVGetXtSubTaskStatus(1000, g_status, 0, 2); }, kOff},
      {"XtSubTaskInfo", [] { return ZVGetXtSubTaskInfo(1000, 0, &g_detail); }, kOff},
      {"XtSelect", [] { return ZVXtSelectSubTask(1000, g_indexes, 2); }, kOff},
      {"XtDeselect", [] { return ZVXtDeselectSubTask(1000, g_indexes, 2); }, kOff},
      {"Headers", [] { return ZVGetDownloadHeaders(1000, 1, &g_header); }, kOff},
      {"Header", [] { return ZVGetDownloadHeader(1000, &g_header); }, kOff},
      {"HeaderNull", [] { return ZVGetDownloadHeader(1000, nullptr); }, kBad},
      {"RangeInfo", [] { return ZVGetDownloadRangeInfo(1000, 0, g_out, sizeof g_out); }, kOff},
      // Sent calls with checks.
      {"AddServer", [] { return ZVAddServerResource(1000, 3, "u:/", 0, nullptr, 0, nullptr, 1, RES_USE_STRATEGY{}); },
       kOff},
      {"AddServerNoUrl", [] { return ZVAddServerResource(1000, 3, nullptr, 0, nullptr, 0, nullptr, 1, RES_USE_STRATEGY{}); },
       kBad},
      {"AddServerUrlLength0",
       [] { return ZVXtAddServerResource(1000, 1, 0, "u", 0, nullptr, 0, nullptr, 1, RES_USE_STRATEGY{}); }, kBad},
      {"AddPeer", [] { return ZVAddPeerResource(1000, "p", 1, 0, nullptr, 0, nullptr, 0, 1, 2, 3, 4, 5, 6, 7); }, kOff},
      {"AddPeerNoId", [] { return ZVAddPeerResource(1000, nullptr, 1, 0, nullptr, 0, nullptr, 0, 1, 2, 3, 4, 5, 6, 7); },
       kBad},
      {"XtAddPeerIdLength0",
       [] { return ZVXtAddPeerResource(1000, 2, "p", 0, 0, nullptr, 0, nullptr, 0, 1, 2, 3, 4, 5, 6, 7); }, kBad},
      {"GetTaskInfoEx", [] { return ZVGetTaskInfoEx(1000, &g_infoEx); }, kOff},
      {"GetTaskInfoExNull", [] { return ZVGetTaskInfoEx(1000, nullptr); }, kBad},
      {"UserAgent", [] { return ZVSetOriginUserAgent(1000, "ua", 2); }, kOff},
      {"UserAgentEmpty", [] { return ZVSetOriginUserAgent(1000, "ua", 0); }, kBad},
      {"HeaderProperty", [] { return ZVSetHttpHeaderProperty(1000, "k", 1, "v", 1); }, kOff},
      {"HeaderPropertyNoValue", [] { return ZVSetHttpHeaderProperty(1000, "k", 1, nullptr, 1); }, kBad},
      {"HeaderPropertyValue0", [] { return ZVSetHttpHeaderProperty(1000, "k", 1, "v", 0); }, kBad},
      {"ReleaseLogOff", [] { return ZVSetReleaseLog(0, nullptr); }, kOff},
      {"ReleaseLogOnNoRecord", [] { return ZVSetReleaseLog(1, nullptr); }, kBad},
      {"ReleaseLogOnEmpty", [] { return ZVSetReleaseLog(1, &g_log); }, kBad},
      {"IsLogTurnOn", [] { return ZVIsLogTurnOn(&g_flag); }, kOff},
      {"IsLogTurnOnNull", [] { return ZVIsLogTurnOn(nullptr); }, kBad},
      {"SetFileName", [] { return ZVSetFileName(1000, "/a/b", 4); }, kOff},
      {"SetFileNameLengthDiffers", [] { return ZVSetFileName(1000, "/a/b", 3); }, kBad},
      {"SetFileNameNull", [] { return ZVSetFileName(1000, nullptr, 4); }, kBad},
      {"SetFileNameLength0", [] { return ZVSetFileName(1000, "", 0); }, kBad},
      {"TaskOrigin", [] { return ZVSetDownloadTaskOrigin(1000, "o", 1); }, kOff},
      {"TaskOriginNull", [] { return ZVSetDownloadTaskOrigin(1000, nullptr, 1); }, kBad},
      {"StartDcdn", [] { return ZVStartDcdn(1000, 0, &g_dcdn); }, kOff},
      {"StartDcdnNull", [] { return ZVStartDcdn(1000, 0, nullptr); }, kBad},
      {"TrackerNodes", [] { return ZVAddBtTrackerNodes(~uint64_t{0}, "n"); }, kOff},
      // A null text is refused only once the engine runs (see the running table).
      {"TrackerNodesNullStopped", [] { return ZVAddBtTrackerNodes(1000, nullptr); }, kOff},
      {"SessionInfo", [] { return ZVGetSessionInfoByUrl("http://x/", &g_v1, &g_v2); }, kOff},
      {"SessionInfoNoOut", [] { return ZVGetSessionInfoByUrl("http://x/", nullptr, &g_v2); }, kBad},
      {"SettingBool", [] { return ZVGetSettingBool("s", "k", &g_flag, 1); }, kOff},
      {"SettingBoolNoKey", [] { return ZVGetSettingBool("s", nullptr, &g_flag, 1); }, kBad},
      // Posted.
      {"NetWorkType", [] { return ZVNotifyNetWorkType(9); }, kOff},
      {"NetWorkCarrier", [] { return ZVNotifyNetWorkCarrier(1); }, kOff},
      {"Bssid", [] { return ZVNotifyWifiBSSID("", 0); }, kOff},
      {"BssidNull", [] { return ZVNotifyWifiBSSID(nullptr, 0); }, kBad},
      {"UserId", [] { return ZVSetUserId("u", 1); }, kOff},
      {"UserIdLength0", [] { return ZVSetUserId("u", 0); }, kBad},
      {"Mac", [] { return ZVSetMac("m", 1); }, kOff},
      {"MacNull", [] { return ZVSetMac(nullptr, 1); }, kBad},
      {"Imei", [] { return ZVSetImei("i", 1); }, kOff},
      {"Ulmo256", [] { return ZVSetUlmoVersion(kUlmo256.c_str(), 256); }, kOff},
      {"Ulmo257", [] { return ZVSetUlmoVersion(kUlmo257.c_str(), 257); }, kBad},
      {"Ulmo0", [] { return ZVSetUlmoVersion("v", 0); }, kBad},
      {"ReportSwitch", [] { return ZVSetStatReportSwitch(1); }, kOff},
      {"LocalProperty", [] { return ZVSetLocalProperty("k", 1, nullptr, 0); }, kOff},
      {"LocalPropertyKey0", [] { return ZVSetLocalProperty("k", 0, "v", 1); }, kBad},
      {"StatExternal", [] { return ZVStatExternalInfo(1ull << 40, 0, "k", nullptr); }, kOff},
      {"StatExternalNoKey", [] { return ZVStatExternalInfo(1000, 0, nullptr, "v"); }, kBad},
      {"StatExternalU64", [] { return ZVStatExternalInfoU64(1000, 0, "k", 1, 2); }, kOff},
      {"StatExternalU64NoKey", [] { return ZVStatExternalInfoU64(1000, 0, nullptr, 1, 2); }, kBad},
      {"InsertDHTNode", [] { return ZVInsertDHTNode("01234567890123456789", "127.0.0.1", 6881); }, kOff},
      {"InsertDHTNodeNoAddress", [] { return ZVInsertDHTNode("0123", nullptr, 6881); }, kBad},
      // Unlocked.
      {"SpeedLimit", [] { return ZVSetSpeedLimit(-1, -1); }, kOff},
      {"MaxSpeed", [] { return ZvGetMaxDownloadSpeed(&g_speed); }, kOff},
      {"MaxSpeedNull", [] { return ZvGetMaxDownloadSpeed(nullptr); }, kBad},
      {"PriorSubTask", [] { return ZVSetXtPriorSubTask(1000, 0); }, kOff},
      {"StopPureUpload", [] { return ZVStopPureUpload("g", 1); }, kOff},
      {"StopPureUploadNull", [] { return ZVStopPureUpload(nullptr, 1); }, kBad},
      {"StopPureUploadValue0", [] { return ZVStopPureUpload("g", 0); }, kBad},
      {"UnInit", [] { return ZVUnInit(); }, kOff},
  };
  return cases;
}

class ZvArgs : public ::testing::TestWithParam<size_t> {};

TEST_P(ZvArgs, BeforeInit) {
  const ArgCase& c = Cases()[GetParam()];
  EXPECT_EQ(c.call(), c.stopped) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, ZvArgs, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Cases()[info.param].name; });

// The same table with the engine running: every refused argument still answers 9112
// (so nothing reached the engine); the rest get past the checks.
class ZvArgsRunning : public EngineTest {};

TEST_F(ZvArgsRunning, RefusedArgumentsAnswer9112) {
  Start();
  for (const ArgCase& c : Cases()) {
    if (c.stopped != kBad)
      continue;
    EXPECT_EQ(c.call(), kBad) << c.name;
  }
  EXPECT_EQ(ZVAddBtTrackerNodes(1000, nullptr), kBad);
  EXPECT_EQ(ZVGetTaskInfo(1000, &g_info), 9104);  // a task code, now that the engine runs
}

struct InitCase {
  const char* name;
  size_t appNameLength;
  bool emptyStatPath;
  bool emptyCfgPath;
  int32_t expected;
};

class ZvInitChecks : public ::testing::TestWithParam<InitCase> {};

TEST_P(ZvInitChecks, Lengths) {
  const InitCase& c = GetParam();
  EngineLookupGuard lookups;
  FsysTempDir dir;
  EngineInitParam init(dir.path());
  std::string name(c.appNameLength, 'n');
  init.get()->appName = {name.data(), static_cast<uint32_t>(name.size())};
  if (c.emptyStatPath)
    init.get()->statSavePath.length = 0;
  if (c.emptyCfgPath)
    init.get()->statCfgSavePath.length = 0;
  EXPECT_EQ(ZVInit(init.get()), c.expected);
  if (c.expected == 9000) {
    EXPECT_EQ(ZVInit(init.get()), 9101);  // a second init leaves the first engine alone
    EXPECT_EQ(ZVUnInit(), 9000);
  }
  EXPECT_EQ(ZVUnInit(), kOff);
  EXPECT_EQ(lookups.Refused(), "");
}

INSTANTIATE_TEST_SUITE_P(All, ZvInitChecks,
                         ::testing::Values(InitCase{"NameAtLimit", 0x100000, false, false, 9000},
                                           InitCase{"NameOverLimit", 0x100001, false, false, kBad},
                                           InitCase{"EmptyStatPath", 4, true, false, kBad},
                                           InitCase{"EmptyCfgPath", 4, false, true, kBad}),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

TEST(ZvNoEngine, HelpersWorkWithoutTheEngine) {
  char version[64];
  std::memset(version, 'x', sizeof version);
  EXPECT_EQ(ZVGetVersion(version), 9000);
  EXPECT_STREQ(version, "4.0907.460.9");
  EXPECT_EQ(ZVSetTaskAppInfo(), 9000);
  EXPECT_EQ(ZVPlayShortVideoBegin(), 9000);
  char name[256] = {};
  EXPECT_EQ(ZVGetFileNameFromUrl("http://h/dir/file.bin", 21, name, sizeof name), 9000);
  EXPECT_STREQ(name, "file.bin");
}

TEST(ZvNoEngine, SettingBoolLeavesTheResultAloneWhenStopped) {
  int32_t value = 77;
  EXPECT_EQ(ZVGetSettingBool("s", "k", &value, 1), kOff);
  EXPECT_EQ(value, 77);
}

}  // namespace
