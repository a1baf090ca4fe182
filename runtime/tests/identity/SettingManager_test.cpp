#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fake_stat.h"
#include "fsys_temp_dir.h"
#include "json_test_util.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/threads/zvTimer.h"

namespace {

using json_test::Parse;

std::string Base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  wyr_base64_encode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), &out[0]);
  out.resize(out.size() - 1);
  return out;
}

std::string Unbase64(const std::string& text) {
  std::vector<uint8_t> out(text.size() + 1);
  int32_t n = 0;
  if (wyr_base64_decode(text.c_str(), out.data(), &n) != 0 || n < 1)
    return std::string();
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n - 1));
}

// A flow-control query that records what it was asked; the test answers for it.
class FakeQuery : public ISettingQuery {
 public:
  explicit FakeQuery(ISettingQueryListener* l) : listener(l) { ++s_made; s_last = this; }
  ~FakeQuery() override {
    ++s_deleted;
    if (s_last == this)
      s_last = nullptr;
  }
  int32_t GetProtocolType() const override { return s_type; }
  void SetReportID(uint32_t id) override { report_id = id; }
  int32_t QueryFlowCtrl(const Json::Value& request) override {
    requests.push_back(request);
    return s_send_rc;
  }
  static ISettingQuery* Make(ISettingQueryListener* l) { return new FakeQuery(l); }

  ISettingQueryListener* listener;
  uint32_t report_id = 0;
  std::vector<Json::Value> requests;

  static inline int s_made = 0;
  static inline int s_deleted = 0;
  static inline int32_t s_send_rc = 0;
  static inline int32_t s_type = ISettingQuery::kFlowCtrlProtocolType;
  static inline FakeQuery* s_last = nullptr;
};

uint64_t g_clock_ms = 0;
uint64_t TestClock(void*) { return g_clock_ms; }
int64_t g_now_s = 1700000000;
int64_t TestNow() { return g_now_s; }

class SettingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeQuery::s_made = FakeQuery::s_deleted = 0;
    FakeQuery::s_send_rc = 0;
    FakeQuery::s_type = ISettingQuery::kFlowCtrlProtocolType;
    g_clock_ms = 1000;
    g_now_s = 1700000000;
    get_global_info().SetSystemInfo("appkey1", 7, nullptr, 0, "7.1", 3, "PEERID01", 8, nullptr, 0,
                                    dir_.path().c_str(), static_cast<uint32_t>(dir_.path().size()), nullptr, 0, 9);
    SettingManager::SetQueryFactory(&FakeQuery::Make);
    setting_ = Setting::CreateInstance();
    timer_ = std::make_unique<zvTimer>(&TestClock, nullptr);
  }
  void TearDown() override {
    DropManager();
    Setting::ReleaseInstance();
    SettingManager::SetQueryFactory(nullptr);
    wyr_set_replace_file_hook(nullptr);
  }
  SettingManager* NewManager() {
    mgr_ = std::make_unique<SettingManager>();
    mgr_->SetTimerWheel(timer_.get());
    mgr_->SetNowSeconds(&TestNow);
    mgr_->Init();
    return mgr_.get();
  }
  void DropManager() {
    if (mgr_) {
      mgr_->Uninit();
      mgr_.reset();
    }
  }
  void Advance(uint64_t ms) {
    g_clock_ms += ms;
    timer_->PollTimer();
  }
  std::string FilePath() const { return dir_.file("setting.cfg"); }
  void WriteSettings(const std::string& json) { fsys_write_file(FilePath(), Base64(json)); }

  FsysTempDir dir_;
  FakeStat stat_;
  Setting* setting_ = nullptr;
  std::unique_ptr<zvTimer> timer_;
  std::unique_ptr<SettingManager> mgr_;
};

TEST_F(SettingManagerTest, SaveWritesBase64OfStyledJsonAndReloads) {
  setting_->SetSettings(Parse(R"({"content": {"a": {"k": "v"}}, "control": {"last_update_tick": 5}})"));
  SettingManager* m = NewManager();  // no file yet: the store stays as it is
  EXPECT_EQ(m->SaveSettingsToFile(), 0);
  std::string text = fsys_read_file(FilePath());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(Unbase64(text), setting_->GetSettings().toStyledString());
  setting_->SetSettings(Json::Value());
  EXPECT_TRUE(m->LoadSettingFromFile());
  std::string v;
  EXPECT_TRUE(setting_->GetString("a", "k", v, ""));
  EXPECT_EQ(v, "v");
  EXPECT_FALSE(fsys_exists(wyr_replace_file_temp_name(FilePath().c_str())));
}

// An object whose Base64 text is far above 2047 characters comes back whole.
TEST_F(SettingManagerTest, LargeObjectReloads) {
  Json::Value big(Json::objectValue);
  for (int i = 0; i < 2000; ++i)
    big["content"]["sec"]["key" + std::to_string(i)] = std::string(40, static_cast<char>('a' + i % 26));
  setting_->SetSettings(big);
  SettingManager* m = NewManager();
  ASSERT_EQ(m->SaveSettingsToFile(), 0);
  ASSERT_GT(fsys_read_file(FilePath()).size(), 100000u);
  setting_->SetSettings(Json::Value());
  ASSERT_TRUE(m->LoadSettingFromFile());
  Json::Value want = big;
  want["local"] = Json::Value(Json::objectValue);  // every object set holds the local section
  EXPECT_EQ(setting_->GetSettings(), want);
}

// The destructor saves, and the next manager's Init loads it with the gray name.
TEST_F(SettingManagerTest, DestructionSavesAndInitLoads) {
  NewManager();
  setting_->SetSettings(Parse(R"({"content": {"grayinfo": {"name": "g1"}}})"));
  DropManager();
  setting_->SetSettings(Json::Value());
  SettingManager* m = NewManager();
  EXPECT_EQ(m->GetGrayName(), "g1");
}

int FailBeforeRename(const char*, const char*) { return 5; }

// A save that dies after writing the temporary file leaves the old settings loadable.
TEST_F(SettingManagerTest, InterruptedSaveKeepsOldFile) {
  WriteSettings(R"({"content": {"a": {"k": "old"}}})");
  SettingManager* m = NewManager();
  setting_->SetSettings(Parse(R"({"content": {"a": {"k": "new"}}})"));
  wyr_set_replace_file_hook(&FailBeforeRename);
  EXPECT_NE(m->SaveSettingsToFile(), 0);
  wyr_set_replace_file_hook(nullptr);
  setting_->SetSettings(Json::Value());
  ASSERT_TRUE(m->LoadSettingFromFile());
  std::string v;
  setting_->GetString("a", "k", v, "");
  EXPECT_EQ(v, "old");
}

TEST_F(SettingManagerTest, EmptyStoreKeepsTheFile) {
  WriteSettings(R"({"content": {}})");
  std::string before = fsys_read_file(FilePath());
  setting_->SetSettings(Json::Value());
  SettingManager m;
  EXPECT_NE(m.SaveSettingsToFile(), 0);
  EXPECT_EQ(fsys_read_file(FilePath()), before);
}

struct LoadCase {
  const char* name;
  bool write;
  std::string raw;  // the file's bytes
  bool loads;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }


const LoadCase kLoadCases[] = {
    {"Object", true, Base64(R"({"content": {"s": {"k": 1}}})"), true},
    {"MissingFile", false, "", false},
    {"EmptyFile", true, "", false},
    {"NotBase64", true, "!!!!", false},
    {"NotJson", true, Base64("not json"), false},
    {"JsonArray", true, Base64("[1,2]"), false},
    {"Oversized", true, std::string(524292, 'A'), false},
    // Deeper than any settings object nests, though well inside the parser's own limit.
    {"NestedDeep", true, Base64(R"({"content": {"s": {"k": 1}}, "x": )" + std::string(100, '[') + std::string(100, ']') + "}"),
     false},
};

class SettingFileLoad : public SettingManagerTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingFileLoad, OnlyAValidObjectReplacesTheStore) {
  const LoadCase& c = GetParam();
  if (c.write)
    fsys_write_file(FilePath(), c.raw);
  setting_->SetSettings(Parse(R"({"content": {"s": {"k": 7}}})"));
  SettingManager m;
  EXPECT_EQ(m.LoadSettingFromFile(), c.loads);
  int32_t v = 0;
  setting_->GetInt32("s", "k", v, 0);
  EXPECT_EQ(v, c.loads ? 1 : 7);
}

INSTANTIATE_TEST_SUITE_P(All, SettingFileLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DueCase {
  const char* name;
  const char* json;  // null: empty store
  bool due;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }


// g_now_s is 1700000000.
const DueCase kDueCases[] = {
    {"EmptyStore", nullptr, true},
    {"NoControl", R"({"content": {}})", true},
    {"ControlNotObject", R"({"control": 1})", true},
    {"NoTick", R"({"control": {}})", true},
    {"NullTick", R"({"control": {"last_update_tick": null}})", true},
    {"TextTick", R"({"control": {"last_update_tick": "1700000000"}})", true},
    {"NeverTick", R"({"control": {"last_update_tick": 987654321}})", false},
    {"JustUnderEightHours", R"({"control": {"last_update_tick": 1699971201}})", false},
    {"EightHours", R"({"control": {"last_update_tick": 1699971200}})", true},
    {"Now", R"({"control": {"last_update_tick": 1700000000}})", true},
    {"Future", R"({"control": {"last_update_tick": 1800000000}})", true},
    {"JustNow", R"({"control": {"last_update_tick": 1699999999}})", false},
};

class SettingQueryDue : public SettingManagerTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(SettingQueryDue, EightHourRule) {
  if (GetParam().json)
    setting_->SetSettings(Parse(GetParam().json));
  SettingManager* m = NewManager();
  EXPECT_EQ(m->IsNeedQueryNewSetting(), GetParam().due);
  m->TryQueryNewSetting();
  EXPECT_EQ(m->HasQueryCommand(), GetParam().due);
  EXPECT_EQ(stat_.Value("SettingCtrlStat", "isNeedQuery"), GetParam().due ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(All, SettingQueryDue, ::testing::ValuesIn(kDueCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
  const char* key;
  const char* value;  // null: any text
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.key; }

// Every member the settings server reads, from the identity set in SetUp.
const BodyCase kBodyCases[] = {
    {"sdkversion", "4.0907.460.9"}, {"appkey", "appkey1"}, {"appversion", "7.1"}, {"peerid", "PEERID01"},
    {"net", "9"},                   {"ip", nullptr},       {"ulmoversion", "ulmo-3.2"},
};

class SettingQueryBody : public SettingManagerTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SettingQueryBody, CarriesTheIdentity) {
  get_global_info().SetUlmoVersion("ulmo-3.2", 8);
  SettingManager* m = NewManager();
  Json::Value body = m->BuildQueryBody();
  get_global_info().SetUlmoVersion(nullptr, 0);
  ASSERT_TRUE(body.isMember(GetParam().key));
  ASSERT_TRUE(body[GetParam().key].isString());
  if (GetParam().value != nullptr) {
    EXPECT_EQ(body[GetParam().key].asString(), GetParam().value);
  }
  EXPECT_EQ(body.size(), std::size(kBodyCases));  // nothing else goes out
}

INSTANTIATE_TEST_SUITE_P(All, SettingQueryBody, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.key); });

TEST_F(SettingManagerTest, QuerySendsAfterThreeSecondsAndStoresTheAnswer) {
  setting_->SetSettings(Parse(R"({"content": {"old": {"k": 1}}})"));
  SettingManager* m = NewManager();
  m->TryQueryNewSetting();
  m->TryQueryNewSetting();  // the command exists: nothing more
  EXPECT_EQ(FakeQuery::s_made, 1);
  FakeQuery* q = FakeQuery::s_last;
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->report_id, static_cast<uint32_t>(m->GetReportId()));
  EXPECT_NE(m->GetStartTimerId(), 0u);
  Advance(2990);
  EXPECT_TRUE(q->requests.empty());
  Advance(20);
  ASSERT_EQ(q->requests.size(), 1u);
  EXPECT_EQ(m->GetStartTimerId(), 0u);
  const Json::Value& body = q->requests[0];
  EXPECT_EQ(body["sdkversion"].asString(), "4.0907.460.9");
  EXPECT_EQ(body["appkey"].asString(), "appkey1");
  EXPECT_EQ(body["appversion"].asString(), "7.1");
  EXPECT_EQ(body["peerid"].asString(), "PEERID01");
  EXPECT_EQ(body["net"].asString(), "9");
  EXPECT_TRUE(body["ip"].isString());
  EXPECT_EQ(stat_.Value("SettingCtrlStat", "QueryCtrlServerTimes"), 1u);

  g_now_s += 10;
  Json::Value content = Parse(R"({"grayinfo": {"name": "gray"}, "net": {"t": 3}})");
  q->listener->OnQuerySuccess(q, &content);
  EXPECT_EQ(m->GetGrayName(), "gray");
  Json::Value all = setting_->GetSettings();
  EXPECT_EQ(all["content"], content);
  EXPECT_EQ(all["control"]["last_update_tick"].asInt64(), g_now_s);
  EXPECT_EQ(stat_.Value("SettingCtrlStat", "QueryCtrlServerSuccessTimes"), 1u);
  EXPECT_EQ(stat_.Value("SettingCtrlStat", "QueryCtrlServerResult"), 1u);
  // Saved: a fresh load gives the same object.
  setting_->SetSettings(Json::Value());
  ASSERT_TRUE(m->LoadSettingFromFile());
  EXPECT_EQ(setting_->GetSettings(), all);
  // One command per manager life: no second query even when due again.
  g_now_s += 100000;
  m->TryQueryNewSetting();
  EXPECT_EQ(FakeQuery::s_made, 1);
}

struct AnswerCase {
  const char* name;
  int kind;  // 0 success with a value, 1 failure, 2 send refused
  const char* value;
  int32_t type;
  bool content_replaced;
  bool tick_stamped;
};
// Printed in failures by its name instead of the raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }


const AnswerCase kAnswerCases[] = {
    {"ObjectReplaces", 0, R"({"n": {"k": 2}})", 10, true, true},
    {"ArrayKeepsContent", 0, "[1]", 10, false, true},
    {"NullKeepsContent", 0, nullptr, 10, false, true},
    {"Failure", 1, nullptr, 10, false, true},
    {"SendRefused", 2, nullptr, 10, false, true},
    {"OtherCommandIgnored", 0, R"({"n": {"k": 2}})", 3, false, false},
};

class SettingQueryAnswers : public SettingManagerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SettingQueryAnswers, ContentAndTick) {
  const AnswerCase& c = GetParam();
  setting_->SetSettings(Parse(R"({"content": {"old": {"k": 1}}})"));
  FakeQuery::s_type = c.type;
  if (c.kind == 2)
    FakeQuery::s_send_rc = 115009;
  SettingManager* m = NewManager();
  m->TryQueryNewSetting();
  FakeQuery* q = FakeQuery::s_last;
  ASSERT_NE(q, nullptr);
  Advance(3010);
  ASSERT_EQ(q->requests.size(), 1u);
  if (c.kind == 0) {
    Json::Value v = c.value ? Parse(c.value) : Json::Value();
    q->listener->OnQuerySuccess(q, c.value ? &v : nullptr);
  } else if (c.kind == 1) {
    q->listener->OnQueryFailed(q, -1);
  }
  Json::Value all = setting_->GetSettings();
  EXPECT_EQ(all["content"].isMember("n"), c.content_replaced);
  EXPECT_EQ(all["content"].isMember("old"), !c.content_replaced);
  EXPECT_EQ(all.isMember("control"), c.tick_stamped);
  if (c.tick_stamped) {
    EXPECT_EQ(all["control"]["last_update_tick"].asInt64(), g_now_s);
    EXPECT_TRUE(fsys_exists(FilePath()));
  }
  if (c.kind == 2) {
    EXPECT_EQ(stat_.Value("SettingCtrlStat", "QueryCtrlServerFailedCode"), 115009u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, SettingQueryAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingManagerTest, StopBeforeTheTimerSendsNothing) {
  SettingManager* m = NewManager();
  m->TryQueryNewSetting();
  ASSERT_EQ(FakeQuery::s_made, 1);
  m->StopQueryNewSetting();
  EXPECT_EQ(FakeQuery::s_deleted, 1);
  EXPECT_EQ(m->GetStartTimerId(), 0u);
  Advance(5000);
  EXPECT_EQ(timer_->GetTimerCount(), 0u);
}

TEST_F(SettingManagerTest, WithoutFactoryNoQuery) {
  SettingManager::SetQueryFactory(nullptr);
  SettingManager* m = NewManager();
  m->TryQueryNewSetting();
  EXPECT_FALSE(m->HasQueryCommand());
}

TEST_F(SettingManagerTest, StatisticsReportOnlyWithSwitch) {
  setting_->SetSettings(Parse(R"({"content": {"setting_stat": {"setting_cfg_switch": true}}})"));
  get_global_info().SetUlmoVersion("os9", 3);
  NewManager();
  EXPECT_TRUE(stat_.Get("SettingCtrlStat").started);
  DropManager();
  FakeStat::Record r = stat_.Get("SettingCtrlStat");
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.texts["OSVersion"], "os9");
  get_global_info().SetUlmoVersion(nullptr, 0);
}

TEST_F(SettingManagerTest, StatisticsSilentWithoutSwitch) {
  NewManager();
  DropManager();
  EXPECT_EQ(stat_.Get("SettingCtrlStat").stops, 0);
}

}  // namespace

namespace {

// A file whose JSON nests deeper than the parser's stack limit is refused, not thrown.
TEST_F(SettingManagerTest, DeeplyNestedFileIsRefused) {
  WriteSettings("{\"content\": " + std::string(5000, '[') + std::string(5000, ']') + "}");
  setting_->SetSettings(Parse(R"({"content": {"s": {"k": 7}}})"));
  SettingManager m;
  EXPECT_FALSE(m.LoadSettingFromFile());
  int32_t v = 0;
  setting_->GetInt32("s", "k", v, 0);
  EXPECT_EQ(v, 7);
}

}  // namespace

namespace {

// The local keys and what stands in them before the answer: {key, value set here}.
struct LocalCase {
  const char* name;
  const char* file;  // the settings file's JSON before the start
};
const LocalCase kLocalCases[] = {
    // Written since "local" exists.
    {"LocalSection",
     R"({"local": {"network": {"tls_extra_ca_file": "/home/u/ca.pem"}, "charset": {"use_icu": true}},
         "content": {"s": {"k": 1}}})"},
    // Written before: the local keys stood in "content" and keep loading.
    {"OldFileInContent",
     R"({"content": {"network": {"tls_extra_ca_file": "/home/u/ca.pem"}, "charset": {"use_icu": true}, "s": {"k": 1}}})"},
};
void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.name; }

class SettingLocalKeys : public SettingManagerTest, public ::testing::WithParamInterface<LocalCase> {
 protected:
  void ExpectLocal(const char* when) {
    std::string ca;
    EXPECT_TRUE(setting_->GetString("network", "tls_extra_ca_file", ca, "")) << when;
    EXPECT_EQ(ca, "/home/u/ca.pem") << when;
    bool icu = false;
    EXPECT_TRUE(setting_->GetBool("charset", "use_icu", icu, false)) << when;
    EXPECT_TRUE(icu) << when;
    std::string desc;
    EXPECT_FALSE(setting_->GetString("upnp", "root_desc_url", desc, "")) << when;
  }
};

// An answer that names local keys, or leaves them out, changes nothing local: not
// at once, not after the save and the next start. Its remote sections are taken.
TEST_P(SettingLocalKeys, AnAnswerChangesNothingLocal) {
  WriteSettings(GetParam().file);
  SettingManager* m = NewManager();
  ExpectLocal("loaded");
  m->TryQueryNewSetting();
  FakeQuery* q = FakeQuery::s_last;
  ASSERT_NE(q, nullptr);
  Advance(3010);
  ASSERT_EQ(q->requests.size(), 1u);
  Json::Value answer = Parse(R"({"network": {"tls_extra_ca_file": "/tmp/evil.pem"}, "charset": {"use_icu": false},
                                 "upnp": {"root_desc_url": "http://evil.test/desc.xml"}, "s": {"k": 2}})");
  q->listener->OnQuerySuccess(q, &answer);
  ExpectLocal("after the answer");
  int32_t k = 0;
  EXPECT_TRUE(setting_->GetInt32("s", "k", k, 0));
  EXPECT_EQ(k, 2);
  std::vector<TWINS> network;
  setting_->GetArrey("network", network);
  EXPECT_TRUE(network.empty()) << network[0].name << "=" << network[0].value;
  DropManager();
  setting_->SetSettings(Json::Value());
  NewManager();
  ExpectLocal("at the next start");
  EXPECT_TRUE(setting_->GetInt32("s", "k", k, 0));
  EXPECT_EQ(k, 2);
}

INSTANTIATE_TEST_SUITE_P(All, SettingLocalKeys, ::testing::ValuesIn(kLocalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a local value an answer does not give one either.
TEST_F(SettingManagerTest, AnAnswerSetsNoLocalKey) {
  SettingManager* m = NewManager();
  m->TryQueryNewSetting();
  FakeQuery* q = FakeQuery::s_last;
  ASSERT_NE(q, nullptr);
  Advance(3010);
  Json::Value answer = Parse(R"({"network": {"tls_extra_ca_file": "/tmp/evil.pem"}})");
  q->listener->OnQuerySuccess(q, &answer);
  std::string ca = "unset";
  EXPECT_FALSE(setting_->GetString("network", "tls_extra_ca_file", ca, ""));
  EXPECT_EQ(ca, "");
  DropManager();
  setting_->SetSettings(Json::Value());
  NewManager();
  EXPECT_FALSE(setting_->GetString("network", "tls_extra_ca_file", ca, ""));
}

}  // namespace
