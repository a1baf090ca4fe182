// Joins the member channel to the task layer: its init, uninit and user update and a
// per-task driver for every user task. Call before the task layer starts, and only
// when the service is configured for member acceleration.
#pragma once

class VipTransClock;

// The drivers read the monotonic clock, or the given one (borrowed; tests).
void vipchannel_register(VipTransClock* clock = nullptr);
// Withdraws the channel from the task layer (after it stopped).
void vipchannel_unregister();
