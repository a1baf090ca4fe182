// The member-channel transactions against the real channel and the fake member
// services: a recording engine, a clock the test moves, and a task view.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakeMemberServices.h"
#include "channel/transport/transport_fixture.h"
#include "vipchannel/VipChannel.h"
#include "vipchannel/task/VipTransAccRes.h"
#include "vipchannel/task/VipTransTrial.h"

namespace vip_test {

// Every engine call as a line; results scripted per kind (9000 unless set).
class RecordingEngine : public VipTransEngine {
 public:
  int32_t AddServerResource(uint64_t task, int32_t file, const std::string& url, const std::string& refer,
                            const std::string& cookie, uint32_t cls, uint32_t strategy) override {
    calls.push_back("server " + Where(task, file) + " " + url + " ref=" + refer + " cookie=" + cookie +
                    " class=" + std::to_string(cls) + " strategy=" + std::to_string(strategy));
    return Result("server");
  }
  int32_t AddPeerResource(uint64_t task, int32_t file, const std::string& peer_id, uint64_t user_id,
                          const std::string& session, const std::string& access, uint32_t ip, uint16_t tcp_port,
                          uint16_t udp_port, uint8_t level, uint8_t priority, uint32_t capability,
                          uint32_t cls) override {
    calls.push_back("peer " + Where(task, file) + " " + peer_id + " user=" + std::to_string(user_id) +
                    " session=" + session + " ip=" + std::to_string(ip) + " tcp=" + std::to_string(tcp_port) +
                    " udp=" + std::to_string(udp_port) + " level=" + std::to_string(level) +
                    " priority=" + std::to_string(priority) + " ability=" + std::to_string(capability) +
                    " class=" + std::to_string(cls));
    accesses.push_back(access);
    return Result("peer");
  }
  int32_t RemoveAddedResource(uint64_t task, int32_t file, uint32_t cls) override {
    calls.push_back("remove " + Where(task, file) + " class=" + std::to_string(cls));
    return 9000;
  }
  int32_t AddBatchDcdnPeerRes(uint64_t task, int32_t file, uint64_t dcdn, _TaskParamDcdnPeerRes* peers,
                              uint32_t count) override {
    std::string line = "dcdn " + Where(task, file) + " id=" + std::to_string(dcdn);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t pos = 0, len = 0;
      std::memcpy(&pos, peers[i].extra, 8);
      std::memcpy(&len, peers[i].extra + 8, 8);
      line += " " + std::string(peers[i].peerId) + "@" + std::to_string(peers[i].ip) + ":" +
              std::to_string(peers[i].tcpPort) + "/" + std::to_string(peers[i].udpPort) + "+" +
              std::to_string(pos) + "," + std::to_string(len);
    }
    calls.push_back(line);
    return Result("dcdn");
  }
  int32_t StopDcdn(uint64_t task, int32_t file) override {
    calls.push_back("stopdcdn " + Where(task, file));
    return 9000;
  }
  int32_t SetTaskPqState(uint64_t task, int32_t file, int32_t state) override {
    calls.push_back("pq " + Where(task, file) + " " + std::to_string(state));
    return 9000;
  }
  int32_t StatExternalInfo(uint64_t task, int32_t file, const std::string& key, const std::string& value) override {
    stats[Where(task, file) + " " + key] = value;
    return 9000;
  }
  // The calls of a kind ("server", "peer", "dcdn", "remove", ...).
  std::vector<std::string> Calls(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.compare(0, kind.size() + 1, kind + " ") == 0)
        out.push_back(c);
    return out;
  }
  std::string Stat(uint64_t task, int32_t file, const std::string& key) const {
    const auto it = stats.find(Where(task, file) + " " + key);
    return it == stats.end() ? "-" : it->second;
  }

  std::vector<std::string> calls, accesses;
  std::map<std::string, std::string> stats;
  std::map<std::string, int32_t> results;

 private:
  static std::string Where(uint64_t task, int32_t file) { return std::to_string(task) + "/" + std::to_string(file); }
  int32_t Result(const std::string& kind) const {
    const auto it = results.find(kind);
    return it == results.end() ? 9000 : it->second;
  }
};

class ManualClock : public VipTransClock {
 public:
  uint64_t NowSeconds() override { return now; }
  uint64_t now = 1000;
};

constexpr uint64_t kTransUser = 4242;
constexpr uint64_t kEngineTask = 77;

class TransFixture : public ChannelTransportFixture {
 protected:
  void SetUp() override {
    ChannelTransportFixture::SetUp();
    zv_net_set_tls_extra_ca_file(services_.ca_file());
    VipChannelSettings s = vip_channel_settings();
    s.accelerate_url = s.trial_url = s.offline_api_url = services_.url();
    s.sign_key = "FwSignKey0001!";
    s.io_timeout_s = 3600;  // a silent service stays in flight while the test moves its clock
    ASSERT_TRUE(vip_channel_set_settings(s));
    services_.SetClient("fetchwell", 0x85010203);
    services_.SetSignKey("FwSignKey0001!");
    services_.AddUser(kTransUser, "S3ss10n-abc", "client", "5");
    StartChannel();
    VipChannelUserInfo user{kTransUser, "S3ss10n-abc", "client", "5"};
    ASSERT_EQ(VipChannelUpdateUserInfo(&user), 0);

    url_task_.task_type = 0;
    url_task_.url = "https://origin.example/file.iso";
    url_task_.file_name = "file.iso";
    url_task_.refer_url = "https://origin.example/";
    url_task_.cookie = "sid=1";
    url_task_.file_size = 1048576;
    url_task_.user_id = kTransUser;
    url_task_.jump_key = "981";
    url_task_.terminal = "linux";
    url_task_.version = "1.2";
    url_task_.sub_tasks.push_back(VipTransSubTask{0, true, kEngineTask, "file.iso", 0});

    bt_task_ = url_task_;
    bt_task_.task_type = kVipTaskTorrent;
    bt_task_.url = "t.torrent";
    bt_task_.file_name.clear();
    bt_task_.sub_tasks.clear();
    for (int i = 0; i < 3; ++i) {
      bt_files_[i].index = i;
      std::snprintf(bt_files_[i].name, sizeof bt_files_[i].name, "f%d.bin", i);
      bt_files_[i].size = 1000 * (i + 1);
      bt_task_.sub_tasks.push_back(VipTransSubTask{i, i != 1, kEngineTask + static_cast<uint64_t>(i),
                                                   bt_files_[i].name, 0});
    }
    torrent_.capacity = 3;
    torrent_.files = bt_files_;
    torrent_.fileCount = 3;
    std::snprintf(torrent_.folderName, sizeof torrent_.folderName, "Title");
    for (int i = 0; i < 20; ++i)
      torrent_.infoHash[i] = static_cast<uint8_t>(0x10 * (i % 16) + i % 16);
  }

  // Steps until the step no longer answers 1001 without the clock moving (the answer
  // arrives in real time; a hang bound only), or until `until` says so.
  int StepToAnswer(VipTransBase& t, int sub = 0, const char* gcid = "GCID1", const char* cid = "CID1") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const int r = t.scheduleTrans(sub, gcid, cid);
      if (r != kVipTransPending || t.state() != 1 || std::chrono::steady_clock::now() > deadline)
        return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    for (const vip_fake::MemberRequest& r : services_.Requests())
      n += r.path == path;
    return n;
  }
  // Waits until the services have seen n requests (a hang bound only).
  void WaitForRequests(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (services_.Requests().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(services_.Requests().size(), n);
  }

  vip_fake::FakeMemberServices services_;
  RecordingEngine engine_;
  ManualClock clock_;
  VipTransTask url_task_, bt_task_;
  TAG_VELMORAZ_FILE_INFO bt_files_[3];
  TAG_VELMORAZ_INFO torrent_;
};

}  // namespace vip_test
