// The fixture of the control-command tests: the stack on the test's thread
// (StackHarness, fake clock), this engine's peer id, the control-command modules
// registered as the engine start-up registers them, a UdpRelay for the fake servers
// (its endpoints on 127.0.4.x), and helpers to run the transfer layer and wait for
// what the fakes or the modules record.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "FakeServerWire.h"
#include "StackHarness.h"
#include "UdpRelay.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/layer/PtlStackModules.h"
#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdBuilder.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRegister.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/udt/VodNewUdtInterface.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"

namespace ptl_cmd_test {

constexpr char kPeer[] = "ENGINEPEERID0001";

inline void SetPeerId(const char* id) {
  get_global_info().SetSystemInfo(nullptr, 0, nullptr, 0, nullptr, 0, id, static_cast<uint32_t>(strlen(id)), nullptr,
                                  0, nullptr, 0, nullptr, 0, get_global_info().GetNetWorkType());
}

// The engine resolver of the tests: keeps each request until the test answers it.
class FakeResolver {
 public:
  struct Request {
    uint64_t id = 0;
    std::string host;
    DNS_CALLBACK callback = nullptr;
    void* user = nullptr;
    bool cancelled = false;
    bool answered = false;
  };
  static FakeResolver& Get() {
    static FakeResolver r;
    return r;
  }
  void Install() {
    *this = FakeResolver{};
    ptl::PtlCmdResolver r;
    r.parse = &Parse;
    r.cancel = &Cancel;
    r.vote = &Vote;
    ptl::PtlNewCmd_set_resolver(&r);
  }
  std::vector<Request> requests;
  int start_result = 0;  // what a start answers
  uint32_t votes = 0;

  // Answers the request (the last one unless given) with IPv4 addresses, or fails it.
  void Answer(const std::vector<uint32_t>& v4, size_t index = ~size_t{0}, int32_t result = 0,
              bool first_is_v6 = false) {
    Request& r = requests.at(index == ~size_t{0} ? requests.size() - 1 : index);
    r.answered = true;
    TAG_DNS_RESPONSE_DATA data{};
    std::snprintf(data._host, sizeof data._host, "%s", r.host.c_str());
    std::vector<WYR_IPADDR> addrs;
    if (first_is_v6) {
      WYR_IPADDR six;
      uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
      six.SetIPv6(bytes);
      addrs.push_back(six);
    }
    for (uint32_t ip : v4) {
      WYR_IPADDR a;
      a.family = WYR_AF_INET;
      a.addr.v4 = ip;
      addrs.push_back(a);
    }
    dns_fill_response(&data, addrs);
    if (first_is_v6) {  // keep the resolver's order as the test wants it: IPv6 first
      for (size_t i = 0; i < addrs.size(); ++i)
        data._addrs[i] = addrs[i];
    }
    if (!r.cancelled && r.callback != nullptr)
      r.callback(result, r.user, &data);
  }
  size_t Pending() const {
    size_t n = 0;
    for (const Request& r : requests)
      n += !r.cancelled && !r.answered ? 1 : 0;
    return n;
  }

 private:
  static int Parse(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id) {
    FakeResolver& f = Get();
    if (f.start_result != 0)
      return f.start_result;
    Request r;
    r.id = f.requests.size() + 100;
    r.host = host;
    r.callback = callback;
    r.user = user;
    f.requests.push_back(r);
    *out_id = r.id;
    return 0;
  }
  static int Cancel(uint64_t id) {
    for (Request& r : Get().requests)
      if (r.id == id)
        r.cancelled = true;
    return 0;
  }
  static int Vote(const char*, const WYR_IPADDR&, bool) {
    ++Get().votes;
    return 0;
  }
};

class PtlCmdFixture : public ::testing::Test {
 protected:
  PtlCmdFixture() {
    SetPeerId(kPeer);
    saved_hooks_ = ptl_hooks();
    saved_level_ = get_permission_ctrl().GetPermissionLevel();
    saved_net_ = get_global_info().GetNetWorkType();
    ptl::PtlNewCmdHandler_reset_counts();
    ptl::PtlNewCmd_register_modules();
    // Nothing of these tests may reach a name server: hosts are dotted or go to the
    // test's resolver.
    content()["server"]["nat_check_host"] = "0.0.0.0";
    content()["server"]["nat_host"] = "0.0.0.0";
    content()["server"]["ping_host"] = "0.0.0.0";
    harness_.ApplySettings();
  }
  ~PtlCmdFixture() override {
    relay_.Stop();
  }
  // The relay's thread stops first: the fakes of a test (members of the derived
  // fixture) go before the relay does.
  void TearDown() override {
    relay_.Stop();
    ptl::P2pTransferLayerNew_uninit();
    ptl::PtlNewNatCheck_uninit();
    ptl::PtlNewCmdBuilder_set_upnp_source(nullptr);
    ptl::PtlNewCmd_set_resolver(nullptr);
    ptl::PtlNewCmdHandler_set_peer_handlers(nullptr);
    ptl_set_hooks(&saved_hooks_);
    get_permission_ctrl().SetPermissionLevel(saved_level_);
    get_global_info().SetNetWorkType(saved_net_);
  }

  Json::Value& content() { return harness_.content(); }
  void Apply() { harness_.ApplySettings(); }
  // Starts the transfer layer (the modules of the record start with it).
  void StartLayer() {
    ASSERT_TRUE(relay_.Start());
    ASSERT_EQ(0, ptl::P2pTransferLayerNew_init(harness_.loop()));
  }
  // Runs the loop until done holds (a hang fails after a minute of real time).
  bool WaitFor(const std::function<bool()>& done) { return harness_.WaitFor(done); }
  // Moves the fake clock on, firing due timers.
  void Advance(uint64_t ms) { harness_.Advance(ms); }
  uint64_t Now() const { return harness_.now_ms(); }
  FakeStat& stat() { return harness_.stat(); }

  stack_harness::Harness harness_;
  udp_relay::UdpRelay relay_{0, 0, 1};
  PtlHooks saved_hooks_;
  int32_t saved_level_ = 3;
  int32_t saved_net_ = 5;
};

inline uint32_t Addr(const char* dotted) { return inet_addr(dotted); }

}  // namespace ptl_cmd_test
