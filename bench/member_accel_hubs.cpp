// The member services and the index hub of bench/member_accel_bench.sh, in one process:
//   member_accel_hubs CONFIG_DIR FILE MEMBER_URL COOKIE TOKEN_FILE USER
// writes the engine's settings (every hub at this process's index hub, which names
// FILE's content ids) and service.json (a member section naming this process's member
// services, the user and the token file) into CONFIG_DIR, prints "ready", answers every
// accelerate request with MEMBER_URL and COOKIE, and ends when its standard input
// closes, printing how many member requests it answered.
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "FakeHub.h"
#include "FakeMemberServices.h"
#include "content_ids.h"
#include "engine_settings.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s CONFIG_DIR FILE MEMBER_URL COOKIE TOKEN_FILE USER\n", argv[0]);
    return 2;
  }
  const std::string config = argv[1], member_url = argv[3], cookie = argv[4], token_file = argv[5];
  const uint64_t user = std::stoull(argv[6]);
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string content = ss.str();
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);
  std::string token;
  std::getline(std::ifstream(token_file), token);

  fake_hub::FakeHub hub;
  hub.SetExtendedRequests(true);
  hub.SetPacketHandler(2021, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, fake_hub::IndexBody(ids, content.size()));
  });
  vip_fake::FakeMemberServices services(false);
  services.SetHost("127.0.0.1");
  services.SetClient("zv_mac", 0x85010000);
  services.SetSignKey("BenchSignKey");
  services.AddUser(user, token, "client", "41");
  auto answer = [&](const vip_fake::MemberRequest&) {
    return R"({"result":0,"task_infos":[{"result":0,"gcid":"G","tomrai":{"result":0,"cookie":")" + cookie +
           R"(","url_list":[{"url":")" + member_url + R"("}]}}]})";
  };
  services.SetHandler("/speed/speedup", answer);
  services.SetHandler("/speed/requery", answer);

  Json::Value settings;
  for (const char* key : {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info",
                          "query_hub"}) {
    settings["server"][std::string(key) + "_host"] = "127.0.0.1";
    settings["server"][std::string(key) + "_port"] = hub.port();
  }
  if (!WriteEngineSettings(config + "/setting.cfg", settings)) return 1;
  Json::Value service;
  service["idle_exit_seconds"] = 3600;
  Json::Value& m = service["member"];
  m["accelerate_url"] = m["trial_url"] = m["offline_api_url"] = services.url();
  m["sign_key"] = "BenchSignKey";
  m["user_id"] = Json::UInt64(user);
  m["vip_type"] = 2;
  m["token_file"] = token_file;
  std::ofstream(config + "/service.json") << Json::FastWriter().write(service);
  printf("ready\n");
  fflush(stdout);

  char c;
  while (read(0, &c, 1) > 0) {
  }
  int answered = 0, refused = 0;
  for (const vip_fake::MemberRequest& r : services.Requests()) (r.problem.empty() ? answered : refused)++;
  printf("member requests: %d answered, %d refused\n", answered, refused);
  return 0;
}
