// Fixed inputs of the request tests: the client, the user, r and ts, and the service
// URLs, as the fixtures' script (fixtures/make_fixtures.sh) has them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/protocol/VipRequestHead.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace vip_test {

constexpr uint32_t kFixedR = 123456789;
constexpr uint64_t kFixedTs = 1700000000;
constexpr uint64_t kUserId = 4242;
constexpr uint32_t kClientVersion = 0x85010203;  // 2231435779
constexpr const char* kInfoHash = "0123456789ABCDEF0123456789ABCDEF01234567";

inline uint32_t FixedR() { return kFixedR; }
inline uint64_t FixedTs() { return kFixedTs; }

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VIP_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FixedRequestInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vip_channel_settings();
    VipChannelSettings s = saved_;
    s.accelerate_url = "https://accel.member.test";
    s.trial_url = "https://trial.member.test:8443";
    s.offline_api_url = "https://api.member.test/";
    s.sign_key = "FwSignKey0001!";
    ASSERT_TRUE(vip_channel_set_settings(s));
    ResetClientInfo();
    VipChannelInitArgs args;
    args.client_name = "fetchwell";
    args.client_version = kClientVersion;
    args.peer_id = "PEERID0123456789";
    InitClientInfo(&args);
    VipChannelUserInfo user;
    user.user_id = kUserId;
    user.session_id = "S3ss10n-abc";
    user.user_tag = "client";
    user.client_tag = "5";
    UpdateUserInfo(&user);
    VipSetRequestSources(&FixedR, &FixedTs);
  }
  void TearDown() override {
    VipSetRequestSources(nullptr, nullptr);
    ResetClientInfo();
    vip_channel_set_settings(saved_);
  }
  VipChannelSettings saved_;
};

// A file record with every text set.
inline VipComUrlFileInfo UrlFile(const char* url, const char* name, const char* gcid, const char* cid,
                                 uint64_t size) {
  VipComUrlFileInfo f{};
  f.url = url;
  f.filename = name;
  f.gcid = gcid;
  f.cid = cid;
  f.filesize = size;
  f.refer_url = "";
  f.cookies = "";
  f.download_id = "";
  return f;
}

}  // namespace vip_test
