#include <gtest/gtest.h>

#include <cstring>

#include "fakes/FakeTavm.h"
#include "service/fetchwell/DSKey.h"
#include "service/fetchwell/DownloadManager.h"

using namespace fwservice;
using fakes::FakeTavmCalls;

namespace {

struct VersionCase {
  const char* text;
  uint32_t code;
};
const VersionCase kVersions[] = {
    {"10.1.25", 0x850A0119u},
    {"1.2.3.4", 0x85010203u},  // further parts ignored
    {"3.2", 0},                // too few parts
    {"", 0},
};
class Version : public ::testing::TestWithParam<VersionCase> {};
TEST_P(Version, Code) { EXPECT_EQ(DownloadManager::VersionCode(GetParam().text), GetParam().code); }
INSTANTIATE_TEST_SUITE_P(All, Version, ::testing::ValuesIn(kVersions));

struct KeyCase {
  const char* url;
  const char* key;
};
const KeyCase kKeys[] = {
    {"ed2k://|file|a.iso|123|ABCDEF|/", "abcdef"},
    {"ED2K://|file|a.iso|123|ABCDEF|/", "abcdef"},
    {"ed2k://|file|a.iso|", "ed2k://|file|a.iso|"},  // fewer than five parts: unchanged
    {"http://h/A|B|C|D|E", "http://h/A|B|C|D|E"},    // only ed2k links are cut
};
class UrlKey : public ::testing::TestWithParam<KeyCase> {};
TEST_P(UrlKey, Key) { EXPECT_EQ(DownloadManager::UrlKey(GetParam().url), GetParam().key); }
INSTANTIATE_TEST_SUITE_P(All, UrlKey, ::testing::ValuesIn(kKeys));

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { fakes::FakeTavmReset(); }
  // The fake's thread may still be reporting to the bridge.
  void TearDown() override { fakes::FakeTavmDrain(); }
  void Init() { ASSERT_EQ(bridge_.initTAVM({{DSKeyContextAppVersion, IpcValue("10.1.25")}}), 0); }
  static IpcDict Create(uint32_t type, const std::string& url) {
    return {{DSKeyCreateTaskType, IpcValue(type)}, {DSKeyCreateTaskURL, IpcValue(url)},
            {DSKeyCreateTaskSource, IpcValue(uint8_t{1})}};
  }
  size_t Count(const std::string& name) {
    size_t n = 0;
    for (const auto& c : FakeTavmCalls()) n += c.name == name;
    return n;
  }
  DownloadManager bridge_{fakes::FakeTavmApi()};
};

TEST_F(Bridge, BeforeInitEveryCommandAnswersAsUninitialisedWithoutTheTaskLayer) {
  uint64_t id = 5;
  EXPECT_EQ(bridge_.createTask(Create(0, "http://h/a"), &id), -1);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(bridge_.startTask(1), -1);
  EXPECT_FALSE(bridge_.shouldTryVipAccelerate(1));
  EXPECT_TRUE(bridge_.getAllTasksInfo().is_null());
  EXPECT_EQ(bridge_.queryFileSizeWithURL("http://h/a"), -1);
  EXPECT_EQ(bridge_.tavmVersion(), "XX.XX");
  EXPECT_TRUE(FakeTavmCalls().empty());
}

TEST_F(Bridge, InitRunsOnceWithTheFixedValues) {
  Init();
  Init();
  auto calls = FakeTavmCalls();
  ASSERT_EQ(Count("init"), 1u);
  EXPECT_EQ(calls[0].numbers, (std::vector<int64_t>{0, 3, 5, 0x850A0119}));
  EXPECT_EQ(calls[0].text.substr(0, 21), "Qm9vTGFrZVJpdmVyQQ01|");
  bridge_.uninitTAVM();
  bridge_.uninitTAVM();
  EXPECT_EQ(Count("uninit"), 1u);
  uint64_t id = 0;
  EXPECT_EQ(bridge_.createTask(Create(0, "http://h/a"), &id), -1);  // not started again
}

TEST_F(Bridge, ADuplicateCreateAnswersTheExistingId) {
  Init();
  uint64_t first = 0, again = 0;
  ASSERT_EQ(bridge_.createTask(Create(0, "http://h/a"), &first), 0);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(Count("start"), 1u);  // started at once
  EXPECT_EQ(bridge_.createTask(Create(0, "http://h/a"), &again), TAVM_ERR_SAME_SOURCE);
  EXPECT_EQ(again, first);
}

// A magnet link that already has a task: the old task goes with its file and the new
// one is started and remembered, so a third create finds it.
TEST_F(Bridge, AMagnetRecreatedAfterADuplicateIsStartedAndRemembered) {
  Init();
  const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'b');
  uint64_t first = 0, second = 0, third = 0;
  ASSERT_EQ(bridge_.createTask(Create(4, link), &first), 0);
  ASSERT_EQ(bridge_.createTask(Create(4, link), &second), 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(Count("destroy"), 1u);
  EXPECT_EQ(Count("start"), 2u);
  EXPECT_EQ(bridge_.KeyMapLookup(link), second);
  ASSERT_EQ(bridge_.createTask(Create(4, link), &third), 0);
  EXPECT_EQ(Count("destroy"), 2u);
}

// Group members are remembered by their URL key, the form a later create looks up.
TEST_F(Bridge, AGroupMembersEd2kLinkAnswersTheGroupId) {
  Init();
  const std::string ed2k = "ed2k://|file|a.iso|123|ABCDEF|/";
  IpcDict member = Create(2, ed2k);
  member[DSKeyCreateTaskFileName] = IpcValue("a.iso");
  IpcDict group{{DSKeyCreateGroupTaskName, IpcValue("g")},
                {DSKeyCreateGroupTaskPath, IpcValue("/tmp")},
                {DSKeyCreateGroupTasks, IpcValue(IpcArray{IpcValue(member)})}};
  uint64_t gid = 0, again = 0;
  ASSERT_EQ(bridge_.createGroupTask(group, &gid), 0);
  ASSERT_NE(gid, 0u);
  EXPECT_NE(bridge_.createTask(Create(2, ed2k), &again), 0);
  EXPECT_EQ(again, gid);
}

TEST_F(Bridge, GroupCreateRefusals) {
  Init();
  uint64_t gid = 0;
  IpcDict no_url{{DSKeyCreateTaskFileName, IpcValue("a")}};
  IpcDict base{{DSKeyCreateGroupTaskName, IpcValue("g")}, {DSKeyCreateGroupTaskPath, IpcValue("/t")}};
  IpcDict not_array = base;
  not_array[DSKeyCreateGroupTasks] = IpcValue("x");
  IpcDict unusable = base;
  unusable[DSKeyCreateGroupTasks] = IpcValue(IpcArray{IpcValue(no_url)});
  EXPECT_EQ(bridge_.createGroupTask(base, &gid), -1);
  EXPECT_EQ(bridge_.createGroupTask(not_array, &gid), -2);
  EXPECT_EQ(bridge_.createGroupTask(unusable, &gid), -1);
  EXPECT_EQ(Count("create_group"), 0u);
}

TEST_F(Bridge, TorrentSelectionGivenEmptyOrAll) {
  Init();
  IpcDict t{{DSKeyCreateTaskType, IpcValue(uint8_t{1})},
            {DSKeyCreateTaskSeedPath, IpcValue("/x/a.torrent")},
            {DSKeyCreateTaskBTFileIndexList, IpcValue(IpcArray{})}};
  uint64_t id = 0;
  ASSERT_EQ(bridge_.createTask(t, &id), 0);
  t.erase(DSKeyCreateTaskBTFileIndexList);
  t[DSKeyCreateTaskSeedPath] = IpcValue("/y/b.torrent");
  // Same info hash in the fake: refused as a duplicate, after the whole selection.
  EXPECT_EQ(bridge_.createTask(t, &id), TAVM_ERR_SAME_SOURCE);
  std::vector<std::vector<int64_t>> selections;
  for (const auto& c : FakeTavmCalls())
    if (c.name == "select") selections.push_back(c.numbers);
  ASSERT_EQ(selections.size(), 2u);
  EXPECT_TRUE(selections[0].empty());
  EXPECT_EQ(selections[1], (std::vector<int64_t>{0, 1, 2}));
  t.erase(DSKeyCreateTaskSeedPath);
  EXPECT_EQ(bridge_.createTask(t, &id), -1);  // no seed path
}

TEST_F(Bridge, ATextTooLongForItsFieldIsLeftEmpty) {
  Init();
  IpcDict d = Create(0, "http://h/" + std::string(2040, 'a'));  // 2049 bytes
  uint64_t id = 0;
  EXPECT_EQ(bridge_.createTask(d, &id), -1);  // the fake refuses an empty URL
  EXPECT_EQ(FakeTavmCalls().back().text, "|manual/input|");
}

// Every fixed-capacity text field of the create, group and combine commands, one byte
// either side of its room: a text that fits with its terminating zero (cap - 1 bytes)
// is handed on whole; one of cap or cap + 1 bytes is left empty.
enum class Command { kCreate, kGroup, kCombine };
struct TextFieldCase {
  const char* name;
  Command command;
  const char* key;     // the dictionary key carrying the text (in a group's member for "member_")
  const char* field;   // the fake's field that the text reaches
  size_t cap;          // room including the terminating zero
  uint32_t type;       // create: task type
  const char* prefix;  // the text is prefix, padding, suffix
  const char* suffix;
};
const TextFieldCase kTextFields[] = {
    {"url", Command::kCreate, DSKeyCreateTaskURL, "url", 2048, 0, "http://h/", ""},
    {"ref_url", Command::kCreate, DSKeyCreateTaskRefURL, "ref_url", 2048, 0, "http://r/", ""},
    {"seed_path", Command::kCreate, DSKeyCreateTaskSeedPath, "url", 1024, 1, "/s/", ".torrent"},
    {"file_path", Command::kCreate, DSKeyCreateTaskFilePath, "download_path", 1024, 0, "/d/", ""},
    {"file_name", Command::kCreate, DSKeyCreateTaskFileName, "file_name", 1024, 0, "n", ""},
    {"group_name", Command::kGroup, DSKeyCreateGroupTaskName, "name", 1024, 0, "g", ""},
    {"group_path", Command::kGroup, DSKeyCreateGroupTaskPath, "path", 1024, 0, "/g/", ""},
    {"member_file_name", Command::kGroup, DSKeyCreateTaskFileName, "member_file_name", 1024, 0, "m", ""},
    {"member_url", Command::kGroup, DSKeyCreateTaskURL, "member_url", 2048, 0, "http://m/", ""},
    {"combine_name", Command::kCombine, DSKeyCreateGroupTaskName, "name", 1024, 0, "c", ""},
    {"combine_path", Command::kCombine, DSKeyCreateGroupTaskPath, "path", 1024, 0, "/c/", ""},
};

class TextField : public Bridge, public ::testing::WithParamInterface<TextFieldCase> {
 protected:
  // Sends the command with text in the case's field (every other field short and
  // distinct) and returns what reached the task layer: "" when nothing did.
  std::string Send(const std::string& text) {
    const TextFieldCase& c = GetParam();
    const std::string other = "http://h/other" + std::to_string(++sent_);
    const bool member = std::string(c.field).rfind("member_", 0) == 0;
    IpcDict d;
    uint64_t id = 0;
    if (c.command == Command::kCreate) {
      d = Create(c.type, other);
      d[c.key] = IpcValue(text);
      bridge_.createTask(d, &id);
    } else if (c.command == Command::kGroup) {
      IpcDict m{{DSKeyCreateTaskFileName, IpcValue("a.bin")}, {DSKeyCreateTaskURL, IpcValue(other)}};
      d = {{DSKeyCreateGroupTaskName, IpcValue("g")}, {DSKeyCreateGroupTaskPath, IpcValue("/g")}};
      (member ? m : d)[c.key] = IpcValue(text);
      d[DSKeyCreateGroupTasks] = IpcValue(IpcArray{IpcValue(m)});
      bridge_.createGroupTask(d, &id);
    } else {
      d = {{DSKeyCreateGroupTaskName, IpcValue("c")}, {DSKeyCreateGroupTaskPath, IpcValue("/c")},
           {DSKeyCreateGroupTaskIds, IpcValue(IpcArray{IpcValue(uint64_t{1})})}};
      d[c.key] = IpcValue(text);
      bridge_.combineGroupTask(d, &id);
    }
    const char* call = c.command == Command::kCreate ? "create" : c.command == Command::kGroup ? "create_group" : "combine";
    const auto calls = FakeTavmCalls();
    std::string reached;
    for (size_t i = seen_; i < calls.size(); ++i) {
      auto it = calls[i].fields.find(c.field);
      if (calls[i].name == call && it != calls[i].fields.end()) reached = it->second;
    }
    seen_ = calls.size();
    return reached;
  }
  int sent_ = 0;
  size_t seen_ = 0;
};

TEST_P(TextField, FitsWithItsTerminatorOrIsLeftEmpty) {
  const TextFieldCase& c = GetParam();
  Init();
  seen_ = FakeTavmCalls().size();
  for (size_t length : {c.cap - 1, c.cap, c.cap + 1}) {
    SCOPED_TRACE(length);
    const size_t fixed = std::strlen(c.prefix) + std::strlen(c.suffix);
    const std::string text = c.prefix + std::string(length - fixed, 'a') + c.suffix;
    ASSERT_EQ(text.size(), length);
    EXPECT_EQ(Send(text), length < c.cap ? text : "");
  }
}

INSTANTIATE_TEST_SUITE_P(All, TextField, ::testing::ValuesIn(kTextFields),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, TaskInformationDictionary) {
  tavm_create_task_param cp;
  char url[] = "http://h/f";
  char bad_name[] = "caf\xe9.txt";  // Latin-1, not UTF-8
  cp.url = {url, sizeof url - 1};
  tavm_sub_task_info sub;
  sub.file_name = {bad_name, sizeof bad_name - 1};
  char cid[] = "0123456789ABCDEF0123456789ABCDEF01234567";
  sub.cid = {cid, 40};
  sub.gcid = {cid, 39};
  sub.transfer[3].size_b = 7;
  sub.transfer[5].size_b = 3;
  tavm_task_info info;
  info.task_id = 0x100000002ull;
  info.create_param = &cp;
  info.sub_task_count = 1;
  info.sub_tasks = &sub;
  info.state = TAVM_STATE_FILE_MISSING;
  info.file_size = info.download_size = 10;
  IpcDict d = DownloadManager::TaskInfoDict(info);
  EXPECT_EQ(d.size(), 21u + 1);  // and, beside the catalogue, that the file is missing
  uint64_t u64 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(fwipc::DictU64(d, DSKeyTaskInfoTaskId, &u64));
  EXPECT_EQ(u64, 0x100000002ull);
  ASSERT_TRUE(fwipc::DictU32(d, DSKeyTaskInfoTaskState, &u32));
  EXPECT_EQ(u32, 3u);  // a whole file reported missing counts as completed
  bool missing = false;
  ASSERT_NE(fwipc::DictFind(d, kTaskInfoFileMissing), nullptr);
  EXPECT_TRUE(fwipc::DictFind(d, kTaskInfoFileMissing)->GetBool(&missing) && missing);
  info.state = TAVM_STATE_COMPLETED;
  EXPECT_EQ(fwipc::DictFind(DownloadManager::TaskInfoDict(info), kTaskInfoFileMissing), nullptr);
  info.state = TAVM_STATE_FILE_MISSING;
  EXPECT_EQ(*fwipc::DictString(d, DSKeyTaskInfoFileName), "");
  EXPECT_EQ(*fwipc::DictString(d, DSKeyTaskInfoCID), cid);
  EXPECT_EQ(*fwipc::DictString(d, DSKeyTaskInfoGCID), "");
  EXPECT_EQ(*fwipc::DictString(d, DSKeyTaskInfoURL), "http://h/f");
  ASSERT_TRUE(fwipc::DictU64(d, DSKeySpurlaneInfoDownloadDataSize, &u64));
  EXPECT_EQ(u64, 10u);
  info.sub_task_count = 0;  // no file yet: zeros and empty texts
  d = DownloadManager::TaskInfoDict(info);
  EXPECT_EQ(*fwipc::DictString(d, DSKeyTaskInfoCID), "");
}

// The wait left goes beside the catalogue's keys only while a running task waits on a
// failure with a known end; the 20 + 1 entries stay as they are otherwise.
TEST_F(Bridge, TheWaitLeftIsSentOnlyWhileARunningTaskWaits) {
  const struct {
    const char* name;
    int32_t state, code;
    int64_t left;
    bool sent;
  } rows[] = {
      {"running, failed, known end", TAVM_STATE_RUNNING, 130503, 6000, true},
      {"running, failed, end now", TAVM_STATE_RUNNING, 130503, 0, true},
      {"running, failed, no known end", TAVM_STATE_RUNNING, 130503, -1, false},
      {"running without a failure", TAVM_STATE_RUNNING, 0, 6000, false},
      {"paused with an old wait", TAVM_STATE_PAUSED, 130503, 6000, false},
  };
  for (const auto& r : rows) {
    tavm_sub_task_info sub;
    sub.errno_code = r.code;
    sub.wait_left_ms = r.left;
    tavm_task_info info;
    info.sub_task_count = 1;
    info.sub_tasks = &sub;
    info.state = r.state;
    IpcDict d = DownloadManager::TaskInfoDict(info);
    uint64_t left = 0;
    EXPECT_EQ(fwipc::DictU64(d, kTaskInfoWaitLeftMs, &left), r.sent) << r.name;
    EXPECT_EQ(d.size(), r.sent ? 22u : 21u) << r.name;
    if (r.sent) {
      EXPECT_EQ(left, static_cast<uint64_t>(r.left)) << r.name;
    }
  }
}

TEST_F(Bridge, PlayUrlsAndTorrentInformation) {
  Init();
  uint64_t id = 0;
  ASSERT_EQ(bridge_.createTask(Create(0, "http://h/p"), &id), 0);
  IpcValue urls = bridge_.getTaskPlayURLs(static_cast<uint32_t>(id),
                                          {IpcValue(uint8_t{0}), IpcValue(uint8_t{1})});
  ASSERT_NE(urls.AsArray(), nullptr);
  ASSERT_EQ(urls.AsArray()->size(), 2u);
  EXPECT_NE(*(*urls.AsArray())[0].AsString(), "");
  EXPECT_EQ(*(*urls.AsArray())[1].AsString(), "");  // index equal to the count
  IpcValue t = bridge_.getTorrentInfo("/x/a.torrent");
  ASSERT_NE(t.AsDict(), nullptr);
  uint64_t total = 0;
  fwipc::DictU64(*t.AsDict(), DSKeyTorrentTotalSize, &total);
  EXPECT_EQ(total, 600u);
  const IpcArray* files = fwipc::DictArray(*t.AsDict(), DSKeyTorrentSubFiles);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ(*fwipc::DictString(*(*files)[2].AsDict(), DSKeyTorrentSubFileName),
            "extras/track2.flac");
}

}  // namespace
