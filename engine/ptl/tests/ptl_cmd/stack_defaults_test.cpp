// A stack with default settings talks to nobody: the built-in server names lie under
// ".invalid", the resolver fails them (as the engine resolver does, without a lookup),
// and in ten minutes of the clients' timers no datagram reaches the socket layer.
#include <gtest/gtest.h>

#include "StackHarness.h"
#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRegister.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewPingServer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"
#include "engine/ptl/udt/VodNewUdtSocket.h"
#include "ptl_cmd/ptl_cmd_fixture.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/platform/wyr_errno.h"

namespace {

using namespace ptl;
using namespace ptl_cmd_test;

size_t g_tapped = 0;
void Tap(const char*, uint32_t, uint32_t, uint16_t) { ++g_tapped; }

TEST(StackDefaults, TheBuiltInServerNamesAreInvalidNames) {
  for (const char* host : {kPtlNatCheckHostDefault, kPtlNatHostDefault, kPtlPingHostDefault})
    EXPECT_TRUE(dns_is_invalid_name(host)) << host;
}

TEST(StackDefaults, WithDefaultSettingsNoDatagramLeavesTheSocketLayer) {
  stack_harness::Harness harness;  // ports and loopback only: no server names
  PtlHooks saved = ptl_hooks();
  SetPeerId(kPeer);
  get_global_info().SetNetWorkType(9);
  harness.content()["upload"]["pure_upload_switch"] = true;  // the ping server would ping
  harness.ApplySettings();
  PtlNewCmd_register_modules();
  FakeResolver::Get().Install();
  g_tapped = 0;
  VodNewUdtSocket_set_send_tap(&Tap);
  PtlNewNatCheck_init(harness.loop());
  ASSERT_EQ(0, P2pTransferLayerNew_init(harness.loop()));
  ASSERT_EQ(0, PtlNewNatServer_get_peersn_for("SOMEPEER00000001", P2P_CONNECT_STATIC_INFO{},
                                              [](int, uint32_t, uint16_t, const char*, void*) { return 0; }, nullptr));
  // Every name asked for is an invalid one and fails as the engine resolver fails it.
  for (int minute = 0; minute < 10; ++minute) {
    for (size_t i = 0; i < FakeResolver::Get().requests.size(); ++i) {
      const auto r = FakeResolver::Get().requests[i];
      if (r.answered || r.cancelled)
        continue;
      EXPECT_TRUE(dns_is_invalid_name(r.host.c_str())) << r.host;
      FakeResolver::Get().Answer({}, i, WYR_ERR_DNS_NO_ADDRESS);
    }
    harness.Advance(60000);
  }
  EXPECT_GE(FakeResolver::Get().requests.size(), 3u);  // NAT check, super node, ping
  EXPECT_EQ(0u, g_tapped);
  EXPECT_EQ(0, PtlNewSuperNode_view().state);
  EXPECT_EQ(kNatStepFailed, PtlNewNatCheck_view().step);
  P2pTransferLayerNew_uninit();
  PtlNewNatCheck_uninit();
  VodNewUdtSocket_set_send_tap(nullptr);
  PtlNewCmd_set_resolver(nullptr);
  ptl_set_hooks(&saved);
}

}  // namespace
