// The ping server client of the peer-to-peer transfer layer. Download thread.
#pragma once

#include <cstdint>

// Sends one ping when the module runs: 0; else nothing: 1.
int32_t PtlNewPingServer_send_ping_cmd();
