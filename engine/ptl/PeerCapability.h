// This peer's capability word. Download thread.
#pragma once

#include <cstdint>

// Stores the flag; when the word is computed, sets or clears its bit 0.
void PeerCapability_set_self_is_in_nat(int32_t flag);
