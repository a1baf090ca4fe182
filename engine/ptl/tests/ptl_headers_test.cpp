/*
 * Checks at compile-time precision that each listed function has the type of its WyrP2pHooks slot,
 * so a changed signature shows up here by name.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "engine/ptl/ptl_runtime_hooks.h"

// The declarations fit the runtime's hook slots exactly.
TEST(PtlHeaders, FunctionsFitTheRuntimeHooks) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  EXPECT_TRUE((std::is_same_v<decltype(&PtlNewNatCheck_get_external_ip), decltype(WyrP2pHooks::nat_get_external_ip)>));
  EXPECT_TRUE((std::is_same_v<decltype(&PtlNewNatCheck_set_multi_nat), decltype(WyrP2pHooks::nat_set_multi_nat)>));
  EXPECT_TRUE((std::is_same_v<decltype(&PtlNewNatCheck_try_start), decltype(WyrP2pHooks::nat_try_start)>));
  EXPECT_TRUE((std::is_same_v<decltype(&PeerCapability_set_self_is_in_nat), decltype(WyrP2pHooks::set_self_is_in_nat)>));
  EXPECT_TRUE((std::is_same_v<decltype(&PtlNewPingServer_send_ping_cmd), decltype(WyrP2pHooks::send_ping_cmd)>));
  EXPECT_TRUE((std::is_same_v<decltype(&PtlNewSuperNode_pingSn_after_upnp), decltype(WyrP2pHooks::ping_sn_after_upnp)>));
}
