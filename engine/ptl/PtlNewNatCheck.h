// The NAT type check of the peer-to-peer transfer layer, as the UPnP client uses it.
// Download thread.
#pragma once

#include <cstdint>

// The external IPv4 address (network order) the check learned; 0 while none.
uint32_t PtlNewNatCheck_get_external_ip();
// Records whether the peer sits behind more than one NAT (stored as flag + 1).
void PtlNewNatCheck_set_multi_nat(int32_t flag);
// Starts a check unless one ran recently enough for the known NAT type.
int32_t PtlNewNatCheck_try_start();
