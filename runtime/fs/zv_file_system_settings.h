// The file-system thread's settings from the settings store, for the engine
// start-up: "file_system" / "write_retry_pause_ms" (milliseconds, default 3000).
#pragma once

#include <cstdint>

// Default pause after each retry batch of a failing write, in milliseconds.
constexpr uint32_t ZV_FS_DEFAULT_WRITE_RETRY_PAUSE_MS = 3000;

// Reads the settings (from the Setting instance; the defaults without one) and hands
// them to zv_fs_set_settings. Any thread; the start-up calls it once the settings
// store is filled.
void zv_fs_load_settings();
