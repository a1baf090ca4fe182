/*
 * Checks the thin functions through which other engine code reaches the transfer layer. Each call
 * goes through the PtlHooks record set by ptl_set_hooks and falls back to a fixed inert answer
 * when no record is set. The cases run the functions without a record, with the one from
 * FakeLayer, and through the runtime's own hooks. Both records are global, so the fixture clears
 * them between cases.
 */
#include <gtest/gtest.h>

#include "engine/ptl/P2pTransferLayerNew.h"
#include "engine/ptl/P2pUploadPipe.h"
#include "engine/ptl/PeerCapability.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/ptl/PtlNewPingServer.h"
#include "engine/ptl/PtlNewSuperNode.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/ptl_runtime_hooks.h"

namespace {

// Clears the record around each case so that no case sees another's fake.
class PtlNeighbour : public ::testing::Test {
 protected:
  void SetUp() override { ptl_set_hooks(nullptr); }
  void TearDown() override {
    ptl_set_hooks(nullptr);
    // PtlRegisterRuntimeHooks fills this second record, which would otherwise stay set for later
    // cases.
    wyr_set_p2p_hooks(nullptr);
  }
};

// A transfer layer that answers with marks of its own and records the calls.
struct FakeLayer {
  // The lambdas in Hooks capture nothing, so what they record has to live in statics, and it
  // survives from one case to the next.
  static inline int calls = 0;
  static inline P2pUploadPipe* closed = nullptr;
  static PtlHooks Hooks() {
    PtlHooks h;
    h.nat_check_start = [] { return 0; };
    h.nat_check_try_start = [] { return 0; };
    h.nat_get_nat_type = [] { return 4u; };
    h.nat_get_report_value = [] { return 121u; };
    h.nat_get_external_ip = [] { return 0x0100007Fu; };
    h.get_peer_capability = [] { return 0x63u; };
    h.get_p2p_capability = [] { return 105u; };
    // Answers the lowest bit of its argument, which shows that the argument gets through: 0x63
    // gives 1 and 0x62 gives 0.
    h.is_nated = [](uint32_t w) { return static_cast<int32_t>(w & 1u); };
    h.set_upnp = [](int32_t) { ++calls; };
    h.transfer_layer_uninit = [] { ++calls; };
    h.get_local_tcp_port = [] { return uint16_t{13712}; };
    h.get_local_udp_port = [] { return uint16_t{13713}; };
    h.send_ping_cmd = [] { return 0; };
    h.ping_sn_after_upnp = [] { return 0; };
    h.upload_start_speed_control = [] { ++calls; };
    h.upload_get_tracker_upload_switch = [] { return true; };
    h.upload_get_pure_upload_switch = [] { return true; };
    h.upload_pipe_close = [](P2pUploadPipe* p) { closed = p; };
    return h;
  }
};

}  // namespace

// Without the transfer layer every getter reads 0 or off, the starts answer as for a
// layer that is not started and the rest is skipped.
TEST_F(PtlNeighbour, AbsentLayerAnswersInert) {
  EXPECT_EQ(0u, PeerCapability_get_peer_capability());
  // Even with all bits set the answer is 0, since no layer is there to read them.
  EXPECT_EQ(0, PeerCapability_is_nated(0xFFFFFFFFu));
  EXPECT_EQ(0u, P2pCapability_get_p2p_capability());
  EXPECT_EQ(0u, PtlNewNatCheck_get_nat_type());
  EXPECT_EQ(0u, PtlNewNatCheck_get_report_value());
  EXPECT_EQ(0u, PtlNewNatCheck_get_external_ip());
  // The inits report success without a layer, so a start-up without one goes on; only the starts
  // tell that nothing is running.
  EXPECT_EQ(0, PtlNewNatCheck_init(nullptr));
  EXPECT_EQ(kPtlNotStarted, PtlNewNatCheck_start());
  EXPECT_EQ(kPtlNotStarted, PtlNewNatCheck_try_start());
  EXPECT_EQ(0, P2pTransferLayerNew_init(nullptr));
  EXPECT_EQ(0u, PtlNewPassiveTcpDirectly_get_local_port());
  EXPECT_EQ(0u, VodNewUdtSocket_get_local_udp_port());
  // The two pings have failure values of their own, 1 here and -1 below, while a registered
  // FakeLayer answers 0 for both.
  EXPECT_EQ(1, PtlNewPingServer_send_ping_cmd());
  EXPECT_EQ(-1, PtlNewSuperNode_pingSn_after_upnp());
  // Skipped calls.
  PtlNewNatCheck_stop();
  PtlNewNatCheck_uninit();
  PtlNewNatCheck_set_multi_nat(1);
  PeerCapability_set_self_is_in_nat(0);
  PeerCapability_set_upnp(1);
  P2pTransferLayerNew_uninit();
  const uint8_t gcid[20] = {};
  P2pPassive_delete_pure_upload_pipe(gcid, 1);

  UploadManager upload;
  upload.Init();
  upload.StartUploadSpeedContrl();
  upload.StopUploadSpeedContrl();
  upload.Uninit();
  EXPECT_FALSE(upload.GetTrackerUploadSwitch());
  EXPECT_FALSE(upload.GetPureUploadSwitch());
  P2pUploadPipe pipe;
  pipe.Close();
  EXPECT_EQ(0u, pipe.GetCounters().requestRecv);
}

// A registered layer is reached by every declaration.
TEST_F(PtlNeighbour, RegisteredLayerIsReached) {
  const PtlHooks hooks = FakeLayer::Hooks();
  ptl_set_hooks(&hooks);
  // The counter is static, so it is reset before the calls that are counted below.
  FakeLayer::calls = 0;
  EXPECT_EQ(0x63u, PeerCapability_get_peer_capability());
  EXPECT_EQ(1, PeerCapability_is_nated(0x63u));
  EXPECT_EQ(0, PeerCapability_is_nated(0x62u));
  EXPECT_EQ(105u, P2pCapability_get_p2p_capability());
  EXPECT_EQ(4u, PtlNewNatCheck_get_nat_type());
  EXPECT_EQ(121u, PtlNewNatCheck_get_report_value());
  EXPECT_EQ(0, PtlNewNatCheck_start());
  EXPECT_EQ(13712u, PtlNewPassiveTcpDirectly_get_local_port());
  EXPECT_EQ(13713u, VodNewUdtSocket_get_local_udp_port());
  PeerCapability_set_upnp(1);
  P2pTransferLayerNew_uninit();
  UploadManager upload;
  upload.StartUploadSpeedContrl();
  // One call each from set_upnp, the layer's uninit and the start of the speed control; the
  // getters do not count.
  EXPECT_EQ(3, FakeLayer::calls);
  EXPECT_TRUE(upload.GetTrackerUploadSwitch());
  P2pUploadPipe pipe;
  pipe.Close();
  // The layer gets the pipe object itself, so it can tell which one is closing.
  EXPECT_EQ(&pipe, FakeLayer::closed);
  // Clearing the record returns to the inert answers.
  ptl_set_hooks(nullptr);
  EXPECT_EQ(0u, PeerCapability_get_peer_capability());
}

// The runtime's UPnP client reaches the registered layer through the inert bodies
// that PtlRegisterRuntimeHooks hands it.
TEST_F(PtlNeighbour, RuntimeHooksForwardToTheLayer) {
  // Registered before any layer exists. The slots look up the layer at each call, so the same
  // reference answers 0 and -1 now and the layer's values once the record is set, with no second
  // registration.
  PtlRegisterRuntimeHooks();
  const WyrP2pHooks& runtime = wyr_p2p_hooks();
  ASSERT_NE(nullptr, runtime.nat_get_external_ip);
  EXPECT_EQ(0u, runtime.nat_get_external_ip());
  EXPECT_EQ(-1, runtime.ping_sn_after_upnp());
  const PtlHooks hooks = FakeLayer::Hooks();
  ptl_set_hooks(&hooks);
  EXPECT_EQ(0x0100007Fu, runtime.nat_get_external_ip());
  EXPECT_EQ(0, runtime.ping_sn_after_upnp());
  EXPECT_EQ(0, runtime.send_ping_cmd());
}

// The NAT facts the statistics read: 0 without the layer, the layer's answers with it.
TEST_F(PtlNeighbour, NatFactsForwardToTheLayer) {
  EXPECT_EQ(0, PtlNewNatCheck_get_nat_check_type());
  EXPECT_EQ(0, PtlNewNatCheck_get_multi_nat());
  EXPECT_EQ(0, PtlNewNatCheck_get_is_private_ip());
  EXPECT_EQ(0u, PtlNewNatCheck_get_local_ip());
  // Only the four slots under test are filled; the values differ from the inert 0.
  PtlHooks hooks;
  hooks.nat_get_nat_check_type = [] { return 5; };
  hooks.nat_get_multi_nat = [] { return -1; };
  hooks.nat_get_is_private_ip = [] { return 1; };
  hooks.nat_get_local_ip = []() -> uint32_t { return 0x0100007Fu; };
  ptl_set_hooks(&hooks);
  EXPECT_EQ(5, PtlNewNatCheck_get_nat_check_type());
  // The negative value has to come through with its sign.
  EXPECT_EQ(-1, PtlNewNatCheck_get_multi_nat());
  EXPECT_EQ(1, PtlNewNatCheck_get_is_private_ip());
  EXPECT_EQ(0x0100007Fu, PtlNewNatCheck_get_local_ip());
  ptl_set_hooks(nullptr);
}
