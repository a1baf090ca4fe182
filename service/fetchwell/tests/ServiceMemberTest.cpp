// The service's "member" section: its values, the token file's checks, the login the
// bridge applies once the task layer has started, and the member channel's start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes/FakeTavm.h"
#include "fsys_temp_dir.h"
#include "service/fetchwell/DSKey.h"
#include "service/fetchwell/DownloadManager.h"
#include "service/fetchwell/ServiceDelegate.h"
#ifdef FW_MEMBER_CHANNEL
#include "service/fetchwell/program/MemberChannel.h"
#include "service/tavm/task/tavm_vipchannel_hooks.h"
#include "vipchannel/zv_common/VipChannelSettings.h"
#endif

using namespace fwservice;

namespace {

constexpr char kToken[] = "Zm9vYmFyLXRva2VuLTQy";

TEST(MemberSettings, TheSectionsValuesAndWhatIsRefused) {
  struct {
    const char* name;
    const char* json;
    bool present, channel;
    uint64_t user;
    int32_t vip_type;
    const char* token_file;
    uint32_t io_timeout;
    bool offline_submit;
    bool noted;
  } cases[] = {
      {"none", R"({"idle_exit_seconds": 5})", false, false, 0, 0, "", 30, false, false},
      {"whole",
       R"({"member": {"user_id": 42, "vip_type": 2, "token_file": "/t/token", "accelerate_url": "http://127.0.0.1:1",
           "trial_url": "http://127.0.0.1:2", "offline_api_url": "http://127.0.0.1:3", "sign_key": "k",
           "io_timeout_s": 5, "offline_submit": true}})",
       true, true, 42, 2, "/t/token", 5, true, false},
      {"without_the_services", R"({"member": {"user_id": 42, "token_file": "/t/token"}})", true, false, 42, 0,
       "/t/token", 30, false, false},
      {"two_services_only",
       R"({"member": {"accelerate_url": "http://127.0.0.1:1", "trial_url": "http://127.0.0.1:2"}})", true, false, 0,
       0, "", 30, false, false},
      {"wrong_kinds",
       R"({"member": {"user_id": "42", "vip_type": -1, "token_file": 7, "io_timeout_s": 0, "offline_submit": 1}})",
       true, false, 0, 0, "", 30, false, true},
      {"user_beyond_32_bits", R"({"member": {"user_id": 4294967296}})", true, false, 0, 0, "", 30, false, true},
      {"relative_token_file", R"({"member": {"token_file": "token"}})", true, false, 0, 0, "", 30, false, true},
      {"not_an_object", R"({"member": [1]})", false, false, 0, 0, "", 30, false, true},
  };
  for (const auto& c : cases) {
    FsysTempDir tmp;
    const std::string path = tmp.file("service.json");
    fsys_write_file(path, c.json);
    std::string why;
    const MemberSettings m = LoadServiceSettings(path, &why).member;
    EXPECT_EQ(m.present, c.present) << c.name;
    EXPECT_EQ(m.channel(), c.channel) << c.name;
    EXPECT_EQ(m.user_id, c.user) << c.name;
    EXPECT_EQ(m.vip_type, c.vip_type) << c.name;
    EXPECT_EQ(m.token_file, c.token_file) << c.name;
    EXPECT_EQ(m.io_timeout_s, c.io_timeout) << c.name;
    EXPECT_EQ(m.offline_submit, c.offline_submit) << c.name;
    EXPECT_EQ(!why.empty(), c.noted) << c.name << ": " << why;
  }
}

// The token file must be the user's own regular file that nobody else may read.
TEST(MemberTokenFile, OnlyTheUsersPrivateRegularFileIsRead) {
  FsysTempDir tmp;
  enum Kind { kFile, kLink, kDir, kFifo, kMissing };
  struct {
    const char* name;
    Kind kind;
    std::string content;
    mode_t mode;
    bool ok;
    const char* says;
  } cases[] = {
      {"mode_0600", kFile, kToken, 0600, true, ""},
      {"mode_0400_line_feed", kFile, std::string(kToken) + "\n", 0400, true, ""},
      {"crlf", kFile, std::string(kToken) + "\r\n", 0600, true, ""},
      {"mode_0644", kFile, kToken, 0644, false, "mode 0644"},
      {"mode_0640", kFile, kToken, 0640, false, "mode 0640"},
      {"mode_0602", kFile, kToken, 0602, false, "mode 0602"},
      {"link_to_a_good_file", kLink, kToken, 0600, false, "symbolic link"},
      {"folder", kDir, "", 0700, false, "not a regular file"},
      {"fifo", kFifo, "", 0600, false, "not a regular file"},
      {"missing", kMissing, "", 0600, false, "cannot be opened"},
      {"empty", kFile, "", 0600, false, "empty"},
      {"two_lines", kFile, std::string(kToken) + "\nmore\n", 0600, false, "one line"},
      {"too_long", kFile, std::string(5000, 'a'), 0600, false, "4 KiB"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = tmp.file("token" + std::to_string(n++));
    switch (c.kind) {
      case kFile:
        fsys_write_file(path, c.content);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        break;
      case kLink: {
        const std::string target = path + ".target";
        fsys_write_file(target, c.content);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
      }
      case kDir: ASSERT_EQ(mkdir(path.c_str(), c.mode), 0); break;
      case kFifo: ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0); break;
      case kMissing: break;
    }
    std::string token = "untouched", why;
    EXPECT_EQ(ReadTokenFile(path, &token, &why), c.ok) << c.name << ": " << why;
    if (c.ok) {
      EXPECT_EQ(token, kToken) << c.name;
    } else {
      EXPECT_EQ(token, "untouched") << c.name;
      EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
      EXPECT_NE(why.find(path), std::string::npos) << c.name << ": " << why;
      EXPECT_EQ(why.find("Zm9v"), std::string::npos) << c.name << ": " << why;
    }
  }
}

class MemberLogin : public ::testing::Test {
 protected:
  void SetUp() override { fakes::FakeTavmReset(); }
  void TearDown() override { fakes::FakeTavmDrain(); }
  std::vector<fakes::FakeTavmCall> UserCalls() {
    std::vector<fakes::FakeTavmCall> out;
    for (const auto& c : fakes::FakeTavmCalls())
      if (c.name == "user_info") out.push_back(c);
    return out;
  }
};

// The settings' member is logged in right after the task layer started, once, as a
// client's setUserInfo would (user, member type, the token as the session).
TEST_F(MemberLogin, TheSettingsMemberIsLoggedInOnceTheTaskLayerRuns) {
  DownloadManager bridge{fakes::FakeTavmApi()};
  BridgeSettings s;
  s.login_user_id = 42;
  s.login_vip_type = 3;
  s.login_token = kToken;
  bridge.setSettings(s);
  ASSERT_EQ(bridge.initTAVM({{DSKeyContextAppVersion, IpcValue("10.1.25")}}), 0);
  ASSERT_EQ(bridge.initTAVM({}), 0);  // a second client: no second login
  std::vector<fakes::FakeTavmCall> calls = UserCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers, (std::vector<int64_t>{42, 0, 3, 0}));
  EXPECT_EQ(calls[0].text, kToken);
  // The init came first.
  const auto all = fakes::FakeTavmCalls();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().name, "init");
  bridge.uninitTAVM();
}

TEST_F(MemberLogin, NobodyIsLoggedInWithoutAUserOrAToken) {
  for (const auto& [user, token] : {std::pair<uint64_t, std::string>{0, kToken}, {42, ""}}) {
    fakes::FakeTavmReset();
    DownloadManager bridge{fakes::FakeTavmApi()};
    BridgeSettings s;
    s.login_user_id = user;
    s.login_token = token;
    bridge.setSettings(s);
    ASSERT_EQ(bridge.initTAVM({}), 0);
    EXPECT_TRUE(UserCalls().empty()) << user;
    bridge.uninitTAVM();
    fakes::FakeTavmDrain();
  }
}

#ifdef FW_MEMBER_CHANNEL
class MemberStart : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = vip_channel_settings(); }
  void TearDown() override {
    StopMemberChannel();
    vip_channel_set_settings(saved_);
  }
  static MemberSettings Member() {
    MemberSettings m;
    m.present = true;
    m.accelerate_url = "http://127.0.0.1:1";
    m.trial_url = "http://127.0.0.1:2/";
    m.offline_api_url = "https://api.member.example";
    m.high_speed_hub_url = "http://127.0.0.1:4";
    m.sign_key = "SignKey-1";
    m.io_timeout_s = 7;
    m.offline_submit = true;
    return m;
  }
  VipChannelSettings saved_;
};

TEST_F(MemberStart, TheSectionBecomesTheChannelsSettingsAndTheChannelIsRegistered) {
  std::string why;
  ASSERT_TRUE(StartMemberChannel(Member(), &why)) << why;
  const VipChannelSettings s = vip_channel_settings();
  EXPECT_EQ(s.accelerate_url, "http://127.0.0.1:1");
  EXPECT_EQ(s.trial_url, "http://127.0.0.1:2/");
  EXPECT_EQ(s.offline_api_url, "https://api.member.example");
  EXPECT_EQ(s.high_speed_hub_url, "http://127.0.0.1:4");
  EXPECT_EQ(s.sign_key, "SignKey-1");
  EXPECT_EQ(s.io_timeout_s, 7u);
  EXPECT_TRUE(s.offline_submit);
  EXPECT_NE(tavm_vipchannel().VipChannelInit, nullptr);
  EXPECT_NE(tavm_vipchannel().NewSpurlane, nullptr);
  StopMemberChannel();
  EXPECT_EQ(tavm_vipchannel().NewSpurlane, nullptr);
}

TEST_F(MemberStart, WithoutTheThreeServicesOrWithABadAddressNoChannelIsRegistered) {
  struct {
    const char* name;
    void (*change)(MemberSettings*);
    bool ok;
  } cases[] = {
      {"no_offline_api", [](MemberSettings* m) { m->offline_api_url.clear(); }, true},
      {"no_section", [](MemberSettings* m) { m->present = false; }, true},
      {"path_in_an_address", [](MemberSettings* m) { m->trial_url = "http://127.0.0.1:2/x"; }, false},
      {"bad_hub", [](MemberSettings* m) { m->billing_hub_url = "ftp://h"; }, false},
  };
  for (const auto& c : cases) {
    MemberSettings m = Member();
    c.change(&m);
    std::string why;
    EXPECT_EQ(StartMemberChannel(m, &why), c.ok) << c.name;
    EXPECT_EQ(why.empty(), c.ok) << c.name << ": " << why;
    EXPECT_EQ(tavm_vipchannel().NewSpurlane, nullptr) << c.name;
    EXPECT_EQ(vip_channel_settings().accelerate_url, saved_.accelerate_url) << c.name;
  }
}

TEST_F(MemberStart, TheLoginComesFromTheTokenFileOrIsRefusedWithAMessage) {
  FsysTempDir tmp;
  const std::string good = tmp.file("good"), open_to_all = tmp.file("open");
  fsys_write_file(good, std::string(kToken) + "\n");
  ASSERT_EQ(chmod(good.c_str(), 0600), 0);
  fsys_write_file(open_to_all, kToken);
  ASSERT_EQ(chmod(open_to_all.c_str(), 0644), 0);
  struct {
    const char* name;
    uint64_t user;
    std::string file;
    bool ok;
    uint64_t logged;
    const char* says;
  } cases[] = {
      {"good", 42, good, true, 42, ""},
      {"no_user", 0, good, true, 0, ""},
      {"mode_0644", 42, open_to_all, false, 0, "mode 0644"},
      {"no_file", 42, "", false, 0, "without token_file"},
  };
  for (const auto& c : cases) {
    MemberSettings m;
    m.present = true;
    m.user_id = c.user;
    m.vip_type = 2;
    m.token_file = c.file;
    BridgeSettings b;
    std::string why;
    EXPECT_EQ(TakeMemberLogin(m, &b, &why), c.ok) << c.name;
    EXPECT_EQ(b.login_user_id, c.logged) << c.name;
    EXPECT_EQ(b.login_token, c.logged != 0 ? kToken : "") << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find("Zm9v"), std::string::npos) << c.name;
  }
}
#endif

}  // namespace
