// The UPnP step of the peer query, against a real mapping run on the fake gateway:
// once this host's three ports are mapped, the request carries the gateway's external
// address and the mapped external port, and the capability word it sends has the UPnP
// bit; without a mapping (no UPnP, or a run whose mapping failed) both fields stay 0
// and the word is sent as it was. The request is read by the fake hub's own reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "FakeHub.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/res_query/query_cmds/ProtocolQueryP2pRes.h"
#include "fake_peer_hub.h"
#include "fakes/FakeIgd.h"
#include "hub_cmd_test_util.h"
#include "runtime/identity/Upnpc.h"

namespace {

using namespace hub_cmd_test;

constexpr uint32_t kWord = 0x62;       // this peer's word before any UPnP mapping
constexpr uint32_t kUpnpBit = 0x20000;
bool g_upnp = false;
uint32_t Word() { return g_upnp ? kWord | kUpnpBit : kWord; }
void SetUpnp(int32_t flag) { g_upnp = flag != 0; }
uint32_t LocalIp() { return inet_addr("192.168.1.23"); }

struct UpnpCase {
  const char* name;
  bool upnp;       // a UPnP object runs
  bool failAdd;    // the gateway refuses every mapping
  bool mapped;     // what the request shows
};

const UpnpCase kCases[] = {
    {"mapped", true, false, true},
    {"mapping_refused", true, true, false},
    {"no_upnp", false, false, false},
};

class PeerQueryUpnp : public HubCmdThreadTest, public ::testing::WithParamInterface<UpnpCase> {
 protected:
  void SetUp() override {
    HubCmdThreadTest::SetUp();
    if (HasFatalFailure())
      return;
    g_upnp = false;
    PtlHooks h;
    h.get_peer_capability = &Word;
    h.set_upnp = &SetUpnp;
    ptl_set_hooks(&h);
  }
  void TearDown() override {
    if (Upnpc::GetInstance() != nullptr)
      thread_.Run([] { Upnpc::ReleaseInstance(); });
    HubCmdThreadTest::TearDown();
    ptl_set_hooks(nullptr);
    igd_.Stop();
  }
  FakeIgd igd_;
};

TEST_P(PeerQueryUpnp, RequestCarriesTheMappingOnlyWhenThereIsOne) {
  const UpnpCase& c = GetParam();
  if (c.upnp) {
    ASSERT_TRUE(igd_.Start());
    igd_.SetFailAdd(c.failAdd);
    int32_t rc = -1;
    thread_.Run([&] {
      Upnpc* upnp = Upnpc::CreateInstance();
      upnp->SetDiscoveryUrl(igd_.DescriptionUrl());
      upnp->SetLocalIpSource({&LocalIp, &LocalIp});
      upnp->SetAllowRunUpnp(true);
      rc = upnp->CreateAndStart(4100, 4101, 4102);
    });
    ASSERT_EQ(rc, 0);
    // The run ends against the loopback gateway well within the bound.
    UpnpTaskInfo info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Upnpc::GetInstance()->GetTaskInfo(&info);
    } while ((info.state != UPNP_STATE_FINISHED || Upnpc::GetInstance()->IsWorkerBusy()) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(info.state, UPNP_STATE_FINISHED);
    ASSERT_EQ(info.result == UPNP_RESULT_OK, c.mapped);
  }
  Listener l;
  Stubbed<ProtocolQueryP2pRes> cmd(&seen_, &l);
  thread_.Run([&] { ASSERT_EQ(cmd.QueryP2pRes(std::string(20, 'c'), std::string(20, 'g'), 1000), 0); });
  ASSERT_EQ(seen_.packets.size(), 1u);
  fake_hub::PeerQueryRequest r;
  ASSERT_TRUE(fake_hub::ReadPeerQuery(seen_.packets[0], &r));
  uint16_t portA = 0, portB = 0;
  Upnpc::ExternalPortsFor(LocalIp(), &portA, &portB);
  EXPECT_EQ(r.upnpIp, c.mapped ? inet_addr("203.0.113.7") : 0u);
  EXPECT_EQ(r.upnpPort, c.mapped ? portA : 0);
  EXPECT_EQ(r.peerCapability, c.mapped ? kWord | kUpnpBit : kWord);
}

INSTANTIATE_TEST_SUITE_P(All, PeerQueryUpnp, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
