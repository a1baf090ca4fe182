// The NAT type check of the peer-to-peer transfer layer, as the engine start-up, the
// task manager, the hub queries and the UPnP client use it. Download thread. Each
// operation forwards to the transfer layer's registration (PtlHooks.h): absent, the
// starts answer kPtlNotStarted, the getters 0 and the rest does nothing.
#pragma once

#include <cstdint>

#include "engine/ptl/PtlHooks.h"

// Resets the check and binds it to the download thread's loop; 0.
inline int32_t PtlNewNatCheck_init(struct ev_loop* loop) {
  auto* f = ptl_hooks().nat_check_init;
  return f ? f(loop) : 0;
}
// (Re)starts a check: 0 started, else a code.
inline int32_t PtlNewNatCheck_start() {
  auto* f = ptl_hooks().nat_check_start;
  return f ? f() : kPtlNotStarted;
}
// Stops the check and its pending requests.
inline void PtlNewNatCheck_uninit() {
  if (auto* f = ptl_hooks().nat_check_uninit)
    f();
}
// Starts a check unless one ran recently enough for the known NAT type.
inline int32_t PtlNewNatCheck_try_start() {
  auto* f = ptl_hooks().nat_check_try_start;
  return f ? f() : kPtlNotStarted;
}
// Stops a running check.
inline void PtlNewNatCheck_stop() {
  if (auto* f = ptl_hooks().nat_check_stop)
    f();
}
// This peer's NAT type.
inline uint32_t PtlNewNatCheck_get_nat_type() {
  auto* f = ptl_hooks().nat_get_nat_type;
  return f ? f() : 0;
}
// The NAT type once the check is done, else its step + 100 (the statistics value).
inline uint32_t PtlNewNatCheck_get_report_value() {
  auto* f = ptl_hooks().nat_get_report_value;
  return f ? f() : 0;
}
// The external IPv4 address (network order) the check learned; 0 while none.
inline uint32_t PtlNewNatCheck_get_external_ip() {
  auto* f = ptl_hooks().nat_get_external_ip;
  return f ? f() : 0;
}
// The external UDP port the check learned; 0 while none.
inline uint16_t PtlNewNatCheck_get_external_port() {
  auto* f = ptl_hooks().nat_get_external_port;
  return f ? f() : 0;
}
// Records whether the peer sits behind more than one NAT (stored as flag + 1).
inline void PtlNewNatCheck_set_multi_nat(int32_t flag) {
  if (auto* f = ptl_hooks().nat_set_multi_nat)
    f(flag);
}
// The NAT type the check found (0 until it has set one).
inline int32_t PtlNewNatCheck_get_nat_check_type() {
  auto* f = ptl_hooks().nat_get_nat_check_type;
  return f ? f() : 0;
}
// The check's multiple-NAT finding (0 until set).
inline int32_t PtlNewNatCheck_get_multi_nat() {
  auto* f = ptl_hooks().nat_get_multi_nat;
  return f ? f() : 0;
}
// Whether the check found a private local address (0 until set).
inline int32_t PtlNewNatCheck_get_is_private_ip() {
  auto* f = ptl_hooks().nat_get_is_private_ip;
  return f ? f() : 0;
}
// The local IPv4 address (network order) the check learned, or the host's own local
// address while it learned none; 0 without the transfer layer.
inline uint32_t PtlNewNatCheck_get_local_ip() {
  auto* f = ptl_hooks().nat_get_local_ip;
  return f ? f() : 0;
}
