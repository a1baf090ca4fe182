// Joins the member channel to the task layer: its init, uninit and user update and a
// per-task driver for every user task. Call before the task layer starts, and only
// when the service is configured for member acceleration.
#pragma once

void vipchannel_register();
// Withdraws the channel from the task layer (after it stopped).
void vipchannel_unregister();
