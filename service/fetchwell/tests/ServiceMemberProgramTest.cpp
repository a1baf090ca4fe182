// Member acceleration through the program: fetchwelld with a "member" section, the
// member services (FakeMemberServices), an index hub (FakeHub) that names the file's
// content ids, and nginx with a slow origin and a fast member location that serves
// only requests carrying the member group's cookie. The command line logs the member
// in (token file or "fetchwell login" from the standard input) and asks for the
// acceleration; the file ends with the origin's bytes and the token is nowhere on disk
// but in its own file, nor in the service's standard error.
#ifdef FW_FETCHWELLD
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "FakeHub.h"
#include "FakeMemberServices.h"
#include "NginxFixture.h"
#include "cli_runner.h"
#include "content_ids.h"
#include "fakes/ServiceHome.h"
#include "fakes/file_bytes.h"
#include "fsys_temp_dir.h"

using fakes::ServiceHome;
using http_fakes::NginxFixture;

namespace {

using fakes::RandomBytes;
using fakes::ReadFile;
using fakes::Sha256;

constexpr uint16_t kIndexQuery = 2021, kIndexReply = 2022;
constexpr uint64_t kUser = 42;
constexpr char kToken[] = "TkN-member.session_0042";
constexpr char kCookie[] = "grp=7";
// What the service gives the channel as the user's client tag (the task layer's
// business type) and as the client (name, version code of the command line's 1.0.0).
constexpr char kClientTag[] = "41";
constexpr char kClientName[] = "zv_mac";
constexpr uint32_t kClientVersion = 0x85010000;

std::string Base64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Json::Value HubSettings(uint16_t port) {
  Json::Value settings;
  for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info",
                          "query_hub"}) {
    settings["server"][std::string(key) + "_host"] = "127.0.0.1";
    settings["server"][std::string(key) + "_port"] = port;
  }
  return settings;
}

// The service started by the test itself, its standard error kept in a file outside
// the home (the command line would start it with /dev/null there).
class OwnService {
 public:
  OwnService(const std::string& program, const std::string& err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(fd, 2);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~OwnService() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Until the service answers on its socket (a hang bound only).
bool WaitForService(const ServiceHome& home) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (home.ServicePid() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The home's private token file (mode 0600) with the member's token; its path.
std::string WriteTokenFile(const ServiceHome& home, const std::string& text = kToken) {
  const std::string path = home.path() + "/member.token";
  fsys_write_file(path, text);
  return chmod(path.c_str(), 0600) == 0 ? path : std::string();
}

// A "member" section naming the three member services at url.
Json::Value MemberSection(const std::string& url) {
  Json::Value m;
  m["accelerate_url"] = m["trial_url"] = m["offline_api_url"] = url;
  return m;
}

void WriteMemberSettings(ServiceHome& home, const Json::Value& member) {
  Json::Value settings;
  settings["member"] = member;
  home.WriteSettings(Json::FastWriter().write(settings));
}

// Every file below dir (not following links) but the one left out.
std::vector<std::string> FilesBelow(const std::string& dir, const std::string& except) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().string() != except) out.push_back(it->path().string());
  }
  return out;
}

enum class LoginBy { kTokenFile, kCommandLine };

struct MemberRow {
  const char* name;
  LoginBy login;
};

class ServiceMember : public ::testing::TestWithParam<MemberRow> {};

TEST_P(ServiceMember, AMembersTaskIsAcceleratedFromTheCommandLine) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  const MemberRow& row = GetParam();
  const std::string content = RandomBytes(8 * 1024 * 1024 + 321, 11);
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);

  // The origin alone would take minutes; the member location is fast, and
  // refuses requests without the group's cookie.
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/a.bin", content));
  ASSERT_TRUE(nginx.AddFile("/member/a.bin", content));
  http_fakes::NginxOptions options;
  options.accessLogFormat = "$uri|$http_cookie|$status|$body_bytes_sent";
  options.locations.push_back({"/files/", "", "16k"});
  http_fakes::NginxLocation member{"/member/", "", "2m"};
  member.directives.push_back(std::string("if ($http_cookie !~ \"") + kCookie + "\") { return 403; }");
  options.locations.push_back(member);
  ASSERT_TRUE(nginx.Start(options));

  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(kIndexQuery, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 1, fake_hub::IndexBody(ids, content.size()));
  });

  vip_fake::FakeMemberServices services(false);
  services.SetHost("127.0.0.1");
  services.SetClient(kClientName, kClientVersion);
  services.SetSignKey("FwSignKey0001!");
  services.AddUser(kUser, kToken, "client", kClientTag);
  const std::string member_url = nginx.Url("/member/a.bin");
  auto answer = [&](const vip_fake::MemberRequest&) {
    return std::string(R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","tomrai":{"result":0,"cookie":")") +
           kCookie + R"(","url_list":[{"url":")" + member_url + R"("}]}}]})";
  };
  services.SetHandler("/speed/speedup", answer);
  services.SetHandler("/speed/requery", answer);

  ServiceHome home(FW_FETCHWELLD);
  ASSERT_TRUE(home.WriteEngineSettings(HubSettings(hub.port())));
  const std::string token_file = home.path() + "/member.token";
  Json::Value m = MemberSection(services.url());
  m["sign_key"] = "FwSignKey0001!";
  if (row.login == LoginBy::kTokenFile) {
    ASSERT_EQ(WriteTokenFile(home, std::string(kToken) + "\n"), token_file);
    m["user_id"] = Json::UInt64(kUser);
    m["vip_type"] = 2;
    m["token_file"] = token_file;
  }
  WriteMemberSettings(home, m);

  FsysTempDir outside;
  const std::string err_path = outside.file("fetchwelld.err");
  OwnService service(FW_FETCHWELLD, err_path);
  ASSERT_TRUE(WaitForService(home));
  if (row.login == LoginBy::kCommandLine) {
    CliRun login = RunCli({"login", "--user", std::to_string(kUser), "--vip-type", "2"}, false, "", {},
                          std::string(kToken) + "\n");
    ASSERT_EQ(login.exit, 0) << login.out << login.err;
  }

  // The service's speed limit holds the download while the member state is looked
  // at: with its several pipes the member source fetches the file in moments.
  ASSERT_EQ(RunCli({"limit", "256"}).exit, 0);
  const std::string dir = home.path() + "/out";
  CliRun add = RunCli({"add", "--dir", dir, nginx.Url("/files/a.bin"), "--accelerate"});
  ASSERT_EQ(add.exit, 0) << add.out << add.err;
  ASSERT_NE(add.out.find("added task 1"), std::string::npos) << add.out;

  // Meanwhile the task shows the member state: accelerating once the member source was
  // added (a hang bound only).
  bool accelerating = false;
  std::string last_info;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!accelerating && std::chrono::steady_clock::now() < deadline) {
    CliRun info = RunCli({"info", "1"});
    last_info = info.out;
    accelerating = info.out.find("member: accelerating (5)") != std::string::npos;
    if (info.out.find("completed") != std::string::npos) break;
    if (!accelerating) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(accelerating) << last_info;
  ASSERT_EQ(RunCli({"limit", "-1"}).exit, 0);

  CliRun follow = RunCli({"follow", "1"});
  EXPECT_EQ(follow.exit, 0) << follow.out << follow.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/a.bin")), Sha256(content));
  // After the download the member state is back to none.
  CliRun info = RunCli({"info", "1"});
  EXPECT_NE(info.out.find("member: none (0)"), std::string::npos) << info.out;

  // The member services saw the user with the token (every check passed) and the
  // member location served at least half the file, always with the cookie.
  bool asked = false;
  for (const vip_fake::MemberRequest& r : services.Requests()) {
    EXPECT_EQ(r.problem, "") << r.head;
    asked = asked || (r.service == "accelerate" && r.user_id == kUser);
  }
  EXPECT_TRUE(asked);
  uint64_t member_bytes = 0;
  for (const std::string& line : nginx.AccessLines()) {
    if (line.rfind("/member/", 0) != 0) continue;
    const size_t last = line.rfind('|');
    if (line.find(std::string("|") + kCookie) != std::string::npos && line.find("|403|") == std::string::npos)
      member_bytes += std::stoull(line.substr(last + 1));
    EXPECT_NE(line.find(kCookie), std::string::npos) << line;
  }
  EXPECT_GE(member_bytes, content.size() / 2);

  // The token: in its own file only, and never on the service's standard error.
  ASSERT_EQ(RunCli({"shutdown"}).exit, 0);
  service.Stop();
  for (const std::string& secret : {std::string(kToken), Base64(kToken)}) {
    for (const std::string& f : FilesBelow(home.path(), token_file))
      EXPECT_EQ(ReadFile(f).find(secret), std::string::npos) << f << " holds the token";
    EXPECT_EQ(ReadFile(err_path).find(secret), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Logins, ServiceMember,
                         ::testing::Values(MemberRow{"token_file", LoginBy::kTokenFile},
                                           MemberRow{"login_from_stdin", LoginBy::kCommandLine}),
                         [](const ::testing::TestParamInfo<MemberRow>& i) { return std::string(i.param.name); });

// The member source going wrong never costs the file: serving other bytes of the same
// size (its blocks fail their digests and come again from elsewhere), answering 404,
// or the member services refusing the token (401: the member state turns failed).
// Each row ends with the origin's bytes.
enum class MemberFault { kOtherBytes, kNotFound, kTokenRefused };
struct FaultRow {
  const char* name;
  MemberFault fault;
};
class ServiceMemberFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ServiceMemberFault, TheFileEndsWithTheOriginsBytes) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  const MemberFault fault = GetParam().fault;
  const std::string content = RandomBytes(2 * 1024 * 1024 + 77, 12);
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/a.bin", content));
  if (fault == MemberFault::kOtherBytes) {
    ASSERT_TRUE(nginx.AddFile("/member/a.bin", RandomBytes(content.size(), 13)));
  }
  http_fakes::NginxOptions options;
  options.accessLogFormat = "$uri|$status|$body_bytes_sent";
  options.locations.push_back({"/files/", "", "128k"});
  ASSERT_TRUE(nginx.Start(options));

  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(kIndexQuery, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 1, fake_hub::IndexBody(ids, content.size()));
  });
  vip_fake::FakeMemberServices services(false);
  services.SetHost("127.0.0.1");
  services.SetClient(kClientName, kClientVersion);
  services.AddUser(kUser, kToken, "client", kClientTag);
  if (fault == MemberFault::kTokenRefused) services.ExpireUser(kUser);
  const std::string member_url = nginx.Url("/member/a.bin");
  services.SetHandler("/speed/speedup", [&](const vip_fake::MemberRequest&) {
    return std::string(R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","tomrai":{"result":0,"cookie":"c=1","url_list":[{"url":")") +
           member_url + R"("}]}}]})";
  });

  ServiceHome home(FW_FETCHWELLD);
  ASSERT_TRUE(home.WriteEngineSettings(HubSettings(hub.port())));
  const std::string token_file = WriteTokenFile(home);
  ASSERT_FALSE(token_file.empty());
  Json::Value m = MemberSection(services.url());
  m["user_id"] = Json::UInt64(kUser);
  m["vip_type"] = 2;
  m["token_file"] = token_file;
  WriteMemberSettings(home, m);

  const std::string dir = home.path() + "/out";
  CliRun get = RunCli({"get", "--dir", dir, nginx.Url("/files/a.bin"), "--accelerate"});
  EXPECT_EQ(get.exit, 0) << get.out << get.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/a.bin")), Sha256(content));
  // Each ask of the member services (the origin may finish before one is made, on a
  // loaded machine) was answered, or refused for the token when the row says so.
  for (const vip_fake::MemberRequest& r : services.Requests()) {
    if (r.service != "accelerate") continue;
    EXPECT_EQ(r.status, fault == MemberFault::kTokenRefused ? 401 : 200) << r.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceMemberFault,
                         ::testing::Values(FaultRow{"other_bytes", MemberFault::kOtherBytes},
                                           FaultRow{"not_found", MemberFault::kNotFound},
                                           FaultRow{"token_refused", MemberFault::kTokenRefused}),
                         [](const ::testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

// The trial through the program for a logged-in non-member: the trial query (2), its
// start (commit, sources: 5), its end (6), each asked with "fetchwell trial"; the
// trial's sources point nowhere, so the origin finishes the file. The service's own
// speed limit holds the download back until the trial has ended.
TEST(ServiceMemberTrial, RunsThroughItsStatesAndTheOriginFinishes) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  const std::string content = RandomBytes(2 * 1024 * 1024 + 5, 14);
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/t.bin", content));
  ASSERT_TRUE(nginx.Start({}));
  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(kIndexQuery, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 1, fake_hub::IndexBody(ids, content.size()));
  });
  vip_fake::FakeMemberServices services(false);
  services.SetHost("127.0.0.1");
  services.SetClient(kClientName, kClientVersion);
  services.AddUser(kUser, kToken, "client", kClientTag);
  services.SetHandler("/speed_trial/query/", [](const vip_fake::MemberRequest&) {
    return std::string(R"({"result":0,"trial_key":"QK-1"})");
  });
  services.SetHandler("/speed_trial/commit/", [](const vip_fake::MemberRequest&) {
    return std::string(R"({"result":0,"trial_verify_info":"VERIFY-1"})");
  });
  // Peers at a port nobody answers.
  services.SetHandler("/speed/speedup", [](const vip_fake::MemberRequest&) {
    return std::string(
        R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","pelso":{"result":0,"download_info":{"access_key":"ak"},"peer_list":[)"
        R"({"peer_id":"P1","ip_num":16777343,"tcp_port":9}]},"dcdn_peer":{"result":0,)"
        R"("new_task_id":"12","peer_list":[{"peer_id":"D1","internal_ip":"127.0.0.1","tcp_port":9}]}}]})");
  });

  ServiceHome home(FW_FETCHWELLD);
  ASSERT_TRUE(home.WriteEngineSettings(HubSettings(hub.port())));
  const std::string token_file = WriteTokenFile(home);
  ASSERT_FALSE(token_file.empty());
  Json::Value m = MemberSection(services.url());
  m["user_id"] = Json::UInt64(kUser);
  m["vip_type"] = 1;
  m["token_file"] = token_file;
  WriteMemberSettings(home, m);

  ASSERT_EQ(RunCli({"limit", "16"}).exit, 0);
  const std::string dir = home.path() + "/out";
  ASSERT_EQ(RunCli({"add", "--dir", dir, nginx.Url("/files/t.bin")}).exit, 0);
  // Waits until info shows the state (a hang bound only); false on a finished task.
  auto wait_for = [&](const std::string& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = RunCli({"info", "1"}).out;
      if (last.find("member: " + state) != std::string::npos) return true;
      if (last.find("completed") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no \"member: " << state << "\" in\n" << last;
    return false;
  };
  EXPECT_TRUE(wait_for("none (0)"));
  ASSERT_EQ(RunCli({"trial", "check", "1"}).exit, 0);
  ASSERT_TRUE(wait_for("trial possible (2)"));
  ASSERT_EQ(RunCli({"trial", "start", "1"}).exit, 0);
  ASSERT_TRUE(wait_for("accelerating (5)"));
  ASSERT_EQ(RunCli({"trial", "end", "1"}).exit, 0);
  ASSERT_TRUE(wait_for("trial over (6)"));
  ASSERT_EQ(RunCli({"limit", "-1"}).exit, 0);
  CliRun follow = RunCli({"follow", "1"});
  EXPECT_EQ(follow.exit, 0) << follow.out << follow.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/t.bin")), Sha256(content));
  bool trial_resources = false;
  for (const vip_fake::MemberRequest& r : services.Requests()) {
    EXPECT_EQ(r.problem, "") << r.head;
    trial_resources = trial_resources || (r.service == "accelerate" && r.trial_authorization && r.trial_key == "VERIFY-1");
  }
  EXPECT_TRUE(trial_resources);
}

// A logged-in user's task goes to the offline-download service only with the switch
// on. The service's speed limit holds the download until the task knows the file's
// content id (the driver submits at the next step) and, with the switch, until the
// submission was seen, so the row does not depend on the machine's pace.
class ServiceMemberOffline : public ::testing::TestWithParam<bool> {};

TEST_P(ServiceMemberOffline, ATaskIsSubmittedOnlyWithTheSwitch) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  const bool on = GetParam();
  const std::string content = RandomBytes(512 * 1024 + 9, 15);
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/o.bin", content));
  ASSERT_TRUE(nginx.Start({}));
  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(kIndexQuery, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 1, fake_hub::IndexBody(ids, content.size()));
  });
  vip_fake::FakeMemberServices services(false);
  services.SetHost("127.0.0.1");
  services.SetClient(kClientName, kClientVersion);
  services.SetSignKey("FwSignKey0001!");
  services.AddUser(kUser, kToken, "client", kClientTag);
  services.SetHandler("/tasks/", [](const vip_fake::MemberRequest&) { return std::string(R"({"result":0})"); });

  ServiceHome home(FW_FETCHWELLD);
  ASSERT_TRUE(home.WriteEngineSettings(HubSettings(hub.port())));
  const std::string token_file = WriteTokenFile(home);
  ASSERT_FALSE(token_file.empty());
  Json::Value m = MemberSection(services.url());
  m["sign_key"] = "FwSignKey0001!";
  m["user_id"] = Json::UInt64(kUser);
  m["vip_type"] = 1;
  m["token_file"] = token_file;
  m["offline_submit"] = on;
  WriteMemberSettings(home, m);

  ASSERT_EQ(RunCli({"limit", "16"}).exit, 0);
  const std::string dir = home.path() + "/out";
  ASSERT_EQ(RunCli({"add", "--dir", dir, nginx.Url("/files/o.bin")}).exit, 0);
  auto offline_requests = [&] {
    int n = 0;
    for (const vip_fake::MemberRequest& r : services.Requests()) {
      if (r.service != "offline") continue;
      ++n;
      EXPECT_EQ(r.problem, "") << r.head;
    }
    return n;
  };
  // The task knows the content id once info shows it (a hang bound only).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool known = false;
  while (!known && std::chrono::steady_clock::now() < deadline) {
    known = RunCli({"info", "1"}).out.find("global content id") != std::string::npos;
    if (!known) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(known);
  if (on) {
    while (offline_requests() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(offline_requests(), 1);
  }
  // Off: no wait for what must not come (the task layer's rows show the switch step by
  // step); the end of the download is checked as it is.
  ASSERT_EQ(RunCli({"limit", "-1"}).exit, 0);
  CliRun follow = RunCli({"follow", "1"});
  EXPECT_EQ(follow.exit, 0) << follow.out << follow.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/o.bin")), Sha256(content));
  EXPECT_EQ(offline_requests(), on ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, ServiceMemberOffline, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "on" : "off"); });

// A token file others may read is refused with a message on the service's standard
// error; the service runs on without a member logged in.
TEST(ServiceMemberToken, AnOpenTokenFileIsRefusedWithAMessage) {
  ServiceHome home(FW_FETCHWELLD);
  const std::string token_file = home.path() + "/member.token";
  fsys_write_file(token_file, kToken);
  ASSERT_EQ(chmod(token_file.c_str(), 0644), 0);
  home.WriteSettings(std::string(R"({"member": {"user_id": 42, "vip_type": 2, "token_file": ")") + token_file +
                     R"(", "accelerate_url": "http://127.0.0.1:9", "trial_url": "http://127.0.0.1:9",
                     "offline_api_url": "http://127.0.0.1:9"}})");
  FsysTempDir outside;
  const std::string err_path = outside.file("fetchwelld.err");
  OwnService service(FW_FETCHWELLD, err_path);
  ASSERT_TRUE(WaitForService(home));
  EXPECT_EQ(RunCli({"version"}).exit, 0);
  service.Stop();
  const std::string err = ReadFile(err_path);
  EXPECT_NE(err.find("token file " + token_file + ": mode 0644"), std::string::npos) << err;
  EXPECT_NE(err.find("not logged in"), std::string::npos) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
}

// A member's task paused while accelerated ends its acceleration there: the pause shows
// "member: none (0)", and once resumed the task fetches nothing from the member
// source again (every member request began before the resume) and ends with the
// origin's bytes. The service's speed limit keeps the download from ending before the
// pause.
TEST(ServiceMemberStop, APausedTaskResumesWithoutTheMemberSource) {
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  const std::string content = RandomBytes(8 * 1024 * 1024 + 9, 15);
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);
  NginxFixture nginx;
  ASSERT_TRUE(nginx.AddFile("/files/p.bin", content));
  ASSERT_TRUE(nginx.AddFile("/member/p.bin", content));
  http_fakes::NginxOptions options;
  options.accessLogFormat = "$uri|$msec|$request_time|$status|$body_bytes_sent";
  http_fakes::NginxLocation member{"/member/", "", ""};
  member.directives.push_back(std::string("if ($http_cookie !~ \"") + kCookie + "\") { return 403; }");
  options.locations.push_back(member);
  ASSERT_TRUE(nginx.Start(options));
  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(kIndexQuery, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 1, fake_hub::IndexBody(ids, content.size()));
  });
  vip_fake::FakeMemberServices services(false);
  services.SetHost("127.0.0.1");
  services.SetClient(kClientName, kClientVersion);
  services.AddUser(kUser, kToken, "client", kClientTag);
  const std::string member_url = nginx.Url("/member/p.bin");
  services.SetHandler("/speed/speedup", [&](const vip_fake::MemberRequest&) {
    return std::string(R"({"result":0,"task_infos":[{"result":0,"gcid":"G1","tomrai":{"result":0,"cookie":")") +
           kCookie + R"(","url_list":[{"url":")" + member_url + R"("}]}}]})";
  });

  ServiceHome home(FW_FETCHWELLD);
  ASSERT_TRUE(home.WriteEngineSettings(HubSettings(hub.port())));
  const std::string token_file = WriteTokenFile(home);
  ASSERT_FALSE(token_file.empty());
  Json::Value m = MemberSection(services.url());
  m["user_id"] = Json::UInt64(kUser);
  m["vip_type"] = 2;
  m["token_file"] = token_file;
  WriteMemberSettings(home, m);

  ASSERT_EQ(RunCli({"limit", "256"}).exit, 0);
  const std::string dir = home.path() + "/out";
  ASSERT_EQ(RunCli({"add", "--dir", dir, nginx.Url("/files/p.bin"), "--accelerate"}).exit, 0);
  // Until info shows what holds (a hang bound only; the speed limit keeps the task
  // running for half a minute).
  auto wait_for = [&](const std::function<bool(const std::string&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = RunCli({"info", "1"}).out;
      if (holds(last)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << last;
    return false;
  };
  // Accelerating, and a request of the member source has ended with its bytes (nginx
  // logs a request when it ends).
  auto member_served = [&] {
    for (const std::string& line : nginx.AccessLines())
      if (line.rfind("/member/", 0) == 0 && line.find("|206|") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(wait_for([&](const std::string& info) {
    return info.find("member: accelerating (5)") != std::string::npos && member_served();
  }));
  ASSERT_EQ(RunCli({"info", "1"}).out.find("completed"), std::string::npos) << "finished before the pause";
  ASSERT_EQ(RunCli({"pause", "1"}).exit, 0);
  ASSERT_TRUE(wait_for([](const std::string& info) {
    return info.find("paused") != std::string::npos && info.find("member: none (0)") != std::string::npos;
  }));
  const double resumed_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(RunCli({"resume", "1"}).exit, 0);
  ASSERT_EQ(RunCli({"limit", "-1"}).exit, 0);
  CliRun follow = RunCli({"follow", "1"});
  EXPECT_EQ(follow.exit, 0) << follow.out << follow.err;
  EXPECT_EQ(Sha256(ReadFile(dir + "/p.bin")), Sha256(content));
  EXPECT_NE(RunCli({"info", "1"}).out.find("member: none (0)"), std::string::npos);

  // nginx logs a request when it ends, with its end and its length in seconds.
  int member_requests = 0;
  for (const std::string& line : nginx.AccessLines()) {
    if (line.rfind("/member/", 0) != 0) continue;
    ++member_requests;
    const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    const double end = std::stod(line.substr(a + 1, b - a - 1));
    const double length = std::stod(line.substr(b + 1, c - b - 1));
    EXPECT_LT(end - length, resumed_at) << "a member request after the resume: " << line;
  }
  EXPECT_GE(member_requests, 1);
}

}  // namespace
#endif
