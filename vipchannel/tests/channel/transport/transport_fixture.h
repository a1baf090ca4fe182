// The channel's transport tests: a running channel whose access client answers every
// lookup on its own thread, a fake hub (plain or TLS) to talk to, and a listener that
// records the outcome of an HTTP client and destroys the client inside its callback,
// as the channel's own owners do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FakeAccessClient.h"
#include "FakeHub.h"
#include "channel/channel_test_util.h"
#include "fsys_temp_dir.h"
#include "runtime/net/zv_net_reactor.h"
#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/VipChannelDnsContainer.h"
#include "vipchannel/channel/transport/OfflineHttpClient.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace vip_test {

// Generous bound of a wait for an outcome (a hang only).
constexpr auto kOutcomeWait = std::chrono::seconds(120);

struct HttpOutcome {
  enum Kind { kNone, kPackage, kFailed, kConnectionError } kind = kNone;
  int code = 0;
  std::string body;
  uint32_t retries = 0;
  int status = 0;
  int calls = 0;  // outcomes delivered (must be 1)
};

class HttpRecorder : public OfflineHubClientHttpEvent {
 public:
  void OnFailed(OfflineHttpClient* client, int code) override { Done(client, HttpOutcome::kFailed, code, nullptr, 0); }
  void OnRecvPackage(OfflineHttpClient* client, char* data, unsigned int length) override {
    Done(client, HttpOutcome::kPackage, 0, data, length);
  }
  void OnTcpConnectionErr(OfflineHttpClient* client, int code) override {
    Done(client, HttpOutcome::kConnectionError, code, nullptr, 0);
  }
  bool Wait(HttpOutcome* out) {
    std::unique_lock<std::mutex> lk(lock_);
    const bool ok = cv_.wait_for(lk, kOutcomeWait, [this] { return outcome_.kind != HttpOutcome::kNone; });
    *out = outcome_;
    return ok;
  }

 private:
  void Done(OfflineHttpClient* client, HttpOutcome::Kind kind, int code, const char* data, unsigned int length) {
    HttpOutcome o;
    o.kind = kind;
    o.code = code;
    if (data != nullptr)
      o.body.assign(data, length);
    o.retries = client->GetRetryCount();
    o.status = client->GetStatus();
    delete client;  // inside the callback, as the service call does
    std::lock_guard<std::mutex> lk(lock_);
    const int calls = outcome_.calls + 1;
    outcome_ = o;
    outcome_.calls = calls;
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  HttpOutcome outcome_;
};

class ChannelTransportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = vip_channel_settings();
    ResetClientInfo();
    storage_ = dir_.path();
    args_.client_name = "fetchwell";
    args_.client_version = 0x85010203;
    args_.peer_id = "PEERID0123456789";
    args_.init_path = storage_.c_str();
    args_.storage_path = storage_.c_str();
    args_.storage_path_len = static_cast<int32_t>(storage_.size());
    access_.AnswerLookupsOnOwnThread(addresses_);
  }
  void StartChannel() { ASSERT_EQ(VipChannelInit(&args_), 0); }
  void TearDown() override {
    VipChannelUninit();
    VipChannelCommandSender::DestroyInstance();
    VipChannelDnsContainer::DestroyInstance();
    ResetClientInfo();
    vip_channel_set_settings(saved_settings_);
    zv_net_set_tls_extra_ca_file("");
  }

  // Starts an HTTP client on the channel thread: the access client's code (0 started).
  int Start(const std::string& url, const std::string& request, HttpRecorder* recorder, uint64_t task_id = 0) {
    VipServiceUrl target;
    if (!vip_parse_service_url(url, &target))
      return -1;
    return RunOnChannel([&] {
      auto* client = new OfflineHttpClient(target, recorder);
      client->SetTaskId(task_id);
      client->BuildRequestHeader(request);
      const uint32_t rc = client->StartAsynchronousRequest();
      if (rc != 0)
        delete client;
      return static_cast<int32_t>(rc);
    });
  }
  static std::string Url(const char* scheme, const char* host, uint16_t port) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port);
  }
  static std::string PlainRequest() { return "POST /svc HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"; }

  std::map<std::string, std::string> addresses_{{"localhost", "127.0.0.1"},
                                                {"127.0.0.1", "127.0.0.1"},
                                                {"member.test", "127.0.0.1"},
                                                {"far.test", "192.0.2.1"}};
  fake_hub::FakeAccessClient access_;
  FsysTempDir dir_;
  std::string storage_;
  VipChannelInitArgs args_;
  VipChannelSettings saved_settings_;
};

}  // namespace vip_test
